// Page scripts of a tab against a real headless Chromium: every result kind
// that needs no element object, arguments as values, time-outs, script
// errors and an open dialog.
#include <cmath>
#include <filesystem>
#include <limits>
#include <regex>

#include "automation/errors.h"
#include "common/errors.h"
#include "tests/automation/chromium_base_fixture.h"
#include "tests/support/work_dir.h"

namespace {

// The message with the browser's own handles, which differ from run to run,
// put out of the way.
std::string without_handles(const std::string& text) {
  static const std::regex handle("'(objectId|scriptId|exceptionId)': ('[^']*'|[0-9]+)");
  return std::regex_replace(text, handle, "'$1': ?");
}

using automation::JsResult;
using automation::ScriptArg;
using testing_support::seconds_since;
using testing_support::TabTest;
using Clock = std::chrono::steady_clock;

TEST_F(TabTest, ScriptResultsOfEveryPlainKind) {
  auto tab = open_tab();
  ASSERT_TRUE(tab->get(url("/page?title=scripts")));
  struct Row {
    const char* script;
    Json expected;
  };
  const Row rows[] = {
      {"return null;", nullptr},
      {"return undefined;", nullptr},
      {"let x = 1;", nullptr},
      {"return 42;", 42},
      {"return 2.5;", 2.5},
      {"return 'text';", "text"},
      {"return true;", true},
      {"return Infinity;", "Infinity"},
      {"return [1, 'a', [2, null], , 3];", Json::parse(R"([1, "a", [2, null], 3])")},
      {"return {a: 1, b: {c: 'x'}, d: [true]};",
       Json::parse(R"({"a":1,"b":{"c":"x"},"d":[true]})")},
      {"return new Map([[1, 2]]);", Json::object()},
      {"return this.title;", "scripts"},
      {"function() { return this.title + '!'; }", "scripts!"},
      {"async function() { return await Promise.resolve(7); }", 7},
      {"return new Promise(r => setTimeout(() => r('later'), 50));", "later"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.script);
    EXPECT_EQ(tab->run_js(row.script).to_json(), row.expected);
  }
  // A function's source text.
  EXPECT_EQ(tab->run_js("return function f(x) { return x; };").value(),
            "function f(x) { return x; }");
  // A Blob's data, read through the browser's stream reader.
  Json blob = tab->run_js("return new Blob(['blob data']);").value();
  ASSERT_TRUE(blob.is_string());
  EXPECT_TRUE(blob == "blob data" || blob == "YmxvYiBkYXRh") << blob;
  // The document's own record.
  JsResult doc = tab->run_js("return this;");
  ASSERT_EQ(doc.kind(), JsResult::Kind::value);
  EXPECT_EQ(doc.value().value("className", ""), "HTMLDocument");
  // An expression in the page's global scope.
  EXPECT_EQ(tab->run_js("document.title + 1", {}, {.as_expr = true}).value(), "scripts1");
}

TEST_F(TabTest, ArgumentsArriveAsValuesNeverAsScriptText) {
  auto tab = open_tab();
  ASSERT_TRUE(tab->get(url("/page?title=args")));
  EXPECT_EQ(tab->run_js("function(a) { return a + 1; }", {2}).value(), 3);
  const std::string tricky = "'); window.pwned = true; ('";
  Json got = tab->run_js("return [arguments[0], arguments[1], arguments[2], arguments[3].k];",
                         {tricky, true, 1.5, Json{{"k", "v"}}})
                 .to_json();
  EXPECT_EQ(got, Json::array({tricky, true, 1.5, "v"}));
  EXPECT_EQ(tab->run_js("return window.pwned === undefined;").value(), true);
  EXPECT_EQ(tab->run_js("function(x, y) { return x === Infinity && y === -Infinity; }",
                        {std::numeric_limits<double>::infinity(),
                         -std::numeric_limits<double>::infinity()})
                .value(),
            true);
  // A list or none is refused before anything is sent.
  EXPECT_THROW(tab->run_js("window.sent = 1;", {Json::array({1, 2})}), common::TypeError);
  EXPECT_THROW(tab->run_js("window.sent = 1;", {Json()}), common::TypeError);
  EXPECT_EQ(tab->run_js("return window.sent === undefined;").value(), true);
  // With as_expr the arguments are not used.
  EXPECT_EQ(tab->run_js("typeof arguments", {1}, {.as_expr = true}).value(), "undefined");
}

TEST_F(TabTest, AScriptTextNamingAFileRunsTheFile) {
  testing_support::WorkDir dir;
  dir.write("answer.js", "return this.title.length + 40;");
  dir.write("latin1.js", "return '\xe9';");  // not UTF-8: the name itself is run
  auto tab = open_tab();
  ASSERT_TRUE(tab->get(url("/page?title=ab")));
  EXPECT_EQ(tab->run_js("answer.js").value(), 42);
  EXPECT_THROW(tab->run_js("latin1.js"), automation::JavaScriptError);
  // A link to a file runs the file; a folder is no file, so its name is run.
  std::filesystem::create_symlink(dir.path() / "answer.js", dir.path() / "link.js");
  EXPECT_EQ(tab->run_js("link.js").value(), 42);
  std::filesystem::create_directory(dir.path() / "folder");
  tab->run_js("window.folder = 'a page global';");
  EXPECT_EQ(tab->run_js("folder", {}, {.as_expr = true}).value(), "a page global");
}

TEST_F(TabTest, ScriptTimeoutsAndScriptErrors) {
  auto tab = open_tab();
  ASSERT_TRUE(tab->get(url("/page?title=errors")));
  auto start = Clock::now();
  EXPECT_THROW(tab->run_js("return new Promise(r => setTimeout(r, 5000));", {}, {.timeout = 0.5}),
               common::TimeoutError);
  EXPECT_LT(seconds_since(start), 3);

  // 0: sent, not waited for.
  start = Clock::now();
  EXPECT_TRUE(
      tab->run_js("return new Promise(r => setTimeout(r, 2000));", {}, {.timeout = 0}).is_none());
  EXPECT_LT(seconds_since(start), 1);
  tab->run_async_js("throw new Error('unseen');");

  try {
    tab->run_js("throw new Error('boom');");
    ADD_FAILURE() << "no JavaScriptError";
  } catch (const automation::JavaScriptError& e) {
    EXPECT_EQ(without_handles(e.what()),
              "\nJavaScript运行错误。\nJS: function(){throw new Error('boom');}\n详情: "
              "{'exceptionId': ?, 'text': 'Uncaught', 'lineNumber': 0, 'columnNumber': 12, "
              "'scriptId': ?, 'exception': {'type': 'object', 'subtype': 'error', 'className': "
              "'Error', 'description': 'Error: boom\\n    at HTMLDocument.<anonymous> "
              "(<anonymous>:1:19)', 'objectId': ?}}\n版本: 4.1.1.2");
  }
  // The script time-out of the tab is read at each call.
  tab->timeouts()->script = 0.3;
  EXPECT_THROW(tab->run_js("return new Promise(r => setTimeout(r, 3000));"), common::TimeoutError);
}

TEST_F(TabTest, ADialogBlocksScriptsUntilItIsAnswered) {
  auto tab = open_tab();
  ASSERT_TRUE(tab->get(url("/page?title=dialog")));
  // A script that opens a dialog gives none once the dialog is reported.
  EXPECT_TRUE(tab->run_js("alert('hello'); return 1;").is_none());
  for (auto end = Clock::now() + std::chrono::seconds(5); !tab->_has_alert() && Clock::now() < end;)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(tab->_has_alert());
  EXPECT_EQ(tab->_alert()->text(), "hello");
  EXPECT_EQ(tab->_alert()->type(), "alert");
  EXPECT_THROW(tab->run_js("return 1;"), automation::AlertExistsError);

  EXPECT_EQ(tab->_handle_alert(true), "hello");
  for (auto end = Clock::now() + std::chrono::seconds(5); tab->_has_alert() && Clock::now() < end;)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(tab->_has_alert());
  EXPECT_EQ(tab->_alert()->response_accept(), true);
  EXPECT_EQ(tab->run_js("return 1;").value(), 1);

  // A stored answer takes the next dialog.
  tab->_handle_alert(false, std::nullopt, std::nullopt, true);
  tab->run_js("window.answer = confirm('sure?');");
  for (auto end = Clock::now() + std::chrono::seconds(5); tab->_has_alert() && Clock::now() < end;)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(tab->run_js("return window.answer;").value(), false);
  EXPECT_FALSE(tab->_alert()->handle_next());
}

TEST_F(TabTest, ADialogRightAfterAnAnsweredOneStaysKnownAsOpen) {
  // The first dialog is answered at once by the stored answer; its closing
  // is reported on another thread than the second one's opening, and must
  // not mark the second one closed.
  auto tab = open_tab();
  ASSERT_TRUE(tab->get(url("/page?title=two dialogs")));
  for (int round = 0; round < 3; ++round) {
    tab->_handle_alert(true, std::nullopt, std::nullopt, true);
    tab->run_async_js("alert('one'); alert('two');");
    for (auto end = Clock::now() + std::chrono::seconds(5);
         tab->_alert()->text() != "two" && Clock::now() < end;)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let both reports arrive
    EXPECT_TRUE(tab->_has_alert());
    EXPECT_TRUE(tab->_alert()->activated());
    EXPECT_EQ(tab->_alert()->text(), "two");
    EXPECT_EQ(tab->_handle_alert(true), "two");
    for (auto end = Clock::now() + std::chrono::seconds(5);
         tab->_has_alert() && Clock::now() < end;)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(tab->_has_alert());
  }
}

}  // namespace
