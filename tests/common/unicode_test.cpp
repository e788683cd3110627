#include "common/unicode.h"

#include <gtest/gtest.h>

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
