// The filler's settings, its queue items and its CSV files: the work-through
// of a CSV file's unfilled rows and the reading of its key rows.
#include <gtest/gtest.h>

#include <thread>

#include "common/value.h"
#include "recorder/filler.h"
#include "tests/recorder/filler_support.h"
#include "tests/support/work_dir.h"

namespace {

using common::Value;
using filler_testing::error_of;
using recorder::Filler;

std::string text(const Value& v) { return common::repr(v); }

TEST(FillerSettings, EachSettingTakesItsFormsAndRefusesTheRest) {
  auto f = Filler::create();
  auto& set = f->set();
  const Value none;
  const std::string cols = "type: col值只能是int或str，且必须大于0。";
  const std::string sign = "type: col值只能是True、int或str，且必须大于0。";
  const std::string row = "type: row值只能是int，且必须大于0";
  struct Case {
    const char* setting;
    Value given;
    std::string want;  // the stored value's text form, or the error
  };
  // Key columns are stored as a list of numbers, except a lone true, which stays as it is. Digits
  // in a string count as a number and letters as base 26, so AB is 28. Order and duplicates are
  // kept, as in [2, 2]. Floats are refused even when whole, and so is false, although true passes
  // for each setting.
  const Case cases[] = {
      {"key_cols", true, "True"},
      {"key_cols", 3, "[3]"},
      {"key_cols", "3", "[3]"},
      {"key_cols", "c", "[3]"},
      {"key_cols", "AB", "[28]"},
      {"key_cols", Value::list({1, "b", "4"}), "[1, 2, 4]"},
      {"key_cols", Value::tuple({2, 2}), "[2, 2]"},
      {"key_cols", Value::list({true}), "[True]"},
      {"key_cols", Value::list(), "[]"},
      {"key_cols", false, cols},
      {"key_cols", 0, cols},
      {"key_cols", -1, cols},
      {"key_cols", "0", cols},
      {"key_cols", 1.0, cols},
      {"key_cols", Value::list({0}), cols},
      {"key_cols", Value::list({none}), cols},
      {"key_cols", Value::list({Value::list({1})}), cols},
      {"key_cols", Value::dict({{"a", 1}}), cols},
      {"sign_col", true, "True"},
      {"sign_col", 4, "4"},
      {"sign_col", "2", "2"},
      {"sign_col", "b", "2"},
      {"sign_col", 0, sign},
      {"sign_col", false, sign},
      {"sign_col", "0", sign},
      {"sign_col", Value::list({1}), sign},
      {"data_col", "B", "2"},
      {"data_col", true, "True"},
      {"data_col", 5, "5"},
      {"data_col", 0, cols},
      {"data_col", none, cols},
      {"data_col", 2.0, cols},
      {"begin_row", 1, "1"},
      {"begin_row", true, "True"},
      {"begin_row", 0, row},
      {"begin_row", false, row},
      {"begin_row", "2", row},
      {"begin_row", 2.0, row},
  };
  for (const auto& c : cases) {
    const std::string name = c.setting;
    // Picks the getter that belongs to the setting's name. A name that matches none of the first
    // three reads the begin row, so a new kind of setting needs its own branch here and its own
    // call below.
    const auto read = [&] {
      return name == "key_cols"   ? f->key_cols()
             : name == "sign_col" ? f->sign_col()
             : name == "data_col" ? f->data_col()
                                  : f->begin_row_value();
    };
    // The stored value carries over from one case to the next, so it has to be read afresh before
    // each call.
    const Value before = read();
    const std::string error = error_of([&] {
      if (name == "key_cols") set.key_cols(c.given);
      if (name == "sign_col") set.sign_col(c.given);
      if (name == "data_col") set.data_col(c.given);
      if (name == "begin_row") set.begin_row(c.given);
    });
    // Both branches compare with the same text, so a case that is accepted or refused against
    // expectation fails as well: a stored value never looks like the error message.
    if (error == "none") {
      EXPECT_EQ(text(read()), c.want) << name << " " << text(c.given);
    } else {
      EXPECT_EQ(error, c.want) << name << " " << text(c.given);
      EXPECT_EQ(text(read()), text(before)) << "a refusing setter changes nothing";
    }
  }
  // Letters that name no column, and digits where only letters count, fail
  // in the column conversion.
  EXPECT_EQ(error_of([&] { set.key_cols("A1"); }).rfind("value: ", 0), 0u);
  EXPECT_EQ(error_of([&] { set.data_col("2"); }).rfind("value: ", 0), 0u);
  EXPECT_EQ(error_of([&] { set.sign_col("ABCD"); }).rfind("value: ", 0), 0u);
  // The sign and its negation are taken as they are.
  set.sign("").deny_sign(Value(0));
  EXPECT_EQ(text(f->sign()), "''");
  EXPECT_EQ(text(f->deny_sign()), "0");
  set.link_style(nullptr);
  EXPECT_EQ(f->link_style(), nullptr);
}

TEST(FillerSettings, PathReappliesTheSettingsInItsOrder) {
  testing_support::WorkDir dir;
  auto f = Filler::create({.sign_col = 3});
  EXPECT_EQ(text(f->data_col()), "3") << "the sign column stands in for a missing data column";
  EXPECT_EQ(text(Filler::create({.sign_col = true})->data_col()), "True") << "column 1";
  // An empty or zero sign given at creation is stored as None, while the sign setter in the test
  // above keeps '' as it is.
  EXPECT_EQ(text(Filler::create({.sign = ""})->sign()), "None");
  EXPECT_EQ(text(Filler::create({.sign = 0})->sign()), "None");
  EXPECT_TRUE(f->keys().empty()) << "no file, no key rows";
  EXPECT_TRUE(f->dict_keys().empty());

  auto& set = f->set();
  set.path({}, {.begin_row = 0});
  // Begin row 0 is skipped here because path ignores false values, whereas the constructor refuses
  // the same 0 further down.
  EXPECT_EQ(f->begin_row(), 2) << "a false value keeps the setting";
  set.deny_sign(true).path({}, {.deny_sign = false});
  // This is the exception to that rule: a false deny sign is applied, or there would be no way to
  // turn it off through path.
  EXPECT_EQ(text(f->deny_sign()), "False") << "deny sign false switches the negation off";
  set.sign("x").path({}, {.sign = ""});
  EXPECT_EQ(text(f->sign()), "'x'");
  set.path("keys.xlsx", {.key_cols = "b"});
  // The type comes from the file name, and the file does not have to exist.
  EXPECT_EQ(f->type(), "xlsx");
  EXPECT_EQ(text(f->key_cols()), "[2]");
  set.path();
  EXPECT_EQ(f->type(), "xlsx") << "no path leaves the target alone";
  EXPECT_EQ(text(f->key_cols()), "[2]");

  // Errors of the constructor, in the order the settings are applied.
  EXPECT_EQ(error_of([] { Filler::create({.key_cols = Value()}); }),
            "type: col值只能是int或str，且必须大于0。");
  EXPECT_EQ(error_of([] { Filler::create({.begin_row = 0}); }),
            "type: row值只能是int，且必须大于0");
  EXPECT_EQ(error_of([] { Filler::create({.sign_col = false}); }),
            "type: col值只能是True、int或str，且必须大于0。");
  EXPECT_EQ(error_of([] { Filler::create({.path = "a.txt"}); }), "type: 只支持xlsx、csv格式文件。");
  // A name without an extension counts as CSV, while an unknown extension is refused.
  EXPECT_EQ(Filler::create({.path = "plain"})->type(), "csv");
}

TEST(FillerQueue, ItemsTakeTheirShapesAndCounts) {
  testing_support::WorkDir dir;
  auto f = Filler::create({.path = "q.csv", .cache_size = 0, .sign_col = 3});
  const Value none;
  // Returns a copy of the newest item, so each check sees the item added just before it.
  const auto last = [&] { return f->data().back(); };
  const auto rows = [&] { return text(last().payload); };
  const auto coord = [&] { return text(Value::tuple({last().coord.row, last().coord.column})); };

  f->add_data("v");
  // No coordinate means a new row at the data column, which is 3 here because the sign column
  // stands in for it.
  EXPECT_EQ(coord(), "(None, 3)");
  EXPECT_EQ(rows(), "[['v']]");
  f->add_data(Value::list({1, 2, 3}), "B5");
  EXPECT_EQ(coord(), "(5, 2)");
  EXPECT_EQ(rows(), "[[1, 2, 3]]");
  f->add_data(Value::list({Value::list({1}), Value::list({2})}));
  // The first item decides the shape: a list at the front makes each item a row of its own.
  EXPECT_EQ(rows(), "[[1], [2]]");
  f->add_data(Value::list());
  EXPECT_EQ(rows(), "[[]]");
  f->add_data(Value::dict({{"a", 1}}));
  EXPECT_EQ(rows(), "[{'a': 1}]");
  f->add_data(Value::list({Value::list({1}), 2}));
  // Once the list counts as several rows, the bare 2 is wrapped into a row of one item.
  EXPECT_EQ(rows(), "[[1], (2,)]");
  f->add_data(Value::list({1, Value::list({2})}));
  // Here the first item is a scalar, so the whole list is one row and the inner list is a cell
  // value.
  EXPECT_EQ(rows(), "[[1, [2]]]");
  f->add_data(none);
  EXPECT_EQ(rows(), "[[None]]");
  f->add_data(Value::list({Value::list({1}), none}));
  // As an item among rows, None becomes an empty row, whereas None on its own is a row holding one
  // None.
  EXPECT_EQ(rows(), "[[1], ()]");
  // The count is of rows, not of calls: the nine calls above queue twelve rows.
  EXPECT_EQ(f->_data_count(), 1 + 1 + 2 + 1 + 1 + 2 + 1 + 1 + 2);

  const auto count = f->_data_count();
  const auto size = f->data().size();
  // add_data reads its coordinate at once, so the error reaches the caller and neither the queue
  // nor the count changes.
  EXPECT_EQ(error_of([&] { f->add_data(1, "A0"); }), "value: (0, 1) 坐标格式不正确。");
  EXPECT_EQ(f->data().size(), size) << "a bad coordinate queues nothing";
  f->set_link("A0", "https://x");  // read only when written
  f->set_img("A1", "p.png");
  // A link and a picture count as one each.
  EXPECT_EQ(f->_data_count(), count + 2);
  f->set_style("A1", nullptr);
  f->set_col_width("a", 3);
  f->set_row_height(1, 3);
  EXPECT_EQ(f->_data_count(), count + 2) << "styles, widths and heights are not counted";
  EXPECT_EQ(f->style_data().size(), 3u) << "a CSV filler takes style items";
  // The link at A0 is still queued, and its coordinate would be refused as soon as it is read.
  f->clear();

  // Spreadsheet items go under their sheet key; a truth value means the active sheet.
  auto x = Filler::create({.path = "q.xlsx", .cache_size = 0});
  x->add_data(1, "newline", true);
  // No table has been set yet, so false falls back to the active sheet too, and both items share
  // the key None.
  x->add_data(1, "newline", false);
  x->set().table("T");
  x->add_data(1);
  x->set_style("A1", nullptr, false, "S");
  // An assertion, because the lines below index both entries. The style for sheet S is kept in a
  // separate list and adds no entry here.
  ASSERT_EQ(x->sheet_data().size(), 2u);
  EXPECT_EQ(text(x->sheet_data()[0].first), "None");
  EXPECT_EQ(x->sheet_data()[0].second.size(), 2u);
  EXPECT_EQ(text(x->sheet_data()[1].first), "'T'");
  // Passing false as the third argument to set_style queues the cover_style command.
  EXPECT_EQ(x->sheet_style_data()[0].second[0].command, "cover_style");
  x->clear();
  x->set().path("other.csv");  // nothing queued but the style: written and dropped

  // Without a path the item is refused when it is added, not at some later write.
  EXPECT_EQ(error_of([] { Filler::create()->add_data(1); }).rfind("runtime: ", 0), 0u);

  // A full cache writes on the adding thread.
  auto small = Filler::create({.path = "small.csv", .cache_size = 3});
  small->set().show_msg(false);
  // Two rows stay below the limit of 3, so the file is not made yet.
  small->add_data(Value::list({Value::list({1}), Value::list({2})}));
  EXPECT_FALSE(std::filesystem::exists("small.csv"));
  // A style does not move the count towards the limit, or this call would have caused the write.
  small->set_style("A1", nullptr);
  EXPECT_FALSE(std::filesystem::exists("small.csv"));
  // The third row reaches the limit, and the write takes the whole queue, with the style item
  // dropped.
  small->add_data(3);
  EXPECT_EQ(filler_testing::slurp("small.csv"), "1\r\n2\r\n3\r\n");
  EXPECT_EQ(small->_data_count(), 0);
  EXPECT_TRUE(small->style_data().empty());
}

TEST(FillerQueue, ThreadsAddWhileWritesRun) {
  testing_support::WorkDir dir;
  // A small cache makes writes happen while other threads are still adding. 200 is no multiple of
  // 7: with seven rows in each write, 28 writes would leave 4 rows for the final record.
  auto f = Filler::create({.path = "t.csv", .cache_size = 7});
  f->set().show_msg(false);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        f->add_data(Value::list({t, i}));
        // Style items mixed in between must neither upset the row count nor leave a trace in the
        // file.
        if (i % 10 == 0) f->set_style("A1", nullptr);
      }
    });
  // All adding has to end before the final record, or rows queued after it would be missing from
  // the file read below.
  for (auto& th : threads) th.join();
  f->record();
  // Every row once, each thread's rows in the order it added them.
  const std::string csv = filler_testing::slurp("t.csv");
  // Holds the number expected next from each thread. Rows of different threads may mix freely, but
  // those of one thread must come as 0, 1, 2 and so on.
  std::vector<int> next(4, 0);
  std::size_t lines = 0;
  for (std::size_t at = 0; at < csv.size(); ++lines) {
    const auto end = csv.find("\r\n", at);
    // Has to stop the test: without a line end, end + 2 would wrap round to 1 and the loop would
    // start over without end.
    ASSERT_NE(end, std::string::npos);
    const std::string line = csv.substr(at, end - at);
    const int t = std::stoi(line.substr(0, line.find(',')));
    // A lost, repeated or swapped row breaks the sequence of its thread at this point.
    EXPECT_EQ(std::stoi(line.substr(line.find(',') + 1)), next[t]++) << line;
    at = end + 2;
  }
  // Four threads with 50 rows each. Rows missing from the end of a thread's sequence would show up
  // only in this total.
  EXPECT_EQ(lines, 200u);
}

TEST(FillerRecordMakers, MappingsPadAndDrop) {
  // One value for three titles: the missing ones are filled with the last argument.
  const auto d = recorder::_make_dict_data(7, {1}, {"a", "b", "c"}, Value(""));
  EXPECT_EQ(d.row, 7);
  EXPECT_EQ(text(Value::dict(d.values)), "{'a': 1, 'b': '', 'c': ''}");
  // Values beyond the last title are dropped.
  const auto one = recorder::_make_dict_data(3, {1, 2, 3}, {"a"}, Value());
  EXPECT_EQ(text(Value::dict(one.values)), "{'a': 1}");
  // With equal titles the later value replaces the earlier one, so a single entry is left.
  const auto twice = recorder::_make_dict_data(3, {1, 2}, {"a", "a"}, Value());
  EXPECT_EQ(text(Value::dict(twice.values)), "{'a': 2}");
}

}  // namespace
