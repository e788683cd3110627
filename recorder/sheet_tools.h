// The tools of the CSV and spreadsheet writers: whole-file reads and
// replacements, CSV targets made and their heads read or taken from the
// first row, ragged CSV files padded, workbooks opened or made, sheets found
// or made and sheet heads settled.
//
// The recorder tools run inside a write, with the recorder's write lock held.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/value.h"
#include "recorder/sheet_like.h"
#include "recorder/xlsx/workbook.h"

namespace recorder {

// The bytes of the file `path`; a missing one is a file-not-found error, a
// refused one a permission error.
std::string read_file(const std::filesystem::path& path);
// Writes `bytes` to a new file in the folder of `path` and renames it into
// place (the old file's permissions kept), so that readers see the old file
// or the new one, never a part.
void replace_file(const std::filesystem::path& path, std::string_view bytes);

// Appends to one file: knows whether it is empty and whether its last byte
// ends a line, and undoes a write that failed half-way.
class FileAppend {
 public:
  // `encoding` is the file's, in which its last line end is looked for.
  explicit FileAppend(const std::filesystem::path& path, const std::string& encoding = "utf-8");
  ~FileAppend();
  FileAppend(const FileAppend&) = delete;
  FileAppend& operator=(const FileAppend&) = delete;

  bool empty() const noexcept { return size_ == 0; }
  // Whether the file is empty or its last character is a line feed or a
  // carriage return.
  bool at_line_start() const noexcept { return at_line_start_; }
  // Writes all of `bytes` at the end; on an error the file is cut back to the
  // length it had and the error is thrown.
  void write(std::string_view bytes);

 private:
  std::string path_;
  std::string encoding_;
  std::string head_;  // the file's first bytes, where a byte-order mark is
  int fd_ = -1;
  std::int64_t size_ = 0;
  bool at_line_start_ = true;
};

// `text` with its CSV record number `row` (from 1) replaced by `record` (a
// record with its line end). A shorter text gets empty records up to it, a
// last line without its end ended first.
std::string replace_csv_record(std::string_view text, std::string_view record, std::int64_t row,
                               const CsvDialect& dialect);

// Creates the target empty when it is missing; marks it existing.
void create_csv(SheetLikeRecorder& recorder);

// Fixes the head of a CSV target before its first write: record `head_row`
// of an existing file (false when it is blank or all empty), or, for a new
// or too short file, `first_row` (the keys of a mapping, which then become
// record `head_row` of the file, or the values of a list or tuple) without its
// trailing none items; false without a usable first row. `first_row` may be
// null (the filler's queue holds none); then, for the filler, an existing
// short file is left alone and `_file_exists` unchanged. A head row below 1
// is a std::invalid_argument. Rows of an existing short file are kept,
// before the head line.
void get_csv_head(SheetLikeRecorder& recorder, const common::Value* first_row,
                  bool is_filler = false);

// Pads every record of the CSV file `path` with empty fields to the length of
// its longest one and rewrites the file in the recorders' dialect. Line ends
// are read translated (a quoted CR LF becomes LF). A missing file is a
// file-not-found error and undecodable bytes a std::invalid_argument, both
// before anything is written.
void align_csv(const std::filesystem::path& path, const std::string& encoding = "utf-8",
               const std::string& delimiter = ",", const std::string& quotechar = "\"");

// Refuses a symbolic link at a writer's target with a std::filesystem::
// filesystem_error of ELOOP naming it: the writer neither follows it nor puts
// its file in the link's place, where it would read the linked file in.
void refuse_link(const std::filesystem::path& path);

// The workbook at the recorder's path, or a new one (true) when there is no
// file; marks the target existing. A link at the path is refused.
std::pair<std::unique_ptr<xlsx::Workbook>, bool> get_wb(SheetLikeRecorder& recorder);

// The sheet for `table` (none: the active one), and whether it was made for
// it: found by title in `tables`, else the only sheet of a new workbook
// retitled, else a new sheet at the end. `tables` follows.
std::pair<xlsx::Worksheet*, bool> get_ws(xlsx::Workbook& wb, const common::Value& table,
                                         std::vector<std::string>& tables, bool new_file);

// A merged range of a sheet: its corners and its reference as the file has it.
struct MergedRange {
  std::int64_t min_row;
  int min_column;
  std::int64_t max_row;
  int max_column;
  std::string ref;
};

// The merged ranges of `ws`.
std::vector<MergedRange> merged_ranges(const xlsx::Worksheet& ws);
// The range of `ranges` that covers the cell (row, column) without being its
// top-left cell, whose value the range shows; null when none does. Spreadsheet
// programs show no value written into such a cell.
const MergedRange* covering_range(const std::vector<MergedRange>& ranges, std::int64_t row,
                                  int column);
// How many columns the head of `head_size` titles in row `row` of `ws` takes
// up: the last column it uses or that a merged range across that row covers.
// A title added to the head goes into the column after it.
std::size_t head_end(const xlsx::Worksheet& ws, std::int64_t row, std::size_t head_size);

// The title a sheet key names.
std::string sheet_title(const common::Value& table);

// Settles the head of `ws` once per title: a new sheet takes `first_data`'s
// keys (written into its row 1) or values (left for the writer to append);
// an empty existing sheet gets them in row 1; a sheet with content gives the
// values of row `head_row`. Returns (begin, new_head): begin 1 when the first
// row itself already went into row 1. `first_data` of the filler is its first
// queued item, (coordinate, payload).
std::pair<int, bool> get_xlsx_head(SheetLikeRecorder& recorder, bool new_file, bool new_sheet,
                                   const common::Value& first_data, xlsx::Worksheet& ws,
                                   bool is_filler = false);

}  // namespace recorder
