// Rows into real files, read back by python3's own modules: byte-exact
// against its csv and json writers, spreadsheets through openpyxl; heads that
// grow, head rows below data, failures half-way through a write.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/errors.h"
#include "recorder/codec.h"
#include "recorder/filler.h"
#include "recorder/recorder.h"
#include "recorder/sheet_tools.h"
#include "recorder/xlsx/workbook.h"
#include "tests/recorder/filler_support.h"
#include "tests/recorder/rows_support.h"
#include "tests/recorder/xlsx_oracle.h"
#include "tests/support/work_dir.h"

namespace {

namespace fs = std::filesystem;
using common::Value;
using recorder::Recorder;
using rows_testing::slurp;
using rows_testing::spit;
using testing_support::WorkDir;

Value L(Value::Items items) { return Value::list(std::move(items)); }
Value D(Value::Entries entries) { return Value::dict(std::move(entries)); }

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// One data script, as C++ values and as the same Python expression.
std::vector<Value> script_rows() {
  return {
      L({1, "a", Value(), true, false}),
      L({1.0, 0.1, 1e16, 1e-5, kNaN, kInf, -kInf, -0.0, 123456789.125}),
      L({std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), 0}),
      L({"astral \xf0\x9f\x98\x80 \xf0\x9d\x84\x9e", "ctl \x07\x01\x7f tab\t", "q \" and , c",
         "line\nbreak", "cr\rhere", " space ", "中文"}),
      L({0, L({1, "x", Value(), 2.5}), L({})}),
      D({{"k1", 1}, {"k2", "v"}}),
      D({{"k3", 2.5}, {"k1", Value()}, {"k4", L({true})}}),
      L({Value()}),
      L({}),
      L({""}),
  };
}

const char* const kScript = R"py([
  [1, "a", None, True, False],
  [1.0, 0.1, 1e16, 1e-5, nan, inf, -inf, -0.0, 123456789.125],
  [-9223372036854775808, 9223372036854775807, 0],
  ["astral \U0001F600 \U0001D11E", "ctl \x07\x01\x7f tab\t", "q \" and , c",
   "line\nbreak", "cr\rhere", " space ", "\u4e2d\u6587"],
  [0, [1, "x", None, 2.5], []],
  {"k1": 1, "k2": "v"},
  {"k3": 2.5, "k1": None, "k4": [True]},
  [None],
  [],
  [""],
])py";

TEST(RowFiles, ByteExactAgainstPythonsWriters) {
  WorkDir dir;
  for (const std::string kind : {"csv", "txt", "jsonl", "json"}) {
    const fs::path ours = dir.path() / ("ours." + kind), theirs = dir.path() / ("theirs." + kind);
    {
      auto rec = Recorder::create(ours, 4);
      rec->set().show_msg(false);
      for (const auto& row : script_rows()) rec->add_data(row);
    }
    ASSERT_TRUE(rows_testing::oracle_write(kind, theirs, kScript));
    EXPECT_EQ(slurp(ours), slurp(theirs)) << kind;
  }
}

TEST(RowFiles, JsonKeepsTheIntegersOfAnExistingFile) {
  WorkDir dir;
  const fs::path path = dir.path() / "big.json";
  spit(path,
       "[\n  {\"id\": 123456789012345678901234567890, \"x\": 1.10, \"n\": -0},\n"
       "  [1E2, \"\\ud83d\\ude00\", NaN, -Infinity]\n]\n");
  auto rec = Recorder::create(path);
  rec->set().show_msg(false);
  rec->add_data(L({-123456789012345678901234567890.0}));
  rec->add_data(D({{1, "one"}, {Value(), 2}, {true, 3}, {2.5, 4}}));
  rec->record();
  EXPECT_EQ(slurp(path),
            "[{\"id\": 123456789012345678901234567890, \"x\": 1.1, \"n\": 0}, "
            "[100.0, \"\\ud83d\\ude00\", NaN, -Infinity], [-1.2345678901234568e+29], "
            "{\"1\": \"one\", \"null\": 2, \"true\": 3, \"2.5\": 4}]");
  // A key JSON cannot hold fails the write; the file stays.
  const std::string before = slurp(path);
  rec->add_data(D({{L({1}), 1}}));
  EXPECT_THROW(rec->record(), common::TypeError);
  EXPECT_EQ(slurp(path), before);
  rec->clear();
}

// The file a CSV target holds after the rows of the matrix, whatever the
// cache size: rows placed by the head as it had grown when they came.
constexpr const char* kGrownCsv =
    "title\r\n\r\nsrc,id,name,at,extra,more\r\n"
    "web,1,a,end\r\nweb,2,,end,x\r\nweb,3,\"c\nd\",end,\r\nweb,4,d,end,,5\r\n";

std::vector<Value> matrix_rows() {
  return {D({{"id", 1}, {"name", "a"}}), D({{"id", 2}, {"extra", "x"}}),
          D({{"name", "c\nd"}, {"id", 3}}), D({{"id", 4}, {"name", "d"}, {"more", 5}})};
}

void add_matrix_rows(Recorder& rec, std::int64_t cache) {
  rec.set().show_msg(false).head_row(3).fit_head(true, true);
  rec.set().before(D({{"src", "web"}})).after(D({{"at", "end"}}));
  rec.set().cache_size(cache);
  for (const auto& row : matrix_rows()) rec.add_data(row);
  rec.record();
}

TEST(RowFiles, CsvHeadFittingMatrix) {
  for (const std::int64_t cache : {0, 1, 3}) {
    WorkDir dir;
    const fs::path path = dir.path() / "m.csv";
    spit(path, "title\r\n\r\nsrc,id,name\r\n");
    auto rec = Recorder::create(path);
    add_matrix_rows(*rec, cache);
    EXPECT_EQ(slurp(path), kGrownCsv) << "cache " << cache;
    EXPECT_EQ(common::repr(*rec->_head()), "['src', 'id', 'name', 'at', 'extra', 'more']");

    // Padding the ragged file: every record as long as the longest.
    recorder::align_csv(path);
    EXPECT_EQ(slurp(path),
              "title,,,,,\r\n,,,,,\r\nsrc,id,name,at,extra,more\r\nweb,1,a,end,,\r\n"
              "web,2,,end,x,\r\nweb,3,\"c\nd\",end,,\r\nweb,4,d,end,,5\r\n");
  }
}

TEST(RowFiles, CsvHeadsAndNewFiles) {
  WorkDir dir;
  struct Case {
    std::string name, before;
    std::vector<Value> rows;
    bool fit;
    std::string after;
    std::int64_t head_row = 1;
  };
  const std::vector<Case> cases = {
      {"mapping rows, no fitting",
       "",
       {D({{"a", 1}, {"b", 2}}), D({{"b", 3}, {"a", 4}})},
       false,
       "a,b\r\n1,2\r\n3,4\r\n"},
      {"mapping rows, fitting",
       "",
       {D({{"a", 1}, {"b", 2}}), D({{"b", 3}, {"a", 4}})},
       true,
       "a,b\r\n1,2\r\n4,3\r\n"},
      {"list head kept as data",
       "",
       {L({1, Value(), "x", Value()}), L({5, 6, 7})},
       true,
       "1,,x,\r\n5,6,7\r\n"},
      {"fitting drops unknown keys", "a,b\r\n", {D({{"a", 1}, {"c", 9}})}, true, "a,b\r\n1,\r\n"},
      {"a last line without its end", "a,b\r\n1,2", {L({3, 4})}, false, "a,b\r\n1,2\r\n3,4\r\n"},
      {"empty file, mapping row", "", {D({{"k", 1}})}, false, "k\r\n1\r\n"},
      {"blank head line", "\r\nx\r\n", {D({{"k", 1}})}, true, "\r\nx\r\n1\r\n"},
      {"new file, head row 2", "", {D({{"k", 1}})}, true, "\r\nk\r\n1\r\n", 2},
      {"short file, head row 3", "only\r\n", {D({{"k", 1}})}, true, "only\r\n\r\nk\r\n1\r\n", 3},
  };
  for (const auto& c : cases) {
    const fs::path path = dir.path() / "h.csv";
    fs::remove(path);
    if (!c.before.empty() || c.name == "empty file, mapping row") spit(path, c.before);
    auto rec = Recorder::create(path);
    rec->set().show_msg(false);
    rec->set().head_row(c.head_row);
    if (c.fit) rec->set().fit_head();
    for (const auto& r : c.rows) rec->add_data(r);
    rec->record();
    EXPECT_EQ(slurp(path), c.after) << c.name;
  }
}

TEST(RowFiles, CsvHeadIsReadFromTheFileStartOnly) {
  // Appending reads the file as far as its head record: what follows may be
  // long, and even no text in the file's encoding, as python's own reader
  // never sees it either. Heads that reach past the first part read, a
  // character or a CR LF cut at its end, are read whole.
  WorkDir dir;
  const std::string rows(300 * 1024, 'r');  // one long record
  const std::string later = "\r\n" + rows + "\r\n\xff\xfe no text\r\n";
  const std::string wide(70 * 1024, 'w');
  std::string cjk;  // a UTF-8 character across the first part's end
  while (cjk.size() < 65534) cjk += "中";
  struct Case {
    std::string name, before, encoding;
    std::int64_t head_row;
    Value::Items head;
  };
  const std::vector<Case> cases = {
      {"head at row 1", "id,name" + later, "utf-8", 1, {"id", "name"}},
      {"head at row 2", "x\r\nid,name" + later, "utf-8", 2, {"id", "name"}},
      {"quoted line breaks past the first part",
       "id,\"a\r\n" + wide + "\nb\"" + later,
       "utf-8",
       1,
       {"id", "a\r\n" + wide + "\nb"}},
      {"a character cut by the first part", "x\r\n" + cjk + ",z" + later, "utf-8", 2, {cjk, "z"}},
      {"a CR LF cut by the first part",
       std::string(65535, 'c') + later,
       "utf-8",
       1,
       {std::string(65535, 'c')}},
      {"no text at byte 300 after a short head",
       "id,name\r\n" + std::string(290, 'r') + "\xff\r\n" + rows,
       "utf-8",
       1,
       {"id", "name"}},
      {"no text at byte 20,000 after a short head",
       "id,name\r\n" + std::string(20000, 'r') + "\xff\r\n",
       "utf-8",
       1,
       {"id", "name"}},
      {"no text right after the head line", "id,name\r\n\xff", "utf-8", 1, {"id", "name"}},
      {"UTF-16",
       recorder::encode_text("名,b\r\n" + rows + "\r\n", "utf-16") + std::string("\x00\xd8"
                                                                                 "a\0",
                                                                                 4),
       "utf-16",
       1,
       {"名", "b"}},
  };
  for (const auto& c : cases) {
    const fs::path path = dir.path() / "long.csv";
    spit(path, c.before);
    auto rec = Recorder::create(path);
    rec->set().show_msg(false).encoding(c.encoding).head_row(c.head_row);
    recorder::get_csv_head(*rec, nullptr);
    ASSERT_TRUE(rec->_head().has_value()) << c.name;
    EXPECT_EQ(*rec->_head(), L(c.head)) << c.name;
    EXPECT_EQ(slurp(path), c.before) << c.name;
  }

  // Bytes that are no text within the head itself refuse the append, at
  // once, naming where they are; the file stays.
  for (const std::string& before : {"id,n\xff"
                                    "ame\r\n" +
                                        rows,
                                    "x\r\nid\xff" + rows,
                                    // a quoted line break, not the head's end
                                    "id,\"a\r\n\xff"
                                    "b\",c\r\n" +
                                        rows}) {
    const fs::path path = dir.path() / "bad.csv";
    spit(path, before);
    auto rec = Recorder::create(path);
    rec->set().show_msg(false).head_row(before.starts_with("x") ? 2 : 1);
    try {
      recorder::get_csv_head(*rec, nullptr);
      ADD_FAILURE() << "a head that is no text was read";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), "'utf-8' codec can't decode byte at position " +
                                           std::to_string(before.find('\xff')));
    }
    EXPECT_EQ(slurp(path), before);
  }
}

TEST(RowFiles, WideEncodingsEndALastLineWithoutItsEnd) {
  // A UTF-16 or UTF-32 file whose last record has no line end: the append
  // ends it first, as in UTF-8, found in the file's own byte order.
  WorkDir dir;
  for (const std::string encoding :
       {"utf-8", "utf-16", "utf-16-le", "utf-16-be", "utf16", "utf-32", "utf-32-be", "U32"}) {
    SCOPED_TRACE(encoding);
    const fs::path path = dir.path() / "wide.csv";
    spit(path, recorder::encode_text("a,b\r\n1,中", encoding));
    {
      auto rec = Recorder::create(path, 1);
      rec->set().show_msg(false).encoding(encoding);
      rec->add_data(L({2, "é"}));
      rec->add_data(L({3, "x"}));
    }
    EXPECT_EQ(recorder::decode_text(slurp(path), encoding), "a,b\r\n1,中\r\n2,é\r\n3,x\r\n");
  }
}

TEST(RowFiles, ACsvFileOfOnlyItsMarkTakesTheRowsRightAfterIt) {
  // As an editor saves an empty text in these encodings: there is no line to
  // end, so the rows follow the mark, as python's csv appends them.
  WorkDir dir;
  const std::pair<std::string, std::string> cases[] = {{"utf-8-sig", "\xef\xbb\xbf"},
                                                       {"utf-16", "\xff\xfe"},
                                                       {"UTF16", "\xff\xfe"},
                                                       {"utf-32", std::string("\xff\xfe\0\0", 4)},
                                                       {"u32", std::string("\xff\xfe\0\0", 4)}};
  for (const auto& [encoding, mark] : cases) {
    SCOPED_TRACE(encoding);
    const fs::path path = dir.path() / "marked.csv";
    spit(path, mark);
    {
      auto rec = Recorder::create(path, 1);
      rec->set().show_msg(false).encoding(encoding);
      rec->add_data(L({2, "é"}));
    }
    EXPECT_EQ(slurp(path), mark + recorder::encode_text("2,é\r\n", encoding, false));
  }
}

TEST(RowFiles, SignedUtf8CsvIsTheMarkThenTheRows) {
  // python's csv writer on a file opened with "utf-8-sig", written in one go
  // or in batches: the mark once, then the records, with no empty record
  // between them.
  WorkDir dir;
  struct Case {
    std::string name;
    std::vector<Value> rows;
    const char* python;
    std::int64_t cache;
  };
  const std::vector<Case> cases = {
      {"list rows, one write", {L({1, 2}), L({3, 4})}, "[[1, 2], [3, 4]]", 0},
      {"list rows, a write each", {L({1, 2}), L({3, 4})}, "[[1, 2], [3, 4]]", 1},
      {"mapping rows",
       {D({{"a", 1}, {"b", 2}}), D({{"a", 3}, {"b", 4}})},
       R"py([["a", "b"], [1, 2], [3, 4]])py",
       1},
  };
  for (const auto& c : cases) {
    const fs::path ours = dir.path() / "ours.csv", theirs = dir.path() / "theirs.csv";
    fs::remove(ours);
    fs::remove(theirs);
    {
      auto rec = Recorder::create(ours, c.cache);
      rec->set().show_msg(false).encoding("utf-8-sig");
      for (const auto& row : c.rows) rec->add_data(row);
    }
    ASSERT_TRUE(rows_testing::oracle_write("csv", theirs, c.python, "utf-8-sig"));
    EXPECT_EQ(slurp(ours), slurp(theirs)) << c.name;
    EXPECT_EQ(slurp(ours).substr(0, 8),
              "\xef\xbb\xbf" + std::string(c.name == "mapping rows" ? "a,b\r\n" : "1,2\r\n"))
        << c.name;
  }
}

TEST(RowFiles, MarkedEncodingsMarkOnlyTheFileStart) {
  // A write at a time, each an append in the file's encoding: python puts
  // the byte-order mark at offset 0 only, so every later write's first field
  // reads back as it was written. Every name python gives these codecs means
  // the same codec: case, "-", "_", spaces or nothing between the words, and
  // the short aliases.
  WorkDir dir;
  const std::vector<Value> rows = {L({10, "x"}), D({{"n", 11}, {"s", "y"}}), L({12, "中"})};
  const char* const python = R"py([[10, "x"], {"n": 11, "s": "y"}, [12, "\u4e2d"]])py";
  for (const std::string kind : {"csv", "txt", "jsonl", "json"}) {
    for (const std::string encoding : {"utf-16",
                                       "utf-32",
                                       "utf-8-sig",
                                       "utf-16-le",
                                       "utf16",
                                       "UTF16",
                                       "u16",
                                       "utf_16",
                                       "Utf 16",
                                       "utf32",
                                       "U32",
                                       "utf_32",
                                       "utf-32-le",
                                       "utf-32-be",
                                       "UTF_32LE",
                                       "utf_32be",
                                       "utf_16le",
                                       "UTF-16BE",
                                       "utf--16",
                                       "UnicodeLittleUnmarked",
                                       "unicodebigunmarked"}) {
      const fs::path ours = dir.path() / ("ours." + kind), theirs = dir.path() / ("theirs." + kind);
      fs::remove(ours);
      fs::remove(theirs);
      {
        auto rec = Recorder::create(ours, 1);
        rec->set().show_msg(false).encoding(encoding);
        for (const auto& row : rows) rec->add_data(row);
      }
      ASSERT_TRUE(rows_testing::oracle_write(kind, theirs, python, encoding));
      EXPECT_EQ(slurp(ours), slurp(theirs)) << kind << " in " << encoding;
    }
  }

  // The filler rewrites its CSV whole: one mark, however many writes.
  const fs::path cells = dir.path() / "cells.csv";
  auto filler = recorder::Filler::create({.path = cells});
  filler->set().show_msg(false).encoding("utf-16");
  filler->add_data(L({10, "x"}), "A1");
  filler->record();
  filler->add_data(L({11, "y"}), "A2");
  filler->record();
  EXPECT_EQ(recorder::decode_text(slurp(cells), "utf-16"), "10,x\r\n11,y\r\n");
  EXPECT_EQ(slurp(cells).substr(0, 4), std::string("\xff\xfe"
                                                   "1\0",
                                                   4));
}

TEST(RowFiles, CsvHeadWriterCountsRecords) {
  WorkDir dir;
  const fs::path path = dir.path() / "q.csv";
  struct Case {
    std::string before;
    std::int64_t row;
    std::string after;
  };
  const std::vector<Case> cases = {
      {"", 1, "id,\"na\nme\"\r\n"},
      {"", 3, "\r\n\r\nid,\"na\nme\"\r\n"},
      {"l1\n", 3, "l1\n\r\nid,\"na\nme\"\r\n"},
      {"l1", 2, "l1\r\nid,\"na\nme\"\r\n"},
      {"1\r\n2\r\nold\r\n4\n5\r\n", 3, "1\r\n2\r\nid,\"na\nme\"\r\n4\n5\r\n"},
      {"\"a\r\nb\"\r\nold\r\nkeep\r\n", 2, "\"a\r\nb\"\r\nid,\"na\nme\"\r\nkeep\r\n"},
  };
  for (const auto& c : cases) {
    fs::remove(path);
    if (!c.before.empty()) spit(path, c.before);
    auto rec = Recorder::create(path);
    rec->set().show_msg(false).head_row(c.row).head(L({"id", "na\nme"}));
    EXPECT_EQ(slurp(path), c.after) << c.before;
  }

  // A head holding a line break grows and is rewritten as one record.
  fs::remove(path);
  auto rec = Recorder::create(path);
  rec->set().show_msg(false).head(L({"id", "na\nme"})).fit_head(true, true);
  rec->add_data(D({{"id", 1}, {"na\nme", 2}, {"x", 3}}));
  rec->record();
  rec->add_data(D({{"id", 4}, {"y", 5}}));
  rec->record();
  EXPECT_EQ(slurp(path), "id,\"na\nme\",x,y\r\n1,2,3\r\n4,,,5\r\n");
}

TEST(RowFiles, AlignCsv) {
  WorkDir dir;
  const fs::path path = dir.path() / "a.csv";
  struct Case {
    std::string before, after;
  };
  for (const Case& c : {Case{"a,b,c\r\n1\r\n\r\n", "a,b,c\r\n1,,\r\n,,\r\n"},
                        Case{"a\n\nb\n", "a\r\n\"\"\r\nb\r\n"}, Case{"", ""},
                        Case{"\"x\r\ny\",2\r\n3\n", "\"x\ny\",2\r\n3,\r\n"}}) {
    spit(path, c.before);
    recorder::align_csv(path);
    EXPECT_EQ(slurp(path), c.after) << c.before;
  }
  EXPECT_THROW(recorder::align_csv(dir.path() / "missing.csv"), fs::filesystem_error);
}

// A grown head whose new name the encoding cannot hold: the write fails as a
// whole, the file as it was, and the retry adds each row once.
TEST(RowFiles, CsvGrownHeadThatCannotBeWritten) {
  WorkDir dir;
  const fs::path path = dir.path() / "g.csv";
  auto rec = Recorder::create(path);
  rec->set().show_msg(false).encoding("gbk").head(L({"id"})).fit_head(true, true);
  rec->add_data(D({{"id", 1}}));
  rec->record();
  const std::string before = slurp(path);
  rec->add_data(D({{"id", 2}}));
  rec->add_data(D({{"id", 3}, {"\xf0\x9f\x98\x80", 4}}));
  EXPECT_THROW(rec->record(), std::invalid_argument);
  EXPECT_EQ(slurp(path), before);
  EXPECT_EQ(common::repr(*rec->_head()), "['id']");
  rec->set().encoding("gb18030");
  rec->record();
  EXPECT_EQ(recorder::decode_text(slurp(path), "gb18030"),
            "id,\xf0\x9f\x98\x80\r\n1\r\n2\r\n3,4\r\n");
}

Json sheet_of(const Json& dump, const std::string& title) {
  for (const auto& s : dump["sheets"])
    if (s["title"] == title) return s;
  return Json();
}

std::string cell_text(const Json& sheet, const std::string& ref) {
  if (!sheet["cells"].contains(ref)) return "-";
  const Json& v = sheet["cells"][ref]["value"];
  return v.begin().value().is_string() ? v.begin().value().get<std::string>()
                                       : v.begin().value().dump();
}

// The values of rows 1..n, columns A..F, "-" for no cell.
std::vector<std::string> grid(const Json& sheet, int rows) {
  std::vector<std::string> out;
  for (int r = 1; r <= rows; ++r) {
    std::string line;
    for (char c = 'A'; c <= 'F'; ++c) {
      if (c != 'A') line += "|";
      line += cell_text(sheet, std::string(1, c) + std::to_string(r));
    }
    out.push_back(line);
  }
  return out;
}

TEST(RowFiles, XlsxHeadFittingMatrix) {
  if (!xlsx_testing::oracle_python()) GTEST_SKIP() << "python3-openpyxl missing";
  for (const std::int64_t cache : {0, 1, 3}) {
    WorkDir dir;
    const fs::path path = dir.path() / "m.xlsx";
    {
      xlsx::Workbook wb;
      auto& ws = wb.active();
      ws.cell(1, 1, "title");
      for (int c = 0; c < 3; ++c)
        ws.cell(3, c + 1, std::vector<const char*>{"src", "id", "name"}[c]);
      wb.save(path);
    }
    auto rec = Recorder::create(path);
    add_matrix_rows(*rec, cache);
    const Json sheet = sheet_of(xlsx_testing::dump(path), "Sheet");
    EXPECT_THAT(grid(sheet, 7),
                testing::ElementsAre("title|-|-|-|-|-", "-|-|-|-|-|-", "src|id|name|at|extra|more",
                                     "web|1|a|end|-|-", "web|2|-|end|x|-", "web|3|c\nd|end|-|-",
                                     "web|4|d|end|-|5"))
        << "cache " << cache;
  }
}

TEST(RowFiles, XlsxNewWorkbooksAndSheets) {
  if (!xlsx_testing::oracle_python()) GTEST_SKIP() << "python3-openpyxl missing";
  WorkDir dir;
  const fs::path path = dir.path() / "n.xlsx";
  {
    auto rec = Recorder::create(path);
    rec->set().show_msg(false);
    rec->add_data(L({L({1, Value(), "x\x07y"}), L({2, 3})}));
    rec->add_data(D({{"id", 1}, {"name", "n"}}), "Data");
    rec->add_data(L({Value(common::DateTime::date(2024, 1, 2)), 2.5, true}), "Data");
  }
  const Json book = xlsx_testing::dump(path);
  EXPECT_EQ(book["sheetnames"], Json::array({"Sheet", "Data"}));
  // List rows of a new workbook start in row 1.
  EXPECT_THAT(grid(sheet_of(book, "Sheet"), 3),
              testing::ElementsAre("1|-|xy|-|-|-", "2|3|-|-|-|-", "-|-|-|-|-|-"));
  EXPECT_THAT(grid(sheet_of(book, "Data"), 3),
              testing::ElementsAre("id|name|-|-|-|-", "1|n|-|-|-|-", "2024-01-02|2.5|true|-|-|-"));
  // A date that is no cell is written as its text.
  EXPECT_EQ(sheet_of(book, "Data")["cells"]["A3"]["value"].begin().key(), "str");
}

TEST(RowFiles, XlsxStylesHeightsAndFollowing) {
  if (!xlsx_testing::oracle_python()) GTEST_SKIP() << "python3-openpyxl missing";
  WorkDir dir;
  const fs::path path = dir.path() / "s.xlsx";
  auto bold = std::make_shared<recorder::CellStyle>();
  bold->font().set_bold(true);
  auto red = std::make_shared<recorder::CellStyle>();
  red->pattern_fill().set_patternType("solid");
  red->pattern_fill().set_fgColor("FF0000");
  {
    auto rec = Recorder::create(path);
    rec->set().show_msg(false).styles(bold);
    rec->set().col_height(30);
    rec->add_data(D({{"a", 1}, {"b", 2}, {"c", 3}}));
    rec->record();
    rec->set().styles(std::vector<std::shared_ptr<recorder::Styler>>{red, nullptr, red});
    rec->set().col_height(std::nullopt);
    rec->add_data(L({4, 5, 6, 7, 8}));
    rec->record();
    // Following: the last row's look and height, whatever else is set.
    rec->set().follow_styles();
    rec->add_data(L({9, 10}));
  }
  const Json sheet = sheet_of(xlsx_testing::dump(path), "Sheet");
  const auto font_b = [&](const std::string& ref) {
    return sheet["cells"].contains(ref) ? sheet["cells"][ref]["style"]["font"]["b"] : Json();
  };
  const auto pattern = [&](const std::string& ref) {
    return sheet["cells"].contains(ref) ? sheet["cells"][ref]["style"]["fill"]["pattern"] : Json();
  };
  EXPECT_EQ(font_b("A1"), true);  // the head made from the first row
  EXPECT_EQ(font_b("C2"), true);
  EXPECT_EQ(sheet["cells"].contains("D2"), false);
  EXPECT_EQ(sheet["heights"]["1"], 30.0);
  EXPECT_EQ(sheet["heights"]["2"], 30.0);
  EXPECT_FALSE(sheet["heights"].contains("3"));
  EXPECT_EQ(pattern("A3"), "solid");
  EXPECT_EQ(pattern("B3"), nullptr);
  EXPECT_EQ(pattern("C3"), "solid");
  EXPECT_EQ(pattern("D3"), nullptr);
  // Row 4 copies row 3, cell by cell, the empty-styled columns too.
  EXPECT_EQ(pattern("A4"), "solid");
  EXPECT_EQ(pattern("C4"), "solid");
  EXPECT_EQ(cell_text(sheet, "B4"), "10");
  EXPECT_FALSE(sheet["heights"].contains("4"));
}

// A save that fails leaves neither the file nor the heads learnt on the way:
// the retry makes the new sheet with its head row.
TEST(RowFiles, XlsxFailedWriteKeepsNoHead) {
  if (!xlsx_testing::oracle_python()) GTEST_SKIP() << "python3-openpyxl missing";
  WorkDir dir;
  const fs::path path = dir.path() / "f.xlsx";
  auto rec = Recorder::create(path);
  rec->set().show_msg(false);
  rec->add_data(L({"first"}));
  rec->record();
  const std::string before = slurp(path);
  rec->add_data(D({{"id", 1}, {"v", 2}}), "S");
  rec->add_data(L({kNaN}), "S");  // no cell holds it
  EXPECT_THROW(rec->record(), std::invalid_argument);
  EXPECT_EQ(slurp(path), before);
  EXPECT_TRUE(rec->_sheet_heads().find("S") == rec->_sheet_heads().end());
  rec->clear();
  rec->add_data(D({{"id", 3}, {"v", 4}}), "S");
  rec->record();
  EXPECT_THAT(grid(sheet_of(xlsx_testing::dump(path), "S"), 2),
              testing::ElementsAre("id|v|-|-|-|-", "3|4|-|-|-|-"));
}

// A head of a..e and "note" in F1:H2, merged: a grown title goes right of
// the merged range, where a reader sees it, and its values under it.
TEST(RowFiles, XlsxGrownHeadGoesRightOfMergedCells) {
  if (!filler_testing::have_oracle()) GTEST_SKIP() << "python3-openpyxl missing";
  for (const std::int64_t cache : {0, 1}) {
    WorkDir dir;
    const fs::path path = dir.path() / "m.xlsx";
    ASSERT_TRUE(filler_testing::oracle({"merged", path.string()}));
    auto rec = Recorder::create(path);
    rec->set().show_msg(false).fit_head(true, true).cache_size(cache);
    rec->add_data(D({{"a", 6}, {"extra", "x"}}), "Data");
    rec->add_data(D({{"more", "y"}, {"note", "n"}}), "Data");
    rec->record();
    const Json got = filler_testing::read_back("read", path);
    const Json& cells = got["Data"]["cells"];
    EXPECT_EQ(got["Data"]["merged"], Json::parse(R"(["F1:H2"])")) << "cache " << cache;
    EXPECT_EQ(cells["F1"], "note");
    EXPECT_EQ(cells["I1"], "extra") << cells.dump();
    EXPECT_EQ(cells["J1"], "more");
    EXPECT_FALSE(cells.contains("G1") || cells.contains("H1")) << cells.dump();
    EXPECT_EQ(cells["A3"], 6);
    EXPECT_EQ(cells["I3"], "x");
    EXPECT_EQ(cells["F4"], "n");
    EXPECT_EQ(cells["J4"], "y");
    EXPECT_EQ(common::repr(rec->_sheet_heads().at("Data")),
              "['a', 'b', 'c', 'd', 'e', 'note', None, None, 'extra', 'more']");
  }
}

TEST(RowFiles, XlsxHeadSetter) {
  if (!xlsx_testing::oracle_python()) GTEST_SKIP() << "python3-openpyxl missing";
  WorkDir dir;
  const fs::path path = dir.path() / "h.xlsx";
  auto rec = Recorder::create(path);
  rec->set().show_msg(false).head(L({"a", "b"}), "T");
  EXPECT_EQ(common::repr(rec->_sheet_heads().at("T")), "['a', 'b']");
  auto wb = xlsx::Workbook::load(path);
  wb->active().cell(1, 5, "wide");
  wb->save(path);
  rec->set().head(L({"x"}));
  EXPECT_EQ(common::repr(rec->_sheet_heads().at("T")), "['x', None, None, None, None]");
  const Json sheet = sheet_of(xlsx_testing::dump(path), "T");
  EXPECT_THAT(grid(sheet, 1), testing::ElementsAre("x|-|-|-|-|-"));
  rec->set().head_row(0);
  EXPECT_THROW(rec->set().head(L({"y"})), std::invalid_argument);
}

}  // namespace
