/*
 * Parses INI text into ordered sections of ordered items, answers and changes them, and renders
 * them as text again. Reading goes line by line with one open section and one open item; a line
 * indented deeper than the open item's first line continues its value. Item names pass through
 * item_key both when stored and when looked up, and the two sides only meet because of that.
 * Lookups lay a section over the default section, which is held apart from the others, while
 * changes touch the named section alone. A failed parse can leave items already read in the
 * document.
 */
#include "automation/configs/ini.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "common/ascii.h"
#include "common/errors.h"
#include "common/value.h"

namespace automation {

namespace {

#ifdef _WIN32
// Used for writing only; reading accepts "\n", "\r\n" and a lone "\r" on every platform.
constexpr std::string_view kLineEnd = "\r\n";
#else
constexpr std::string_view kLineEnd = "\n";
#endif

// White space as the file's readers have always taken it: the Unicode white
// space characters plus the four ASCII separators U+001C..U+001F.
bool is_space(UChar32 c) {
  switch (c) {
    case 0x09:
    case 0x0a:
    case 0x0b:
    case 0x0c:
    case 0x0d:
    case 0x1c:
    case 0x1d:
    case 0x1e:
    case 0x1f:
    case 0x20:
    case 0x85:
    case 0xa0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202f:
    case 0x205f:
    case 0x3000:
      return true;
    default:
      // ICU reports a malformed sequence as a negative value, which falls outside this range and
      // counts as no space.
      return c >= 0x2000 && c <= 0x200a;
  }
}

const uint8_t* bytes(std::string_view s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Byte offset of the first non-space character (s.size() when none) and the
// number of characters before it.
std::pair<std::size_t, std::size_t> leading_space(std::string_view s) {
  // Characters are counted apart from bytes because the count serves as the indent: one U+3000 is
  // three bytes but one step. `i` moves on only after a character has proved to be a space.
  const auto n = static_cast<int32_t>(s.size());
  int32_t i = 0;
  std::size_t chars = 0;
  while (i < n) {
    int32_t j = i;
    UChar32 c;
    U8_NEXT(bytes(s), j, n, c);
    if (!is_space(c)) break;
    i = j;
    ++chars;
  }
  return {static_cast<std::size_t>(i), chars};
}

// Walks backwards by whole characters, so a multi-byte space is cut off completely. The result is
// a view into `s` and must not outlive it.
std::string_view rstrip(std::string_view s) {
  int32_t end = static_cast<int32_t>(s.size());
  while (end > 0) {
    int32_t i = end;
    UChar32 c;
    U8_PREV(bytes(s), 0, i, c);
    if (!is_space(c)) break;
    end = i;
  }
  return s.substr(0, static_cast<std::size_t>(end));
}

std::string_view strip(std::string_view s) { return rstrip(s.substr(leading_space(s).first)); }

std::string repr_of(std::string_view s) { return common::repr(common::Value(s)); }

// Pads to two places for the error texts: 7 gives " 7", while 123 keeps its three digits.
std::string line_number(std::size_t n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%2zu", n);
  return buf;
}

// Runs over the whole text before parsing, so badly encoded input is refused while the document is
// still unchanged. U8_NEXT moves `i` on, hence the saved `at`: the reported position is the byte
// offset where the bad sequence starts.
void check_utf8(std::string_view text, const std::string& source) {
  const auto n = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < n;) {
    const int32_t at = i;
    UChar32 c;
    U8_NEXT(bytes(text), i, n, c);
    if (c < 0) {
      char buf[128];
      std::snprintf(buf, sizeof buf, "'utf-8' codec can't decode byte 0x%02x in position %d",
                    static_cast<unsigned char>(text[static_cast<std::size_t>(at)]), at);
      throw std::invalid_argument(std::string(buf) + " of " + repr_of(source));
    }
  }
}

}  // namespace

std::string IniDocument::item_key(std::string_view name) {
  // Pure ASCII names take the short way without ICU. Others are lowered with the root locale, so
  // that a key does not depend on the language settings of the machine.
  if (std::all_of(name.begin(), name.end(), [](char c) { return (c & 0x80) == 0; }))
    return common::ascii_lower(name);
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

IniDocument::Section* IniDocument::find(std::string_view section) {
  // The default section is not in sections_, which is why sections() does not list it and this
  // case has to be handled first.
  if (section == kDefaultSection) return &defaults_;
  for (auto& s : sections_)
    if (s.name == section) return &s;
  return nullptr;
}

const IniDocument::Section* IniDocument::find(std::string_view section) const {
  // The search changes nothing, so the const form can share it and only gives back a const
  // pointer.
  return const_cast<IniDocument*>(this)->find(section);
}

IniDocument::Section& IniDocument::existing(std::string_view section) {
  if (auto* s = find(section)) return *s;
  throw common::NoSectionError(std::string(section));
}

const IniDocument::Section& IniDocument::existing(std::string_view section) const {
  return const_cast<IniDocument*>(this)->existing(section);
}

void IniDocument::read_string(std::string_view text, const std::string& source) {
  check_utf8(text, source);
  // A byte order mark is not white space to is_space; left in place it would hide the "[" of a
  // header on the first line.
  if (text.substr(0, 3) == "\xef\xbb\xbf") text.remove_prefix(3);

  // What this read added, to refuse repeats and to finish the values at the end, and
  // where each item of a section touched stands, so that each line costs the same
  // however many items come before it.
  std::unordered_set<std::string> sections_added;
  std::unordered_map<std::string, std::unordered_map<std::string, std::size_t>> positions;
  std::unordered_set<std::string> items_added;                // "<section>\0<item>"
  std::vector<std::pair<std::string, std::size_t>> finished;  // section, item position
  std::string errors;

  std::optional<std::string> section;  // the open section, by name
  Section* open_section = nullptr;     // valid until the next section is added
  std::optional<std::size_t> item;     // the open item's position in its section
  std::size_t indent_level = 0;

  auto item_positions =
      [&](const std::string& name) -> std::unordered_map<std::string, std::size_t>& {
    auto [found, added] = positions.try_emplace(name);
    // The index of a section is built when its first item of this read turns up, starting with
    // items it already held. Positions are stored instead of pointers because adding items can
    // move the vector's elements.
    if (added) {
      const Items& existing_items = find(name)->items;
      for (std::size_t i = 0; i < existing_items.size(); ++i)
        found->second.try_emplace(existing_items[i].first, i);
    }
    return found->second;
  };
  auto value_of_open_item = [&]() -> std::string& { return open_section->items[*item].second; };

  std::size_t lineno = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t end = text.find_first_of("\r\n", pos);
    const std::string_view line =
        text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (end == std::string_view::npos) {
      pos = text.size();
    } else {
      pos = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
    }
    // The line as errors show it, with its line end.
    auto shown = [&] { return std::string(line) + (end == std::string_view::npos ? "" : "\n"); };
    ++lineno;

    const std::string_view value = strip(line);
    // Tested before continuation, so an indented comment line inside a value is dropped instead of
    // becoming part of it.
    if (!value.empty() && (value[0] == '#' || value[0] == ';')) continue;
    // An item with an empty name has already been noted as an error and collects no further lines.
    const bool item_open = section && item && !open_section->items[*item].first.empty();
    if (value.empty()) {
      // A blank line may stand in the middle of a value, so it is kept for now; the loop at the
      // end trims it if nothing follows.
      if (item_open) value_of_open_item() += '\n';
      continue;
    }
    const std::size_t indent = leading_space(line).second;
    // After "a = 1", the line "\tb = 2" has indent 1 against 0, so it extends the value to "1\nb =
    // 2" and does not start an item.
    if (item_open && indent > indent_level) {
      std::string& v = value_of_open_item();
      v += '\n';
      v += value;
      continue;
    }
    indent_level = indent;
    // The last "]" closes the name, so "[a]b]" names the section "a]b", and text after the bracket
    // is ignored. "[]" fails the length test and is treated as an ordinary line.
    const std::size_t close = value.rfind(']');
    if (value[0] == '[' && close != std::string_view::npos && close >= 2) {
      std::string name(value.substr(1, close - 1));
      // Only a repeat within this read is refused. A section from an earlier read is opened again
      // and added to, and the default section may appear several times.
      if (name != kDefaultSection && sections_added.count(name))
        throw common::ParsingError("While reading from " + repr_of(source) + " [line " +
                                   line_number(lineno) + "]: section " + repr_of(name) +
                                   " already exists");
      if (name != kDefaultSection && !find(name)) sections_.push_back({name, {}});
      if (name != kDefaultSection) sections_added.insert(name);
      // Looked up after the push_back, which can move the sections. Closing the item keeps an
      // indented line after the header from joining a value of the previous section.
      open_section = find(name);
      section = std::move(name);
      item.reset();
      continue;
    }
    if (!section)
      throw common::ParsingError("File contains no section headers.\nfile: " + repr_of(source) +
                                 ", line: " + std::to_string(lineno) + "\n" + repr_of(shown()));
    // The first of either sign divides the line: "a:b=c" gives the item "a" with the value "b=c".
    const std::size_t delim = value.find_first_of("=:");
    if (delim == std::string_view::npos) {
      // Such lines are gathered and reading goes on, so one exception at the end names them all;
      // repeats and a missing header stop at once.
      errors += "\n\t[line " + line_number(lineno) + "]: " + repr_of(shown());
      continue;
    }
    if (rstrip(value.substr(0, delim)).empty())
      errors += "\n\t[line " + line_number(lineno) + "]: " + repr_of(shown());
    std::string key = item_key(rstrip(value.substr(0, delim)));
    // The zero byte separates the two names, so that "ab" with "c" and "a" with "bc" do not form
    // the same text.
    if (!items_added.insert(*section + '\0' + key).second)
      throw common::ParsingError("While reading from " + repr_of(source) + " [line " +
                                 line_number(lineno) + "]: option " + repr_of(key) +
                                 " in section " + repr_of(*section) + " already exists");
    auto& at = item_positions(*section);
    std::string first(strip(value.substr(delim + 1)));
    // A new key is recorded at the index the item is about to take. A key known from an earlier
    // read keeps its position and gets the later value.
    const auto [found, added] = at.try_emplace(key, open_section->items.size());
    if (added)
      open_section->items.emplace_back(key, std::move(first));
    else
      open_section->items[found->second].second = std::move(first);
    item = found->second;
    finished.emplace_back(*section, found->second);
  }

  std::unordered_map<std::string, Section*> by_name;  // no section is added from here on
  // Trailing blank lines can only be told from inner ones once the value is complete: "k = v"
  // followed by an empty line holds "v\n" until it is cut to "v" here. This runs before the
  // gathered errors are thrown.
  for (const auto& [sect, position] : finished) {
    auto [found, added] = by_name.try_emplace(sect, nullptr);
    if (added) found->second = find(sect);
    std::string& v = found->second->items[position].second;
    v.resize(rstrip(v).size());
  }
  if (!errors.empty())
    throw common::ParsingError("Source contains parsing errors: " + repr_of(source) + errors);
}

bool IniDocument::read_file(const std::filesystem::path& file) {
  std::error_code ec;
  // On some systems a directory can be opened as a stream, so it is ruled out first. False means
  // that the file could not be read; malformed content raises an exception from read_string
  // instead.
  if (std::filesystem::is_directory(file, ec)) return false;
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return false;
  read_string(content, file.string());
  return true;
}

std::string IniDocument::write() const {
  std::string out;
  auto section = [&](const Section& s) {
    out += '[';
    out += s.name;
    out += ']';
    out += kLineEnd;
    for (const auto& [k, v] : s.items) {
      out += k;
      out += " = ";
      // Every kind of line break continues on an indented line, so that no
      // value can end the item early or make the file unreadable.
      for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '\r' || v[i] == '\n') {
          // A "\r\n" pair counts as one break, otherwise it would add an extra blank line. The
          // value "a\nb" of item k comes out as "k = a" and then a tab and "b", which reading
          // joins again.
          if (v[i] == '\r' && i + 1 < v.size() && v[i + 1] == '\n') ++i;
          out += kLineEnd;
          out += '\t';
        } else {
          out += v[i];
        }
      }
      out += kLineEnd;
    }
    out += kLineEnd;
  };
  // The default section comes first and is left out when it has no items; other sections are
  // written even when empty.
  if (!defaults_.items.empty()) section(defaults_);
  for (const auto& s : sections_) section(s);
  return out;
}

std::vector<std::string> IniDocument::sections() const {
  std::vector<std::string> names;
  for (const auto& s : sections_) names.push_back(s.name);
  return names;
}

bool IniDocument::has_section(std::string_view section) const {
  return section != kDefaultSection && find(section) != nullptr;
}

void IniDocument::add_section(std::string_view section) {
  if (section == kDefaultSection) throw std::invalid_argument("Invalid section name: 'DEFAULT'");
  // An existing section is left as it is, items included. Adding one can move the others, so
  // pointers from find do not stay valid across this call.
  if (!find(section)) sections_.push_back({std::string(section), {}});
}

std::optional<std::string> IniDocument::get(std::string_view section, std::string_view item) const {
  const Section& s = existing(section);
  const std::string key = item_key(item);
  // The section's own item hides a default of the same name. An unknown section throws, while an
  // item found in neither place gives nullopt.
  for (const auto* from : {&s, &defaults_})
    for (const auto& [k, v] : from->items)
      if (k == key) return v;
  return std::nullopt;
}

IniDocument::Items IniDocument::items(std::string_view section) const {
  const Section& s = existing(section);
  Items out = defaults_.items;
  // With defaults a=1, b=2 and a section b=3, c=4 the result is a=1, b=3, c=4. The views point
  // into defaults_ and not into `out`, whose strings may move as it grows.
  std::unordered_map<std::string_view, std::size_t> defaults;
  for (std::size_t i = 0; i < defaults_.items.size(); ++i)
    defaults.try_emplace(defaults_.items[i].first, i);
  for (const auto& entry : s.items) {
    const auto found = defaults.find(entry.first);
    if (found != defaults.end())
      out[found->second].second = entry.second;
    else
      out.push_back(entry);
  }
  return out;
}

void IniDocument::set(std::string_view section, std::string_view item, std::string value) {
  Section& s = existing(section);
  std::string key = item_key(item);
  auto it = std::find_if(s.items.begin(), s.items.end(), [&](auto& kv) { return kv.first == key; });
  // Replacing keeps the item's place in the written text; a new item goes to the end of its
  // section.
  if (it != s.items.end())
    it->second = std::move(value);
  else
    s.items.emplace_back(std::move(key), std::move(value));
}

bool IniDocument::remove(std::string_view section, std::string_view item) {
  Section& s = existing(section);
  const std::string key = item_key(item);
  auto it = std::find_if(s.items.begin(), s.items.end(), [&](auto& kv) { return kv.first == key; });
  // Only the section's own items are searched, so after a removal get may still return a default
  // of the same name.
  if (it == s.items.end()) return false;
  s.items.erase(it);
  return true;
}

}  // namespace automation
