// The table filler: values, hyperlinks, pictures, cell styles, column widths
// and row heights queued against named cells of one CSV or spreadsheet (xlsx)
// file and written in one pass per batch; and the key columns of the rows
// that still wait to be filled, picked by a sign column, read back so that a
// program can work through them.
//
// Within one sheet, values, links and pictures are written before styles,
// widths and heights, so that styles over rows, columns and ranges reach what
// the same write has just added. New-row coordinates are resolved when the
// queue is applied, so the items of one write stack in queue order.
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
#include <vector>

#include "common/value.h"
#include "recorder/coords.h"
#include "recorder/sheet_like.h"
#include "recorder/style/cell_style.h"
#include "recorder/xlsx/worksheet.h"

namespace recorder {

class Filler;

// One key row: the values of its key columns, and its 1-based row number.
struct FillerList {
  std::int64_t row = 0;
  common::Value::Items values;
};
// One key row as column title to value, and its 1-based row number.
struct FillerDict {
  std::int64_t row = 0;
  common::Value::Entries values;
};

// The arguments of `FillerSetter::path`; each one left none keeps the
// filler's current setting (for all but `deny_sign`, so does a false value).
struct FillerPathOptions {
  common::Value key_cols;
  common::Value begin_row;
  common::Value sign_col;
  common::Value data_col;
  common::Value sign;
  common::Value deny_sign;
};

class FillerSetter final : public SheetLikeSetterBase<FillerSetter, Filler> {
 public:
  using SheetLikeSetterBase::SheetLikeSetterBase;

  // The value marking the rows to take; none stands for an empty cell.
  FillerSetter& sign(common::Value value);
  // Take the rows whose sign cell differs from the sign instead.
  FillerSetter& deny_sign(common::Value on_off = true);
  // True (the whole row), a column number, a column text (digits or letters)
  // or a list or tuple of numbers and texts, kept in order with repeats.
  // common::TypeError "col值只能是int或str，且必须大于0。" otherwise.
  FillerSetter& key_cols(const common::Value& cols);
  // True (every row is taken), a column number or a column text;
  // common::TypeError "col值只能是True、int或str，且必须大于0。" otherwise.
  FillerSetter& sign_col(const common::Value& col);
  // A column number or column letters; common::TypeError
  // "col值只能是int或str，且必须大于0。" otherwise.
  FillerSetter& data_col(const common::Value& col);
  // A whole number of at least 1; common::TypeError "row值只能是int，且必须大于0".
  FillerSetter& begin_row(const common::Value& row);
  // With a path, the sheet-like path setting (the old target written first);
  // then, always, key columns, begin row, sign column, sign, data column and
  // deny sign, in this order, each passing its setter again.
  FillerSetter& path(const std::filesystem::path& path = {}, const FillerPathOptions& options = {});
  // The style laid over hyperlink cells in cover mode; null for none.
  FillerSetter& link_style(std::shared_ptr<CellStyle> style);
};

// The constructor's options.
struct FillerOptions {
  std::filesystem::path path;
  std::optional<std::int64_t> cache_size;
  common::Value key_cols = true;
  common::Value begin_row = 2;
  common::Value sign_col = true;
  common::Value data_col;
  common::Value sign;
  common::Value deny_sign = false;
};

// One queued item: a value item (an empty `command`, the parsed `coord` and
// its rows in `payload`) or a command ("set_link", "set_img",
// "replace_style", "cover_style", "set_width", "set_height") with the
// caller's arguments unparsed in `payload` and, for styles, `style` (null:
// clear the cells' look).
struct FillerItem {
  std::string command;
  ParsedCoord coord;
  common::Value payload;
  std::shared_ptr<Styler> style;
};

class Filler final : public SheetLikeRecorder {
 public:
  // Items by sheet key (none: the active sheet), keys in first-use order.
  using Sheets = std::vector<std::pair<common::Value, std::vector<FillerItem>>>;

  // A filler of `options.path` (none when empty). Option errors are those of
  // the setter; an unsupported suffix a common::TypeError.
  static std::unique_ptr<Filler> create(const FillerOptions& options = {});
  ~Filler() override;
  FillerSetter& set();
  std::span<const std::string_view> supports() const override { return _SUPPORTS; }

  common::Value sign() const;
  common::Value deny_sign() const;
  common::Value key_cols() const;
  common::Value sign_col() const;
  common::Value data_col() const;
  std::int64_t begin_row() const;
  common::Value begin_row_value() const;
  std::shared_ptr<CellStyle> link_style() const;

  // The key rows of the file as stored (queued items are not seen); empty
  // while no CSV or spreadsheet path is set. Plain vectors, so that
  // `for (auto& row : filler->keys())` is safe.
  std::vector<FillerList> keys();
  std::vector<FillerDict> dict_keys();

  // Queues `data` at `coord` (parsed now with the data column in force; its
  // errors are raised before anything is queued): a value that is no list
  // becomes one row; a list whose first item is a list or mapping gives one
  // row per item, any other list is one row. One of the command texts as
  // `coord` queues `data` as that command's payload. `table` picks the sheet
  // (none: the default sheet; a truth value: the active one). Throws
  // std::runtime_error before a path is set.
  void add_data(const common::Value& data, const common::Value& coord = "newline",
                const common::Value& table = {});
  // A hyperlink (none removes one) and the cell's text (none keeps it).
  void set_link(const common::Value& coord, const common::Value& link,
                const common::Value& content = {}, const common::Value& table = {});
  // A style (null clears the look) over a cell, a row, a column or a range.
  void set_style(const common::Value& coord, std::shared_ptr<Styler> style, bool replace = true,
                 const common::Value& table = {});
  // A picture whose top-left corner sits at the cell; sizes in pixels, one of
  // them alone scales the other.
  void set_img(const common::Value& coord, const std::filesystem::path& img_path,
               const common::Value& width = {}, const common::Value& height = {},
               const common::Value& table = {});
  // Heights of rows (a number, or "a:b" naming rows a to b, either way round).
  void set_row_height(const common::Value& row, const common::Value& height,
                      const common::Value& table = {});
  // Widths of columns (a number or letters, or "a:d" naming columns a to d,
  // either way round).
  void set_col_width(const common::Value& col, const common::Value& width,
                     const common::Value& table = {});

  // The live queues; read them only while no other thread adds or writes.
  const std::vector<FillerItem>& data() const { return items_; }
  const Sheets& sheet_data() const { return sheets_; }
  const std::vector<FillerItem>& style_data() const { return style_items_; }
  const Sheets& sheet_style_data() const { return style_sheets_; }

 private:
  friend class FillerSetter;
  template <class Self, class R>
  friend class SheetLikeSetterBase;

  explicit Filler(std::optional<std::int64_t> cache_size) : SheetLikeRecorder(cache_size) {}
  void _queue(FillerItem item, bool style, const common::Value& table);

  bool _cache_empty() const override;
  void _cache_clear() override;
  void _cache_reset() override;
  void _reshape(bool xlsx) override;
  std::string _cache_text() const override;
  void _record(const std::string& path) override;
  void _to_csv(const std::string& path);
  void _to_xlsx(const std::string& path);

  // guarded by cache_mutex_ (the writer's while adders pause):
  std::vector<FillerItem> items_;
  Sheets sheets_;
  std::vector<FillerItem> style_items_;
  Sheets style_sheets_;
  bool xlsx_cache_ = false;
  common::Value key_cols_;
  common::Value begin_row_;
  common::Value sign_col_;
  common::Value data_col_;
  common::Value sign_;
  common::Value deny_sign_ = false;
  std::shared_ptr<CellStyle> link_style_;

  std::once_flag setter_once_;
  std::unique_ptr<FillerSetter> setter_;
};

// Writes one data item into `ws`: new rows after the last row (none when
// `empty`), a mapping row by `head` when it is a non-empty list.
void set_data_to_ws(xlsx::Worksheet& ws, const FillerItem& item, bool empty,
                    const common::Value& head, const Filler& filler);
// Applies one style, width or height item to `ws`.
void set_style_to_ws(xlsx::Worksheet& ws, const FillerItem& item, const Filler& filler);

// The key readers behind `keys` and `dict_keys`.
std::vector<FillerList> get_csv_keys(Filler& filler);
std::vector<FillerDict> get_csv_dict_keys(Filler& filler);
std::vector<FillerList> get_xlsx_keys(Filler& filler);
std::vector<FillerDict> get_xlsx_dict_keys(Filler& filler);

// The record makers of the key readers: a list record, and a mapping of
// `title` to `data` padded with `none_val` (values past the last title
// dropped, a repeated title keeping the later value).
FillerList _make_list_data(std::int64_t ind, common::Value::Items data);
FillerDict _make_dict_data(std::int64_t ind, common::Value::Items data,
                           const common::Value::Items& title, const common::Value& none_val);

}  // namespace recorder
