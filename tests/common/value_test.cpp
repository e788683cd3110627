#include "common/value.h"

#include <gtest/gtest.h>

#include <limits>

#include "common/errors.h"

namespace {

using common::Value;

TEST(ValueRepr, TextFormsOfEveryKind) {
  const struct {
    Value value;
    const char* repr;
    const char* str;
  } cases[] = {
      {Value(), "None", "None"},
      {Value(true), "True", "True"},
      {Value(false), "False", "False"},
      {Value(10), "10", "10"},
      {Value(-3), "-3", "-3"},
      {Value(10.0), "10.0", "10.0"},
      {Value(0.1), "0.1", "0.1"},
      {Value(1e-05), "1e-05", "1e-05"},
      {Value(0.0001), "0.0001", "0.0001"},
      {Value(1e16), "1e+16", "1e+16"},
      {Value(123456789012345.0), "123456789012345.0", "123456789012345.0"},
      {Value(-2.5e-300), "-2.5e-300", "-2.5e-300"},
      {Value(std::numeric_limits<double>::infinity()), "inf", "inf"},
      {Value("a"), "'a'", "a"},
      {Value("it's"), "\"it's\"", "it's"},
      {Value("a'\"b"), "'a\\'\"b'", "a'\"b"},
      {Value("line\nnext\\"), "'line\\nnext\\\\'", "line\nnext\\"},
      {Value("中文"), "'中文'", "中文"},
      {Value::bytes("x\xff"), "b'x\\xff'", "b'x\\xff'"},
      {Value::list({1, 2}), "[1, 2]", "[1, 2]"},
      {Value::list({"a", Value()}), "['a', None]", "['a', None]"},
      {Value::tuple({9600, 59600}), "(9600, 59600)", "(9600, 59600)"},
      {Value::tuple({1}), "(1,)", "(1,)"},
      {Value::tuple({}), "()", "()"},
      {Value::set({}), "set()", "set()"},
      {Value::set({1, 2, 1}), "{1, 2}", "{1, 2}"},
      {Value::dict({{"k", 0}}), "{'k': 0}", "{'k': 0}"},
      {Value::dict({}), "{}", "{}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(common::repr(c.value), c.repr);
    EXPECT_EQ(common::str(c.value), c.str);
  }
}

TEST(ValueRepr, FloatsReadBackExactly) {
  for (double d : {0.1 + 0.2, 1.0 / 3, 5e-324, 1.7976931348623157e308, 2.0 / 7 * 1e15}) {
    EXPECT_EQ(std::strtod(common::format_float(d).c_str(), nullptr), d) << common::format_float(d);
  }
}

TEST(ValueJson, ConvertsBothWaysKeepingOrder) {
  const Json j =
      Json::parse(R"({"z": [1, 2.5, "x", null, true], "a": {"b": 18446744073709551615}})");
  const Value v(j);
  ASSERT_TRUE(v.is_dict());
  EXPECT_EQ(common::repr(v),
            "{'z': [1, 2.5, 'x', None, True], 'a': {'b': 1.8446744073709552e+19}}");
  EXPECT_EQ(Value::tuple({1, "a"}).to_json(), Json::parse(R"([1, "a"])"));
  EXPECT_EQ(v.to_json().begin().key(), "z");
}

TEST(ValueEquality, NumbersAcrossKindsAndSetsWithoutOrder) {
  EXPECT_EQ(Value(1), Value(1.0));
  EXPECT_EQ(Value(true), Value(1));
  EXPECT_FALSE(Value("1") == Value(1));
  EXPECT_FALSE(Value::list({1}) == Value::tuple({1}));
  EXPECT_EQ(Value::set({1, 2}), Value::set({2, 1}));
  EXPECT_EQ(Value::dict({{"a", 1}, {"b", 2}}), Value::dict({{"b", 2}, {"a", 1}}));
}

TEST(ValueAccess, WrongKindIsATypeErrorAndCopiesAreIndependent) {
  EXPECT_THROW(Value("x").as_int(), common::TypeError);
  EXPECT_THROW(Value(1).items(), common::TypeError);
  Value a = Value::list({1});
  Value b = a;
  b.items().push_back(2);
  EXPECT_EQ(common::repr(a), "[1]");
  EXPECT_EQ(common::repr(b), "[1, 2]");
}

TEST(Truthiness, JsonAndValueAgree) {
  const struct {
    const char* json;
    bool truth;
  } cases[] = {
      {"null", false},         {"false", false}, {"0", false},
      {"0.0", false},          {"\"\"", false},  {"[]", false},
      {"{}", false},           {"true", true},   {"-1", true},
      {"0.5", true},           {"\"0\"", true},  {"[0]", true},
      {"{\"a\": null}", true},
  };
  for (const auto& c : cases) {
    const Json j = Json::parse(c.json);
    EXPECT_EQ(common::truthy(j), c.truth) << c.json;
    EXPECT_EQ(static_cast<bool>(Value(j)), c.truth) << c.json;
  }
}

}  // namespace
