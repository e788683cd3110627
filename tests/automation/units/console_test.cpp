// The console message record: named fields, lookups by name, the body read as
// JSON and the text form.
#include <gtest/gtest.h>

#include <string>

#include "automation/units/console.h"

namespace {

using automation::ConsoleData;

TEST(ConsoleDataTest, BodyIsTheTextReadAsJsonOrTheTextItself) {
  struct Case {
    Json message;
    Json body;
  };
  const Case cases[] = {
      {{{"text", R"({"a": [1, 2]})"}}, {{"a", {1, 2}}}},
      {{{"text", "42"}}, 42},
      {{{"text", "word"}}, "word"},
      {{{"text", "null"}}, nullptr},
      {{{"text", "[1, "}}, "[1, "},
      {{{"text", ""}}, ""},
      {{{"level", "log"}}, nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ConsoleData(c.message).body(), c.body) << c.message.dump();
  }
}

TEST(ConsoleDataTest, FieldsAndLookupsAreNullWhenTheRecordLacksThem) {
  ConsoleData message({{"source", "console-api"},
                       {"level", "log"},
                       {"text", "hi"},
                       {"line", 3},
                       {"column", 7},
                       {"extra", {{"k", true}}}});
  EXPECT_EQ(message.source(), "console-api");
  EXPECT_EQ(message.line(), 3);
  EXPECT_TRUE(message.url().is_null());
  EXPECT_EQ(message["extra"], (Json{{"k", true}}));
  EXPECT_TRUE(message.get("missing").is_null());
  EXPECT_TRUE(ConsoleData(nullptr).text().is_null());
}

TEST(ConsoleDataTest, TextFormShowsNoneForMissingFields) {
  ConsoleData message(
      {{"source", "console-api"}, {"level", "log"}, {"text", "a b"}, {"line", 3}, {"column", 7}});
  EXPECT_EQ(message.to_string(),
            "<ConsoleData source=console-api level=log text=a b url=None line=3 column=7 >");
  EXPECT_EQ(ConsoleData(Json::object()).to_string(),
            "<ConsoleData source=None level=None text=None url=None line=None column=None >");
}

}  // namespace
