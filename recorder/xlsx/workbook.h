// A spreadsheet workbook (xlsx): loaded from and saved to a file, with its
// worksheets, shared strings and style tables. What this layer does not
// model - other parts, elements and attributes - is kept and written back.
// A book and its sheets are used from one thread at a time.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "recorder/xlsx/package.h"
#include "recorder/xlsx/styles.h"
#include "recorder/xlsx/worksheet.h"

namespace pugi {
class xml_document;
}

namespace xlsx {

struct LoadOptions {
  // Formula cells read as their cached results instead of their formulas;
  // a book loaded so saves those results in place of the formulas.
  bool data_only = false;
  ReadLimits limits;
};

class Workbook {
 public:
  // A new book with one empty worksheet titled "Sheet".
  Workbook();
  ~Workbook();
  Workbook(const Workbook&) = delete;
  Workbook& operator=(const Workbook&) = delete;

  // A missing file is a file-not-found error; a file that is no readable
  // workbook an InvalidFileError naming the file and the part.
  static std::unique_ptr<Workbook> load(const std::filesystem::path& path,
                                        const LoadOptions& options = {});
  // The same for a writer's own target: opened once, never through a link at
  // it and only as a regular file, and what was opened is what is read.
  static std::unique_ptr<Workbook> load_target(const std::filesystem::path& path,
                                               const LoadOptions& options = {});
  // The same from the bytes of a file; `name` stands for it in messages.
  static std::unique_ptr<Workbook> load_bytes(std::string_view bytes, const std::string& name,
                                              const LoadOptions& options = {});

  // Writes the book to `path` through a new file in the same folder that is
  // then renamed into place.
  void save(const std::filesystem::path& path);
  // The bytes `save` would write.
  std::string save_bytes();
  // Refuses, before a save, a changed sheet of more cells than the book's
  // cell budget, which a later load with that budget could not read back:
  // a std::length_error naming the sheet and the budget.
  void check_cell_budget() const;

  // A streaming book keeps little of its rows in memory: a save, and an
  // append once a sheet holds many cells, write the rows out deflated, and a
  // later save writes only what came since. The rows stay readable and
  // changeable (they are read back when asked for), but a cell reference
  // taken before a save or an append may no longer be valid after it.
  void set_streaming(bool on) noexcept { streaming_ = on; }
  bool streaming() const noexcept { return streaming_; }

  // Gives `take(row, cells)` the rows of the worksheet `title` (none: the
  // active one) that hold cells, in order, reading its part a piece at a
  // time however large it is; `cells` are (column, value) pairs, read as a
  // load with `options` reads them. False when there is no such sheet.
  static bool read_rows(
      const std::filesystem::path& path, const std::optional<std::string>& title,
      const std::function<void(std::int64_t, const std::vector<std::pair<int, common::Value>>&)>&
          take,
      const LoadOptions& options = {});

  // The worksheets in order, without chartsheets.
  std::vector<Worksheet*> worksheets();
  // Every sheet title in order, chartsheets included.
  std::vector<std::string> sheetnames() const;
  // The worksheet of exactly this title; nullptr when there is none.
  Worksheet* find(std::string_view title);
  // The same, a common::KeyError when there is none.
  Worksheet& operator[](std::string_view title);
  bool is_chartsheet(std::string_view title) const;
  // The sheet shown first; when the file names a chartsheet or no sheet,
  // the first worksheet. A book of chartsheets alone has no active worksheet:
  // a std::invalid_argument.
  Worksheet& active();
  void set_active(const Worksheet& sheet);
  // Appends a worksheet; without a title it is "Sheet", "Sheet1", ... A
  // title longer than 31 characters, holding one of []:*?/\ or equal to
  // another sheet's title in any case is a std::invalid_argument.
  Worksheet& create_sheet(std::optional<std::string> title = std::nullopt);

  bool date1904() const noexcept { return date1904_; }
  bool data_only() const noexcept { return data_only_; }
  Stylesheet& styles() noexcept { return styles_; }

  // Checks `title` for a sheet; `self` is the sheet being renamed.
  void check_title(std::string_view title, const Worksheet* self) const;

 private:
  friend class Worksheet;
  friend class Cell;
  struct Sheet {
    std::string title;
    std::string part;
    std::string rid;
    bool chart = false;
    bool added = false;
    std::unique_ptr<Worksheet> ws;
  };
  struct Strings {
    std::vector<std::string> xml;   // each <si> as written
    std::vector<std::string> text;  // its text
    std::unordered_map<std::string, int> index;
    std::string prefix;      // of the loaded part's elements, with ":"
    std::string root_attrs;  // the loaded root's attributes but the counts, as written
    bool changed = false;
    std::vector<Deflated> pieces;  // the first `deflated` items, deflated
    std::size_t deflated = 0;
    int add(const std::string& s);
  };

  void read(std::string_view bytes, const std::string& name, const LoadOptions& options);
  void fresh();
  // Writes the package through `zip`.
  void write(ZipWriter& zip);
  // The shared strings part as deflated pieces, the items deflated before
  // kept from save to save.
  void strings_pieces(std::deque<Deflated>& made, std::vector<const Deflated*>& order);
  void renamed(const Worksheet& ws);

  std::string file_;
  Package package_;
  std::unique_ptr<pugi::xml_document> types_, rels_, book_, book_rels_;
  std::string book_part_ = "xl/workbook.xml";
  std::string styles_part_ = "xl/styles.xml";
  std::string strings_part_ = "xl/sharedStrings.xml";
  std::string prefix_;  // namespace prefix of the workbook part's elements
  std::vector<Sheet> sheets_;
  Stylesheet styles_;
  Strings strings_;
  bool date1904_ = false;
  bool data_only_ = false;
  bool book_changed_ = false;
  int active_ = 0;
  bool streaming_ = false;
  bool strings_stub_ = false;  // the package holds no copy of the shared strings part
  std::uint64_t max_cells_ = ReadLimits::kCellBudget;
  std::string source_;  // the file's bytes, while parts are left in them
};

}  // namespace xlsx
