// One cell of a worksheet: its value and its style items.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/value.h"
#include "recorder/xlsx/styles.h"

namespace xlsx {

class Worksheet;

class Cell {
 public:
  Cell(Worksheet& sheet, std::int64_t row, int column)
      : sheet_(&sheet), row_(row), column_(column) {}

  std::int64_t row() const noexcept { return row_; }
  int column() const noexcept { return column_; }
  std::string coordinate() const;
  Worksheet& parent() const noexcept { return *sheet_; }

  // None, a boolean, an integer, a real, a text or a date-time. A formula
  // cell reads as "=" and its formula, or as its cached result when the book
  // was loaded for values only; an error cell reads as its text ("#N/A").
  const common::Value& value() const noexcept { return value_; }
  // Stores `v` as it is: a text stays a text whatever it starts with, so that
  // recorded outside data never becomes a formula. A date-time gets a date
  // number format unless the cell has one. Kinds a cell cannot hold, control
  // characters other than tab, line feed and carriage return, and infinite or
  // undefined reals are a std::invalid_argument.
  void set_value(const common::Value& v);
  // Makes the cell a formula; a leading "=" is optional.
  void set_formula(std::string_view formula);
  bool is_formula() const noexcept { return type_ == Type::formula; }
  bool is_error() const noexcept { return type_ == Type::error; }
  // The formula text without "=", empty for other cells.
  const std::string& formula() const noexcept;

  Font font() const;
  void set_font(const Font& f);
  Border border() const;
  void set_border(const Border& b);
  Alignment alignment() const;
  void set_alignment(const Alignment& a);
  Fill fill() const;
  void set_fill(const Fill& f);
  std::string number_format() const;
  void set_number_format(std::string_view code);
  Protection protection() const;
  void set_protection(const Protection& p);

  // The cell's entry in the workbook's cell formats.
  const StyleRecord& style_record() const;
  // Sets the named-style reference and the two flags, keeping the items.
  void set_style_flags(int xfId, bool quotePrefix, bool pivotButton);
  // Gives the cell a whole entry whose indexes point into this cell's book.
  void set_style_record(const StyleRecord& r);
  int style_id() const noexcept { return xf_; }
  bool has_style() const noexcept { return xf_ != 0; }
  // Whether the value is a date-time because of the cell's number format.
  bool is_date() const noexcept { return value_.is_datetime(); }

 private:
  friend class Worksheet;
  enum class Type : char { plain, formula, error };
  void restyle(StyleRecord r);
  void touch();

  // What few cells have, apart, so that a sheet of plain values stays small.
  struct Extra {
    std::string formula;
    std::string formula_attrs;  // attributes of a loaded formula, as written
    std::string cached;         // the loaded formula's result: its type and <v>
    std::string attrs;          // attributes of the loaded cell this layer does not use
  };
  Extra& extra();
  const std::string& extra_attrs() const noexcept;

  Worksheet* sheet_;
  std::int64_t row_;
  int column_;
  Type type_ = Type::plain;
  int xf_ = 0;
  common::Value value_;
  std::unique_ptr<Extra> extra_;
};

}  // namespace xlsx
