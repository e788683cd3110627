// The row recorder: rows of any shape, cached and added in batches to a CSV,
// spreadsheet (xlsx), plain-text, JSON-lines or JSON file. The type comes
// from the path's suffix or from `set().file_type`. A write comes when the
// cache holds `cache_size` rows, on `record()`, on a path change and when the
// recorder goes away. Any number of threads may add rows; each row is written
// once, in the order each thread added it.
//
// Every write is whole or nothing: a batch is encoded before the file is
// touched, rewrites (JSON, a CSV head, a workbook) go through a new file
// renamed into place, and heads learnt during a write are kept only when it
// succeeded, so a retry after an error neither loses nor repeats a row.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/value.h"
#include "recorder/sheet_like.h"
#include "recorder/style/cell_style.h"

namespace recorder {

class Recorder;

// The style of new spreadsheet rows: none, one style for every column, or one
// per column from column 1 (null items leave their column alone).
using RowStyle =
    std::variant<std::monostate, std::shared_ptr<CellStyle>, std::vector<std::shared_ptr<Styler>>>;

class RecorderSetter final : public SheetLikeSetterBase<RecorderSetter, Recorder> {
 public:
  using SheetLikeSetterBase::SheetLikeSetterBase;

  // New spreadsheet rows take the style and height of the sheet's last row.
  RecorderSetter& follow_styles(bool on_off = true);
  // The height of new spreadsheet rows; none for none.
  RecorderSetter& col_height(std::optional<double> height);
  // Writes the cache out, switches following off and takes the style of new
  // rows.
  RecorderSetter& styles(RowStyle styles);
  // Head fitting (as the sheet-like one, whose type test and write-out run
  // first) and whether mapping keys missing from the head become new columns.
  RecorderSetter& fit_head(bool on_off = true, bool add_new = false);
};

class Recorder final : public SheetLikeRecorder {
 public:
  static constexpr std::string_view _SUPPORTS[] = {"csv", "xlsx", "txt", "jsonl", "json"};
  // Rows by sheet key (none: the active sheet), keys in first-use order.
  using Sheets = std::vector<std::pair<common::Value, std::vector<common::Value>>>;

  // A recorder of `path` (none when empty), writing every `cache_size` rows
  // (1000 when none; 0 never by itself). A suffix of another type is a
  // common::TypeError.
  static std::unique_ptr<Recorder> create(const std::filesystem::path& path = {},
                                          std::optional<std::int64_t> cache_size = {});
  ~Recorder() override;

  RecorderSetter& set();
  std::span<const std::string_view> supports() const override { return _SUPPORTS; }

  // Caches `data`: a value that is no list, tuple or mapping is a one-value
  // row; an empty one an empty row; a mapping, or a list or tuple whose first
  // item is no row, one row; otherwise each item one row. Rows get the before
  // and after values. `table` picks the sheet of a spreadsheet target (none:
  // the default sheet; a truth value: the active one). Writes when the cache
  // is full; the write's error then reaches the caller, the rows kept.
  // Throws std::runtime_error before a path is set or when the cache does not
  // have the shape of the type set alone by `file_type`.
  void add_data(const common::Value& data, const common::Value& table = {});
  // The same, taking the row itself into the cache when it needs no change.
  void add_data(common::Value&& data, const common::Value& table = {});

  // The live caches; read them only while no other thread adds or writes.
  const std::vector<common::Value>& data() const { return rows_; }
  const Sheets& sheet_data() const { return sheets_; }

  bool follow_styles() const;
  std::optional<double> col_height() const;
  bool auto_new_col() const;

 private:
  friend class RecorderSetter;
  template <class Self, class R>
  friend class SheetLikeSetterBase;

  explicit Recorder(std::optional<std::int64_t> cache_size) : SheetLikeRecorder(cache_size) {}

  bool _cache_empty() const override { return xlsx_cache_ ? sheets_.empty() : rows_.empty(); }
  void _cache_clear() override;
  void _cache_reset() override { _cache_clear(); }
  void _reshape(bool xlsx) override;
  std::string _cache_text() const override;
  void _record(const std::string& path) override;

  // `given`, when not null, is `data` itself, which the caller gives away.
  void _add_data(const common::Value& data, common::Value* given, const common::Value& table);
  void _to_csv(const std::string& path);
  void _to_xlsx(const std::string& path);
  void _to_txt(const std::string& path);
  void _to_jsonl(const std::string& path);
  void _to_json(const std::string& path);

  // guarded by cache_mutex_ (the writer's while adders pause):
  std::vector<common::Value> rows_;
  Sheets sheets_;
  bool xlsx_cache_ = false;
  bool follow_styles_ = false;
  std::optional<double> col_height_;
  RowStyle style_;
  bool auto_new_col_ = false;

  // The writers' batch text, kept between writes for its capacity.
  std::string batch_;

  std::once_flag setter_once_;
  std::unique_ptr<RecorderSetter> setter_;
};

}  // namespace recorder
