#include "recorder/filler.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "common/errors.h"
#include "recorder/codec.h"
#include "recorder/csv.h"
#include "recorder/sheet_tools.h"
#include "recorder/tools.h"
#include "recorder/xlsx/coordinates.h"
#include "recorder/xlsx/workbook.h"

namespace recorder {

namespace fs = std::filesystem;
using common::Value;

namespace {

bool is_row(const Value& v) { return v.is_list() || v.is_tuple() || v.is_dict(); }

// A whole number above 0; true counts as 1.
bool positive_whole(const Value& v) {
  return (v.is_bool() && v.as_bool()) || (v.is_int() && v.as_int() > 0);
}

bool digits_only(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A column text: digits give their number (0 refused with `message`), other
// text goes through the column-letter conversion.
Value column_text(const std::string& s, const char* message) {
  if (digits_only(s)) {
    std::int64_t n = 0;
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

std::int64_t number(const Value& v) {
  if (v.is_bool()) return v.as_bool() ? 1 : 0;
  return v.as_int();
}

const char* const kCommands[] = {"set_link",    "set_img",   "replace_style",
                                 "cover_style", "set_width", "set_height"};

bool is_style_command(const std::string& c) {
  return c == "replace_style" || c == "cover_style" || c == "set_width" || c == "set_height";
}

Value coord_value(const ParsedCoord& c) { return Value::tuple({c.row, c.column}); }

Value item_value(const FillerItem& item) {
  return Value::tuple(
      {item.command.empty() ? coord_value(item.coord) : Value(item.command), item.payload});
}

const Value& arg(const Value& payload, std::size_t i) {
  static const Value none;
  return payload.is_sequence() && payload.items().size() > i ? payload.items()[i] : none;
}

std::optional<double> size_of(const Value& v) {
  if (v.is_none()) return std::nullopt;
  return v.as_double();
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
  std::lock_guard lock(_recorder.cache_mutex_);
  _recorder.key_cols_ = std::move(out);
  return *this;
}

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
  if (!positive_whole(row)) throw common::TypeError("row值只能是int，且必须大于0");
  std::lock_guard lock(_recorder.cache_mutex_);
  _recorder.begin_row_ = row;
  return *this;
}

FillerSetter& FillerSetter::path(const fs::path& path, const FillerPathOptions& o) {
  if (!path.empty()) SheetLikeSetterBase::path(path);
  auto& f = _recorder;
  key_cols(o.key_cols ? o.key_cols : f.key_cols());
  begin_row(o.begin_row ? o.begin_row : Value(f.begin_row_value()));
  sign_col(o.sign_col ? o.sign_col : f.sign_col());
  sign(o.sign ? o.sign : f.sign());
  data_col(o.data_col ? o.data_col : f.data_col());
  deny_sign(o.deny_sign.is_none() ? f.deny_sign() : o.deny_sign);
  return *this;
}

FillerSetter& FillerSetter::link_style(std::shared_ptr<CellStyle> style) {
  std::lock_guard lock(_recorder.cache_mutex_);
  _recorder.link_style_ = std::move(style);
  return *this;
}

// ---- the filler ----

std::unique_ptr<Filler> Filler::create(const FillerOptions& o) {
  std::unique_ptr<Filler> f(new Filler(o.cache_size));
  Value data_col = o.data_col;
  if (!data_col) data_col = o.sign_col ? o.sign_col : Value(1);
  f->set().path(o.path, {.key_cols = o.key_cols,
                         .begin_row = o.begin_row,
                         .sign_col = o.sign_col,
                         .data_col = data_col,
                         .sign = o.sign,
                         .deny_sign = o.deny_sign});
  auto style = std::make_shared<CellStyle>();
  style->font().set_color("0000FF");
  style->font().set_underline("single");
  f->set().link_style(std::move(style));
  return f;
}

Filler::~Filler() { _final_record(); }

FillerSetter& Filler::set() {
  std::call_once(setter_once_, [&] { setter_ = std::make_unique<FillerSetter>(*this); });
  return *setter_;
}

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
std::int64_t Filler::begin_row() const { return number(begin_row_value()); }
std::shared_ptr<CellStyle> Filler::link_style() const {
  std::lock_guard lock(cache_mutex_);
  return link_style_;
}

bool Filler::_cache_empty() const {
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

void Filler::_reshape(bool xlsx) {
  _cache_reset();
  xlsx_cache_ = xlsx;
}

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

void Filler::_queue(FillerItem item, bool style, const Value& table) {
  if (!xlsx_cache_) {
    (style ? style_items_ : items_).push_back(std::move(item));
    return;
  }
  const Value key = table.is_none() ? table_ : table.is_bool() ? Value() : table;
  Sheets& sheets = style ? style_sheets_ : sheets_;
  auto it = std::find_if(sheets.begin(), sheets.end(), [&](const auto& s) {
    return s.first == key && s.first.kind() == key.kind();
  });
  if (it == sheets.end()) {
    sheets.emplace_back(key, std::vector<FillerItem>());
    it = std::prev(sheets.end());
  }
  it->second.push_back(std::move(item));
}

void Filler::add_data(const Value& data, const Value& coord, const Value& table) {
  _add([&]() -> std::int64_t {
    _require_cache();
    if ((_type_held() == "xlsx") != xlsx_cache_)
      throw std::runtime_error("文件类型已改变，请重新设置保存路径。");
    if (coord.is_text() && std::find(std::begin(kCommands), std::end(kCommands), coord.as_text()) !=
                               std::end(kCommands)) {
      const std::string& command = coord.as_text();
      const bool style = is_style_command(command);
      _queue({command, {}, data, nullptr}, style, table);
      return style ? 0 : 1;
    }
    ParsedCoord parsed = parse_coord(coord, data_col_);
    const bool seq = data.is_list() || data.is_tuple();
    const Value wrapped = seq ? Value() : Value::list({data});
    const Value& list = seq ? data : wrapped;
    Value::Items rows;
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
    const auto count = static_cast<std::int64_t>(rows.size());
    _queue({"", std::move(parsed), Value::list(std::move(rows)), nullptr}, false, table);
    return count;
  });
}

void Filler::set_link(const Value& coord, const Value& link, const Value& content,
                      const Value& table) {
  add_data(Value::tuple({coord, link, content}), "set_link", table);
}

void Filler::set_style(const Value& coord, std::shared_ptr<Styler> style, bool replace,
                       const Value& table) {
  _add([&]() -> std::int64_t {
    _require_cache();
    _queue({replace ? "replace_style" : "cover_style", {}, Value::tuple({coord}), std::move(style)},
           true, table);
    return 0;
  });
}

void Filler::set_img(const Value& coord, const fs::path& img_path, const Value& width,
                     const Value& height, const Value& table) {
  add_data(Value::tuple({coord, Value(img_path.string()), width, height}), "set_img", table);
}

void Filler::set_row_height(const Value& row, const Value& height, const Value& table) {
  add_data(Value::tuple({row, height}), "set_height", table);
}

void Filler::set_col_width(const Value& col, const Value& width, const Value& table) {
  add_data(Value::tuple({col, width}), "set_width", table);
}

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

// ---- CSV ----

namespace {

// The formula text of a link shown as `shown`, with the formula's own
// quoting: a double quote inside either text is doubled, so that outside
// text cannot end the string and add formula text of its own.
std::string hyperlink_formula(const std::string& link, const std::string& shown) {
  const auto quoted = [](const std::string& s) {
    std::string out;
    for (char c : s) {
      out += c;
      if (c == '"') out += '"';
    }
    return out;
  };
  return "=HYPERLINK(\"" + quoted(link) + "\",\"" + quoted(shown) + "\")";
}

std::string field(const Value& v) { return csv_field_text(process_content(v)); }

}  // namespace

void Filler::_to_csv(const std::string& path) {
  std::string encoding;
  CsvDialect dialect;
  bool fit = false;
  {
    std::lock_guard lock(cache_mutex_);
    encoding = encoding_;
    dialect = {delimiter_, quote_char_};
    fit = fit_head_;
  }
  check_dialect(dialect);
  const Value data_col = this->data_col();

  if (csv_head_ && !_file_exists()) {
    create_csv(*this);
  } else if (!csv_head_) {
    // The head of a new file comes from the first item when it starts a new
    // row at column 1.
    const Value* first = nullptr;
    if (!items_.empty() && items_.front().command.empty() && items_.front().coord.row.is_none() &&
        items_.front().coord.column == Value(1) && !items_.front().payload.items().empty())
      first = &items_.front().payload.items().front();
    get_csv_head(*this, first, true);
  }

  std::vector<std::vector<std::string>> lines =
      read_csv(decode_text(read_file(path), encoding), dialect, true);
  Value head = csv_head_ ? *csv_head_ : Value(false);
  if (head.is_tuple()) head = Value::list(head.items());
  const bool by_head = fit && head.is_list() && !head.items().empty();

  for (const auto& item : items_) {
    ParsedCoord coord;
    Value::Items rows;
    if (item.command == "set_link") {
      coord = parse_coord(arg(item.payload, 0), data_col);
      const Value& link = arg(item.payload, 1);
      const Value& content = arg(item.payload, 2);
      const std::string shown = common::str(content ? content : link);
      // No link leaves the shown text alone: a formula of "None" would be a
      // link to nowhere.
      rows.push_back(
          Value::list({link.is_none() ? Value(content ? shown : std::string())
                                      : Value(hyperlink_formula(common::str(link), shown))}));
    } else if (item.command.empty()) {
      coord = item.coord;
      rows = item.payload.items();
    } else {
      continue;  // pictures, and commands a CSV file cannot hold
    }
    const auto columns = static_cast<std::int64_t>(lines.empty() ? 1 : lines.front().size());
    const auto [row0, col] =
        get_usable_coord_int(coord, static_cast<std::int64_t>(lines.size()), columns);
    for (std::size_t k = 0; k < rows.size(); ++k) {
      const std::int64_t r = row0 + static_cast<std::int64_t>(k);
      while (static_cast<std::int64_t>(lines.size()) < r) lines.emplace_back();
      auto& record = lines[static_cast<std::size_t>(r - 1)];
      const Value& row = rows[k];
      if (row.is_dict() && by_head) {
        const auto& titles = head.items();
        if (record.size() < titles.size()) record.resize(titles.size());
        for (std::size_t p = 0; p < titles.size(); ++p)
          if (const Value* v = row.find(titles[p])) record[p] = field(*v);
        continue;
      }
      const Value::Items values = row.is_dict() ? ok_list(row) : row.items();
      const std::size_t need = static_cast<std::size_t>(col - 1) + values.size();
      if (record.size() < need) record.resize(need);
      for (std::size_t j = 0; j < values.size(); ++j)
        record[static_cast<std::size_t>(col - 1) + j] = field(values[j]);
    }
  }

  std::string text;
  for (const auto& record : lines) write_csv_record(text, record, dialect);
  // A new file renamed into place: a value the encoding cannot hold fails
  // before the old content is touched.
  replace_file(path, encode_text(text, encoding));
}

namespace {

struct KeySettings {
  Value key_cols, sign_col, sign, deny;
  std::int64_t begin_row = 2, head_row = 1;
  std::string path, encoding, table_name;
  Value table;
  CsvDialect dialect;
};

KeySettings key_settings(Filler& f) {
  KeySettings s;
  s.key_cols = f.key_cols();
  s.sign_col = f.sign_col();
  s.sign = f.sign();
  s.deny = f.deny_sign();
  s.begin_row = f.begin_row();
  s.head_row = f.head_row();
  s.path = f.path().value_or("");
  s.encoding = f.encoding();
  s.dialect = f.dialect();
  s.table = f.table();
  return s;
}

bool kept(const Value& key_cols, std::int64_t column) {
  if (!key_cols.is_list()) return true;
  return std::any_of(key_cols.items().begin(), key_cols.items().end(),
                     [&](const Value& c) { return number(c) == column; });
}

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

template <class Record, class Make>
std::vector<Record> csv_keys(Filler& filler, bool as_dict, Make make) {
  const KeySettings s = key_settings(filler);
  const std::string sign_text = s.sign.is_none() ? std::string() : common::str(s.sign);
  const auto records = read_csv(decode_text(read_file(s.path), s.encoding), s.dialect, true);
  std::vector<Record> out;
  if (records.empty()) return out;

  Value::Items titles;
  std::vector<std::int64_t> titled;  // the column of each title
  if (as_dict) {
    if (s.head_row < 1 || s.head_row > static_cast<std::int64_t>(records.size()))
      throw std::out_of_range("表头行超出文件的行数：" + std::to_string(s.head_row));
    const auto& head = records[static_cast<std::size_t>(s.head_row - 1)];
    for (std::size_t i = 0; i < head.size(); ++i) {
      const auto column = static_cast<std::int64_t>(i) + 1;
      if (!kept(s.key_cols, column)) continue;
      titles.push_back(head[i].empty() ? Value(xlsx::column_letter(static_cast<int>(column)))
                                       : Value(head[i]));
      titled.push_back(column);
    }
    check_duplicates(titles, ",");
  }

  const auto cell = [](const std::vector<std::string>& r, std::int64_t column) {
    return column >= 1 && column <= static_cast<std::int64_t>(r.size())
               ? r[static_cast<std::size_t>(column - 1)]
               : std::string();
  };
  for (std::int64_t n = s.begin_row; n <= static_cast<std::int64_t>(records.size()); ++n) {
    const auto& r = records[static_cast<std::size_t>(n - 1)];
    if (!s.sign_col.is_bool()) {
      const bool same = cell(r, number(s.sign_col)) == sign_text;
      if (same == static_cast<bool>(s.deny)) continue;
    }
    Value::Items values;
    if (as_dict) {
      for (auto column : titled) values.emplace_back(cell(r, column));
    } else if (s.key_cols.is_list()) {
      for (const auto& c : s.key_cols.items()) values.emplace_back(cell(r, number(c)));
    } else {
      for (const auto& c : r) values.emplace_back(c);
    }
    out.push_back(make(n, std::move(values), titles));
  }
  return out;
}

}  // namespace

std::vector<FillerList> get_csv_keys(Filler& filler) {
  return csv_keys<FillerList>(filler, false, [](std::int64_t n, Value::Items v, const auto&) {
    return _make_list_data(n, std::move(v));
  });
}

std::vector<FillerDict> get_csv_dict_keys(Filler& filler) {
  return csv_keys<FillerDict>(filler, true, [](std::int64_t n, Value::Items v, const auto& t) {
    return _make_dict_data(n, std::move(v), t, Value(""));
  });
}

}  // namespace recorder

// ---- spreadsheets ----

namespace recorder {

namespace {

bool letters_only(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  });
}

int column_of(std::int64_t c) {
  if (c < 1 || c > xlsx::kMaxColumn)
    throw std::invalid_argument("列号超出范围：" + std::to_string(c));
  return static_cast<int>(c);
}

// Refuses a write into a cell that a merged range covers: spreadsheet
// programs show only the range's top-left cell, so the value would be lost to
// every reader. The flush fails before the workbook is saved.
void check_unmerged(const std::vector<MergedRange>& merged, std::int64_t row, int column) {
  if (const MergedRange* m = covering_range(merged, row, column))
    throw std::invalid_argument("单元格" + xlsx::reference(row, column) + "在合并区域" + m->ref +
                                "内，不能写入：只有" + xlsx::reference(m->min_row, m->min_column) +
                                "的值会显示。");
}

void write_row_values(xlsx::Worksheet& ws, const std::vector<MergedRange>& merged, std::int64_t r,
                      std::int64_t c, const Value::Items& values) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    const int column = column_of(c + static_cast<std::int64_t>(i));
    check_unmerged(merged, r, column);
    ws.cell(r, column, process_content(values[i], true));
  }
}

}  // namespace

void set_data_to_ws(xlsx::Worksheet& ws, const FillerItem& item, bool empty, const Value& head,
                    const Filler& filler) {
  const std::int64_t last_row = empty ? 0 : ws.max_row();
  const std::vector<MergedRange> merged = merged_ranges(ws);
  if (item.command == "set_link" || item.command == "set_img") {
    const auto [row, col] =
        get_usable_coord(parse_coord(arg(item.payload, 0), filler.data_col()), last_row, ws);
    const int column = column_of(col);
    if (item.command == "set_link") {
      check_unmerged(merged, row, column);
      xlsx::Cell& cell = ws.cell(row, column);
      const bool had_link = ws.hyperlink(row, column).has_value();
      const Value& link = arg(item.payload, 1);
      const Value& content = arg(item.payload, 2);
      if (link.is_none())
        ws.set_hyperlink(row, column, std::nullopt);
      else
        ws.set_hyperlink(row, column, common::str(process_content(link, true)));
      if (!content.is_none()) cell.set_value(process_content(content, true));
      const auto style = filler.link_style();
      if (link && style)
        style->to_cell(cell, false);
      else if (!link && had_link)
        NoneStyle::instance().to_cell(cell, false);
      return;
    }
    xlsx::Image picture = xlsx::Image::load(common::str(arg(item.payload, 1)));
    const Value& w = arg(item.payload, 2);
    const Value& h = arg(item.payload, 3);
    const double own_w = picture.width, own_h = picture.height;
    if (w && h) {
      picture.width = w.as_double();
      picture.height = h.as_double();
    } else if (w) {
      picture.height = std::trunc(own_h * (w.as_double() / own_w));
      picture.width = w.as_double();
    } else if (h) {
      picture.width = std::trunc(own_w * (h.as_double() / own_h));
      picture.height = h.as_double();
    }
    ws.add_image(std::move(picture), xlsx::column_letter(column) + std::to_string(row));
    return;
  }

  const auto [row, col] = get_usable_coord(item.coord, last_row, ws);
  const auto& rows = item.payload.items();
  const bool by_head = head.is_list() && !head.items().empty();
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const std::int64_t r = row + static_cast<std::int64_t>(k);
    const Value& one = rows[k];
    if (one.is_dict()) {
      if (by_head) {
        const auto& titles = head.items();
        for (std::size_t p = 0; p < titles.size(); ++p)
          if (const Value* v = one.find(titles[p])) {
            const int column = column_of(static_cast<std::int64_t>(p) + 1);
            check_unmerged(merged, r, column);
            ws.cell(r, column, process_content(*v, true));
          }
        continue;
      }
      Value::Items values;
      for (const auto& [key, v] : one.entries()) values.push_back(v);
      write_row_values(ws, merged, r, col, values);
    } else {
      write_row_values(ws, merged, r, col, one.items());
    }
  }
}

namespace {

std::vector<xlsx::Cell*> style_cells(xlsx::Worksheet& ws, const Value& coord,
                                     const Filler& filler) {
  std::vector<xlsx::Cell*> cells;
  const auto whole_row = [&](std::int64_t r) {
    if (r < 1 || r > xlsx::kMaxRow)
      throw std::invalid_argument("行号超出范围：" + std::to_string(r));
    const int last = ws.max_column();
    for (int c = 1; c <= last; ++c) cells.push_back(&ws.cell(r, c));
  };
  const auto whole_column = [&](int c) {
    const std::int64_t last = ws.max_row();
    for (std::int64_t r = 1; r <= last; ++r) cells.push_back(&ws.cell(r, c));
  };
  if (coord.is_int() || coord.is_bool()) {
    whole_row(number(coord));
  } else if (coord.is_text() && digits_only(coord.as_text())) {
    whole_row(std::stoll(coord.as_text()));
  } else if (coord.is_text() && coord.as_text().find(':') != std::string::npos) {
    const std::string& t = coord.as_text();
    const auto colon = t.find(':');
    const std::string a = t.substr(0, colon), b = t.substr(colon + 1);
    const auto bad = [&] { return std::invalid_argument(t + " 不是有效的区域。"); };
    if (letters_only(a) && letters_only(b)) {
      int c1 = xlsx::column_index(a), c2 = xlsx::column_index(b);
      if (c1 > c2) std::swap(c1, c2);
      const std::int64_t last = ws.max_row();
      for (int c = c1; c <= c2; ++c)
        for (std::int64_t r = 1; r <= last; ++r) cells.push_back(&ws.cell(r, c));
    } else if (digits_only(a) && digits_only(b)) {
      std::int64_t r1 = std::stoll(a), r2 = std::stoll(b);
      if (r1 > r2) std::swap(r1, r2);
      if (r1 < 1 || r2 > xlsx::kMaxRow) throw bad();
      const int last = ws.max_column();
      for (std::int64_t r = r1; r <= r2; ++r)
        for (int c = 1; c <= last; ++c) cells.push_back(&ws.cell(r, c));
    } else {
      std::pair<std::int64_t, int> p1, p2;
      try {
        p1 = xlsx::parse_reference(a);
        p2 = xlsx::parse_reference(b);
      } catch (const std::invalid_argument&) {
        throw bad();
      }
      const auto [r1, r2] = std::minmax(p1.first, p2.first);
      const auto [c1, c2] = std::minmax(p1.second, p2.second);
      for (std::int64_t r = r1; r <= r2; ++r)
        for (int c = c1; c <= c2; ++c) cells.push_back(&ws.cell(r, c));
    }
  } else if (coord.is_text() && letters_only(coord.as_text())) {
    whole_column(xlsx::column_index(coord.as_text()));
  } else {
    const auto [r, c] = get_usable_coord(parse_coord(coord, filler.data_col()), ws.max_row(), ws);
    cells.push_back(&ws.cell(r, column_of(c)));
  }
  return cells;
}

// The columns from `a` to `b`, either way round.
std::vector<int> spanned(int a, int b) {
  if (a > b) std::swap(a, b);
  std::vector<int> out;
  for (int c = a; c <= b; ++c) out.push_back(c);
  return out;
}

}  // namespace

void set_style_to_ws(xlsx::Worksheet& ws, const FillerItem& item, const Filler& filler) {
  if (item.command == "replace_style" || item.command == "cover_style") {
    const bool replace = item.command == "replace_style";
    Styler& style = item.style ? *item.style : NoneStyle::instance();
    const Value& coord = arg(item.payload, 0);
    const std::vector<xlsx::Cell*> cells = style_cells(ws, coord, filler);
    try {
      for (xlsx::Cell* cell : cells) style.to_cell(*cell, replace);
    } catch (const std::invalid_argument& e) {
      // Named by where it was set: the styles of one flush are many.
      throw std::invalid_argument("工作表" + ws.title() + "中" + common::str(coord) +
                                  "的样式不能应用：" + e.what());
    }
  } else if (item.command == "set_width") {
    const Value& col = arg(item.payload, 0);
    const auto width = size_of(arg(item.payload, 1));
    if (col.is_int() || col.is_bool()) {
      ws.set_column_width(xlsx::column_index(xlsx::column_letter(static_cast<int>(number(col)))),
                          width);
      return;
    }
    if (!col.is_text()) throw common::TypeError("列只能是int或str：" + common::repr(col));
    std::vector<int> columns;
    std::string::size_type from = 0;
    const std::string& t = col.as_text();
    while (true) {
      const auto to = t.find(':', from);
      const std::string part = t.substr(from, to == std::string::npos ? to : to - from);
      columns.push_back(digits_only(part) ? xlsx::column_index(xlsx::column_letter(std::stoi(part)))
                                          : xlsx::column_index(part));
      if (to == std::string::npos) break;
      from = to + 1;
    }
    // "a:d" is the range from A to D, either way round, as for styles.
    if (columns.size() == 2) columns = spanned(columns[0], columns[1]);
    for (int c : columns) ws.set_column_width(c, width);
  } else if (item.command == "set_height") {
    const Value& row = arg(item.payload, 0);
    const auto height = size_of(arg(item.payload, 1));
    if (row.is_int() || row.is_bool()) {
      ws.set_row_height(number(row), height);
      return;
    }
    if (!row.is_text()) return;
    std::vector<std::int64_t> rows;
    std::string::size_type from = 0;
    const std::string& t = row.as_text();
    while (true) {
      const auto to = t.find(':', from);
      const std::string part = t.substr(from, to == std::string::npos ? to : to - from);
      if (!digits_only(part)) throw std::invalid_argument("行号只能是整数：" + part);
      rows.push_back(std::stoll(part));
      if (to == std::string::npos) break;
      from = to + 1;
    }
    if (rows.size() == 2) {
      if (rows[0] > rows[1]) std::swap(rows[0], rows[1]);
      if (rows[0] < 1 || rows[1] > xlsx::kMaxRow)
        throw std::invalid_argument(t + " 不是有效的区域。");
      for (std::int64_t r = rows[0]; r <= rows[1]; ++r) ws.set_row_height(r, height);
      return;
    }
    for (auto r : rows) ws.set_row_height(r, height);
  }
}

void Filler::_to_xlsx(const std::string& path) {
  auto [wb, new_file] = get_wb(*this);
  std::vector<std::string> tables;
  for (auto* ws : wb->worksheets()) tables.push_back(ws->title());
  const bool fit = fit_head();

  std::vector<Value> order;
  for (const auto& [key, list] : sheets_) order.push_back(key);
  for (const auto& [key, list] : style_sheets_)
    if (std::none_of(order.begin(), order.end(), [&wanted = key](const Value& k) {
          return k == wanted && k.kind() == wanted.kind();
        }))
      order.push_back(key);
  const auto find = [](const Sheets& sheets, const Value& key) -> const std::vector<FillerItem>* {
    for (const auto& [k, list] : sheets)
      if (k == key && k.kind() == key.kind()) return &list;
    return nullptr;
  };

  for (const Value& table : order) {
    auto [ws, new_sheet] = get_ws(*wb, table, tables, new_file);
    const auto* data = find(sheets_, table);
    const auto* styles = find(style_sheets_, table);
    int begin = 0;
    if (data && !data->empty())
      begin = get_xlsx_head(*this, new_file, new_sheet, item_value(data->front()), *ws, true).first;
    bool empty = ws->max_row() == 1;
    for (int c = 1; empty && c <= ws->max_column(); ++c)
      if (const auto* cell = ws->find(1, c); cell && cell->value()) empty = false;
    Value head;
    if (fit)
      if (auto it = sheet_heads_.find(ws->title()); it != sheet_heads_.end()) head = it->second;
    if (new_file) {
      if (const auto* a1 = ws->find(1, 1); !a1 || a1->value().is_none()) ws->cell(1, 1, "");
      wb->save(path);
      wb = xlsx::Workbook::load(path);
      ws = table ? &(*wb)[sheet_title(table)] : &wb->active();
      new_file = false;
    }
    if (data)
      for (std::size_t i = static_cast<std::size_t>(begin); i < data->size(); ++i) {
        set_data_to_ws(*ws, (*data)[i], empty, head, *this);
        empty = false;
      }
    if (styles)
      for (const auto& item : *styles) set_style_to_ws(*ws, item, *this);
  }
  wb->save(path);
}

// ---- spreadsheet key rows ----

namespace {

template <class Record, class Make>
std::vector<Record> xlsx_keys(Filler& filler, bool as_dict, Make make) {
  const KeySettings s = key_settings(filler);
  std::optional<std::string> sheet;
  if (s.table) sheet = common::str(s.table);
  // The sheet is read a row at a time, twice: first for its extent and its
  // head, then for the rows still to fill, so that a sheet of a million
  // rows never sits in memory whole.
  using Cells = std::vector<std::pair<int, Value>>;
  const auto read = [&](const auto& take) {
    if (!xlsx::Workbook::read_rows(s.path, sheet, take, {.data_only = true}))
      throw std::runtime_error("xlsx文件未包含此工作表：" + *sheet);
  };
  const auto at = [](const Cells& cells, std::int64_t c) -> Value {
    const auto it =
        std::lower_bound(cells.begin(), cells.end(), c,
                         [](const auto& cell, std::int64_t col) { return cell.first < col; });
    return it != cells.end() && it->first == c ? it->second : Value();
  };
  std::int64_t max_row = 0;
  int max_col = 1;
  Cells head_cells;
  read([&](std::int64_t r, const Cells& cells) {
    max_row = r;
    for (const auto& [c, v] : cells) max_col = std::max(max_col, c);
    if (r == s.head_row) head_cells = cells;
  });
  if (max_row == 0) max_row = 1;

  Value::Items titles;
  std::vector<std::int64_t> titled;
  if (as_dict) {
    int last = max_col;
    while (last >= 1 && at(head_cells, last).is_none()) --last;
    if (last < 1) last = max_col;  // no head cell has a value: nothing dropped
    for (int c = 1; c <= last; ++c) {
      if (!kept(s.key_cols, c)) continue;
      const Value v = at(head_cells, c);
      titles.push_back(v ? v : Value(xlsx::column_letter(c)));
      titled.push_back(c);
    }
    check_duplicates(titles, ", ");
  }

  std::vector<Record> out;
  const bool every = s.sign_col.is_bool();
  const auto take_row = [&](std::int64_t n, const Cells& cells) {
    const auto value = [&](std::int64_t c) -> Value {
      if (c < 1 || c > xlsx::kMaxColumn) return Value();
      return at(cells, c);
    };
    if (!every) {
      const bool same = value(number(s.sign_col)) == s.sign;
      if (same == static_cast<bool>(s.deny)) return;
    }
    if (s.key_cols.is_list())
      for (const auto& c : s.key_cols.items())
        if (number(c) > max_col)
          throw std::out_of_range("键列超出工作表的最后一列：" + std::to_string(number(c)));
    Value::Items values;
    if (as_dict) {
      for (auto c : titled) values.push_back(value(c));
    } else if (s.key_cols.is_list()) {
      for (const auto& c : s.key_cols.items()) values.push_back(value(number(c)));
    } else {
      for (int c = 1; c <= max_col; ++c) values.push_back(value(c));
    }
    out.push_back(make(n, std::move(values), titles));
  };
  // Rows without cells read as empty ones.
  std::int64_t next = s.begin_row;
  const Cells none;
  read([&](std::int64_t r, const Cells& cells) {
    if (r < next) return;
    for (; next < r && next <= max_row; ++next) take_row(next, none);
    if (r <= max_row) take_row(r, cells);
    next = r + 1;
  });
  for (; next <= max_row; ++next) take_row(next, none);
  return out;
}

}  // namespace

std::vector<FillerList> get_xlsx_keys(Filler& filler) {
  return xlsx_keys<FillerList>(filler, false, [](std::int64_t n, Value::Items v, const auto&) {
    return _make_list_data(n, std::move(v));
  });
}

std::vector<FillerDict> get_xlsx_dict_keys(Filler& filler) {
  return xlsx_keys<FillerDict>(filler, true, [](std::int64_t n, Value::Items v, const auto& t) {
    return _make_dict_data(n, std::move(v), t, Value());
  });
}

}  // namespace recorder
