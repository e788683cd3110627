#include "common/unicode.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Trim, UnicodeWhiteSpaceAtBothEnds) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"  a b  ", "a b"},
      {"\u3000链接\u3000", "链接"},  // ideographic space
      {"\u00a0\t\nx\u2028", "x"},    // no-break space, line separator
      {"   ", ""},
      {"", ""},
      {"\xff a \xff", "\xff a \xff"},  // invalid bytes are not white space
  };
  for (const auto& c : cases) EXPECT_EQ(common::trim(c.in), c.out) << c.in;
}

TEST(ParseDecimal, OnlyDecimalDigitsCount) {
  const struct {
    const char* in;
    std::optional<std::uint64_t> out;
  } cases[] = {
      {"12", 12},
      {"００７", 7},  // full-width digits
      {"١٢", 12},     // Arabic-Indic digits
      {"0", 0},
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {"1.0", std::nullopt},
      {"²", std::nullopt},  // superscript two
      {"1 2", std::nullopt},
      {"十", std::nullopt},
      {"99999999999999999999999", UINT64_MAX},
  };
  for (const auto& c : cases) EXPECT_EQ(common::parse_decimal(c.in), c.out) << c.in;
}

// What each check of UTF-8 (files, meta charsets, workbooks, CSV) refuses:
// the offset is that of the first sequence that is no UTF-8.
TEST(ValidUtf8, OnlyWellFormedSequencesPass) {
  const std::string ascii(20, 'a');  // past the eight-byte steps over ASCII
  const struct {
    std::string in;
    std::size_t prefix;
  } cases[] = {
      {"", 0},
      {ascii, 20},
      {ascii + "\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80", 29},  // é, 中, 😀
      {"\xef\xbf\xbf\xf4\x8f\xbf\xbf", 7},                   // U+FFFF, U+10FFFF
      {ascii + "\x80", 20},                                  // a stray continuation byte
      {"ab\xc3", 2},                                         // cut short at the end
      {"ab\xe4\xb8", 2},
      {"\xc3(", 0},
      {"\xc0\xaf", 0},                  // overlong "/"
      {"\xe0\x9f\xbf", 0},              // overlong U+07FF
      {"\xf0\x8f\xbf\xbf", 0},          // overlong U+FFFF
      {"x\xed\xa0\x80", 1},             // a surrogate
      {"\xed\x9f\xbf\xed\xbf\xbf", 3},  // U+D7FF, then a surrogate
      {"\xf4\x90\x80\x80", 0},          // past U+10FFFF
      {"\xf5\x80\x80\x80", 0},
      {"\xff", 0},
      {std::string("a\0b", 3), 3},  // U+0000 is a character
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(common::valid_utf8_prefix(c.in), c.prefix);
    EXPECT_EQ(common::is_valid_utf8(c.in), c.prefix == c.in.size());
  }
}

TEST(ToUtf8, ModifiedUtf8BecomesRealUtf8) {
  EXPECT_EQ(common::to_utf8("a\xc0\x80"
                            "b"),
            std::string("a\0b", 3));
  // U+1F600 as a CESU-8 surrogate pair.
  EXPECT_EQ(common::to_utf8("\xed\xa0\xbd\xed\xb8\x80"), "\xf0\x9f\x98\x80");
  EXPECT_EQ(common::to_utf8("\xed\xa0\xbd"), "\xef\xbf\xbd");
  EXPECT_EQ(common::to_utf8("plain 中文"), "plain 中文");
}

}  // namespace
