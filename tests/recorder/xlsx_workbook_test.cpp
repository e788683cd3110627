// The workbook layer against the reference library: files it writes load
// here as it reads them, and come back from a load and save unchanged.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>

#include "common/errors.h"
#include "recorder/xlsx/package.h"
#include "recorder/xlsx/workbook.h"
#include "tests/recorder/xlsx_oracle.h"
#include "tests/support/work_dir.h"

namespace {

namespace fs = std::filesystem;
using common::DateTime;
using common::Value;
using xlsx::Workbook;

// Binary mode, because a workbook is a zip archive whose bytes must arrive unchanged. A file that
// cannot be opened gives an empty string, not an error.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The reference's "corpus" command fills the folder anew for each test; the tests then open
// corpus.xlsx and mac1904.xlsx in it. A skip or failed ASSERT in SetUp keeps the test body from
// running, so the bodies may rely on corpus_.
class WorkbookOracle : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!xlsx_testing::oracle_python()) GTEST_SKIP() << "python3-openpyxl is not installed";
    ASSERT_TRUE(xlsx_testing::run_oracle({"corpus", dir_.path().string()}));
    corpus_ = dir_.path() / "corpus.xlsx";
  }
  testing_support::WorkDir dir_;
  fs::path corpus_;
};

// Every cell the reference sees, with its value and number format, and the
// sheets' extents.
void expect_reads_alike(Workbook& wb, const Json& ref) {
  std::vector<std::string> titles;
  for (const auto& s : ref["sheets"]) titles.push_back(s["title"]);
  EXPECT_EQ(wb.sheetnames(), ref["sheetnames"].get<std::vector<std::string>>());
  EXPECT_EQ(wb.active().title(), ref["active"].get<std::string>());
  for (const auto& s : ref["sheets"]) {
    const std::string title = s["title"];
    if (s["kind"] != "Worksheet") {
      EXPECT_TRUE(wb.is_chartsheet(title));
      EXPECT_EQ(wb.find(title), nullptr);
      continue;
    }
    xlsx::Worksheet* ws = wb.find(title);
    // A fatal assertion leaves just this helper; the calling test goes on.
    ASSERT_NE(ws, nullptr) << title;
    EXPECT_EQ(ws->max_row(), s["max"][0].get<int>()) << title;
    EXPECT_EQ(ws->max_column(), s["max"][1].get<int>()) << title;
    // The walk starts from the reference's cells. A cell that this layer alone holds shows up
    // through the extents above, and there just when it widens them.
    for (const auto& [ref_name, cell] : s["cells"].items()) {
      auto [row, col] = xlsx::parse_reference(ref_name);
      // find(), not cell(), which would make a missing cell and hide that it was not read.
      const xlsx::Cell* c = ws->find(row, col);
      ASSERT_NE(c, nullptr) << title << "!" << ref_name;
      EXPECT_EQ(xlsx_testing::tag(c->value()), cell["value"]) << title << "!" << ref_name;
      EXPECT_EQ(c->number_format(), cell["style"]["number_format"].get<std::string>())
          << title << "!" << ref_name;
    }
  }
}

TEST_F(WorkbookOracle, CorpusReadsAsTheReferenceReadsIt) {
  // First round with formulas as formulas, second with data_only, where a formula cell shows the
  // result stored in the file. The reference dumps in the same mode, so both sides stay
  // comparable.
  for (bool values : {false, true}) {
    const Json ref = xlsx_testing::dump(corpus_, values);
    ASSERT_TRUE(ref.is_object());
    auto wb = Workbook::load(corpus_, {.data_only = values});
    expect_reads_alike(*wb, ref);
    xlsx::Worksheet& data = (*wb)["数据"];
    EXPECT_EQ(data.find(5, 5)->is_formula(), !values);
    EXPECT_EQ(data.find(4, 1)->is_formula(), false);
    EXPECT_EQ(data.row_height(2), 30.0);
    EXPECT_EQ(data.column_width(2), 12.5);
    // A column without a width of its own answers nullopt, not a default.
    EXPECT_EQ(data.column_width(3), std::nullopt);
    EXPECT_EQ(wb->worksheets().size(), 2u);
  }
  // For the same date, a day number in a 1904 book is 1462 lower than in a 1900 book, so its dates
  // come out right only if the flag is applied on reading.
  const fs::path mac = dir_.path() / "mac1904.xlsx";
  auto wb = Workbook::load(mac);
  EXPECT_TRUE(wb->date1904());
  expect_reads_alike(*wb, xlsx_testing::dump(mac));
}

TEST_F(WorkbookOracle, LoadAndSaveKeepsEveryPartAsItWas) {
  const Json before = xlsx_testing::dump(corpus_);
  auto wb = Workbook::load(corpus_);
  // Reading does not count as a change.
  for (auto* ws : wb->worksheets()) (void)ws->max_row();
  const fs::path out = dir_.path() / "out.xlsx";
  wb->save(out);
  EXPECT_EQ(xlsx_testing::diff(xlsx_testing::dump(out), before), "");
  EXPECT_EQ(xlsx_testing::dump(out, true), xlsx_testing::dump(corpus_, true));
  const auto a = xlsx::Package::read(read_file(corpus_), "a", {});
  const auto b = xlsx::Package::read(read_file(out), "b", {});
  // Equal counts, together with each name of `a` found in `b`, leave no room for a part that the
  // save added.
  ASSERT_EQ(a.entries().size(), b.entries().size());
  for (const auto& e : a.entries()) {
    ASSERT_NE(b.find(e.name), nullptr) << e.name;
    EXPECT_EQ(*b.find(e.name), e.data) << e.name;
  }
}

// The dump of the untouched corpus is patched by hand with the edits made here, so anything else
// that the rewrite of the sheet lost or altered shows up as a difference.
TEST_F(WorkbookOracle, EditedSheetKeepsWhatTheLayerDoesNotModel) {
  Json expected = xlsx_testing::dump(corpus_);
  auto wb = Workbook::load(corpus_);
  xlsx::Worksheet& data = (*wb)["数据"];
  data.cell(3, 10, "new");
  data.cell(1, 1).set_value("renamed head");
  data.set_row_height(3, 21.5);
  data.set_column_width(3, 9);
  const fs::path out = dir_.path() / "edited.xlsx";
  wb->save(out);
  // Saving twice from one book gives the same file content.
  wb->save(dir_.path() / "edited2.xlsx");

  auto& cells = expected["sheets"][0]["cells"];
  // A2's entry serves as a template: J3 is expected to match A2 in all but the value, which the
  // next line replaces.
  cells["J3"] = cells["A2"];
  cells["J3"]["value"] = {{"str", "new"}};
  cells["A1"]["value"] = {{"str", "renamed head"}};
  expected["sheets"][0]["heights"]["3"] = 21.5;
  expected["sheets"][0]["widths"]["C"] = 9.0;
  // J is the tenth column, so the new cell moves the column extent to 10. The row extent stays, as
  // row 3 was already inside it.
  expected["sheets"][0]["max"][1] = 10;
  EXPECT_EQ(xlsx_testing::diff(xlsx_testing::dump(out), expected), "");
  EXPECT_EQ(xlsx_testing::diff(xlsx_testing::dump(dir_.path() / "edited2.xlsx"), expected), "");
  // The other sheet was not touched: its part is the same bytes.
  const auto a = xlsx::Package::read(read_file(corpus_), "a", {});
  const auto b = xlsx::Package::read(read_file(out), "b", {});
  EXPECT_EQ(*b.find("xl/worksheets/sheet2.xml"), *a.find("xl/worksheets/sheet2.xml"));
  EXPECT_EQ(*b.find("xl/drawings/drawing1.xml"), *a.find("xl/drawings/drawing1.xml"));
  // A formula's cached result survives the rewrite of its sheet.
  EXPECT_EQ(xlsx_testing::dump(out, true)["sheets"][0]["cells"]["E5"]["value"],
            (Json{{"int", "-4"}}));
}

TEST_F(WorkbookOracle, NewBookWritesEveryValueKind) {
  Workbook wb;
  EXPECT_EQ(wb.active().title(), "Sheet");
  xlsx::Worksheet& ws = wb.active();
  // The empty Value() takes up column E, so " pad " lands in F1; its outer spaces must not be
  // trimmed.
  ws.append({Value(1), Value(2.5), Value("text"), Value(true), Value(), Value(" pad ")});
  // A file stores dates as day numbers: 1900-01-01 is 1 and 1900-02-28 is 59, both below the
  // nonexistent 1900-02-29 that the format counts as 60. The duration is in microseconds, and 36
  // hours, 129,600,000,000 of them, need the LL.
  ws.append({Value(DateTime::datetime(2024, 2, 29, 13, 14, 15)), Value(DateTime::date(1900, 2, 28)),
             Value(DateTime::time(18, 0)), Value(DateTime::duration(36LL * 3600 * 1000000)),
             Value(DateTime::datetime(1900, 1, 1))});
  ws.cell(3, 1, "=1+1");
  ws.cell(3, 2).set_formula("=SUM(A1:B1)");
  // An XML reader turns a raw carriage return into a line feed, so this text comes back whole only
  // if the CR is written escaped.
  ws.cell(3, 3, "tab\tline\ncr\rend");
  // 2^53 is 9007199254740992; up to it a double holds each whole number exactly.
  ws.cell(3, 4, Value(int64_t{1} << 53));
  // An append of nothing still uses up a row: row 4 stays empty and the next append lands in A5.
  ws.append({});
  ws.append({Value("after an empty row")});
  xlsx::Worksheet& second = wb.create_sheet("第二");
  second.cell(2, 2, "x");
  wb.set_active(second);
  const fs::path out = dir_.path() / "new.xlsx";
  wb.save(out);

  const Json ref = xlsx_testing::dump(out);
  ASSERT_TRUE(ref.is_object());
  EXPECT_EQ(ref["sheetnames"], Json::array({"Sheet", "第二"}));
  EXPECT_EQ(ref["active"], "第二");
  const Json cells = ref["sheets"][0]["cells"];
  // A missing cell falls back to a null Json, whose "value" is null too, so it fails as a plain
  // mismatch instead of throwing.
  const auto value = [&](const char* ref_name) { return cells.value(ref_name, Json())["value"]; };
  EXPECT_EQ(value("A1"), (Json{{"int", "1"}}));
  EXPECT_EQ(value("B1"), (Json{{"float", "2.5"}}));
  EXPECT_EQ(value("D1"), (Json{{"bool", true}}));
  EXPECT_EQ(value("F1"), (Json{{"str", " pad "}}));
  EXPECT_EQ(value("A2"), (Json{{"datetime", "2024-02-29 13:14:15"}}));
  EXPECT_EQ(value("B2"), (Json{{"datetime", "1900-02-28 00:00:00"}}));
  EXPECT_EQ(value("C2"), (Json{{"time", "18:00:00"}}));
  EXPECT_EQ(value("D2"), (Json{{"timedelta", "1 day, 12:00:00"}}));
  EXPECT_EQ(value("E2"), (Json{{"datetime", "1900-01-01 00:00:00"}}));
  EXPECT_EQ(value("A3"), (Json{{"str", "=1+1"}}));
  EXPECT_EQ(value("C3"), (Json{{"str", "tab\tline\ncr\rend"}}));
  EXPECT_EQ(value("D3"), (Json{{"int", "9007199254740992"}}));
  EXPECT_EQ(value("A5"), (Json{{"str", "after an empty row"}}));
  // Text that looks like a formula stays text; only the explicit call makes one.
  const Json values = xlsx_testing::dump(out, true);
  EXPECT_EQ(values["sheets"][0]["cells"]["A3"]["value"], (Json{{"str", "=1+1"}}));
  // A formula written here has no cached result yet.
  EXPECT_FALSE(values["sheets"][0]["cells"].contains("B3"));
  // In the formula view the text in A3 and the formula in B3 both come out as "str"; the values
  // view above and is_formula() below tell them apart.
  EXPECT_EQ(value("B3"), (Json{{"str", "=SUM(A1:B1)"}}));

  // And this layer reads its own file back the same way.
  auto back = Workbook::load(out);
  expect_reads_alike(*back, ref);
  EXPECT_TRUE((*back)["Sheet"].find(3, 2)->is_formula());
  EXPECT_FALSE((*back)["Sheet"].find(3, 1)->is_formula());
}

// Six equal widths are saved and loaded, then the third is changed. The result has to be three
// ranges: 1 to 2 at 10, 3 alone at 25, 4 to 6 at 10.
TEST_F(WorkbookOracle, ColumnRangesSplitAndMerge) {
  Workbook wb;
  xlsx::Worksheet& ws = wb.active();
  for (int c = 1; c <= 6; ++c) ws.set_column_width(c, 10);
  ws.cell(1, 1, 1);
  const fs::path first = dir_.path() / "cols.xlsx";
  wb.save(first);
  auto loaded = Workbook::load(first);
  (*loaded)["Sheet"].set_column_width(3, 25);
  const fs::path out = dir_.path() / "cols2.xlsx";
  loaded->save(out);
  const auto pkg = xlsx::Package::read(read_file(out), "cols2", {});
  const std::string& sheet = *pkg.find("xl/worksheets/sheet1.xml");
  EXPECT_NE(sheet.find("<col min=\"1\" max=\"2\" width=\"10\""), std::string::npos) << sheet;
  EXPECT_NE(sheet.find("<col min=\"3\" max=\"3\" width=\"25\""), std::string::npos) << sheet;
  EXPECT_NE(sheet.find("<col min=\"4\" max=\"6\" width=\"10\""), std::string::npos) << sheet;
  // The reference keys a range by its first column.
  const Json ref = xlsx_testing::dump(out);
  // D's entry stands for columns D to F, so E and F have no key of their own.
  EXPECT_EQ(ref["sheets"][0]["widths"], (Json{{"A", 10.0}, {"C", 25.0}, {"D", 10.0}}));
}

TEST(WorkbookCells, MadeOnAccessAndAppendedAfterTheLastRow) {
  Workbook wb;
  xlsx::Worksheet& ws = wb.active();
  // An empty sheet reports one row and one column, just like a sheet holding only A1. append() has
  // to tell them apart: it fills row 1 here and goes below the last row afterwards.
  EXPECT_EQ(ws.max_row(), 1);
  EXPECT_EQ(ws.max_column(), 1);
  ws.append({Value("a")});
  EXPECT_EQ(ws.find(1, 1)->value(), Value("a"));
  (void)ws.cell(5, 3);  // a read makes the cell
  EXPECT_EQ(ws.max_row(), 5);
  EXPECT_EQ(ws.max_column(), 3);
  ws.append({Value(1), Value(2)});
  EXPECT_EQ(ws.find(6, 2)->value(), Value(2));
  // A row spans the sheet's full width: two values were appended, but column 3 exists since
  // cell(5, 3).
  EXPECT_EQ(ws.row(6).size(), 3u);
  // Rows and columns count from 1, and kMaxColumn is the last column allowed.
  EXPECT_THROW(ws.cell(0, 1), std::invalid_argument);
  EXPECT_THROW(ws.cell(1, 0), std::invalid_argument);
  EXPECT_THROW(ws.cell(1, xlsx::kMaxColumn + 1), std::invalid_argument);
  EXPECT_THROW(ws.cell(1, 1, Value::list({1})), std::invalid_argument);
  // XML 1.0 has no way to write the bell character, not even escaped.
  EXPECT_THROW(ws.cell(1, 1, "bell\a"), std::invalid_argument);
  EXPECT_EQ(ws.find(1, 1)->value(), Value("a"));  // a refused value changes nothing
  EXPECT_THROW(ws.cell(1, 1, std::numeric_limits<double>::infinity()), std::invalid_argument);
  // operator[] throws for an unknown title, where find() answers null.
  EXPECT_THROW(wb["missing"], common::KeyError);
}

// The limit of 31 counts characters, not bytes: 31 Chinese ones take 93 bytes in UTF-8 and pass,
// one more fails.
TEST(WorkbookTitles, CheckedOnCreateAndRename) {
  const struct {
    const char* title;
    bool ok;
  } cases[] = {
      {"Data", true},
      {"一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一", true},  // 31
      {"一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二", false},
      {"1234567890123456789012345678901", true},
      {"12345678901234567890123456789012", false},
      {"", false},
      {"a[b", false},
      {"a]b", false},
      {"a:b", false},
      {"a*b", false},
      {"a?b", false},
      {"a/b", false},
      {"a\\b", false},
      {"sheet", false},  // "Sheet" exists, in another case
      {"SHEET", false},
      {"Sheet", false},
      {"Sheet2", true},
  };
  for (const auto& c : cases) {
    // Each case gets a new book, whose one sheet "Sheet" is what the case variants collide with.
    Workbook wb;
    if (c.ok) {
      EXPECT_NO_THROW(wb.create_sheet(std::string(c.title))) << c.title;
      EXPECT_NE(wb.find(c.title), nullptr) << c.title;
    } else {
      EXPECT_THROW(wb.create_sheet(std::string(c.title)), std::invalid_argument) << c.title;
      EXPECT_EQ(wb.worksheets().size(), 1u) << c.title;
    }
  }
  Workbook wb;
  xlsx::Worksheet& b = wb.create_sheet("B");
  // The clash check ignores case and covers renaming too. The sheet's own title is left out of it,
  // or changing "B" to "b" would fail.
  EXPECT_THROW(b.set_title("sheet"), std::invalid_argument);
  EXPECT_NO_THROW(b.set_title("b"));  // its own title in another case
  // Still the same object: a rename keeps references to the sheet valid.
  EXPECT_EQ(wb.find("b"), &b);
  EXPECT_EQ(wb.create_sheet().title(), "Sheet1");
  EXPECT_EQ(wb.find("B"), nullptr);  // titles are found exactly
}

// LibreOffice drops a sheet whose title begins or ends with an apostrophe,
// and its data with it; inside a title one is fine.
TEST(WorkbookTitles, AnApostropheAtEitherEndIsRefused) {
  for (const char* title : {"'quoted'", "'lead", "trail'", "'"}) {
    Workbook wb;
    try {
      wb.create_sheet(std::string(title));
      // The message is checked as well as the throw, so try and catch are spelled out, and a call
      // that returns has to fail here.
      ADD_FAILURE() << title << " was taken";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()),
                "Invalid character ' found in sheet title '" + std::string(title) + "'");
    }
    EXPECT_EQ(wb.worksheets().size(), 1u) << title;
    // Renaming is refused on the same grounds and keeps the old title.
    EXPECT_THROW(wb.active().set_title(title), std::invalid_argument) << title;
    EXPECT_EQ(wb.active().title(), "Sheet");
  }
  Workbook wb;
  EXPECT_EQ(wb.create_sheet("it's").title(), "it's");
}

// A NUL would end the title where a reader of the file stops: refused as
// "[" is, the NUL written out in the message.
TEST(WorkbookTitles, ANulIsRefusedAsABracketIs) {
  // The titles are std::string, built with a length where a NUL occurs, since a const char* would
  // end at the NUL and test a shorter title.
  const struct {
    std::string title;
    std::string message;
  } cases[] = {
      {"a[b", "Invalid character [ found in sheet title 'a[b'"},
      {std::string("a\0b", 3), "Invalid character \\x00 found in sheet title 'a\\x00b'"},
      {std::string("\0", 1), "Invalid character \\x00 found in sheet title '\\x00'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    Workbook wb;
    // Gives the refusal's text, or "(taken)" when nothing is thrown, which equals no expected
    // message and so fails the comparison.
    const auto message_of = [](const std::function<void()>& call) {
      try {
        call();
      } catch (const std::invalid_argument& e) {
        return std::string(e.what());
      }
      return std::string("(taken)");
    };
    EXPECT_EQ(message_of([&] { wb.create_sheet(c.title); }), c.message);
    EXPECT_EQ(message_of([&] { wb.active().set_title(c.title); }), c.message);
    EXPECT_EQ(wb.worksheets().size(), 1u);
    EXPECT_EQ(wb.active().title(), "Sheet");
  }
}

TEST(WorkbookTitles, AnExistingSheetWithAnApostropheIsWrittenAsBefore) {
  if (!xlsx_testing::oracle_python()) GTEST_SKIP() << "python3-openpyxl missing";
  testing_support::WorkDir dir;
  const fs::path path = dir.path() / "q.xlsx";
  // The reference has to make this file, since create_sheet() and set_title() refuse such a title.
  ASSERT_EQ(os::wait_for_exit(os::spawn({"/usr/bin/python3", "-c",
                                         "import openpyxl, sys\n"
                                         "wb = openpyxl.Workbook()\n"
                                         "ws = wb.active\n"
                                         "ws.title = \"'quoted'\"\n"
                                         "ws['A1'] = 'kept'\n"
                                         "wb.save(sys.argv[1])\n",
                                         path.string()})),
            0);
  // Loading does not apply the title check, or a file that already carries such a title could not
  // be opened. The new sheet and cell give the save something to rewrite.
  auto wb = Workbook::load(path);
  wb->create_sheet("More").cell(1, 1, "new");
  (*wb)["'quoted'"].cell(2, 1, "added");
  wb->save(path);
  const Json book = xlsx_testing::dump(path);
  EXPECT_EQ(book["sheetnames"], Json::array({"'quoted'", "More"}));
  const Json& cells = book["sheets"][0]["cells"];
  EXPECT_EQ(cells["A1"]["value"], Json({{"str", "kept"}}));
  EXPECT_EQ(cells["A2"]["value"], Json({{"str", "added"}}));
}

}  // namespace

namespace {

// Chinese-language files refer to their date formats by built-in id alone.
TEST(WorkbookDates, ChineseBuiltInIdsReadAsDates) {
  // Serial 45000 is 2023-03-15 and the .5 is noon; 30 is 1900-01-30. The same 0.25 is 06:00 under
  // format 32 and stays a number under format 2, so the format id decides the kind.
  const struct {
    int id;
    double serial;
    Value value;
    const char* format;
  } cases[] = {
      {31, 45000.5, Value(DateTime::datetime(2023, 3, 15, 12)), "yyyy\"年\"m\"月\"d\"日\""},
      {57, 45000, Value(DateTime::datetime(2023, 3, 15)), "yyyy\"年\"m\"月\""},
      {32, 0.25, Value(DateTime::time(6, 0)), "h\"时\"mm\"分\""},
      {14, 30, Value(DateTime::datetime(1900, 1, 30)), "mm-dd-yy"},
      {2, 0.25, Value(0.25), "0.00"},
  };
  for (const auto& c : cases) {
    Workbook wb;
    // "0.000" is no built-in format, so it is stored as the first custom one, id 164. That leaves
    // a spot in the styles part that can be found and swapped for the id under test.
    wb.active().cell(1, 1, c.serial).set_number_format("0.000");
    auto pkg = xlsx::Package::read(wb.save_bytes(), "dates", {});
    std::string styles = *pkg.find("xl/styles.xml");
    // The trailing fontId picks the cell's format record, not the definition of format 164, which
    // carries the same numFmtId.
    const std::string custom = "numFmtId=\"164\" fontId";
    ASSERT_NE(styles.find(custom), std::string::npos) << styles;
    styles.replace(styles.find(custom), custom.size(),
                   "numFmtId=\"" + std::to_string(c.id) + "\" fontId");
    pkg.put("xl/styles.xml", styles);
    auto back = Workbook::load_bytes(pkg.write(), "dates.xlsx");
    const xlsx::Cell* cell = back->active().find(1, 1);
    EXPECT_EQ(cell->value(), c.value) << c.id;
    EXPECT_EQ(cell->value().kind(), c.value.kind()) << c.id;
    // The swapped-in id comes without a format text in the file, so the layer has to supply it.
    EXPECT_EQ(cell->number_format(), c.format) << c.id;
  }
}

}  // namespace

namespace {

// Elements written with a namespace prefix ("x:c") where most files use the
// default namespace.
std::string prefixed(const std::string& xml) {
  // Puts "x:" behind each opening bracket, or behind the slash of a closing tag, so c becomes x:c
  // and /c becomes /x:c. The XML declaration, which starts with a question mark, is left alone.
  // Comments and CDATA sections are not handled, so the input must have neither.
  std::string out;
  for (std::size_t i = 0; i < xml.size(); ++i) {
    out += xml[i];
    if (xml[i] != '<' || i + 1 >= xml.size() || xml[i + 1] == '?') continue;
    if (xml[i + 1] == '/') {
      out += '/';
      ++i;
    }
    out += "x:";
  }
  // The default namespace becomes the one for x. Declarations such as xmlns:r do not match, and
  // attributes need no prefix, as a default namespace does not apply to them. The replacement does
  // not contain the search text, so the loop ends.
  const std::string from = "xmlns=\"";
  for (auto at = out.find(from); at != std::string::npos; at = out.find(from, at))
    out.replace(at, from.size(), "xmlns:x=\"");
  return out;
}

TEST(WorkbookParts, PrefixedElementsLoadAndSave) {
  Workbook wb;
  wb.active().cell(1, 1, "text");
  wb.active().cell(2, 2, 7).set_font(xlsx::Font{.b = true});
  auto pkg = xlsx::Package::read(wb.save_bytes(), "plain", {});
  // These are the parts that the edits below add to: a sheet entry, a cell, a font and a shared
  // string.
  for (const char* part :
       {"xl/workbook.xml", "xl/worksheets/sheet1.xml", "xl/styles.xml", "xl/sharedStrings.xml"})
    pkg.put(part, prefixed(*pkg.find(part)));
  auto loaded = Workbook::load_bytes(pkg.write(), "prefixed.xlsx");
  xlsx::Worksheet& ws = loaded->active();
  EXPECT_EQ(ws.find(1, 1)->value(), Value("text"));
  EXPECT_EQ(ws.find(2, 2)->font().b, true);
  ws.cell(3, 3, "more").set_font(xlsx::Font{.i = true});
  loaded->create_sheet("Next").cell(1, 1, 1);
  const std::string saved = loaded->save_bytes();
  // What this layer adds takes the file's prefix, so every name stays in its namespace.
  const auto out = xlsx::Package::read(saved, "saved", {});
  EXPECT_NE(out.find("xl/sharedStrings.xml")->find("<x:si><x:t>more</x:t></x:si>"),
            std::string::npos);
  // The part no longer declares a default namespace, so an element without a prefix would belong
  // to none and be lost to readers.
  EXPECT_EQ(out.find("xl/sharedStrings.xml")->find("<si>"), std::string::npos);
  EXPECT_NE(out.find("xl/styles.xml")->find("<x:font><x:i/></x:font>"), std::string::npos);
  EXPECT_NE(out.find("xl/worksheets/sheet1.xml")->find("<x:c r=\"C3\""), std::string::npos);
  EXPECT_NE(out.find("xl/workbook.xml")->find("<x:sheet name=\"Next\""), std::string::npos);
  auto again = Workbook::load_bytes(saved, "again.xlsx");
  EXPECT_EQ(again->active().find(3, 3)->value(), Value("more"));
  EXPECT_EQ(again->active().find(3, 3)->font().i, true);
  EXPECT_EQ(again->active().find(2, 2)->font().b, true);
  EXPECT_EQ(again->sheetnames(), (std::vector<std::string>{"Sheet", "Next"}));
}

}  // namespace
