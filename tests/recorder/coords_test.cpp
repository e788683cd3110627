// Cell coordinates: every accepted form, every refusal with its exact text,
// and the resolution of new rows and negative numbers.
#include <gtest/gtest.h>

#include "common/value.h"
#include "recorder/coords.h"
#include "recorder/xlsx/workbook.h"
#include "tests/recorder/filler_support.h"

namespace {

using common::Value;
using filler_testing::error_of;
using recorder::parse_coord;
using recorder::ParsedCoord;

// Comparing text forms keeps the kinds apart: a column given as true shows as True, not as 1, and
// a new row shows as None.
std::string shown(const ParsedCoord& c) { return common::repr(Value::tuple({c.row, c.column})); }

TEST(CellCoordinates, EveryFormParsesToItsPair) {
  const Value none;
  struct Case {
    Value coord;
    Value data_col;
    std::string want;
  };
  // A lone number is a row and takes its column from data_col, with fractions cut towards zero
  // (-1.5 gives -1). Lone letters are a column on a new row, counted in base 26: AB is 1*26+2 = 28
  // and ZZZ is 26*676+26*26+26 = 18278. The words for a new row count only in the row place: in
  // "3,new" the second part is column letters, 14*676+5*26+23 = 9617.
  const Case cases[] = {
      {"newline", 3, "(None, 3)"},
      {"newline", none, "(None, None)"},
      {3, 3, "(3, 3)"},
      {2.7, 3, "(2, 3)"},
      {-1.5, 3, "(-1, 3)"},
      {true, 3, "(1, 3)"},
      {"c", 3, "(None, 3)"},
      {"C", 3, "(None, 3)"},
      {"AB", 3, "(None, 28)"},
      {"ZZZ", 3, "(None, 18278)"},
      {"3,A", 3, "(3, 1)"},
      {"3, A", 3, "(3, 1)"},
      {",3", 3, "(None, 3)"},
      {"new,C", 3, "(None, 3)"},
      {"NONE,2", 3, "(None, 2)"},
      {"newline,b", 3, "(None, 2)"},
      {"3,new", 3, "(3, 9617)"},
      {"A1", 3, "(1, 1)"},
      {"$A$1", 3, "(1, 1)"},
      {"a 1", 3, "(1, 1)"},
      {"$1$A", 3, "(1, 1)"},
      {"A-3", 3, "(-3, 1)"},
      {"$A$-3", 3, "(-3, 1)"},
      {"-3a", 3, "(-3, 1)"},
      {"3A", 3, "(3, 1)"},
      {"\xEF\xBC\x93"
       "A",
       3, "(3, 1)"},  // a full-width three
      {"A1\n", 3, "(1, 1)"},
      {Value::tuple({3, 2}), 3, "(3, 2)"},
      {Value::list({none, "C"}), 3, "(None, 3)"},
      {Value::tuple({"new", 2}), 3, "(None, 2)"},
      {Value::tuple({"newline", "A"}), 3, "(None, 1)"},
      {Value::tuple({"3", 2}), 3, "(3, 2)"},
      {Value::tuple({"-2", 3}), 3, "(-2, 3)"},
      {Value::tuple({2.7, 1}), 3, "(2, 1)"},
      {Value::tuple({3, "c"}), 3, "(3, 3)"},
      {Value::tuple({-3, -2}), 3, "(-3, -2)"},
      {Value::tuple({3, true}), 3, "(3, True)"},
  };
  for (const auto& c : cases) {
    std::string got;
    try {
      got = shown(parse_coord(c.coord, c.data_col));
    } catch (const std::exception& e) {
      // A throw becomes text, so a failing case shows its message in the comparison and the loop
      // goes on to the next one.
      got = std::string("error: ") + e.what();
    }
    EXPECT_EQ(got, c.want) << common::repr(c.coord);
  }
}

TEST(CellCoordinates, EachRefusalHasItsKindAndText) {
  const Value none;
  struct Case {
    Value coord;
    std::string want;
  };
  // The text shows how far parsing came: 0 is refused before a pair exists and reports None, while
  // 0.5 is first cut to row 0 and reports (0, 3). A negative row is refused in the comma form
  // "-1,2", though the tuple form takes "-2". A float passes as a row but not as a column, which
  // is a type error.
  const Case cases[] = {
      {0, "value: None 坐标格式不正确。"},
      {0.0, "value: None 坐标格式不正确。"},
      {false, "value: None 坐标格式不正确。"},
      {none, "value: None 坐标格式不正确。"},
      {Value::dict({{"a", 1}}), "value: None 坐标格式不正确。"},
      {0.5, "value: (0, 3) 坐标格式不正确。"},
      {"", "value:  坐标格式不正确。"},
      {"   ", "value:  坐标格式不正确。"},
      {"0,2", "value: (0, 2) 坐标格式不正确。"},
      {"3,0", "value: (3, 0) 坐标格式不正确。"},
      {"-1,2", "value: 行格式不正确。"},
      {"A,3", "value: 行格式不正确。"},
      {"3,", "type: 列格式不正确。"},
      {"3,-2", "type: 列格式不正确。"},
      {"AAAA1", "value: AAAA1 坐标格式不正确。"},
      {"A1B", "value: A1B 坐标格式不正确。"},
      {"A0", "value: (0, 1) 坐标格式不正确。"},
      {Value::tuple({3, 2.0}), "type: 列格式不正确。"},
      {Value::tuple({3}), "value: coord为list或tuple时长度必须为2。"},
      {Value::list({1, 2, 3}), "value: coord为list或tuple时长度必须为2。"},
      {Value::tuple({0, 1}), "value: (0, 1) 坐标格式不正确。"},
      {Value::tuple({none, 0}), "value: (None, 0) 坐标格式不正确。"},
      {Value::tuple({none, false}), "value: (None, False) 坐标格式不正确。"},
  };
  // The data column is 3 in each case, which is where the 3 in the pair reported for 0.5 comes
  // from.
  for (const auto& c : cases)
    EXPECT_EQ(error_of([&] { parse_coord(c.coord, 3); }), c.want) << common::repr(c.coord);

  // Letters the column conversion refuses, and words the list form does not
  // take for a new row, fail with the conversions' own value errors.
  for (const Value& coord : {Value("abcd"), Value("中"), Value(" newline"), Value("NewLine"),
                             Value("1,2,3"), Value::tuple({"none", 2}), Value::tuple({"", 2})})
    EXPECT_EQ(error_of([&] { parse_coord(coord, 3); }).rfind("value: ", 0), 0u)
        << common::repr(coord);
}

TEST(CellCoordinates, ResolvingCountsBackAndAppends) {
  using recorder::get_usable_coord_int;
  const Value none;
  struct Case {
    ParsedCoord coord;
    std::string want;
  };
  // The calls below pass 10 as the last row and 3 as the last column. A new row is 10+1 = 11, and
  // a negative number n becomes last+n+1, so -1 is 10, -10 is 1 and -11 gives the refused 0. When
  // both parts fall below 1, the column is the one reported. Positive numbers pass unchanged, even
  // column 5 beyond the last one.
  const Case cases[] = {
      {{none, 2}, "(11, 2)"},
      {{-1, -1}, "(10, 3)"},
      {{-10, 1}, "(1, 1)"},
      {{4, 5}, "(4, 5)"},
      {{-11, 1}, "value: 行号不能小于1。当前：0"},
      {{2, -4}, "value: 列号不能小于1。当前：0"},
      {{-11, -4}, "value: 列号不能小于1。当前：0"},
  };
  for (const auto& c : cases) {
    std::string got;
    try {
      const auto [r, col] = get_usable_coord_int(c.coord, 10, 3);
      got = "(" + std::to_string(r) + ", " + std::to_string(col) + ")";
    } catch (const std::invalid_argument& e) {
      got = std::string("value: ") + e.what();
    }
    EXPECT_EQ(got, c.want) << shown(c.coord);
  }

  // A sheet's column count comes from its cells, and only a negative column
  // asks for it.
  xlsx::Workbook wb;
  auto& ws = wb.active();
  // One cell in column 4 makes the sheet four columns wide, so column -1 resolves to 4.
  ws.cell(1, 4, "x");
  EXPECT_EQ(recorder::get_usable_coord({none, -1}, 1, ws),
            std::make_pair(std::int64_t{2}, std::int64_t{4}));
  // Column 7 lies past the sheet's width and still comes back as given.
  EXPECT_EQ(recorder::get_usable_coord({5, 7}, 1, ws),
            std::make_pair(std::int64_t{5}, std::int64_t{7}));
}

}  // namespace
