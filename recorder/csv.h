// The one CSV dialect of the recorders: fields separated by one delimiter
// character, quoted with one quote character only when they hold the
// delimiter, the quote character, a carriage return or a line feed, quote
// characters doubled inside quotes, every record ended with CR LF. A record
// of one empty field is written as two quote characters, a record of no
// fields as a bare line end.
//
// Reading is lenient: a blank line is a record of no fields, text after a
// closing quote joins the field, a quote inside an unquoted field is kept, and
// the end of the input inside quotes ends the field.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/value.h"

namespace recorder {

struct CsvDialect {
  std::string delimiter = ",";    // one character (UTF-8)
  std::string quote_char = "\"";  // one character (UTF-8)
};

// Throws common::TypeError unless the delimiter and the quote character are
// one character each and differ, and the delimiter is no line break.
void check_dialect(const CsvDialect& dialect);

// A field's text: none empty, truth values "True"/"False", numbers in their
// text forms (`1.0`, `1e+16`), texts as they are, other kinds their text form.
std::string csv_field_text(const common::Value& v);

// Appends one record of `fields` with its CR LF to `out`.
void write_csv_record(std::string& out, const common::Value::Items& fields,
                      const CsvDialect& dialect);
// Appends one record of the values of the row `row` (a list, tuple or
// mapping), each as `csv_field_text` gives it after the cell-value cleaning
// of the recorders, with its CR LF. True when every text written is known to
// be well-formed UTF-8 (the check of the bytes can then be left out).
bool write_csv_row(std::string& out, const common::Value& row, const CsvDialect& dialect);
// The same for fields that are texts already.
void write_csv_record(std::string& out, const std::vector<std::string>& fields,
                      const CsvDialect& dialect);

// Reads the records of decoded text one by one. With `translate_newlines`,
// CR LF and a lone CR are read as LF first (inside quoted fields too);
// without it every line end is kept as it stands inside quoted fields.
class CsvReader {
 public:
  CsvReader(std::string_view text, const CsvDialect& dialect, bool translate_newlines = false);

  // The next record, none at the end of the text.
  std::optional<std::vector<std::string>> next();
  // Where the record that `next` returned last began and ended (its line end
  // included), as offsets into the text read (translated, when translating).
  std::size_t record_begin() const noexcept { return begin_; }
  std::size_t record_end() const noexcept { return pos_; }

 private:
  std::string translated_;
  std::string_view text_;
  std::string delimiter_, quote_;
  std::size_t pos_ = 0, begin_ = 0;
};

// Every record of `text`.
std::vector<std::vector<std::string>> read_csv(std::string_view text, const CsvDialect& dialect,
                                               bool translate_newlines = false);

}  // namespace recorder
