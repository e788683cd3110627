// The browser-free parts of page scripts: which texts are functions, and how
// each argument becomes a value of the DevTools call.
#include <gtest/gtest.h>

#include <limits>

#include "automation/base/page_script.h"
#include "common/errors.h"

namespace {

using automation::ScriptArg;

TEST(PageScript, WhichTextsAreFunctions) {
  struct Row {
    const char* script;
    bool is_function;
  };
  const Row rows[] = {
      {"function(){return 1;}", true},
      {"  \n function named(a) { return a; }  \t", true},
      {"async function() { return 1; }", true},
      {"async () => { return 1; }", true},
      {"() => { return 1; }", false},
      {"return 1;", false},
      {"function(){return 1;};", false},
      {"functional = {}", true},  // the rule looks at the ends only
      {"", false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(automation::is_js_func(row.script), row.is_function) << row.script;
  }
}

TEST(PageScript, ArgumentsBecomeCallValues) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Row {
    ScriptArg arg;
    Json expected;
  };
  const Row rows[] = {
      {ScriptArg(3), {{"value", 3}}},
      {ScriptArg(2.5), {{"value", 2.5}}},
      {ScriptArg("text"), {{"value", "text"}}},
      {ScriptArg(std::string("a\"b\\c</script>")), {{"value", "a\"b\\c</script>"}}},
      {ScriptArg(false), {{"value", false}}},
      {ScriptArg(Json{{"k", Json::array({1})}}), {{"value", {{"k", Json::array({1})}}}}},
      {ScriptArg(inf), {{"unserializableValue", "Infinity"}}},
      {ScriptArg(-inf), {{"unserializableValue", "-Infinity"}}},
      {ScriptArg(Json(inf)), {{"unserializableValue", "Infinity"}}},
      {ScriptArg(ScriptArg::ObjectRef{"obj-1"}), {{"objectId", "obj-1"}}},
  };
  for (const auto& row : rows) EXPECT_EQ(row.arg.to_call_argument(), row.expected);
}

TEST(PageScript, ListsAndNoneAreRefused) {
  EXPECT_THROW(ScriptArg(Json::array({1})).to_call_argument(), common::TypeError);
  EXPECT_THROW(ScriptArg(Json()).to_call_argument(), common::TypeError);
}

}  // namespace
