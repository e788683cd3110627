/*
 * Turns a loosely typed cell name into concrete sheet numbers in two stages. parse_coord picks a
 * branch by the kind of the value, hands texts to parse_text and the row of a pair to list_row,
 * and refuses zeros in one place at its end. Its result may still hold no row or negative numbers,
 * which resolve settles once the sheet's size is given. No state is kept between calls, so one
 * parsed coordinate can be resolved again after the table has grown.
 */
#include "recorder/coords.h"

#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/ascii.h"
#include "common/errors.h"
#include "recorder/xlsx/coordinates.h"
#include "recorder/xlsx/worksheet.h"

namespace recorder {

using common::Value;

namespace {

// Full-width digits (U+FF10..U+FF19) read as their ASCII twins, so that a
// coordinate typed with an input method still names its row.
std::string ascii_digits(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // These digits are the UTF-8 bytes EF BC 90 to EF BC 99, so the last byte minus 0x90 is the
    // digit: EF BC 93 becomes '3'. The length test comes first so that a sequence cut short at the
    // end is copied as it is.
    if (i + 2 < s.size() && static_cast<unsigned char>(s[i]) == 0xEF &&
        static_cast<unsigned char>(s[i + 1]) == 0xBC &&
        static_cast<unsigned char>(s[i + 2]) >= 0x90 &&
        static_cast<unsigned char>(s[i + 2]) <= 0x99) {
      out += static_cast<char>('0' + (static_cast<unsigned char>(s[i + 2]) - 0x90));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }

// Letters in the wide sense: ASCII letters and any character outside ASCII
// (which the column conversion then refuses with its own message).
bool all_letters(std::string_view s) {
  // Empty is no match, so a blank text falls through to the format error in parse_text.
  if (s.empty()) return false;
  for (char c : s)
    if (!ascii_letter(c) && static_cast<unsigned char>(c) < 0x80) return false;
  return true;
}

bool all_digits(std::string_view s) {
  // No sign is accepted: "-1,3" is refused as a row, while "A-1" passes because cell_reference
  // reads its own sign.
  if (s.empty()) return false;
  for (char c : s)
    if (!digit(c)) return false;
  return true;
}

std::int64_t to_int(std::string_view digits) {
  try {
    // Callers pass at least one digit, so only the range can fail here; that error is turned into
    // the std::invalid_argument promised to callers.
    return std::stoll(std::string(digits));
  } catch (const std::out_of_range&) {
    throw std::invalid_argument("行号过大：" + std::string(digits));
  }
}

std::int64_t whole_part(double d) {
  if (!std::isfinite(d))
    throw std::invalid_argument("cannot convert float " + common::format_float(d) + " to integer");
  const double t = std::trunc(d);
  // The bound lies just under 2**63 (about 9.223e18), because casting a double outside the range
  // of int64 is undefined. Truncation goes towards zero: -2.7 gives -2, and 0.5 gives 0, which
  // parse_coord then refuses.
  if (t >= 9.2e18 || t <= -9.2e18)
    throw std::invalid_argument("行号过大：" + common::format_float(d));
  return static_cast<std::int64_t>(t);
}

// "[$]letters[$]row" or "[$]row[$]letters" with an optional minus sign before
// the row and one trailing line feed; (row, letters) when it fits.
bool cell_reference(std::string_view s, bool letters_first, std::int64_t& row,
                    std::string& letters) {
  if (!s.empty() && s.back() == '\n') s.remove_suffix(1);
  std::size_t i = 0;
  auto take_letters = [&] {
    if (i < s.size() && s[i] == '$') ++i;
    const std::size_t b = i;
    while (i < s.size() && ascii_letter(s[i])) ++i;
    // The whole run of letters is taken before it is counted, so "ABCD1" fails instead of matching
    // on three letters.
    if (i - b < 1 || i - b > 3) return false;
    letters = std::string(s.substr(b, i - b));
    return true;
  };
  auto take_row = [&] {
    if (i < s.size() && s[i] == '$') ++i;
    const std::size_t b = i;
    if (i < s.size() && s[i] == '-') ++i;
    const std::size_t d = i;
    while (i < s.size() && digit(s[i])) ++i;
    if (i == d) return false;
    row = to_int(s.substr(b, i - b));
    return true;
  };
  // Both lambdas advance the shared `i`, so the call order decides the accepted form. A failed try
  // may already have set `row` or `letters`; they count only when the result is true.
  const bool ok = letters_first ? take_letters() && take_row() : take_row() && take_letters();
  return ok && i == s.size();
}

std::optional<ParsedCoord> parse_text(const std::string& given, const Value& data_col) {
  std::string blank_free;
  for (char c : given)
    if (c != ' ') blank_free += c;
  const std::string s = ascii_digits(blank_free);
  // Comes before the other forms, so "new" without a comma is read as column letters, not as a new
  // row.
  if (all_letters(s)) return ParsedCoord{Value(), Value(xlsx::column_index(s))};
  if (s.find(',') != std::string::npos) {
    const std::size_t comma = s.find(',');
    const std::string_view first = std::string_view(s).substr(0, comma);
    const std::string_view second = std::string_view(s).substr(comma + 1);
    if (second.find(',') != std::string_view::npos)
      throw std::invalid_argument("坐标只能有两部分：" + blank_free);
    Value row;
    // An empty part before the comma counts as no row: ",C" is a new row in column C.
    const std::string low = common::ascii_lower(first);
    if (low.empty() || low == "new" || low == "none" || low == "newline")
      row = Value();
    else if (all_digits(first))
      row = Value(to_int(first));
    else
      throw std::invalid_argument("行格式不正确。");
    Value col;
    if (all_digits(second))
      col = Value(to_int(second));
    else if (all_letters(second))
      col = Value(xlsx::column_index(second));
    else
      throw common::TypeError("列格式不正确。");
    return ParsedCoord{row, col};
  }
  std::int64_t row = 0;
  std::string letters;
  // Letters first, then row first: "AB-3" matches the first try with row -3, "3AB" the second.
  if (cell_reference(s, true, row, letters) || cell_reference(s, false, row, letters))
    return ParsedCoord{Value(row), Value(xlsx::column_index(letters))};
  (void)data_col;
  throw std::invalid_argument(blank_free + " 坐标格式不正确。");
}

Value list_row(const Value& first) {
  if (first.is_none()) return Value();
  if (first.is_text()) {
    const std::string& t = first.as_text();
    // Unlike the "row,column" text form, this comparison is case-sensitive.
    if (t == "new" || t == "newline") return Value();
    std::size_t b = 0, e = t.size();
    while (b < e && (t[b] == ' ' || t[b] == '\t' || t[b] == '\n')) ++b;
    while (e > b && (t[e - 1] == ' ' || t[e - 1] == '\t' || t[e - 1] == '\n')) --e;
    std::string_view v(t.data() + b, e - b);
    std::string_view digits = v;
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.remove_prefix(1);
    // Only ASCII digits pass, since texts in a pair do not go through ascii_digits. " -2\n" is
    // trimmed to "-2" and gives -2.
    if (!all_digits(digits))
      throw std::invalid_argument("invalid literal for int() with base 10: " + common::repr(first));
    return Value(to_int(v[0] == '+' ? v.substr(1) : v));
  }
  if (first.is_bool()) return Value(first.as_bool() ? 1 : 0);
  if (first.is_int()) return first;
  if (first.is_real()) return Value(whole_part(first.as_double()));
  throw std::invalid_argument("行号只能是整数：" + common::repr(first));
}

}  // namespace

ParsedCoord parse_coord(const Value& coord, const Value& data_col) {
  std::optional<ParsedCoord> pair;
  // Must precede the general text branch, where parse_text would take the word for column letters.
  if (coord.is_text() && coord.as_text() == "newline") {
    pair = ParsedCoord{Value(), data_col};
  } else if ((coord.is_bool() || coord.is_number()) && static_cast<bool>(coord)) {
    // Only truthy numbers get here; 0 and false match no branch and end in the "None" error below.
    const std::int64_t row = coord.is_real()   ? whole_part(coord.as_double())
                             : coord.is_bool() ? 1
                                               : coord.as_int();
    pair = ParsedCoord{Value(row), data_col};
  } else if (coord.is_text()) {
    pair = parse_text(coord.as_text(), data_col);
  } else if (coord.is_list() || coord.is_tuple()) {
    const auto& items = coord.items();
    if (items.size() != 2) throw std::invalid_argument("coord为list或tuple时长度必须为2。");
    Value row = list_row(items[0]);
    Value col;
    if (items[1].is_int() || items[1].is_bool())
      col = items[1];
    else if (items[1].is_text())
      col = Value(xlsx::column_index(items[1].as_text()));
    else
      throw common::TypeError("列格式不正确。");
    pair = ParsedCoord{std::move(row), std::move(col)};
  }
  // Reached without a pair by none, by a zero number and by any kind not handled above.
  if (!pair) throw std::invalid_argument("None 坐标格式不正确。");
  const auto is_zero = [](const Value& v) {
    return (v.is_int() || v.is_bool()) && !static_cast<bool>(v);
  };
  // Also covers a `data_col` of 0. A `data_col` of none passes here and fails later, as a
  // TypeError from number_of.
  if (is_zero(pair->row) || is_zero(pair->column))
    throw std::invalid_argument(common::repr(Value::tuple({pair->row, pair->column})) +
                                " 坐标格式不正确。");
  return *pair;
}

namespace {

// Truth values are kept as given by parse_coord and become 1 or 0 only here.
std::int64_t number_of(const Value& v) {
  if (v.is_bool()) return v.as_bool() ? 1 : 0;
  if (v.is_int()) return v.as_int();
  throw common::TypeError("列格式不正确。");
}

// `max_col` is a callable so that the column count is fetched only when a negative column needs
// it. A zero is not tested here: the code relies on parse_coord having refused it.
std::pair<std::int64_t, std::int64_t> resolve(const ParsedCoord& coord, std::int64_t max_row,
                                              const auto& max_col) {
  std::int64_t col = number_of(coord.column);
  if (col < 0) {
    // With 5 columns, -1 gives 5, -5 gives 1, and -6 gives 0, which is refused.
    col = max_col() + col + 1;
    if (col < 1) throw std::invalid_argument("列号不能小于1。当前：" + std::to_string(col));
  }
  std::int64_t row;
  if (coord.row.is_none()) {
    // With `max_row` 0 the new row is row 1.
    row = max_row + 1;
  } else {
    row = number_of(coord.row);
    if (row < 0) {
      row = max_row + row + 1;
      if (row < 1) throw std::invalid_argument("行号不能小于1。当前：" + std::to_string(row));
    }
  }
  return {row, col};
}

}  // namespace

std::pair<std::int64_t, std::int64_t> get_usable_coord_int(const ParsedCoord& coord,
                                                           std::int64_t max_row,
                                                           std::int64_t max_col) {
  // Wraps the known count in a callable, so both entry points share one set of rules.
  return resolve(coord, max_row, [&] { return max_col; });
}

std::pair<std::int64_t, std::int64_t> get_usable_coord(const ParsedCoord& coord,
                                                       std::int64_t max_row,
                                                       const xlsx::Worksheet& ws) {
  return resolve(coord, max_row, [&] { return static_cast<std::int64_t>(ws.max_column()); });
}

}  // namespace recorder
