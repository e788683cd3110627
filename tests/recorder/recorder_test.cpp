// The row recorder itself: how data of each shape becomes cached rows and
// when they are written, its settings and their refusals, the text writers,
// and many threads adding through one recorder.
#include "recorder/recorder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <thread>

#include "common/errors.h"
#include "recorder/codec.h"
#include "recorder/csv.h"
#include "recorder/json_rows.h"
#include "recorder/tools.h"
#include "recorder/xlsx/workbook.h"
#include "tests/recorder/rows_support.h"
#include "tests/support/work_dir.h"

namespace {

namespace fs = std::filesystem;
using common::Value;
using recorder::Recorder;
using rows_testing::slurp;
using rows_testing::spit;
using testing_support::WorkDir;

Value L(Value::Items items) { return Value::list(std::move(items)); }
Value T(Value::Items items) { return Value::tuple(std::move(items)); }
Value D(Value::Entries entries) { return Value::dict(std::move(entries)); }

std::string reprs(const std::vector<Value>& rows) { return common::repr(Value::list(rows)); }

TEST(RowRecorderAddData, ShapesBecomeRows) {
  struct Case {
    Value data;
    std::string plain;  // the cache without before and after values
    std::string extra;  // with before "b" and after "a"
    std::int64_t count;
  };
  const std::vector<Case> cases = {
      {Value("abc"), "[('abc',)]", "[['b', 'abc', 'a']]", 1},
      {Value(), "[(None,)]", "[['b', None, 'a']]", 1},
      {L({}), "[[]]", "[[]]", 1},
      {T({}), "[[]]", "[[]]", 1},
      {D({}), "[[]]", "[[]]", 1},
      {L({1, L({2, 3})}), "[[1, [2, 3]]]", "[['b', 1, [2, 3], 'a']]", 1},
      {L({L({1, 2}), 3}), "[[1, 2], (3,)]", "[['b', 1, 2, 'a'], ['b', 3, 'a']]", 2},
      {L({D({{"a", 1}}), D({{"a", 2}})}), "[{'a': 1}, {'a': 2}]", "[['b', 1, 'a'], ['b', 2, 'a']]",
       2},
      {D({{"a", 1}}), "[{'a': 1}]", "[['b', 1, 'a']]", 1},
      {L({L({1}), Value()}), "[[1], ()]", "[['b', 1, 'a'], ['b', 'a']]", 2},
  };
  WorkDir dir;
  for (const auto& c : cases) {
    // The data kept by the caller, and a value the caller gives away.
    for (const bool given : {false, true}) {
      auto plain = Recorder::create(dir.path() / "p.csv", 0);
      auto extra = Recorder::create(dir.path() / "e.csv", 0);
      extra->set().before("b").after("a");
      if (given) {
        plain->add_data(Value(c.data));
        extra->add_data(Value(c.data));
      } else {
        plain->add_data(c.data);
        extra->add_data(c.data);
      }
      EXPECT_EQ(reprs(plain->data()), c.plain) << common::repr(c.data) << given;
      EXPECT_EQ(reprs(extra->data()), c.extra) << common::repr(c.data) << given;
      EXPECT_EQ(plain->_data_count(), c.count);
      plain->clear();
      extra->clear();
    }
  }
}

TEST(RowRecorderAddData, SheetKeysAndCacheSize) {
  WorkDir dir;
  auto rec = Recorder::create(dir.path() / "book.xlsx", 0);
  rec->add_data(L({1}));
  rec->add_data(L({2}), "S");
  rec->add_data(L({3}), true);
  rec->add_data(L({4}), false);
  rec->set().table("S");
  rec->add_data(L({5}));
  ASSERT_EQ(rec->sheet_data().size(), 2u);
  EXPECT_TRUE(rec->sheet_data()[0].first.is_none());
  EXPECT_EQ(reprs(rec->sheet_data()[0].second), "[[1], [3], [4]]");
  EXPECT_EQ(rec->sheet_data()[1].first, Value("S"));
  EXPECT_EQ(reprs(rec->sheet_data()[1].second), "[[2], [5]]");
  rec->clear();

  // A batch that passes the cache size is written whole, once.
  auto csv = Recorder::create(dir.path() / "n.csv", 3);
  csv->set().show_msg(false);
  csv->add_data(L({L({1}), L({2}), L({3}), L({4}), L({5})}));
  EXPECT_EQ(csv->_data_count(), 0);
  EXPECT_EQ(slurp(dir.path() / "n.csv"), "1\r\n2\r\n3\r\n4\r\n5\r\n");

  // Cache size 0: only record() and the destructor write.
  {
    auto never = Recorder::create(dir.path() / "z.txt", 0);
    never->set().show_msg(false);
    for (int i = 0; i < 50; ++i) never->add_data(i);
    EXPECT_FALSE(fs::exists(dir.path() / "z.txt"));
  }
  const std::string written = slurp(dir.path() / "z.txt");
  EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 50);
}

TEST(RowRecorderAddData, NeedsACacheOfItsType) {
  WorkDir dir;
  auto rec = Recorder::create();
  EXPECT_THROW(rec->add_data(1), std::runtime_error);
  rec->set().path(dir.path() / "a.csv");
  rec->set().file_type("xlsx");
  EXPECT_THROW(rec->add_data(1), std::runtime_error);
  EXPECT_EQ(rec->_data_count(), 0);
}

TEST(RowRecorderSettings, PathsAndTypes) {
  WorkDir dir;
  auto rec = Recorder::create(dir.path() / "R.CSV");
  EXPECT_EQ(rec->type(), "csv");
  EXPECT_FALSE(rec->_head().has_value());
  rec->set().path(dir.path() / "report.xlsx");
  EXPECT_EQ(rec->type(), "xlsx");
  rec->set().path(dir.path() / "a.json");
  rec->set().path(dir.path() / "notes");
  EXPECT_EQ(rec->type(), "json");
  rec->set().path(dir.path() / "a.txt", "csv");
  EXPECT_EQ(rec->type(), "csv");

  try {
    rec->set().path(dir.path() / "a.xls");
    FAIL();
  } catch (const common::TypeError& e) {
    EXPECT_STREQ(e.what(), "只支持csv、xlsx、txt、jsonl、json格式文件。");
  }
  EXPECT_EQ(fs::path(*rec->path()).filename(), "a.xls");
  EXPECT_THROW(rec->set().file_type("CSV"), common::TypeError);
  EXPECT_THROW(Recorder::create(dir.path() / "x.doc"), common::TypeError);

  auto fresh = Recorder::create();
  fresh->set().path(dir.path() / "plain");
  EXPECT_EQ(fresh->type(), "csv");
}

TEST(RowRecorderSettings, RefusalsWithTheirTexts) {
  WorkDir dir;
  const auto message = [](auto&& f) {
    try {
      f();
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  auto none = Recorder::create();
  EXPECT_EQ(message([&] { none->set().head(L({"id"})); }),
            fs::filesystem_error("未指定文件。", fs::path(),
                                 std::make_error_code(std::errc::no_such_file_or_directory))
                .what());
  EXPECT_THROW(none->set().head(L({"id"})), fs::filesystem_error);
  EXPECT_EQ(message([&] { none->set().fit_head(); }), "只有csv或xlsx格式可设置fit_head。");

  auto csv = Recorder::create(dir.path() / "h.csv");
  EXPECT_EQ(message([&] { csv->set().head(Value("id")); }), "head参数只能是list或tuple格式。");
  csv->set().head(T({"id", "name"}), "ignored");
  EXPECT_EQ(slurp(dir.path() / "h.csv"), "id,name\r\n");

  auto txt = Recorder::create(dir.path() / "h.txt");
  EXPECT_EQ(message([&] { txt->set().head(L({"id"})); }), "只能对xlsx和csv文件设置表头。");

  csv->set().table(true);
  EXPECT_TRUE(csv->table().is_none());
  csv->set().table("S");
  EXPECT_EQ(csv->table(), Value("S"));

  csv->set().fit_head(false, true);
  EXPECT_FALSE(csv->fit_head());
  EXPECT_TRUE(csv->auto_new_col());

  csv->set().head_row(0);
  EXPECT_THROW(csv->set().head(L({"a"})), std::invalid_argument);
}

TEST(RowRecorderSettings, StylesAndFollowing) {
  WorkDir dir;
  auto rec = Recorder::create(dir.path() / "s.xlsx");
  rec->set().follow_styles();
  rec->set().styles(std::monostate{});
  EXPECT_FALSE(rec->follow_styles());
  rec->set().follow_styles().col_height(20);
  EXPECT_TRUE(rec->follow_styles());
  EXPECT_EQ(rec->col_height(), 20);
}

TEST(RowRecorderTextWriters, TextAndJsonLines) {
  WorkDir dir;
  auto txt = Recorder::create(dir.path() / "a.txt");
  txt->set().show_msg(false);
  txt->add_data(L({1, "a", Value(), 2.5, true}));
  txt->add_data(D({{"x", "b"}, {"y", 0}}));
  txt->add_data(L({}));
  txt->record();
  txt->add_data(7);
  txt->record();
  EXPECT_EQ(slurp(dir.path() / "a.txt"), "1 a None 2.5 True\nb 0\n\n7\n");

  auto jsonl = Recorder::create(dir.path() / "a.jsonl");
  jsonl->set().show_msg(false);
  jsonl->add_data(L({"中", 1}));
  jsonl->add_data(D({{"k", L({1, 2})}}));
  jsonl->add_data(5);
  jsonl->record();
  EXPECT_EQ(slurp(dir.path() / "a.jsonl"), "[\"\\u4e2d\", 1]\n{\"k\": [1, 2]}\n[5]\n");

  // A date-time has no JSON form: the write fails before the file changes.
  jsonl->add_data(L({Value(common::DateTime::date(2024, 1, 2))}));
  EXPECT_THROW(jsonl->record(), common::TypeError);
  EXPECT_EQ(slurp(dir.path() / "a.jsonl"), "[\"\\u4e2d\", 1]\n{\"k\": [1, 2]}\n[5]\n");
  jsonl->clear();
}

// Text and JSON-lines targets are backed up as the other kinds are: an
// automatic copy before every second write, and a direct one on request.
TEST(RowRecorderTextWriters, TextAndJsonLinesFilesAreBackedUp) {
  struct Case {
    std::string kind, first, second;
  };
  for (const Case& c : {Case{"txt", "1\n", "1\n2\n"}, Case{"jsonl", "[1]\n", "[1]\n[2]\n"}}) {
    WorkDir dir;
    const std::string name = "d." + c.kind;
    auto rec = Recorder::create(dir.path() / name, 1);
    rec->set().show_msg(false).auto_backup({.interval = 1, .path = "auto", .new_name = false});
    rec->add_data(1);
    EXPECT_FALSE(fs::exists("auto")) << c.kind << ": nothing to copy before the first write";
    rec->add_data(2);
    EXPECT_EQ(slurp(dir.path() / "auto" / name), c.first) << c.kind;
    rec->backup("direct");
    EXPECT_EQ(slurp(dir.path() / "direct" / name), c.second) << c.kind;
  }
}

TEST(RowRecorderTextWriters, JsonArray) {
  WorkDir dir;
  const fs::path path = dir.path() / "a.json";
  auto rec = Recorder::create(path);
  rec->set().show_msg(false);
  rec->add_data(L({L({1, 2}), D({{"a", "x"}})}));
  rec->record();
  EXPECT_EQ(slurp(path), "[[1, 2], {\"a\": \"x\"}]");
  rec->add_data(L({1, L({2, 3})}));
  rec->record();
  EXPECT_EQ(slurp(path), "[[1, 2], {\"a\": \"x\"}, [1, \"[2, 3]\"]]");

  // Existing documents: appended to when they are arrays, else left alone.
  struct Case {
    std::string before, after;
    std::string refusal = {};  // when the document is left alone
  };
  for (const Case& c : {Case{"[]", "[[9]]"}, Case{"[[0]]", "[[0], [9]]"},
                        Case{"", "", "Expecting value: line 1 column 1 (char 0)"},
                        Case{"{\"a\": 1}", "{\"a\": 1}", "JSON文件的内容不是列表，不能添加数据。"},
                        Case{"[1,", "[1,", "Expecting value: line 1 column 4 (char 3)"}}) {
    auto other = Recorder::create(dir.path() / "b.json");
    other->set().show_msg(false);
    spit(dir.path() / "b.json", c.before);
    other->add_data(9);
    if (c.before == c.after) {
      // A document that is no JSON is refused as unreadable, one that is
      // no list as of the wrong kind.
      if (c.before.starts_with("{")) {
        EXPECT_THAT([&] { other->record(); },
                    testing::ThrowsMessage<common::TypeError>(testing::StrEq(c.refusal)));
      } else {
        EXPECT_THAT([&] { other->record(); },
                    testing::ThrowsMessage<std::invalid_argument>(testing::StrEq(c.refusal)));
      }
      other->clear();
    } else {
      other->record();
    }
    EXPECT_EQ(slurp(dir.path() / "b.json"), c.after);
  }

  // A document nested deeper than the reader takes is refused as it stands.
  const std::string deep = "[" + std::string(2000, '[') + std::string(2000, ']') + "]";
  spit(dir.path() / "b.json", deep);
  auto deeper = Recorder::create(dir.path() / "b.json");
  deeper->set().show_msg(false);
  deeper->add_data(1);
  EXPECT_THROW(deeper->record(), std::invalid_argument);
  deeper->clear();
  EXPECT_EQ(slurp(dir.path() / "b.json"), deep);
}

// A value the encoding cannot hold at row k fails the whole write: nothing of
// the batch reaches the file, and the retry writes every row once.
TEST(RowRecorderTextWriters, AnEncodingThatCannotHoldAValue) {
  WorkDir dir;
  for (const std::string kind : {"txt", "csv"}) {
    const fs::path path = dir.path() / ("e." + kind);
    auto rec = Recorder::create(path);
    rec->set().show_msg(false).encoding("gbk");
    rec->add_data(L({"中文", 1}));
    rec->record();
    const std::string before = slurp(path);
    rec->add_data(L({L({"ok", 2}), L({"\xf0\x9f\x98\x80", 3}), L({"end", 4})}));
    EXPECT_THROW(rec->record(), std::invalid_argument) << kind;
    EXPECT_EQ(slurp(path), before) << kind;
    EXPECT_EQ(rec->_data_count(), 3);
    rec->set().encoding("gb18030");
    rec->record();
    const std::string sep = kind == "csv" ? "," : " ";
    const std::string end = kind == "csv" ? "\r\n" : "\n";
    EXPECT_EQ(recorder::decode_text(slurp(path), "gb18030"),
              "中文" + sep + "1" + end + "ok" + sep + "2" + end + "\xf0\x9f\x98\x80" + sep + "3" +
                  end + "end" + sep + "4" + end)
        << kind;
  }
}

// Rows are values, so a workbook cell enters one through these.
TEST(RowRecorderTextWriters, CodecNames) {
  WorkDir dir;
  const fs::path path = dir.path() / "bom.csv";
  {
    auto rec = Recorder::create(path);
    rec->set().show_msg(false).encoding("utf-8-sig").head(L({"id"}));
    rec->add_data(L({1}));
  }
  {
    // A new recorder reads the head through the mark and places rows by it.
    auto rec = Recorder::create(path);
    rec->set().show_msg(false).encoding("UTF_8_SIG").fit_head();
    rec->add_data(D({{"x", 0}, {"id", 2}}));
  }
  EXPECT_EQ(slurp(path), "\xef\xbb\xbfid\r\n1\r\n2\r\n");

  auto latin = Recorder::create(dir.path() / "l.txt");
  latin->set().show_msg(false).encoding("latin-1");
  latin->add_data(L({"caf\xc3\xa9"}));
  latin->record();
  EXPECT_EQ(slurp(dir.path() / "l.txt"), "caf\xe9\n");

  auto unknown = Recorder::create(dir.path() / "u.txt");
  unknown->set().show_msg(false).encoding("no-such-codec");
  unknown->add_data(1);
  EXPECT_THROW(unknown->record(), std::invalid_argument);
  unknown->clear();
}

// CSV fields of reals are the values' own text forms, over the whole range.
TEST(RowRecorderTextWriters, CsvRealsAreTheirTextForms) {
  std::mt19937_64 random(7);
  std::vector<double> values = {0.0,
                                -0.0,
                                1.0,
                                0.1,
                                1e16,
                                1e15,
                                9999999999999998.0,
                                1e-4,
                                1e-5,
                                5e-324,
                                1.7976931348623157e308,
                                123456789.125,
                                0.5,
                                0.00012,
                                0.000999,
                                1.0000000000000002,
                                999999999999999.9,
                                1234567.0,
                                4503599627370497.0,
                                9007199254740990.0,
                                9007199254740992.0,
                                9007199254740994.0,
                                9999999999999996.0,
                                0.01,
                                0.05,
                                0.3,
                                0.99,
                                9.99,
                                12.5,
                                1.005,
                                0.015,
                                999999999999.95,
                                9999999999999.99,
                                1e13 - 0.5};
  for (int i = 0; i < 20000; ++i) {
    const std::uint64_t bits = random();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    values.push_back(d);
    values.push_back(static_cast<double>(static_cast<std::int64_t>(bits >> 20)) / 1024.0);
    // Fractions and whole numbers of every length around the point.
    const double unit = static_cast<double>(bits >> 11) / 9007199254740992.0;
    values.push_back(unit * std::pow(10.0, static_cast<int>(bits % 24) - 6));
    values.push_back(static_cast<double>(bits % 1000000) * 1e-5);
    values.push_back(-std::round(unit * 1e6) * std::pow(10.0, static_cast<int>(bits % 16)));
    // One or two places after the point, with every count of digits before it.
    const double whole = std::round(unit * std::pow(10.0, static_cast<int>(bits % 17)));
    values.push_back(whole / 10);
    values.push_back(whole / 100);
    // A neighbour whose tenfold or hundredfold still rounds to a whole number.
    values.push_back(std::nextafter(whole / 10, 1e300));
    values.push_back(std::nextafter(whole / 100, 0.0));
  }
  for (const double d : values) {
    std::string out;
    recorder::write_csv_row(out, L({d}), {});
    ASSERT_EQ(out, common::format_float(d) + "\r\n") << common::format_float(d);
  }
}

// A row of plain values is written in one pass of its own; it must give the
// bytes the field-by-field writer gives, in every one-byte dialect, whatever
// the texts hold and wherever in a text a character that quotes it sits.
TEST(RowRecorderTextWriters, CsvPlainRowsAreTheFieldWritersRecords) {
  std::mt19937_64 random(11);
  const std::string pieces[] = {"a",         "bc", ",",    ";", "\"",           "'",
                                "\r",        "\n", "\r\n", " ", "\xe4\xb8\xad", "\xf0\x9f\x98\x80",
                                "0123456789"};
  const auto text = [&] {
    std::string t;
    for (std::size_t n = random() % 6; n > 0; --n) t += pieces[random() % std::size(pieces)];
    return t;
  };
  const auto value = [&]() -> Value {
    switch (random() % 6) {
      case 0:
        return Value();
      case 1:
        return random() % 2 == 0;
      case 2:
        return static_cast<std::int64_t>(random());
      case 3:
        return static_cast<double>(static_cast<std::int64_t>(random() >> 12)) / 4096.0;
      default:
        return text();
    }
  };
  const recorder::CsvDialect dialects[] = {{",", "\""}, {";", "'"},  {"\t", "\""},
                                           {"a", "b"},  {"-", "\""}, {".", "1"}};
  for (int i = 0; i < 4000; ++i) {
    Value::Items items;
    for (std::size_t n = random() % 5; n > 0; --n) items.push_back(value());
    for (const auto& dialect : dialects) {
      std::string row, record;
      recorder::write_csv_row(row, L(items), dialect);
      recorder::write_csv_record(record, items, dialect);
      ASSERT_EQ(row, record) << common::repr(L(items)) << " " << dialect.delimiter;
    }
  }
}

// A text of every length around the blocks the plain writer scans, with
// each character that quotes a field, and a byte that is no UTF-8, at every
// place in it: the row is quoted as the field-by-field writer quotes it, and
// the bad byte is seen wherever it sits.
TEST(RowRecorderTextWriters, CsvPlainRowsSeeAMarkAnywhereInATextOfAnyLength) {
  const recorder::CsvDialect dialects[] = {{",", "\""}, {";", "'"}};
  const std::string marks[] = {",", ";", "\"", "'", "\r", "\n", "\xff"};
  for (const auto& dialect : dialects) {
    for (std::size_t size = 1; size <= 40; ++size) {
      for (const auto& mark : marks) {
        for (std::size_t at = 0; at < size; ++at) {
          std::string text(size, 'a');
          text[at] = mark[0];
          const Value::Items items = {text, 1};
          std::string row, record;
          const bool utf8 = recorder::write_csv_row(row, L(items), dialect);
          recorder::write_csv_record(record, items, dialect);
          ASSERT_EQ(row, record) << common::repr(Value(text)) << " " << dialect.delimiter;
          ASSERT_EQ(utf8, mark != "\xff") << common::repr(Value(text));
        }
      }
    }
  }
}

// CSV fields of whole numbers are their decimal texts at every digit count
// and at both ends of the range, in a plain row and beside a field that is
// written on its own.
TEST(RowRecorderTextWriters, CsvIntegersAreTheirDecimalTexts) {
  std::vector<std::int64_t> values = {0, std::numeric_limits<std::int64_t>::min(),
                                      std::numeric_limits<std::int64_t>::min() + 1,
                                      std::numeric_limits<std::int64_t>::max()};
  for (std::int64_t power = 1;; power *= 10) {
    for (const std::int64_t v : {power - 1, power, power + 1}) {
      values.push_back(v);
      values.push_back(-v);
    }
    if (power > std::numeric_limits<std::int64_t>::max() / 10) break;
  }
  std::mt19937_64 random(3);
  for (int i = 0; i < 2000; ++i)
    values.push_back(static_cast<std::int64_t>(random() >> (random() % 64)));
  for (const std::int64_t v : values) {
    std::string plain, fields;
    recorder::write_csv_row(plain, L({v}), {});
    recorder::write_csv_row(fields, L({v, L({})}), {});
    ASSERT_EQ(plain, std::to_string(v) + "\r\n");
    ASSERT_EQ(fields, std::to_string(v) + ",[]\r\n");
  }
}

// A delimiter or quote that numbers and truth values are written with quotes
// those fields as python's csv writer does, so that they read back whole.
TEST(RowRecorderTextWriters, CsvNumbersHoldingTheDialectsCharactersAreQuoted) {
  const struct {
    recorder::CsvDialect dialect;
    Value row;
    std::string bytes;  // python's csv writer's
  } cases[] = {
      {{"a", "b"}, L({false, true}), "bFalsebaTrue\r\n"},
      {{"-", "\""}, L({-5, 1.5}), "\"-5\"-1.5\r\n"},
      {{".", "\""}, L({0.5, 3}), "\"0.5\".3\r\n"},
      {{",", "1"}, L({10, 2}), "11101,2\r\n"},
  };
  for (const auto& c : cases) {
    std::string out;
    recorder::write_csv_row(out, c.row, c.dialect);
    EXPECT_EQ(out, c.bytes) << c.dialect.delimiter << c.dialect.quote_char;
  }
}

// Texts that are no UTF-8 are refused with the position of their first bad
// byte in the batch, wherever in a field it sits, and nothing is written.
TEST(RowRecorderTextWriters, CsvRefusesTextsThatAreNoUtf8) {
  WorkDir dir;
  const struct {
    Value row;
    std::size_t at;  // the bad byte's offset in the batch
  } cases[] = {
      {L({1, "ok\xff"}), 4},
      {L({"0123456789abc\xc3(", 2.5}), 13},
      {L({"\xe4\xb8\xad\xe4\xb8", true}), 3},
      {L({"fine", Value(), "a,\xed\xa0\x80"}), 9},  // a surrogate
  };
  for (const auto& c : cases) {
    const fs::path path = dir.path() / "bad.csv";
    auto rec = Recorder::create(path);
    rec->set().show_msg(false);
    rec->add_data(c.row);
    try {
      rec->record();
      ADD_FAILURE() << common::repr(c.row) << " was written";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), "'utf-8' codec can't encode the text at position " +
                                           std::to_string(c.at) + ": not valid UTF-8")
          << common::repr(c.row);
    }
    EXPECT_EQ(slurp(path), "");
    rec->clear();
  }
}

TEST(RowRecorderCells, CellContent) {
  xlsx::Workbook wb;
  auto& ws = wb.active();
  const Value date(common::DateTime::date(2024, 1, 2));
  ws.cell(1, 1, date);
  ws.cell(1, 2, Value("a\tb"));
  EXPECT_EQ(recorder::process_content(ws.cell(1, 1), true), date);
  EXPECT_EQ(recorder::process_content(date), Value("2024-01-02"));  // a bare date is text
  EXPECT_EQ(recorder::cell_content(ws.cell(1, 2), true), Value("a\tb"));
  EXPECT_EQ(recorder::cell_content(ws.cell(1, 1), false, true), Value("<Cell 'Sheet'.A1>"));
}

// The download manager's roads log through one recorder: every row once, in
// each thread's order, while writes come from the adders and from record().
TEST(RowRecorderThreads, EveryRowOnceInEachThreadsOrder) {
  WorkDir dir;
  const fs::path path = dir.path() / "log.csv";
  constexpr int kThreads = 16, kRows = 10000;
  {
    auto rec = Recorder::create(path, 997);
    rec->set().show_msg(false);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        std::mt19937 random(t);
        for (int i = 0; i < kRows; ++i) {
          rec->add_data(L({t, i}));
          if (random() % 1500 == 0) rec->record();
        }
      });
    }
    for (auto& th : threads) th.join();
  }
  const std::string text = slurp(path);
  std::vector<int> next(kThreads, 0);
  std::size_t lines = 0;
  for (std::size_t at = 0; at < text.size();) {
    const auto end = text.find("\r\n", at);
    ASSERT_NE(end, std::string::npos);
    const std::string line = text.substr(at, end - at);
    at = end + 2;
    const auto comma = line.find(',');
    const int t = std::stoi(line.substr(0, comma)), i = std::stoi(line.substr(comma + 1));
    ASSERT_EQ(i, next[t]) << "thread " << t;
    ++next[t];
    ++lines;
  }
  EXPECT_EQ(lines, static_cast<std::size_t>(kThreads * kRows));
}

}  // namespace
