// One worksheet: a sparse store of cells, row heights and column widths.
// A sheet is read from its part on first use; one that was only read, or
// never used, is saved as the bytes it came with.
#pragma once

#include <cstdint>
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
  void read_links(const pugi::xml_node& root);
  std::string write() const;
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
