/*
 * Checks the literal reader and the text forms it has to read back. Tables pair a text with the
 * Value expected from it, and both sides are compared through repr, so a result of the right
 * number but the wrong kind still fails. A text that is no literal must give an empty result from
 * parse_literal, while read_value turns that same case into the text itself. The writer tests
 * close the loop: common::str produces the stored form and the reader has to return an equal value
 * from it.
 */
#include "automation/configs/literal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

using automation::parse_literal;
using automation::read_value;
using common::Value;

// repr tells the kinds apart (10, 10.0, True; lists, tuples, sets), so equal
// texts mean the same value of the same kind.
std::string shown(const std::optional<Value>& v) {
  // An empty result gets a marker text of its own, so a failed row prints something readable
  // instead of dereferencing an empty optional.
  return v ? common::repr(*v) : "<not a literal>";
}

// Two rows need working out. '\777' is octal for 511, which is U+01FF, or the bytes c7 bf in
// UTF-8; the expected string states its length of 4 because it holds a NUL after the A. In {1:
// 'a', True: 'b'} the keys 1 and True are equal, so the entry keeps the first key and takes the
// last value, giving {1: 'b'}.
TEST(LiteralReader, ReadsEveryFormOfTheNotation) {
  const struct {
    // Escapes are doubled in the source, so the reader receives a backslash and a letter; a raw
    // NUL would end this C string early.
    const char* text;
    Value value;
  } cases[] = {
      {"None", Value()},
      {"True", true},
      {"False", false},
      {"10", 10},
      {"0", 0},
      {"000", 0},
      {"-2", -2},
      {"+7", 7},
      {"- 5", -5},
      {"-(5)", -5},
      {"(-5)", -5},
      {"-0", 0},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"-2.5", -2.5},
      {"1.", 1.0},
      {".5", 0.5},
      {"00.5", 0.5},
      {"1e5", 1e5},
      {"1E+05", 1e5},
      {"1.e-5", 1e-05},
      {"1e-05", 1e-05},
      {"1e400", std::numeric_limits<double>::infinity()},
      {"-1e400", -std::numeric_limits<double>::infinity()},
      {"1e-400", 0.0},
      {"'a'", "a"},
      {"\"it's\"", "it's"},
      {"''", ""},
      {"'\\\\ \\' \\\" \\a \\b \\f \\n \\r \\t \\v'", "\\ ' \" \a \b \f \n \r \t \v"},
      {"'\\x41\\u00e9\\U0001F600'", "A\xc3\xa9\xf0\x9f\x98\x80"},
      {"'\\101\\0\\777'", std::string("A\0\xc7\xbf", 4)},
      {"'\\d\\N{DASH}'", "\\d\\N{DASH}"},
      {"'中文 é'", "中文 é"},
      {"[]", Value::list()},
      {"[1, 'a', None]", Value::list({1, "a", Value()})},
      {"[1,]", Value::list({1})},
      {"()", Value::tuple()},
      {"(5,)", Value::tuple({5})},
      {"(9600, 59600)", Value::tuple({9600, 59600})},
      {"((1,))", Value::tuple({1})},
      {"(10)", 10},
      {"{}", Value::dict()},
      {"{'a': [1, (2,)]}", Value::dict({{"a", Value::list({1, Value::tuple({2})})}})},
      {"{'k': 1, 'k': 2, 'j': 3}", Value::dict({{"k", 2}, {"j", 3}})},
      {"{1: 'a', True: 'b'}", Value::dict({{1, "b"}})},
      {"{(1, 2): None}", Value::dict({{Value::tuple({1, 2}), Value()}})},
      {"{1, 2, 1}", Value::set({1, 2})},
      {"{1, True}", Value::set({1})},
      {"set()", Value::set()},
      {"set ( )", Value::set()},
      {" \t[1, 2] \t", Value::list({1, 2})},
      {"[1,\n  2]", Value::list({1, 2})},
      {"[1,\r\n2]", Value::list({1, 2})},
      {"[1 # one\n, 2]", Value::list({1, 2})},
      {"10 # ten", 10},
      {"\n10\n\n", 10},
      {"# note\n10", 10},
      {"\f10\f", 10},
  };
  // The input is streamed into the failure message, since the loop gives no other hint of which
  // row failed.
  for (const auto& c : cases)
    EXPECT_EQ(shown(parse_literal(c.text)), common::repr(c.value)) << c.text;
}

// -0.0 == 0.0 holds, so an equality check would miss a lost sign; only the sign bit shows it.
TEST(LiteralReader, NegativeZeroKeepsItsSign) {
  const auto v = parse_literal("-0.0");
  ASSERT_TRUE(v && v->is_real());
  EXPECT_TRUE(std::signbit(v->as_double()));
}

// Several rows sit right beside accepted forms. "-(5)" is read but "-(-5)" is not, as a number
// takes one sign; "9223372036854775808" is one above the int64 maximum, though the same digits
// after a minus are read; "\n10" is read, but "\n  10" fails for its indentation.
TEST(LiteralReader, AnythingElseIsNoLiteral) {
  const char* const cases[] = {
      // words, addresses, paths, expressions and calls are texts
      "",
      " ",
      "none",
      "false",
      "chrome",
      "normal",
      "127.0.0.1:9222",
      "/usr/bin/chromium",
      "C:\\Program Files\\x.exe",
      "1+2",
      "2*3",
      "--5",
      "+-5",
      "-True",
      "-(-5)",
      "-'a'",
      "print('x')",
      "__import__('os')",
      "set(1)",
      "frozenset()",
      "[x]",
      "{**a}",
      "[*a]",
      "lambda: 1",
      "f'{1}'",
      // malformed
      "[1, 2",
      "[1 2]",
      "(1 2)",
      "{1: 2, 3}",
      "{1, 2: 3}",
      "{:}",
      "[,]",
      "(,)",
      "'abc",
      "'a\nb'",
      "'\\x4'",
      "'\\u12'",
      "'\\ud800'",
      "'\\U00110000'",
      "10 ; ten",
      "1\n2",
      "\n  10",
      "10abc",
      "1e",
      "1.5.3",
      "007",
      "1 if 1 else 2",
      "9223372036854775808",
      // forms kept as text on purpose
      "0x10",
      "0o7",
      "0b1",
      "1_000",
      "2j",
      "1+2j",
      "b'x'",
      "r'x'",
      "u'x'",
      "'''x'''",
      "'a' 'b'",
      "...",
      "1, 2",
      "{[1]: 2}",
      "{[1]}",
      "{(1, [2]): 3}",
      "{{1}}",
  };
  for (const char* text : cases) EXPECT_EQ(shown(parse_literal(text)), "<not a literal>") << text;
}

TEST(LiteralReader, NestingIsBounded) {
  // nested(3) gives "[[[]]]": balanced and valid apart from its depth, so the bound is the only
  // reason to refuse it.
  const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parse_literal(nested(200)));
  EXPECT_FALSE(parse_literal(nested(201)));
  EXPECT_FALSE(parse_literal(nested(100000)));  // no stack overflow
}

TEST(LiteralReader, LargeMappingsAndSetsKeepTheirRules) {
  // 40,000 entries, every key written twice (as 7 and 7.0 for the even ones): the first
  // place and the last value stay, equal numbers are one key.
  constexpr int kEntries = 40000;
  // Entries are appended with a trailing ", ", so both texts end in a comma before the closing
  // brace, which the notation allows.
  std::string mapping = "{", set = "{";
  for (int i = 0; i < kEntries; ++i) mapping += std::to_string(i) + ": 0, ";
  // The second pass writes 4 as "4.0: 4" and 5 as "5: 5", so even keys meet an equal number of
  // another kind and odd keys an exact repeat.
  for (int i = 0; i < kEntries; ++i)
    mapping += std::to_string(i) + (i % 2 ? "" : ".0") + ": " + std::to_string(i) + ", ";
  // The modulus makes 'k0' to 'k19999' appear twice, the repeats 20,000 items after the first.
  for (int i = 0; i < kEntries; ++i) set += "'k" + std::to_string(i % (kEntries / 2)) + "', ";
  const auto dict = parse_literal(mapping + "}");
  ASSERT_TRUE(dict && dict->is_dict());
  ASSERT_EQ(dict->entries().size(), std::size_t{kEntries});
  // The step is odd, so the samples 0, 997, 1994 and so on alternate between even and odd keys and
  // cover both spellings.
  for (int i = 0; i < kEntries; i += 997) {
    EXPECT_EQ(dict->entries()[i].first, Value(i));
    EXPECT_TRUE(dict->entries()[i].first.is_int()) << "the first spelling of the key stays";
    EXPECT_EQ(dict->entries()[i].second, Value(i));
  }
  const auto unique = parse_literal(set + "}");
  ASSERT_TRUE(unique && unique->is_set());
  ASSERT_EQ(unique->items().size(), std::size_t{kEntries / 2});
  // Items keep the order of first appearance, so the last one is k19999.
  EXPECT_EQ(unique->items().back(), Value("k" + std::to_string(kEntries / 2 - 1)));
}

// The quotes in the expected texts come from repr and mark a text; the spaces around chrome must
// survive, so the fallback may not trim.
TEST(LiteralReader, ReadValueFallsBackToTheTextUnchanged) {
  EXPECT_EQ(common::repr(read_value("10")), "10");
  EXPECT_EQ(common::repr(read_value("  chrome ")), "'  chrome '");
  EXPECT_EQ(common::repr(read_value("1+2")), "'1+2'");
  EXPECT_EQ(common::repr(read_value("")), "''");
}

// What the configuration writer stores for a value, and that the reader gives
// the value back: a text at the top level stands bare, every other value in
// the quoted notation.
TEST(LiteralWriter, WrittenFormsReadBackEqual) {
  const struct {
    Value value;
    const char* written;
  } cases[] = {
      {Value(), "None"},
      {true, "True"},
      {false, "False"},
      {-12, "-12"},
      {2.0, "2.0"},
      {0.5, "0.5"},
      {0.0001, "0.0001"},
      {1e-05, "1e-05"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {0.1 + 0.2, "0.30000000000000004"},
      {Value::tuple({9600, 59600}), "(9600, 59600)"},
      {Value::tuple({5}), "(5,)"},
      {Value::set(), "set()"},
      {Value::set({"a"}), "{'a'}"},
      {Value::list({"a", "b"}), "['a', 'b']"},
      {Value::list({"it's"}), "[\"it's\"]"},
      {Value::list({"it's \"x\""}), "['it\\'s \"x\"']"},
      {Value::list({"tab\tline\nret\r\\"}), "['tab\\tline\\nret\\r\\\\']"},
      {Value::list({"\x01\x7f"}), "['\\x01\\x7f']"},
      {Value::list({"é中😀"}), "['é中😀']"},
      // non-printable characters beyond ASCII are escaped too
      {Value::list({"\xc2\x85\xc2\xa0\xe2\x80\x8b\xe2\x80\xa8\xee\x80\x80\xf3\xa0\x82\x80"}),
       "['\\x85\\xa0\\u200b\\u2028\\ue000\\U000e0080']"},
      {Value::dict({{"k", Value::dict({{"n", 2}})}, {"t", Value::tuple({})}}),
       "{'k': {'n': 2}, 't': ()}"},
  };
  // The stored form is compared exactly first, then read back. Without the first check, a writer
  // and reader that agreed on a wrong form would pass.
  for (const auto& c : cases) {
    const std::string written = common::str(c.value);
    EXPECT_EQ(written, c.written);
    EXPECT_EQ(shown(parse_literal(written)), common::repr(c.value)) << written;
  }
}

TEST(LiteralWriter, TopLevelTextsThatLookLikeLiteralsChangeKind) {
  // Stored bare, so they come back as what they spell.
  EXPECT_EQ(common::repr(read_value(common::str(Value("10")))), "10");
  EXPECT_EQ(common::repr(read_value(common::str(Value("True")))), "True");
  EXPECT_EQ(common::repr(read_value(common::str(Value("None")))), "None");
  // Inside a container a text stays a text.
  EXPECT_EQ(common::repr(read_value(common::str(Value::list({"10", "True"})))), "['10', 'True']");
}

}  // namespace
