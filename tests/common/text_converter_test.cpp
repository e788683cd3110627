#include "common/text_converter.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

// Each conversion stops at the first sequence it cannot convert and says
// where; what comes before it is in the output.
TEST(TextConverter, ConvertsUpToTheFirstSequenceItCannot) {
  const std::string long_text(10000, '\xe9');  // far past the first room guessed
  const struct {
    const char* to;
    const char* from;
    std::string in;
    std::string out;
    std::size_t converted;
  } cases[] = {
      {"UTF-8", "GBK", "\xd6\xd0\xce\xc4", "\xe4\xb8\xad\xe6\x96\x87", 4},  // 中文
      {"UTF-8", "ISO-8859-1", long_text,
       [] {
         std::string s;
         for (int i = 0; i < 10000; ++i) s += "\xc3\xa9";
         return s;
       }(),
       10000},
      {"UTF-8", "UTF-16LE", std::string("a\0\x3d\xd8\x00\xde", 6), "a\xf0\x9f\x98\x80", 6},
      {"UTF-8", "GBK",
       "ab\xff"
       "cd",
       "ab", 2},                                                     // no GBK byte
      {"UTF-8", "GBK", "ab\xd6", "ab", 2},                           // cut short
      {"ISO-8859-1", "UTF-8", "a\xc3\xa9\xe4\xb8\xad", "a\xe9", 3},  // 中 has no Latin-1 form
      {"UTF-16LE", "UTF-8", "", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " to " + c.to + ": " + c.in.substr(0, 12));
    common::TextConverter converter(c.to, c.from);
    ASSERT_TRUE(converter.is_open());
    std::string out = "<";
    EXPECT_EQ(converter.convert(c.in, out), c.converted);
    EXPECT_EQ(out, "<" + c.out);
  }
}

// A stateful target ends in its initial state, and after a skipped sequence
// the conversion goes on.
TEST(TextConverter, ClosesTheShiftStateAndGoesOnAfterASkip) {
  common::TextConverter to_jis("ISO-2022-JP", "UTF-8");
  ASSERT_TRUE(to_jis.is_open());
  std::string out;
  EXPECT_EQ(to_jis.convert("a\xe4\xb8\xad", out), 4u);
  EXPECT_EQ(out, "a\x1b$BCf\x1b(B");

  common::TextConverter from_gbk("UTF-8", "GBK");
  const std::string in = "\xd6\xd0\xff\xce\xc4";
  out.clear();
  std::size_t at = 0;
  while ((at += from_gbk.convert(std::string_view(in).substr(at), out)) < in.size()) {
    out += '?';
    ++at;
    from_gbk.reset();
  }
  EXPECT_EQ(out, "\xe4\xb8\xad?\xe6\x96\x87");
}

TEST(TextConverter, AnUnknownEncodingIsNotOpen) {
  common::TextConverter unknown("UTF-8", "no-such-encoding");
  EXPECT_FALSE(unknown.is_open());
  std::string out;
  EXPECT_EQ(unknown.convert("abc", out), 0u);
  EXPECT_EQ(out, "");

  common::TextConverter known("UTF-8", "ISO-8859-1");
  common::TextConverter moved = std::move(known);
  EXPECT_FALSE(known.is_open());
  ASSERT_TRUE(moved.is_open());
  EXPECT_EQ(moved.convert("\xe9", out), 1u);
  EXPECT_EQ(out, "\xc3\xa9");
}

}  // namespace
