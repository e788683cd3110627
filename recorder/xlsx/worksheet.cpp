/*
 * Turns a worksheet part into cells, row and column settings and links, and back into XML. On
 * first use a scanner cuts out the rows, which are parsed in batches into `cells_` and `rows_`;
 * the rest stays a document in `doc_`. A streaming book also keeps rows deflated in `spilled_`,
 * and access to such a row reads its run back first. In a save, `write_parts` must precede
 * `write_pieces`, since it assigns the relationship ids that `frame` writes. Writing rows adds to
 * the book's shared strings, so that table has to be written after the sheets.
 */
#include "recorder/xlsx/worksheet.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <stdexcept>

#include <pugixml.hpp>

#include "recorder/xlsx/coordinates.h"
#include "recorder/xlsx/numbers.h"
#include "recorder/xlsx/package.h"
#include "recorder/xlsx/workbook.h"

namespace xlsx {

namespace {

constexpr const char* kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

// The children of a worksheet in the order the file format requires.
constexpr std::string_view kOrder[] = {"sheetPr",
                                       "dimension",
                                       "sheetViews",
                                       "sheetFormatPr",
                                       "cols",
                                       "sheetData",
                                       "sheetCalcPr",
                                       "sheetProtection",
                                       "protectedRanges",
                                       "scenarios",
                                       "autoFilter",
                                       "sortState",
                                       "dataConsolidate",
                                       "customSheetViews",
                                       "mergeCells",
                                       "phoneticPr",
                                       "conditionalFormatting",
                                       "dataValidations",
                                       "hyperlinks",
                                       "printOptions",
                                       "pageMargins",
                                       "pageSetup",
                                       "headerFooter",
                                       "rowBreaks",
                                       "colBreaks",
                                       "customProperties",
                                       "cellWatches",
                                       "ignoredErrors",
                                       "smartTags",
                                       "drawing",
                                       "legacyDrawing",
                                       "legacyDrawingHF",
                                       "drawingHF",
                                       "picture",
                                       "oleObjects",
                                       "controls",
                                       "webPublishItems",
                                       "tableParts",
                                       "extLst"};

// Both are defined further down, where the unnamed namespace is opened again; within one source
// file that is the same namespace. `frame` needs `declare` before its definition.
std::string declare(pugi::xml_node root, const char* name, const char* uri);
std::string prefix_of(const pugi::xml_node& node);

// Gives -1 for an element the list does not name. `frame` looks for the first child with a higher
// place than the new one, so an unknown element never stops that search.
int order_of(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kOrder); ++i)
    if (kOrder[i] == name) return static_cast<int>(i);
  return -1;
}

// 15.0 gives "15" and 8.43 goes to `format_float`. Below 1e15 a whole double fits a long long
// exactly; larger values, infinities and NaN fail the test, so the cast is not reached with them.
std::string num(double d) {
  if (std::floor(d) == d && std::fabs(d) < 1e15) return std::to_string(static_cast<long long>(d));
  return common::format_float(d);
}

// The whole text has to be one finite number: "12x" and "1e999" both give nullopt, the second
// because it overflows to infinity. The copy is there because strtod needs a terminated string and
// a view has none.
std::optional<double> to_double(std::string_view s) {
  if (s.empty()) return std::nullopt;
  const std::string t(s);
  char* end = nullptr;
  const double d = std::strtod(t.c_str(), &end);
  if (end == t.c_str() || *end != '\0' || !std::isfinite(d)) return std::nullopt;
  return d;
}

// The text of a string item: its own text, or its runs joined; phonetic
// runs are hints, not text.
std::string item_text(const pugi::xml_node& si) {
  // Two runs holding "ab" and "c" give "abc". A phonetic run is an element of another name, so its
  // text is passed over along with the run.
  std::string out;
  for (auto n = si.first_child(); n; n = n.next_sibling()) {
    if (n.type() != pugi::node_element) continue;
    const auto name = local_name(n);
    if (name == "t") {
      out += n.text().get();
    } else if (name == "r") {
      if (auto t = child(n, "t")) out += t.text().get();
    }
  }
  return out;
}

// A number as stored: whole numbers without point or exponent read as
// integers.
common::Value number(std::string_view v, bool* ok) {
  *ok = true;
  // "12" reads as the integer 12, "12.0" and "1e3" as reals. An integer too long for 64 bits fails
  // in from_chars and falls through to a real, losing digits instead of failing the load. Empty
  // text fails both ways and leaves `ok` false.
  if (v.find_first_of(".eE") == std::string_view::npos) {
    std::int64_t i = 0;
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), i);
    if (ec == std::errc() && p == v.data() + v.size()) return common::Value(i);
  }
  if (auto d = to_double(v)) return common::Value(*d);
  *ok = false;
  return {};
}

// An ISO 8601 date-time of a cell of type "d".
std::optional<common::DateTime> iso_datetime(std::string_view s) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0, us = 0;
  const std::string t(s);
  try {
    // Three fields are enough, so "2024-03-05" reads as midnight of that day. A bare time such as
    // "12:30:15" stops at the first colon with one field read and is tried again below.
    if (std::sscanf(t.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &y, &mo, &d, &h, &mi, &sec) >= 3) {
      const auto dot = t.find('.');
      if (dot != std::string::npos) {
        // The fraction becomes microseconds: it is cut after six digits or filled up with zeros,
        // so ".5" becomes "500000" and not 5.
        std::string frac;
        for (std::size_t i = dot + 1;
             i < t.size() && std::isdigit(static_cast<unsigned char>(t[i])) && frac.size() < 6; ++i)
          frac += t[i];
        while (frac.size() < 6) frac += '0';
        us = std::stoi(frac);
      }
      return common::DateTime::datetime(y, mo, d, h, mi, sec, us);
    }
    if (std::sscanf(t.c_str(), "%2d:%2d:%2d", &h, &mi, &sec) >= 2)
      return common::DateTime::time(h, mi, sec);
  } catch (const std::invalid_argument&) {
  }
  // Also reached when building the value threw std::invalid_argument; the caller then keeps the
  // cell's text as it stands.
  return std::nullopt;
}

}  // namespace

namespace {

// Finds the rows of a worksheet part given a piece at a time, without
// parsing the rest: each row element's text is handed on whole.
class RowScanner {
 public:
  // `row` gets a view into the scanner's own buffer. It holds only during the call, since `feed`
  // erases the front of that buffer afterwards, so the receiver must copy what it keeps.
  RowScanner(std::string file, std::string part, std::function<void(std::string_view)> row)
      : file_(std::move(file)), part_(std::move(part)), row_(std::move(row)) {}

  // Pieces may be cut anywhere, even inside a tag. An unfinished row stays in `buf_` from its
  // first byte, so the buffer grows to about one piece plus the longest row. After the erase the
  // offsets into `buf_` move back by `keep`, and `consumed_` grows by it so that offsets into the
  // whole text can still be worked out.
  void feed(std::string_view piece) {
    buf_.append(piece);
    scan();
    // Keep what an unfinished row or tag still needs.
    const std::size_t keep = row_start_ != npos ? row_start_ : pos_;
    buf_.erase(0, keep);
    consumed_ += keep;
    pos_ -= keep;
    if (row_start_ != npos) row_start_ -= keep;
  }

  // Where the rows begin and end in the whole text; npos without rows.
  std::size_t data_begin() const noexcept { return data_begin_; }
  std::size_t data_end() const noexcept { return data_end_; }

  // Call it after the last piece. Text that ends inside a row or before sheetData is closed is an
  // error here; a part without sheetData, or with an empty one, passes.
  void finish() const {
    if (row_start_ != npos || (in_data_ && !done_))
      throw InvalidFileError(file_ + ": " + part_ + ": the part ends inside its rows");
  }

 private:
  static constexpr std::size_t npos = std::string::npos;

  [[noreturn]] void bad(const std::string& what) const {
    throw InvalidFileError(file_ + ": " + part_ + ": " + what);
  }

  static std::string_view local(std::string_view name) {
    const auto colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
  }

  // The end of the markup starting at `at` (one past its ">"); npos while
  // more text is needed.
  std::size_t markup_end(std::size_t at) const {
    // A plain search for ">" is not enough: comments, character data and quoted attribute values
    // may hold one. In an element such as a row with the attribute x="a>b", the quote state skips
    // the inner ">". Nothing is remembered between calls, so unfinished markup is read again from
    // its start once more text has come.
    const std::string_view b(buf_);
    if (b.substr(at, 4) == "<!--") {
      const auto e = b.find("-->", at + 4);
      return e == npos ? npos : e + 3;
    }
    if (b.substr(at, 9) == "<![CDATA[") {
      const auto e = b.find("]]>", at + 9);
      return e == npos ? npos : e + 3;
    }
    // A comment or character data whose opening is not all here yet.
    for (std::string_view open : {std::string_view("<!--"), std::string_view("<![CDATA[")})
      if (b.size() - at < open.size() && open.substr(0, b.size() - at) == b.substr(at)) return npos;
    if (b.substr(at, 2) == "<?") {
      const auto e = b.find("?>", at + 2);
      return e == npos ? npos : e + 2;
    }
    char quote = 0;
    for (std::size_t i = at + 1; i < b.size(); ++i) {
      const char c = b[i];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        return i + 1;
      }
    }
    return npos;
  }

  // Follows the nesting by counting open elements. The root opens at depth 0, sheetData at 1 and a
  // row at 2; when a closing tag brings the depth back to 2, the row started there is whole.
  // Closing sheetData brings it to 1 and ends the scan, so what comes after the rows is not looked
  // at.
  void scan() {
    while (!done_) {
      const auto lt = buf_.find('<', pos_);
      if (lt == npos) {
        pos_ = buf_.size();
        return;
      }
      pos_ = lt;
      // The character after "<" decides what kind of markup this is, so a lone "<" at the end of a
      // piece waits for the next one. `pos_` already stands on it, which makes `feed` keep it.
      if (buf_.size() - lt < 2) return;
      const auto end = markup_end(lt);
      if (end == npos) return;
      const std::string_view tag = std::string_view(buf_).substr(lt, end - lt);
      pos_ = end;
      if (tag.substr(0, 2) == "<!") {
        if (tag.substr(0, 9) == "<!DOCTYPE") bad("a document type declaration is not allowed");
        continue;  // a comment or character data
      }
      if (tag[1] == '?') continue;
      const bool closing = tag[1] == '/';
      // In well-formed XML attribute values are quoted, so a "/" right before the closing ">" can
      // only mean an element without content. Such an element has no closing tag and must not
      // raise the depth.
      const bool empty = !closing && tag[tag.size() - 2] == '/';
      std::size_t n = closing ? 2 : 1;
      std::size_t e = n;
      while (e < tag.size() && tag[e] != ' ' && tag[e] != '>' && tag[e] != '/' && tag[e] != '\t' &&
             tag[e] != '\n' && tag[e] != '\r')
        ++e;
      const std::string_view name = local(tag.substr(n, e - n));
      if (closing) {
        --depth_;
        if (row_start_ != npos && depth_ == row_depth_) {
          row_(std::string_view(buf_).substr(row_start_, end - row_start_));
          row_start_ = npos;
        } else if (in_data_ && depth_ == data_depth_ - 1) {
          // The start of the closing tag, while `data_begin_` is the end of the opening one.
          // Cutting out what lies between leaves an empty sheetData element, so the remaining text
          // is still well-formed.
          data_end_ = consumed_ + lt;
          done_ = true;
        }
        continue;
      }
      // The depth test takes only direct children of sheetData, so an element called "row" deeper
      // down or in another part of the sheet is not mistaken for a row.
      if (in_data_ && row_start_ == npos && depth_ == data_depth_ && name == "row") {
        if (empty) {
          row_(tag);
        } else {
          row_start_ = lt;
          row_depth_ = depth_;
        }
      } else if (!in_data_ && depth_ == 1 && name == "sheetData") {
        if (empty) {
          // `data_begin_` and `data_end_` stay npos here, which tells `parse` that there is
          // nothing to cut out and that it can parse the text whole.
          done_ = true;
          continue;
        }
        in_data_ = true;
        data_depth_ = depth_ + 1;
        data_begin_ = consumed_ + end;
      }
      if (!empty) ++depth_;
    }
  }

  std::string file_, part_;
  std::function<void(std::string_view)> row_;
  std::string buf_;
  // `pos_` and `row_start_` count from the front of `buf_` and shift with each erase;
  // `data_begin_` and `data_end_` count from the start of the whole text and stay as set.
  std::size_t pos_ = 0;
  std::size_t consumed_ = 0;  // bytes let go from the front of `buf_`
  std::size_t row_start_ = npos;
  std::size_t data_begin_ = npos, data_end_ = npos;
  int depth_ = 0;       // elements open at `pos_`
  int data_depth_ = 0;  // the depth of sheetData's children
  int row_depth_ = 0;
  bool in_data_ = false;
  bool done_ = false;
};

// The namespace prefix of the first element in `text`, with ":"; none
// when the element is not in `text`.
std::optional<std::string> root_prefix(std::string_view text) {
  // An empty string means the element was found without a prefix, which differs from nullopt,
  // where no element name ended within `text`. For a root named "x:worksheet" the result is "x:".
  for (auto at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
    if (at + 1 < text.size() && (text[at + 1] == '?' || text[at + 1] == '!')) continue;
    const auto end = text.find_first_of(" >/\t\r\n", at + 1);
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view name = text.substr(at + 1, end - at - 1);
    const auto colon = name.find(':');
    return colon == std::string_view::npos ? std::string() : std::string(name.substr(0, colon + 1));
  }
  return std::nullopt;
}

}  // namespace

Worksheet::Worksheet(Workbook& book, std::string title) : book_(&book), title_(std::move(title)) {}
Worksheet::~Worksheet() = default;

// `check_title` comes first, so a refused title leaves the sheet as it was. `renamed` comes last
// because it is handed the sheet itself and should find the new title in it.
void Worksheet::set_title(std::string_view title) {
  book_->check_title(title, this);
  title_ = std::string(title);
  book_->renamed(*this);
}

// Only notes where the part is; parsing waits for the first `load`. `bytes` is not owned and must
// live until then. It may be null, in which case `parse` asks the package for the part.
void Worksheet::attach(std::string part, const std::string* bytes) {
  part_ = std::move(part);
  bytes_ = bytes;
  loaded_ = false;
  modified_ = false;
}

// Const because plain reads trigger it too. `loaded_` is still false while `parse` runs, so the
// parsing code must not call anything that calls `load` again; that is why `read_rows` makes its
// cells with `make` and not with `cell`.
void Worksheet::load() const {
  if (loaded_) return;
  const_cast<Worksheet*>(this)->parse();
  loaded_ = true;
}

void Worksheet::parse() {
  const std::string& file = book_->file_;
  const Package& package = book_->package_;
  // Counted before anything is parsed, on the inflating bytes when the part
  // is still in the file, so that a sheet over the budget costs no memory.
  std::uint64_t count = 0;
  const bool counted = !bytes_ && package.deferred(part_);
  if (counted) {
    std::string carry;
    package.stream(part_, [&](std::string_view piece) {
      // A tag name may be split between two pieces. Everything from the last "<" is therefore held
      // back and counted with the next piece, once and whole. If more than 64 bytes follow that
      // "<", its name is taken to have ended and nothing is held back, which keeps `carry` from
      // growing over long text.
      carry.append(piece);
      const auto last = carry.rfind('<');
      const std::size_t keep =
          last == std::string::npos || carry.size() - last > 64 ? carry.size() : last;
      count += count_cells(std::string_view(carry).substr(0, keep));
      carry.erase(0, keep);
      // Checked after each piece, so an oversized sheet stops the inflating early instead of being
      // read to its end.
      if (count > book_->max_cells_) throw_over_budget();
    });
    count += count_cells(carry);
  }
  // Asked for only after the count of a deferred part has passed, since this is where the part's
  // full text is needed in memory.
  if (!bytes_) bytes_ = package.find(part_);
  if (!bytes_) throw InvalidFileError(file + ": " + part_ + ": the part is missing");
  if (!counted) count = count_cells(*bytes_);
  if (count > book_->max_cells_) throw_over_budget();
  // The rows are parsed a batch at a time, so that a large sheet never
  // stands in memory as one tree beside its cells; the rest of the part is
  // one document.
  const std::string_view text(*bytes_);
  // Needed before the first batch: `read_batch` wraps the rows in an element with this prefix, and
  // `row_xml` writes rows with it later.
  prefix_ = root_prefix(text).value_or("");
  std::string batch;
  // Kept across the batches, so that rows without a number of their own go on counting from the
  // last row of the batch before.
  std::int64_t row_no = 0;
  RowScanner scanner(file, part_, [&](std::string_view row) {
    batch.append(row);
    // A batch is closed after a whole row, so it can pass 1 MiB by up to one row.
    if (batch.size() >= (1u << 20)) read_batch(batch, row_no);
  });
  for (std::size_t at = 0; at < text.size(); at += 1u << 20)
    scanner.feed(text.substr(at, 1u << 20));
  scanner.finish();
  read_batch(batch, row_no);
  auto doc = std::make_unique<pugi::xml_document>();
  // The document is parsed from the text with the rows cut out. Without both marks there are no
  // rows to cut and the whole text is taken.
  if (scanner.data_begin() != std::string::npos && scanner.data_end() != std::string::npos) {
    std::string rest(text.substr(0, scanner.data_begin()));
    rest.append(text.substr(scanner.data_end()));
    parse_xml(*doc, rest, file, part_);
  } else {
    parse_xml(*doc, text, file, part_);
  }
  auto root = doc->document_element();
  if (local_name(root) != "worksheet")
    throw InvalidFileError(file + ": " + part_ + ": not a worksheet");
  const auto bad = [&](const std::string& what) {
    throw InvalidFileError(file + ": " + part_ + ": " + what);
  };
  if (auto cols = child(root, "cols")) {
    for (auto c = cols.first_child(); c; c = c.next_sibling()) {
      if (c.type() != pugi::node_element || local_name(c) != "col") continue;
      // A missing or unreadable bound gives 0 from atoi and is refused by the range check, as is a
      // range that runs backwards. The check also limits the loop below to the columns a sheet can
      // have.
      const int lo = std::atoi(std::string(attr(c, "min")).c_str());
      const int hi = std::atoi(std::string(attr(c, "max")).c_str());
      if (lo < 1 || hi < lo || hi > kMaxColumn)
        bad("a column range " + std::to_string(lo) + "-" + std::to_string(hi) +
            " is outside the sheet");
      ColumnInfo info;
      for (auto a = c.first_attribute(); a; a = a.next_attribute()) {
        const std::string_view n = a.name();
        // min and max are spread over the columns, and `frame` writes customWidth itself beside a
        // width. Keeping any of them in `attrs` would write the attribute twice.
        if (n == "min" || n == "max" || n == "customWidth") continue;
        if (n == "width")
          info.width = to_double(a.value());
        else
          info.attrs.emplace_back(n, a.value());
      }
      // Each column gets its own copy, so one can be changed without the others. A range 2-4
      // becomes three entries, and `frame` joins them into one range again if they are still
      // alike.
      for (int i = lo; i <= hi; ++i) columns_[i] = info;
    }
  }
  // The rows live in the cells now; the rest of the document stays.
  if (auto data = child(root, "sheetData")) root.remove_child(data);
  read_links(root);
  doc_ = std::move(doc);
}

// For rows read back from a deflated run. Starting at 0 is right there because `row_xml` writes a
// number on every row.
void Worksheet::read_rows(const pugi::xml_node& data) {
  std::int64_t row_no = 0;
  read_rows(data, row_no);
}

void Worksheet::read_rows(const pugi::xml_node& data, std::int64_t& row_no) {
  const std::string& file = book_->file_;
  const auto bad = [&](const std::string& what) {
    throw InvalidFileError(file + ": " + part_ + ": " + what);
  };
  Stylesheet& styles = book_->styles_;
  const auto& strings = book_->strings_;
  const bool data_only = book_->data_only_;
  {
    for (auto r = data.first_child(); r; r = r.next_sibling()) {
      if (r.type() != pugi::node_element || local_name(r) != "row") continue;
      // A row with a number sets the count, one without takes the next: r="5" followed by a row
      // without r gives 5 and 6. The number has to be the whole attribute, so "5x" is refused.
      if (auto ra = attr(r, "r"); !ra.empty()) {
        std::int64_t n = 0;
        auto [p, ec] = std::from_chars(ra.data(), ra.data() + ra.size(), n);
        if (ec != std::errc() || p != ra.data() + ra.size() || n < 1 || n > kMaxRow)
          bad("row number '" + std::string(ra) + "' is outside the sheet");
        row_no = n;
      } else {
        ++row_no;
      }
      if (row_no > kMaxRow) bad("more rows than a sheet holds");
      RowInfo info;
      for (auto a = r.first_attribute(); a; a = a.next_attribute()) {
        const std::string_view n = a.name();
        // r is the key in `rows_`, and spans is dropped because it describes cells that may change
        // before a save. customHeight is written again by `row_xml` whenever there is a height.
        if (n == "r" || n == "spans" || n == "customHeight") continue;
        if (n == "ht")
          info.height = to_double(a.value());
        else
          info.attrs.emplace_back(n, a.value());
      }
      if (info.height || !info.attrs.empty()) rows_[row_no] = std::move(info);
      int col_no = 0;
      for (auto c = r.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element || local_name(c) != "c") continue;
        std::int64_t row_here = row_no;
        // The cell's own reference decides its place, for the row as well as the column. A cell
        // without one stands right of the cell before it: after C3 comes column 4, and the first
        // in a row is column 1.
        if (auto ref = attr(c, "r"); !ref.empty()) {
          try {
            auto [rr, cc] = parse_reference(ref);
            row_here = rr;
            col_no = cc;
          } catch (const std::invalid_argument&) {
            bad("cell reference '" + std::string(ref) + "' is not valid");
          }
        } else {
          ++col_no;
        }
        if (col_no > kMaxColumn || row_here > kMaxRow)
          bad("cell " + std::string(attr(c, "r")) + " is outside the sheet");
        // The cell is made before its value is looked at, so one that carries a style but no value
        // is kept and written back.
        Cell& cell = make(row_here, col_no);
        std::string_view type;
        for (auto a = c.first_attribute(); a; a = a.next_attribute()) {
          const std::string_view n = a.name();
          if (n == "r") continue;
          if (n == "s") {
            const int s = std::atoi(a.value());
            // An index beyond the style table falls back to record 0, so later lookups by `xf_`
            // stay within the table.
            cell.xf_ = s >= 0 && static_cast<std::size_t>(s) < styles.record_count() ? s : 0;
          } else if (n == "t") {
            type = a.value();
          } else {
            std::string& attrs = cell.extra().attrs;
            attrs += " ";
            attrs += n;
            attrs += "=\"";
            xml_escape_into(attrs, a.value(), true);
            attrs += "\"";
          }
        }
        const auto v = child(c, "v");
        const std::string_view vt = v ? std::string_view(v.text().get()) : std::string_view();
        const auto f = child(c, "f");
        const std::string where = "cell " + cell.coordinate();
        // In a data-only book a formula cell goes on to the value branches below and is read by
        // its type like any other cell, so its formula is not kept.
        if (f && !data_only) {
          cell.type_ = Cell::Type::formula;
          Cell::Extra& x = cell.extra();
          x.formula = f.text().get();
          cell.value_ = "=" + x.formula;
          for (auto a = f.first_attribute(); a; a = a.next_attribute()) {
            x.formula_attrs += " ";
            x.formula_attrs += a.name();
            x.formula_attrs += "=\"";
            xml_escape_into(x.formula_attrs, a.value(), true);
            x.formula_attrs += "\"";
          }
          if (v) {
            // The cached result is stored as type attribute, bar, escaped value: ` t="str"|abc`
            // for a text, `|3` for a plain number. Without a cached value the string stays empty,
            // which `row_xml` takes as a sign to write none.
            if (!type.empty()) x.cached = " t=\"" + std::string(type) + "\"";
            x.cached += "|";
            xml_escape_into(x.cached, vt, false);
          }
          continue;
        }
        if (type == "s") {
          if (!v) continue;
          // The cell gets the text and not the number, so the table is needed only while reading.
          // Text saved later gets its number from the table anew.
          std::size_t i = 0;
          auto [p, ec] = std::from_chars(vt.data(), vt.data() + vt.size(), i);
          if (ec != std::errc() || i >= strings.text.size())
            bad(where + " refers to shared string '" + std::string(vt) + "', which does not exist");
          cell.value_ = strings.text[i];
        } else if (type == "inlineStr") {
          if (auto is = child(c, "is")) cell.value_ = item_text(is);
        } else if (type == "str") {
          if (v) cell.value_ = std::string(vt);
        } else if (type == "b") {
          if (v) cell.value_ = vt == "1" || vt == "true";
        } else if (type == "e") {
          cell.value_ = std::string(vt);
          // The text alone would look like an ordinary string; the type is what makes `row_xml`
          // write it as an error again.
          cell.type_ = Cell::Type::error;
        } else if (type == "d") {
          if (auto t = iso_datetime(vt)) {
            cell.value_ = *t;
            // Saved as a serial number, the value needs a date format to stay a date.
            if (!styles.is_date(cell.xf_)) cell.set_number_format(default_format(t->form()));
          } else {
            cell.value_ = std::string(vt);
          }
        } else if (type.empty() || type == "n") {
          if (!v || vt.empty()) continue;
          bool ok = false;
          common::Value n = number(vt, &ok);
          if (!ok) bad(where + " holds '" + std::string(vt) + "', which is not a number");
          // The file stores dates as plain numbers, so the cell's style alone tells a date from a
          // number. This needs `xf_`, which the attribute loop above has already set.
          if (styles.is_date(cell.xf_)) {
            if (auto t =
                    from_serial(n.as_double(), book_->date1904_, styles.is_duration(cell.xf_))) {
              cell.value_ = *t;
            } else {
              // A serial outside the calendar cannot be a date.
              cell.value_ = "#VALUE!";
              cell.type_ = Cell::Type::error;
            }
          } else {
            cell.value_ = std::move(n);
          }
        } else {
          bad(where + " has the unknown type '" + std::string(type) + "'");
        }
      }
    }
  }
}

// Rows alone are not an XML document, which needs a single root, so they are wrapped in a
// sheetData element first. The batch is emptied for the caller to fill again, and `row_no` comes
// back as the number of the last row read.
void Worksheet::read_batch(std::string& batch, std::int64_t& row_no) {
  if (batch.empty()) return;
  const std::string xml = "<" + prefix_ + "sheetData>" + batch + "</" + prefix_ + "sheetData>";
  batch.clear();
  pugi::xml_document doc;
  parse_xml(doc, xml, book_->file_, part_);
  read_rows(doc.document_element(), row_no);
}

// Passes the rows through `cells_` a batch at a time and clears it after each, so memory stays
// near one batch. It does not go through `load` and empties the sheet's maps, so it is meant for a
// sheet object used for nothing else. `values` is reused from row to row; `take` must copy what it
// wants to keep.
void Worksheet::stream_rows(
    const std::function<void(std::int64_t, const std::vector<std::pair<int, common::Value>>&)>&
        take) {
  std::string batch;
  std::int64_t row_no = 0;
  std::vector<std::pair<int, common::Value>> values;
  const auto flush = [&] {
    read_batch(batch, row_no);
    for (const auto& [r, cells] : cells_) {
      values.clear();
      for (const auto& [c, cell] : cells) values.emplace_back(c, cell.value());
      take(r, values);
    }
    cells_.clear();
    rows_.clear();
    // `make` has counted the cells of this batch; they are gone now, so the count starts over.
    in_memory_ = 0;
  };
  RowScanner scanner(book_->file_, part_, [&](std::string_view row) {
    batch.append(row);
    if (batch.size() >= (1u << 20)) flush();
  });
  bool prefix_known = false;
  book_->package_.stream(part_, [&](std::string_view piece) {
    // Looked for before the piece is fed, because feeding may fill a batch and `read_batch` needs
    // the prefix then.
    if (!prefix_known)
      if (auto p = root_prefix(piece)) {
        prefix_ = *p;
        prefix_known = true;
      }
    scanner.feed(piece);
  });
  scanner.finish();
  flush();
}

std::uint64_t Worksheet::count_cells(std::string_view text) const {
  // Every cell element opens with "<c" or "<prefix:c" followed by a space,
  // ">" or "/": counted on the text, before any of it is parsed.
  std::uint64_t n = 0;
  for (std::size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
    std::size_t name = at + 1;
    std::size_t end = name;
    while (end < text.size() && text[end] != ' ' && text[end] != '>' && text[end] != '/' &&
           text[end] != '\t' && text[end] != '\n' && text[end] != '\r')
      ++end;
    // The name is cut off by the end of the text, so it is not counted. `parse` relies on this
    // when it holds back the last tag of a piece.
    if (end >= text.size()) break;
    const std::string_view tag = text.substr(name, end - name);
    // The whole name is compared, so "cols" does not count while "c" and "x:c" do. For a closing
    // tag the name found is empty, because it stops at the "/", and each cell counts once.
    if (tag == "c" || (tag.size() > 2 && tag.substr(tag.size() - 2) == ":c")) ++n;
  }
  return n;
}

void Worksheet::throw_over_budget() const {
  throw InvalidFileError(book_->file_ + ": sheet '" + title_ +
                         "' holds more cells than a write loads into memory (the cell budget of " +
                         std::to_string(book_->max_cells_) +
                         " cells); its rows can still be read one at a time");
}

// The bare step behind `cell` and the reader: no range check, no loading and no reading back of
// runs, which are the caller's duty. `in_memory_` grows only for a new cell, since `append` and
// `cell_count` rely on it. A map does not move its entries, so the reference holds until the row
// is spilled or cleared.
Cell& Worksheet::make(std::int64_t row, int column) {
  auto& cells = cells_[row];
  auto it = cells.find(column);
  if (it == cells.end()) {
    it = cells.emplace(column, Cell(*this, row, column)).first;
    ++in_memory_;
  }
  return it->second;
}

// Creates the cell if there is none, even when the caller only wants to look; `find` does not. The
// bounds are checked before anything changes.
Cell& Worksheet::cell(std::int64_t row, int column) {
  load();
  if (row < 1 || column < 1) throw std::invalid_argument("Row or column values must be at least 1");
  if (row > kMaxRow || column > kMaxColumn)
    throw std::invalid_argument("Row or column values beyond the sheet's last row " +
                                std::to_string(kMaxRow) + " or column " +
                                std::to_string(kMaxColumn));
  // Must come before `make`. Otherwise a row lying in a deflated run would be started a second
  // time in `cells_`, and its number would stand in both places.
  unspill(row);
  touch();
  return make(row, column);
}

Cell& Worksheet::cell(std::int64_t row, int column, const common::Value& value) {
  Cell& c = cell(row, column);
  c.set_value(value);
  return c;
}

Cell& Worksheet::operator[](std::string_view ref) {
  auto [row, column] = parse_reference(ref);
  return cell(row, column);
}

const Cell* Worksheet::find(std::int64_t row, int column) const {
  load();
  // Reading a run back adds entries to `cells_` but removes none, so pointers from earlier calls
  // stay valid.
  unspill(row);
  auto r = cells_.find(row);
  if (r == cells_.end()) return nullptr;
  auto c = r->second.find(column);
  return c == r->second.end() ? nullptr : &c->second;
}

// Goes through `cell`, so it fills the row up to the sheet's last used column. In a sheet three
// columns wide it returns three cells, even for a row that was empty before.
std::vector<Cell*> Worksheet::row(std::int64_t row) {
  const int last = max_column();
  std::vector<Cell*> out;
  out.reserve(static_cast<std::size_t>(last));
  for (int c = 1; c <= last; ++c) out.push_back(&cell(row, c));
  return out;
}

std::int64_t Worksheet::max_row() const {
  load();
  std::int64_t out = cells_.empty() ? 0 : cells_.rbegin()->first;
  // Runs are ordered by their first row and do not overlap, so the first one from the back that
  // has cells holds the highest row. A run of mere row settings has `last_cells` 0 and is passed
  // over. An empty sheet gives 1.
  for (auto it = spilled_.rbegin(); it != spilled_.rend(); ++it)
    if (it->second.last_cells) {
      out = std::max(out, it->second.last_cells);
      break;
    }
  return out ? out : 1;
}

std::int64_t Worksheet::min_row() const {
  load();
  std::int64_t out = cells_.empty() ? 0 : cells_.begin()->first;
  for (const auto& [first, s] : spilled_)
    if (s.first_cells) {
      // 0 stands for no row yet, so it must not enter the comparison, where it would always win.
      out = out ? std::min(out, s.first_cells) : s.first_cells;
      break;
    }
  return out ? out : 1;
}

// The deflated runs carry their outermost columns with them, so no run has to be inflated to
// answer this. An empty sheet gives 1.
int Worksheet::max_column() const {
  load();
  int out = 1;
  for (const auto& [r, cells] : cells_)
    if (!cells.empty()) out = std::max(out, cells.rbegin()->first);
  for (const auto& [first, s] : spilled_) out = std::max(out, s.max_column);
  return out;
}

int Worksheet::min_column() const {
  load();
  if (cells_.empty() && spilled_.empty()) return 1;
  int out = kMaxColumn;
  for (const auto& [r, cells] : cells_)
    if (!cells.empty()) out = std::min(out, cells.begin()->first);
  for (const auto& [first, s] : spilled_)
    if (s.min_column) out = std::min(out, s.min_column);
  return out;
}

void Worksheet::append(const std::vector<common::Value>& values) {
  load();
  // The new row goes below the last row with cells, the last row of any run and the last row
  // appended. `appended_` matters for empty rows: appending no values creates no cells, yet the
  // next append still moves on by one, from row 1 to row 2 in a new sheet.
  std::int64_t last = cells_.empty() ? 0 : cells_.rbegin()->first;
  if (!spilled_.empty()) last = std::max(last, spilled_.rbegin()->second.last);
  const std::int64_t row = std::max(last, appended_) + 1;
  if (row > kMaxRow) throw std::invalid_argument("the sheet has no row left to append to");
  // A streaming book writes out what it holds before it grows large; the
  // rows stay readable, read back when asked for.
  if (book_->streaming_ && in_memory_ >= kSpillCells) spill(row);
  touch();
  appended_ = row;
  for (std::size_t i = 0; i < values.size(); ++i) cell(row, static_cast<int>(i) + 1, values[i]);
}

std::optional<double> Worksheet::row_height(std::int64_t row) const {
  load();
  // The height of a spilled row is in the run's XML and not in `rows_`, so the run has to come
  // back first.
  unspill(row);
  auto it = rows_.find(row);
  return it == rows_.end() ? std::nullopt : it->second.height;
}

void Worksheet::set_row_height(std::int64_t row, std::optional<double> height) {
  load();
  if (row < 1 || row > kMaxRow)
    throw std::invalid_argument("Row values must be between 1 and " + std::to_string(kMaxRow));
  // nullopt takes the height away again and 0 is allowed. NaN and infinity are refused because
  // they cannot be written as a number in the file.
  if (height && !(std::isfinite(*height) && *height >= 0))
    throw std::invalid_argument("a row height must be a number of at least 0");
  // Without this the run could be read back later and put its old row settings over the new
  // height.
  unspill(row);
  touch();
  rows_[row].height = height;
}

std::optional<double> Worksheet::column_width(int column) const {
  load();
  auto it = columns_.find(column);
  return it == columns_.end() ? std::nullopt : it->second.width;
}

void Worksheet::set_column_width(int column, std::optional<double> width) {
  load();
  if (column < 1 || column > kMaxColumn)
    throw std::invalid_argument("Column values must be between 1 and " +
                                std::to_string(kMaxColumn));
  if (width && !(std::isfinite(*width) && *width >= 0))
    throw std::invalid_argument("a column width must be a number of at least 0");
  touch();
  columns_[column].width = width;
}

// Builds the part without its rows and returns the text before and after them. It works on a copy
// of `doc_`, so each save starts from what was loaded. The elements held in members are removed
// and rebuilt, the others are kept. Link and drawing ids are taken as they are, so `write_parts`
// must have set them.
std::pair<std::string, std::string> Worksheet::frame() const {
  load();
  pugi::xml_document doc;
  std::string prefix;
  if (doc_ && doc_->document_element()) {
    doc.reset(*doc_);
    std::string_view rn = doc.document_element().name();
    if (rn.find(':') != std::string_view::npos)
      prefix = std::string(rn.substr(0, rn.find(':') + 1));
  } else {
    auto root = doc.append_child("worksheet");
    root.append_attribute("xmlns") = kMain;
    root.append_attribute("xmlns:r") =
        "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    root.append_child("sheetViews").append_child("sheetView").append_attribute("workbookViewId") =
        0;
    root.append_child("sheetFormatPr").append_attribute("defaultRowHeight") = 15;
    auto margins = root.append_child("pageMargins");
    for (auto [n, v] : {std::pair{"left", 0.75},
                        {"right", 0.75},
                        {"top", 1.0},
                        {"bottom", 1.0},
                        {"header", 0.5},
                        {"footer", 0.5}})
      margins.append_attribute(n) = v;
  }
  auto root = doc.document_element();
  for (const char* name : {"dimension", "cols", "sheetData", "hyperlinks"})
    while (auto n = child(root, name)) root.remove_child(n);
  // Inserts the element before the first child that belongs later in the format's order. With
  // sheetViews, sheetFormatPr and pageMargins present, cols (place 4) goes before pageMargins
  // (place 20). Without a later child it goes to the end.
  const auto place = [&](std::string_view name) {
    const int mine = order_of(name);
    for (auto n = root.first_child(); n; n = n.next_sibling()) {
      if (n.type() != pugi::node_element) continue;
      if (order_of(local_name(n)) > mine)
        return root.insert_child_before((prefix + std::string(name)).c_str(), n);
    }
    return root.append_child((prefix + std::string(name)).c_str());
  };
  const std::string dim =
      cells_.empty() && spilled_.empty()
          ? "A1"
          : reference(min_row(), min_column()) + ":" + reference(max_row(), max_column());
  place("dimension").append_attribute("ref") = dim.c_str();
  if (!columns_.empty()) {
    auto cols = place("cols");
    for (auto it = columns_.begin(); it != columns_.end();) {
      // `last` runs ahead while the columns are adjacent and equal to the first of the range.
      // Alike columns 2, 3, 4 and 6 give the ranges 2-4 and 6-6, because the gap at 5 ends the
      // first.
      auto last = it;
      // Neighbours that look alike share one range.
      for (auto next = std::next(it);
           next != columns_.end() && next->first == last->first + 1 && next->second == it->second;
           ++next)
        last = next;
      auto col = cols.append_child((prefix + "col").c_str());
      col.append_attribute("min") = it->first;
      col.append_attribute("max") = last->first;
      if (it->second.width) {
        col.append_attribute("width") = num(*it->second.width).c_str();
        col.append_attribute("customWidth") = 1;
      }
      for (const auto& [n, v] : it->second.attrs) col.append_attribute(n.c_str()) = v.c_str();
      it = std::next(last);
    }
  }
  // The token marks the spot inside sheetData where the rows belong. The text is split there after
  // writing, so the head ends with the opening tag and the tail begins with the closing one.
  const std::string token = placeholder();
  place("sheetData").append_child(pugi::node_pcdata).set_value(token.c_str());
  if (!links_.empty() || (!drawing_rid_.empty() && !child(root, "drawing"))) {
    // The ids of links and drawings need a prefix bound to the relationships namespace. A loaded
    // part may use another prefix than "r", so the one returned here is used below.
    const std::string r =
        declare(root, "r", "http://schemas.openxmlformats.org/officeDocument/2006/relationships");
    if (!links_.empty()) {
      auto links = place("hyperlinks");
      for (const auto& [at, link] : links_) {
        auto h = links.append_child((prefix + "hyperlink").c_str());
        h.append_attribute("ref") = link.ref.c_str();
        if (!link.rid.empty()) h.append_attribute((r + "id").c_str()) = link.rid.c_str();
        if (!link.location.empty()) h.append_attribute("location") = link.location.c_str();
        for (const auto& [n, v] : link.attrs) h.append_attribute(n.c_str()) = v.c_str();
      }
    }
    // `doc_` does not learn of a drawing added by a save, so the element is put in anew each time.
    // One that came with the file is left alone.
    if (!drawing_rid_.empty() && !child(root, "drawing"))
      place("drawing").append_attribute((r + "id").c_str()) = drawing_rid_.c_str();
  }

  std::string text = write_xml(doc);
  const auto at = text.find(token);
  return {text.substr(0, at), text.substr(at + token.size())};
}

// Appends one row to `data`. `info` and `cells` may each be null; a row with neither cells nor
// settings writes nothing. Though const, it adds texts to the book's shared strings, and the
// numbers it writes refer to that table.
void Worksheet::row_xml(std::string& data, std::int64_t r, const RowInfo* info,
                        const std::map<int, Cell>* cells) const {
  const std::string& prefix = prefix_;
  auto& strings = book_->strings_;
  const bool date1904 = book_->date1904_;
  const auto write_row_open = [&](std::int64_t r, const RowInfo* info) {
    data += "<" + prefix + "row r=\"" + std::to_string(r) + "\"";
    if (info) {
      if (info->height) data += " ht=\"" + num(*info->height) + "\" customHeight=\"1\"";
      for (const auto& [n, v] : info->attrs) {
        data += " " + n + "=\"";
        xml_escape_into(data, v, true);
        data += "\"";
      }
    }
  };
  if (!cells || cells->empty()) {
    if (!info || (!info->height && info->attrs.empty())) return;
    write_row_open(r, info);
    data += "/>";
    return;
  }
  write_row_open(r, info);
  data += ">";
  for (const auto& [col, c] : *cells) {
    data += "<" + prefix + "c r=\"" + reference(r, col) + "\"";
    // Style 0 is the default and is left out; the reader takes a missing s as 0.
    if (c.xf_) data += " s=\"" + std::to_string(c.xf_) + "\"";
    const common::Value& v = c.value_;
    std::string body;
    if (c.type_ == Cell::Type::formula) {
      // A formula cell must have its extra data, which is used here without a test.
      const Cell::Extra& x = *c.extra_;
      std::string cached_type, cached_value;
      // Splits at the first bar only, so a cached text may hold bars itself: ` t="str"|a|b` gives
      // the value "a|b". The value was escaped when it was read and is added as it is; escaping it
      // again would turn an ampersand into visible entity text.
      if (const auto bar = x.cached.find('|'); bar != std::string::npos) {
        cached_type = x.cached.substr(0, bar);
        cached_value = x.cached.substr(bar + 1);
      }
      data += cached_type;
      body = "<" + prefix + "f" + x.formula_attrs + ">";
      xml_escape_into(body, x.formula, false);
      body += "</" + prefix + "f>";
      if (!x.cached.empty()) body += "<" + prefix + "v>" + cached_value + "</" + prefix + "v>";
    } else if (c.type_ == Cell::Type::error) {
      data += " t=\"e\"";
      body = "<" + prefix + "v>";
      xml_escape_into(body, v.as_text(), false);
      body += "</" + prefix + "v>";
    } else {
      switch (v.kind()) {
        case common::Value::Kind::boolean:
          data += " t=\"b\"";
          body = "<" + prefix + "v>" + (v.as_bool() ? "1" : "0") + "</" + prefix + "v>";
          break;
        case common::Value::Kind::integer:
          body = "<" + prefix + "v>" + std::to_string(v.as_int()) + "</" + prefix + "v>";
          break;
        case common::Value::Kind::real:
          body = "<" + prefix + "v>" + common::format_float(v.as_double()) + "</" + prefix + "v>";
          break;
        case common::Value::Kind::text:
          // An empty text leaves the body empty, so the cell is written without a value and reads
          // back as an empty cell.
          if (!v.as_text().empty()) {
            data += " t=\"s\"";
            body = "<" + prefix + "v>" + std::to_string(strings.add(v.as_text())) + "</" + prefix +
                   "v>";
          }
          break;
        case common::Value::Kind::datetime:
          // Written as a serial number without a type, counted in the book's own date system. It
          // reads back as a date through the cell's date format.
          body = "<" + prefix + "v>" + common::format_float(to_serial(v.as_datetime(), date1904)) +
                 "</" + prefix + "v>";
          break;
        default:
          break;
      }
    }
    data += c.extra_attrs();
    // Reached for cells without a value; the element still carries the style and the other
    // attributes.
    if (body.empty()) {
      data += "/>";
    } else {
      data += ">" + body + "</" + prefix + "c>";
    }
  }
  data += "</" + prefix + "row>";
}

// Walks `rows_` and `cells_` side by side in rising order and calls `take` once per row, with null
// for the side that lacks it. With settings on rows 2 and 5 and cells on 2 and 3, it gives 2 with
// both, 3 with cells, 5 with settings. It stops before row `below`. `take` must not add or remove
// rows, because the iterators point into both maps.
template <class Take>
void Worksheet::each_row(std::int64_t below, Take take) const {
  auto ri = rows_.begin();
  auto ci = cells_.begin();
  while (ri != rows_.end() || ci != cells_.end()) {
    std::int64_t r;
    const RowInfo* info = nullptr;
    const std::map<int, Cell>* cells = nullptr;
    if (ci == cells_.end() || (ri != rows_.end() && ri->first < ci->first)) {
      r = ri->first;
      info = &ri->second;
    } else {
      r = ci->first;
      cells = &ci->second;
      if (ri != rows_.end() && ri->first == r) info = &ri->second;
    }
    if (r >= below) return;
    take(r, info, cells);
    if (info) ++ri;
    if (cells) ++ci;
  }
}

namespace {

// Rows are deflated in pieces of about this many bytes of XML.
constexpr std::size_t kPieceBytes = 4u << 20;

}  // namespace

// Moves the rows above `below` out of the maps into deflated runs keyed by their first row. Each
// run keeps its cell count and its outermost rows and columns, so sizes can be asked for without
// inflating it. References to the moved cells are no longer valid afterwards.
void Worksheet::spill(std::int64_t below) {
  Spilled run;
  std::int64_t first = 0;
  std::string xml;
  std::vector<std::int64_t> done;
  const auto close = [&] {
    // Rows start at 1, so 0 means that no run is open.
    if (!first) return;
    run.piece = deflate_piece(xml);
    spilled_.emplace(first, std::move(run));
    run = Spilled{};
    first = 0;
    xml.clear();
  };
  each_row(below, [&](std::int64_t r, const RowInfo* info, const std::map<int, Cell>* cells) {
    if (first) {
      // Runs must not overlap, or `unspill` could pick the wrong one. With rows 3 and 9 in memory
      // and a run from 5 to 8 already there, the new run closes after 3 and 9 starts another.
      const auto next = spilled_.upper_bound(first);
      if (xml.size() >= kPieceBytes || (next != spilled_.end() && next->first < r)) close();
    }
    if (!first) first = r;
    run.last = r;
    if (cells) run.cells += cells->size();
    if (cells && !cells->empty()) {
      if (!run.first_cells) run.first_cells = r;
      run.last_cells = r;
      run.min_column =
          run.min_column ? std::min(run.min_column, cells->begin()->first) : cells->begin()->first;
      run.max_column = std::max(run.max_column, cells->rbegin()->first);
    } else if (cells) {
      // An empty row of cells still counts for the last row, as it does in memory.
      if (!run.first_cells) run.first_cells = r;
      run.last_cells = r;
    }
    row_xml(xml, r, info, cells);
    done.push_back(r);
  });
  close();
  // The rows are erased only after the walk, since `each_row` still held iterators into the maps
  // while it ran.
  for (std::int64_t r : done) {
    if (auto it = cells_.find(r); it != cells_.end()) {
      in_memory_ -= it->second.size();
      cells_.erase(it);
    }
    rows_.erase(r);
  }
}

std::uint64_t Worksheet::cell_count() const {
  load();
  std::uint64_t out = in_memory_;
  for (const auto& [first, s] : spilled_) out += s.cells;
  return out;
}

void Worksheet::unspill(std::int64_t row) const {
  if (spilled_.empty()) return;
  // Finds the last run that starts at or before the row. With runs 1-100 and 200-300, row 150
  // leads to the first run, whose last row is 100, so the row lies in the gap and nothing is read.
  // Row 250 brings back the whole second run, not just that row.
  auto it = spilled_.upper_bound(row);
  if (it == spilled_.begin()) return;
  --it;
  if (row > it->second.last) return;
  auto* self = const_cast<Worksheet*>(this);
  // Inflated before the run is erased, because the deflated piece goes with it. Its text cells
  // hold shared string numbers, so entries of that table must keep their places as long as runs
  // exist.
  const std::string xml = "<" + prefix_ + "sheetData>" + inflate_piece(it->second.piece) + "</" +
                          prefix_ + "sheetData>";
  self->spilled_.erase(it);
  pugi::xml_document doc;
  parse_xml(doc, xml, book_->file_, part_);
  self->read_rows(doc.document_element());
}

// Fills `order` with the pieces that make up the part, one after the other. The pointers lead into
// `made`, a deque whose elements stay put as it grows, and in a streaming book also into
// `spilled_`. Use them before the sheet is touched again, as reading a run back destroys its
// piece.
void Worksheet::write_pieces(std::deque<Deflated>& made, std::vector<const Deflated*>& order) {
  load();
  auto [head, tail] = frame();
  made.push_back(deflate_piece(head));
  order.push_back(&made.back());
  if (book_->streaming_) {
    // One past the last possible row, so everything goes out. Runs from earlier saves keep their
    // deflated bytes, and only the rows in memory are written and deflated now.
    spill(kMaxRow + 1);
    for (const auto& [first, s] : spilled_) order.push_back(&s.piece);
    streamed_ = true;
  } else {
    std::string xml;
    each_row(kMaxRow + 1,
             [&](std::int64_t r, const RowInfo* info, const std::map<int, Cell>* cells) {
               row_xml(xml, r, info, cells);
               // The cells stay in memory here, but their XML does not pile up: each stretch of
               // about 4 MiB is deflated and dropped.
               if (xml.size() >= kPieceBytes) {
                 made.push_back(deflate_piece(xml));
                 order.push_back(&made.back());
                 xml.clear();
               }
             });
    if (!xml.empty()) {
      made.push_back(deflate_piece(xml));
      order.push_back(&made.back());
    }
  }
  made.push_back(deflate_piece(tail));
  order.push_back(&made.back());
}

}  // namespace xlsx

namespace xlsx {

namespace {

constexpr const char* kRelNs =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr const char* kPkgRelNs = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr const char* kRelTypes =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
constexpr const char* kDrawingNs =
    "http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing";
constexpr const char* kDrawingMainNs = "http://schemas.openxmlformats.org/drawingml/2006/main";
// DrawingML measures in EMU, 914400 to the inch; at 96 pixels to the inch that is 9525 for a
// pixel. An image 100 pixels wide gets 952500.
constexpr std::int64_t kEmuPerPixel = 9525;

std::string prefix_of(const pugi::xml_node& node) {
  const std::string_view n = node.name();
  const auto colon = n.find(':');
  return colon == std::string_view::npos ? std::string() : std::string(n.substr(0, colon + 1));
}

// Compares only the last segment of the type address, because the part before it differs between
// the transitional and strict forms of the format. The slash is required, so a longer name that
// merely ends alike does not match.
bool type_is(const pugi::xml_node& rel, std::string_view kind) {
  const std::string_view t = attr(rel, "Type");
  return t.size() > kind.size() && t.substr(t.size() - kind.size()) == kind &&
         t[t.size() - kind.size() - 1] == '/';
}

// The relationships document of `part` in `out`, or a new empty one.
void load_rels(pugi::xml_document& doc, const Package& out, const std::string& part,
               const std::string& file) {
  const std::string name = rels_name(part);
  if (const std::string* bytes = out.find(name)) {
    parse_xml(doc, *bytes, file, name);
    if (doc.document_element()) return;
  }
  doc.reset();
  doc.append_child("Relationships").append_attribute("xmlns") = kPkgRelNs;
}

// Gives the lowest free number: beside rId1 and rId3 it returns rId2. The id is not reserved, so
// the relationship has to be added before the next call or the same id comes back.
std::string free_rid(const pugi::xml_node& rels) {
  for (int n = 1;; ++n) {
    const std::string id = "rId" + std::to_string(n);
    bool used = false;
    for (auto r : rels.children()) used = used || attr(r, "Id") == id;
    if (!used) return id;
  }
}

// Returns the new element so that the caller can add to it, as links do with their TargetMode.
pugi::xml_node add_rel(pugi::xml_node rels, const std::string& id, const std::string& kind,
                       const std::string& target) {
  auto r = rels.append_child((prefix_of(rels) + "Relationship").c_str());
  r.append_attribute("Id") = id.c_str();
  r.append_attribute("Type") = (std::string(kRelTypes) + kind).c_str();
  r.append_attribute("Target") = target.c_str();
  return r;
}

// Names are tested with their suffix, so image1.png does not block image1.jpeg. As with ids, a
// name stays free until something is put under it.
std::string free_part(const Package& out, const std::string& stem, const std::string& suffix) {
  for (int n = 1;; ++n) {
    std::string name = stem + std::to_string(n) + suffix;
    if (!out.contains(name)) return name;
  }
}

// Declares `uri` under `name` on `root` unless some prefix there has it.
std::string declare(pugi::xml_node root, const char* name, const char* uri) {
  // Only prefixed declarations count. A default namespace does not apply to attributes, so it
  // could not serve for an id. If the wanted prefix is bound to something else, an "x" is added:
  // "r" becomes "rx". The result includes the colon.
  for (auto a : root.attributes()) {
    const std::string_view n = a.name();
    if (std::string_view(a.value()) == uri && n.substr(0, 6) == "xmlns:")
      return std::string(n.substr(6)) + ":";
  }
  std::string wanted = name;
  while (root.attribute(("xmlns:" + wanted).c_str())) wanted += "x";
  root.append_attribute(("xmlns:" + wanted).c_str()) = uri;
  return wanted + ":";
}

}  // namespace

std::optional<std::string> Worksheet::hyperlink(std::int64_t row, int column) const {
  load();
  // Links are kept under the first cell of their range, so one on B2:C3 is found at B2 and not at
  // C3. A place inside the book comes back with "#" in front, such as "#Sheet2!A1".
  const auto it = links_.find({row, column});
  if (it == links_.end()) return std::nullopt;
  if (it->second.target) return it->second.target;
  return "#" + it->second.location;
}

void Worksheet::set_hyperlink(std::int64_t row, int column, std::optional<std::string> target) {
  load();
  // Checks the bounds and creates the cell, also when a link is being removed. Removing it leaves
  // the cell's value alone.
  Cell& c = cell(row, column);
  touch();
  if (!target) {
    links_.erase({row, column});
    return;
  }
  // An empty cell shows the target as its text. This has to come before `target` is moved into the
  // link below.
  if (c.value().is_none()) c.set_value(*target);
  Link& link = links_[{row, column}];
  // Starts from nothing, so the location and attributes of an earlier link on this cell do not
  // carry over.
  link = Link{};
  link.ref = reference(row, column);
  link.target = std::move(target);
}

void Worksheet::add_image(Image image, std::string_view anchor) {
  load();
  // Parsed first, so a bad anchor throws before the image is queued. The image waits in `images_`
  // until `write_parts` puts it into the package.
  const auto [row, column] = parse_reference(anchor);
  images_.push_back({std::move(image), row, column});
  touch();
}

// Joins each hyperlink element with its target from the part's relationships. The id itself is not
// kept, because `write_parts` hands out new ones.
void Worksheet::read_links(const pugi::xml_node& root) {
  links_.clear();
  const auto hyperlinks = child(root, "hyperlinks");
  if (!hyperlinks) return;
  pugi::xml_document rels;
  if (const std::string* bytes = book_->package_.find(rels_name(part_)))
    parse_xml(rels, *bytes, book_->file_, rels_name(part_));
  for (auto h : hyperlinks.children()) {
    if (h.type() != pugi::node_element || local_name(h) != "hyperlink") continue;
    Link link;
    link.ref = std::string(attr(h, "ref"));
    const std::string_view first = std::string_view(link.ref).substr(0, link.ref.find(':'));
    std::pair<std::int64_t, int> at;
    try {
      at = parse_reference(first);
    } catch (const std::invalid_argument&) {
      continue;  // a link on no cell is no link
    }
    for (auto a : h.attributes()) {
      const std::string_view n = a.name();
      const std::string_view local =
          n.substr(n.find(':') == std::string_view::npos ? 0 : n.find(':') + 1);
      if (n == "ref") continue;
      // The id is recognised under any namespace prefix; a plain "id" without one is another
      // attribute and is kept as it is.
      if (local == "id" && n != "id") {
        for (auto r : rels.document_element().children())
          if (attr(r, "Id") == a.value()) link.target = std::string(attr(r, "Target"));
      } else if (n == "location") {
        link.location = a.value();
      } else {
        link.attrs.emplace_back(n, a.value());
      }
    }
    // A link whose relationship is not there and that names no location leads nowhere, and is
    // dropped.
    if (!link.target && link.location.empty()) continue;
    links_[at] = std::move(link);
  }
}

// Puts what the sheet refers to into the package: link relationships, images and their drawing. It
// changes `types` in place and sets `types_changed` when it did, leaving the writing of that
// document to the caller.
void Worksheet::write_parts(Package& out, pugi::xml_node types, bool& types_changed) {
  load();
  const std::string& file = book_->file_;
  pugi::xml_document rels_doc;
  load_rels(rels_doc, out, part_, file);
  auto rels = rels_doc.document_element();
  bool rels_changed = false;

  // Every outside link gets its relationship anew; removed links lose theirs.
  for (auto r = rels.first_child(); r;) {
    // Taken before the removal, because a removed node can no longer lead to its neighbour.
    auto next = r.next_sibling();
    if (type_is(r, "hyperlink")) {
      rels.remove_child(r);
      rels_changed = true;
    }
    r = next;
  }
  for (auto& [at, link] : links_) {
    link.rid.clear();
    if (!link.target) continue;
    // Chosen after the old link relationships are gone, so their numbers are used again while
    // those of drawings and other parts are left alone.
    link.rid = free_rid(rels);
    add_rel(rels, link.rid, "hyperlink", *link.target).append_attribute("TargetMode") = "External";
    rels_changed = true;
  }

  if (!images_.empty()) {
    std::string drawing_part;
    if (doc_)
      if (auto d = child(doc_->document_element(), "drawing")) {
        std::string rid;
        for (auto a : d.attributes()) {
          const std::string_view n = a.name();
          if (n.size() > 3 && n.substr(n.size() - 3) == ":id") rid = a.value();
        }
        for (auto r : rels.children())
          if (attr(r, "Id") == rid) drawing_part = resolve_target(part_, attr(r, "Target"));
      }
    // After an earlier save has added a drawing, `doc_` still has no element for it. The
    // remembered id leads to that part, so further images join it instead of starting a second
    // one.
    if (drawing_part.empty() && !drawing_rid_.empty())
      for (auto r : rels.children())
        if (attr(r, "Id") == drawing_rid_) drawing_part = resolve_target(part_, attr(r, "Target"));
    pugi::xml_document drawing;
    if (!drawing_part.empty() && out.contains(drawing_part)) {
      parse_xml(drawing, *out.find(drawing_part), file, drawing_part);
    } else {
      drawing_part = free_part(out, "xl/drawings/drawing", ".xml");
      auto root = drawing.append_child("xdr:wsDr");
      root.append_attribute("xmlns:xdr") = kDrawingNs;
      root.append_attribute("xmlns:a") = kDrawingMainNs;
      drawing_rid_ = free_rid(rels);
      add_rel(rels, drawing_rid_, "drawing", relative_target(part_, drawing_part));
      rels_changed = true;
      auto o = types.append_child((prefix_of(types) + "Override").c_str());
      o.append_attribute("PartName") = ("/" + drawing_part).c_str();
      o.append_attribute("ContentType") =
          "application/vnd.openxmlformats-officedocument.drawing+xml";
      types_changed = true;
    }
    auto root = drawing.document_element();
    // A drawing from the file may use other prefixes than a new one, so the names below are built
    // from what its root declares.
    const std::string x = prefix_of(root);
    const std::string a = declare(root, "a", kDrawingMainNs);
    const std::string r = declare(root, "r", kRelNs);
    pugi::xml_document drels_doc;
    load_rels(drels_doc, out, drawing_part, file);
    auto drels = drels_doc.document_element();
    // Ends up as the highest id in use at any depth. With 2 and 7 present, the first new image
    // gets 8.
    int next_id = 0;
    // Drawing objects need ids of their own within the drawing.
    const auto walk = [&](const auto& self, const pugi::xml_node& n) -> void {
      for (auto c : n.children()) {
        if (c.type() != pugi::node_element) continue;
        if (local_name(c) == "cNvPr") next_id = std::max(next_id, c.attribute("id").as_int());
        self(self, c);
      }
    };
    walk(walk, root);
    for (auto& img : images_) {
      const std::string media = free_part(out, "xl/media/image", "." + img.image.format);
      // Stored at once, so the search for a free name finds the next number for the following
      // image.
      out.put(media, img.image.bytes);
      // The content types need one Default entry for each file extension, so a second image of the
      // same format adds none.
      bool has_default = false;
      for (auto d : types.children())
        has_default =
            has_default || (local_name(d) == "Default" && attr(d, "Extension") == img.image.format);
      if (!has_default) {
        auto d = types.prepend_child((prefix_of(types) + "Default").c_str());
        d.append_attribute("Extension") = img.image.format.c_str();
        d.append_attribute("ContentType") = ("image/" + img.image.format).c_str();
        types_changed = true;
      }
      const std::string rid = free_rid(drels);
      add_rel(drels, rid, "image", relative_target(drawing_part, media));
      const int id = ++next_id;
      auto anchor = root.append_child((x + "oneCellAnchor").c_str());
      auto from = anchor.append_child((x + "from").c_str());
      // The drawing counts columns and rows from 0, the sheet from 1: an image anchored at D5 gets
      // column 3 and row 4.
      from.append_child((x + "col").c_str()).text() = img.column - 1;
      from.append_child((x + "colOff").c_str()).text() = 0;
      from.append_child((x + "row").c_str()).text() = static_cast<long long>(img.row - 1);
      from.append_child((x + "rowOff").c_str()).text() = 0;
      auto ext = anchor.append_child((x + "ext").c_str());
      ext.append_attribute("cx") =
          static_cast<long long>(std::llround(img.image.width * kEmuPerPixel));
      ext.append_attribute("cy") =
          static_cast<long long>(std::llround(img.image.height * kEmuPerPixel));
      auto pic = anchor.append_child((x + "pic").c_str());
      auto nv = pic.append_child((x + "nvPicPr").c_str());
      auto c_nv = nv.append_child((x + "cNvPr").c_str());
      c_nv.append_attribute("id") = id;
      c_nv.append_attribute("name") = ("Image " + std::to_string(id)).c_str();
      nv.append_child((x + "cNvPicPr").c_str())
          .append_child((a + "picLocks").c_str())
          .append_attribute("noChangeAspect") = 1;
      auto fill = pic.append_child((x + "blipFill").c_str());
      fill.append_child((a + "blip").c_str()).append_attribute((r + "embed").c_str()) = rid.c_str();
      fill.append_child((a + "stretch").c_str()).append_child((a + "fillRect").c_str());
      auto sp = pic.append_child((x + "spPr").c_str());
      auto geom = sp.append_child((a + "prstGeom").c_str());
      geom.append_attribute("prst") = "rect";
      geom.append_child((a + "avLst").c_str());
      anchor.append_child((x + "clientData").c_str());
    }
    out.put(drawing_part, write_xml(drawing));
    out.put(rels_name(drawing_part), write_xml(drels_doc));
    // The images are part of the drawing in the package now; kept here, they would be added again
    // by the next save.
    images_.clear();
  }
  if (rels_changed) out.put(rels_name(part_), write_xml(rels_doc));
}

std::vector<std::string> Worksheet::merged_ranges() const {
  load();
  std::vector<std::string> out;
  // A sheet that was not loaded from a part has no document and so no merged ranges. The ranges
  // come back as written in the file, such as "A1:B2".
  if (!doc_) return out;
  if (auto merges = child(doc_->document_element(), "mergeCells"))
    for (auto m = merges.first_child(); m; m = m.next_sibling())
      if (m.type() == pugi::node_element && local_name(m) == "mergeCell")
        if (const auto ref = attr(m, "ref"); !ref.empty()) out.emplace_back(ref);
  return out;
}

}  // namespace xlsx
