/*
 * Turns the settings of CSV and spreadsheet targets into recorder state and, for heads, into file
 * contents. A path change writes out the cached rows, then under the write lock switches path,
 * type and cache shape and forgets the known heads. When a head goes to the file, its writer
 * builds the new text or workbook in memory, writes it, and only then remembers the head. Dialect,
 * head row and fitting are read under the cache mutex, while the known heads rely on the write
 * lock.
 */
#include "recorder/sheet_like.h"

#include <sys/stat.h>

#include <algorithm>

#include "common/ascii.h"
#include "recorder/codec.h"
#include "recorder/sheet_tools.h"
#include "recorder/tools.h"

namespace recorder {

namespace fs = std::filesystem;
using common::Value;

// Device and inode tell apart a file renamed into place from the one it replaced, even at equal
// size. The time is joined into nanoseconds: 2 s and 5 ns give 2000000005.
std::optional<SheetLikeRecorder::FileStamp> SheetLikeRecorder::stamp_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                   static_cast<std::uint64_t>(st.st_size),
                   static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

std::string SheetLikeRecorder::delimiter() const {
  std::lock_guard lock(cache_mutex_);
  return delimiter_;
}

std::string SheetLikeRecorder::quote_char() const {
  std::lock_guard lock(cache_mutex_);
  return quote_char_;
}

std::int64_t SheetLikeRecorder::head_row() const {
  std::lock_guard lock(cache_mutex_);
  return head_row_;
}

bool SheetLikeRecorder::fit_head() const {
  std::lock_guard lock(cache_mutex_);
  return fit_head_;
}

CsvDialect SheetLikeRecorder::dialect() const {
  std::lock_guard lock(cache_mutex_);
  return {delimiter_, quote_char_};
}

void SheetLikeRecorder::_take_type(const std::string& type) {
  const auto kinds = supports();
  // A kind that lists "any" accepts every type name; otherwise the match is exact, so "CSV" fails
  // where "csv" is listed.
  if (std::find(kinds.begin(), kinds.end(), "any") == kinds.end() &&
      std::find(kinds.begin(), kinds.end(), type) == kinds.end()) {
    std::string message = "只支持";
    for (std::size_t i = 0; i < kinds.size(); ++i) {
      if (i) message += "、";
      message += kinds[i];
    }
    throw common::TypeError(message + "格式文件。");
  }
  _set_type(type);
}

void SheetLikeRecorder::_take_path(const fs::path& path, const std::string& file_type) {
  // Runs before anything changes: if this write throws, the old path, type, heads and cache shape
  // all stay.
  if (const auto old = this->path(); old && !old->empty()) record();
  _with_write_lock([&] {
    _switch_path(path);
    std::string type = file_type;
    if (type.empty()) {
      fs::path p = path;
      // A trailing slash leaves the last name empty, so "out/a.csv/" steps up to "out/a.csv" and
      // still yields its suffix. The parent test ends the loop at a root.
      while (!p.has_filename() && p.has_relative_path() && p.parent_path() != p)
        p = p.parent_path();
      const std::string suffix = common::ascii_lower(path_suffix(p.filename().string()));
      // "data.CSV" gives "csv". Without a suffix a type set earlier stays, and "csv" is only the
      // fallback for a recorder that has none.
      if (!suffix.empty())
        type = suffix.substr(1);
      else if (!this->type() || this->type()->empty())
        type = "csv";
    }
    if (!type.empty()) _take_type(type);
    const bool xlsx = this->type() == "xlsx";
    std::lock_guard lock(cache_mutex_);
    _reshape(xlsx);
    csv_head_.reset();
    sheet_heads_.clear();
  });
}

namespace {

void check_row(std::int64_t row) {
  if (row < 1) throw std::invalid_argument("表头行号不能小于1。");
}

}  // namespace

void set_csv_head(SheetLikeRecorder& recorder, const Value& head, bool to_file, std::int64_t row) {
  if (!to_file) {
    recorder._set_head(head);
    return;
  }
  check_row(row);
  const std::string path = recorder.path().value_or("");
  const std::string encoding = recorder.encoding();
  const CsvDialect dialect = recorder.dialect();
  check_dialect(dialect);
  std::string head_record;
  // Encoded before the file is read or a folder made, so a head that cannot be encoded leaves the
  // disk untouched.
  write_csv_record(head_record, ok_list(head), dialect);

  std::string text;
  if (recorder._file_exists() || fs::exists(path)) {
    // Records, not text lines: a quoted field may hold line breaks.
    text = replace_csv_record(decode_text(read_file(path), encoding), head_record, row, dialect);
  } else {
    if (const fs::path folder = fs::path(path).parent_path(); !folder.empty())
      fs::create_directories(folder);
    // Row 3 of a new file gets two empty records first, which puts the head on the third.
    for (std::int64_t k = 1; k < row; ++k) text += "\r\n";
    text += head_record;
  }
  replace_file(path, encode_text(text, encoding));
  recorder._set_head(head);
}

void set_xlsx_head(SheetLikeRecorder& recorder, const Value& head, const Value& table, bool to_file,
                   std::int64_t row) {
  const std::string path = recorder.path().value_or("");
  const bool exists = recorder._file_exists() || fs::exists(path);
  if (!to_file) {
    std::string title = "Sheet";
    if (table) {
      title = sheet_title(table);
    } else if (exists) {
      // Heads are kept by sheet title, so the workbook is loaded here just to learn which sheet is
      // active.
      title = xlsx::Workbook::load_target(path)->active().title();
    }
    recorder._sheet_heads_mut()[title] = head;
    return;
  }
  check_row(row);
  refuse_link(path);
  std::unique_ptr<xlsx::Workbook> wb;
  xlsx::Worksheet* ws = nullptr;
  if (exists) {
    wb = xlsx::Workbook::load_target(path);
    if (table) {
      const std::string title = sheet_title(table);
      ws = wb->find(title);
      if (!ws) ws = &wb->create_sheet(title);
    } else {
      ws = &wb->active();
    }
  } else {
    if (const fs::path folder = fs::path(path).parent_path(); !folder.empty())
      fs::create_directories(folder);
    wb = std::make_unique<xlsx::Workbook>();
    ws = &wb->active();
    if (table) ws->set_title(sheet_title(table));
  }
  Value kept = head;
  const auto& items = head.items();
  const auto width = static_cast<std::size_t>(ws->max_column());
  // Blanks what an older, wider head left behind: with 5 columns in the sheet and 3 names, two
  // none values are added to overwrite columns 4 and 5.
  if (width > items.size()) {
    Value::Items wider = items;
    wider.resize(width);
    kept = Value::list(std::move(wider));
  }
  int column = 1;
  for (const auto& entry : kept.items()) {
    const Value v = process_content(entry, true);
    // No cell is made just to hold nothing, but the column still advances so that later names keep
    // their place.
    if (v.is_none() && !ws->find(row, column)) {
      ++column;
      continue;
    }
    ws->cell(row, column++, v);
  }
  wb->check_cell_budget();
  wb->save(path);
  // Stored after the save, so a failed save leaves the known heads as they were. The key is the
  // sheet's own title, which also covers the active sheet when no table was given.
  recorder._sheet_heads_mut()[ws->title()] = std::move(kept);
}

}  // namespace recorder
