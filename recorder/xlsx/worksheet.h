// One worksheet: a sparse store of cells, row heights and column widths.
// A sheet is read from its part on first use; one that was only read, or
// never used, is saved as the bytes it came with.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/value.h"
#include "recorder/xlsx/cell.h"
#include "recorder/xlsx/coordinates.h"
#include "recorder/xlsx/image.h"
#include "recorder/xlsx/package.h"

namespace pugi {
class xml_document;
class xml_node;
}  // namespace pugi

namespace xlsx {

class Workbook;
class Package;

class Worksheet {
 public:
  Worksheet(Workbook& book, std::string title);
  ~Worksheet();
  Worksheet(const Worksheet&) = delete;
  Worksheet& operator=(const Worksheet&) = delete;

  const std::string& title() const noexcept { return title_; }
  // Checked as `Workbook::create_sheet` checks a title.
  void set_title(std::string_view title);
  Workbook& parent() const noexcept { return *book_; }

  // The cell at (row, column), made when it does not exist yet; both count
  // from 1, and a place outside the sheet is a std::invalid_argument.
  Cell& cell(std::int64_t row, int column);
  // The same, then `set_value(value)`.
  Cell& cell(std::int64_t row, int column, const common::Value& value);
  // The cell at a reference such as "B7", made on first access.
  Cell& operator[](std::string_view reference);
  // The cell if it exists; nothing is made.
  const Cell* find(std::int64_t row, int column) const;
  // The cells of row `row` from column 1 to `max_column()`, made on access.
  std::vector<Cell*> row(std::int64_t row);

  // The highest row and column holding a cell; 1 for an empty sheet.
  std::int64_t max_row() const;
  int max_column() const;
  // The lowest ones; 1 for an empty sheet.
  std::int64_t min_row() const;
  int min_column() const;
  // Writes `values` into columns 1.. of the row after the last row that holds
  // a cell or was appended; an empty list uses up a row.
  void append(const std::vector<common::Value>& values);
  // The row that the last `append` wrote; 0 before any.
  std::int64_t last_appended() const noexcept { return appended_; }

  // Heights in points, widths in characters; none when unset.
  std::optional<double> row_height(std::int64_t row) const;
  void set_row_height(std::int64_t row, std::optional<double> height);
  std::optional<double> column_width(int column) const;
  void set_column_width(int column, std::optional<double> width);

  // The cell's hyperlink: an outside address, or "#" and the place of a link
  // inside the book; none without one.
  std::optional<std::string> hyperlink(std::int64_t row, int column) const;
  // Makes `target` the cell's link to an outside address (a cell without
  // value shows it), or with none removes the link and its relationship.
  void set_hyperlink(std::int64_t row, int column, std::optional<std::string> target);
  // Adds a picture whose top-left corner sits at the cell `anchor` ("C7"),
  // shown at its width and height in pixels. It joins the sheet's drawing,
  // whose pictures, charts and shapes stay.
  void add_image(Image image, std::string_view anchor);

  // The references of the sheet's merged ranges ("F1:H2"), as the file has
  // them; empty for a sheet made here.
  std::vector<std::string> merged_ranges() const;

  // Whether the sheet will be written anew on save.
  bool modified() const noexcept { return modified_; }
  // The cells the sheet holds, those a streaming book wrote out included.
  std::uint64_t cell_count() const;

 private:
  friend class Workbook;
  friend class Cell;
  struct RowInfo {
    std::optional<double> height;
    std::vector<std::pair<std::string, std::string>> attrs;  // kept as loaded
  };
  struct ColumnInfo {
    std::optional<double> width;
    std::vector<std::pair<std::string, std::string>> attrs;
    friend bool operator==(const ColumnInfo&, const ColumnInfo&) = default;
  };

  // For a sheet of a loaded book: its part and bytes, read on first use.
  void attach(std::string part, const std::string* bytes);
  void load() const;
  void parse();
  // Reads the rows of a sheetData element into the cells.
  void read_rows(const pugi::xml_node& data);
  // The same, `row_no` the row before the first row without a number.
  void read_rows(const pugi::xml_node& data, std::int64_t& row_no);
  // Parses `batch`, rows of the part, into the cells and empties it.
  void read_batch(std::string& batch, std::int64_t& row_no);
  // Reads the part a piece of rows at a time, giving each row holding cells
  // to `take`; the sheet keeps none of them.
  void stream_rows(
      const std::function<void(std::int64_t, const std::vector<std::pair<int, common::Value>>&)>&
          take);
  void read_links(const pugi::xml_node& root);
  // The cells a part's text holds, counted before it is parsed.
  std::uint64_t count_cells(std::string_view text) const;
  [[noreturn]] void throw_over_budget() const;
  // The sheet's XML before and after its rows.
  std::pair<std::string, std::string> frame() const;
  void row_xml(std::string& out, std::int64_t row, const RowInfo* info,
               const std::map<int, Cell>* cells) const;
  // Calls `take(row, info, cells)` for the rows in memory below `below`, in order.
  template <class Take>
  void each_row(std::int64_t below, Take take) const;
  // The part as deflated pieces to join, in `order`; pieces made for it go
  // to `made`. A streaming book's rows are written out and let go.
  void write_pieces(std::deque<Deflated>& made, std::vector<const Deflated*>& order);
  // Writes the rows in memory below `below` out as deflated pieces and lets
  // them go.
  void spill(std::int64_t below);
  // Reads back the written-out piece holding `row`, if one does.
  void unspill(std::int64_t row) const;
  // Writes the parts the sheet's links and new pictures need into `out`:
  // its relationships, its drawing, the media; `types` is the content-types
  // root. Called before `write`.
  void write_parts(Package& out, pugi::xml_node types, bool& types_changed);
  void touch() noexcept { modified_ = true; }
  Cell& make(std::int64_t row, int column);

  Workbook* book_;
  std::string title_;
  std::string part_;
  const std::string* bytes_ = nullptr;
  mutable bool loaded_ = true;
  bool modified_ = true;
  std::unique_ptr<pugi::xml_document> doc_;
  std::map<std::int64_t, std::map<int, Cell>> cells_;
  std::map<std::int64_t, RowInfo> rows_;
  std::map<int, ColumnInfo> columns_;
  std::int64_t appended_ = 0;  // the last row `append` wrote
  std::string prefix_;         // of the part's elements, with ":"

  // Rows a streaming book wrote out: each piece holds whole rows, and no row
  // in memory falls inside a piece's rows.
  struct Spilled {
    std::int64_t last = 0;                         // its last row
    std::int64_t first_cells = 0, last_cells = 0;  // its rows with cells; 0 for none
    int min_column = 0, max_column = 0;            // 0 for none
    std::size_t cells = 0;
    Deflated piece;
  };
  std::map<std::int64_t, Spilled> spilled_;  // by first row
  std::size_t in_memory_ = 0;                // cells in memory
  bool streamed_ = false;                    // the book's package holds no copy of the part
  // A streaming book writes its rows out once this many cells are in memory.
  static constexpr std::size_t kSpillCells = 100000;

  struct Link {
    std::string ref;                                         // as loaded ("A1", or a range)
    std::optional<std::string> target;                       // an outside address
    std::string location;                                    // a place inside the book
    std::vector<std::pair<std::string, std::string>> attrs;  // display, tooltip, ...
    std::string rid;                                         // set by write_parts
  };
  std::map<std::pair<std::int64_t, int>, Link> links_;
  struct NewImage {
    Image image;
    std::int64_t row;
    int column;
  };
  std::vector<NewImage> images_;
  std::string drawing_rid_;  // the relationship of a drawing this layer made
};

}  // namespace xlsx
