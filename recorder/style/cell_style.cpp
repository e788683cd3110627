#include "recorder/style/cell_style.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <utility>

#include "common/errors.h"
#include "recorder/xlsx/workbook.h"
#include "recorder/xlsx/worksheet.h"

namespace recorder {

namespace {

using common::Value;
using Items = Value::Items;

// "(" entries ")" with texts quoted and none as None, as the messages show
// the option lists.
std::string written(const Items& list) { return common::repr(Value::tuple(list)); }

bool in_list(const Value& v, const Items& list) {
  for (const auto& e : list)
    if (v == e) return true;
  return false;
}

void check_option(const Value& v, const Items& list, const char* prefix, const char* suffix) {
  if (!in_list(v, list)) throw std::invalid_argument(prefix + written(list) + suffix);
}

// Whole numbers of the integer kind; a truth value counts as 1 or 0.
std::optional<std::int64_t> integer(const Value& v) {
  if (v.is_int() || v.is_bool()) return v.as_int();
  return std::nullopt;
}

Items texts(std::initializer_list<const char*> names, bool with_none) {
  Items out;
  for (const char* n : names) out.emplace_back(n);
  if (with_none) out.emplace_back();
  return out;
}

const std::pair<const char*, const char*> kColorNames[] = {
    {"white", "FFFFFF"}, {"black", "000000"},  {"red", "FF0000"},    {"green", "7FB80E"},
    {"blue", "009AD6"},  {"purple", "8552A1"}, {"yellow", "FFFF00"}, {"orange", "F58220"},
};

// The integer a comma part reads as, mod 256: an optional sign and decimal
// digits, white space around them ignored.
int color_part(std::string_view part) {
  const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!part.empty() && space(part.front())) part.remove_prefix(1);
  while (!part.empty() && space(part.back())) part.remove_suffix(1);
  std::string_view digits = part;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  // Underscores between digits are allowed in the integer syntax of the texts taken here.
  int mod = 0;
  bool any = false, last_underscore = false;
  for (char c : digits) {
    if (c == '_' && any && !last_underscore) {
      last_underscore = true;
      continue;
    }
    if (c < '0' || c > '9')
      throw std::invalid_argument("color参数中以逗号分隔的每一部分都必须是整数：'" +
                                  std::string(part) + "'");
    mod = (mod * 10 + (c - '0')) % 256;
    any = true;
    last_underscore = false;
  }
  if (!any || last_underscore)
    throw std::invalid_argument("color参数中以逗号分隔的每一部分都必须是整数：'" +
                                std::string(part) + "'");
  return mod;  // |n| mod 256 does not depend on the sign
}

// A truth value as the workbook's flags read it.
bool flag(const Value& v) {
  if (v.is_text() && (v.as_text() == "false" || v.as_text() == "f" || v.as_text() == "0"))
    return false;
  return static_cast<bool>(v);
}

double number(const Value& v, const char* what) {
  if (v.is_number() || v.is_bool()) return v.as_double();
  if (v.is_text()) {
    const std::string& t = v.as_text();
    char* end = nullptr;
    const double d = std::strtod(t.c_str(), &end);
    if (end != t.c_str() && *end == '\0') return d;
    throw std::invalid_argument(std::string(what) + " must be a number, not " + common::repr(v));
  }
  throw common::TypeError(std::string(what) + " must be a number, not " + common::repr(v));
}

std::string text(const Value& v, const char* what) {
  if (!v.is_text())
    throw common::TypeError(std::string(what) + " must be a text, not " + common::repr(v));
  return v.as_text();
}

// The colour of the code `code` that the attribute `what` holds; a code that
// is no colour is an error naming both, so that a style failing at a write
// can be found among the styles that were set.
xlsx::Color colour(const std::string& code, const char* what) {
  try {
    return xlsx::Color(code);
  } catch (const std::invalid_argument&) {
    throw std::invalid_argument(std::string(what) + "的颜色不是有效的颜色代码：'" + code + "'");
  }
}

xlsx::Color color_of(const Attr& a, const char* what) {
  if (const auto* c = a.color()) return *c;
  const Value& v = *a.value();
  if (!v.is_text())
    throw common::TypeError(std::string(what) + " must be a colour, not " + common::repr(v));
  return colour(v.as_text(), what);
}

// Sets `target` from a set attribute: none gives the default.
template <typename T, typename Convert>
void take(const Attr& a, T& target, const T& fallback, Convert convert) {
  if (!a.is_set()) return;
  target = a.is_none() ? fallback : convert(a);
}

template <typename T, typename Convert>
void take_opt(const Attr& a, std::optional<T>& target, Convert convert) {
  if (!a.is_set()) return;
  if (a.is_none())
    target.reset();
  else
    target = convert(a);
}

xlsx::Font build_font(const CellFont& p, xlsx::Font f) {
  take_opt(p.get("name"), f.name, [](const Attr& a) { return text(*a.value(), "Font.name"); });
  take_opt(p.get("charset"), f.charset,
           [](const Attr& a) { return static_cast<int>(a.value()->as_int()); });
  take_opt(p.get("size"), f.sz, [](const Attr& a) { return number(*a.value(), "Font.size"); });
  const auto bit = [](const Attr& a) { return flag(*a.value()); };
  take_opt(p.get("bold"), f.b, bit);
  take_opt(p.get("italic"), f.i, bit);
  take_opt(p.get("strike"), f.strike, bit);
  take_opt(p.get("outline"), f.outline, bit);
  take_opt(p.get("shadow"), f.shadow, bit);
  take_opt(p.get("condense"), f.condense, bit);
  take_opt(p.get("extend"), f.extend, bit);
  const auto txt = [](const Attr& a) { return text(*a.value(), "Font option"); };
  take_opt(p.get("underline"), f.u, txt);
  take_opt(p.get("vertAlign"), f.vertAlign, txt);
  take_opt(p.get("scheme"), f.scheme, txt);
  take_opt(p.get("color"), f.color, [](const Attr& a) { return color_of(a, "Font.color"); });
  f.validate();
  return f;
}

xlsx::Border build_border(const CellBorder& p, xlsx::Border b) {
  const auto side = [](const Attr& a) {
    if (const auto* s = a.side()) return *s;
    throw common::TypeError("a border edge must be a side, not " + common::repr(*a.value()));
  };
  take(p.get("start"), b.start, xlsx::Side{}, side);
  take(p.get("end"), b.end, xlsx::Side{}, side);
  take(p.get("left"), b.left, xlsx::Side{}, side);
  take(p.get("right"), b.right, xlsx::Side{}, side);
  take(p.get("top"), b.top, xlsx::Side{}, side);
  take(p.get("bottom"), b.bottom, xlsx::Side{}, side);
  take(p.get("diagonal"), b.diagonal, xlsx::Side{}, side);
  take(p.get("vertical"), b.vertical, xlsx::Side{}, side);
  take(p.get("horizontal"), b.horizontal, xlsx::Side{}, side);
  const auto bit = [](const Attr& a) { return flag(*a.value()); };
  take(p.get("outline"), b.outline, true, bit);
  take(p.get("diagonalUp"), b.diagonalUp, false, bit);
  take(p.get("diagonalDown"), b.diagonalDown, false, bit);
  b.validate();
  return b;
}

xlsx::Alignment build_alignment(const CellAlignment& p, xlsx::Alignment al) {
  const auto txt = [](const Attr& a) { return text(*a.value(), "Alignment option"); };
  take_opt(p.get("horizontal"), al.horizontal, txt);
  take_opt(p.get("vertical"), al.vertical, txt);
  const auto num = [](const Attr& a) { return number(*a.value(), "Alignment value"); };
  take(p.get("indent"), al.indent, 0.0, num);
  take(p.get("relativeIndent"), al.relativeIndent, 0.0, num);
  take(p.get("readingOrder"), al.readingOrder, 0.0, num);
  take(p.get("textRotation"), al.textRotation, 0.0, num);
  const auto bit = [](const Attr& a) { return flag(*a.value()); };
  take_opt(p.get("justifyLastLine"), al.justifyLastLine, bit);
  take_opt(p.get("wrapText"), al.wrapText, bit);
  take_opt(p.get("shrinkToFit"), al.shrinkToFit, bit);
  al.validate();
  return al;
}

xlsx::PatternFill build_pattern(const CellPatternFill& p, xlsx::PatternFill f) {
  take_opt(p.get("patternType"), f.patternType,
           [](const Attr& a) { return text(*a.value(), "PatternFill.patternType"); });
  take(p.get("fgColor"), f.fgColor, xlsx::Color(),
       [](const Attr& a) { return color_of(a, "PatternFill.fgColor"); });
  take(p.get("bgColor"), f.bgColor, xlsx::Color(),
       [](const Attr& a) { return color_of(a, "PatternFill.bgColor"); });
  f.validate();
  return f;
}

std::vector<xlsx::GradientStop> stops(const Value& v) {
  if (!v.is_sequence())
    throw common::TypeError("the gradient stops must be a sequence, not " + common::repr(v));
  std::vector<xlsx::GradientStop> out;
  const auto& items = v.items();
  bool paired = false;
  for (const auto& item : items) {
    if (item.is_sequence()) {
      if (item.items().size() != 2)
        throw std::invalid_argument("a gradient stop is a colour and a position");
      out.push_back({colour(text(item.items()[0], "a gradient colour"), "GradientFill.stop"),
                     number(item.items()[1], "a gradient position")});
      paired = true;
    } else {
      out.push_back({colour(text(item, "a gradient colour"), "GradientFill.stop"), 0});
    }
  }
  // Plain colours are spread evenly from 0 to 1.
  if (!paired && out.size() > 1)
    for (std::size_t i = 0; i < out.size(); ++i)
      out[i].position = static_cast<double>(i) / static_cast<double>(out.size() - 1);
  return out;
}

xlsx::GradientFill build_gradient(const CellGradientFill& p, xlsx::GradientFill f) {
  take(p.get("type"), f.type, std::string("linear"),
       [](const Attr& a) { return text(*a.value(), "GradientFill.type"); });
  const auto num = [](const Attr& a) { return number(*a.value(), "GradientFill value"); };
  take(p.get("degree"), f.degree, 0.0, num);
  take(p.get("left"), f.left, 0.0, num);
  take(p.get("right"), f.right, 0.0, num);
  take(p.get("top"), f.top, 0.0, num);
  take(p.get("bottom"), f.bottom, 0.0, num);
  take(p.get("stop"), f.stop, {}, [](const Attr& a) { return stops(*a.value()); });
  f.validate();
  return f;
}

xlsx::Protection build_protection(const CellProtection& p, xlsx::Protection pr) {
  const auto bit = [](const Attr& a) { return flag(*a.value()); };
  take(p.get("locked"), pr.locked, true, bit);
  take(p.get("hidden"), pr.hidden, false, bit);
  return pr;
}

void write_number_format(const CellNumberFormat* part, xlsx::Cell& cell) {
  if (!part || !part->format().is_set()) return;
  const Value* v = part->format().value();
  cell.set_number_format(v && !v->is_none() ? common::str(*v) : "General");
}

template <typename Part>
const Attr& lookup(const Part& part, std::string_view name,
                   std::initializer_list<std::pair<std::string_view, const Attr Part::*>> table) {
  for (const auto& [n, member] : table)
    if (n == name) return part.*member;
  throw std::out_of_range("no style attribute named '" + std::string(name) + "'");
}

}  // namespace

Attr::Attr(common::Value v) {
  if (v.is_text() && v.as_text() == kNotSet) return;
  data_ = std::move(v);
}

bool Attr::is_none() const noexcept {
  const auto* v = value();
  return v && v->is_none();
}

std::variant<std::string, xlsx::Color> get_color_code(const ColorArg& color) {
  if (const auto* c = std::get_if<xlsx::Color>(&color.get())) return *c;
  const Value& v = std::get<Value>(color.get());
  if (v.is_none()) return std::string("000000");
  std::string t = common::str(v);
  if (t.find(',') != std::string::npos) {
    std::string s;
    for (char c : t)
      if (c != ' ') s += c;
    std::size_t b = 0;
    while (b < s.size() && s[b] == '(') ++b;
    std::size_t e = s.size();
    while (e > b && s[e - 1] == ')') --e;
    s = s.substr(b, e - b);
    std::string out;
    std::size_t start = 0;
    for (;;) {
      const auto comma = s.find(',', start);
      const std::string_view part = std::string_view(s).substr(
          start, comma == std::string::npos ? std::string::npos : comma - start);
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02X", color_part(part));
      out += hex;
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    return out;
  }
  for (const auto& [name, code] : kColorNames)
    if (t == name) {
      t = code;
      break;
    }
  std::size_t hashes = 0;
  while (hashes < t.size() && t[hashes] == '#') ++hashes;
  return t.substr(hashes);
}

namespace {
Attr color_attr(const ColorArg& color) {
  auto code = get_color_code(color);
  if (auto* c = std::get_if<xlsx::Color>(&code)) return Attr(*c);
  return Attr(Value(std::get<std::string>(code)));
}
}  // namespace

// Font.

const Items& CellFont::line_styles() {
  static const Items list =
      texts({"single", "double", "singleAccounting", "doubleAccounting"}, true);
  return list;
}
const Items& CellFont::schemes() {
  static const Items list = texts({"major", "minor"}, true);
  return list;
}
const Items& CellFont::vert_aligns() {
  static const Items list = texts({"superscript", "subscript", "baseline"}, true);
  return list;
}

void CellFont::set_charset(const Value& charset) {
  if (!integer(charset)) throw common::TypeError("charset参数只能接收int类型。");
  charset_ = charset;
}
void CellFont::set_color(const ColorArg& color) { color_ = color_attr(color); }
void CellFont::set_underline(const Value& option) {
  check_option(option, line_styles(), "option参数只能是", "其中之一。");
  underline_ = option;
}
void CellFont::set_vertAlign(const Value& option) {
  check_option(option, vert_aligns(), "option参数只能是", "其中之一。");
  vertAlign_ = option;
}
void CellFont::set_scheme(const Value& option) {
  check_option(option, schemes(), "option参数只能是", "其中之一。");
  scheme_ = option;
}

const Attr& CellFont::get(std::string_view a) const {
  return lookup(*this, a,
                {{"name", &CellFont::name_},
                 {"charset", &CellFont::charset_},
                 {"size", &CellFont::size_},
                 {"bold", &CellFont::bold_},
                 {"italic", &CellFont::italic_},
                 {"strike", &CellFont::strike_},
                 {"outline", &CellFont::outline_},
                 {"shadow", &CellFont::shadow_},
                 {"condense", &CellFont::condense_},
                 {"extend", &CellFont::extend_},
                 {"underline", &CellFont::underline_},
                 {"vertAlign", &CellFont::vertAlign_},
                 {"color", &CellFont::color_},
                 {"scheme", &CellFont::scheme_}});
}

// Border.

const Items& CellBorder::line_styles() {
  static const Items list =
      texts({"dashDot", "dashDotDot", "dashed", "dotted", "double", "hair", "medium",
             "mediumDashDot", "mediumDashDotDot", "mediumDashed", "slantDashDot", "thick", "thin"},
            true);
  return list;
}

void CellBorder::set_edge(Attr& edge, const Value& style, const ColorArg& color) {
  check_option(style, line_styles(), "style参数只能是", "之一。");
  xlsx::Side side;
  if (!style.is_none()) side.style = style.as_text();
  auto code = get_color_code(color);
  if (auto* c = std::get_if<xlsx::Color>(&code))
    side.color = *c;
  else
    side.color = xlsx::Color(std::get<std::string>(code));  // refuses bad codes now
  edge = Attr(side);
}

void CellBorder::set_start(const Value& s, const ColorArg& c) { set_edge(start_, s, c); }
void CellBorder::set_end(const Value& s, const ColorArg& c) { set_edge(end_, s, c); }
void CellBorder::set_left(const Value& s, const ColorArg& c) { set_edge(left_, s, c); }
void CellBorder::set_right(const Value& s, const ColorArg& c) { set_edge(right_, s, c); }
void CellBorder::set_top(const Value& s, const ColorArg& c) { set_edge(top_, s, c); }
void CellBorder::set_bottom(const Value& s, const ColorArg& c) { set_edge(bottom_, s, c); }
void CellBorder::set_diagonal(const Value& s, const ColorArg& c) { set_edge(diagonal_, s, c); }
void CellBorder::set_vertical(const Value& s, const ColorArg& c) { set_edge(vertical_, s, c); }
void CellBorder::set_horizontal(const Value& s, const ColorArg& c) { set_edge(horizontal_, s, c); }

const Attr& CellBorder::get(std::string_view a) const {
  return lookup(*this, a,
                {{"start", &CellBorder::start_},
                 {"end", &CellBorder::end_},
                 {"left", &CellBorder::left_},
                 {"right", &CellBorder::right_},
                 {"top", &CellBorder::top_},
                 {"bottom", &CellBorder::bottom_},
                 {"diagonal", &CellBorder::diagonal_},
                 {"vertical", &CellBorder::vertical_},
                 {"horizontal", &CellBorder::horizontal_},
                 {"outline", &CellBorder::outline_},
                 {"diagonalUp", &CellBorder::diagonalUp_},
                 {"diagonalDown", &CellBorder::diagonalDown_}});
}

// Alignment.

const Items& CellAlignment::horizontal_alignments() {
  static const Items list = texts(
      {"general", "left", "center", "right", "fill", "justify", "centerContinuous", "distributed"},
      true);
  return list;
}
const Items& CellAlignment::vertical_alignments() {
  static const Items list = texts({"top", "center", "bottom", "justify", "distributed"}, true);
  return list;
}

void CellAlignment::set_horizontal(const Value& horizontal) {
  check_option(horizontal, horizontal_alignments(), "horizontal参数必须是", "其中之一。");
  horizontal_ = horizontal;
}
void CellAlignment::set_vertical(const Value& vertical) {
  check_option(vertical, vertical_alignments(), "vertical参数必须是", "其中之一。");
  vertical_ = vertical;
}
void CellAlignment::set_indent(const Value& indent) {
  const auto i = integer(indent);
  if (!i || *i < 0 || *i > 255) throw std::invalid_argument("value参数必须在0到255之间。");
  indent_ = indent;
}
void CellAlignment::set_relativeIndent(const Value& indent) {
  const auto i = integer(indent);
  if (!i || *i < -255 || *i > 255) throw std::invalid_argument("value参数必须在-255到255之间。");
  relativeIndent_ = indent;
}
void CellAlignment::set_readingOrder(const Value& value) {
  const auto i = integer(value);
  if (!i || *i < 0) throw std::invalid_argument("value参数必须不小于0。");
  readingOrder_ = value;
}
void CellAlignment::set_textRotation(const Value& value) {
  if (!value.is_number() && !value.is_bool()) throw common::TypeError("value参数只能是数字。");
  const double d = value.as_double();
  if (!((d >= 0 && d <= 180) || d == 255)) throw std::invalid_argument("value必须在0到180之间。");
  textRotation_ = value;
}

const Attr& CellAlignment::get(std::string_view a) const {
  return lookup(*this, a,
                {{"horizontal", &CellAlignment::horizontal_},
                 {"vertical", &CellAlignment::vertical_},
                 {"indent", &CellAlignment::indent_},
                 {"relativeIndent", &CellAlignment::relativeIndent_},
                 {"justifyLastLine", &CellAlignment::justifyLastLine_},
                 {"readingOrder", &CellAlignment::readingOrder_},
                 {"textRotation", &CellAlignment::textRotation_},
                 {"wrapText", &CellAlignment::wrapText_},
                 {"shrinkToFit", &CellAlignment::shrinkToFit_}});
}

// Fills.

void CellGradientFill::set_type(const Value& name) {
  if (!(name == Value("linear")) && !(name == Value("path")))
    throw std::invalid_argument("name参数只能是 'linear', 'path' 之一。");
  type_ = name;
}

const Attr& CellGradientFill::get(std::string_view a) const {
  return lookup(*this, a,
                {{"type", &CellGradientFill::type_},
                 {"degree", &CellGradientFill::degree_},
                 {"left", &CellGradientFill::left_},
                 {"right", &CellGradientFill::right_},
                 {"top", &CellGradientFill::top_},
                 {"bottom", &CellGradientFill::bottom_},
                 {"stop", &CellGradientFill::stop_}});
}

const Items& CellPatternFill::files() {
  static const Items list =
      texts({"none", "solid", "darkDown", "darkGray", "darkGrid", "darkHorizontal", "darkTrellis",
             "darkUp", "darkVertical", "gray0625", "gray125", "lightDown", "lightGray", "lightGrid",
             "lightHorizontal", "lightTrellis", "lightUp", "lightVertical", "mediumGray"},
            true);
  return list;
}

void CellPatternFill::set_patternType(const Value& name) {
  check_option(name, files(), "name参数只能是", "其中之一。");
  patternType_ = name;
}
void CellPatternFill::set_fgColor(const ColorArg& color) { fgColor_ = color_attr(color); }
void CellPatternFill::set_bgColor(const ColorArg& color) { bgColor_ = color_attr(color); }

const Attr& CellPatternFill::get(std::string_view a) const {
  return lookup(*this, a,
                {{"patternType", &CellPatternFill::patternType_},
                 {"fgColor", &CellPatternFill::fgColor_},
                 {"bgColor", &CellPatternFill::bgColor_}});
}

void CellNumberFormat::set_format(const Value& string) {
  format_ = string.is_none() ? Value("General") : string;
}
const Attr& CellNumberFormat::get(std::string_view a) const {
  return lookup(*this, a, {{"format", &CellNumberFormat::format_}});
}

const Attr& CellProtection::get(std::string_view a) const {
  return lookup(*this, a,
                {{"hidden", &CellProtection::hidden_}, {"locked", &CellProtection::locked_}});
}

// The style.

CellFont& CellStyle::font() {
  if (!font_) font_ = std::make_unique<CellFont>();
  return *font_;
}
CellBorder& CellStyle::border() {
  if (!border_) border_ = std::make_unique<CellBorder>();
  return *border_;
}
CellAlignment& CellStyle::alignment() {
  if (!alignment_) alignment_ = std::make_unique<CellAlignment>();
  return *alignment_;
}
CellPatternFill& CellStyle::pattern_fill() {
  gradient_fill_.reset();
  if (!pattern_fill_) pattern_fill_ = std::make_unique<CellPatternFill>();
  return *pattern_fill_;
}
CellGradientFill& CellStyle::gradient_fill() {
  pattern_fill_.reset();
  if (!gradient_fill_) gradient_fill_ = std::make_unique<CellGradientFill>();
  return *gradient_fill_;
}
CellNumberFormat& CellStyle::number_format() {
  if (!number_format_) number_format_ = std::make_unique<CellNumberFormat>();
  return *number_format_;
}
CellProtection& CellStyle::protection() {
  if (!protection_) protection_ = std::make_unique<CellProtection>();
  return *protection_;
}

void CellStyle::apply(xlsx::Cell& cell, bool replace) {
  if (replace)
    replace_to_cell(cell);
  else
    cover_to_cell(cell);
}

void CellStyle::replace_to_cell(xlsx::Cell& cell) {
  if (font_) {
    if (!Font_) Font_ = build_font(*font_, {});
    cell.set_font(*Font_);
  }
  if (border_) {
    if (!Border_) Border_ = build_border(*border_, {});
    cell.set_border(*Border_);
  }
  if (alignment_) {
    if (!Alignment_) Alignment_ = build_alignment(*alignment_, {});
    cell.set_alignment(*Alignment_);
  }
  if (pattern_fill_) {
    if (!Fill_ || xlsx::fill_kind(*Fill_) != xlsx::FillKind::pattern)
      Fill_ = build_pattern(*pattern_fill_, {});
    cell.set_fill(*Fill_);
  } else if (gradient_fill_) {
    if (!Fill_ || xlsx::fill_kind(*Fill_) != xlsx::FillKind::gradient)
      Fill_ = build_gradient(*gradient_fill_, {});
    cell.set_fill(*Fill_);
  }
  write_number_format(number_format_.get(), cell);
  if (protection_) {
    if (!Protection_) Protection_ = build_protection(*protection_, {});
    cell.set_protection(*Protection_);
  }
}

void CellStyle::cover_to_cell(xlsx::Cell& cell) {
  // Each item starts from the cell's own, so unset attributes (the font's
  // family among them) carry over.
  if (font_) cell.set_font(build_font(*font_, cell.font()));
  if (border_) cell.set_border(build_border(*border_, cell.border()));
  if (alignment_) cell.set_alignment(build_alignment(*alignment_, cell.alignment()));
  if (pattern_fill_) {
    const xlsx::Fill current = cell.fill();
    // A fill of the other kind lends nothing.
    cell.set_fill(build_pattern(*pattern_fill_, xlsx::fill_kind(current) == xlsx::FillKind::pattern
                                                    ? std::get<xlsx::PatternFill>(current)
                                                    : xlsx::PatternFill{}));
  } else if (gradient_fill_) {
    const xlsx::Fill current = cell.fill();
    cell.set_fill(
        build_gradient(*gradient_fill_, xlsx::fill_kind(current) == xlsx::FillKind::gradient
                                            ? std::get<xlsx::GradientFill>(current)
                                            : xlsx::GradientFill{}));
  }
  write_number_format(number_format_.get(), cell);
  if (protection_) cell.set_protection(build_protection(*protection_, cell.protection()));
}

// Clearing and copying.

NoneStyle& NoneStyle::instance() {
  static NoneStyle style;
  return style;
}

void NoneStyle::to_cell(xlsx::Cell& cell, bool) const {
  xlsx::Stylesheet& styles = cell.parent().parent().styles();
  xlsx::StyleRecord r = cell.style_record();
  r.fontId = styles.add_font(xlsx::Font{});
  r.borderId = styles.add_border(xlsx::Border{});
  r.alignment.reset();
  r.fillId = styles.add_fill(xlsx::PatternFill{});
  r.protection.reset();
  r.numFmtId = 0;  // "General"
  cell.set_style_record(r);
}

CellStyleCopier::CellStyleCopier(const xlsx::Cell& from_cell)
    : font_(from_cell.font()),
      border_(from_cell.border()),
      fill_(from_cell.fill()),
      number_format_(from_cell.number_format()),
      protection_(from_cell.protection()),
      alignment_(from_cell.alignment()) {
  const xlsx::StyleRecord& r = from_cell.style_record();
  xfId_ = r.xfId;
  quotePrefix_ = r.quotePrefix;
  pivotButton_ = r.pivotButton;
}

void CellStyleCopier::to_cell(xlsx::Cell& cell) const {
  // Every item enters the target's own book by value.
  xlsx::Stylesheet& styles = cell.parent().parent().styles();
  xlsx::StyleRecord r;
  r.xfId = xfId_;
  r.quotePrefix = quotePrefix_;
  r.pivotButton = pivotButton_;
  if (!(alignment_ == xlsx::Alignment{})) r.alignment = alignment_;
  r.fontId = styles.add_font(font_);
  r.borderId = styles.add_border(border_);
  r.fillId = styles.add_fill(fill_);
  r.numFmtId = styles.add_number_format(number_format_);
  if (!(protection_ == xlsx::Protection{})) r.protection = protection_;
  cell.set_style_record(r);
}

}  // namespace recorder
