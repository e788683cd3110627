#include "recorder/tools.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "common/errors.h"
#include "common/unicode.h"
#include "tests/support/work_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using common::Value;
using recorder::get_long;
using recorder::get_usable_path;
using recorder::make_valid_name;

std::string repeat(std::string_view unit, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += unit;
  return out;
}

TEST(RecorderGetLong, CountsUtf8Widths) {
  const struct {
    std::string text;
    std::int64_t length;
  } cases[] = {
      {"", 0},     {"abc", 3}, {"é", 1},  {"éé", 3},   {"a中", 3},
      {"中中", 4}, {"😀", 2},   {"😀😀", 5}, {"\xff", 1},  // a stray byte counts as one narrow
                                                        // character
  };
  for (const auto& c : cases) EXPECT_EQ(get_long(c.text), c.length) << c.text;
}

TEST(RecorderMakeValidName, CleansAndCutsNames) {
  const std::string cjk200 = repeat("中", 200);
  const struct {
    std::string name;
    std::string expected;
  } cases[] = {
      {"  a<b>c.txt  ", "a＜b＞c.txt"},
      {"a:b/c\\d|e*f?g", "a：b／c＼d｜e＊f？g"},
      {"x\"y\"z\"w", "x“y”z“w"},
      {"\"\"", "“”"},
      {"line1\nline2.txt", "line1line2.txt"},
      {"a\r\nb", "a\rb"},
      {"\u3000标题\u3000", "标题"},
      {"a\tb", "a\tb"},
      // U+001F (a segment separator) and U+001C strip, as does U+3000.
      {"\x1f\u3000name.txt\u3000\x1f", "name.txt"},
      {"\x1cname\x1d", "name"},
      {"\u00a0\u2028\u2029\u0085name\v\f", "name"},
      {"\u200bname", "\u200bname"},  // a zero-width space is no white space
      {"report...", "report"},
      {"...", ""},
      {"", ""},
      {"   ", ""},
      {"a.b.", "a.b"},
      {"name. ", "name"},
      {".bashrc", ".bashrc"},
      {"archive.tar.gz", "archive.tar.gz"},
      {"a . b", "a . b"},
      {"..a", "..a"},
      {"a..b", "a..b"},
      {"..", ""},
      {"already-valid name (1).mp4", "already-valid name (1).mp4"},
      {"a\0b.txt"s, "ab.txt"},
      {"\0"s, ""},
      {"x\0<\0y"s, "x＜y"},
      // Cut to 255 bytes, never inside a character.
      {repeat("a", 300) + ".txt", repeat("a", 251) + ".txt"},
      {cjk200 + ".txt", repeat("中", 83) + ".txt"},
      {repeat("中", 120) + ".pdf", repeat("中", 83) + ".pdf"},
      {cjk200, repeat("中", 85)},
      {repeat("é", 300), repeat("é", 127)},
      {"a" + repeat("é", 127), "a" + repeat("é", 127)},
      {"aa" + repeat("é", 127), "aa" + repeat("é", 126)},
      {repeat("😀", 300), repeat("😀", 63)},
      {"abc" + repeat("😀", 63) + ".t", "abc" + repeat("😀", 62) + ".t"},
      // Bytes of no character count one each.
      {repeat("\x80", 300), repeat("\x80", 255)},
      {repeat("a", 254) + "\xe4\xb8" + "zz", repeat("a", 254) + "\xe4"},
      // An extension of 255 bytes leaves no stem; a longer one is no
      // extension, and the whole name is cut.
      {repeat("a", 10) + "." + repeat("x", 254), "." + repeat("x", 254)},
      {repeat("a", 10) + "." + repeat("x", 253), "a." + repeat("x", 253)},
      {repeat("a", 10) + "." + repeat("x", 300), repeat("a", 10) + "." + repeat("x", 244)},
      {"a." + repeat("中", 100), "a." + repeat("中", 84)},
      // A cut stem keeps the blank it ends in; only dots go.
      {repeat("a", 250) + " b" + repeat("c", 10) + ".txt", repeat("a", 250) + " .txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(make_valid_name(c.name), c.expected) << c.name;
}

TEST(RecorderMakeValidName, StripsWhatTheUnicodeTrimKeeps) {
  // The shared trim keeps U+001C-U+001F; names must lose them.
  EXPECT_EQ(common::trim("\x1f"
                         "a"),
            "\x1f"
            "a");
  EXPECT_EQ(make_valid_name("\x1f"
                            "a"),
            "a");
}

class RecorderUsablePath : public testing::Test {
 protected:
  testing_support::WorkDir work;
  fs::path d = work.path() / "d";
  void SetUp() override { fs::create_directories(d); }
  void file(const fs::path& p) { std::ofstream(p) << "x"; }
};

TEST_F(RecorderUsablePath, NumbersTakenFiles) {
  EXPECT_EQ(get_usable_path(d / "a.txt"), d / "a.txt");
  file(d / "a.txt");
  EXPECT_EQ(get_usable_path(d / "a.txt"), d / "a_1.txt");
  file(d / "a_1.txt");
  EXPECT_EQ(get_usable_path(d / "a.txt"), d / "a_2.txt");
  fs::remove(d / "a_1.txt");
  EXPECT_EQ(get_usable_path(d / "a.txt"), d / "a_1.txt");

  file(d / "r_5.txt");
  EXPECT_EQ(get_usable_path(d / "r_5.txt"), d / "r_5_1.txt");
  file(d / "r_5_1.txt");
  EXPECT_EQ(get_usable_path(d / "r_5.txt"), d / "r_5_2.txt");
}

TEST_F(RecorderUsablePath, SuffixRules) {
  const struct {
    const char* existing;
    const char* expected;
  } cases[] = {
      {".bashrc", ".bashrc_1"},
      {"t.tar.gz", "t.tar_1.gz"},
      {"v1.2.txt", "v1.2_1.txt"},
      {"plain", "plain_1"},
  };
  for (const auto& c : cases) {
    file(d / c.existing);
    EXPECT_EQ(get_usable_path(d / c.existing), d / c.expected) << c.existing;
  }
}

TEST_F(RecorderUsablePath, OnlyAnEntryOfTheAskedKindClashes) {
  fs::create_directory(d / "data");
  EXPECT_EQ(get_usable_path(d / "data", false), d / "data_1");
  fs::create_directory(d / "data_1");
  EXPECT_EQ(get_usable_path(d / "data", false), d / "data_2");
  fs::create_directory(d / "my.folder");
  EXPECT_EQ(get_usable_path(d / "my.folder", false), d / "my.folder_1");

  EXPECT_EQ(get_usable_path(d / "data"), d / "data");  // a file is asked for
  file(d / "a.txt");
  EXPECT_EQ(get_usable_path(d / "a.txt", false), d / "a.txt");

  // A numbered candidate that is a folder is free for a file.
  fs::create_directory(d / "a_1.txt");
  EXPECT_EQ(get_usable_path(d / "a.txt"), d / "a_1.txt");
}

TEST_F(RecorderUsablePath, CreatesParentsAndCleansOnlyTheLastName) {
  EXPECT_EQ(get_usable_path(d / "new" / "sub" / "x?.txt"), d / "new" / "sub" / "x？.txt");
  EXPECT_TRUE(fs::is_directory(d / "new" / "sub"));
  EXPECT_FALSE(fs::exists(d / "new" / "sub" / "x？.txt"));

  EXPECT_EQ(get_usable_path(d / "gone" / "y.txt", true, false), d / "gone" / "y.txt");
  EXPECT_FALSE(fs::exists(d / "gone"));

  // A name that cleans to nothing leaves the folder, a folder where a file is
  // asked for, so it comes back unnumbered.
  EXPECT_EQ(get_usable_path(d / "..."), d);
  EXPECT_EQ(get_usable_path(d / "\u3000 "), d);
}

TEST_F(RecorderUsablePath, FileSystemErrorsPass) {
  file(d / "blocker");
  EXPECT_THROW(get_usable_path(d / "blocker" / "x.txt"), fs::filesystem_error);
}

TEST(RecorderRowShaping, SimplifyKeepsRowsAndWrapsScalars) {
  const Value list = Value::list({1, 2});
  const struct {
    Value data;
    Value expected;
  } cases[] = {
      {Value(), Value::tuple()},
      {Value("abc"), Value::tuple({"abc"})},
      {Value(5), Value::tuple({5})},
      {Value::bytes("b"), Value::tuple({Value::bytes("b")})},
      {Value::set({1}), Value::tuple({Value::set({1})})},
      {list, list},
      {Value::tuple({1}), Value::tuple({1})},
      {Value::dict({{"a", 1}}), Value::dict({{"a", 1}})},
  };
  for (const auto& c : cases) {
    const Value row = recorder::data_to_list_or_dict_simplify(c.data);
    EXPECT_EQ(row.kind(), c.expected.kind()) << common::repr(c.data);
    EXPECT_EQ(row, c.expected) << common::repr(c.data);
  }
}

TEST(RecorderRowShaping, BeforeAndAfterAroundRows) {
  const Value none, empty = Value::list(), empty_map = Value::dict();
  const Value b0 = Value::list({0}), a9 = Value::list({9});
  const Value bmap = Value::dict({{"a", 0}, {"b", 0}}), amap = Value::dict({{"c", 2}});
  const Value row_ab = Value::dict({{"a", 1}, {"b", 2}});
  const struct {
    Value before, after, data, expected;
  } cases[] = {
      // Neither set: the row itself.
      {empty, empty, Value::tuple({1, 2}), Value::tuple({1, 2})},
      {none, empty_map, Value(), Value::tuple()},
      {empty, empty, Value("x"), Value::tuple({"x"})},
      // Sequence rows.
      {b0, a9, Value::tuple({1, 2}), Value::list({0, 1, 2, 9})},
      {b0, a9, Value(), Value::list({0, 9})},
      {b0, a9, Value("x"), Value::list({0, "x", 9})},
      {b0, a9, Value::dict({{"a", 1}}), Value::list({0, 1, 9})},
      {Value::dict({{"k", "v"}}), empty_map, Value::tuple({1}), Value::list({"v", 1})},
      // Mapping rows.
      {bmap, amap, Value::dict({{"b", 1}, {"c", 1}}), Value::dict({{"a", 0}, {"b", 1}, {"c", 2}})},
      {none, Value::list({3}), row_ab, Value::list({1, 2, 3})},
      {none, amap, row_ab, Value::dict({{"a", 1}, {"b", 2}, {"c", 2}})},
      {bmap, none, Value::dict({{"b", 5}, {"z", 6}}), Value::dict({{"a", 0}, {"b", 5}, {"z", 6}})},
      {bmap, Value::list({7}), Value::dict({{"b", 5}}), Value::list({0, 5, 7})},
      {b0, none, row_ab, Value::list({0, 1, 2})},
      {b0, amap, row_ab, Value::list({0, 1, 2, 2})},
      {b0, a9, row_ab, Value::list({0, 1, 2, 9})},
  };
  for (const auto& c : cases) {
    const Value row = recorder::data_to_list_or_dict(c.before, c.after, c.data);
    EXPECT_EQ(common::repr(row), common::repr(c.expected))
        << common::repr(c.before) << " " << common::repr(c.data) << " " << common::repr(c.after);
  }
}

TEST(RecorderRowShaping, MappingKeyOrderFollowsTheMerge) {
  const Value row =
      recorder::data_to_list_or_dict(Value::dict({{"a", 0}, {"b", 0}}), Value::dict({{"c", 2}}),
                                     Value::dict({{"c", 1}, {"b", 1}, {"d", 1}}));
  EXPECT_EQ(common::repr(row), "{'a': 0, 'b': 1, 'c': 2, 'd': 1}");
}

TEST(RecorderCellValues, ProcessContent) {
  const struct {
    Value content;
    bool excel;
    Value expected;
  } cases[] = {
      {Value(true), false, Value(true)},
      {Value(1.5), false, Value(1.5)},
      {Value(7), true, Value(7)},
      {Value(), true, Value()},
      {Value::list({1, "a"}), false, Value("[1, 'a']")},
      {Value::tuple({1}), false, Value("(1,)")},
      {Value::dict({{"k", Value()}}), false, Value("{'k': None}")},
      {Value::bytes("x"), false, Value("b'x'")},
      {Value("a\x07\t\nb\r\x0b\x0c\x0e\x1f\x7f"), true, Value("a\t\nb\r\x7f")},
      {Value("a\x07\t\nb"), false, Value("a\x07\t\nb")},
      {Value(std::string("nul\0end", 7)), true, Value("nulend")},
  };
  for (const auto& c : cases) {
    const Value v = recorder::process_content(c.content, c.excel);
    EXPECT_EQ(v.kind(), c.expected.kind()) << common::repr(c.content);
    EXPECT_EQ(v, c.expected) << common::repr(c.content);
  }
}

TEST(RecorderCellValues, OkList) {
  const auto texts = recorder::ok_list(Value::dict({{"a", Value()}, {"b", 1.0}}), false, true);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], Value("None"));
  EXPECT_EQ(texts[1], Value("1.0"));
  EXPECT_EQ(recorder::ok_list(Value::tuple({true}), false, true)[0], Value("True"));

  const auto plain = recorder::ok_list(Value::tuple({Value(), 1.0, Value::list({1})}));
  ASSERT_EQ(plain.size(), 3u);
  EXPECT_TRUE(plain[0].is_none());
  EXPECT_TRUE(plain[1].is_real());
  EXPECT_EQ(plain[2], Value("[1]"));

  EXPECT_EQ(recorder::ok_list(Value::list({"\x01x"}), true)[0], Value("x"));
  EXPECT_THROW(recorder::ok_list(Value(3)), common::TypeError);
}

TEST(RecorderCellValues, RemoveListEndNones) {
  const Value n;
  EXPECT_EQ(Value::list(recorder::remove_list_end_Nones({"a", n, "b", n, n})),
            Value::list({"a", n, "b"}));
  EXPECT_TRUE(recorder::remove_list_end_Nones({n, n}).empty());
  EXPECT_EQ(Value::list(recorder::remove_list_end_Nones({"a", ""})), Value::list({"a", ""}));
  EXPECT_EQ(Value::list(recorder::remove_list_end_Nones({0, false})), Value::list({0, false}));
}

}  // namespace
