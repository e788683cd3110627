// Workbooks written in batches and workbooks too large to load: the recorder
// keeps the book its last write saved, and a batched file reads in openpyxl
// as the same rows written at once; a sheet of a million rows is read row by
// row by the filler and refused, naming the cell budget, by a write.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <functional>
#include <stdexcept>

#include "common/errors.h"
#include "recorder/filler.h"
#include "recorder/recorder.h"
#include "recorder/xlsx/package.h"
#include "recorder/xlsx/workbook.h"
#include "tests/recorder/xlsx_oracle.h"
#include "tests/support/work_dir.h"

namespace {

namespace fs = std::filesystem;
using common::Value;
using recorder::Recorder;
using testing_support::WorkDir;

Value L(Value::Items items) { return Value::list(std::move(items)); }
Value D(Value::Entries entries) { return Value::dict(std::move(entries)); }

// Row i of mixed values, some texts repeating and some not.
Value row_of(std::int64_t i) {
  return L({i, static_cast<double>(i) * 0.25, "name" + std::to_string(i), Value(), i % 3 == 0,
            "same text", -i, i % 7 == 0 ? Value("") : Value(i * 1000003), "\xe4\xb8\xad",
            common::DateTime::datetime(2024, 1 + static_cast<int>(i % 12), 1, 12, 0, 0)});
}

// More cells than a book keeps in memory in one write, and rows written out
// and joined at every save of the batched writes.
TEST(XlsxBatches, WritesOfAThousandRowsReadAsOneWriteDoes) {
  if (!xlsx_testing::oracle_python()) GTEST_SKIP() << "python3-openpyxl is not installed";
  WorkDir dir;
  struct Case {
    const char* name;
    std::vector<Value> rows;
    bool fit;  // heads fitted, with a new key late, so row 1 is written again
  };
  std::vector<Value> lists, dicts;
  for (std::int64_t i = 0; i < 10500; ++i) lists.push_back(row_of(i));
  for (std::int64_t i = 0; i < 3000; ++i) {
    Value::Entries e = {
        {"id", i}, {"half", static_cast<double>(i) / 2}, {"name", "n" + std::to_string(i)}};
    if (i >= 2500) e.emplace_back("late", "from row " + std::to_string(i + 2));
    dicts.push_back(D(std::move(e)));
  }
  for (const Case& c : {Case{"lists", lists, false}, Case{"mappings", dicts, true}}) {
    const fs::path batched = dir.path() / (std::string(c.name) + "_batched.xlsx");
    const fs::path once = dir.path() / (std::string(c.name) + "_once.xlsx");
    for (const auto& [path, cache] : {std::pair{batched, std::optional<std::int64_t>()},
                                      std::pair{once, std::optional<std::int64_t>(0)}}) {
      auto rec = Recorder::create(path, cache);
      rec->set().show_msg(false);
      if (c.fit) rec->set().fit_head(true, true);
      for (const auto& row : c.rows) rec->add_data(row);
    }
    const Json a = xlsx_testing::dump(batched), b = xlsx_testing::dump(once);
    ASSERT_TRUE(a.is_object()) << c.name << ": openpyxl cannot read " << batched;
    ASSERT_TRUE(b.is_object()) << c.name;
    EXPECT_EQ(xlsx_testing::diff(a, b), "") << c.name;
    const Json& cells = a["sheets"][0]["cells"];
    if (!c.fit) {
      EXPECT_EQ(a["sheets"][0]["max"], Json::array({10500, 10})) << c.name;
      EXPECT_EQ(cells["C10000"]["value"], xlsx_testing::tag(Value("name9999")));
      EXPECT_EQ(cells["B10500"]["value"], xlsx_testing::tag(Value(10499 * 0.25)));
      EXPECT_EQ(cells["J2"]["value"], xlsx_testing::tag(Value("2024-02-01 12:00:00")));
      EXPECT_FALSE(cells.contains("H1")) << "an empty text reads as no value";
    } else {
      EXPECT_EQ(cells["D1"]["value"], xlsx_testing::tag(Value("late")));
      EXPECT_EQ(cells["A1"]["value"], xlsx_testing::tag(Value("id")));
      EXPECT_EQ(cells["D3001"]["value"], xlsx_testing::tag(Value("from row 3001")));
      EXPECT_EQ(cells["C2001"]["value"], xlsx_testing::tag(Value("n1999")));
      EXPECT_FALSE(cells.contains("D2501"));
    }
  }
}

// The recorder writes from the book it kept only while the file is what its
// last write left; a file changed in between is read again, so what the
// other program wrote stays.
TEST(XlsxBatches, AFileChangedBetweenWritesIsReadAgain) {
  if (!xlsx_testing::oracle_python()) GTEST_SKIP() << "python3-openpyxl is not installed";
  WorkDir dir;
  const fs::path path = dir.path() / "shared.xlsx";
  auto rec = Recorder::create(path, 2);
  rec->set().show_msg(false);
  rec->add_data(L({1, "one"}));
  rec->add_data(L({2, "two"}));  // the cache is full: written
  ASSERT_TRUE(fs::exists(path));
  const std::string edit =
      "import openpyxl, sys\n"
      "wb = openpyxl.load_workbook(sys.argv[1])\n"
      "wb.active['D1'] = 'outside'\n"
      "wb.active['B2'] = 'changed'\n"
      "wb.save(sys.argv[1])\n";
  ASSERT_EQ(os::wait_for_exit(os::spawn({"/usr/bin/python3", "-c", edit, path.string()})), 0);
  rec->add_data(L({3, "three"}));
  rec->add_data(L({4, "four"}));
  // And once more with no change between: the kept book goes on.
  rec->add_data(L({5, "five"}));
  rec->add_data(L({6, "six"}));
  const Json out = xlsx_testing::dump(path);
  ASSERT_TRUE(out.is_object());
  const Json& cells = out["sheets"][0]["cells"];
  EXPECT_EQ(cells["D1"]["value"], xlsx_testing::tag(Value("outside")));
  EXPECT_EQ(cells["B2"]["value"], xlsx_testing::tag(Value("changed")));
  for (int r = 1; r <= 6; ++r)
    EXPECT_EQ(cells["A" + std::to_string(r)]["value"], xlsx_testing::tag(Value(r))) << r;
  EXPECT_EQ(cells["B6"]["value"], xlsx_testing::tag(Value("six")));
  EXPECT_EQ(out["sheets"][0]["max"], Json::array({6, 4}));
}

// A workbook whose one sheet, "Big", holds `rows` rows of `columns` numbers
// but the cells `skip` names, made a piece at a time; the size of its sheet
// part, inflated.
std::uint64_t numbers_book(const fs::path& path, std::int64_t rows, int columns,
                           const std::function<bool(std::int64_t, int)>& skip) {
  std::ofstream out(path, std::ios::binary);
  xlsx::ZipWriter zip([&](std::string_view bytes) { out.write(bytes.data(), bytes.size()); });
  const std::string main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  zip.add("[Content_Types].xml",
          "<?xml version=\"1.0\"?><Types "
          "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
          "<Default Extension=\"rels\" "
          "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
          "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
          "<Override PartName=\"/xl/workbook.xml\" "
          "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+"
          "xml\"/><Override PartName=\"/xl/worksheets/sheet1.xml\" "
          "ContentType=\"application/"
          "vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/></Types>");
  zip.add("_rels/.rels",
          "<?xml version=\"1.0\"?><Relationships "
          "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
          "Id=\"rId1\" Type=\"" +
              rel + "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>");
  zip.add("xl/workbook.xml", "<?xml version=\"1.0\"?><workbook xmlns=\"" + main + "\" xmlns:r=\"" +
                                 rel +
                                 "\"><sheets><sheet name=\"Big\" sheetId=\"1\" "
                                 "r:id=\"rId1\"/></sheets></workbook>");
  zip.add("xl/_rels/workbook.xml.rels",
          "<?xml version=\"1.0\"?><Relationships "
          "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
          "Id=\"rId1\" Type=\"" +
              rel + "/worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>");
  std::deque<xlsx::Deflated> pieces;
  std::vector<const xlsx::Deflated*> order;
  std::uint64_t raw = 0;
  const auto add = [&](const std::string& xml) {
    raw += xml.size();
    pieces.push_back(xlsx::deflate_piece(xml));
    order.push_back(&pieces.back());
  };
  add("<?xml version=\"1.0\"?><worksheet xmlns=\"" + main + "\"><dimension ref=\"A1:" +
      static_cast<char>('A' + columns - 1) + std::to_string(rows) + "\"/><sheetData>");
  std::string xml;
  for (std::int64_t r = 1; r <= rows; ++r) {
    const std::string n = std::to_string(r);
    xml += "<row r=\"" + n + "\">";
    for (int c = 0; c < columns; ++c) {
      if (skip(r, c)) continue;
      xml += "<c r=\"";
      xml += static_cast<char>('A' + c);
      xml += n + "\"><v>" + std::to_string(r * 16 + c) + "</v></c>";
    }
    xml += "</row>";
    if (xml.size() > (4u << 20)) {
      add(xml);
      xml.clear();
    }
  }
  add(xml + "</sheetData></worksheet>");
  zip.add("xl/worksheets/sheet1.xml", order);
  zip.finish();
  return raw;
}

// A workbook of 1,048,576 rows of 16 numbers, its sheet part well over half
// a gigabyte; column P is empty on every 131072nd row.
fs::path million_rows(const fs::path& folder) {
  const fs::path path = folder / "million.xlsx";
  const std::uint64_t raw = numbers_book(
      path, 1048576, 16, [](std::int64_t r, int c) { return c == 15 && r % 131072 == 0; });
  EXPECT_GT(raw, 512ull << 20) << "the sheet part is to be larger than the old limit";
  return path;
}

TEST(XlsxBatches, AMillionRowSheetIsReadRowByRowAndRefusedByAWrite) {
#if defined(__SANITIZE_THREAD__)
  // One thread reads sixteen million cells: nothing for the race detector to
  // see, and under it the read takes most of the suite's time limit.
  GTEST_SKIP() << "single-threaded and minutes long under ThreadSanitizer";
#endif
  WorkDir dir;
  const fs::path path = million_rows(dir.path());
  const auto before = fs::file_size(path);

  auto filler = recorder::Filler::create({.path = path.string(), .key_cols = "A", .sign_col = "P"});
  filler->set().show_msg(false);
  const auto keys = filler->keys();
  ASSERT_EQ(keys.size(), 8u);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::int64_t r = 131072 * static_cast<std::int64_t>(i + 1);
    EXPECT_EQ(keys[i].row, r);
    EXPECT_EQ(keys[i].values, Value::Items({r * 16})) << r;
  }
  filler.reset();

  // A write would have to load every cell: refused before anything is
  // parsed, naming the budget, and the file is left as it was.
  auto rec = Recorder::create(path, 0);
  rec->set().show_msg(false);
  rec->add_data(L({1, 2}));
  testing::internal::CaptureStdout();
  std::string refused = "no refusal";
  try {
    rec->record();
  } catch (const xlsx::InvalidFileError& e) {
    refused = e.what();
  }
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(refused, path.string() +
                         ": sheet 'Big' holds more cells than a write loads into memory (the cell "
                         "budget of 4000000 cells); its rows can still be read one at a time");
  EXPECT_EQ(fs::file_size(path), before);
  rec->clear();
}

// Every sheet the recorder writes can be written again: a write that would
// grow a sheet past the cell budget is refused before anything is saved,
// while one that reaches the budget exactly goes through.
TEST(XlsxBatches, NoWriteGrowsASheetPastWhatALaterWriteLoads) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "single-threaded and minutes long under ThreadSanitizer";
#endif
  WorkDir dir;
  // 3,999,990 cells: ten short of the budget.
  const fs::path path = dir.path() / "near.xlsx";
  numbers_book(path, 399999, 10, [](std::int64_t, int) { return false; });
  const Value ten = L({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  const auto write = [](Recorder& rec) {
    testing::internal::CaptureStdout();
    std::string refused = "no refusal";
    try {
      rec.record();
    } catch (const std::length_error& e) {
      refused = e.what();
    }
    testing::internal::GetCapturedStdout();
    return refused;
  };
  const auto before = fs::file_size(path);
  auto rec = Recorder::create(path, 0);
  rec->set().show_msg(false);
  rec->add_data(L({ten, ten}));
  EXPECT_EQ(write(*rec),
            "sheet 'Big' would hold 4000010 cells, more than a write loads into memory (the cell "
            "budget of 4000000 cells): the workbook is not saved");
  EXPECT_EQ(fs::file_size(path), before);
  rec->clear();

  rec->add_data(ten);
  EXPECT_EQ(write(*rec), "no refusal");
  rec.reset();
  EXPECT_GT(fs::file_size(path), before);
}

}  // namespace
