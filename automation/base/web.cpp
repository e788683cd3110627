/*
 * Resolves HTML character references, makes links absolute, and turns element trees into readable
 * text or a printed outline. References are resolved in one left-to-right pass, and element text
 * goes through the same pass once it has been assembled. A link is split into its URL parts,
 * checked, merged with the base's parts and joined again, so splitting and joining have to agree
 * on the delimiters. Element text is gathered as a flat list of pieces by an explicit-stack walk,
 * then joined, trimmed and unescaped. The tree printer walks a static copy and writes each
 * element's line before those of its descendants.
 */
#include "automation/base/web.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <iostream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "automation/base/base.h"
#include "common/ascii.h"
#include "common/unicode.h"

namespace automation {

namespace {

// ---- character references ----------------------------------------------------

struct Entity {
  std::string_view name;
  std::string_view text;
};

// Must stay sorted by name in byte order, because find_entity does a binary search. Names have no
// leading "&"; a trailing ";" is part of the name, so the forms with and without it are separate
// entries.
constexpr Entity kEntities[] = {
#include "automation/base/html_entities.inc"
};

const Entity* find_entity(std::string_view name) {
  const auto* end = std::end(kEntities);
  const auto* it = std::lower_bound(std::begin(kEntities), end, name,
                                    [](const Entity& e, std::string_view n) { return e.name < n; });
  return it != end && it->name == name ? it : nullptr;
}

// The windows-1252 characters a numeric reference to 0x80-0x9F stands for; 0
// where the code point is kept.
constexpr char32_t kC1Replacements[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// Resolves the reference starting at text[i] == '&' into `out`; returns the
// index after what it consumed (i + 1 when nothing there is a reference).
std::size_t resolve_reference(std::string_view text, std::size_t i, std::string& out) {
  const std::size_t n = text.size();
  std::size_t j = i + 1;
  if (j < n && text[j] == '#') {
    std::size_t k = j + 1;
    const bool hex = k < n && (text[k] == 'x' || text[k] == 'X');
    if (hex) ++k;
    const std::size_t digits_start = k;
    std::uint32_t value = 0;
    bool too_big = false;
    while (k < n && (hex ? is_hex(text[k]) : is_digit(text[k]))) {
      const std::uint32_t d = hex ? hex_value(text[k]) : static_cast<std::uint32_t>(text[k] - '0');
      // Once the value has passed 0x10FFFF it is frozen, so a long run of digits cannot wrap round
      // into a valid code point. The largest value computed here is 0x10FFFF * 16 + 15, which fits
      // in 32 bits. The remaining digits are still consumed as part of the reference.
      if (!too_big) {
        value = value * (hex ? 16 : 10) + d;
        if (value > 0x10FFFF) too_big = true;
      }
      ++k;
    }
    if (k == digits_start) {
      out += '&';
      return i + 1;
    }
    if (k < n && text[k] == ';') ++k;
    char32_t cp = value;
    if (too_big || value == 0 || (value >= 0xD800 && value <= 0xDFFF)) {
      cp = 0xFFFD;
    } else if (value >= 0x80 && value <= 0x9F && kC1Replacements[value - 0x80] != 0) {
      // "&#128;" is 0x80, so entry 0 turns it into U+20AC. "&#129;" finds 0 in entry 1, fails the
      // test above and stays U+0081.
      cp = kC1Replacements[value - 0x80];
    }
    common::append_utf8(out, cp);
    return k;
  }
  // A name: up to 32 characters other than white space, "<", "&", "#" and ";",
  // with the ";" that follows.
  std::size_t k = j;
  while (k < n && k - j < 32) {
    const char c = text[k];
    if (c == '\t' || c == '\n' || c == '\f' || c == ' ' || c == '<' || c == '&' || c == '#' ||
        c == ';')
      break;
    ++k;
  }
  if (k == j) {
    out += '&';
    return i + 1;
  }
  if (k < n && text[k] == ';') ++k;
  const std::string_view name = text.substr(j, k - j);
  if (const Entity* e = find_entity(name)) {
    out += e->text;
    return k;
  }
  // The legacy names stand also without ";" and before other text: the
  // longest one that starts the name wins.
  for (std::size_t len = name.size() - 1; len >= 2; --len) {
    // Starts one character short because the whole name has just failed. In "&notit;" the tries
    // are "notit", "noti" and then "not", which matches; its text is written and "it;" is left for
    // the caller to copy.
    if (const Entity* e = find_entity(name.substr(0, len))) {
      out += e->text;
      return j + len;
    }
  }
  out += '&';
  return i + 1;
}

// ---- white space -----------------------------------------------------------------

// The white space the element text trims and the link cleaning strips.
bool is_space_cp(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Trims whole code points from both ends and returns a view into `s`, so the result must not
// outlive the text behind it. Ill-formed UTF-8 gives a negative code point, which ends the
// trimming there and keeps the bytes.
std::string_view strip_space(std::string_view s) {
  const auto* data = reinterpret_cast<const uint8_t*>(s.data());
  const auto n = static_cast<int32_t>(s.size());
  int32_t begin = 0;
  while (begin < n) {
    int32_t i = begin;
    UChar32 c;
    U8_NEXT(data, i, n, c);
    if (c < 0 || !is_space_cp(static_cast<char32_t>(c))) break;
    begin = i;
  }
  int32_t end = n;
  while (end > begin) {
    int32_t i = end;
    UChar32 c;
    U8_PREV(data, begin, i, c);
    if (c < 0 || !is_space_cp(static_cast<char32_t>(c))) break;
    end = i;
  }
  return s.substr(begin, end - begin);
}

// `from` must not be empty, or the loop would not end. The position moves past the inserted text,
// so a replacement that contains `from` is not replaced again.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
}

// ---- links -----------------------------------------------------------------------

constexpr std::string_view kUsesRelative[] = {
    "",    "ftp",      "http", "gopher", "nntp", "imap", "wais",    "file", "https", "shttp",
    "mms", "prospero", "rtsp", "rtspu",  "sftp", "svn",  "svn+ssh", "ws",   "wss"};
// Schemes whose URLs are written with "//" and a host. join_url uses the list to decide on "//"
// when the host is empty, resolve_url to decide whether a link may take over the base's host. The
// empty entry covers URLs without a scheme.
constexpr std::string_view kUsesNetloc[] = {
    "",        "ftp",   "http",  "gopher", "nntp",     "telnet", "imap",  "wais",  "file",
    "mms",     "https", "shttp", "snews",  "prospero", "rtsp",   "rtspu", "rsync", "svn",
    "svn+ssh", "sftp",  "nfs",   "git",    "git+ssh",  "ws",     "wss"};
constexpr std::string_view kUsesParams[] = {"",     "ftp",   "hdl",   "prospero", "http",
                                            "imap", "https", "shttp", "rtsp",     "rtspu",
                                            "sip",  "sips",  "mms",   "sftp",     "tel"};

template <std::size_t N>
bool listed(const std::string_view (&list)[N], std::string_view scheme) {
  return std::find(std::begin(list), std::end(list), scheme) != std::end(list);
}

// The six parts of the generic URL syntax.
struct UrlParts {
  std::string scheme, netloc, path, params, query, fragment;
};

// Host parts that change under NFKC into a URL delimiter would make the
// link point elsewhere than it reads.
void check_netloc(std::string_view netloc) {
  if (netloc.empty() ||
      std::all_of(netloc.begin(), netloc.end(), [](char c) { return (c & 0x80) == 0; }))
    return;
  std::string n(netloc);
  // Delimiters that already stand in the host, such as the ":" before a port, are taken out first,
  // so one found after normalising was produced by it. For example U+2100 becomes "a/c", and its
  // "/" makes the function throw.
  for (char d : std::string_view("@:#?")) n.erase(std::remove(n.begin(), n.end(), d), n.end());
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
  if (U_FAILURE(status)) return;
  icu::UnicodeString normalised = nfkc->normalize(icu::UnicodeString::fromUTF8(n), status);
  if (U_FAILURE(status)) return;
  std::string out;
  normalised.toUTF8String(out);
  if (out == n) return;
  for (char d : std::string_view("/?#@:")) {
    if (out.find(d) != std::string::npos) {
      throw std::invalid_argument("netloc '" + std::string(netloc) +
                                  "' contains invalid characters under NFKC normalization");
    }
  }
}

UrlParts split_url(std::string_view text, std::string_view default_scheme = {}) {
  // Leading C0 controls and blanks go, and so do tabs and line breaks anywhere.
  std::size_t lead = 0;
  while (lead < text.size() && static_cast<unsigned char>(text[lead]) <= 0x20) ++lead;
  std::string url;
  for (char c : text.substr(lead))
    if (c != '\t' && c != '\r' && c != '\n') url += c;
  UrlParts p;
  p.scheme = default_scheme;
  const std::size_t colon = url.find(':');
  if (colon != std::string::npos && colon > 0 &&
      ((url[0] >= 'a' && url[0] <= 'z') || (url[0] >= 'A' && url[0] <= 'Z'))) {
    bool ok = true;
    // "a/b:c" has a colon, but the "/" before it is no scheme character, so the text stays a path.
    // "HTTP:x" gives the scheme "http", in lower case so that comparisons and list lookups match.
    for (std::size_t i = 0; i < colon; ++i) {
      const char c = url[i];
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '+' ||
            c == '-' || c == '.')) {
        ok = false;
        break;
      }
    }
    if (ok) {
      p.scheme = common::ascii_lower(url.substr(0, colon));
      url.erase(0, colon + 1);
    }
  }
  if (url.compare(0, 2, "//") == 0) {
    std::size_t end = url.size();
    for (char d : std::string_view("/?#")) end = std::min(end, url.find(d, 2));
    p.netloc = url.substr(2, end - 2);
    url.erase(0, end);
    const bool open = p.netloc.find('[') != std::string::npos;
    const bool close = p.netloc.find(']') != std::string::npos;
    if (open != close) throw std::invalid_argument("Invalid IPv6 URL");
  }
  // The fragment is cut off before the query because it may itself contain "?": "a#b?c" has the
  // fragment "b?c" and no query.
  if (auto hash = url.find('#'); hash != std::string::npos) {
    p.fragment = url.substr(hash + 1);
    url.erase(hash);
  }
  if (auto q = url.find('?'); q != std::string::npos) {
    p.query = url.substr(q + 1);
    url.erase(q);
  }
  check_netloc(p.netloc);
  // Parameters: the ";" part of the last path segment.
  if (listed(kUsesParams, p.scheme) && url.find(';') != std::string::npos) {
    std::size_t semi;
    const std::size_t slash = url.rfind('/');
    // Searching from the last slash leaves a ";" in earlier segments alone: "/a;x/b" has no
    // parameters, while "/a/b;c" gives the path "/a/b" and the parameters "c".
    semi = slash == std::string::npos ? url.find(';') : url.find(';', slash);
    if (semi != std::string::npos) {
      p.params = url.substr(semi + 1);
      url.erase(semi);
    }
  }
  p.path = std::move(url);
  return p;
}

std::string join_url(const UrlParts& p) {
  std::string url = p.path;
  if (!p.params.empty()) url += ";" + p.params;
  if (!p.netloc.empty() ||
      (!p.scheme.empty() && listed(kUsesNetloc, p.scheme) && url.compare(0, 2, "//") != 0)) {
    if (!url.empty() && url[0] != '/') url = "/" + url;
    url = "//" + p.netloc + url;
  }
  if (!p.scheme.empty()) url = p.scheme + ":" + url;
  if (!p.query.empty()) url += "?" + p.query;
  if (!p.fragment.empty()) url += "#" + p.fragment;
  return url;
}

// Keeps empty segments, since they mark leading and trailing slashes: "/a/b/" gives "", "a", "b",
// "". The result has at least one entry, even for an empty path, so callers may use back().
std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    out.emplace_back(path.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

// Relative-reference resolution, non-strict (a link with the base's scheme is
// relative).
std::string resolve_url(std::string_view base, std::string_view link) {
  if (base.empty()) return std::string(link);
  if (link.empty()) return std::string(base);
  const UrlParts b = split_url(base);
  UrlParts r = split_url(link, b.scheme);
  if (r.scheme != b.scheme || !listed(kUsesRelative, r.scheme)) return std::string(link);
  if (listed(kUsesNetloc, r.scheme)) {
    if (!r.netloc.empty()) return join_url(r);
    r.netloc = b.netloc;
  }
  // A link with neither path nor parameters points at the base document: "?p=2" replaces the
  // query, while "#top" keeps the base's query and sets the fragment. The base's own fragment is
  // not carried over.
  if (r.path.empty() && r.params.empty()) {
    r.path = b.path;
    r.params = b.params;
    if (r.query.empty()) r.query = b.query;
    return join_url(r);
  }
  std::vector<std::string> base_parts = split_path(b.path);
  // The base's last segment is the document name and is dropped; the empty one after a trailing
  // slash is kept. With base path "/a/b" the link "c" gives "/a/c", with "/a/b/" it gives
  // "/a/b/c".
  if (!base_parts.back().empty()) base_parts.pop_back();
  std::vector<std::string> segments;
  if (r.path.front() == '/') {
    segments = split_path(r.path);
  } else {
    segments = base_parts;
    for (auto& s : split_path(r.path)) segments.push_back(std::move(s));
    // Empty segments inside the merged path would double slashes.
    if (segments.size() > 2) {
      std::vector<std::string> kept{segments.front()};
      for (std::size_t i = 1; i + 1 < segments.size(); ++i)
        if (!segments[i].empty()) kept.push_back(segments[i]);
      kept.push_back(segments.back());
      segments = std::move(kept);
    }
  }
  std::vector<std::string> resolved;
  for (const auto& seg : segments) {
    if (seg == "..") {
      // A ".." with nothing left to remove is ignored. It can also remove the leading empty
      // segment: "/../x" leaves "x", and join_url puts the slash back when there is a host.
      if (!resolved.empty()) resolved.pop_back();
    } else if (seg != ".") {
      resolved.push_back(seg);
    }
  }
  // A path ending in a dot segment names a directory, so an empty last segment is added to give
  // the trailing slash: "/a/b/.." becomes "/a/".
  if (segments.back() == "." || segments.back() == "..") resolved.emplace_back();
  std::string path;
  for (std::size_t i = 0; i < resolved.size(); ++i) {
    if (i) path += '/';
    path += resolved[i];
  }
  r.path = path.empty() ? "/" : path;
  return join_url(r);
}

// ---- element text -------------------------------------------------------------------

template <std::size_t N>
bool in(const std::string_view (&table)[N], std::string_view tag) {
  return std::find(std::begin(table), std::end(table), tag) != std::end(table);
}

constexpr std::string_view kNowrap[] = {
    "br",    "sub",  "sup", "em",  "strong", "a",      "font", "b",      "span", "s",
    "i",     "del",  "ins", "img", "td",     "th",     "abbr", "bdi",    "bdo",  "cite",
    "code",  "data", "dfn", "kbd", "mark",   "q",      "rp",   "rt",     "ruby", "samp",
    "small", "time", "u",   "var", "wbr",    "button", "slot", "content"};
// Closing one of these elements ends its line. Tags in neither this list nor kNowrap, such as
// "table" or "tr", start on a new line but add none at their end.
constexpr std::string_view kWrapAfter[] = {
    "p",       "div",   "h1",   "h2",         "h3",      "h4",         "h5",
    "h6",      "ol",    "li",   "blockquote", "header",  "footer",     "address",
    "article", "aside", "main", "nav",        "section", "figcaption", "summary"};
constexpr std::string_view kNoText[] = {"script", "style",    "video",  "audio",   "iframe",
                                        "embed",  "noscript", "canvas", "template"};
constexpr std::string_view kTab[] = {"td", "th"};

// A piece of the rendered text: a text, or the hard break of a br.
struct Piece {
  bool hard_break = false;
  std::string text;
};

bool is_newline(const Piece& p) { return !p.hard_break && p.text == "\n"; }

bool blank(std::string_view s) { return s.find_first_not_of(" \n\t\r") == std::string_view::npos; }

std::string clean_text_child(std::string s) {
  // Done first so that the pair becomes one space and leaves no "\r" behind: "a\r\n  b" ends up as
  // "a b". Tabs are kept as they are.
  replace_all(s, "\r\n", " ");
  std::replace(s.begin(), s.end(), '\n', ' ');
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == ' ' && !out.empty() && out.back() == ' ') continue;
    out += c;
  }
  return out;
}

// One element being walked and where it is among its children. Every
// element's pieces follow its parent's pieces so far, so all of them go into
// one list and an element only remembers where its own begin: handing pieces
// up costs nothing, however deep the tree.
struct Frame {
  std::shared_ptr<BaseParser> keep;  // the child element object, alive while walked
  std::string tag;
  bool pre;
  std::size_t first;  // where this element's pieces begin
  FoundList children;
  std::size_t next = 0;
  // Tag of the element child visited last. Text between two children does not reset it, so cells
  // separated by white space or text still get their tab.
  std::string prev_ele;
};

std::vector<Piece> node_pieces(CorvaneElement& root) {
  std::vector<Piece> pieces;
  std::vector<Frame> stack;
  // A br is one hard break; an element whose content is no text adds nothing.
  auto enter = [&](CorvaneElement& element, std::shared_ptr<BaseParser> keep, std::string tag,
                   bool pre) {
    if (tag == "br") {
      pieces.push_back({true, {}});
      return;
    }
    if (!pre && tag == "pre") pre = true;
    if (in(kNoText, tag) && !pre) return;
    FoundList children = element._child_nodes();
    stack.push_back({.keep = std::move(keep),
                     .tag = std::move(tag),
                     .pre = pre,
                     .first = pieces.size(),
                     .children = std::move(children)});
  };
  enter(root, nullptr, root.tag(), false);
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next < f.children.size()) {
      const Found& child = f.children[f.next++];
      if (child.kind() == Found::Kind::text) {
        if (f.pre) {
          pieces.push_back({false, child.as_text()});
        } else if (!blank(child.as_text())) {
          pieces.push_back({false, clean_text_child(child.as_text())});
        }
        continue;
      }
      auto* element = dynamic_cast<CorvaneElement*>(child.object().get());
      if (child.kind() != Found::Kind::element || !element) continue;
      std::string tag = element->tag();
      // `pieces.size() > f.first` tells whether this element has added anything yet. Without it, a
      // first block child would judge by a piece of an outer element or, at the very start, call
      // back() on an empty list.
      if (!in(kNowrap, tag) && pieces.size() > f.first && !is_newline(pieces.back())) {
        pieces.push_back({false, "\n"});
      }
      if (in(kTab, tag) && in(kTab, f.prev_ele)) pieces.push_back({false, "\t"});
      f.prev_ele = tag;
      // `f` may move when the stack grows.
      enter(*element, child.object(), std::move(tag), f.pre);
      continue;
    }
    // The element is done: its closing newline.
    if (in(kWrapAfter, f.tag) && pieces.size() > f.first && !is_newline(pieces.back()) &&
        !pieces.back().hard_break) {
      // A hard break already ends the line, so no newline follows it, and nested blocks that close
      // together share a single newline.
      pieces.push_back({false, "\n"});
    }
    stack.pop_back();
  }
  return pieces;
}

// ---- tree -----------------------------------------------------------------------------

std::string node_line(CorvaneElement& e) {
  std::string line = "<" + e.tag() + " ";
  const common::Value attrs = e.attrs();
  bool first = true;
  if (attrs.is_dict()) {
    for (const auto& [name, value] : attrs.entries()) {
      if (!first) line += ' ';
      first = false;
      line += common::str(name) + "='" + common::str(value) + "'";
    }
  }
  line += ">";
  std::replace(line.begin(), line.end(), '\n', ' ');
  return line;
}

// The first `n` characters of `text` (negative: all but the last -n), counted
// in code points.
std::string cut(const std::string& text, long n) {
  std::vector<std::size_t> starts;
  const auto* data = reinterpret_cast<const uint8_t*>(text.data());
  const auto size = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < size;) {
    starts.push_back(static_cast<std::size_t>(i));
    UChar32 c;
    U8_NEXT(data, i, size, c);
    (void)c;
  }
  const long count = static_cast<long>(starts.size());
  // For "héllo" the starts are 0, 1, 3, 4, 5. Both n = 3 and n = -2 give end = 3, so the cut falls
  // at byte 4, after "hél". A negative n that exceeds the length gives end = 0 and thus an empty
  // string.
  long end = n >= 0 ? std::min(n, count) : std::max(0L, count + n);
  return end >= count ? text : text.substr(0, starts[static_cast<std::size_t>(end)]);
}

struct TreePrinter {
  std::ostream& out;
  TreeText text;
  bool show_js, show_css;

  bool wants_text() const {
    if (auto* b = std::get_if<bool>(&text)) return *b;
    return std::get<long>(text) != 0;
  }

  void add_text(CorvaneElement& e, std::string& line) const {
    Found first = e("x:/text()");
    if (first.kind() != Found::Kind::text) return;
    std::string t = first.as_text();
    std::replace(t.begin(), t.end(), '\n', ' ');
    const std::string tag = e.tag();
    if ((tag != "script" && tag != "style") || (tag == "script" && show_js) ||
        (tag == "style" && show_css)) {
      if (auto* n = std::get_if<long>(&text)) t = cut(t, *n);
      line += " " + t;
    }
  }

  // Prints everything below `root`, depth first, with an explicit stack.
  void below(CorvaneElement& root) const {
    // `body` is the prefix shared by the lines of one set of siblings: four blanks below a last
    // child, a bar and three blanks below one that has followers, so that bars line up through
    // deeper levels.
    struct Level {
      FoundList children;
      std::size_t next;
      std::string body;
    };
    std::vector<Level> stack;
    stack.push_back({root.children(), 0, "    "});
    while (!stack.empty()) {
      Level& level = stack.back();
      if (level.next >= level.children.size()) {
        stack.pop_back();
        continue;
      }
      const std::size_t i = level.next++;
      const bool last = i + 1 == level.children.size();
      auto* child = dynamic_cast<CorvaneElement*>(level.children[i].object().get());
      if (!child) continue;
      std::string line = level.body + (last ? "└───" : "├───") + node_line(*child);
      if (wants_text()) add_text(*child, line);
      out << line << "\n";
      // Built before the push because `level` may dangle once the stack has grown.
      std::string body = level.body + (last ? "    " : "│   ");
      stack.push_back({child->children(), 0, std::move(body)});
    }
  }
};

}  // namespace

std::string html_unescape(std::string_view text) {
  std::size_t amp = text.find('&');
  if (amp == std::string_view::npos) return std::string(text);
  std::string out(text.substr(0, amp));
  out.reserve(text.size());
  std::size_t i = amp;
  // What has been written to `out` is not read again, so "&amp;lt;" yields "&lt;" and not "<".
  // resolve_reference moves on by at least one character, so the loop ends.
  while (i < text.size()) {
    if (text[i] == '&') {
      i = resolve_reference(text, i, out);
    } else {
      const std::size_t next = text.find('&', i);
      const std::size_t end = next == std::string_view::npos ? text.size() : next;
      out.append(text.substr(i, end - i));
      i = end;
    }
  }
  return out;
}

std::string format_html(std::string_view text) {
  if (text.empty()) return {};
  std::string out = html_unescape(text);
  replace_all(out, "\xC2\xA0", " ");
  return out;
}

std::string make_absolute_link(std::string_view link, std::string_view base) {
  if (link.empty()) return std::string(link);
  std::string cleaned(strip_space(link));
  std::replace(cleaned.begin(), cleaned.end(), '\\', '/');
  UrlParts parts = split_url(cleaned);
  if (parts.netloc.empty()) {
    if (!base.empty()) return resolve_url(base, cleaned);
    return cleaned;
  }
  if (parts.scheme.empty() && !base.empty()) {
    parts.scheme = split_url(base).scheme;
    return join_url(parts);
  }
  return cleaned;
}

std::string get_ele_txt(CorvaneElement& element) {
  // The walk yields nothing for these tags, so an element of this kind asked for directly gives
  // its raw text instead, without the trimming and unescaping below.
  if (in(kNoText, element.tag())) return element.raw_text().value_or("");
  const std::vector<Piece> pieces = node_pieces(element);
  std::string text;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const Piece& p = pieces[i];
    if (p.hard_break) {
      text += '\n';
      continue;
    }
    // When one piece ends in a blank and the next begins with one, the first blank is dropped: "a
    // " and " b" join as "a b". clean_text_child collapses runs within a single piece, so it
    // cannot do this.
    const bool drop_space = i + 1 < pieces.size() && !pieces[i + 1].hard_break && !p.text.empty() &&
                            p.text.back() == ' ' && !pieces[i + 1].text.empty() &&
                            pieces[i + 1].text.front() == ' ';
    text.append(p.text, 0, drop_space ? p.text.size() - 1 : p.text.size());
  }
  // Trimming comes before unescaping, so a blank written as a reference at either end, such as
  // "&nbsp;", survives as a plain space.
  return format_html(strip_space(text));
}

void tree(BaseParser& ele_or_page, TreeText text, bool show_js, bool show_css) {
  tree(ele_or_page, std::cout, text, show_js, show_css);
}

void tree(BaseParser& ele_or_page, std::ostream& out, TreeText text, bool show_js, bool show_css) {
  Found root = ele_or_page.s_ele();
  // `root` has to stay in scope as long as this raw pointer is used. A result that is not an
  // element ends the call with nothing printed.
  auto* element = dynamic_cast<CorvaneElement*>(root.object().get());
  if (root.kind() != Found::Kind::element || !element) return;
  TreePrinter printer{out, text, show_js, show_css};
  std::string line = node_line(*element);
  if (printer.wants_text()) printer.add_text(*element, line);
  out << line << "\n";
  printer.below(*element);
}

}  // namespace automation
