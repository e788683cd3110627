// The style items of spreadsheet cells as plain values, and the workbook's
// tables that cells refer to them through. Items compare by value; a table
// enters an item once and gives every equal item the same index. Indexes
// only grow, so the cells of sheets that are copied unread stay right.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace pugi {
class xml_document;
class xml_node;
}  // namespace pugi

namespace xlsx {

// A colour: an ARGB code, an index into the legacy palette, a theme colour
// with a tint, or the automatic colour.
class Color {
 public:
  enum class Kind { rgb, indexed, theme, automatic };

  // Black with no alpha, "00000000".
  Color() = default;
  // `rgb` of 6 or 8 hexadecimal digits; 6 get "00" in front. Anything else is
  // a std::invalid_argument.
  Color(std::string_view rgb);  // NOLINT: a code text reads as a colour
  Color(const char* rgb) : Color(std::string_view(rgb)) {}
  static Color indexed(int index);
  static Color theme(int theme, double tint = 0);
  static Color automatic();

  Kind kind() const noexcept { return kind_; }
  const std::string& rgb() const noexcept { return rgb_; }
  int index() const noexcept { return index_; }  // palette index or theme number
  double tint() const noexcept { return tint_; }

  friend bool operator==(const Color&, const Color&) = default;

 private:
  Kind kind_ = Kind::rgb;
  std::string rgb_ = "00000000";
  int index_ = 0;
  double tint_ = 0;
};

struct Font {
  std::optional<std::string> name;
  std::optional<int> charset;
  std::optional<double> family;
  std::optional<double> sz;
  std::optional<bool> b, i, strike, outline, shadow, condense, extend;
  std::optional<std::string> u;          // single, double, singleAccounting, doubleAccounting
  std::optional<std::string> vertAlign;  // superscript, subscript, baseline
  std::optional<std::string> scheme;     // major, minor
  std::optional<Color> color;

  // Throws std::invalid_argument for an option outside its list.
  void validate() const;
  friend bool operator==(const Font&, const Font&) = default;
};

// One edge of a border.
struct Side {
  // One of the 13 line styles; none draws no line.
  std::optional<std::string> style;
  std::optional<Color> color;

  void validate() const;
  friend bool operator==(const Side&, const Side&) = default;
};

struct Border {
  Side start, end, left, right, top, bottom, diagonal, vertical, horizontal;
  bool outline = true;
  bool diagonalUp = false;
  bool diagonalDown = false;

  void validate() const;
  friend bool operator==(const Border&, const Border&) = default;
};

struct Alignment {
  std::optional<std::string> horizontal;
  std::optional<std::string> vertical;
  double textRotation = 0;  // 0-180 degrees, or 255 for stacked text
  std::optional<bool> wrapText, shrinkToFit, justifyLastLine;
  double indent = 0;          // 0-255
  double relativeIndent = 0;  // -255-255
  double readingOrder = 0;    // >= 0

  void validate() const;
  friend bool operator==(const Alignment&, const Alignment&) = default;
};

struct PatternFill {
  // One of the 19 pattern names; none is no pattern.
  std::optional<std::string> patternType;
  Color fgColor, bgColor;

  void validate() const;
  friend bool operator==(const PatternFill&, const PatternFill&) = default;
};

struct GradientStop {
  Color color;
  double position = 0;
  friend bool operator==(const GradientStop&, const GradientStop&) = default;
};

struct GradientFill {
  std::string type = "linear";  // linear or path
  double degree = 0, left = 0, right = 0, top = 0, bottom = 0;
  std::vector<GradientStop> stop;

  void validate() const;
  friend bool operator==(const GradientFill&, const GradientFill&) = default;
};

// A cell fill; the alternative tells its kind.
using Fill = std::variant<PatternFill, GradientFill>;
enum class FillKind { pattern, gradient };
inline FillKind fill_kind(const Fill& f) noexcept {
  return f.index() == 0 ? FillKind::pattern : FillKind::gradient;
}

struct Protection {
  bool locked = true;
  bool hidden = false;
  friend bool operator==(const Protection&, const Protection&) = default;
};

// What a cell refers to in the workbook's tables: one entry of the cell
// formats, with the named-style reference and the two flags.
struct StyleRecord {
  int numFmtId = 0, fontId = 0, fillId = 0, borderId = 0;
  int xfId = 0;  // the named style the cell format is based on
  bool quotePrefix = false;
  bool pivotButton = false;
  std::optional<Alignment> alignment;    // none: the default alignment
  std::optional<Protection> protection;  // none: locked, not hidden
  friend bool operator==(const StyleRecord&, const StyleRecord&) = default;
};

// The style tables of one workbook ("xl/styles.xml").
class Stylesheet {
 public:
  // The tables of a new workbook: one font, the two fills every file starts
  // with, one empty border, one cell format.
  Stylesheet();
  ~Stylesheet();
  Stylesheet(Stylesheet&&) noexcept;
  Stylesheet& operator=(Stylesheet&&) noexcept;

  // Reads the tables of `xml`; unknown elements and attributes are kept.
  void load(std::string_view xml, const std::string& file, const std::string& part);
  // Whether an entry was added since loading.
  bool changed() const noexcept { return changed_; }
  std::string write() const;

  // Index lookups; an index outside a table reads as its first entry, as the
  // files' readers do.
  const Font& font(int id) const;
  const Fill& fill(int id) const;
  const Border& border(int id) const;
  const StyleRecord& record(int xf) const;
  std::string number_format(int id) const;
  std::size_t record_count() const noexcept { return records_.items.size(); }
  std::size_t named_style_count() const noexcept { return named_styles_; }

  int add_font(const Font& f);
  int add_fill(const Fill& f);
  int add_border(const Border& b);
  int add_number_format(std::string_view code);
  int add_record(const StyleRecord& r);

  // Whether cells of format `xf` hold dates, and of these, durations.
  bool is_date(int xf) const;
  bool is_duration(int xf) const;

 private:
  template <typename T>
  struct Table {
    std::vector<T> items;
    std::vector<std::string> xml;  // the entry as written, kept from the file
    std::unordered_map<std::string, int> index;
  };
  template <typename T>
  int add(Table<T>& table, const T& item);
  void load_dates() const;

  std::unique_ptr<pugi::xml_document> doc_;
  std::string prefix_;  // the namespace prefix of the file's elements, with ":"
  Table<Font> fonts_;
  Table<Fill> fills_;
  Table<Border> borders_;
  Table<StyleRecord> records_;
  std::map<int, std::string> custom_formats_;
  std::size_t named_styles_ = 1;
  bool changed_ = false;
  mutable std::vector<char> date_kind_;  // per record: 0 no date, 1 date, 2 duration
};

// The XML of each item as a style table holds it; `p` is the namespace prefix.
std::string to_xml(const Font& f, std::string_view p = "");
std::string to_xml(const Fill& f, std::string_view p = "");
std::string to_xml(const Border& b, std::string_view p = "");
std::string to_xml(const StyleRecord& r, std::string_view p = "");

}  // namespace xlsx
