// The workbook reader: any bytes either load or are refused with the reader's
// error naming the file and the part; a loaded book saves, and what it saved
// loads again with the same sheets and cell values.
//
// An input that is no zip file is read as the parts of one, "name\0text\0..."
// and packed first, so that mutations reach the XML past the zip checksums.
#include <stdexcept>
#include <string>
#include <vector>

#include "recorder/xlsx/workbook.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/workbook_limits.h"

namespace {

// Titles and every cell value, read without making cells.
std::vector<std::string> contents(xlsx::Workbook& wb) {
  std::vector<std::string> out = wb.sheetnames();
  for (xlsx::Worksheet* ws : wb.worksheets()) {
    const std::int64_t rows = ws->max_row();
    const int columns = ws->max_column();
    out.push_back(ws->title() + ":" + std::to_string(rows) + "x" + std::to_string(columns));
    for (std::int64_t r = ws->min_row(); r <= rows; ++r) {
      for (int c = ws->min_column(); c <= columns; ++c) {
        if (const xlsx::Cell* cell = ws->find(r, c)) {
          out.push_back(cell->coordinate() + "=" + common::repr(cell->value()) + "|" +
                        cell->number_format());
          (void)cell->font();
          (void)cell->fill();
          (void)cell->border();
        }
      }
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string packed;
  if (bytes.substr(0, 2) != "PK") {
    xlsx::Package parts;
    std::string_view rest = bytes;
    while (!rest.empty()) {
      const std::string name(fuzzing::next_piece(rest));
      parts.put(name, std::string(fuzzing::next_piece(rest)));
    }
    try {
      packed = parts.write();
    } catch (const std::runtime_error&) {
      return 0;  // names a zip file cannot hold; nothing of the reader runs
    }
    bytes = packed;
  }
  std::unique_ptr<xlsx::Workbook> wb;
  std::vector<std::string> first;
  try {
    wb = xlsx::Workbook::load_bytes(bytes, "input.xlsx", fuzzing::small_workbook_options());
    first = contents(*wb);
  } catch (const xlsx::InvalidFileError& e) {
    FUZZ_CHECK(std::string(e.what()).rfind("input.xlsx: ", 0) == 0);
    return 0;
  }
  // Touch every sheet so that each is written anew, then read the result back.
  for (xlsx::Worksheet* ws : wb->worksheets()) ws->set_row_height(1, 20);
  const std::string saved = wb->save_bytes();
  std::unique_ptr<xlsx::Workbook> again;
  try {
    again = xlsx::Workbook::load_bytes(saved, "saved.xlsx", fuzzing::small_workbook_options());
  } catch (const xlsx::InvalidFileError& e) {
    std::fprintf(stderr, "a saved book does not load: %s\n", e.what());
    FUZZ_CHECK(false);
  }
  FUZZ_CHECK(contents(*again) == first);
  return 0;
}
