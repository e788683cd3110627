/*
 * Maps number format ids to texts and back, tells from a format text whether a cell holds a date
 * or a duration, and converts between serial day counts and date-times. from_serial takes the
 * duration answer as a flag, and to_serial goes the other way. Both count from the start that
 * epoch_micros gives and shift the first days of the 1900 calendar by one, so a change to one
 * correction needs the same in the other.
 */
#include "recorder/xlsx/numbers.h"

#include <array>
#include <cmath>

#include "common/ascii.h"

namespace xlsx {

namespace {

struct Builtin {
  int id;
  const char* code;
};

constexpr Builtin kBuiltins[] = {
    {0, "General"},
    {1, "0"},
    {2, "0.00"},
    {3, "#,##0"},
    {4, "#,##0.00"},
    {5, "\"$\"#,##0_);(\"$\"#,##0)"},
    {6, "\"$\"#,##0_);[Red](\"$\"#,##0)"},
    {7, "\"$\"#,##0.00_);(\"$\"#,##0.00)"},
    {8, "\"$\"#,##0.00_);[Red](\"$\"#,##0.00)"},
    {9, "0%"},
    {10, "0.00%"},
    {11, "0.00E+00"},
    {12, "# ?/?"},
    {13, "# ?\?/?\?"},
    {14, "mm-dd-yy"},
    {15, "d-mmm-yy"},
    {16, "d-mmm"},
    {17, "mmm-yy"},
    {18, "h:mm AM/PM"},
    {19, "h:mm:ss AM/PM"},
    {20, "h:mm"},
    {21, "h:mm:ss"},
    {22, "m/d/yy h:mm"},
    {37, "#,##0_);(#,##0)"},
    {38, "#,##0_);[Red](#,##0)"},
    {39, "#,##0.00_);(#,##0.00)"},
    {40, "#,##0.00_);[Red](#,##0.00)"},
    {41, "_(* #,##0_);_(* \\(#,##0\\);_(* \"-\"_);_(@_)"},
    {42, "_(\"$\"* #,##0_);_(\"$\"* \\(#,##0\\);_(\"$\"* \"-\"_);_(@_)"},
    {43, "_(* #,##0.00_);_(* \\(#,##0.00\\);_(* \"-\"??_);_(@_)"},
    {44, "_(\"$\"* #,##0.00_)_(\"$\"* \\(#,##0.00\\)_(\"$\"* \"-\"??_)_(@_)"},
    {45, "mm:ss"},
    {46, "[h]:mm:ss"},
    {47, "mmss.0"},
    {48, "##0.0E+0"},
    {49, "@"},
};

// The date and time formats that Chinese-language files refer to by id only.
constexpr Builtin kChinese[] = {
    {27, "yyyy\"年\"m\"月\""},
    {28, "m\"月\"d\"日\""},
    {29, "m\"月\"d\"日\""},
    {30, "m-d-yy"},
    {31, "yyyy\"年\"m\"月\"d\"日\""},
    {32, "h\"时\"mm\"分\""},
    {33, "h\"时\"mm\"分\"ss\"秒\""},
    {34, "上午/下午h\"时\"mm\"分\""},
    {35, "上午/下午h\"时\"mm\"分\"ss\"秒\""},
    {36, "yyyy\"年\"m\"月\""},
    {50, "yyyy\"年\"m\"月\""},
    {51, "m\"月\"d\"日\""},
    {52, "yyyy\"年\"m\"月\""},
    {53, "m\"月\"d\"日\""},
    {54, "m\"月\"d\"日\""},
    {55, "上午/下午h\"时\"mm\"分\""},
    {56, "上午/下午h\"时\"mm\"分\"ss\"秒\""},
    {57, "yyyy\"年\"m\"月\""},
    {58, "m\"月\"d\"日\""},
};

std::string_view first_section(std::string_view code) { return code.substr(0, code.find(';')); }

// "[h]", "[hh]", "[m]", "[mm]", "[s]", "[ss]" starting at `i`; `any_case`
// also takes upper-case letters. Returns the group's length or 0.
std::size_t elapsed_group(std::string_view s, std::size_t i, bool any_case) {
  if (i + 2 >= s.size() || s[i] != '[') return 0;
  char c = s[i + 1];
  if (any_case) c = common::ascii_lower(c);
  if (c != 'h' && c != 'm' && c != 's') return 0;
  if (s[i + 2] == ']') return 3;
  char d = s[i + 2];
  if (any_case) d = common::ascii_lower(d);
  // A second letter must repeat the first, so "[hh]" gives 4 and "[hm]" gives 0.
  if (d == c && i + 3 < s.size() && s[i + 3] == ']') return 4;
  return 0;
}

constexpr double kMicrosPerDay = 86400e6;
constexpr std::int64_t kMicrosPerDayInt = 86400000000LL;

// Microseconds since 0001-01-01 of the two calendar starts.
std::int64_t epoch_micros(bool date1904) {
  // 1899-12-30 makes serial 61 come out as 1900-03-01; the serials below 60 are put right in
  // from_serial.
  return date1904 ? common::DateTime::datetime(1904, 1, 1).micros()
                  : common::DateTime::datetime(1899, 12, 30).micros();
}

}  // namespace

std::optional<std::string> builtin_format(int id) {
  for (const auto& b : kBuiltins)
    if (b.id == id) return b.code;
  for (const auto& b : kChinese)
    if (b.id == id) return b.code;
  return std::nullopt;
}

// kChinese is not searched: ids 28, 29 and 51 there share one text, so the text could not pick one
// id.
std::optional<int> builtin_format_id(std::string_view code) {
  for (const auto& b : kBuiltins)
    if (code == b.code) return b.id;
  return std::nullopt;
}

bool is_date_format(std::string_view code) {
  const std::string_view s = first_section(code);
  std::string kept;
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] == '[') {
      // Elapsed groups stay, as their letters mark a time; other groups go, so the d of "[Red]"
      // does not count.
      if (const std::size_t n = elapsed_group(s, i, false)) {
        kept.append(s.substr(i, n));
        i += n;
        continue;
      }
      const auto close = s.find(']', i);
      if (close != std::string_view::npos) {
        i = close + 1;
        continue;
      }
    } else if (s[i] == '"') {
      const auto close = s.find('"', i + 1);
      if (close != std::string_view::npos) {
        i = close + 1;
        continue;
      }
    }
    // An unclosed bracket or quote is kept as an ordinary character.
    kept += s[i++];
  }
  // Each letter is judged with the character before it, so the scan starts at 1: "yyyy" matches at
  // its second y, while "0\d" does not match.
  for (std::size_t i = 1; i < kept.size(); ++i) {
    const char c = common::ascii_lower(kept[i]);
    if ((c == 'd' || c == 'm' || c == 'y' || c == 'h' || c == 's') && kept[i - 1] != '\\')
      return true;
  }
  return false;
}

bool is_duration_format(std::string_view code) {
  const std::string_view s = first_section(code);
  for (std::size_t i = 0; i < s.size(); ++i)
    if (elapsed_group(s, i, true)) return true;
  return false;
}

std::optional<common::DateTime> from_serial(double serial, bool date1904, bool duration) {
  // The bound also keeps the casts in range: 3.0e6 days are about 2.6e17 microseconds, and an
  // int64 holds 9.2e18.
  if (!std::isfinite(serial) || std::fabs(serial) > 3.0e6) return std::nullopt;
  if (duration) {
    // Whole milliseconds, as the files are written with that precision.
    const double ms = std::round(serial * 86400e3);
    return common::DateTime::duration(static_cast<std::int64_t>(ms) * 1000);
  }
  // Rounding down keeps the clock part from being negative: -0.25 is day -1 and fraction 0.75.
  double day = std::floor(serial);
  const double fraction = serial - day;
  std::int64_t clock = static_cast<std::int64_t>(std::round(fraction * 86400e3)) * 1000;
  // A serial such as 0.999999999 rounds to a full 24 hours, which is no time of day, so it goes on
  // as a datetime.
  if (serial >= 0 && serial < 1 && clock < kMicrosPerDayInt) {
    const auto secs = clock / 1000000;
    return common::DateTime::time(static_cast<int>(secs / 3600), static_cast<int>(secs / 60 % 60),
                                  static_cast<int>(secs % 60), static_cast<int>(clock % 1000000));
  }
  // Day 60 of the 1900 calendar is 1900-02-29, which never was: the days
  // before it are one off.
  if (!date1904 && serial > 0 && serial < 60) day += 1;
  const double micros = static_cast<double>(epoch_micros(date1904)) + day * kMicrosPerDay;
  // A coarse check before the cast; an out_of_range from from_micros below has the same outcome.
  if (micros < 0 || micros > 3.2e17) return std::nullopt;
  try {
    return common::DateTime::from_micros(static_cast<std::int64_t>(micros) + clock);
  } catch (const std::out_of_range&) {
    return std::nullopt;
  }
}

double to_serial(const common::DateTime& t, bool date1904) {
  using Form = common::DateTime::Form;
  if (t.form() == Form::time || t.form() == Form::duration)
    return static_cast<double>(t.micros()) / kMicrosPerDay;
  const std::int64_t diff = t.micros() - epoch_micros(date1904);
  // The division rounds down for dates before the start too: -1 microsecond is day -1 with a clock
  // one microsecond short of a day, so `clock` is never negative.
  std::int64_t days =
      diff >= 0 ? diff / kMicrosPerDayInt : -((-diff + kMicrosPerDayInt - 1) / kMicrosPerDayInt);
  const std::int64_t clock = diff - days * kMicrosPerDayInt;
  // The reverse of the shift in from_serial: 1900-01-01 lies 2 days after the start and becomes 1,
  // 1900-02-28 becomes 59, and 1900-03-01 stays 61.
  if (!date1904 && days > 0 && days <= 60) days -= 1;
  return static_cast<double>(days) + static_cast<double>(clock) / kMicrosPerDay;
}

std::string_view default_format(common::DateTime::Form form) {
  using Form = common::DateTime::Form;
  switch (form) {
    case Form::datetime:
      return "yyyy-mm-dd h:mm:ss";
    case Form::date:
      return "yyyy-mm-dd";
    case Form::time:
      return "h:mm:ss";
    case Form::duration:
      return "[hh]:mm:ss";
  }
  return "General";
}

}  // namespace xlsx
