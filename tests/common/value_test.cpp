#include "common/value.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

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

// Each accessor reads its own kinds (a truth value as a number, bytes as a
// text, any sequence's items) and names the kind it found otherwise.
TEST(ValueAccess, EachAccessorReadsItsKindsAndNamesAnyOther) {
  const Value values[] = {Value(),
                          Value(true),
                          Value(-7),
                          Value(2.5),
                          Value("text"),
                          Value::bytes("b"),
                          Value::list({}),
                          Value::tuple({1}),
                          Value::set({2}),
                          Value::dict({}),
                          Value(common::DateTime::date(2024, 1, 2))};
  const char* const kinds[] = {"None", "bool",  "int", "float", "str",     "bytes",
                               "list", "tuple", "set", "dict",  "datetime"};
  const struct {
    const char* name;  // in the error
    std::function<std::string(const Value&)> read;
    std::vector<std::string> reads;  // per value: what it reads, empty for an error
  } accessors[] = {
      {"bool",
       [](const Value& v) { return std::string(v.as_bool() ? "T" : "F"); },
       {"", "T", "", "", "", "", "", "", "", "", ""}},
      {"int",
       [](const Value& v) { return std::to_string(v.as_int()); },
       {"", "1", "-7", "", "", "", "", "", "", "", ""}},
      {"float",
       [](const Value& v) { return common::format_float(v.as_double()); },
       {"", "1.0", "-7.0", "2.5", "", "", "", "", "", "", ""}},
      {"str",
       [](const Value& v) { return v.as_text(); },
       {"", "", "", "", "text", "b", "", "", "", "", ""}},
      {"list",
       [](const Value& v) { return std::to_string(v.items().size()); },
       {"", "", "", "", "", "", "0", "1", "1", "", ""}},
      {"list",
       [](const Value& v) {
         Value copy = v;
         return std::to_string(copy.items().size());
       },
       {"", "", "", "", "", "", "0", "1", "1", "", ""}},
      {"dict",
       [](const Value& v) { return std::to_string(v.entries().size()); },
       {"", "", "", "", "", "", "", "", "", "0", ""}},
      {"dict",
       [](const Value& v) {
         Value copy = v;
         return std::to_string(copy.entries().size());
       },
       {"", "", "", "", "", "", "", "", "", "0", ""}},
      {"datetime",
       [](const Value& v) { return v.as_datetime().str(); },
       {"", "", "", "", "", "", "", "", "", "", "2024-01-02"}},
  };
  for (const auto& accessor : accessors) {
    for (std::size_t i = 0; i < std::size(values); ++i) {
      const std::string& want = accessor.reads[i];
      if (!want.empty()) {
        EXPECT_EQ(accessor.read(values[i]), want) << accessor.name << " of " << kinds[i];
        continue;
      }
      try {
        accessor.read(values[i]);
        ADD_FAILURE() << accessor.name << " of " << kinds[i] << " read a value";
      } catch (const common::TypeError& e) {
        EXPECT_EQ(std::string(e.what()),
                  std::string("expected ") + accessor.name + ", got " + kinds[i]);
      }
    }
  }
  // A mutable access to a copy leaves the original's mapping alone.
  const Value mapping = Value::dict({{"k", 1}});
  Value copy = mapping;
  copy.entries().emplace_back("j", 2);
  EXPECT_EQ(common::repr(mapping), "{'k': 1}");
  EXPECT_EQ(common::repr(copy), "{'k': 1, 'j': 2}");
}

// Brace lists make the values that vectors make: every item kind, a text
// past the small-string room, nesting, an empty brace for none; a named value
// in the braces is copied, not taken.
TEST(ValueBraces, BraceListsMakeWhatVectorsMake) {
  const std::string long_text = "a text well past the small-string room";
  Value named = long_text;
  Value nested = Value::list({1, long_text});
  const Json json = Json::parse(R"({"j": [1]})");
  const Value from_braces[] = {
      Value::list({1, 2.5, long_text, named, nested, {}, nullptr, true, json}),
      Value::tuple({long_text, named, nested, 3}),
      Value::set({named, long_text, 1, 1.0, true, nested, 2}),
      Value::dict({{"k", long_text}, {named, nested}, {1, {}}, {"j", json}}),
  };
  const Value from_vectors[] = {
      Value::list(Value::Items{1, 2.5, long_text, named, nested, Value(), Value(), true, json}),
      Value::tuple(Value::Items{long_text, named, nested, 3}),
      Value::set(Value::Items{named, long_text, 1, 1.0, true, nested, 2}),
      Value::dict(Value::Entries{{"k", long_text}, {named, nested}, {1, Value()}, {"j", json}}),
  };
  for (std::size_t i = 0; i < std::size(from_braces); ++i) {
    EXPECT_EQ(from_braces[i].kind(), from_vectors[i].kind()) << common::repr(from_vectors[i]);
    EXPECT_EQ(common::repr(from_braces[i]), common::repr(from_vectors[i]));
  }
  EXPECT_EQ(common::repr(from_braces[2]), "{'" + long_text + "', 1, [1, '" + long_text + "'], 2}");
  EXPECT_EQ(named.as_text(), long_text);
  EXPECT_EQ(common::repr(nested), "[1, '" + long_text + "']");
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
