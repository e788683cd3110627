// The filler's spreadsheet half: queued items written into a workbook's
// cells, and the key rows read back from one.
#include <algorithm>
#include <cmath>
#include <mutex>
#include <stdexcept>

#include "common/errors.h"
#include "recorder/filler.h"
#include "recorder/filler_detail.h"
#include "recorder/sheet_tools.h"
#include "recorder/tools.h"
#include "recorder/xlsx/coordinates.h"
#include "recorder/xlsx/workbook.h"

namespace recorder {

namespace fs = std::filesystem;
using common::Value;
using namespace filler_detail;

namespace {

// An empty text is refused, so the number conversions that follow this check get at least one
// digit. A sign or a space fails it as well: "12" passes, "-1" does not.
bool digits_only(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// None stays distinct from zero: it reaches the sheet as an empty optional, while 0 arrives as
// 0.0.
std::optional<double> size_of(const Value& v) {
  if (v.is_none()) return std::nullopt;
  return v.as_double();
}

bool letters_only(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  });
}

// The range is checked on the 64-bit number, before the cast to int could change its value.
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

// Values run rightwards from column `c`: two values at column 3 go to C and D. Each cell is
// checked just before it is set, so a throw partway leaves the earlier cells of the row changed in
// memory.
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
  // A blank sheet still reports a last row of 1, so `empty` is what tells it from a sheet with one
  // filled row. Passing 0 keeps row 1 available to the first new row.
  const std::int64_t last_row = empty ? 0 : ws.max_row();
  const std::vector<MergedRange> merged = merged_ranges(ws);
  if (item.command == "set_link" || item.command == "set_img") {
    // The coordinate of a command is parsed here, with the data column in force at write time;
    // value items bring one that was parsed when they were queued.
    const auto [row, col] =
        get_usable_coord(parse_coord(arg(item.payload, 0), filler.data_col()), last_row, ws);
    const int column = column_of(col);
    if (item.command == "set_link") {
      check_unmerged(merged, row, column);
      xlsx::Cell& cell = ws.cell(row, column);
      // Must be read before the hyperlink is changed below; the choice of style depends on the
      // earlier state.
      const bool had_link = ws.hyperlink(row, column).has_value();
      const Value& link = arg(item.payload, 1);
      const Value& content = arg(item.payload, 2);
      if (link.is_none())
        ws.set_hyperlink(row, column, std::nullopt);
      else
        ws.set_hyperlink(row, column, common::str(process_content(link, true)));
      // Content of none leaves the cell's value as it is, so a link can be changed without
      // touching the text.
      if (!content.is_none()) cell.set_value(process_content(content, true));
      const auto style = filler.link_style();
      // A link gets the link style in cover mode. Without a link the look is cleared only if the
      // cell had one before, so a cell that was never linked keeps its own style.
      if (link && style)
        style->to_cell(cell, false);
      else if (!link && had_link)
        NoneStyle::instance().to_cell(cell, false);
      return;
    }
    xlsx::Image picture = xlsx::Image::load(common::str(arg(item.payload, 1)));
    const Value& w = arg(item.payload, 2);
    const Value& h = arg(item.payload, 3);
    // The picture's own size is copied first because the branches below overwrite it while
    // scaling.
    const double own_w = picture.width, own_h = picture.height;
    if (w && h) {
      picture.width = w.as_double();
      picture.height = h.as_double();
    } else if (w) {
      // Keeps the proportions, cut to whole pixels: a 200 by 100 picture given width 50 gets
      // height trunc(100 * (50 / 200)) = 25.
      picture.height = std::trunc(own_h * (w.as_double() / own_w));
      picture.width = w.as_double();
    } else if (h) {
      picture.width = std::trunc(own_w * (h.as_double() / own_h));
      picture.height = h.as_double();
    }
    ws.add_image(std::move(picture), xlsx::column_letter(column) + std::to_string(row));
    return;
  }

  // Resolved against the last row as it is now, which includes rows added by earlier items of the
  // same write.
  const auto [row, col] = get_usable_coord(item.coord, last_row, ws);
  const auto& rows = item.payload.items();
  const bool by_head = head.is_list() && !head.items().empty();
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const std::int64_t r = row + static_cast<std::int64_t>(k);
    const Value& one = rows[k];
    if (one.is_dict()) {
      if (by_head) {
        // With a head, a title's position decides the column and the item's own column is not
        // used. For titles a, b, c the mapping {c: 3, x: 9} writes 3 into column C; A and B keep
        // their content, and x is dropped because no title matches it.
        const auto& titles = head.items();
        for (std::size_t p = 0; p < titles.size(); ++p)
          if (const Value* v = one.find(titles[p])) {
            const int column = column_of(static_cast<std::int64_t>(p) + 1);
            check_unmerged(merged, r, column);
            ws.cell(r, column, process_content(*v, true));
          }
        continue;
      }
      // Without a head the keys are ignored and the values are laid out in entry order from the
      // item's column.
      Value::Items values;
      for (const auto& [key, v] : one.entries()) values.push_back(v);
      write_row_values(ws, merged, r, col, values);
    } else {
      write_row_values(ws, merged, r, col, one.items());
    }
  }
}

namespace {

// Turns a style coordinate into cells. The order of the tests matters: "3" is a row and "B" a
// column, and only what matches no row, column or range form is parsed as a single cell. The
// pointers are held while later `ws.cell` calls run, so the sheet must not move its cells, and
// they must be used before the workbook is replaced.
std::vector<xlsx::Cell*> style_cells(xlsx::Worksheet& ws, const Value& coord,
                                     const Filler& filler) {
  std::vector<xlsx::Cell*> cells;
  const auto whole_row = [&](std::int64_t r) {
    if (r < 1 || r > xlsx::kMaxRow)
      throw std::invalid_argument("行号超出范围：" + std::to_string(r));
    // A whole row ends at the sheet's last column, read once before the loop, and not at the
    // format's limit. Values written earlier in the same write have already widened it.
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
      // Either order works: "D:B" covers columns B to D, each down to the sheet's last row.
      int c1 = xlsx::column_index(a), c2 = xlsx::column_index(b);
      if (c1 > c2) std::swap(c1, c2);
      const std::int64_t last = ws.max_row();
      for (int c = c1; c <= c2; ++c)
        for (std::int64_t r = 1; r <= last; ++r) cells.push_back(&ws.cell(r, c));
    } else if (digits_only(a) && digits_only(b)) {
      std::int64_t r1 = std::stoll(a), r2 = std::stoll(b);
      if (r1 > r2) std::swap(r1, r2);
      // After the swap `r1` is the smaller number, so testing one end against each limit covers
      // both.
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
        // Rethrown so that the message names the whole range and not just the half that failed to
        // parse.
        throw bad();
      }
      // Any two opposite corners will do: "D4:B2" gives rows 2 to 4 and columns B to D, nine
      // cells. `std::minmax` returns references into `p1` and `p2`, so both must outlive the
      // loops.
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
    // A null style stands for clearing, which the shared `NoneStyle` instance carries out through
    // the same call.
    Styler& style = item.style ? *item.style : NoneStyle::instance();
    const Value& coord = arg(item.payload, 0);
    // All cells are collected before the first is styled, so a bad coordinate throws while no look
    // has changed.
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
    // Splits at each colon. For "a:d" the first turn takes "a" and moves `from` to 2; the second
    // finds no further colon, takes "d" and ends the loop. Each part may be digits or letters.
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
    // Only exactly two parts form a range. One part sets that column, and "a:c:e" sets A, C and E
    // without the columns between them.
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
      // Rejects empty parts too, as in "3:", before `std::stoll` sees them.
      if (!digits_only(part)) throw std::invalid_argument("行号只能是整数：" + part);
      rows.push_back(std::stoll(part));
      if (to == std::string::npos) break;
      from = to + 1;
    }
    // "5:2" becomes rows 2 to 5, and both ends are checked before any height is set.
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

// Sheets are handled one after another: head first, then queued data, then styles and sizes, with
// the final save after the last sheet. That order lets a style over a row or column reach the
// cells this write adds.
void Filler::_to_xlsx(const std::string& path) {
  auto [wb, new_file] = get_wb(*this);
  std::vector<std::string> tables;
  for (auto* ws : wb->worksheets()) tables.push_back(ws->title());
  const bool fit = fit_head();

  // Sheets with data come first in their queue order, followed by those that have only styles.
  // Keys must match in kind as well as value, so keys of different kinds keep separate queues even
  // if they compare equal.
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
    // The head step returns the index of the first item still to be written, so an item it has
    // used up for the head is not written again.
    if (data && !data->empty())
      begin = get_xlsx_head(*this, new_file, new_sheet, item_value(data->front()), *ws, true).first;
    // Tested after the head step, so a head just written counts as content. One row whose cells
    // hold no true value still counts as empty.
    bool empty = ws->max_row() == 1;
    for (int c = 1; empty && c <= ws->max_column(); ++c)
      if (const auto* cell = ws->find(1, c); cell && cell->value()) empty = false;
    Value head;
    if (fit)
      if (auto it = sheet_heads_.find(ws->title()); it != sheet_heads_.end()) head = it->second;
    // A new workbook is saved and loaded again before its data is written. This replaces `wb`, so
    // `ws` would point into the old workbook unless fetched again. Clearing `new_file` limits the
    // step to the first sheet. `empty` was settled earlier, so the blank text put in A1 does not
    // push the first row down.
    if (new_file) {
      if (const auto* a1 = ws->find(1, 1); !a1 || a1->value().is_none()) ws->cell(1, 1, "");
      wb->save(path);
      wb = xlsx::Workbook::load_target(path);
      ws = table ? &(*wb)[sheet_title(table)] : &wb->active();
      new_file = false;
    }
    if (data)
      for (std::size_t i = static_cast<std::size_t>(begin); i < data->size(); ++i) {
        set_data_to_ws(*ws, (*data)[i], empty, head, *this);
        // Once one item is in, later ones must start from the real last row; left true, the flag
        // would have them all resolved against row 0.
        empty = false;
      }
    if (styles)
      for (const auto& item : *styles) set_style_to_ws(*ws, item, *this);
  }
  // Runs once all sheets are done, because styles over ranges can add cells just as values do, and
  // before the save that would store them.
  wb->check_cell_budget();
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
  // A binary search, so the cells must come in rising column order. With cells in columns 1 and 4,
  // asking for 2 lands on 4, which does not match, and gives none.
  const auto at = [](const Cells& cells, std::int64_t c) -> Value {
    const auto it =
        std::lower_bound(cells.begin(), cells.end(), c,
                         [](const auto& cell, std::int64_t col) { return cell.first < col; });
    return it != cells.end() && it->first == c ? it->second : Value();
  };
  std::int64_t max_row = 0;
  int max_col = 1;
  Cells head_cells;
  // Rows must arrive in rising order, since the last one seen becomes `max_row`. The head row is
  // copied because it is needed after this pass ends.
  read([&](std::int64_t r, const Cells& cells) {
    max_row = r;
    for (const auto& [c, v] : cells) max_col = std::max(max_col, c);
    if (r == s.head_row) head_cells = cells;
  });
  // A sheet without any rows is treated as having one empty row.
  if (max_row == 0) max_row = 1;

  Value::Items titles;
  std::vector<std::int64_t> titled;
  if (as_dict) {
    // Columns after the last head cell with a value are dropped: with heads in A and C and data as
    // far as E, the titles cover A to C, and B is titled by its letter.
    int last = max_col;
    while (last >= 1 && at(head_cells, last).is_none()) --last;
    if (last < 1) last = max_col;  // no head cell has a value: nothing dropped
    for (int c = 1; c <= last; ++c) {
      if (!kept(s.key_cols, c)) continue;
      const Value v = at(head_cells, c);
      titles.push_back(v ? v : Value(xlsx::column_letter(c)));
      // Grows in step with `titles`, so the values read by these columns line up with their
      // titles.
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
      // A missing sign cell reads as none and so equals a sign of none. With `deny` false a filled
      // cell gives `same` false, the two are equal and the row is skipped; with `deny` true the
      // empty ones are skipped instead.
      const bool same = value(number(s.sign_col)) == s.sign;
      if (same == static_cast<bool>(s.deny)) return;
    }
    // Checked only for a row that is taken: key column 6 on a sheet ending at column 4 throws at
    // the first match, and not at all when no row matches.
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
      // Runs to the widest column of the whole sheet, so each record has the same length, with
      // none for absent cells.
      for (int c = 1; c <= max_col; ++c) values.push_back(value(c));
    }
    out.push_back(make(n, std::move(values), titles));
  };
  // Rows without cells read as empty ones.
  std::int64_t next = s.begin_row;
  const Cells none;
  read([&](std::int64_t r, const Cells& cells) {
    if (r < next) return;
    // Fills gaps in the stored rows. Starting at 2 with rows 2 and 5 present, row 2 leaves `next`
    // at 3, then row 5 first yields 3 and 4 as empty rows. The `max_row` bound holds the second
    // pass to the extent found by the first.
    for (; next < r && next <= max_row; ++next) take_row(next, none);
    if (r <= max_row) take_row(r, cells);
    next = r + 1;
  });
  // Reached with rows left over when the sheet has none stored: `max_row` was raised to 1, so a
  // begin row of 1 still yields that row.
  for (; next <= max_row; ++next) take_row(next, none);
  return out;
}

}  // namespace

std::vector<FillerList> get_xlsx_keys(Filler& filler) {
  return xlsx_keys<FillerList>(filler, false, [](std::int64_t n, Value::Items v, const auto&) {
    return _make_list_data(n, std::move(v));
  });
}

// Absent cells are padded with none here, where the CSV reader pads with an empty text.
std::vector<FillerDict> get_xlsx_dict_keys(Filler& filler) {
  return xlsx_keys<FillerDict>(filler, true, [](std::int64_t n, Value::Items v, const auto& t) {
    return _make_dict_data(n, std::move(v), t, Value());
  });
}

}  // namespace recorder
