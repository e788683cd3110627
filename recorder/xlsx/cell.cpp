#include "recorder/xlsx/cell.h"

#include <cmath>
#include <stdexcept>

#include "recorder/xlsx/coordinates.h"
#include "recorder/xlsx/numbers.h"
#include "recorder/xlsx/workbook.h"
#include "recorder/xlsx/worksheet.h"

namespace xlsx {

namespace {

Stylesheet& styles_of(const Worksheet& ws) { return ws.parent().styles(); }

}  // namespace

std::string Cell::coordinate() const { return reference(row_, column_); }

void Cell::touch() { sheet_->touch(); }

void Cell::set_value(const common::Value& v) {
  using K = common::Value::Kind;
  switch (v.kind()) {
    case K::none:
    case K::boolean:
    case K::integer:
      break;
    case K::real:
      if (!std::isfinite(v.as_double()))
        throw std::invalid_argument("Cannot convert " + common::repr(v) + " to Excel");
      break;
    case K::text:
      for (unsigned char c : v.as_text())
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
          throw std::invalid_argument("IllegalCharacterError: the text holds a control character");
      break;
    case K::datetime:
      if (!is_date_format(number_format()))
        set_number_format(default_format(v.as_datetime().form()));
      break;
    default:
      throw std::invalid_argument("Cannot convert " + common::repr(v) + " to Excel");
  }
  value_ = v;
  type_ = Type::plain;
  if (extra_) {
    extra_->formula.clear();
    extra_->formula_attrs.clear();
    extra_->cached.clear();
  }
  touch();
}

namespace {
const std::string kNoText;
}  // namespace

const std::string& Cell::formula() const noexcept { return extra_ ? extra_->formula : kNoText; }

const std::string& Cell::extra_attrs() const noexcept { return extra_ ? extra_->attrs : kNoText; }

Cell::Extra& Cell::extra() {
  if (!extra_) extra_ = std::make_unique<Extra>();
  return *extra_;
}

void Cell::set_formula(std::string_view formula) {
  if (!formula.empty() && formula.front() == '=') formula.remove_prefix(1);
  for (unsigned char c : formula)
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
      throw std::invalid_argument("IllegalCharacterError: the formula holds a control character");
  Extra& x = extra();
  x.formula = std::string(formula);
  value_ = "=" + x.formula;
  type_ = Type::formula;
  x.formula_attrs.clear();
  x.cached.clear();
  touch();
}

const StyleRecord& Cell::style_record() const { return styles_of(*sheet_).record(xf_); }

void Cell::restyle(StyleRecord r) {
  xf_ = styles_of(*sheet_).add_record(r);
  touch();
}

Font Cell::font() const { return styles_of(*sheet_).font(style_record().fontId); }
void Cell::set_font(const Font& f) {
  StyleRecord r = style_record();
  r.fontId = styles_of(*sheet_).add_font(f);
  restyle(r);
}

Border Cell::border() const { return styles_of(*sheet_).border(style_record().borderId); }
void Cell::set_border(const Border& b) {
  StyleRecord r = style_record();
  r.borderId = styles_of(*sheet_).add_border(b);
  restyle(r);
}

Alignment Cell::alignment() const { return style_record().alignment.value_or(Alignment{}); }
void Cell::set_alignment(const Alignment& a) {
  a.validate();
  StyleRecord r = style_record();
  if (a == Alignment{})
    r.alignment.reset();
  else
    r.alignment = a;
  restyle(r);
}

Fill Cell::fill() const { return styles_of(*sheet_).fill(style_record().fillId); }
void Cell::set_fill(const Fill& f) {
  StyleRecord r = style_record();
  r.fillId = styles_of(*sheet_).add_fill(f);
  restyle(r);
}

std::string Cell::number_format() const {
  return styles_of(*sheet_).number_format(style_record().numFmtId);
}
void Cell::set_number_format(std::string_view code) {
  StyleRecord r = style_record();
  r.numFmtId = styles_of(*sheet_).add_number_format(code);
  restyle(r);
}

Protection Cell::protection() const { return style_record().protection.value_or(Protection{}); }
void Cell::set_protection(const Protection& p) {
  StyleRecord r = style_record();
  if (p == Protection{})
    r.protection.reset();
  else
    r.protection = p;
  restyle(r);
}

void Cell::set_style_record(const StyleRecord& r) {
  StyleRecord own = r;
  if (own.xfId < 0 || static_cast<std::size_t>(own.xfId) >= styles_of(*sheet_).named_style_count())
    own.xfId = 0;
  restyle(own);
}

void Cell::set_style_flags(int xfId, bool quotePrefix, bool pivotButton) {
  StyleRecord r = style_record();
  // A named style of another book that this one lacks falls back to the
  // default, so the file keeps valid references.
  r.xfId = xfId >= 0 && static_cast<std::size_t>(xfId) < styles_of(*sheet_).named_style_count()
               ? xfId
               : 0;
  r.quotePrefix = quotePrefix;
  r.pivotButton = pivotButton;
  restyle(r);
}

}  // namespace xlsx
