// Number formats and the serial numbers that spreadsheet files store dates in.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/value.h"

namespace xlsx {

// The text of a built-in number format id, or nullopt for an id without one.
// Ids 0-22 and 37-49 are the formats every reader knows; 27-36 and 50-58 are
// the date and time formats of Chinese-language files, shown here as those
// files mean them.
std::optional<std::string> builtin_format(int id);
// The built-in id (0-22, 37-49) whose text is `code` exactly.
std::optional<int> builtin_format_id(std::string_view code);

// Whether cells with number format `code` hold dates or times: the first
// section of the format (up to ";"), without quoted text and without bracket
// groups other than [h], [hh], [m], [mm], [s], [ss], has one of the letters
// d, m, y, h, s (any case) after some character other than a backslash.
bool is_date_format(std::string_view code);
// Whether the format's first section has an elapsed-time group [h], [hh],
// [m], [mm], [s] or [ss] (any case): the value is then a duration.
bool is_duration_format(std::string_view code);

// The value of serial number `serial` in a cell with a date format: a
// duration for duration formats, a time of day for 0 <= serial < 1, else a
// datetime. `date1904` picks the calendar that starts in 1904; the 1900
// calendar counts the non-existent 1900-02-29 as day 60. nullopt when the
// serial is outside the years 1-9999.
std::optional<common::DateTime> from_serial(double serial, bool date1904, bool duration);
// The serial number of `t`.
double to_serial(const common::DateTime& t, bool date1904);

// The number format a cell gets when a date-time of that form is written to
// it while its format is not a date format.
std::string_view default_format(common::DateTime::Form form);

}  // namespace xlsx
