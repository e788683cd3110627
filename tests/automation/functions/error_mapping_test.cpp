/*
 * Feeds hand-made error records to raise_error and checks which exception comes out and its exact
 * text. Each test builds a record, passes it to a wrapper that turns a throw or a normal return
 * into a plain kind and message, and compares those with literals, so a changed word, line break
 * or printing order fails. The tests cover which rule applies to a record, the hiding of cookie
 * and credential values, the classes a caller asks to ignore, and the language of the message. The
 * language is a global setting, so the fixture sets it again before each test.
 */
#include "automation/functions/error_mapping.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "automation/functions/settings.h"
#include "automation/functions/texts.h"
#include "common/errors.h"

namespace {

using namespace automation;

// Ends every English message expected here. The Chinese test writes out its own line, because the
// label is translated too.
const std::string kVersionLine = "\nVersion: 4.1.1.2";
// Passed on every call, but printed only in the message of rule 11, where the browser may be too
// old for the method.
const char* const kBrowser = "Chrome/120.0.6099.71";

// Taking args by value lets the timeout be added without touching the caller's object. Rows that
// pass {} for args still end up with {'_timeout': 30}.
Json record(const std::string& error, const std::string& type, Json args = Json::object(),
            const std::string& method = "DOM.describeNode") {
  // Added after the caller's own entries, and messages print arguments in that order: {"nodeId",
  // 5} becomes {'nodeId': 5, '_timeout': 30}.
  args["_timeout"] = 30;
  // The null data shows up as None in the messages that print the whole record.
  return {{"error", error}, {"type", type}, {"method", method}, {"args", args}, {"data", nullptr}};
}

// What raise_error did: the kind thrown ("" when it returned) and the message.
struct Outcome {
  // A library class is given by its name, a standard or common one by a short label such as
  // "value", "runtime" or "timeout".
  std::string kind;
  std::string message;
};

// Makes throwing and returning comparable as values, so one table can hold both. By default no
// class is ignored and the call does not count as the user's own.
Outcome outcome(const Json& result, bool user = false, const Ignore& ignore = {}) {
  try {
    // Mind the order: raise_error takes ignore before user, the reverse of this helper.
    raise_error(result, kBrowser, ignore, user);
    return {"", ""};
  } catch (const ContextLostError& e) {
    // Handlers are tried from top to bottom, so the specific classes must stay above BaseError;
    // below it, a class derived from BaseError would never be reached. A new library class needs
    // its own handler above that one.
    return {"ContextLostError", e.what()};
  } catch (const ElementLostError& e) {
    return {"ElementLostError", e.what()};
  } catch (const PageDisconnectedError& e) {
    return {"PageDisconnectedError", e.what()};
  } catch (const AlertExistsError& e) {
    return {"AlertExistsError", e.what()};
  } catch (const NoRectError& e) {
    return {"NoRectError", e.what()};
  } catch (const IncorrectURLError& e) {
    return {"IncorrectURLError", e.what()};
  } catch (const StorageError& e) {
    return {"StorageError", e.what()};
  } catch (const CookieFormatError& e) {
    return {"CookieFormatError", e.what()};
  } catch (const JavaScriptError& e) {
    return {"JavaScriptError", e.what()};
  } catch (const CDPError& e) {
    return {"CDPError", e.what()};
  } catch (const BaseError& e) {
    // No row expects this label, so a library class without a handler of its own shows up as a
    // failed comparison.
    return {"another library error", e.what()};
  } catch (const common::TimeoutError& e) {
    return {"timeout", e.what()};
  } catch (const std::invalid_argument& e) {
    return {"value", e.what()};
  } catch (const std::runtime_error& e) {
    // invalid_argument is a logic_error, so it never lands here. An exception outside all these
    // types leaves the helper uncaught.
    return {"runtime", e.what()};
  }
}

// Read from the English table, so the rows ending in a tip follow a change of that text.
std::string feedback() { return English::table().get(txt::FEEDBACK); }

class ErrorMapping : public ::testing::Test {
 protected:
  // Undoes the switch to "cn" made by one of the tests, whatever order they run in.
  void SetUp() override { Settings::set_language("en"); }
};

// The number opening a row's name is the rule it exercises. Rows 13 and 14 are the fallbacks,
// reached when no known text matches; the last two rows show that an added full stop or different
// letter case is enough to end up there.
TEST_F(ErrorMapping, EachRuleInItsOrder) {
  const std::string context =
      "\nThe page is refreshed. Please wait until the page is refreshed or loaded." + kVersionLine;
  const std::string lost =
      "\nThe element object is invalid. This may be an overall refresh of the page, or a partial "
      "js refresh to replace or remove elements." +
      kVersionLine;
  const std::string disconnected =
      "\nThe connection to the page has been disconnected." + kVersionLine;
  const std::string no_rect = "\nThis element has no location or size." + kVersionLine;
  // Has no method, args or data, so the mapping must cope with a record of just these two keys.
  const Json stopped = {{"error", "connection disconnected"}, {"type", "connection_error"}};
  // Used twice: with user false it gives a CDPError listing method and arguments on separate
  // lines, with user true a runtime error printing the whole record on one line.
  const Json unknown = record("Something odd", "call_method_error", {{"nodeId", 5}});

  const struct {
    const char* name;
    Json result;
    // Changes the result for unmatched errors only: "No node with given id found" gives the same
    // ElementLostError with either value.
    bool user;
    std::string kind;
    std::string message;
  } cases[] = {
      {"1 context", record("Cannot find context with specified id", "call_method_error"), false,
       "ContextLostError", context},
      {"1 navigated", record("Inspected target navigated or closed", "call_method_error"), true,
       "ContextLostError", context},
      {"1 frame", record("No frame with given id found", "call_method_error"), false,
       "ContextLostError", context},
      {"2 node", record("Could not find node with given id", "call_method_error"), false,
       "ElementLostError", lost},
      {"2 object", record("Could not find object with given id", "call_method_error"), false,
       "ElementLostError", lost},
      {"2 no node", record("No node with given id found", "call_method_error"), false,
       "ElementLostError", lost},
      {"2 no node, user", record("No node with given id found", "call_method_error"), true,
       "ElementLostError", lost},
      {"2 document",
       record("Node with given id does not belong to the document", "call_method_error"), false,
       "ElementLostError", lost},
      {"2 backend", record("No node found for given backend id", "call_method_error"), false,
       "ElementLostError", lost},
      {"3 stopped connection", stopped, false, "PageDisconnectedError", disconnected},
      {"3 no target", record("No target with given id found", "call_method_error"), false,
       "PageDisconnectedError", disconnected},
      {"4 dialog", record("alert exists.", "alert_exists"), false, "AlertExistsError",
       "\nAn unprocessed dialog box exists." + kVersionLine},
      {"5 layout", record("Node does not have a layout object", "call_method_error"), false,
       "NoRectError", no_rect},
      {"5 box model", record("Could not compute box model.", "call_method_error"), false,
       "NoRectError", no_rect},
      {"6 url",
       record("Cannot navigate to invalid URL", "call_method_error", {{"url", "abc"}},
              "Page.navigate"),
       false, "IncorrectURLError",
       "\nInvalid url, maybe add \"http://\"?\nurl: abc" + kVersionLine},
      {"6 url missing", record("Cannot navigate to invalid URL", "call_method_error"), false,
       "IncorrectURLError", "\nInvalid url, maybe add \"http://\"?\nurl: None" + kVersionLine},
      {"7 storage",
       record("Frame corresponds to an opaque origin and its storage key cannot be serialized",
              "call_method_error"),
       false, "StorageError", "\nCannot manipulate the currently stored data." + kVersionLine},
      {"8 cookie, values hidden",
       record("Sanitizing cookie failed", "call_method_error",
              {{"cookies", {{{"name", "sid"}, {"value", "secret"}, {"domain", "a.b"}}}}},
              "Network.setCookies"),
       false, "CookieFormatError",
       "\nThe cookie format is incorrect.\ncookies: {'cookies': [{'name': 'sid', 'value': '***', "
       "'domain': 'a.b'}], '_timeout': 30}" +
           kVersionLine},
      {"9 header, credentials hidden",
       record("Invalid header name", "call_method_error",
              {{"headers", {{"Authorization", "Bearer t"}, {"X A", "1"}}}},
              "Network.setExtraHTTPHeaders"),
       false, "value",
       "\nInvalid header name.\nheaders: {'Authorization': '***', 'X A': '1'}" + kVersionLine},
      {"10 function",
       record("Given expression does not evaluate to a function", "call_method_error",
              {{"functionDeclaration", "1+1"}}, "Runtime.callFunctionOn"),
       true, "JavaScriptError",
       "\nThe passed js cannot be parsed into a function.\nJS: 1+1" + kVersionLine},
      {"11 method", record("'Page.foo' wasn't found", "call_method_error", {}, "Page.foo"), true,
       "runtime",
       "\nThe function is not found, the method is wrong or your browser is too old.\nBrowser "
       "Version: Chrome/120.0.6099.71\nMethod: Page.foo" +
           kVersionLine},
      {"12 timeout", record("timeout", "timeout", {{"url", "http://x/"}}, "Page.navigate"), false,
       "timeout",
       "\nTime out. Maybe the browser is stuck.\nInformation: timeout\nMethod: Page.navigate\n"
       "Arguments: {'url': 'http://x/', '_timeout': 30}" +
           kVersionLine},
      {"13 method error", unknown, false, "CDPError",
       "\nAn unknown error occurred.\nInformation: Something odd\nMethod: DOM.describeNode\n"
       "Arguments: {'nodeId': 5, '_timeout': 30}\nTip: " +
           feedback() + kVersionLine},
      {"14 method error, user", unknown, true, "runtime",
       "\nAn unknown error occurred.\nInformation: {'error': 'Something odd', 'type': "
       "'call_method_error', 'method': 'DOM.describeNode', 'args': {'nodeId': 5, '_timeout': 30}, "
       "'data': None}\nTip: " +
           feedback() + kVersionLine},
      {"14 other kind", record("Something odd", "connection_error", {}, "X.y"), false, "runtime",
       "\nAn unknown error occurred.\nInformation: {'error': 'Something odd', 'type': "
       "'connection_error', 'method': 'X.y', 'args': {'_timeout': 30}, 'data': None}\nTip: " +
           feedback() + kVersionLine},
      {"texts match whole, not in part",
       record("No node with given id found.", "call_method_error", {}, "DOM.x"), false, "CDPError",
       "\nAn unknown error occurred.\nInformation: No node with given id found.\nMethod: DOM.x\n"
       "Arguments: {'_timeout': 30}\nTip: " +
           feedback() + kVersionLine},
      {"texts match with case", record("ALERT EXISTS.", "alert_exists", {}, "X.y"), false,
       "runtime",
       "\nAn unknown error occurred.\nInformation: {'error': 'ALERT EXISTS.', 'type': "
       "'alert_exists', 'method': 'X.y', 'args': {'_timeout': 30}, 'data': None}\nTip: " +
           feedback() + kVersionLine},
  };
  for (const auto& c : cases) {
    // Adds the row's name to a failure, which would otherwise point at the same line for every
    // row.
    SCOPED_TRACE(c.name);
    const Outcome got = outcome(c.result, c.user);
    // EXPECT rather than ASSERT, so a wrong kind still shows its message and the remaining rows
    // still run.
    EXPECT_EQ(got.kind, c.kind);
    EXPECT_EQ(got.message, c.message);
  }
}

// Hiding depends on the command, not on the rule: this timeout prints its arguments in general
// form, yet value becomes '***' because the method is Network.setCookie, while name and url stay
// readable.
TEST_F(ErrorMapping, CookieCommandsHideCookieValuesInEveryMessage) {
  const Outcome got = outcome(record("timeout", "timeout",
                                     {{"name", "sid"}, {"value", "secret"}, {"url", "http://a/"}},
                                     "Network.setCookie"));
  EXPECT_EQ(got.kind, "timeout");
  EXPECT_EQ(got.message,
            "\nTime out. Maybe the browser is stuck.\nInformation: timeout\nMethod: "
            "Network.setCookie\nArguments: {'name': 'sid', 'value': '***', 'url': 'http://a/', "
            "'_timeout': 30}" +
                kVersionLine);

  // Outside cookie commands a plain value is shown; header entries by name are not.
  const Outcome headers = outcome(
      record("odd", "call_method_error",
             {{"value", 7}, {"headers", {{{"name", "authorization"}, {"value", "Basic x"}}}}},
             "Fetch.continueRequest"));
  // The entry is named "authorization" in lower case and is hidden like "Authorization" in the
  // rule 9 row, so letter case does not matter. It also covers headers given as a list of name and
  // value pairs instead of an object.
  EXPECT_EQ(headers.kind, "CDPError");
  // The tip is written out here instead of taken from feedback(), so this check pins the English
  // wording itself.
  EXPECT_EQ(headers.message,
            "\nAn unknown error occurred.\nInformation: odd\nMethod: "
            "Fetch.continueRequest\nArguments: {'value': 7, 'headers': [{'name': 'authorization', "
            "'value': '***'}], '_timeout': 30}\nTip: This error may mean that there is a bug in "
            "the program, please inform the author of the error message and how to reproduce it, "
            "thank you.\nReport url: " +
                kVersionLine);
}

TEST_F(ErrorMapping, IgnoreSwallowsTheClassAndItsSubclassesOnly) {
  // One record for each of the ten library classes that the first test expects.
  const Json texts[] = {
      record("Cannot find context with specified id", "call_method_error"),
      record("No node found for given backend id", "call_method_error"),
      {{"error", "connection disconnected"}, {"type", "connection_error"}},
      record("alert exists.", "alert_exists"),
      record("Could not compute box model.", "call_method_error"),
      record("Cannot navigate to invalid URL", "call_method_error", {{"url", "x"}}),
      record("Frame corresponds to an opaque origin and its storage key cannot be serialized",
             "call_method_error"),
      record("Sanitizing cookie failed", "call_method_error"),
      record("Given expression does not evaluate to a function", "call_method_error"),
      record("Something odd", "call_method_error"),
  };
  for (const Json& r : texts) {
    SCOPED_TRACE(r.dump());
    // An empty kind means raise_error returned, so code after such a call must be ready to go on
    // without a result.
    EXPECT_EQ(outcome(r, false, ignore<BaseError>()).kind, "");
  }
  // These kinds are not BaseError classes, so ignoring BaseError leaves them thrown. The last row
  // needs user true: with false the same record gives a CDPError, which would be swallowed.
  const struct {
    Json result;
    bool user;
    std::string kind;
  } standard[] = {
      {record("Invalid header name", "call_method_error"), false, "value"},
      {record("'X.y' wasn't found", "call_method_error"), false, "runtime"},
      {record("timeout", "timeout"), false, "timeout"},
      {record("Something odd", "call_method_error"), true, "runtime"},
  };
  for (const auto& c : standard) {
    SCOPED_TRACE(c.result.dump());
    EXPECT_EQ(outcome(c.result, c.user, ignore<BaseError>()).kind, c.kind);
  }

  // Gives PageDisconnectedError, so ignoring that class swallows it, while ignoring an unrelated
  // class or passing an empty Ignore does not.
  const Json no_target = record("No target with given id found", "call_method_error");
  EXPECT_EQ(outcome(no_target, false, ignore<PageDisconnectedError>()).kind, "");
  EXPECT_EQ(outcome(no_target, false, ignore<ElementLostError>()).kind, "PageDisconnectedError");
  EXPECT_EQ(
      outcome(record("alert exists.", "alert_exists"), false, ignore<PageDisconnectedError>()).kind,
      "AlertExistsError");
  EXPECT_EQ(outcome(no_target, false, Ignore()).kind, "PageDisconnectedError");
}

TEST_F(ErrorMapping, ComposesInTheActiveLanguage) {
  // Takes effect for the next message raised, overriding the "en" set by the fixture.
  Settings::set_language("cn");
  const Outcome got = outcome(record("timeout", "timeout", {}, "Page.navigate"));
  EXPECT_EQ(got.kind, "timeout");
  // Labels and the opening sentence are translated; the error text, method and arguments stay as
  // recorded.
  EXPECT_EQ(got.message,
            "\n超时，可能是浏览器卡了。\n详情: timeout\n方法: Page.navigate\n参数: {'_timeout': "
            "30}\n版本: 4.1.1.2");
}

}  // namespace
