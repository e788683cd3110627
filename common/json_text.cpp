#include "common/json_text.h"

#include <cmath>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/unicode.h"
#include "common/value.h"

namespace common {

namespace {

void append_u(std::string& out, unsigned code) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\u%04x", code);
  out += buf;
}

// Decodes one UTF-8 sequence starting at s[i]; invalid bytes give U+FFFD.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto c = static_cast<unsigned char>(s[i]);
  int len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0xfffd;
  }
  char32_t cp = len == 1 ? c : c & (0xff >> (len + 1));
  for (int k = 1; k < len; ++k) {
    const auto cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xc0) != 0x80) {
      ++i;
      return 0xfffd;
    }
    cp = (cp << 6) | (cc & 0x3f);
  }
  i += len;
  return cp;
}

void write_string(std::string& out, std::string_view s) {
  out += '"';
  const auto plain = [](unsigned char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; };
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (plain(c)) {
      // A run of characters written as they are goes in at once.
      std::size_t end = i + 1;
      while (end < s.size() && plain(static_cast<unsigned char>(s[end]))) ++end;
      out.append(s, i, end - i);
      i = end;
      continue;
    }
    if (c < 0x80) {
      ++i;
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        default:
          if (c < 0x20 || c == 0x7f)
            append_u(out, c);
          else
            out += static_cast<char>(c);
      }
      continue;
    }
    const char32_t cp = next_code_point(s, i);
    if (cp >= 0x10000) {
      const char32_t v = cp - 0x10000;
      append_u(out, 0xd800 + (v >> 10));
      append_u(out, 0xdc00 + (v & 0x3ff));
    } else {
      append_u(out, cp);
    }
  }
  out += '"';
}

[[noreturn]] void too_deep() {
  throw std::invalid_argument("JSON nested deeper than " + std::to_string(kMaxNesting) + " levels");
}

void write(std::string& out, const Json& j, int depth = 0) {
  switch (j.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      out += "null";
      break;
    case Json::value_t::boolean:
      out += j.get<bool>() ? "true" : "false";
      break;
    case Json::value_t::number_integer:
      out += std::to_string(j.get<std::int64_t>());
      break;
    case Json::value_t::number_unsigned:
      out += std::to_string(j.get<std::uint64_t>());
      break;
    case Json::value_t::number_float: {
      const double d = j.get<double>();
      if (std::isnan(d))
        out += "NaN";
      else if (std::isinf(d))
        out += d > 0 ? "Infinity" : "-Infinity";
      else
        out += format_float(d);
      break;
    }
    case Json::value_t::string:
      write_string(out, j.get_ref<const std::string&>());
      break;
    case Json::value_t::binary: {
      const auto& b = j.get_binary();
      write_string(out, std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
      break;
    }
    case Json::value_t::array: {
      if (depth >= kMaxNesting) too_deep();
      out += '[';
      bool first = true;
      for (const auto& e : j) {
        if (!first) out += ", ";
        first = false;
        write(out, e, depth + 1);
      }
      out += ']';
      break;
    }
    case Json::value_t::object: {
      if (depth >= kMaxNesting) too_deep();
      out += '{';
      bool first = true;
      for (const auto& [k, v] : j.items()) {
        if (!first) out += ", ";
        first = false;
        write_string(out, k);
        out += ": ";
        write(out, v, depth + 1);
      }
      out += '}';
      break;
    }
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a `\uXXXX` escape at text[i] (the backslash), or -1.
long escape_at(std::string_view text, std::size_t i) {
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
  long v = 0;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    const int h = hex_value(text[k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

// Rewrites escapes of lone surrogates to \ufffd; nullopt when there are none,
// so the common case parses the text as it came.
std::optional<std::string> mend_surrogates(std::string_view text) {
  std::optional<std::string> out;
  std::size_t copied = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') continue;
    const long u = escape_at(text, i);
    if (u < 0) {
      ++i;  // skip the escaped character, which may itself be a backslash
      continue;
    }
    if (u >= 0xd800 && u <= 0xdbff) {
      const long next = escape_at(text, i + 6);
      if (next >= 0xdc00 && next <= 0xdfff) {
        i += 11;
        continue;
      }
    } else if (!(u >= 0xdc00 && u <= 0xdfff)) {
      i += 5;
      continue;
    }
    if (!out) out.emplace();
    out->append(text.substr(copied, i - copied));
    out->append("\\ufffd");
    copied = i + 6;
    i += 5;
  }
  if (out) out->append(text.substr(copied));
  return out;
}

// Refuses a document nested deeper than kMaxNesting before it is parsed: the parser
// itself keeps its own stack, but copies, conversions and text forms of the result walk
// it recursively.
void check_nesting(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxNesting)
        throw Json::parse_error::create(
            101, i + 1, "nesting deeper than " + std::to_string(kMaxNesting) + " levels", nullptr);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
}

// A string value this long is read by hand (see read_long_strings).
constexpr std::size_t kLongString = 64 * 1024;

// The size of the inside of a string literal once its escapes are decoded
// (for what `unescape_string` refuses, any size at most the text's): the
// decoded string of a body of megabytes is made in room of its own size, not
// of its escaped text's, which is larger by every quote and backslash in it.
std::size_t unescaped_size(std::string_view text) {
  std::size_t size = text.size();
  for (std::size_t i = text.find('\\'); i != std::string_view::npos && i + 1 < text.size();
       i = text.find('\\', i)) {
    if (text[i + 1] != 'u') {
      size -= 1;
      i += 2;
      continue;
    }
    const long code = escape_at(text, i);
    if (code < 0) return size;
    size -= 6 - (code < 0x80 ? 1 : code < 0x800 ? 2 : 3);
    i += 6;
  }
  return size;
}

// Decodes the inside of a string literal (between its quotes) into `out`;
// false for what is left to the full reader: a control character, a malformed
// escape, or bytes that are not UTF-8.
bool unescape_string(std::string_view text, std::string& out) {
  out.reserve(unescaped_size(text));
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20) return false;
    if (c >= 0x80) {
      const std::size_t length = utf8_sequence_length(text, i);
      if (length == 0) return false;
      out.append(text.substr(i, length));
      i += length;
      continue;
    }
    if (c != '\\') {
      // A run of plain ASCII at once.
      std::size_t end = i + 1;
      while (end < text.size()) {
        const auto next = static_cast<unsigned char>(text[end]);
        if (next < 0x20 || next >= 0x80 || next == '\\') break;
        ++end;
      }
      out.append(text.substr(i, end - i));
      i = end;
      continue;
    }
    const JsonEscape escape = decode_json_escape(text, i, out);
    if (escape.length == 0) return false;
    i += escape.length;
  }
  return true;
}

// A document whose long string values were taken out: `compact` holds it with
// each of them as "", `values` the strings themselves, `ordinals` the place of
// each among the document's string values (not names), in order.
struct LongStrings {
  std::string compact;
  std::vector<std::string> values;
  std::vector<std::size_t> ordinals;
};

// Reads the long string values of a document by hand, straight into strings
// of their size: the full reader gathers a string in a buffer that doubles as
// it grows and hands that on, so a body of megabytes in a reply would take
// twice its room or more while being read. Nothing when the document has no
// such string, or one the hand reader leaves to the full reader; the compact
// document is read by the full reader, which so judges its form.
std::optional<LongStrings> read_long_strings(std::string_view text) {
  if (text.size() < kLongString) return std::nullopt;
  std::optional<LongStrings> out;
  std::size_t ordinal = 0;
  std::size_t copied = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '"') continue;
    std::size_t end = i + 1;
    while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
    if (end >= text.size()) return std::nullopt;  // unterminated: the full reader says so
    std::size_t after = end + 1;
    while (after < text.size() && (text[after] == ' ' || text[after] == '\t' ||
                                   text[after] == '\n' || text[after] == '\r'))
      ++after;
    const bool is_name = after < text.size() && text[after] == ':';
    if (!is_name) {
      if (end - i - 1 >= kLongString) {
        std::string value;
        if (!unescape_string(text.substr(i + 1, end - i - 1), value)) return std::nullopt;
        if (!out) out.emplace();
        out->compact.append(text.substr(copied, i - copied));
        out->compact += "\"\"";
        copied = end + 1;
        out->values.push_back(std::move(value));
        out->ordinals.push_back(ordinal);
      }
      ++ordinal;
    }
    i = end;
  }
  if (out) out->compact.append(text.substr(copied));
  return out;
}

// Builds the document as the library's own reader does, with two savings
// that matter for a reply of many megabytes. A long string is moved out of
// the reader's buffer rather than copied (short ones are copied, so that the
// buffer keeps its room for the next). And an object's members are gathered
// first and put in place once, in room made for all of them: the library's
// ordered object grows as members come and, as its members cannot be moved,
// copies every member already in it, nested containers and all, each time it
// grows.
class MovingDomBuilder {
 public:
  // `long_strings`, when given, are put in for the string values they took
  // the place of.
  explicit MovingDomBuilder(Json& root, LongStrings* long_strings = nullptr)
      : root_(root), long_(long_strings) {}

  bool null() { return place(Json(nullptr)); }
  bool boolean(bool value) { return place(Json(value)); }
  bool number_integer(Json::number_integer_t value) { return place(Json(value)); }
  bool number_unsigned(Json::number_unsigned_t value) { return place(Json(value)); }
  bool number_float(Json::number_float_t value, const Json::string_t&) {
    return place(Json(value));
  }
  bool string(Json::string_t& value) {
    const std::size_t ordinal = strings_++;
    if (long_ && next_long_ < long_->ordinals.size() && long_->ordinals[next_long_] == ordinal)
      return place(Json(std::move(long_->values[next_long_++])));
    return place(Json(take(value)));
  }
  bool binary(Json::binary_t& value) { return place(Json(std::move(value))); }
  bool start_object(std::size_t) {
    open_.push_back({.is_object = true});
    return true;
  }
  bool key(Json::string_t& name) {
    open_.back().key = take(name);
    return true;
  }
  bool end_object() {
    Open done = std::move(open_.back());
    open_.pop_back();
    Json object(Json::value_t::object);
    auto& members = object.get_ref<Json::object_t&>();
    members.reserve(done.members.size());
    // A repeated name keeps its last value, as with the library's reader. The
    // ordered object looks a name up from its start, so beyond a few members
    // names are found through an index instead: an object of a hundred
    // thousand members took a minute to read.
    if (done.members.size() <= kIndexFrom) {
      for (auto& [name, value] : done.members) object[name] = std::move(value);
    } else {
      auto& in_order = static_cast<Json::object_t::Container&>(members);
      std::unordered_map<std::string_view, std::size_t> place_of;
      place_of.reserve(done.members.size());
      for (auto& [name, value] : done.members) {
        if (auto found = place_of.find(name); found != place_of.end()) {
          in_order[found->second].second = std::move(value);
          continue;
        }
        // Room was made for every member, so the names stay where they are.
        in_order.emplace_back(std::move(name), std::move(value));
        place_of.emplace(in_order.back().first, in_order.size() - 1);
      }
    }
    return place(std::move(object));
  }
  bool start_array(std::size_t) {
    open_.push_back({.is_object = false, .array = Json::array()});
    return true;
  }
  bool end_array() {
    Json array = std::move(open_.back().array);
    open_.pop_back();
    return place(std::move(array));
  }
  template <class Error>
  bool parse_error(std::size_t, const std::string&, const Error& error) {
    throw error;
  }

 private:
  static constexpr std::size_t kMoveFrom = 4096;
  static constexpr std::size_t kIndexFrom = 16;

  struct Open {
    bool is_object = false;
    Json array;                                         // an array's items
    std::vector<std::pair<std::string, Json>> members;  // an object's, in order
    std::string key;                                    // the member being read
  };

  static std::string take(std::string& text) {
    std::string taken;
    // Swapped rather than moved: the same, for a string this long, and GCC
    // does not then mistake the move's short-string branch for an overflow.
    if (text.size() >= kMoveFrom) {
      taken.swap(text);
    } else {
      // A copy of its own size handed over: assigning the text itself to an
      // empty string would make room for twice the short-string size, half
      // again as much as each of a document's many names of 16 to 30
      // letters needs.
      taken = std::string(text);
    }
    return taken;
  }

  bool place(Json value) {
    if (open_.empty()) {
      root_ = std::move(value);
    } else if (Open& top = open_.back(); top.is_object) {
      top.members.emplace_back(std::move(top.key), std::move(value));
    } else {
      top.array.push_back(std::move(value));
    }
    return true;
  }

  Json& root_;
  std::vector<Open> open_;
  LongStrings* long_;
  std::size_t strings_ = 0;    // the string values read so far
  std::size_t next_long_ = 0;  // the next of long_ to put in
};

// nlohmann reports a number too large for a double as out_of_range; to every caller it
// is malformed input like any other.
Json parse_checked(std::string_view text, LongStrings* long_strings = nullptr) {
  try {
    Json document;
    MovingDomBuilder builder(document, long_strings);
    Json::sax_parse(long_strings ? std::string_view(long_strings->compact) : text, &builder);
    return document;
  } catch (const Json::out_of_range& error) {
    throw Json::parse_error::create(101, 0, error.what(), nullptr);
  }
}

}  // namespace

std::string dumps(const Json& value) {
  std::string out;
  write(out, value);
  return out;
}

Json parse_lenient(std::string_view text) {
  // Nesting past the limit takes more brackets than a short text holds.
  if (text.size() > static_cast<std::size_t>(kMaxNesting)) check_nesting(text);
  if (auto long_strings = read_long_strings(text)) {
    try {
      return parse_checked(text, &*long_strings);
    } catch (const Json::parse_error&) {
      // A malformed document is reported as the full reader finds it, below.
    }
  }
  try {
    return parse_checked(text);
  } catch (const Json::parse_error&) {
    auto mended = mend_surrogates(text);
    if (!mended) throw;
    return parse_checked(*mended);
  }
}

void dispose(Json& value) {
  // The containers on the way down to the member being taken off; each one
  // is destroyed once it is empty, when its destructor has nothing to gather.
  std::vector<Json> path;
  path.push_back(std::move(value));
  value = nullptr;
  while (!path.empty()) {
    Json& last = path.back();
    Json member;
    if (last.is_array() && !last.empty()) {
      auto& items = last.get_ref<Json::array_t&>();
      member = std::move(items.back());
      items.pop_back();
    } else if (last.is_object() && !last.empty()) {
      auto& members = last.get_ref<Json::object_t&>();
      member = std::move(members.back().second);
      members.pop_back();
    } else {
      path.pop_back();
      continue;
    }
    if (member.is_structured() && !member.empty()) path.push_back(std::move(member));
  }
}

void append_json_string(std::string& out, std::string_view text) { write_string(out, text); }

JsonEscape decode_json_escape(std::string_view text, std::size_t at, std::string& out) {
  if (at + 1 >= text.size() || text[at] != '\\') return {.fault = at};
  constexpr std::string_view kNamed = "\"\\/bfnrt";
  constexpr std::string_view kMeant = "\"\\/\b\f\n\r\t";
  if (const std::size_t named = kNamed.find(text[at + 1]); named != std::string_view::npos) {
    out += kMeant[named];
    return {.length = 2};
  }
  if (text[at + 1] != 'u') return {.fault = at};
  const long code = escape_at(text, at);
  if (code < 0) return {.fault = at + 2};
  if (code >= 0xd800 && code <= 0xdbff && text.substr(at + 6, 2) == "\\u") {
    const long low = escape_at(text, at + 6);
    if (low < 0) return {.fault = at + 8};
    if (low >= 0xdc00 && low <= 0xdfff) {
      append_utf8(out, static_cast<char32_t>(0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00)));
      return {.length = 12};
    }
  }
  append_utf8(out, code >= 0xd800 && code <= 0xdfff ? U'\ufffd' : static_cast<char32_t>(code));
  return {.length = 6};
}

}  // namespace common
