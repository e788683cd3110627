// Cell styles: descriptions of how spreadsheet cells look, written onto
// cells in replace or cover mode; the clearing style; the copier that gives
// other cells one cell's look.
//
// A part (font, border, alignment, pattern or gradient fill, number format,
// protection) records what its caller set, attribute by attribute. Every
// attribute starts "not set" (the text "notSet"); a setter given none stores
// none, which stands for the workbook's default of that attribute.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/value.h"
#include "recorder/xlsx/cell.h"
#include "recorder/xlsx/styles.h"

namespace recorder {

// The text an attribute holds while it is not set.
inline constexpr std::string_view kNotSet = "notSet";

// One attribute of a style part: not set, none, a value, a colour or a side.
class Attr {
 public:
  Attr() = default;  // not set
  // The text "notSet" counts as not set, whoever stores it.
  Attr(common::Value v);  // NOLINT: values convert
  Attr(xlsx::Color c) : data_(std::move(c)) {}
  Attr(xlsx::Side s) : data_(std::move(s)) {}

  bool is_set() const noexcept { return data_.index() != 0; }
  bool is_none() const noexcept;
  // The stored value; none for a colour, a side or an unset attribute.
  const common::Value* value() const noexcept { return std::get_if<common::Value>(&data_); }
  const xlsx::Color* color() const noexcept { return std::get_if<xlsx::Color>(&data_); }
  const xlsx::Side* side() const noexcept { return std::get_if<xlsx::Side>(&data_); }

  friend bool operator==(const Attr&, const Attr&) = default;

 private:
  std::variant<std::monostate, common::Value, xlsx::Color, xlsx::Side> data_;
};

// What the colour setters take: a colour name or code, a red-green-blue
// sequence or text, none, or a colour object.
class ColorArg {
 public:
  ColorArg(common::Value v) : data_(std::move(v)) {}    // NOLINT
  ColorArg(const char* s) : data_(common::Value(s)) {}  // NOLINT
  ColorArg(xlsx::Color c) : data_(std::move(c)) {}      // NOLINT
  const std::variant<common::Value, xlsx::Color>& get() const noexcept { return data_; }

 private:
  std::variant<common::Value, xlsx::Color> data_;
};

// A colour code for the colour forms the setters accept: none is "000000";
// a colour object comes back as it is; a text or sequence with commas gives
// two hexadecimal digits per part (|n| mod 256); otherwise a name of the
// colour table ("red", "green", ...) gives its code, anything else is kept,
// and leading "#" are removed. A comma part that is no integer is a
// std::invalid_argument.
std::variant<std::string, xlsx::Color> get_color_code(const ColorArg& color);

class CellFont {
 public:
  // Options of `set_underline`, `set_scheme` and `set_vertAlign`, in the
  // order their messages list them.
  static const common::Value::Items& line_styles();
  static const common::Value::Items& schemes();
  static const common::Value::Items& vert_aligns();

  void set_name(const common::Value& name) { name_ = name; }
  // An integer (a truth value passes as one); else a common::TypeError.
  void set_charset(const common::Value& charset);
  void set_size(const common::Value& size) { size_ = size; }
  void set_bold(const common::Value& on_off) { bold_ = on_off; }
  void set_italic(const common::Value& on_off) { italic_ = on_off; }
  void set_strike(const common::Value& on_off) { strike_ = on_off; }
  void set_outline(const common::Value& on_off) { outline_ = on_off; }
  void set_shadow(const common::Value& on_off) { shadow_ = on_off; }
  void set_condense(const common::Value& on_off) { condense_ = on_off; }
  void set_extend(const common::Value& on_off) { extend_ = on_off; }
  void set_color(const ColorArg& color);
  // These three take an entry of their list, else a std::invalid_argument.
  void set_underline(const common::Value& option);
  void set_vertAlign(const common::Value& option);
  void set_scheme(const common::Value& option);

  // The attribute of this name ("name", "charset", "size", "bold", ...);
  // std::out_of_range for another name.
  const Attr& get(std::string_view attribute) const;

 private:
  friend class CellStyle;
  Attr name_, charset_, size_, bold_, italic_, strike_, outline_, shadow_, condense_, extend_,
      underline_, vertAlign_, color_, scheme_;
};

class CellBorder {
 public:
  // The 13 edge line styles and none.
  static const common::Value::Items& line_styles();

  // Each edge: `style` an entry of `line_styles()` (else a
  // std::invalid_argument), `color` as `get_color_code` takes it; a colour
  // code the workbook refuses is a std::invalid_argument at once.
  void set_start(const common::Value& style, const ColorArg& color);
  void set_end(const common::Value& style, const ColorArg& color);
  void set_left(const common::Value& style, const ColorArg& color);
  void set_right(const common::Value& style, const ColorArg& color);
  void set_top(const common::Value& style, const ColorArg& color);
  void set_bottom(const common::Value& style, const ColorArg& color);
  void set_diagonal(const common::Value& style, const ColorArg& color);
  void set_vertical(const common::Value& style, const ColorArg& color);
  void set_horizontal(const common::Value& style, const ColorArg& color);
  void set_outline(const common::Value& on_off) { outline_ = on_off; }
  void set_diagonalUp(const common::Value& on_off) { diagonalUp_ = on_off; }
  void set_diagonalDown(const common::Value& on_off) { diagonalDown_ = on_off; }

  const Attr& get(std::string_view attribute) const;

 private:
  friend class CellStyle;
  void set_edge(Attr& edge, const common::Value& style, const ColorArg& color);
  Attr start_, end_, left_, right_, top_, bottom_, diagonal_, vertical_, horizontal_, outline_,
      diagonalUp_, diagonalDown_;
};

class CellAlignment {
 public:
  static const common::Value::Items& horizontal_alignments();
  static const common::Value::Items& vertical_alignments();

  void set_horizontal(const common::Value& horizontal);
  void set_vertical(const common::Value& vertical);
  // Integers only (a truth value passes as 1 or 0): 0-255.
  void set_indent(const common::Value& indent);
  // -255-255.
  void set_relativeIndent(const common::Value& indent);
  void set_justifyLastLine(const common::Value& on_off) { justifyLastLine_ = on_off; }
  // An integer of at least 0.
  void set_readingOrder(const common::Value& value);
  // Any number within 0-180, or 255; a value that is no number is a
  // common::TypeError.
  void set_textRotation(const common::Value& value);
  void set_wrapText(const common::Value& on_off) { wrapText_ = on_off; }
  void set_shrinkToFit(const common::Value& on_off) { shrinkToFit_ = on_off; }

  const Attr& get(std::string_view attribute) const;

 private:
  friend class CellStyle;
  Attr horizontal_, vertical_, indent_, relativeIndent_, justifyLastLine_, readingOrder_,
      textRotation_, wrapText_, shrinkToFit_;
};

class CellGradientFill {
 public:
  // "linear" or "path".
  void set_type(const common::Value& name);
  void set_degree(const common::Value& value) { degree_ = value; }
  void set_left(const common::Value& value) { left_ = value; }
  void set_right(const common::Value& value) { right_ = value; }
  void set_top(const common::Value& value) { top_ = value; }
  void set_bottom(const common::Value& value) { bottom_ = value; }
  // Colour codes, spread evenly, or (colour code, position) pairs.
  void set_stop(const common::Value& values) { stop_ = values; }

  const Attr& get(std::string_view attribute) const;

 private:
  friend class CellStyle;
  Attr type_, degree_, left_, right_, top_, bottom_, stop_;
};

class CellPatternFill {
 public:
  // The 19 pattern names and none.
  static const common::Value::Items& files();

  void set_patternType(const common::Value& name);
  void set_fgColor(const ColorArg& color);
  void set_bgColor(const ColorArg& color);

  const Attr& get(std::string_view attribute) const;

 private:
  friend class CellStyle;
  Attr patternType_, fgColor_, bgColor_;
};

class CellNumberFormat {
 public:
  // None becomes "General".
  void set_format(const common::Value& string);
  const Attr& format() const noexcept { return format_; }
  const Attr& get(std::string_view attribute) const;

 private:
  Attr format_;
};

class CellProtection {
 public:
  void set_hidden(const common::Value& on_off) { hidden_ = on_off; }
  void set_locked(const common::Value& on_off) { locked_ = on_off; }
  const Attr& get(std::string_view attribute) const;

 private:
  friend class CellStyle;
  Attr hidden_, locked_;
};

// What every style object offers: writing itself onto one cell. `replace`
// picks replace or cover mode where the object has both.
class Styler {
 public:
  virtual ~Styler() = default;
  void to_cell(xlsx::Cell& cell, bool replace = true) { apply(cell, replace); }

 private:
  virtual void apply(xlsx::Cell& cell, bool replace) = 0;
};

// A cell style of up to seven parts, each made on first use. Replace mode
// gives a cell items built from the set attributes alone, built once per
// style and kept, so later changes to a part do not reach it (the number
// format excepted, which is read at every use); cover mode changes only the
// set attributes of the cell's current items. An item without a part stays
// as it is. One style must not be applied from two threads at once.
class CellStyle : public Styler {
 public:
  CellFont& font();
  CellBorder& border();
  CellAlignment& alignment();
  // Each fill accessor drops the other fill part.
  CellPatternFill& pattern_fill();
  CellGradientFill& gradient_fill();
  CellNumberFormat& number_format();
  CellProtection& protection();

  bool has_font() const noexcept { return font_ != nullptr; }
  bool has_pattern_fill() const noexcept { return pattern_fill_ != nullptr; }
  bool has_gradient_fill() const noexcept { return gradient_fill_ != nullptr; }

 private:
  void apply(xlsx::Cell& cell, bool replace) override;
  void replace_to_cell(xlsx::Cell& cell);
  void cover_to_cell(xlsx::Cell& cell);

  std::unique_ptr<CellFont> font_;
  std::unique_ptr<CellBorder> border_;
  std::unique_ptr<CellAlignment> alignment_;
  std::unique_ptr<CellPatternFill> pattern_fill_;
  std::unique_ptr<CellGradientFill> gradient_fill_;
  std::unique_ptr<CellNumberFormat> number_format_;
  std::unique_ptr<CellProtection> protection_;
  std::optional<xlsx::Font> Font_;
  std::optional<xlsx::Border> Border_;
  std::optional<xlsx::Alignment> Alignment_;
  std::optional<xlsx::Fill> Fill_;
  std::optional<xlsx::Protection> Protection_;
};

// Gives a cell the default items: an empty font, no border, the default
// alignment, no fill, "General" and locked, not hidden. Value, hyperlink,
// named style and the style flags stay. One object serves the process.
class NoneStyle : public Styler {
 public:
  static NoneStyle& instance();
  // `replace` is taken for the shape of the call and changes nothing.
  void to_cell(xlsx::Cell& cell, bool replace = true) const;

 private:
  NoneStyle() = default;
  void apply(xlsx::Cell& cell, bool replace) override { to_cell(cell, replace); }
};

// A snapshot of one cell's look: its six items as values, its named-style
// reference and its two flags. Applying it gives a cell of any workbook that
// look; restyling one target later leaves the others and the snapshot as
// they were.
class CellStyleCopier : public Styler {
 public:
  explicit CellStyleCopier(const xlsx::Cell& from_cell);
  void to_cell(xlsx::Cell& cell) const;

 private:
  void apply(xlsx::Cell& cell, bool) override { to_cell(cell); }
  int xfId_ = 0;
  bool quotePrefix_ = false, pivotButton_ = false;
  xlsx::Font font_;
  xlsx::Border border_;
  xlsx::Fill fill_;
  std::string number_format_;
  xlsx::Protection protection_;
  xlsx::Alignment alignment_;
};

}  // namespace recorder
