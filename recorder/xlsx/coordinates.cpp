/*
 * Converts between column numbers and letters, counting in base 26 with digits 1 to 26, and takes
 * cell references apart or builds them with those two conversions.
 */
#include "recorder/xlsx/coordinates.h"

#include <stdexcept>

#include "common/ascii.h"

namespace xlsx {

std::string column_letter(int column) {
  if (column < 1 || column > 18278)
    throw std::invalid_argument("Invalid column index " + std::to_string(column));
  std::string out;
  // No letter stands for zero, so one is taken off before each division: 28 gives 27 % 26 = 1,
  // 'B', then 27 / 26 = 1, 'A', hence "AB".
  for (int c = column; c > 0; c = (c - 1) / 26)
    out.insert(out.begin(), static_cast<char>('A' + (c - 1) % 26));
  return out;
}

int column_index(std::string_view letters) {
  if (letters.empty() || letters.size() > 3)
    throw std::invalid_argument("'" + std::string(letters) + "' is not a valid column name");
  int out = 0;
  for (char c : letters) {
    c = common::ascii_upper(c);
    if (c < 'A' || c > 'Z')
      throw std::invalid_argument("'" + std::string(letters) + "' is not a valid column name");
    // "AB" gives 1, then 1 * 26 + 2 = 28.
    out = out * 26 + (c - 'A' + 1);
  }
  return out;
}

std::pair<std::int64_t, int> parse_reference(std::string_view ref) {
  std::size_t i = 0;
  if (i < ref.size() && ref[i] == '$') ++i;
  const std::size_t letters = i;
  while (i < ref.size() && ((ref[i] >= 'A' && ref[i] <= 'Z') || (ref[i] >= 'a' && ref[i] <= 'z')))
    ++i;
  const std::string_view col = ref.substr(letters, i - letters);
  if (i < ref.size() && ref[i] == '$') ++i;
  const std::size_t digits = i;
  std::int64_t row = 0;
  // The row bound keeps long digit runs from overflowing; digits left unread then fail the end
  // check.
  while (i < ref.size() && ref[i] >= '0' && ref[i] <= '9' && row <= kMaxRow)
    row = row * 10 + (ref[i++] - '0');
  if (col.empty() || i == digits || i != ref.size() || row < 1)
    throw std::invalid_argument("Invalid cell coordinates (" + std::string(ref) + ")");
  return {row, column_index(col)};
}

std::string reference(std::int64_t row, int column) {
  return column_letter(column) + std::to_string(row);
}

}  // namespace xlsx
