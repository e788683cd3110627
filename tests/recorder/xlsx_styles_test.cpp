// The workbook's style tables: items are values entered once, colours are
// checked, built-in number formats map both ways.
#include <gtest/gtest.h>

#include <stdexcept>

#include "recorder/xlsx/numbers.h"
#include "recorder/xlsx/workbook.h"

namespace {

using xlsx::Color;

TEST(StyleTables, EqualItemsShareOneEntry) {
  xlsx::Workbook wb;
  auto& styles = wb.styles();
  const xlsx::Font bold{.name = "Arial", .b = true};
  const int a = styles.add_font(bold);
  // A separately built font with the same values gets the index already given out, so entries are
  // matched by value and not by object.
  EXPECT_EQ(styles.add_font(xlsx::Font{.name = "Arial", .b = true}), a);
  EXPECT_NE(styles.add_font(xlsx::Font{.name = "Arial", .b = false}), a);
  xlsx::Worksheet& ws = wb.active();
  ws.cell(1, 1).set_font(bold);
  ws.cell(1, 2).set_font(bold);
  // Equal fonts on two plain cells also lead to one shared cell style, not just one font entry.
  EXPECT_EQ(ws.cell(1, 1).style_id(), ws.cell(1, 2).style_id());
  EXPECT_EQ(ws.cell(1, 1).font(), bold);
  // Other items of the cell stay when one changes.
  ws.cell(1, 1).set_number_format("0.00");
  EXPECT_EQ(ws.cell(1, 1).font(), bold);
  EXPECT_EQ(ws.cell(1, 1).number_format(), "0.00");
  // A1 moved to a style of its own; had the shared style been edited in place, B1 would have taken
  // the number format too.
  EXPECT_NE(ws.cell(1, 1).style_id(), ws.cell(1, 2).style_id());
  const xlsx::Fill gradient = xlsx::GradientFill{.degree = 90, .stop = {{Color("FF0000"), 0}}};
  ws.cell(2, 1).set_fill(gradient);
  EXPECT_EQ(xlsx::fill_kind(ws.cell(2, 1).fill()), xlsx::FillKind::gradient);
  // B2 was never given a fill, so this checks that the default fill is of the pattern kind.
  EXPECT_EQ(xlsx::fill_kind(ws.cell(2, 2).fill()), xlsx::FillKind::pattern);
}

TEST(StyleTables, ColoursAreSixOrEightHexDigits) {
  const struct {
    const char* code;
    const char* rgb;  // nullptr: refused
  } cases[] = {
      {"FF0000", "00FF0000"}, {"80ff0000", "80ff0000"}, {"abcdef", "00abcdef"},
      {"FFF", nullptr},       {"FF00000", nullptr},     {"GG0000", nullptr},
      {"", nullptr},          {"#FF0000", nullptr},     {"FF0000FF00", nullptr},
  };
  for (const auto& c : cases) {
    if (c.rgb) {
      // Six digits gain a leading "00", while eight are kept as given. Letter case is preserved in
      // both, so "abcdef" becomes "00abcdef".
      EXPECT_EQ(Color(c.code).rgb(), c.rgb) << c.code;
    } else {
      EXPECT_THROW(Color{c.code}, std::invalid_argument) << c.code;
    }
  }
  xlsx::Workbook wb;
  // Options outside their lists are refused where the item enters a table.
  EXPECT_THROW(wb.active().cell(1, 1).set_font(xlsx::Font{.u = "Single"}), std::invalid_argument);
  EXPECT_THROW(wb.active().cell(1, 1).set_border(xlsx::Border{.left = {.style = "bold"}}),
               std::invalid_argument);
  EXPECT_THROW(wb.active().cell(1, 1).set_alignment(xlsx::Alignment{.textRotation = 90.5}),
               std::invalid_argument);
  // 255 is accepted although 90.5 is refused above, so the rule is not a plain upper bound.
  EXPECT_NO_THROW(wb.active().cell(1, 1).set_alignment(xlsx::Alignment{.textRotation = 255}));
  // B1 has no style, so neither the refused items nor the accepted alignment of A1 reached its
  // neighbour.
  EXPECT_FALSE(wb.active().cell(1, 2).has_style());
}

TEST(NumberFormats, BuiltInIdsBothWaysAndDateRecognition) {
  for (int id = 0; id <= 49; ++id) {
    const auto code = xlsx::builtin_format(id);
    // These ids are left out of the round trip, so nothing is asserted about the code they return.
    if (id >= 23 && id <= 36) continue;  // locale formats, read only
    ASSERT_TRUE(code) << id;
    EXPECT_EQ(xlsx::builtin_format_id(*code), id) << *code;
  }
  EXPECT_EQ(xlsx::builtin_format(14), "mm-dd-yy");
  EXPECT_EQ(xlsx::builtin_format(49), "@");
  EXPECT_EQ(xlsx::builtin_format_id("yyyy-mm-dd"), std::nullopt);
  const struct {
    const char* code;
    // The flags are independent: "[h]:mm:ss" sets both, and "[sS]" is a duration without being a
    // date.
    bool date, duration;
  } cases[] = {
      {"yyyy-mm-dd", true, false}, {"General", false, false},
      {"0.00", false, false},      {"[h]:mm:ss", true, true},
      {"\"d\"0", false, false},    {"0\\d", false, false},
      {"[Red]0", false, false},    {"[$-804]yyyy\"年\"m\"月\"d\"日\"", true, false},
      {"m", false, false},         {"dd", true, false},
      {"0;yyyy", false, false},    {"[ss]", true, true},
      {"[hhh]", false, false},     {"[HH]:MM", true, true},
      {"[sS]", false, true},       {"\\dd", true, false},
      {"0;[h]", false, false},     {"mm:ss", true, false},
      {"@", false, false},         {"reddish", true, false},
  };
  // Quoted and escaped letters are literal, so "0\d" is no date, but in "\dd" the second d still
  // counts. A colour in brackets is ignored, whereas the bare word "reddish" counts as a date for
  // its letters. Only the first section decides, so "0;yyyy" is a number.
  for (const auto& c : cases) {
    EXPECT_EQ(xlsx::is_date_format(c.code), c.date) << c.code;
    EXPECT_EQ(xlsx::is_duration_format(c.code), c.duration) << c.code;
  }
}

TEST(NumberFormats, SerialsInBothCalendars) {
  using common::DateTime;
  const struct {
    // The whole part counts days and the fraction is the time of day, so 45000.5 is noon. A serial
    // from 0 up to 1 has no day and gives a time alone.
    double serial;
    bool date1904;
    DateTime t;
  } cases[] = {
      {45000.5, false, DateTime::datetime(2023, 3, 15, 12)},
      {30, false, DateTime::datetime(1900, 1, 30)},
      {59, false, DateTime::datetime(1900, 2, 28)},
      {61, false, DateTime::datetime(1900, 3, 1)},
      {0.25, false, DateTime::time(6, 0)},
      {1, true, DateTime::datetime(1904, 1, 2)},
      {0, true, DateTime::time(0, 0)},
  };
  // Each row is checked in both directions. The 1900 calendar counts a 29 February 1900 that never
  // existed as serial 60, so 59 is 28 February and 61 is 1 March, and both conversions must step
  // over the gap.
  for (const auto& c : cases) {
    EXPECT_EQ(xlsx::from_serial(c.serial, c.date1904, false), c.t) << c.serial;
    EXPECT_DOUBLE_EQ(xlsx::to_serial(c.t, c.date1904), c.serial) << c.serial;
  }
  // With the last argument true the serial is a length of time: 1.5 days is 36 hours, in
  // microseconds. The LL suffix matters because the product, 129600000000, does not fit in 32
  // bits.
  EXPECT_EQ(xlsx::from_serial(1.5, false, true), DateTime::duration(36LL * 3600 * 1000000));
  EXPECT_EQ(xlsx::from_serial(1e12, false, false), std::nullopt);
  // Negative serials count back from 30 December 1899, so -1 is the 29th.
  EXPECT_EQ(xlsx::from_serial(-1, false, false), DateTime::datetime(1899, 12, 29));
  // 700000 days is over 1900 years, which would fall before year 1, so there is no value.
  EXPECT_EQ(xlsx::from_serial(-700000, false, false), std::nullopt);
}

}  // namespace
