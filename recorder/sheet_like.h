// What the two recorders of CSV and spreadsheet targets share - the row
// recorder and the table filler: the CSV dialect, the head row and its number,
// head fitting, the file type and the heads known per target or sheet; their
// settings tree (`SheetLikeSetterBase`) and the head writers `set_csv_head`
// and `set_xlsx_head`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/errors.h"
#include "common/value.h"
#include "recorder/base.h"
#include "recorder/csv.h"
#include "recorder/setter.h"

namespace xlsx {
class Workbook;
}

namespace recorder {

template <class Self, class Recorder>
class SheetLikeSetterBase;

class SheetLikeRecorder : public BaseRecorder {
 public:
  std::string delimiter() const;
  std::string quote_char() const;
  std::int64_t head_row() const;
  bool fit_head() const;
  CsvDialect dialect() const;

  // The file types this kind writes, in the order its messages list them.
  virtual std::span<const std::string_view> supports() const = 0;

  // The known head of a CSV target: none while not read, false for a file
  // without head, else the list of names. Read it only while no write runs.
  const std::optional<common::Value>& _head() const { return csv_head_; }
  // The known heads of a workbook's sheets by title (a list, or false).
  const std::map<std::string, common::Value>& _sheet_heads() const { return sheet_heads_; }

  // Used by the head writers and the head tools, with the write lock held.
  void _set_head(std::optional<common::Value> head) { csv_head_ = std::move(head); }
  std::map<std::string, common::Value>& _sheet_heads_mut() { return sheet_heads_; }
  void _mark_file_exists(bool on) { _set_file_exists(on); }

 protected:
  using BaseRecorder::BaseRecorder;

  // The path setting of the settings tree: writes the cache to the old
  // target, then under the write lock takes `path` with a new empty cache,
  // the type `file_type` (none: from the suffix of `path`, "csv" for a
  // recorder without type when there is none) and fresh heads.
  void _take_path(const std::filesystem::path& path, const std::string& file_type);
  // Checks `type` against `supports()` and stores it.
  void _take_type(const std::string& type);
  // Gives the cache the shape of a spreadsheet target or a list; called with
  // `cache_mutex_` held.
  virtual void _reshape(bool xlsx) = 0;

  // guarded by cache_mutex_:
  std::string delimiter_ = ",";
  std::string quote_char_ = "\"";
  std::int64_t head_row_ = 1;
  bool fit_head_ = false;

  // Guarded by the write lock (the writers and the head setter hold it).
  std::optional<common::Value> csv_head_;
  std::map<std::string, common::Value> sheet_heads_;

  // The workbook the last write saved, with what its file was then: the next
  // write takes it instead of reading the file again while the file is
  // unchanged. Guarded by the write lock.
  struct FileStamp {
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t mtime_ns = 0;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
  };
  // The stamp of `path`; none when it cannot be read.
  static std::optional<FileStamp> stamp_of(const std::string& path);
  std::shared_ptr<xlsx::Workbook> kept_book_;
  std::string kept_path_;
  FileStamp kept_stamp_;

 private:
  template <class Self, class Recorder>
  friend class SheetLikeSetterBase;
};

// Records `head` (a list or tuple) as the head of the CSV target and, with
// `to_file`, makes it CSV record `row` of the file (created when missing),
// every other record kept: a missing record before it becomes an empty one.
// The file is rewritten through a new file renamed into place. A row below 1
// is a std::invalid_argument; encoding and file errors pass with the head and
// the file unchanged. The caller holds the write lock.
void set_csv_head(SheetLikeRecorder& recorder, const common::Value& head, bool to_file,
                  std::int64_t row = 1);

// Records `head` as the head of the sheet `table` (a false value: the active
// sheet, "Sheet" for a workbook not made yet) and, with `to_file`, writes it
// into row `row` of that sheet (made when missing) and saves the workbook;
// cells right of the head up to the sheet's last column are emptied, and the
// head kept is then that wider list. The caller holds the write lock.
void set_xlsx_head(SheetLikeRecorder& recorder, const common::Value& head,
                   const common::Value& table, bool to_file, std::int64_t row = 1);

template <class Self, class Recorder>
class SheetLikeSetterBase : public BaseSetterBase<Self, Recorder> {
 public:
  using BaseSetterBase<Self, Recorder>::BaseSetterBase;

  // Writes the cache out, then under the write lock sets the head of a CSV
  // target, or of the sheet `table` (a false value: the default sheet) of a
  // spreadsheet target, writing it into the file at the head row when
  // `to_file`. Throws std::filesystem::filesystem_error "未指定文件。" without
  // a path, common::TypeError "head参数只能是list或tuple格式。" for a head that
  // is no list or tuple and "只能对xlsx和csv文件设置表头。" for other types.
  Self& head(const common::Value& head, const common::Value& table = {}, bool to_file = true) {
    auto& r = this->_recorder;
    r.record();
    r._with_write_lock([&] {
      const auto path = r.path();
      if (!path || path->empty()) throw common::file_not_found("未指定文件。", "");
      if (!head.is_list() && !head.is_tuple())
        throw common::TypeError("head参数只能是list或tuple格式。");
      const auto type = r.type();
      if (type == "xlsx")
        set_xlsx_head(r, head, table ? table : r.table(), to_file, r.head_row());
      else if (type == "csv")
        set_csv_head(r, head, to_file, r.head_row());
      else
        throw common::TypeError("只能对xlsx和csv文件设置表头。");
    });
    return this->self();
  }

  Self& delimiter(std::string delimiter) {
    std::lock_guard lock(this->_recorder.cache_mutex_);
    this->_recorder.delimiter_ = std::move(delimiter);
    return this->self();
  }
  Self& quote_char(std::string quote_char) {
    std::lock_guard lock(this->_recorder.cache_mutex_);
    this->_recorder.quote_char_ = std::move(quote_char);
    return this->self();
  }
  // Taken as it is; a number below 1 is refused by the next head read or
  // write with a std::invalid_argument.
  Self& head_row(std::int64_t num) {
    std::lock_guard lock(this->_recorder.cache_mutex_);
    this->_recorder.head_row_ = num;
    return this->self();
  }

  // Writes the cache to the old target, then takes `path` and the type
  // `file_type` (empty: from the path's suffix) with fresh caches. A type this
  // kind does not write is a common::TypeError "只支持...格式文件。", the new
  // path already taken.
  Self& path(const std::filesystem::path& path, const std::string& file_type = {}) {
    this->_recorder._take_path(path, file_type);
    return this->self();
  }
  // The type alone; the caches keep their shape.
  Self& file_type(const std::string& file_type) {
    this->_recorder._take_type(file_type);
    return this->self();
  }
  // The default sheet; a truth value means the active sheet.
  Self& table(common::Value name) {
    if (name.is_bool()) name = common::Value();
    return BaseSetterBase<Self, Recorder>::table(std::move(name));
  }
  // Places mapping rows by the head; CSV and spreadsheet targets only
  // (common::TypeError "只有csv或xlsx格式可设置fit_head。"). Writes the cache out.
  Self& fit_head(bool on_off = true) {
    auto& r = this->_recorder;
    const auto type = r.type();
    if (type != "csv" && type != "xlsx")
      throw common::TypeError("只有csv或xlsx格式可设置fit_head。");
    r.record();
    std::lock_guard lock(r.cache_mutex_);
    r.fit_head_ = on_off;
    return this->self();
  }
};

}  // namespace recorder
