// Cell styles: the parts' setters and their messages, colour codes, both
// ways of applying a style, clearing and copying, read back by the
// reference library.
#include "recorder/style/cell_style.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "common/errors.h"
#include "recorder/style/style.h"
#include "recorder/xlsx/workbook.h"
#include "tests/recorder/xlsx_oracle.h"
#include "tests/support/work_dir.h"

namespace {

namespace fs = std::filesystem;
using common::Value;
using recorder::CellStyle;

std::string message_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

std::string code(const recorder::ColorArg& c) {
  auto v = recorder::get_color_code(c);
  return std::holds_alternative<std::string>(v) ? std::get<std::string>(v) : "<Color>";
}

TEST(StyleParts, StartUnsetAndNotSetTextUnsets) {
  recorder::CellFont font;
  for (const char* a : {"name", "charset", "size", "bold", "italic", "strike", "outline", "shadow",
                        "condense", "extend", "underline", "vertAlign", "color", "scheme"})
    EXPECT_FALSE(font.get(a).is_set()) << a;
  recorder::CellBorder border;
  for (const char* a : {"start", "end", "left", "right", "top", "bottom", "diagonal", "vertical",
                        "horizontal", "outline", "diagonalUp", "diagonalDown"})
    EXPECT_FALSE(border.get(a).is_set()) << a;
  recorder::CellAlignment alignment;
  for (const char* a : {"horizontal", "vertical", "indent", "relativeIndent", "justifyLastLine",
                        "readingOrder", "textRotation", "wrapText", "shrinkToFit"})
    EXPECT_FALSE(alignment.get(a).is_set()) << a;
  EXPECT_THROW(font.get("family"), std::out_of_range);
  font.set_name("Arial");
  EXPECT_TRUE(font.get("name").is_set());
  font.set_name("notSet");
  EXPECT_FALSE(font.get("name").is_set());
  font.set_name(Value());
  EXPECT_TRUE(font.get("name").is_none());
}

TEST(StyleParts, SettersCheckBeforeTheyStore) {
  using recorder::CellAlignment;
  using recorder::CellBorder;
  using recorder::CellFont;
  using recorder::CellGradientFill;
  using recorder::CellPatternFill;
  CellFont font;
  CellAlignment al;
  CellPatternFill pattern;
  CellGradientFill gradient;
  CellBorder border;
  const struct {
    const char* what;
    std::function<void()> call;
    const char* message;  // "" when the call passes
  } cases[] = {
      {"underline none", [&] { font.set_underline(Value()); }, ""},
      {"underline case", [&] { font.set_underline("Single"); },
       "option参数只能是('single', 'double', 'singleAccounting', 'doubleAccounting', "
       "None)其中之一。"},
      {"scheme", [&] { font.set_scheme("bold"); },
       "option参数只能是('major', 'minor', None)其中之一。"},
      {"vertAlign", [&] { font.set_vertAlign("top"); },
       "option参数只能是('superscript', 'subscript', 'baseline', None)其中之一。"},
      {"charset none", [&] { font.set_charset(Value()); }, "charset参数只能接收int类型。"},
      {"charset real", [&] { font.set_charset(134.0); }, "charset参数只能接收int类型。"},
      {"charset", [&] { font.set_charset(134); }, ""},
      {"horizontal", [&] { al.set_horizontal("middle"); },
       "horizontal参数必须是('general', 'left', 'center', 'right', 'fill', 'justify', "
       "'centerContinuous', 'distributed', None)其中之一。"},
      {"vertical", [&] { al.set_vertical("middle"); },
       "vertical参数必须是('top', 'center', 'bottom', 'justify', 'distributed', None)其中之一。"},
      {"indent 0", [&] { al.set_indent(0); }, ""},
      {"indent 255", [&] { al.set_indent(255); }, ""},
      {"indent 256", [&] { al.set_indent(256); }, "value参数必须在0到255之间。"},
      {"indent -1", [&] { al.set_indent(-1); }, "value参数必须在0到255之间。"},
      {"indent 3.0", [&] { al.set_indent(3.0); }, "value参数必须在0到255之间。"},
      {"indent none", [&] { al.set_indent(Value()); }, "value参数必须在0到255之间。"},
      {"relativeIndent -255", [&] { al.set_relativeIndent(-255); }, ""},
      {"relativeIndent -256", [&] { al.set_relativeIndent(-256); },
       "value参数必须在-255到255之间。"},
      {"readingOrder 1000", [&] { al.set_readingOrder(1000); }, ""},
      {"readingOrder -1", [&] { al.set_readingOrder(-1); }, "value参数必须不小于0。"},
      {"readingOrder 1.0", [&] { al.set_readingOrder(1.0); }, "value参数必须不小于0。"},
      {"textRotation 90.5", [&] { al.set_textRotation(90.5); }, ""},
      {"textRotation 255", [&] { al.set_textRotation(255); }, ""},
      {"textRotation 181", [&] { al.set_textRotation(181); }, "value必须在0到180之间。"},
      {"textRotation 254", [&] { al.set_textRotation(254); }, "value必须在0到180之间。"},
      {"textRotation -1", [&] { al.set_textRotation(-1); }, "value必须在0到180之间。"},
      {"pattern none text", [&] { pattern.set_patternType("none"); }, ""},
      {"pattern bad", [&] { pattern.set_patternType("Solid"); },
       "name参数只能是('none', 'solid', 'darkDown', 'darkGray', 'darkGrid', 'darkHorizontal', "
       "'darkTrellis', 'darkUp', 'darkVertical', 'gray0625', 'gray125', 'lightDown', 'lightGray', "
       "'lightGrid', 'lightHorizontal', 'lightTrellis', 'lightUp', 'lightVertical', 'mediumGray', "
       "None)其中之一。"},
      {"gradient none", [&] { gradient.set_type(Value()); },
       "name参数只能是 'linear', 'path' 之一。"},
      {"gradient path", [&] { gradient.set_type("path"); }, ""},
      {"edge case", [&] { border.set_left("Thin", "red"); },
       "style参数只能是('dashDot', 'dashDotDot', 'dashed', 'dotted', 'double', 'hair', 'medium', "
       "'mediumDashDot', 'mediumDashDotDot', 'mediumDashed', 'slantDashDot', 'thick', 'thin', "
       "None)之一。"},
  };
  for (const auto& c : cases) EXPECT_EQ(message_of(c.call), c.message) << c.what;
  // The right kinds of error, and nothing stored by a refused call.
  EXPECT_THROW(font.set_scheme("bold"), std::invalid_argument);
  EXPECT_THROW(font.set_charset("1"), common::TypeError);
  EXPECT_THROW(al.set_textRotation(Value()), common::TypeError);
  EXPECT_THROW(al.set_textRotation("90"), common::TypeError);
  EXPECT_EQ(*font.get("charset").value(), Value(134));
  EXPECT_FALSE(al.get("vertical").is_set());
  EXPECT_TRUE(font.get("underline").is_none());
  EXPECT_EQ(*pattern.get("patternType").value(), Value("none"));
  pattern.set_patternType(Value());
  EXPECT_TRUE(pattern.get("patternType").is_none());
  al.set_indent(true);  // a truth value passes as 1 and is stored as it is
  EXPECT_EQ(al.get("indent").value()->kind(), Value::Kind::boolean);

  border.set_left("thin", Value());
  EXPECT_EQ(border.get("left").side()->style, "thin");
  EXPECT_EQ(border.get("left").side()->color, xlsx::Color("000000"));
  border.set_left(Value(), "red");
  EXPECT_EQ(border.get("left").side()->style, std::nullopt);
  EXPECT_EQ(border.get("left").side()->color, xlsx::Color("FF0000"));
  EXPECT_THROW(border.set_left("thin", "Red"), std::invalid_argument);
  EXPECT_EQ(border.get("left").side()->color, xlsx::Color("FF0000"));

  recorder::CellNumberFormat nf;
  nf.set_format(Value());
  EXPECT_EQ(*nf.format().value(), Value("General"));
  nf.set_format("0.00");
  EXPECT_EQ(*nf.format().value(), Value("0.00"));
}

TEST(ColorCodes, EveryFormTheSettersTake) {
  const struct {
    recorder::ColorArg color;
    const char* code;  // nullptr: a value error
  } cases[] = {
      {Value(), "000000"},
      {"red", "FF0000"},
      {"green", "7FB80E"},
      {"blue", "009AD6"},
      {"Red", "Red"},
      {"#ff0000", "ff0000"},
      {"#red", "red"},
      {"##abc", "abc"},
      {"255, 0, 16", "FF0010"},
      {"(0,128,255)", "0080FF"},
      {Value::tuple({255, 255, 255}), "FFFFFF"},
      {Value::tuple({256, 0, 0}), "000000"},
      {"1,2", "0102"},
      {"300,-1,5,0", "2C010500"},
      {"255,,0", nullptr},
      {Value::list({255, 0, 0}), nullptr},
      {Value::tuple({255}), nullptr},
      {"a,b", nullptr},
      {Value(255), "255"},
      {Value(true), "True"},
  };
  for (const auto& c : cases) {
    if (c.code)
      EXPECT_EQ(code(c.color), c.code);
    else
      EXPECT_THROW(recorder::get_color_code(c.color), std::invalid_argument);
  }
  const recorder::Color theme = recorder::Color::theme(3, 0.5);
  EXPECT_EQ(std::get<xlsx::Color>(recorder::get_color_code(theme)), theme);
  recorder::CellFont font;
  EXPECT_THROW(font.set_color("1,x"), std::invalid_argument);
  EXPECT_FALSE(font.get("color").is_set());
}

TEST(CellStyleParts, FillsReplaceEachOtherAndPartsStay) {
  CellStyle style;
  auto& font = style.font();
  EXPECT_EQ(&style.font(), &font);
  style.gradient_fill().set_type("path");
  style.pattern_fill();
  EXPECT_FALSE(style.has_gradient_fill());
  // A gradient part made again starts empty.
  EXPECT_FALSE(style.gradient_fill().get("type").is_set());
  EXPECT_FALSE(style.has_pattern_fill());
}

TEST(CellStyleParts, ReplaceModeKeepsWhatItBuiltCoverModeReadsAnew) {
  xlsx::Workbook wb;
  xlsx::Worksheet& ws = wb.active();
  CellStyle style;
  style.font().set_name("Arial");
  style.number_format().set_format("0.0");
  style.to_cell(ws.cell(1, 1));
  style.font().set_bold(true);
  style.number_format().set_format("0.00");
  style.to_cell(ws.cell(1, 2));
  EXPECT_EQ(ws.cell(1, 2).font().b, std::nullopt);
  EXPECT_EQ(ws.cell(1, 2).font().name, "Arial");
  EXPECT_EQ(ws.cell(1, 2).number_format(), "0.00");
  EXPECT_EQ(ws.cell(1, 1).number_format(), "0.0");
  style.to_cell(ws.cell(1, 3), false);
  EXPECT_EQ(ws.cell(1, 3).font().b, true);

  // An untouched style changes nothing; a reached, unset part gives defaults.
  ws.cell(2, 1).set_font(xlsx::Font{.name = "Courier", .sz = 20});
  CellStyle empty;
  empty.to_cell(ws.cell(2, 1));
  empty.to_cell(ws.cell(2, 1), false);
  EXPECT_EQ(ws.cell(2, 1).font().name, "Courier");
  (void)empty.number_format();
  empty.to_cell(ws.cell(2, 1));
  EXPECT_EQ(ws.cell(2, 1).number_format(), "General");
  CellStyle reached;
  (void)reached.font();
  reached.to_cell(ws.cell(2, 1), false);
  EXPECT_EQ(ws.cell(2, 1).font().name, "Courier");
  reached.to_cell(ws.cell(2, 1));
  EXPECT_EQ(ws.cell(2, 1).font(), xlsx::Font{});

  // Switching fill kinds rebuilds the kept fill; the last pattern part is new.
  CellStyle fills;
  fills.pattern_fill().set_patternType("solid");
  fills.to_cell(ws.cell(3, 1));
  fills.gradient_fill().set_type("path");
  fills.to_cell(ws.cell(3, 2));
  (void)fills.pattern_fill();
  fills.to_cell(ws.cell(3, 3));
  EXPECT_EQ(std::get<xlsx::PatternFill>(ws.cell(3, 1).fill()).patternType, "solid");
  EXPECT_EQ(std::get<xlsx::GradientFill>(ws.cell(3, 2).fill()).type, "path");
  EXPECT_EQ(std::get<xlsx::PatternFill>(ws.cell(3, 3).fill()), xlsx::PatternFill{});

  // A font colour the workbook refuses fails when the style is applied.
  CellStyle bad;
  bad.font().set_color("Red");
  EXPECT_THROW(bad.to_cell(ws.cell(4, 1)), std::invalid_argument);
  EXPECT_FALSE(ws.cell(4, 1).has_style());
}

class CellStyleOracle : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!xlsx_testing::oracle_python()) GTEST_SKIP() << "python3-openpyxl is not installed";
  }
  Json saved_cells(xlsx::Workbook& wb, const std::string& name) {
    const fs::path out = dir_.path() / name;
    wb.save(out);
    const Json ref = xlsx_testing::dump(out);
    return ref.is_object() ? ref["sheets"][0]["cells"] : Json();
  }
  testing_support::WorkDir dir_;
};

// A style with every part and most attributes set.
void full_style(CellStyle& s) {
  auto& f = s.font();
  f.set_name("Courier");
  f.set_size(13);
  f.set_bold(true);
  f.set_italic(false);
  f.set_strike(true);
  f.set_underline("single");
  f.set_vertAlign("superscript");
  f.set_color("red");
  f.set_scheme("minor");
  f.set_charset(134);
  f.set_outline(true);
  f.set_condense(true);
  auto& b = s.border();
  b.set_left("thin", "blue");
  b.set_right("double", Value());
  b.set_top(Value(), "green");
  b.set_bottom("thick", "FF00FF");
  b.set_diagonal("dashed", "#000000");
  b.set_diagonalUp(true);
  auto& a = s.alignment();
  a.set_horizontal("center");
  a.set_vertical("bottom");
  a.set_indent(3);
  a.set_wrapText(true);
  a.set_shrinkToFit(false);
  a.set_readingOrder(1);
  a.set_textRotation(90);
  auto& p = s.pattern_fill();
  p.set_patternType("solid");
  p.set_fgColor("255,0,16");
  p.set_bgColor(Value::tuple({0, 128, 255}));
  s.number_format().set_format("0.000%");
  s.protection().set_locked(false);
  s.protection().set_hidden(true);
}

TEST_F(CellStyleOracle, EveryPartInBothModes) {
  xlsx::Workbook wb;
  xlsx::Worksheet& ws = wb.active();
  CellStyle style;
  full_style(style);
  style.to_cell(ws.cell(1, 1, "replace"));
  // Cover mode over a cell that has its own font and fill.
  xlsx::Cell& covered = ws.cell(2, 1, "cover");
  covered.set_font(xlsx::Font{.name = "Arial", .family = 2, .sz = 20, .i = true});
  covered.set_fill(xlsx::PatternFill{.patternType = "darkGrid", .bgColor = xlsx::Color("112233")});
  CellStyle some;
  some.font().set_bold(true);
  some.font().set_color("blue");
  some.pattern_fill().set_fgColor("yellow");
  some.alignment().set_horizontal("right");
  some.to_cell(covered, false);
  // Cover mode over a gradient takes nothing from it.
  xlsx::Cell& over_gradient = ws.cell(3, 1, "over gradient");
  over_gradient.set_fill(xlsx::GradientFill{.degree = 30});
  some.to_cell(over_gradient, false);
  CellStyle gradient;
  gradient.gradient_fill().set_type("path");
  gradient.gradient_fill().set_degree(45);
  gradient.gradient_fill().set_left(0.25);
  gradient.gradient_fill().set_stop(Value::list({"FF0000", "00FF00"}));
  gradient.to_cell(ws.cell(4, 1, "gradient"));
  CellStyle pairs;
  pairs.gradient_fill().set_stop(
      Value::list({Value::tuple({"0000FF", 0.2}), Value::tuple({"FFFFFF", 0.9})}));
  pairs.to_cell(ws.cell(5, 1, "pairs"), false);

  const Json cells = saved_cells(wb, "styled.xlsx");
  ASSERT_TRUE(cells.is_object());
  EXPECT_EQ(xlsx_testing::diff(cells["A1"]["style"], Json::parse(R"({
    "font": {"name": "Courier", "sz": 13.0, "b": true, "i": false, "u": "single", "strike": true,
             "color": {"rgb": "00FF0000"}, "vertAlign": "superscript", "scheme": "minor",
             "family": null, "charset": 134, "outline": true, "shadow": null, "condense": true,
             "extend": null},
    "border": {"left": {"style": "thin", "color": {"rgb": "00009AD6"}},
               "right": {"style": "double", "color": {"rgb": "00000000"}},
               "top": {"style": null, "color": {"rgb": "007FB80E"}},
               "bottom": {"style": "thick", "color": {"rgb": "00FF00FF"}},
               "diagonal": {"style": "dashed", "color": {"rgb": "00000000"}},
               "vertical": null, "horizontal": null},
    "border_flags": [true, true, false],
    "fill": {"pattern": "solid", "fg": {"rgb": "00FF0010"}, "bg": {"rgb": "000080FF"}},
    "alignment": {"horizontal": "center", "vertical": "bottom", "textRotation": 90,
                  "wrapText": true, "shrinkToFit": false, "indent": 3.0, "relativeIndent": 0.0,
                  "justifyLastLine": null, "readingOrder": 1.0},
    "protection": [false, true], "number_format": "0.000%", "quotePrefix": false, "xfId": 0})")),
            "");
  const Json& cover = cells["A2"]["style"];
  EXPECT_EQ(cover["font"]["name"], "Arial");
  EXPECT_EQ(cover["font"]["family"], 2.0);
  EXPECT_EQ(cover["font"]["sz"], 20.0);
  EXPECT_EQ(cover["font"]["i"], true);
  EXPECT_EQ(cover["font"]["b"], true);
  EXPECT_EQ(cover["font"]["color"], (Json{{"rgb", "00009AD6"}}));
  EXPECT_EQ(cover["fill"], Json::parse(R"({"pattern": "darkGrid", "fg": {"rgb": "00FFFF00"},
                                           "bg": {"rgb": "00112233"}})"));
  EXPECT_EQ(cover["alignment"]["horizontal"], "right");
  EXPECT_EQ(
      cells["A3"]["style"]["fill"],
      Json::parse(R"({"pattern": null, "fg": {"rgb": "00FFFF00"}, "bg": {"rgb": "00000000"}})"));
  EXPECT_EQ(cells["A4"]["style"]["fill"], Json::parse(R"({"gradient": "path", "degree": 45.0,
    "left": 0.25, "right": 0.0, "top": 0.0, "bottom": 0.0,
    "stop": [[{"rgb": "00FF0000"}, 0.0], [{"rgb": "0000FF00"}, 1.0]]})"));
  EXPECT_EQ(cells["A5"]["style"]["fill"]["stop"],
            Json::parse(R"([[{"rgb": "000000FF"}, 0.2], [{"rgb": "00FFFFFF"}, 0.9]])"));
}

TEST_F(CellStyleOracle, NoneStyleClearsAndKeepsValueAndLink) {
  ASSERT_TRUE(xlsx_testing::run_oracle({"corpus", dir_.path().string()}));
  const fs::path corpus = dir_.path() / "corpus.xlsx";
  auto wb = xlsx::Workbook::load(corpus);
  xlsx::Worksheet& ws = (*wb)["数据"];
  recorder::NoneStyle& none = recorder::NoneStyle::instance();
  EXPECT_EQ(&none, &recorder::NoneStyle::instance());
  for (const char* ref : {"A1", "B1", "C1", "D1", "E1", "C2", "F2"}) none.to_cell(ws[ref]);
  none.to_cell(ws["A1"], false);  // clearing twice, in either mode, changes nothing more
  const fs::path out = dir_.path() / "cleared.xlsx";
  wb->save(out);
  const Json before = xlsx_testing::dump(corpus)["sheets"][0]["cells"];
  const Json after = xlsx_testing::dump(out)["sheets"][0]["cells"];
  const Json plain = Json::parse(R"({
    "font": {"name": null, "sz": null, "b": false, "i": false, "u": null, "strike": null,
             "color": null, "vertAlign": null, "scheme": null, "family": null, "charset": null,
             "outline": null, "shadow": null, "condense": null, "extend": null},
    "border": {"left": {"style": null, "color": null}, "right": {"style": null, "color": null},
               "top": {"style": null, "color": null}, "bottom": {"style": null, "color": null},
               "diagonal": {"style": null, "color": null}, "vertical": null, "horizontal": null},
    "border_flags": [true, false, false],
    "fill": {"pattern": null, "fg": {"rgb": "00000000"}, "bg": {"rgb": "00000000"}},
    "alignment": {"horizontal": null, "vertical": null, "textRotation": 0, "wrapText": null,
                  "shrinkToFit": null, "indent": 0.0, "relativeIndent": 0.0,
                  "justifyLastLine": null, "readingOrder": 0.0},
    "protection": [true, false], "number_format": "General", "quotePrefix": false, "xfId": 0})");
  for (const char* ref : {"A1", "B1", "C1", "D1", "E1", "C2", "F2"}) {
    EXPECT_EQ(xlsx_testing::diff(after[ref]["style"], plain), "") << ref;
    EXPECT_EQ(after[ref]["value"], before[ref]["value"]) << ref;
  }
  EXPECT_EQ(after["F2"]["link"], "https://example.com/a?b=1");
  EXPECT_EQ(after["D2"], before["D2"]);  // other cells keep their look
}

TEST_F(CellStyleOracle, CopierAcrossWorkbooks) {
  ASSERT_TRUE(xlsx_testing::run_oracle({"corpus", dir_.path().string()}));
  const fs::path corpus = dir_.path() / "corpus.xlsx";
  auto source = xlsx::Workbook::load(corpus);
  xlsx::Worksheet& from = (*source)["数据"];
  const char* refs[] = {"A1", "B1", "C1", "D1", "E1", "C2", "D2"};
  std::vector<recorder::CellStyleCopier> copiers;
  for (const char* ref : refs) copiers.emplace_back(from[ref]);
  // Restyling the source later does not reach the snapshots.
  recorder::NoneStyle::instance().to_cell(from["A1"]);

  xlsx::Workbook target;
  xlsx::Worksheet& ws = target.active();
  for (std::size_t i = 0; i < copiers.size(); ++i) {
    copiers[i].to_cell(ws.cell(1, static_cast<int>(i) + 1, "copy"));
    copiers[i].to_cell(ws.cell(2, static_cast<int>(i) + 1, "copy"));
  }
  // Restyling one target leaves the other targets as they were.
  CellStyle red;
  red.font().set_color("red");
  red.to_cell(ws.cell(2, 1), false);
  const Json cells = saved_cells(target, "copied.xlsx");
  const Json original = xlsx_testing::dump(corpus)["sheets"][0]["cells"];
  // An edge written empty and an edge left out both draw nothing.
  const auto edges = [](Json style) {
    for (auto& [k, side] : style["border"].items())
      if (side.is_null()) side = Json{{"style", nullptr}, {"color", nullptr}};
    return style;
  };
  for (std::size_t i = 0; i < copiers.size(); ++i) {
    const std::string at = xlsx::reference(1, static_cast<int>(i) + 1);
    EXPECT_EQ(xlsx_testing::diff(edges(cells[at]["style"]), edges(original[refs[i]]["style"])), "")
        << refs[i];
    if (i > 0) {
      EXPECT_EQ(cells[xlsx::reference(2, static_cast<int>(i) + 1)]["style"], cells[at]["style"]);
    }
  }
  EXPECT_EQ(cells["A2"]["style"]["font"]["color"], (Json{{"rgb", "00FF0000"}}));
  EXPECT_EQ(cells["A2"]["style"]["font"]["name"], "Arial");
  // And a copier made from a cell that was never styled gives the defaults.
  xlsx::Workbook third;
  recorder::CellStyleCopier plain(third.active().cell(9, 9));
  plain.to_cell(ws.cell(1, 1));
  EXPECT_EQ(ws.cell(1, 1).font(), third.styles().font(0));
  EXPECT_EQ(ws.cell(1, 1).style_record().xfId, 0);
}

TEST(NoneStyleObject, OneInstanceAcrossThreads) {
  recorder::NoneStyle* seen[4] = {};
  std::vector<std::thread> threads;
  for (auto& s : seen) threads.emplace_back([&s] { s = &recorder::NoneStyle::instance(); });
  for (auto& t : threads) t.join();
  for (auto* s : seen) EXPECT_EQ(s, seen[0]);
  // The three kinds are used alike through their shared interface.
  xlsx::Workbook wb;
  auto style = std::make_shared<CellStyle>();
  style->font().set_bold(true);
  std::vector<recorder::Styler*> stylers = {style.get(), &recorder::NoneStyle::instance()};
  stylers[0]->to_cell(wb.active().cell(1, 1));
  EXPECT_EQ(wb.active().cell(1, 1).font().b, true);
  recorder::CellStyleCopier copier(wb.active().cell(1, 1));
  stylers.push_back(&copier);
  stylers[2]->to_cell(wb.active().cell(1, 2), false);
  EXPECT_EQ(wb.active().cell(1, 2).font().b, true);
  stylers[1]->to_cell(wb.active().cell(1, 2));
  EXPECT_EQ(wb.active().cell(1, 2).font().b, std::nullopt);
}

}  // namespace
