#include "recorder/recorder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "recorder/codec.h"
#include "recorder/json_rows.h"
#include "recorder/sheet_tools.h"
#include "recorder/tools.h"
#include "recorder/xlsx/workbook.h"

namespace recorder {

namespace fs = std::filesystem;
using common::Value;

namespace {

using Styles = std::vector<std::shared_ptr<Styler>>;

bool is_row(const Value& v) { return v.is_list() || v.is_tuple() || v.is_dict(); }

// Whether the type held is xlsx, asked for every row: a compare of a known
// length, where comparing with a C string calls the library's memcmp.
bool holds_xlsx(const std::optional<std::string>& type) {
  return type && type->size() == 4 && std::memcmp(type->data(), "xlsx", 4) == 0;
}

bool has_style(const RowStyle& style) {
  if (const auto* one = std::get_if<std::shared_ptr<CellStyle>>(&style)) return *one != nullptr;
  if (const auto* list = std::get_if<Styles>(&style)) return !list->empty();
  return false;
}

// The styles of one row of `count` values.
Styles style_handle(const RowStyle& style, std::size_t count) {
  if (const auto* one = std::get_if<std::shared_ptr<CellStyle>>(&style))
    return *one ? Styles(count, *one) : Styles();
  if (const auto* list = std::get_if<Styles>(&style)) return *list;
  return {};
}

std::size_t row_width(const Value& row) {
  return row.is_dict() ? row.entries().size() : row.items().size();
}

void set_style(const std::optional<double>& height, const Styles& styles, xlsx::Worksheet& ws,
               std::int64_t row) {
  if (height) ws.set_row_height(row, height);
  for (std::size_t k = 0; k < styles.size(); ++k)
    if (styles[k]) styles[k]->to_cell(ws.cell(row, static_cast<int>(k) + 1));
}

// Grows `head` by the keys of the mapping `row` that it lacks when automatic
// new columns are on; true when the key set and the head differed. The first
// new key goes no nearer than position `end` (from 0): the columns before it
// are taken, and the head holds none for them.
bool grow_head(Value::Items& head, const Value& row, std::size_t end = 0) {
  bool differ = false;
  const std::size_t before = head.size();
  for (const auto& [k, v] : row.entries()) {
    if (std::find(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(before), k) ==
        head.begin() + static_cast<std::ptrdiff_t>(before)) {
      if (head.size() < end) head.resize(end);
      head.push_back(k);
      differ = true;
    }
  }
  if (!differ)
    for (std::size_t i = 0; i < before; ++i)
      if (!row.find(head[i])) return true;
  return differ;
}

// The row's values under the head's names, `missing` where it has none.
Value::Items fit_to(const Value::Items& head, const Value& row, const Value& missing) {
  Value::Items out;
  out.reserve(head.size());
  for (const auto& name : head) {
    const Value* v = row.find(name);
    out.push_back(v ? *v : missing);
  }
  return out;
}

// Text-mode line ends.
std::string text_mode(std::string text) {
  if (kLineEnd == "\n") return text;
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n')
      out += kLineEnd;
    else
      out += c;
  }
  return out;
}

}  // namespace

RecorderSetter& RecorderSetter::follow_styles(bool on_off) {
  std::lock_guard lock(_recorder.cache_mutex_);
  _recorder.follow_styles_ = on_off;
  return *this;
}

RecorderSetter& RecorderSetter::col_height(std::optional<double> height) {
  std::lock_guard lock(_recorder.cache_mutex_);
  _recorder.col_height_ = height;
  return *this;
}

RecorderSetter& RecorderSetter::styles(RowStyle styles) {
  _recorder.record();
  std::lock_guard lock(_recorder.cache_mutex_);
  _recorder.follow_styles_ = false;
  _recorder.style_ = std::move(styles);
  return *this;
}

RecorderSetter& RecorderSetter::fit_head(bool on_off, bool add_new) {
  SheetLikeSetterBase::fit_head(on_off);
  std::lock_guard lock(_recorder.cache_mutex_);
  _recorder.auto_new_col_ = add_new;
  return *this;
}

std::unique_ptr<Recorder> Recorder::create(const fs::path& path,
                                           std::optional<std::int64_t> cache_size) {
  return _made(std::unique_ptr<Recorder>(new Recorder(cache_size)), path);
}

Recorder::~Recorder() { _final_record(); }

RecorderSetter& Recorder::set() {
  std::call_once(setter_once_, [&] { setter_ = std::make_unique<RecorderSetter>(*this); });
  return *setter_;
}

bool Recorder::follow_styles() const {
  std::lock_guard lock(cache_mutex_);
  return follow_styles_;
}

std::optional<double> Recorder::col_height() const {
  std::lock_guard lock(cache_mutex_);
  return col_height_;
}

bool Recorder::auto_new_col() const {
  std::lock_guard lock(cache_mutex_);
  return auto_new_col_;
}

void Recorder::_cache_clear() {
  rows_.clear();
  sheets_.clear();
}

void Recorder::_reshape(bool xlsx) {
  _cache_clear();
  xlsx_cache_ = xlsx;
}

std::string Recorder::_cache_text() const {
  if (!xlsx_cache_) return common::repr(Value::list(rows_));
  Value::Entries entries;
  for (const auto& [key, rows] : sheets_) entries.emplace_back(key, Value::list(rows));
  return common::repr(Value::dict(std::move(entries)));
}

void Recorder::add_data(const Value& data, const Value& table) { _add_data(data, nullptr, table); }

void Recorder::add_data(Value&& data, const Value& table) { _add_data(data, &data, table); }

void Recorder::_add_data(const Value& data, Value* given, const Value& table) {
  _add([&]() -> std::int64_t {
    _require_cache();
    const bool xlsx = holds_xlsx(_type_held());
    if (xlsx != xlsx_cache_) throw std::runtime_error("文件类型已改变，请重新设置保存路径。");
    const Value one = is_row(data) ? Value() : Value::tuple({data});
    const Value& d = is_row(data) ? data : one;

    const bool empty = d.is_dict() ? d.entries().empty() : d.items().empty();
    const bool one_row = empty || d.is_dict() || !is_row(d.items().front());
    // One row given away and nothing to put around it is the row itself.
    const auto the_row = [&] {
      if (given && &d == &data && !before_ && !after_) return std::move(*given);
      return data_to_list_or_dict(before_, after_, d);
    };
    if (!xlsx && one_row) {
      rows_.push_back(empty ? Value::list() : the_row());
      return 1;
    }
    std::vector<Value> rows;
    if (empty) {
      rows.push_back(Value::list());
    } else if (one_row) {
      rows.push_back(the_row());
    } else {
      const bool extra = static_cast<bool>(after_) || static_cast<bool>(before_);
      rows.reserve(d.items().size());
      for (const auto& item : d.items())
        rows.push_back(extra ? data_to_list_or_dict(before_, after_, item)
                             : data_to_list_or_dict_simplify(item));
    }
    const auto count = static_cast<std::int64_t>(rows.size());

    if (!xlsx) {
      if (rows_.empty())
        rows_ = std::move(rows);
      else
        std::move(rows.begin(), rows.end(), std::back_inserter(rows_));
      return count;
    }
    const Value key = table.is_none() ? table_ : table.is_bool() ? Value() : table;
    auto it = std::find_if(sheets_.begin(), sheets_.end(), [&](const auto& s) {
      return s.first == key && s.first.kind() == key.kind();
    });
    if (it == sheets_.end()) {
      sheets_.emplace_back(key, std::vector<Value>());
      it = std::prev(sheets_.end());
    }
    std::move(rows.begin(), rows.end(), std::back_inserter(it->second));
    return count;
  });
}

void Recorder::_record(const std::string& path) {
  const auto type = this->type();
  if (type == "csv")
    _to_csv(path);
  else if (type == "xlsx")
    _to_xlsx(path);
  else if (type == "txt")
    _to_txt(path);
  else if (type == "jsonl")
    _to_jsonl(path);
  else if (type == "json")
    _to_json(path);
}

void Recorder::_to_csv(const std::string& path) {
  std::string encoding;
  CsvDialect dialect;
  std::int64_t head_row = 1;
  bool fit = false, auto_new = false;
  {
    std::lock_guard lock(cache_mutex_);
    encoding = encoding_;
    dialect = {delimiter_, quote_char_};
    head_row = head_row_;
    fit = fit_head_;
    auto_new = auto_new_col_;
  }
  check_dialect(dialect);
  const auto saved_head = csv_head_;
  const bool saved_exists = _file_exists();
  try {
    if (csv_head_ && !_file_exists())
      create_csv(*this);
    else if (!csv_head_)
      get_csv_head(*this, rows_.empty() ? nullptr : &rows_.front());

    Value head = *csv_head_;
    if (head.is_tuple()) head = Value::list(head.items());
    const bool fitting = fit && head.is_list() && !head.items().empty();
    bool rewrite = false;
    std::string& text = batch_;
    text.clear();
    const Value empty_text("");
    // Whether the batch's texts were all found to be UTF-8 on the way, so
    // that the encoding need not read the batch again.
    bool utf8 = true;
    for (const auto& row : rows_) {
      if (fitting && row.is_dict()) {
        if (auto_new && grow_head(head.items(), row)) rewrite = true;
        Value::Items fields = fit_to(head.items(), row, empty_text);
        for (auto& f : fields) f = process_content(f);
        write_csv_record(text, fields, dialect);
        utf8 = false;
      } else if (!write_csv_row(text, row, dialect)) {
        utf8 = false;
      }
    }

    if (rewrite) {
      // The rows and the grown head in one replacement: a head that cannot
      // be written leaves no rows behind for the retry to add again.
      std::string whole = decode_text(read_file(path), encoding);
      if (!whole.empty() && whole.back() != '\n' && whole.back() != '\r') whole += "\r\n";
      whole += text;
      std::string head_record;
      write_csv_record(head_record, ok_list(head), dialect);
      replace_file(
          path, encode_text(replace_csv_record(whole, head_record, head_row, dialect), encoding));
      csv_head_ = head;
    } else {
      FileAppend file(path, encoding);
      // A last line without its end would merge with the first new record.
      if (!file.at_line_start()) text.insert(0, "\r\n");
      encode_in_place(text, encoding, file.empty(), utf8);
      file.write(text);
    }
  } catch (...) {
    csv_head_ = saved_head;
    _set_file_exists(saved_exists);
    throw;
  }
}

void Recorder::_to_xlsx(const std::string& path) {
  RowStyle style;
  std::optional<double> height;
  bool follow = false, fit = false, auto_new = false;
  {
    std::lock_guard lock(cache_mutex_);
    style = style_;
    height = col_height_;
    follow = follow_styles_;
    fit = fit_head_;
    auto_new = auto_new_col_;
  }
  const std::int64_t head_row = this->head_row();
  const bool styled = has_style(style) || (height && *height != 0);
  const auto saved_heads = sheet_heads_;
  const bool saved_exists = _file_exists();
  try {
    std::shared_ptr<xlsx::Workbook> wb;
    bool new_file = false;
    refuse_link(path);
    // The book the last write saved stands for the file while the file is
    // what that write left; a file changed since is read again.
    const auto stamp = stamp_of(path);
    if (kept_book_ && kept_path_ == path && stamp && *stamp == kept_stamp_) {
      wb = std::move(kept_book_);
      _mark_file_exists(true);
    } else {
      kept_book_.reset();
      auto [loaded, made] = get_wb(*this);
      wb = std::move(loaded);
      new_file = made;
    }
    // Rows written out at each save are let go, and only what came since is
    // written at the next one.
    wb->set_streaming(true);
    std::vector<std::string> tables;
    for (auto* ws : wb->worksheets()) tables.push_back(ws->title());
    for (const auto& [key, rows] : sheets_) {
      if (rows.empty()) continue;
      auto [ws, new_sheet] = get_ws(*wb, key, tables, new_file);
      auto [begin, new_head] = get_xlsx_head(*this, new_file, new_sheet, rows.front(), *ws);
      // Where this write put the head, if it made one: row 1.
      const bool made_here = new_file || new_sheet || new_head;
      const bool head_in_row1 = made_here && rows.front().is_dict() && row_width(rows.front()) > 0;
      if (new_head && styled)
        set_style(height, style_handle(style, static_cast<std::size_t>(ws->max_column())), *ws, 1);
      if ((new_file || new_sheet) && styled) {
        begin = 1;
        ws->append(ok_list(rows.front(), true));
        if (head_in_row1) set_style(height, style_handle(style, row_width(rows.front())), *ws, 1);
        set_style(height, style_handle(style, row_width(rows.front())), *ws, ws->last_appended());
      }

      Styles follow_styles;
      std::optional<double> follow_height;
      if (follow) {
        const std::int64_t last = ws->max_row();
        for (int c = 1; c <= ws->max_column(); ++c) {
          const xlsx::Cell* cell = ws->find(last, c);
          follow_styles.push_back(cell ? std::make_shared<CellStyleCopier>(*cell) : nullptr);
        }
        follow_height = ws->row_height(last);
      }

      Value* head = nullptr;
      if (auto it = sheet_heads_.find(ws->title());
          fit && it != sheet_heads_.end() && it->second.is_list() && !it->second.items().empty())
        head = &it->second;
      bool rewrite = false;
      // A title written into a cell that a merged range covers would not show:
      // new titles go right of the merged ranges across the head row.
      std::size_t taken = 0;
      if (head && auto_new)
        if (const std::int64_t at = head_in_row1 ? 1 : head_row; at >= 1)
          taken = head_end(*ws, at, 0);
      for (std::size_t i = static_cast<std::size_t>(begin); i < rows.size(); ++i) {
        const Value& row = rows[i];
        Value fitted;
        if (head && row.is_dict()) {
          if (auto_new && grow_head(head->items(), row, taken)) rewrite = true;
          fitted = Value::list(fit_to(head->items(), row, Value()));
        }
        const Value& placed = fitted.is_none() ? row : fitted;
        ws->append(ok_list(placed, true));
        const std::int64_t at = ws->last_appended();
        if (follow)
          set_style(follow_height, follow_styles, *ws, at);
        else if (styled)
          set_style(height, style_handle(style, row_width(placed)), *ws, at);
      }
      if (rewrite) {
        const std::int64_t at = head_in_row1 ? 1 : head_row;
        if (at < 1) throw std::invalid_argument("表头行号不能小于1。");
        for (int c = 1; c <= ws->max_column(); ++c)
          if (ws->find(at, c)) ws->cell(at, c, Value());
        int column = 1;
        for (const auto& entry : head->items()) ws->cell(at, column++, entry);
      }
      new_file = false;
    }
    wb->check_cell_budget();
    wb->save(path);
    if (const auto saved = stamp_of(path)) {
      kept_book_ = std::move(wb);
      kept_path_ = path;
      kept_stamp_ = *saved;
    }
  } catch (...) {
    // The kept book may hold rows this write added: the next one reads the file.
    kept_book_.reset();
    sheet_heads_ = saved_heads;
    _set_file_exists(saved_exists);
    throw;
  }
}

void Recorder::_to_txt(const std::string& path) {
  const std::string encoding = this->encoding();
  std::string text;
  for (const auto& row : rows_) {
    bool first = true;
    const auto put = [&](const Value& v) {
      if (!first) text += ' ';
      first = false;
      text += common::str(v);
    };
    if (row.is_dict())
      for (const auto& [k, v] : row.entries()) put(v);
    else
      for (const auto& v : row.items()) put(v);
    text += '\n';
  }
  FileAppend file(path);
  file.write(encode_text(text_mode(std::move(text)), encoding, file.empty()));
  // The file is there now: backups copy it as they copy the other kinds.
  _set_file_exists(true);
}

void Recorder::_to_jsonl(const std::string& path) {
  const std::string encoding = this->encoding();
  std::string text;
  for (const auto& row : rows_) {
    write_json(text, row);
    text += '\n';
  }
  FileAppend file(path);
  file.write(encode_text(text_mode(std::move(text)), encoding, file.empty()));
  // The file is there now: backups copy it as they copy the other kinds.
  _set_file_exists(true);
}

void Recorder::_to_json(const std::string& path) {
  const std::string encoding = this->encoding();
  std::vector<std::string> elements;
  if (_file_exists() || fs::exists(path))
    elements = read_json_array(decode_text(read_file(path), encoding));
  std::string text = "[";
  bool first = true;
  for (const auto& e : elements) {
    if (!first) text += ", ";
    first = false;
    text += e;
  }
  for (const auto& row : rows_) {
    if (!first) text += ", ";
    first = false;
    if (row.is_dict()) {
      Value::Entries cleaned;
      cleaned.reserve(row.entries().size());
      for (const auto& [k, v] : row.entries()) cleaned.emplace_back(k, process_content(v));
      write_json(text, Value::dict(std::move(cleaned)));
    } else {
      Value::Items cleaned;
      cleaned.reserve(row.items().size());
      for (const auto& v : row.items()) cleaned.push_back(process_content(v));
      write_json(text, Value::list(std::move(cleaned)));
    }
  }
  text += "]";
  replace_file(path, encode_text(text, encoding));
  _set_file_exists(true);
}

}  // namespace recorder
