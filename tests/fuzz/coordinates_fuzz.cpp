// Cell coordinates, as a caller types them and as a sheet writes them: any text
// through the column conversion, the reference reader and the table filler's
// coordinate reader is either read or refused with their documented errors; what
// is read writes back and reads again as the same row and column, and the column
// and row numbers the input's first bytes name go through letters and references
// and come back unchanged.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "common/errors.h"
#include "recorder/coords.h"
#include "recorder/xlsx/coordinates.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using common::Value;

bool starts_with(const char* text, std::string_view prefix) {
  return std::string_view(text).substr(0, prefix.size()) == prefix;
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// The same number of the same kind (a row of 1 is no truth value).
bool same(const Value& a, const Value& b) { return a.kind() == b.kind() && a == b; }

void column_round_trip(int column) {
  if (column < 1 || column > 18278) {
    try {
      xlsx::column_letter(column);
      FUZZ_CHECK(false);
    } catch (const std::invalid_argument& e) {
      FUZZ_CHECK(std::string(e.what()) == "Invalid column index " + std::to_string(column));
    }
    return;
  }
  const std::string letters = xlsx::column_letter(column);
  FUZZ_CHECK(!letters.empty() && letters.size() <= 3);
  FUZZ_CHECK(upper(letters) == letters);
  FUZZ_CHECK(xlsx::column_index(letters) == column);
}

void reference_round_trip(std::int64_t row, int column) {
  const std::string ref = xlsx::reference(row, column);
  FUZZ_CHECK((xlsx::parse_reference(ref) == std::pair<std::int64_t, int>{row, column}));
  FUZZ_CHECK(
      (xlsx::parse_reference("$" + xlsx::column_letter(column) + "$" + std::to_string(row)) ==
       std::pair<std::int64_t, int>{row, column}));
  const recorder::ParsedCoord coord = recorder::parse_coord(Value(ref));
  FUZZ_CHECK(same(coord.row, Value(row)) && same(coord.column, Value(column)));
  const recorder::ParsedCoord pair =
      recorder::parse_coord(Value::list({Value(row), Value(xlsx::column_letter(column))}));
  FUZZ_CHECK(same(pair.row, Value(row)) && same(pair.column, Value(column)));
}

void text_as_column(std::string_view text) {
  int column = 0;
  try {
    column = xlsx::column_index(text);
  } catch (const std::invalid_argument& e) {
    // what() ends at the first NUL the text may hold.
    const std::string message = "'" + std::string(text) + "' is not a valid column name";
    FUZZ_CHECK(std::string(e.what()) == message.c_str());
    return;
  }
  FUZZ_CHECK(column >= 1 && column <= 18278);
  FUZZ_CHECK(xlsx::column_letter(column) == upper(text));
}

void text_as_reference(std::string_view text) {
  std::pair<std::int64_t, int> cell;
  try {
    cell = xlsx::parse_reference(text);
  } catch (const std::invalid_argument& e) {
    FUZZ_CHECK(starts_with(e.what(), "Invalid cell coordinates (") ||
               std::string_view(e.what()).ends_with("' is not a valid column name"));
    return;
  }
  FUZZ_CHECK(cell.first >= 1);
  FUZZ_CHECK(cell.second >= 1 && cell.second <= 18278);
  FUZZ_CHECK(xlsx::parse_reference(xlsx::reference(cell.first, cell.second)) == cell);
}

void text_as_coord(const std::string& text) {
  recorder::ParsedCoord coord;
  try {
    coord = recorder::parse_coord(Value(text));
  } catch (const std::invalid_argument&) {
    return;
  } catch (const common::TypeError& e) {
    FUZZ_CHECK(std::string(e.what()) == "列格式不正确。");
    return;
  }
  // A row is none (a new row) or a whole number other than 0; a column is a
  // whole number other than 0, or the default column (none here).
  FUZZ_CHECK(coord.row.is_none() || (coord.row.is_int() && coord.row.as_int() != 0));
  FUZZ_CHECK(coord.column.is_none() || (coord.column.is_int() && coord.column.as_int() != 0));
  if (coord.row.is_int() && coord.row.as_int() > 0 && coord.row.as_int() <= xlsx::kMaxRow &&
      coord.column.is_int() && coord.column.as_int() > 0 && coord.column.as_int() <= 18278)
    reference_round_trip(coord.row.as_int(), static_cast<int>(coord.column.as_int()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(fuzzing::text_of(data, size));
  text_as_column(text);
  text_as_reference(text);
  text_as_coord(text);

  if (size >= 8) {
    std::int32_t column;
    std::int32_t row;
    std::memcpy(&column, data, 4);
    std::memcpy(&row, data + 4, 4);
    column_round_trip(column);
    // Every column letters can name, every row a sheet holds.
    const int in_range_column = static_cast<int>(static_cast<std::uint32_t>(column) % 18278) + 1;
    const std::int64_t in_range_row = static_cast<std::uint32_t>(row) % xlsx::kMaxRow + 1;
    column_round_trip(in_range_column);
    reference_round_trip(in_range_row, in_range_column);
  }
  return 0;
}
