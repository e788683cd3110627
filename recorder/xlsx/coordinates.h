// Column letters and cell references ("A1", "$B$7").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace xlsx {

// The largest row and column a spreadsheet program opens.
inline constexpr std::int64_t kMaxRow = 1048576;
inline constexpr int kMaxColumn = 16384;  // "XFD"

// "A" for 1, "Z" for 26, "AA" for 27, up to "ZZZ" for 18278; outside is a
// std::invalid_argument.
std::string column_letter(int column);
// The column of one to three letters, either case; anything else is a
// std::invalid_argument.
int column_index(std::string_view letters);
// (row, column) of a reference such as "B7" or "$B$7"; std::invalid_argument
// for anything else.
std::pair<std::int64_t, int> parse_reference(std::string_view ref);
std::string reference(std::int64_t row, int column);

}  // namespace xlsx
