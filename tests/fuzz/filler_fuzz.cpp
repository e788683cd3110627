// The table filler on a CSV or xlsx file already on disk, whatever it holds. The
// first byte picks the kind. Then come the items, NUL-separated up to an empty
// piece: a row byte (its value modulo 13: 0 a new row, else that row), a column
// byte (1 to 6, repeating) and the values, cut at 0x01. The rest is the file (for
// xlsx, bytes that are no zip are packed from "name\0text\0..." parts first, as the
// workbook target does). After a write every record (CSV) or cell (xlsx) the
// items did not name reads back as it was, and every other sheet is unchanged; a
// refused write leaves the file byte-identical.
#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/value.h"
#include "recorder/codec.h"
#include "recorder/csv.h"
#include "recorder/filler.h"
#include "recorder/xlsx/workbook.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_files.h"
#include "tests/fuzz/workbook_limits.h"

namespace {

using common::Value;
using Cell = std::pair<std::int64_t, std::int64_t>;

struct Item {
  std::optional<std::int64_t> row;  // none: a new row
  std::int64_t column = 1;
  Value::Items values;
};

std::vector<Item> items_of(std::string_view& rest) {
  std::vector<Item> items;
  while (!rest.empty()) {
    std::string_view piece = fuzzing::next_piece(rest);
    if (piece.empty()) break;
    if (piece.size() < 2 || items.size() == 8) continue;
    Item item;
    if (const int row = static_cast<unsigned char>(piece[0]) % 13) item.row = row;
    item.column = (static_cast<unsigned char>(piece[1]) + 5) % 6 + 1;
    piece.remove_prefix(2);
    while (true) {
      item.values.emplace_back(fuzzing::next_piece(piece, '\x01'));
      if (piece.empty()) break;
    }
    items.push_back(std::move(item));
  }
  return items;
}

// The cells the items name: rows of new rows lie past the old end, so they
// name no old cell.
std::set<Cell> named_cells(const std::vector<Item>& items) {
  std::set<Cell> out;
  for (const Item& item : items)
    if (item.row)
      for (std::size_t j = 0; j < item.values.size(); ++j)
        out.emplace(*item.row, item.column + static_cast<std::int64_t>(j));
  return out;
}

std::optional<std::vector<std::vector<std::string>>> csv_records(const std::string& bytes) {
  try {
    return recorder::read_csv(recorder::decode_text(bytes, "utf-8"), {}, true);
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
}

void check_csv(const std::string& before, const std::string& after, const std::set<Cell>& named) {
  const auto old_records = csv_records(before);
  if (!old_records) return;  // written anyway: nothing of it to compare with
  const auto new_records = csv_records(after);
  FUZZ_CHECK(new_records && new_records->size() >= old_records->size());
  for (std::size_t r = 0; r < old_records->size(); ++r) {
    const auto& was = (*old_records)[r];
    const auto& is = (*new_records)[r];
    FUZZ_CHECK(is.size() >= was.size());
    for (std::size_t c = 0; c < was.size(); ++c)
      if (!named.count({std::int64_t(r) + 1, std::int64_t(c) + 1})) FUZZ_CHECK(is[c] == was[c]);
  }
}

std::map<Cell, std::string> cells_of(xlsx::Worksheet& ws) {
  std::map<Cell, std::string> out;
  for (std::int64_t r = ws.min_row(); r <= ws.max_row(); ++r)
    for (int c = ws.min_column(); c <= ws.max_column(); ++c)
      if (const xlsx::Cell* cell = ws.find(r, c)) out[{r, c}] = common::repr(cell->value());
  return out;
}

void check_xlsx(const std::string& before, const std::string& after, const std::set<Cell>& named) {
  // Sheets are read when first asked for: the old one whole, before comparing.
  std::vector<std::string> titles;
  std::string active;
  std::map<std::string, std::map<Cell, std::string>> was;
  try {
    auto old_book =
        xlsx::Workbook::load_bytes(before, "before.xlsx", fuzzing::small_workbook_options());
    titles = old_book->sheetnames();
    active = old_book->active().title();
    for (xlsx::Worksheet* ws : old_book->worksheets()) was[ws->title()] = cells_of(*ws);
  } catch (const std::exception&) {
    return;  // beyond what the check reads
  }
  std::unique_ptr<xlsx::Workbook> new_book;
  try {
    new_book = xlsx::Workbook::load_bytes(after, "after.xlsx");
    FUZZ_CHECK(new_book->sheetnames() == titles);
    for (const auto& [title, cells] : was) {
      xlsx::Worksheet* now = new_book->find(title);
      FUZZ_CHECK(now != nullptr);
      const auto is = cells_of(*now);
      for (const auto& [at, value] : cells) {
        if (title == active && named.count(at)) continue;
        const auto found = is.find(at);
        FUZZ_CHECK(found != is.end() && found->second == value);
      }
      if (title != active) FUZZ_CHECK(is.size() == cells.size());
    }
  } catch (const xlsx::InvalidFileError& e) {
    std::fprintf(stderr, "the filled book does not read back: %s\n", e.what());
    FUZZ_CHECK(false);
  }
}

std::string xlsx_bytes(std::string_view given) {
  if (given.substr(0, 2) == "PK") return std::string(given);
  xlsx::Package parts;
  while (!given.empty()) {
    const std::string name(fuzzing::next_piece(given));
    parts.put(name, std::string(fuzzing::next_piece(given)));
  }
  return parts.write();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool xlsx = data[0] & 1;
  std::string_view rest = fuzzing::text_of(data + 1, size - 1);
  const std::vector<Item> items = items_of(rest);
  std::string old;
  try {
    old = xlsx ? xlsx_bytes(rest) : std::string(rest);
  } catch (const std::runtime_error&) {
    return 0;  // names a zip file cannot hold
  }
  const auto path = fuzzing::Scratch::put(xlsx ? "book.xlsx" : "table.csv", old);

  fuzzing::InScratch in_scratch;
  auto filler = recorder::Filler::create({.path = path, .cache_size = 0});
  filler->set().show_msg(false);
  for (const Item& item : items)
    filler->add_data(
        Value::list(item.values),
        item.row ? Value::tuple({Value(*item.row), Value(item.column)}) : Value("newline"));
  bool written = true;
  try {
    filler->record();
  } catch (const std::exception&) {
    written = false;
  }
  filler->clear();
  const std::string now = fuzzing::Scratch::read(path);
  if (!written) {
    FUZZ_CHECK(now == old);
    return 0;
  }
  const std::set<Cell> named = named_cells(items);
  if (xlsx)
    check_xlsx(old, now, named);
  else
    check_csv(old, now, named);
  return 0;
}
