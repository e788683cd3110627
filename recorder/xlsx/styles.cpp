/*
 * Reads a workbook's style sheet into numbered tables of fonts, fills, borders and cell records,
 * lets callers add to them, and writes the sheet back as XML. Loading keeps both the parsed value
 * and the raw XML of a table entry, so an entry that nobody touched goes out as it came in. New
 * values are turned into XML by the to_xml functions, and that text is also the key under which an
 * equal entry is found again. Ids are positions in the tables, so entries are appended and never
 * moved between loads, and id 0 has to exist in each table. Writing starts from a copy of the
 * loaded document, which carries along the sections that are not modelled here.
 */
#include "recorder/xlsx/styles.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <span>
#include <sstream>
#include <stdexcept>

#include <pugixml.hpp>

#include "recorder/xlsx/numbers.h"
#include "recorder/xlsx/package.h"

namespace xlsx {

namespace {

using Names = std::span<const std::string_view>;

constexpr std::string_view kUnderlines[] = {"single", "double", "singleAccounting",
                                            "doubleAccounting"};
constexpr std::string_view kVertAligns[] = {"superscript", "subscript", "baseline"};
constexpr std::string_view kSchemes[] = {"major", "minor"};
// There is no "none" here: parse_side turns that value into an unset style, and Side::validate
// rejects it from callers.
constexpr std::string_view kLineStyles[] = {
    "dashDot",       "dashDotDot",       "dashed",       "dotted",       "double", "hair", "medium",
    "mediumDashDot", "mediumDashDotDot", "mediumDashed", "slantDashDot", "thick",  "thin"};
constexpr std::string_view kHorizontals[] = {
    "general", "left", "center", "right", "fill", "justify", "centerContinuous", "distributed"};
constexpr std::string_view kVerticals[] = {"top", "center", "bottom", "justify", "distributed"};
constexpr std::string_view kPatterns[] = {
    "none",           "solid",       "darkDown",      "darkGray",     "darkGrid",
    "darkHorizontal", "darkTrellis", "darkUp",        "darkVertical", "gray0625",
    "gray125",        "lightDown",   "lightGray",     "lightGrid",    "lightHorizontal",
    "lightTrellis",   "lightUp",     "lightVertical", "mediumGray"};

// An unset option passes. A set one must match a name exactly, case included, or the exception
// lists the accepted names.
void check_option(const char* what, const std::optional<std::string>& v, Names names) {
  if (!v) return;
  for (auto n : names)
    if (*v == n) return;
  std::string list;
  for (auto n : names) list += (list.empty() ? "" : ", ") + std::string(n);
  throw std::invalid_argument(std::string(what) + " must be one of " + list + ", not '" + *v + "'");
}

// Empty text passes, so callers check the length as well. The cast matters because isxdigit is
// undefined for negative char values.
bool is_hex(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

// A number as the files write it: whole values without a point.
std::string num(double d) {
  // The bound keeps the cast to long long in range: 11.0 becomes "11". Other values get the
  // shortest digits that read back as the same double, so 0.5 becomes "0.5", and 32 bytes are
  // enough for those.
  if (std::floor(d) == d && std::fabs(d) < 1e15) return std::to_string(static_cast<long long>(d));
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, end);
}

// Escapes in attribute mode, so the result belongs between double quotes.
std::string esc(std::string_view s) {
  std::string out;
  xml_escape_into(out, s, true);
  return out;
}

// Empty text, text that does not start with a number, and values that overflow or are not finite
// give the fallback. Trailing characters are ignored, so "12abc" reads as 12.
double to_double(std::string_view s, double fallback = 0) {
  if (s.empty()) return fallback;
  // strtod needs a terminating null, which a string_view does not promise.
  const std::string t(s);
  char* end = nullptr;
  const double d = std::strtod(t.c_str(), &end);
  return end == t.c_str() || !std::isfinite(d) ? fallback : d;
}

// Goes through double, so a fraction is cut off: "2.9" gives 2. The range is tested before the
// cast because converting an out-of-range double to int is undefined; such values give the
// fallback.
int to_int(std::string_view s, int fallback = 0) {
  const double d = to_double(s, fallback);
  if (d < -2147483647.0 || d > 2147483647.0) return fallback;
  return static_cast<int>(d);
}

// The fallback stands for empty text only; a word other than "1" and "true" is false.
bool to_bool(std::string_view s, bool fallback) {
  if (s.empty()) return fallback;
  return s == "1" || s == "true";
}

// A flag element such as <b/> or <b val="0"/>.
std::optional<bool> flag(const pugi::xml_node& n) {
  // Three outcomes are kept apart: no element is unset, <b/> is true, and <b val="0"/> is false.
  // The writer keeps the same distinction.
  if (!n) return std::nullopt;
  return to_bool(attr(n, "val"), true);
}

// A present element without a value gives an empty string, not an unset one.
std::optional<std::string> text_val(const pugi::xml_node& n) {
  if (!n) return std::nullopt;
  return std::string(attr(n, "val"));
}

// The first usable form wins, in the order rgb, indexed, theme, auto. The rgb text is checked here
// because the Color constructor throws on bad digits, and a malformed colour in a file should not
// stop the load. An element with no usable form yields a default Color, whereas a missing element
// yields nothing.
std::optional<Color> parse_color(const pugi::xml_node& n) {
  if (!n) return std::nullopt;
  Color c;
  if (auto rgb = attr(n, "rgb");
      !rgb.empty() && (rgb.size() == 6 || rgb.size() == 8) && is_hex(rgb))
    c = Color(rgb);
  else if (auto idx = attr(n, "indexed"); !idx.empty())
    c = Color::indexed(to_int(idx));
  else if (auto th = attr(n, "theme"); !th.empty())
    c = Color::theme(to_int(th), to_double(attr(n, "tint")));
  else if (to_bool(attr(n, "auto"), false))
    c = Color::automatic();
  return c;
}

std::string color_xml(std::string_view p, std::string_view tag, const Color& c) {
  std::string out = "<" + std::string(p) + std::string(tag);
  switch (c.kind()) {
    case Color::Kind::rgb:
      out += " rgb=\"" + c.rgb() + "\"";
      break;
    case Color::Kind::indexed:
      out += " indexed=\"" + std::to_string(c.index()) + "\"";
      break;
    case Color::Kind::theme:
      out += " theme=\"" + std::to_string(c.index()) + "\"";
      // Zero is what parse_color assumes for a missing tint, so leaving it out loses nothing.
      if (c.tint() != 0) out += " tint=\"" + num(c.tint()) + "\"";
      break;
    case Color::Kind::automatic:
      out += " auto=\"1\"";
      break;
  }
  return out + "/>";
}

// Fields stay unset when their element is missing. A charset, family or size element with an
// unreadable number becomes 0 instead. Nothing is validated, so a loaded font may hold values that
// add_font would refuse.
Font parse_font(const pugi::xml_node& n) {
  Font f;
  f.name = text_val(child(n, "name"));
  if (auto c = child(n, "charset")) f.charset = to_int(attr(c, "val"));
  if (auto c = child(n, "family")) f.family = to_double(attr(c, "val"));
  if (auto c = child(n, "sz")) f.sz = to_double(attr(c, "val"));
  f.b = flag(child(n, "b"));
  f.i = flag(child(n, "i"));
  f.strike = flag(child(n, "strike"));
  f.outline = flag(child(n, "outline"));
  f.shadow = flag(child(n, "shadow"));
  f.condense = flag(child(n, "condense"));
  f.extend = flag(child(n, "extend"));
  if (auto c = child(n, "u")) {
    const auto v = attr(c, "val");
    // A bare <u/> means a single underline.
    f.u = v.empty() ? "single" : std::string(v);
  }
  f.vertAlign = text_val(child(n, "vertAlign"));
  f.scheme = text_val(child(n, "scheme"));
  f.color = parse_color(child(n, "color"));
  return f;
}

Side parse_side(const pugi::xml_node& n) {
  Side s;
  if (!n) return s;
  // "none" is stored as unset, so a side that spells it out equals one that leaves the style off.
  if (auto st = attr(n, "style"); !st.empty() && st != "none") s.style = std::string(st);
  s.color = parse_color(child(n, "color"));
  return s;
}

Border parse_border(const pugi::xml_node& n) {
  Border b;
  b.start = parse_side(child(n, "start"));
  b.end = parse_side(child(n, "end"));
  b.left = parse_side(child(n, "left"));
  b.right = parse_side(child(n, "right"));
  b.top = parse_side(child(n, "top"));
  b.bottom = parse_side(child(n, "bottom"));
  b.diagonal = parse_side(child(n, "diagonal"));
  b.vertical = parse_side(child(n, "vertical"));
  b.horizontal = parse_side(child(n, "horizontal"));
  // Outline is on unless the file turns it off, unlike the two diagonal flags; to_xml relies on
  // the same defaults when it omits them.
  b.outline = to_bool(attr(n, "outline"), true);
  b.diagonalUp = to_bool(attr(n, "diagonalUp"), false);
  b.diagonalDown = to_bool(attr(n, "diagonalDown"), false);
  return b;
}

// A gradient takes precedence over a pattern. A fill element with neither gives a default
// PatternFill.
Fill parse_fill(const pugi::xml_node& n) {
  if (auto g = child(n, "gradientFill")) {
    GradientFill f;
    if (auto t = attr(g, "type"); !t.empty()) f.type = std::string(t);
    f.degree = to_double(attr(g, "degree"));
    f.left = to_double(attr(g, "left"));
    f.right = to_double(attr(g, "right"));
    f.top = to_double(attr(g, "top"));
    f.bottom = to_double(attr(g, "bottom"));
    for (auto s = g.first_child(); s; s = s.next_sibling()) {
      // Comments and other non-element nodes may sit between the stops and are skipped. A stop
      // without a colour still counts, with a default Color, so the number of stops is kept.
      if (s.type() != pugi::node_element || local_name(s) != "stop") continue;
      f.stop.push_back(
          {parse_color(child(s, "color")).value_or(Color()), to_double(attr(s, "position"))});
    }
    return f;
  }
  PatternFill f;
  if (auto pf = child(n, "patternFill")) {
    if (auto t = attr(pf, "patternType"); !t.empty()) f.patternType = std::string(t);
    if (auto c = parse_color(child(pf, "fgColor"))) f.fgColor = *c;
    if (auto c = parse_color(child(pf, "bgColor"))) f.bgColor = *c;
  }
  return f;
}

Alignment parse_alignment(const pugi::xml_node& n) {
  Alignment a;
  if (auto v = attr(n, "horizontal"); !v.empty()) a.horizontal = std::string(v);
  if (auto v = attr(n, "vertical"); !v.empty()) a.vertical = std::string(v);
  a.textRotation = to_double(attr(n, "textRotation"));
  // The flags are set only when the attribute is there, so that an explicit "0" is written back
  // and an absent one stays absent.
  if (auto v = attr(n, "wrapText"); !v.empty()) a.wrapText = to_bool(v, false);
  if (auto v = attr(n, "shrinkToFit"); !v.empty()) a.shrinkToFit = to_bool(v, false);
  if (auto v = attr(n, "justifyLastLine"); !v.empty()) a.justifyLastLine = to_bool(v, false);
  a.indent = to_double(attr(n, "indent"));
  a.relativeIndent = to_double(attr(n, "relativeIndent"));
  a.readingOrder = to_double(attr(n, "readingOrder"));
  return a;
}

// Negative ids become 0, the default entry: fontId="-3" reads as 0. The upper end is not checked
// here, since the lookup methods of Stylesheet handle ids past the end of their table.
StyleRecord parse_record(const pugi::xml_node& n) {
  StyleRecord r;
  r.numFmtId = std::max(0, to_int(attr(n, "numFmtId")));
  r.fontId = std::max(0, to_int(attr(n, "fontId")));
  r.fillId = std::max(0, to_int(attr(n, "fillId")));
  r.borderId = std::max(0, to_int(attr(n, "borderId")));
  r.xfId = std::max(0, to_int(attr(n, "xfId")));
  r.quotePrefix = to_bool(attr(n, "quotePrefix"), false);
  r.pivotButton = to_bool(attr(n, "pivotButton"), false);
  if (auto a = child(n, "alignment")) {
    Alignment al = parse_alignment(a);
    // An alignment that says nothing beyond the defaults is dropped, so the record gets the same
    // key as one without an alignment. The protection below is treated alike.
    if (!(al == Alignment())) r.alignment = al;
  }
  if (auto p = child(n, "protection")) {
    Protection pr{to_bool(attr(p, "locked"), true), to_bool(attr(p, "hidden"), false)};
    if (!(pr == Protection())) r.protection = pr;
  }
  return r;
}

// A side with neither style nor colour becomes an empty element such as <left/>. With a colour,
// the element is opened to hold it as a child.
std::string side_xml(std::string_view p, std::string_view tag, const Side& s) {
  std::string out = "<" + std::string(p) + std::string(tag);
  if (s.style) out += " style=\"" + esc(*s.style) + "\"";
  if (!s.color) return out + "/>";
  return out + ">" + color_xml(p, "color", *s.color) + "</" + std::string(p) + std::string(tag) +
         ">";
}

// Prints the element without indentation or added line breaks. Stylesheet::load stores this text
// for writing, so attributes and children that the parsers ignore survive.
std::string node_xml(const pugi::xml_node& n) {
  std::ostringstream out;
  n.print(out, "", pugi::format_raw, pugi::encoding_utf8);
  return out.str();
}

// The prefix already ends in its colon: "x:" and "font" give "x:font", and an empty prefix gives
// "font".
std::string element_name(std::string_view p, std::string_view tag) {
  return std::string(p) + std::string(tag);
}

}  // namespace

// Six digits are widened to eight with a leading "00", so "FF0000" is held as "00FF0000". The case
// of the letters is kept, so "ff0000" and "FF0000" yield different XML and thus separate table
// entries.
Color::Color(std::string_view rgb) {
  if ((rgb.size() != 6 && rgb.size() != 8) || !is_hex(rgb))
    throw std::invalid_argument("Colors must be aRGB hex values, not '" + std::string(rgb) + "'");
  rgb_ = rgb.size() == 6 ? "00" + std::string(rgb) : std::string(rgb);
}

Color Color::indexed(int index) {
  Color c;
  c.kind_ = Kind::indexed;
  c.index_ = index;
  return c;
}

Color Color::theme(int theme, double tint) {
  Color c;
  c.kind_ = Kind::theme;
  c.index_ = theme;
  c.tint_ = tint;
  return c;
}

Color Color::automatic() {
  Color c;
  c.kind_ = Kind::automatic;
  return c;
}

// Unset fields pass. Validation runs when a caller adds a font, not when a file is loaded, so
// unusual values from a file can still be read and written back.
void Font::validate() const {
  check_option("Font.u", u, kUnderlines);
  check_option("Font.vertAlign", vertAlign, kVertAligns);
  check_option("Font.scheme", scheme, kSchemes);
  if (family && (*family < 0 || *family > 14))
    throw std::invalid_argument("Font.family must be between 0 and 14");
  if (sz && (!std::isfinite(*sz) || *sz < 0))
    throw std::invalid_argument("Font.sz must be positive");
}

void Side::validate() const { check_option("Side.style", style, kLineStyles); }

void Border::validate() const {
  for (const Side* s :
       {&start, &end, &left, &right, &top, &bottom, &diagonal, &vertical, &horizontal})
    s->validate();
}

void Alignment::validate() const {
  check_option("Alignment.horizontal", horizontal, kHorizontals);
  check_option("Alignment.vertical", vertical, kVerticals);
  // The tests here are written as negated conditions so that NaN, for which each comparison is
  // false, is refused too. A rotation of 45.5 fails on the floor test.
  if (!(std::floor(textRotation) == textRotation &&
        ((textRotation >= 0 && textRotation <= 180) || textRotation == 255)))
    throw std::invalid_argument("Alignment.textRotation must be a whole number of 0-180 or 255");
  if (!(indent >= 0)) throw std::invalid_argument("Alignment.indent must be at least 0");
  if (!(relativeIndent >= -255))
    throw std::invalid_argument("Alignment.relativeIndent must be at least -255");
  if (!(readingOrder >= 0))
    throw std::invalid_argument("Alignment.readingOrder must be at least 0");
}

void PatternFill::validate() const {
  check_option("PatternFill.patternType", patternType, kPatterns);
}

// The type is a plain string that must always hold a value, so it is compared directly instead of
// going through check_option.
void GradientFill::validate() const {
  if (type != "linear" && type != "path")
    throw std::invalid_argument("GradientFill.type must be one of linear, path, not '" + type +
                                "'");
}

// The result is both the XML to store and the lookup key in Stylesheet::add. A field left out here
// would make two fonts that differ only in it share one id, and the order must stay fixed for
// equal fonts to match.
std::string to_xml(const Font& f, std::string_view p) {
  std::string out = "<" + element_name(p, "font") + ">";
  const auto val = [&](const char* tag, const std::string& v) {
    out += "<" + element_name(p, tag) + " val=\"" + esc(v) + "\"/>";
  };
  const auto bit = [&](const char* tag, const std::optional<bool>& v) {
    // Unset writes nothing, true writes the bare element and false writes val="0", which mirrors
    // how flag reads them.
    if (v) out += "<" + element_name(p, tag) + (*v ? "/>" : " val=\"0\"/>");
  };
  if (f.name) val("name", *f.name);
  if (f.charset) val("charset", std::to_string(*f.charset));
  if (f.family) val("family", num(*f.family));
  bit("b", f.b);
  bit("i", f.i);
  bit("strike", f.strike);
  bit("outline", f.outline);
  bit("shadow", f.shadow);
  bit("condense", f.condense);
  bit("extend", f.extend);
  if (f.color) out += color_xml(p, "color", *f.color);
  if (f.sz) val("sz", num(*f.sz));
  if (f.u) val("u", *f.u);
  if (f.vertAlign) val("vertAlign", *f.vertAlign);
  if (f.scheme) val("scheme", *f.scheme);
  return out + "</" + element_name(p, "font") + ">";
}

std::string to_xml(const Fill& fill, std::string_view p) {
  std::string out = "<" + element_name(p, "fill") + ">";
  if (const auto* f = std::get_if<PatternFill>(&fill)) {
    out += "<" + element_name(p, "patternFill");
    if (f->patternType) out += " patternType=\"" + esc(*f->patternType) + "\"";
    // A colour equal to the default Color counts as not given. With neither colour the element is
    // closed at once.
    const bool fg = !(f->fgColor == Color()), bg = !(f->bgColor == Color());
    if (!fg && !bg) {
      out += "/>";
    } else {
      out += ">";
      if (fg) out += color_xml(p, "fgColor", f->fgColor);
      if (bg) out += color_xml(p, "bgColor", f->bgColor);
      out += "</" + element_name(p, "patternFill") + ">";
    }
  } else {
    const auto& g = std::get<GradientFill>(fill);
    out += "<" + element_name(p, "gradientFill") + " type=\"" + esc(g.type) + "\"";
    // Zero is what parse_fill reads for a missing attribute, so zeros are omitted without loss.
    if (g.degree != 0) out += " degree=\"" + num(g.degree) + "\"";
    if (g.left != 0) out += " left=\"" + num(g.left) + "\"";
    if (g.right != 0) out += " right=\"" + num(g.right) + "\"";
    if (g.top != 0) out += " top=\"" + num(g.top) + "\"";
    if (g.bottom != 0) out += " bottom=\"" + num(g.bottom) + "\"";
    out += ">";
    for (const auto& s : g.stop)
      out += "<" + element_name(p, "stop") + " position=\"" + num(s.position) + "\">" +
             color_xml(p, "color", s.color) + "</" + element_name(p, "stop") + ">";
    out += "</" + element_name(p, "gradientFill") + ">";
  }
  return out + "</" + element_name(p, "fill") + ">";
}

std::string to_xml(const Border& b, std::string_view p) {
  std::string out = "<" + element_name(p, "border");
  if (!b.outline) out += " outline=\"0\"";
  if (b.diagonalUp) out += " diagonalUp=\"1\"";
  if (b.diagonalDown) out += " diagonalDown=\"1\"";
  out += ">";
  // Schema order; start and end stand where left and right would.
  if (b.start.style || b.start.color) out += side_xml(p, "start", b.start);
  if (b.end.style || b.end.color) out += side_xml(p, "end", b.end);
  // These five sides are written even when empty, while start, end, vertical and horizontal appear
  // only when they have a style or colour.
  out += side_xml(p, "left", b.left);
  out += side_xml(p, "right", b.right);
  out += side_xml(p, "top", b.top);
  out += side_xml(p, "bottom", b.bottom);
  out += side_xml(p, "diagonal", b.diagonal);
  if (b.vertical.style || b.vertical.color) out += side_xml(p, "vertical", b.vertical);
  if (b.horizontal.style || b.horizontal.color) out += side_xml(p, "horizontal", b.horizontal);
  return out + "</" + element_name(p, "border") + ">";
}

std::string to_xml(const StyleRecord& r, std::string_view p) {
  std::string out = "<" + element_name(p, "xf") + " numFmtId=\"" + std::to_string(r.numFmtId) +
                    "\" fontId=\"" + std::to_string(r.fontId) + "\" fillId=\"" +
                    std::to_string(r.fillId) + "\" borderId=\"" + std::to_string(r.borderId) +
                    "\" xfId=\"" + std::to_string(r.xfId) + "\"";
  if (r.quotePrefix) out += " quotePrefix=\"1\"";
  if (r.pivotButton) out += " pivotButton=\"1\"";
  // The apply flags are derived from the ids instead of being stored: a numFmtId of 14 adds
  // applyNumberFormat="1", and id 0 adds no flag.
  if (r.numFmtId) out += " applyNumberFormat=\"1\"";
  if (r.fontId) out += " applyFont=\"1\"";
  if (r.fillId) out += " applyFill=\"1\"";
  if (r.borderId) out += " applyBorder=\"1\"";
  if (r.alignment) out += " applyAlignment=\"1\"";
  if (r.protection) out += " applyProtection=\"1\"";
  if (!r.alignment && !r.protection) return out + "/>";
  out += ">";
  if (const auto& a = r.alignment) {
    out += "<" + element_name(p, "alignment");
    if (a->horizontal) out += " horizontal=\"" + esc(*a->horizontal) + "\"";
    if (a->vertical) out += " vertical=\"" + esc(*a->vertical) + "\"";
    if (a->textRotation != 0) out += " textRotation=\"" + num(a->textRotation) + "\"";
    // The string conversion is needed because the first two operands would otherwise both be char
    // pointers, which cannot be added.
    if (a->wrapText) out += std::string(" wrapText=\"") + (*a->wrapText ? "1" : "0") + "\"";
    if (a->shrinkToFit)
      out += std::string(" shrinkToFit=\"") + (*a->shrinkToFit ? "1" : "0") + "\"";
    if (a->indent != 0) out += " indent=\"" + num(a->indent) + "\"";
    if (a->relativeIndent != 0) out += " relativeIndent=\"" + num(a->relativeIndent) + "\"";
    if (a->justifyLastLine)
      out += std::string(" justifyLastLine=\"") + (*a->justifyLastLine ? "1" : "0") + "\"";
    if (a->readingOrder != 0) out += " readingOrder=\"" + num(a->readingOrder) + "\"";
    out += "/>";
  }
  if (const auto& pr = r.protection)
    out += "<" + element_name(p, "protection") + " locked=\"" + (pr->locked ? "1" : "0") +
           "\" hidden=\"" + (pr->hidden ? "1" : "0") + "\"/>";
  return out + "</" + element_name(p, "xf") + ">";
}

// A new style sheet has an empty document, which tells write to create the root itself. Each table
// is seeded so that id 0 is valid. Spreadsheet programs treat the first two fills as fixed, so
// gray125 takes id 1 and a caller's first new fill gets id 2.
Stylesheet::Stylesheet() : doc_(std::make_unique<pugi::xml_document>()) {
  add(fonts_,
      Font{.name = "Calibri", .family = 2, .sz = 11, .scheme = "minor", .color = Color::theme(1)});
  add(fills_, Fill(PatternFill{}));
  add(fills_, Fill(PatternFill{.patternType = "gray125"}));
  add(borders_, Border{});
  add(records_, StyleRecord{});
  changed_ = true;
}

// Defined here, with the moves below, because destroying the unique_ptr needs the complete
// pugi::xml_document type.
Stylesheet::~Stylesheet() = default;
Stylesheet::Stylesheet(Stylesheet&&) noexcept = default;
Stylesheet& Stylesheet::operator=(Stylesheet&&) noexcept = default;

// Returns the id of an entry with the same XML, or appends the item and returns its position.
// Adding an equal value twice gives the same id, and changed_ is set only for a real addition. The
// key depends on prefix_, so the prefix must be settled before anything is added.
template <typename T>
int Stylesheet::add(Table<T>& table, const T& item) {
  std::string key = to_xml(item, prefix_);
  if (auto it = table.index.find(key); it != table.index.end()) return it->second;
  const int id = static_cast<int>(table.items.size());
  table.items.push_back(item);
  table.xml.push_back(key);
  table.index.emplace(std::move(key), id);
  changed_ = true;
  return id;
}

// Replaces the whole content. Malformed XML or a wrong root element throws before any member is
// touched, so the previous content is still there after such a failure.
void Stylesheet::load(std::string_view xml, const std::string& file, const std::string& part) {
  auto doc = std::make_unique<pugi::xml_document>();
  parse_xml(*doc, xml, file, part);
  const auto root = doc->document_element();
  if (local_name(root) != "styleSheet")
    throw InvalidFileError(file + ": " + part + ": not a style sheet");
  std::string_view rn = root.name();
  // Keeps the colon: a root named "x:styleSheet" gives "x:", and an unprefixed root gives an empty
  // prefix. It is set before the tables are indexed because their keys contain it.
  prefix_ =
      rn.find(':') == std::string_view::npos ? "" : std::string(rn.substr(0, rn.find(':') + 1));
  fonts_ = {};
  fills_ = {};
  borders_ = {};
  records_ = {};
  custom_formats_.clear();
  const auto load_table = [](auto& table, const pugi::xml_node& section, std::string_view tag,
                             auto parse) {
    for (auto n = section.first_child(); n; n = n.next_sibling()) {
      if (n.type() != pugi::node_element || local_name(n) != tag) continue;
      // The id is the position among matching elements, since that is how the file refers to
      // entries. Duplicates therefore keep their own places, while emplace leaves the index
      // pointing at the first of them.
      const int id = static_cast<int>(table.items.size());
      table.items.push_back(parse(n));
      table.xml.push_back(node_xml(n));
      table.index.emplace(table.xml.back(), id);
    }
  };
  // When an id occurs twice, the later format code wins.
  if (auto nf = child(root, "numFmts"))
    for (auto n = nf.first_child(); n; n = n.next_sibling())
      if (n.type() == pugi::node_element && local_name(n) == "numFmt")
        custom_formats_[to_int(attr(n, "numFmtId"))] = std::string(attr(n, "formatCode"));
  load_table(fonts_, child(root, "fonts"), "font", parse_font);
  load_table(fills_, child(root, "fills"), "fill", parse_fill);
  load_table(borders_, child(root, "borders"), "border", parse_border);
  load_table(records_, child(root, "cellXfs"), "xf", parse_record);
  // Lookups of new items go by the written form of the value, so equal
  // values find the loaded entry too.
  const auto index_values = [this](auto& table) {
    // emplace does not overwrite, so the lowest id wins among equal values: if fonts 1 and 4 parse
    // alike, adding that font returns 1.
    for (std::size_t i = 0; i < table.items.size(); ++i)
      table.index.emplace(to_xml(table.items[i], prefix_), static_cast<int>(i));
  };
  index_values(fonts_);
  index_values(fills_);
  index_values(borders_);
  index_values(records_);
  named_styles_ = 0;
  if (auto cs = child(root, "cellStyleXfs"))
    for (auto n = cs.first_child(); n; n = n.next_sibling())
      if (n.type() == pugi::node_element && local_name(n) == "xf") ++named_styles_;
  // A table the file left empty still needs the entry that index 0 means.
  if (fonts_.items.empty()) add(fonts_, Font{});
  if (fills_.items.empty()) add(fills_, Fill(PatternFill{}));
  if (borders_.items.empty()) add(borders_, Border{});
  if (records_.items.empty()) add(records_, StyleRecord{});
  doc_ = std::move(doc);
  // Must follow the adds above, which switch the flag on.
  changed_ = false;
  // The cached kinds belong to the old records. load_dates compares only sizes, so without this a
  // new table of the same length would keep the old answers.
  date_kind_.clear();
}

// Works on a copy of the loaded document, so the object stays as it was and can be written again.
// The entry tables are spliced in as text after serialising, because their XML is already
// finished.
std::string Stylesheet::write() const {
  pugi::xml_document doc;
  if (doc_->document_element()) {
    doc.reset(*doc_);
  } else {
    auto root = doc.append_child("styleSheet");
    root.append_attribute("xmlns") = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  }
  auto root = doc.document_element();
  // Schema order of the sections this class writes, and of those after them.
  static constexpr std::string_view kOrder[] = {"numFmts",      "fonts",   "fills",      "borders",
                                                "cellStyleXfs", "cellXfs", "cellStyles", "dxfs",
                                                "tableStyles",  "colors",  "extLst"};
  // Finds a section or creates it in its proper place. If cellStyleXfs is missing and cellXfs is
  // present, the new one goes in front of cellXfs; with no later section present it is appended.
  const auto section = [&](std::string_view name) {
    if (auto n = child(root, name)) return n;
    // Insert before the first present section that comes later.
    bool after = false;
    for (auto later : kOrder) {
      if (later == name) {
        after = true;
        continue;
      }
      if (!after) continue;
      if (auto n = child(root, later))
        return root.insert_child_before(element_name(prefix_, name).c_str(), n);
    }
    return root.append_child(element_name(prefix_, name).c_str());
  };
  std::vector<std::pair<std::string, std::string>> fills;  // token -> XML
  // Empties the section, updates its count and leaves a unique token where the entries belong.
  // Other attributes of the section stay. For three fonts the count becomes 3 and the token stands
  // for the three strings joined.
  const auto fill_section = [&](std::string_view name, const std::vector<std::string>& xml) {
    auto n = section(name);
    while (n.first_child()) n.remove_child(n.first_child());
    if (n.attribute("count"))
      n.attribute("count") = static_cast<unsigned>(xml.size());
    else
      n.prepend_attribute("count") = static_cast<unsigned>(xml.size());
    const std::string token = placeholder();
    n.append_child(pugi::node_pcdata).set_value(token.c_str());
    std::string all;
    for (const auto& x : xml) all += x;
    fills.emplace_back(token, std::move(all));
  };
  // Without custom formats, a numFmts section in the loaded document is left alone.
  if (!custom_formats_.empty()) {
    auto n = section("numFmts");
    while (n.first_child()) n.remove_child(n.first_child());
    n.remove_attribute("count");
    n.append_attribute("count") = static_cast<unsigned>(custom_formats_.size());
    for (const auto& [id, code] : custom_formats_) {
      auto f = n.append_child(element_name(prefix_, "numFmt").c_str());
      f.append_attribute("numFmtId") = id;
      f.append_attribute("formatCode") = code.c_str();
    }
  }
  fill_section("fonts", fonts_.xml);
  fill_section("fills", fills_.xml);
  fill_section("borders", borders_.xml);
  // The cell records refer to this section through xfId, so a document without it gets one base
  // record for xfId 0.
  if (!child(root, "cellStyleXfs")) {
    auto n = section("cellStyleXfs");
    n.append_attribute("count") = 1;
    auto xf = n.append_child(element_name(prefix_, "xf").c_str());
    for (const char* a : {"numFmtId", "fontId", "fillId", "borderId"}) xf.append_attribute(a) = 0;
  }
  fill_section("cellXfs", records_.xml);
  // Likewise, a document without named styles gets "Normal", tied to base record 0.
  if (!child(root, "cellStyles")) {
    auto n = section("cellStyles");
    n.append_attribute("count") = 1;
    auto cs = n.append_child(element_name(prefix_, "cellStyle").c_str());
    cs.append_attribute("name") = "Normal";
    cs.append_attribute("xfId") = 0;
    cs.append_attribute("builtinId") = 0;
  }
  // The tokens are swapped for the entries only now: set as node text, the markup would have been
  // escaped.
  std::string text = write_xml(doc);
  for (const auto& [token, xml] : fills) {
    const auto at = text.find(token);
    if (at != std::string::npos) text.replace(at, token.size(), xml);
  }
  return text;
}

// An id out of range, negative included, falls back to entry 0, which the constructor and load
// make sure exists. The three lookups below do the same. The sign is tested first because the cast
// would turn a negative id into a huge one.
const Font& Stylesheet::font(int id) const {
  return fonts_.items[id >= 0 && static_cast<std::size_t>(id) < fonts_.items.size() ? id : 0];
}
const Fill& Stylesheet::fill(int id) const {
  return fills_.items[id >= 0 && static_cast<std::size_t>(id) < fills_.items.size() ? id : 0];
}
const Border& Stylesheet::border(int id) const {
  return borders_.items[id >= 0 && static_cast<std::size_t>(id) < borders_.items.size() ? id : 0];
}
const StyleRecord& Stylesheet::record(int xf) const {
  return records_.items[xf >= 0 && static_cast<std::size_t>(xf) < records_.items.size() ? xf : 0];
}

// A custom code overrides the built-in one of the same id, and an id known to neither is
// "General".
std::string Stylesheet::number_format(int id) const {
  if (auto it = custom_formats_.find(id); it != custom_formats_.end()) return it->second;
  return builtin_format(id).value_or("General");
}

// Validation comes first, so a refused font leaves the table unchanged. Fills and borders are
// handled the same way.
int Stylesheet::add_font(const Font& f) {
  f.validate();
  return add(fonts_, f);
}
int Stylesheet::add_fill(const Fill& f) {
  std::visit([](const auto& x) { x.validate(); }, f);
  return add(fills_, f);
}
int Stylesheet::add_border(const Border& b) {
  b.validate();
  return add(borders_, b);
}
int Stylesheet::add_record(const StyleRecord& r) { return add(records_, r); }

// Reuses a built-in id, then a custom format with the same code, before taking a new id. New ids
// start at 164, as lower ones are reserved for built-in formats: with a highest custom id of 170
// the next is 171, with 41 it is 164.
int Stylesheet::add_number_format(std::string_view code) {
  if (auto id = builtin_format_id(code)) return *id;
  for (const auto& [id, c] : custom_formats_)
    if (c == code) return id;
  int id = 164;
  if (!custom_formats_.empty()) id = std::max(id, custom_formats_.rbegin()->first + 1);
  custom_formats_[id] = std::string(code);
  changed_ = true;
  return id;
}

// Extends the cache of one kind per record: 0 for no date, 1 for a date, 2 for a duration.
// Although const, it changes date_kind_. Only records added since the last call are judged, which
// works because records are appended and existing ones keep their format.
void Stylesheet::load_dates() const {
  const std::size_t known = date_kind_.size();
  if (known == records_.items.size()) return;
  date_kind_.resize(records_.items.size(), 0);
  for (std::size_t i = known; i < records_.items.size(); ++i) {
    const int id = records_.items[i].numFmtId;
    const std::string code = number_format(id);
    // These ids count as dates by number alone, but only while no custom format uses the id;
    // otherwise the custom code decides.
    const bool chinese = (id >= 27 && id <= 36) || (id >= 50 && id <= 58);
    if (is_date_format(code) || (chinese && !custom_formats_.count(id)))
      date_kind_[i] = is_duration_format(code) ? 2 : 1;
  }
}

// Durations count as dates too, as their kind is not 0. Unlike record, an index out of range does
// not fall back to entry 0 but gives false.
bool Stylesheet::is_date(int xf) const {
  load_dates();
  return xf >= 0 && static_cast<std::size_t>(xf) < date_kind_.size() && date_kind_[xf] != 0;
}

bool Stylesheet::is_duration(int xf) const {
  load_dates();
  return xf >= 0 && static_cast<std::size_t>(xf) < date_kind_.size() && date_kind_[xf] == 2;
}

}  // namespace xlsx
