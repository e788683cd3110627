#include "common/ascii.h"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>

#include "tests/support/locale.h"

namespace {

// The folds under the locales whose C case rules differ from ASCII's: each
// locale is checked to be in force by the C rule it changes.
TEST(AsciiCase, TheSameUnderEveryLocale) {
  const struct {
    const char* source;
    const char* charmap;
    int c_byte;   // a byte the locale's tolower
    int c_lower;  // turns into this
  } locales[] = {
      {"C", "", 'I', 'i'},
      {"tr_TR", "UTF-8", 'I', 'I'},         // no single-byte dotless i
      {"fr_FR", "ISO-8859-1", 0xC3, 0xE3},  // "Ã" to "ã"
  };
  const struct {
    const char* in;
    const char* lower;
    const char* upper;
  } cases[] = {
      {"JAVASCRIPT:", "javascript:", "JAVASCRIPT:"},
      {"options", "options", "OPTIONS"},
      {"Content-Type: I", "content-type: i", "CONTENT-TYPE: I"},
      // UTF-8 bytes are no letters: "ÉtÉ" and "éÃ" keep every one.
      {"\xC3\x89t\xC3\x89", "\xC3\x89t\xC3\x89", "\xC3\x89T\xC3\x89"},
      {"\xC3\xA9\xC3\x83", "\xC3\xA9\xC3\x83", "\xC3\xA9\xC3\x83"},
      {"", "", ""},
  };
  for (const auto& l : locales) {
    SCOPED_TRACE(std::string(l.source) + "." + l.charmap);
    std::optional<testing_support::CtypeLocale> locale;
    if (*l.charmap) {
      locale.emplace(l.source, l.charmap);
      if (!locale->active()) GTEST_SKIP() << locale->why();
    }
    ASSERT_EQ(std::tolower(l.c_byte), l.c_lower) << "the locale is not in force";
    for (const auto& c : cases) {
      SCOPED_TRACE(c.in);
      EXPECT_EQ(common::ascii_lower(c.in), c.lower);
      EXPECT_EQ(common::ascii_upper(c.in), c.upper);
      EXPECT_TRUE(common::ascii_iequals(c.in, c.lower));
      EXPECT_TRUE(common::ascii_iequals(c.upper, c.in));
      EXPECT_TRUE(common::ascii_istarts_with(c.in, c.upper));
    }
    EXPECT_EQ(common::ascii_lower('I'), 'i');
    EXPECT_EQ(common::ascii_upper('i'), 'I');
    EXPECT_EQ(common::ascii_lower('\xC3'), '\xC3');
  }
}

TEST(AsciiCase, ComparesOnlyAsciiLettersWithoutCase) {
  const struct {
    const char* a;
    const char* b;
    bool equal;
    bool starts;  // a starts with b
  } cases[] = {
      {"Content-Type", "content-type", true, true},
      {"JavaScript:void(0)", "javascript:", false, true},
      {"javascript", "javascript:", false, false},
      {"\xC3\x89", "\xC3\xA9", false, false},  // "É" and "é" differ
      {"[", "{", false, false},                // 0x5B and 0x7B are no letters
      {"@", "`", false, false},
      {"x", "", false, true},
      {"", "", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(common::ascii_iequals(c.a, c.b), c.equal);
    EXPECT_EQ(common::ascii_iequals(c.b, c.a), c.equal);
    EXPECT_EQ(common::ascii_istarts_with(c.a, c.b), c.starts);
  }
}

TEST(AsciiCase, CodePointsBeyondAsciiKeepTheirCase) {
  EXPECT_EQ(common::ascii_lower(std::u32string_view(U"ÀBÇ\u0130Z[")), U"ÀbÇ\u0130z[");
}

}  // namespace
