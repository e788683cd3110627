/*
 * Keeps the settings of a recorder that fills in cells at given coordinates, and queues what is to
 * be filled. Setters check a value first and then store it under cache_mutex_; the getters copy it
 * out under the same mutex. Each add becomes one item, either in a flat queue or, for xlsx, in a
 * queue per table, with styles held apart from values. _record and the key readers then choose the
 * CSV or the spreadsheet half by the file type. The filler_detail functions at the end serve both
 * halves.
 */
#include "recorder/filler.h"

#include <algorithm>
#include <stdexcept>

#include "common/errors.h"
#include "recorder/filler_detail.h"
#include "recorder/tools.h"
#include "recorder/xlsx/coordinates.h"

namespace recorder {

namespace fs = std::filesystem;
using common::Value;

using namespace filler_detail;

namespace {

bool is_row(const Value& v) { return v.is_list() || v.is_tuple() || v.is_dict(); }

// A whole number above 0; true counts as 1.
bool positive_whole(const Value& v) {
  return (v.is_bool() && v.as_bool()) || (v.is_int() && v.as_int() > 0);
}

// False for an empty text, which therefore goes to the column-letter conversion.
bool digits_only(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A column text: digits give their number (0 refused with `message`), other
// text goes through the column-letter conversion.
Value column_text(const std::string& s, const char* message) {
  if (digits_only(s)) {
    std::int64_t n = 0;
    // A number too long for 64 bits gets the same TypeError as 0, so callers see one kind of
    // refusal: "12" gives 12, while "0" and a text of thirty nines both throw.
    try {
      n = std::stoll(s);
    } catch (const std::out_of_range&) {
      throw common::TypeError(message);
    }
    if (n < 1) throw common::TypeError(message);
    return Value(n);
  }
  return Value(xlsx::column_index(s));
}

// Texts that add_data, when given one as the coordinate, takes as a command instead of a cell.
const char* const kCommands[] = {"set_link",    "set_img",   "replace_style",
                                 "cover_style", "set_width", "set_height"};

// These commands go to the style queues and do not count as added data; set_link and set_img wait
// among the values.
bool is_style_command(const std::string& c) {
  return c == "replace_style" || c == "cover_style" || c == "set_width" || c == "set_height";
}

}  // namespace

// ---- settings ----

FillerSetter& FillerSetter::sign(Value value) {
  std::lock_guard lock(_recorder.cache_mutex_);
  _recorder.sign_ = std::move(value);
  return *this;
}

FillerSetter& FillerSetter::deny_sign(Value on_off) {
  std::lock_guard lock(_recorder.cache_mutex_);
  _recorder.deny_sign_ = std::move(on_off);
  return *this;
}

// Brings the accepted forms down to two: true, which keeps every column, or a list of column
// numbers. So 3 becomes [3] and "2" becomes [2]. An empty list is accepted and keeps no column.
FillerSetter& FillerSetter::key_cols(const Value& cols) {
  static const char* const message = "col值只能是int或str，且必须大于0。";
  Value out;
  if (cols.is_bool() && cols.as_bool()) {
    out = Value(true);
  } else if (cols.is_int() && cols.as_int() > 0) {
    out = Value::list({cols});
  } else if (cols.is_text()) {
    out = Value::list({column_text(cols.as_text(), message)});
  } else if (cols.is_list() || cols.is_tuple()) {
    Value::Items list;
    for (const auto& c : cols.items()) {
      // Inside a list true is allowed and stays as it is; `number` reads it as 1 later.
      if (positive_whole(c))
        list.push_back(c);
      else if (c.is_text())
        list.push_back(column_text(c.as_text(), message));
      else
        throw common::TypeError(message);
    }
    out = Value::list(std::move(list));
  } else {
    throw common::TypeError(message);
  }
  // Locked only after all conversions, so a refused value leaves the old setting in place.
  std::lock_guard lock(_recorder.cache_mutex_);
  _recorder.key_cols_ = std::move(out);
  return *this;
}

// Stores true unchanged rather than as 1; a text is turned into its column number.
FillerSetter& FillerSetter::sign_col(const Value& col) {
  static const char* const message = "col值只能是True、int或str，且必须大于0。";
  Value out;
  if (positive_whole(col))
    out = col;
  else if (col.is_text())
    out = column_text(col.as_text(), message);
  else
    throw common::TypeError(message);
  std::lock_guard lock(_recorder.cache_mutex_);
  _recorder.sign_col_ = std::move(out);
  return *this;
}

FillerSetter& FillerSetter::data_col(const Value& col) {
  Value out;
  if (positive_whole(col))
    out = col;
  else if (col.is_text())
    out = Value(xlsx::column_index(col.as_text()));
  else
    throw common::TypeError("col值只能是int或str，且必须大于0。");
  std::lock_guard lock(_recorder.cache_mutex_);
  _recorder.data_col_ = std::move(out);
  return *this;
}

FillerSetter& FillerSetter::begin_row(const Value& row) {
  // Unlike the column setters this takes no text. True passes and is read as 1 by begin_row.
  if (!positive_whole(row)) throw common::TypeError("row值只能是int，且必须大于0");
  std::lock_guard lock(_recorder.cache_mutex_);
  _recorder.begin_row_ = row;
  return *this;
}

// Sets the path and all key settings in one call. An empty path leaves the path alone, and an
// option not given is replaced by the current setting, so every value passes through its own
// setter again. Each setter locks for itself: another thread may see some settings changed and
// others not yet.
FillerSetter& FillerSetter::path(const fs::path& path, const FillerPathOptions& o) {
  if (!path.empty()) SheetLikeSetterBase::path(path);
  auto& f = _recorder;
  // The getter has returned its copy and released the mutex before the setter locks it.
  key_cols(o.key_cols ? o.key_cols : f.key_cols());
  begin_row(o.begin_row ? o.begin_row : Value(f.begin_row_value()));
  sign_col(o.sign_col ? o.sign_col : f.sign_col());
  sign(o.sign ? o.sign : f.sign());
  data_col(o.data_col ? o.data_col : f.data_col());
  // Tested for none and not for truth, because false is a real choice here; with the test used
  // above, deny_sign could never be switched off through this call.
  deny_sign(o.deny_sign.is_none() ? f.deny_sign() : o.deny_sign);
  return *this;
}

FillerSetter& FillerSetter::link_style(std::shared_ptr<CellStyle> style) {
  std::lock_guard lock(_recorder.cache_mutex_);
  // The recorder shares the style object with the caller, so later changes to it are seen here
  // too.
  _recorder.link_style_ = std::move(style);
  return *this;
}

// ---- the filler ----

std::unique_ptr<Filler> Filler::create(const FillerOptions& o) {
  std::unique_ptr<Filler> f(new Filler(o.cache_size));
  Value data_col = o.data_col;
  // Without a data column the sign column is used, and without both column 1: sign_col 3 alone
  // gives data_col 3.
  if (!data_col) data_col = o.sign_col ? o.sign_col : Value(1);
  f->set().path(o.path, {.key_cols = o.key_cols,
                         .begin_row = o.begin_row,
                         .sign_col = o.sign_col,
                         .data_col = data_col,
                         .sign = o.sign,
                         .deny_sign = o.deny_sign});
  auto style = std::make_shared<CellStyle>();
  // Links are blue and underlined until link_style sets another style.
  style->font().set_color("0000FF");
  style->font().set_underline("single");
  f->set().link_style(std::move(style));
  return f;
}

// Called while the queues and this class's overrides still exist; in the base destructor both
// would be gone.
Filler::~Filler() { _final_record(); }

FillerSetter& Filler::set() {
  // Several threads may ask for the setter first; only one instance is built.
  std::call_once(setter_once_, [&] { setter_ = std::make_unique<FillerSetter>(*this); });
  return *setter_;
}

// This getter and those below return copies made under the lock, so a caller never reads a value
// that another thread is replacing.
Value Filler::sign() const {
  std::lock_guard lock(cache_mutex_);
  return sign_;
}
Value Filler::deny_sign() const {
  std::lock_guard lock(cache_mutex_);
  return deny_sign_;
}
Value Filler::key_cols() const {
  std::lock_guard lock(cache_mutex_);
  return key_cols_;
}
Value Filler::sign_col() const {
  std::lock_guard lock(cache_mutex_);
  return sign_col_;
}
Value Filler::data_col() const {
  std::lock_guard lock(cache_mutex_);
  return data_col_;
}
Value Filler::begin_row_value() const {
  std::lock_guard lock(cache_mutex_);
  return begin_row_;
}
// The stored row may be true, which counts as 1 here.
std::int64_t Filler::begin_row() const { return number(begin_row_value()); }
std::shared_ptr<CellStyle> Filler::link_style() const {
  std::lock_guard lock(cache_mutex_);
  // Copies the pointer, not the style.
  return link_style_;
}

bool Filler::_cache_empty() const {
  // Queued styles alone make the cache count as filled. Only the queues of the current layout are
  // asked, as _reshape empties both when it switches.
  return xlsx_cache_ ? sheets_.empty() && style_sheets_.empty()
                     : items_.empty() && style_items_.empty();
}

void Filler::_cache_clear() {
  items_.clear();
  sheets_.clear();
  // The styles go with the values: a style that made a flush fail would
  // otherwise fail every later flush, and `clear()` could not undo it.
  style_items_.clear();
  style_sheets_.clear();
}

void Filler::_cache_reset() { _cache_clear(); }

// Changes between the flat and the per-table layout. Queued items are dropped, not carried over,
// so whatever must be kept has to be written before.
void Filler::_reshape(bool xlsx) {
  _cache_reset();
  xlsx_cache_ = xlsx;
}

// Shows the values only, not the queued styles: a list of (place, payload) pairs in the flat
// layout, a mapping from table to such lists for xlsx.
std::string Filler::_cache_text() const {
  if (!xlsx_cache_) {
    Value::Items items;
    for (const auto& item : items_) items.push_back(item_value(item));
    return common::repr(Value::list(std::move(items)));
  }
  Value::Entries entries;
  for (const auto& [key, list] : sheets_) {
    Value::Items items;
    for (const auto& item : list) items.push_back(item_value(item));
    entries.emplace_back(key, Value::list(std::move(items)));
  }
  return common::repr(Value::dict(std::move(entries)));
}

// Appends an item to the queue it belongs to, values or styles. The flat layout has no tables, so
// `table` is ignored there.
void Filler::_queue(FillerItem item, bool style, const Value& table) {
  if (!xlsx_cache_) {
    (style ? style_items_ : items_).push_back(std::move(item));
    return;
  }
  // None means the recorder's own table, either truth value gives the key none, and anything else
  // is the key itself.
  const Value key = table.is_none() ? table_ : table.is_bool() ? Value() : table;
  Sheets& sheets = style ? style_sheets_ : sheets_;
  auto it = std::find_if(sheets.begin(), sheets.end(), [&](const auto& s) {
    // The kind is compared as well, so two keys of different kinds never share a queue even if
    // they compare equal.
    return s.first == key && s.first.kind() == key.kind();
  });
  if (it == sheets.end()) {
    // New tables go to the end, which keeps them in the order of first use.
    sheets.emplace_back(key, std::vector<FillerItem>());
    it = std::prev(sheets.end());
  }
  it->second.push_back(std::move(item));
}

void Filler::add_data(const Value& data, const Value& coord, const Value& table) {
  _add([&]() -> std::int64_t {
    _require_cache();
    // The layout was chosen for a file type; if the type has changed since, items would land in
    // queues that the writer for the new type does not match.
    if ((_type_held() == "xlsx") != xlsx_cache_)
      throw std::runtime_error("文件类型已改变，请重新设置保存路径。");
    if (coord.is_text() && std::find(std::begin(kCommands), std::end(kCommands), coord.as_text()) !=
                               std::end(kCommands)) {
      const std::string& command = coord.as_text();
      const bool style = is_style_command(command);
      // A command's payload is queued as given, without the before and after values.
      _queue({command, {}, data, nullptr}, style, table);
      // Styles report 0 rows, while a link or an image reports 1.
      return style ? 0 : 1;
    }
    // Parsed at the time of the call, so the data column in force now applies, not the one set by
    // the time of the write.
    ParsedCoord parsed = parse_coord(coord, data_col_);
    // A mapping is no sequence here, so it is wrapped like a single value and becomes one row.
    const bool seq = data.is_list() || data.is_tuple();
    const Value wrapped = seq ? Value() : Value::list({data});
    // Refers to either the caller's data or the wrapper, which avoids copying a long list;
    // `wrapped` must therefore live until the rows are built.
    const Value& list = seq ? data : wrapped;
    Value::Items rows;
    // The first element decides for the whole list: [] is one empty row, [1, 2] one row, [[1, 2],
    // [3, 4]] two rows.
    if (list.items().empty()) {
      rows.push_back(Value::list());
    } else if (!is_row(list.items().front())) {
      rows.push_back(data_to_list_or_dict(before_, after_, list));
    } else {
      const bool extra = static_cast<bool>(before_) || static_cast<bool>(after_);
      for (const auto& element : list.items())
        rows.push_back(extra ? data_to_list_or_dict(before_, after_, element)
                             : data_to_list_or_dict_simplify(element));
    }
    // Counted before the rows are moved into the item.
    const auto count = static_cast<std::int64_t>(rows.size());
    // All rows of one call form a single item under one coordinate; the count still covers each
    // row.
    _queue({"", std::move(parsed), Value::list(std::move(rows)), nullptr}, false, table);
    return count;
  });
}

void Filler::set_link(const Value& coord, const Value& link, const Value& content,
                      const Value& table) {
  // Goes through the command path of add_data. The order inside the tuple matters, since a payload
  // is read by position.
  add_data(Value::tuple({coord, link, content}), "set_link", table);
}

void Filler::set_style(const Value& coord, std::shared_ptr<Styler> style, bool replace,
                       const Value& table) {
  _add([&]() -> std::int64_t {
    _require_cache();
    // Queues directly, because the Styler pointer travels in the item's last field, which add_data
    // leaves null.
    _queue({replace ? "replace_style" : "cover_style", {}, Value::tuple({coord}), std::move(style)},
           true, table);
    return 0;
  });
}

void Filler::set_img(const Value& coord, const fs::path& img_path, const Value& width,
                     const Value& height, const Value& table) {
  // The image is queued by its path as text; nothing is read from it here.
  add_data(Value::tuple({coord, Value(img_path.string()), width, height}), "set_img", table);
}

void Filler::set_row_height(const Value& row, const Value& height, const Value& table) {
  add_data(Value::tuple({row, height}), "set_height", table);
}

void Filler::set_col_width(const Value& col, const Value& width, const Value& table) {
  // Column first, then width, the same order as row and height above.
  add_data(Value::tuple({col, width}), "set_width", table);
}

// Hands the write to the half for the file type. Of the queues only those of styles are emptied
// here.
void Filler::_record(const std::string& path) {
  const auto type = this->type();
  if (type == "xlsx")
    _to_xlsx(path);
  else if (type == "csv")
    _to_csv(path);
  // Only a write that succeeded drops the styles; a failed one keeps them
  // for the next.
  std::lock_guard lock(cache_mutex_);
  style_items_.clear();
  style_sheets_.clear();
}

std::vector<FillerList> Filler::keys() {
  const auto type = this->type();
  if (type == "csv") return get_csv_keys(*this);
  if (type == "xlsx") return get_xlsx_keys(*this);
  // Any other file type has no keys to read and gives an empty result.
  return {};
}

std::vector<FillerDict> Filler::dict_keys() {
  const auto type = this->type();
  if (type == "csv") return get_csv_dict_keys(*this);
  if (type == "xlsx") return get_xlsx_dict_keys(*this);
  return {};
}

// ---- record makers ----

FillerList _make_list_data(std::int64_t ind, Value::Items data) { return {ind, std::move(data)}; }

// Pairs row values with header titles. Short data is filled up with none_val, and values beyond
// the last title are dropped. A repeated title keeps its first place but takes the last value:
// titles a, b, a with data 1, 2, 3, 4 give a = 3 and b = 2.
FillerDict _make_dict_data(std::int64_t ind, Value::Items data, const Value::Items& title,
                           const Value& none_val) {
  while (data.size() < title.size()) data.push_back(none_val);
  FillerDict out{ind, {}};
  for (std::size_t i = 0; i < title.size() && i < data.size(); ++i) {
    auto it = std::find_if(out.values.begin(), out.values.end(),
                           [&](const auto& e) { return e.first == title[i]; });
    if (it != out.values.end())
      it->second = data[i];
    else
      out.values.emplace_back(title[i], data[i]);
  }
  return out;
}

// ---- shared by the CSV and spreadsheet halves ----

namespace filler_detail {

// Reads a stored row or column setting as a number, where true stands for 1.
std::int64_t number(const Value& v) {
  if (v.is_bool()) return v.as_bool() ? 1 : 0;
  return v.as_int();
}

Value coord_value(const ParsedCoord& c) { return Value::tuple({c.row, c.column}); }

// A command is shown by its name, any other item by its row and column, each followed by the
// payload.
Value item_value(const FillerItem& item) {
  return Value::tuple(
      {item.command.empty() ? coord_value(item.coord) : Value(item.command), item.payload});
}

// Gives the payload's argument at `i`, or none when the payload is too short or no sequence, so
// trailing arguments may be left out. The result refers into `payload` and must not outlive it.
const Value& arg(const Value& payload, std::size_t i) {
  // Static, because the function returns a reference to it.
  static const Value none;
  return payload.is_sequence() && payload.items().size() > i ? payload.items()[i] : none;
}

// Copies what the key readers need, so they work on fixed values while the recorder may change.
// The copies are made one getter at a time, so a setter on another thread can fall between two of
// them.
KeySettings key_settings(Filler& f) {
  KeySettings s;
  s.key_cols = f.key_cols();
  s.sign_col = f.sign_col();
  s.sign = f.sign();
  s.deny = f.deny_sign();
  s.begin_row = f.begin_row();
  s.head_row = f.head_row();
  // An unset path becomes an empty text.
  s.path = f.path().value_or("");
  s.encoding = f.encoding();
  s.dialect = f.dialect();
  s.table = f.table();
  return s;
}

// Any setting that is not a list, such as true, keeps every column; the list [1, 3] keeps 3 but
// not 2.
bool kept(const Value& key_cols, std::int64_t column) {
  if (!key_cols.is_list()) return true;
  return std::any_of(key_cols.items().begin(), key_cols.items().end(),
                     [&](const Value& c) { return number(c) == column; });
}

// Throws when a title occurs more than once and names each such title once, in order of first
// appearance: x, y, x, y, x joined by ", " is reported as "x, y".
void check_duplicates(const Value::Items& titles, const std::string& joiner) {
  Value::Items twice;
  for (std::size_t i = 0; i < titles.size(); ++i)
    for (std::size_t j = i + 1; j < titles.size(); ++j)
      if (titles[i] == titles[j] && std::find(twice.begin(), twice.end(), titles[i]) == twice.end())
        twice.push_back(titles[i]);
  if (twice.empty()) return;
  std::string message = "表头重复项：";
  for (std::size_t i = 0; i < twice.size(); ++i) {
    if (i) message += joiner;
    message += common::str(twice[i]);
  }
  throw std::runtime_error(message + "。");
}

}  // namespace filler_detail

}  // namespace recorder
