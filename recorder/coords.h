// Cell coordinates of the table filler: the many ways a caller names a cell,
// a row or a column, read into one (row, column) pair, and such a pair
// resolved against the present size of a sheet or of a CSV file.
#pragma once

#include <cstdint>
#include <utility>

#include "common/value.h"

namespace xlsx {
class Worksheet;
}

namespace recorder {

// A parsed coordinate. `row` is none for a new row after the last one, else a
// whole number (negative: counted back from the last row). `column` is a whole
// number (negative: counted back from the last column) or the default column
// as it was given; a truth value stands for 1 or 0.
struct ParsedCoord {
  common::Value row;
  common::Value column;
  friend bool operator==(const ParsedCoord&, const ParsedCoord&) = default;
};

// Reads `coord`, in this order: the text "newline" (no row, `data_col`); a
// non-zero number (its whole part, `data_col`; true is row 1); a text, blanks
// removed: letters only (no row, their column), "row,column" with a row part
// of digits or empty/"new"/"none"/"newline" (any case) and a column part of
// digits or letters, one to three letters and a row number (optionally signed,
// each part optionally behind "$") in either order; a list or tuple of two
// (first none/"new"/"newline" or a whole number, second a whole number or
// column letters). Errors: std::invalid_argument "行格式不正确。",
// "coord为list或tuple时长度必须为2。", "<text> 坐标格式不正确。", "<pair or
// None> 坐标格式不正确。" (a row or column of 0, or no known kind) and the
// column conversion's own; common::TypeError "列格式不正确。".
ParsedCoord parse_coord(const common::Value& coord, const common::Value& data_col = {});

// (row, column) of positive numbers: no row is `max_row` + 1, negative rows
// and columns count back from `max_row` and `max_col`. A result below 1 is a
// std::invalid_argument "列号不能小于1。当前：<n>" (the column is tested first)
// or "行号不能小于1。当前：<n>".
std::pair<std::int64_t, std::int64_t> get_usable_coord_int(const ParsedCoord& coord,
                                                           std::int64_t max_row,
                                                           std::int64_t max_col);
// The same with the column count of `ws`, read only for a negative column.
std::pair<std::int64_t, std::int64_t> get_usable_coord(const ParsedCoord& coord,
                                                       std::int64_t max_row,
                                                       const xlsx::Worksheet& ws);

}  // namespace recorder
