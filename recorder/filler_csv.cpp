// The filler's CSV half: queued items written into the cells of a CSV file,
// and the key rows read back from one.
#include <algorithm>
#include <mutex>
#include <stdexcept>

#include "common/errors.h"
#include "recorder/codec.h"
#include "recorder/csv.h"
#include "recorder/filler.h"
#include "recorder/filler_detail.h"
#include "recorder/sheet_tools.h"
#include "recorder/tools.h"
#include "recorder/xlsx/coordinates.h"

namespace recorder {

namespace fs = std::filesystem;
using common::Value;
using namespace filler_detail;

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
