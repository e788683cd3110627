// The CSV twin of the work-through: key rows read from a CSV file, values
// and links written at their cells, and the rows that are left.
#include <gtest/gtest.h>

#include "common/value.h"
#include "recorder/filler.h"
#include "tests/recorder/filler_support.h"
#include "tests/support/work_dir.h"

namespace {

using common::Value;
using filler_testing::error_of;
using filler_testing::read_back;
using filler_testing::slurp;
using recorder::Filler;

std::string text(const Value& v) { return common::repr(v); }

template <class Records>
std::string rows_of(const Records& records) {
  // Each record becomes its row number followed by its values, so one string comparison checks the
  // selection, the order and the content together.
  std::string out;
  for (const auto& r : records) {
    if constexpr (std::is_same_v<typename Records::value_type, recorder::FillerList>)
      out += std::to_string(r.row) + text(Value::list(r.values)) + " ";
    else
      out += std::to_string(r.row) + text(Value::dict(r.values)) + " ";
  }
  return out;
}

TEST(FillerCsv, WorksThroughTheUnfilledRows) {
  if (!filler_testing::have_oracle()) GTEST_SKIP() << "python3-openpyxl is missing";
  testing_support::WorkDir dir;
  // Row 4 stops before the sign column and row 5 is an empty line. Both must count as unfilled,
  // and the missing key of row 5 reads as an empty string.
  dir.write("t.csv", "id,name,done\r\n101,ann,\r\n102,bob,ok\r\n103,\"c,d\"\r\n\r\n");
  auto f = Filler::create({.path = "t.csv", .cache_size = 0, .key_cols = "A", .sign_col = "C"});
  f->set().show_msg(false);
  const auto keys = f->keys();
  EXPECT_EQ(rows_of(keys), "2['101'] 4['103'] 5[''] ");
  EXPECT_EQ(rows_of(f->dict_keys()), "2{'id': '101'} 4{'id': '103'} 5{'id': ''} ");

  // The keys were taken before the first write, so filling the rows does not disturb the walk over
  // them.
  for (const auto& k : keys) f->add_data("done", Value::tuple({k.row, "C"}));
  // Quotes are doubled twice over: once inside the formula's own strings and once more by the CSV
  // quoting, which the reader takes off again.
  f->set_link("D2", "https://example.org/?q=\"x\"", "say \"hi\"");
  // With no text given, the link serves as its own text.
  f->set_link("D4", "https://example.org/4");
  // Without a link only the text is written, as a plain value. The skipped column D is filled with
  // an empty string.
  f->set_link("E5", Value(), "plain");
  f->set_img("D3", "missing.png");                                   // a CSV file holds no pictures
  f->set_style("A1", nullptr);                                       // nor styles
  f->add_data(Value::list({"x", "y"}), Value::tuple({Value(), 2}));  // a new row
  // Row -1 is resolved when the item is written. The new row just before it has become row 6 by
  // then, so p lands in A6 beside x and y, and q starts row 7.
  f->add_data(Value::list({Value::list({"p"}), Value::list({"q"})}), "A-1");
  f->record();

  const Json got = read_back("csv", dir.path() / "t.csv");
  const Json want = Json::parse(R"J([
    ["id", "name", "done"],
    ["101", "ann", "done", "=HYPERLINK(\"https://example.org/?q=\"\"x\"\"\",\"say \"\"hi\"\"\")"],
    ["102", "bob", "ok"],
    ["103", "c,d", "done", "=HYPERLINK(\"https://example.org/4\",\"https://example.org/4\")"],
    ["", "", "done", "", "plain"],
    ["p", "x", "y"],
    ["q"]
  ])J");
  EXPECT_EQ(got, want) << got.dump();
  // Row 6 has y in the sign column, so it counts as filled.
  EXPECT_EQ(rows_of(f->keys()), "7['q'] ") << "only the last new row lacks the sign";
  EXPECT_TRUE(f->style_data().empty());
}

TEST(FillerCsv, KeyReaderSelectsBySignAsText) {
  testing_support::WorkDir dir;
  // The quoted line break belongs to a single field, so the last record is row 5 although it spans
  // two lines of the file. Columns 2 and 4 have no title.
  dir.write("k.csv",
            "name,,id,,x\r\n"
            "a,1,1,q\r\n"
            "b,1.0,True\r\n"
            "\r\n"
            "\"c\nd\",,7\r\n");
  auto f = Filler::create({.path = "k.csv", .sign_col = 3});
  struct Case {
    Value sign;
    Value deny;
    Value key_cols;
    bool dict;
    std::string want;
  };
  const Value none;
  // The sign is compared by its text form: 1 finds "1" and true finds "True", while None finds the
  // empty cell. Denying turns the choice round. Lists keep the order of key_cols, so {3, 1, 9}
  // gives '7' first and pads the missing column 9, whereas mappings follow the order of the file.
  // Columns without a title go by their letters, B and D here.
  const Case cases[] = {
      {none, false, true, false, "4[] "},
      {none, true, true, false, "2['a', '1', '1', 'q'] 3['b', '1.0', 'True'] 5['c\\nd', '', '7'] "},
      {1, false, Value::list({1}), false, "2['a'] "},
      {true, false, Value::list({1}), false, "3['b'] "},
      {"7", false, Value::list({3, 1, 9}), false, "5['7', 'c\\nd', ''] "},
      {none, false, Value::list({3, 1}), true, "4{'name': '', 'id': ''} "},
      {"1", false, true, true, "2{'name': 'a', 'B': '1', 'id': '1', 'D': 'q', 'x': ''} "},
  };
  for (const auto& c : cases) {
    // All three settings are replaced for each case, so none carries over from the one before.
    f->set().sign(c.sign).deny_sign(c.deny).key_cols(c.key_cols);
    const std::string got = c.dict ? rows_of(f->dict_keys()) : rows_of(f->keys());
    EXPECT_EQ(got, c.want) << text(c.sign) << " " << text(c.key_cols) << " " << c.dict;
  }

  // Every row from the begin row when no sign column is set; the head row
  // itself when the walk starts there.
  f->set().sign_col(true).begin_row(1).key_cols(1);
  EXPECT_EQ(rows_of(f->keys()), "1['name'] 2['a'] 3['b'] 4[''] 5['c\\nd'] ");
  f->set().begin_row(9);
  // A begin row past the end of the file gives no rows and no error.
  EXPECT_EQ(rows_of(f->keys()), "");

  // Equal titles among the kept columns refuse the mapping form only.
  dir.write("dup.csv", "B,,C\r\nx,y,z\r\n");
  auto d = Filler::create({.path = "dup.csv"});
  // Column 2 has no title and is named by its letter B, which clashes with the real title B of
  // column 1.
  EXPECT_EQ(error_of([&] { d->dict_keys(); }), "runtime: 表头重复项：B。");
  EXPECT_EQ(rows_of(d->keys()), "2['x', 'y', 'z'] ");
  d->set().key_cols(Value::list({2, 3}));
  EXPECT_EQ(rows_of(d->dict_keys()), "2{'B': 'y', 'C': 'z'} ")
      << "only the kept columns' titles are compared";

  dir.write("empty.csv", "");
  auto e = Filler::create({.path = "empty.csv"});
  // An empty file lacks even a head row, and both readers must cope with that.
  EXPECT_EQ(rows_of(e->keys()), "");
  EXPECT_EQ(rows_of(e->dict_keys()), "");
}

TEST(FillerCsv, AFailedRewriteLeavesTheFileAndTheQueue) {
  testing_support::WorkDir dir;
  const std::string before = "id,done\r\n1,\r\n";
  dir.write("f.csv", before);
  // No data column is given, so the sign column 2 also receives the values.
  auto f = Filler::create({.path = "f.csv", .cache_size = 0, .sign_col = 2});
  f->set().show_msg(false).encoding("ascii");
  // This item could be encoded on its own, but it must not reach the file when a later one fails.
  f->add_data("ok", "B2");
  f->add_data("\xE4\xB8\xAD", "newline");  // no ASCII form
  testing::internal::CaptureStdout();
  EXPECT_NE(error_of([&] { f->record(); }), "none");
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(slurp("f.csv"), before);
  // Both items stay queued, so the second record below can write them without their being added
  // again.
  EXPECT_EQ(f->data().size(), 2u);
  EXPECT_NE(slurp("failed_data.txt").find("'ok'"), std::string::npos);

  f->set().encoding("utf-8");
  f->record();
  EXPECT_EQ(slurp("f.csv"), "id,done\r\n1,ok\r\n,\xE4\xB8\xAD\r\n")
      << "each item written once, the new row at the data column";
  EXPECT_TRUE(f->data().empty());
}

}  // namespace
