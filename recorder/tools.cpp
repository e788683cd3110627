#include "recorder/tools.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "common/errors.h"
#include "common/file_names.h"
#include "recorder/xlsx/cell.h"
#include "recorder/xlsx/worksheet.h"

namespace recorder {

namespace fs = std::filesystem;
using common::Value;

namespace {

// The next code point of `s` from byte `i`, advancing `i`; a byte that starts
// no valid UTF-8 sequence is a unit of its own (code point < 0).
UChar32 next_char(std::string_view s, std::size_t& i) {
  auto j = static_cast<int32_t>(i);
  UChar32 c;
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), j, static_cast<int32_t>(s.size()), c);
  i = c < 0 ? i + 1 : static_cast<std::size_t>(j);
  return c;
}

// White space as the dynamic language strips it: general category Zs, or the
// bidirectional classes WS, B and S. The broader ICU White_Space property
// would keep U+001C-U+001F, which are B and S.
bool is_space(UChar32 c) {
  if (c < 0) return false;
  if (u_charType(c) == U_SPACE_SEPARATOR) return true;
  const auto dir = u_charDirection(c);
  return dir == U_WHITE_SPACE_NEUTRAL || dir == U_BLOCK_SEPARATOR || dir == U_SEGMENT_SEPARATOR;
}

std::string_view strip_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t i = begin;
    if (!is_space(next_char(s, i))) break;
    begin = i;
  }
  // Ends of characters, so that the end is found by walking forward once.
  std::size_t end = begin, i = begin;
  while (i < s.size()) {
    const UChar32 c = next_char(s, i);
    if (!is_space(c)) end = i;
  }
  return s.substr(begin, end - begin);
}

std::string replace_forbidden(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 16);
  bool left_quote = true;  // the next straight quote opens a pair
  for (char c : s) {
    switch (c) {
      case '<':
        out += "＜";
        break;
      case '>':
        out += "＞";
        break;
      case '/':
        out += "／";
        break;
      case '\\':
        out += "＼";
        break;
      case '|':
        out += "｜";
        break;
      case ':':
        out += "：";
        break;
      case '*':
        out += "＊";
        break;
      case '?':
        out += "？";
        break;
      case '\n':
      case '\0':
        break;
      case '"':
        // Pairs from the left; a last odd quote stays an opening one.
        out += left_quote ? "“" : "”";
        left_quote = !left_quote;
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::int64_t count_chars(std::string_view s) {
  std::int64_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) next_char(s, i);
  return n;
}

// The part one before or after value gives a list row.
void append_part(Value::Items& out, const Value& v) {
  if (v.is_dict()) {
    for (const auto& [k, item] : v.entries()) out.push_back(item);
  } else if (v.is_list() || v.is_tuple()) {
    out.insert(out.end(), v.items().begin(), v.items().end());
  } else if (!v.is_none()) {
    // The settings never store a single value; taken as its one-item list.
    out.push_back(v);
  }
}

bool is_set(const Value& v) { return static_cast<bool>(v); }

// `a`'s entries then `b`'s new keys; on a shared key `b` wins and the key keeps
// its place in `a`.
Value merge(const Value& a, const Value& b) {
  Value out = Value::dict(a.entries());
  auto& entries = out.entries();
  for (const auto& [k, v] : b.entries()) {
    bool found = false;
    for (auto& e : entries) {
      if (e.first == k) {
        e.second = v;
        found = true;
        break;
      }
    }
    if (!found) entries.emplace_back(k, v);
  }
  return out;
}

Value values_then(const Value& row, const Value& tail) {
  Value::Items items;
  append_part(items, row);
  append_part(items, tail);
  return Value::list(std::move(items));
}

}  // namespace

std::int64_t get_long(std::string_view txt) {
  const auto chars = count_chars(txt);
  return (static_cast<std::int64_t>(txt.size()) + chars) / 2;
}

std::string make_valid_name(std::string_view full_name) {
  // A NUL would end the name where the system reads it, as a line feed
  // would split it on a screen: both go.
  static constexpr std::string_view special("<>/\\|:*?\n\"\0", 11);
  std::string name(strip_space(full_name));
  if (name.find_first_of(special) != std::string::npos) name = replace_forbidden(name);

  std::string_view stem = name, ext;
  if (const auto dot = name.rfind('.'); dot != std::string::npos && dot + 1 < name.size()) {
    stem = std::string_view(name).substr(0, dot);
    ext = std::string_view(name).substr(dot);
  }
  // The limit is the file system's, in bytes: a width in characters lets a
  // name of wide characters through that no folder takes. An "extension"
  // too long to leave room for any name is none: the whole is cut instead.
  if (ext.size() > common::kMaxNameBytes) {
    stem = common::utf8_prefix(name, common::kMaxNameBytes);
    ext = {};
  } else {
    stem = common::utf8_prefix(stem, common::kMaxNameBytes - ext.size());
  }
  std::string out;
  out.reserve(stem.size() + ext.size());
  out.append(stem).append(ext);
  while (!out.empty() && out.back() == '.') out.pop_back();
  return out;
}

std::string path_suffix(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {};
  return std::string(name.substr(dot));
}

std::string path_stem(std::string_view name) {
  return std::string(name.substr(0, name.size() - path_suffix(name).size()));
}

fs::path get_usable_path(const fs::path& path, bool is_file, bool parents) {
  fs::path target = path;
  // "d/" names the folder d, as a path written with a trailing separator does.
  while (!target.has_filename() && target.has_relative_path() && target.parent_path() != target)
    target = target.parent_path();
  const fs::path parent = target.parent_path();
  if (parents && !parent.empty()) fs::create_directories(parent);

  const std::string name = make_valid_name(target.filename().string());
  if (name.empty()) {
    target = parent.empty() ? fs::path(".") : parent;
  } else {
    target = parent / name;
  }

  const auto is_kind = [&](const fs::path& p) {
    return fs::exists(p) && fs::is_regular_file(p) == is_file;
  };
  if (!is_kind(target)) return target;

  const std::string last = target.filename().string();
  std::string stem = last, suffix;
  if (fs::is_regular_file(target)) {
    suffix = path_suffix(last);
    stem = last.substr(0, last.size() - suffix.size());
  }
  const fs::path folder = target.parent_path();
  for (std::uint64_t k = 1;; ++k) {
    fs::path candidate = folder / (stem + "_" + std::to_string(k) + suffix);
    if (!is_kind(candidate)) return candidate;
  }
}

Value data_to_list_or_dict_simplify(const Value& data) {
  if (data.is_none()) return Value::tuple();
  if (data.is_list() || data.is_tuple() || data.is_dict()) return data;
  return Value::tuple({data});
}

Value data_to_list_or_dict(const Value& before, const Value& after, const Value& data) {
  const Value row = data_to_list_or_dict_simplify(data);
  const bool has_before = is_set(before), has_after = is_set(after);
  if (!has_before && !has_after) return row;

  if (!row.is_dict()) {
    Value::Items items;
    append_part(items, before);
    append_part(items, row);
    append_part(items, after);
    return Value::list(std::move(items));
  }

  Value out = row;
  if (has_before) {
    if (before.is_dict()) {
      out = merge(before, out);
    } else {
      Value::Items items;
      append_part(items, before);
      append_part(items, out);
      out = Value::list(std::move(items));
    }
  }
  if (has_after) {
    if (out.is_dict() && after.is_dict())
      out = merge(out, after);
    else
      out = values_then(out, after);
  }
  return out;
}

Value process_content(const Value& content, bool excel) {
  Value value = content.is_none() || content.is_bool() || content.is_int() || content.is_real() ||
                        content.is_text()
                    ? content
                    : Value(common::str(content));
  if (excel && value.is_text()) {
    const std::string& text = value.as_text();
    std::string cleaned;
    cleaned.reserve(text.size());
    for (char c : text) {
      const auto u = static_cast<unsigned char>(c);
      if (u < 32 && u != '\t' && u != '\n' && u != '\r') continue;
      cleaned += c;
    }
    if (cleaned.size() != text.size()) value = Value(std::move(cleaned));
  }
  return value;
}

Value process_content(const xlsx::Cell& cell, bool excel) {
  const Value& v = cell.value();
  return v.is_text() ? process_content(v, excel) : v;
}

Value cell_content(const xlsx::Cell& cell, bool excel, bool as_str) {
  if (as_str) return Value("<Cell '" + cell.parent().title() + "'." + cell.coordinate() + ">");
  return process_content(cell, excel);
}

Value::Items ok_list(const Value& data_list, bool excel, bool as_str) {
  if (!data_list.is_dict() && !data_list.is_sequence())
    throw common::TypeError("a row is a list, a tuple or a mapping, not " +
                            common::repr(data_list));
  Value::Items out;
  const auto take = [&](const Value& item) {
    out.push_back(process_content(as_str ? Value(common::str(item)) : item, excel));
  };
  if (data_list.is_dict()) {
    out.reserve(data_list.entries().size());
    for (const auto& [k, v] : data_list.entries()) take(v);
  } else {
    out.reserve(data_list.items().size());
    for (const auto& v : data_list.items()) take(v);
  }
  return out;
}

Value::Items remove_list_end_Nones(const Value::Items& in_list) {
  std::size_t end = in_list.size();
  while (end > 0 && in_list[end - 1].is_none()) --end;
  return Value::Items(in_list.begin(), in_list.begin() + static_cast<std::ptrdiff_t>(end));
}

}  // namespace recorder
