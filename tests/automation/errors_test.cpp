/*
 * Checks what the library's error classes say and how they are caught. A message is a newline, the
 * main text, one line for each detail and a version line; the tests compare it whole, for default
 * texts, filled placeholders and labelled details. The main text is settled when the error is
 * built, while labels and the version line follow the language in force when what() is called.
 * That language is shared by the whole program, so the fixture sets it to English before each
 * test. The last tests cover copies, rethrown errors and reads from several threads.
 */
#include "automation/errors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "automation/functions/settings.h"
#include "automation/functions/texts.h"

namespace {

using namespace automation;
using common::Value;

// Ends the messages read in English. The Chinese expectations and the rethrow test spell the
// number out themselves, so they must change along with it.
const std::string kVersionLine = "Version: 4.1.1.2";

// A caller's own class, below a library class.
class MyLookupError : public ElementNotFoundError {
 public:
  // Hands the base a text key of its own. With no args the text of that key becomes the main text,
  // as the last row of the message cases shows.
  explicit MyLookupError(std::vector<Value> args = {}, Details kwargs = {})
      : ElementNotFoundError("NO_SUCH_TAB", std::move(args), std::move(kwargs)) {}
};

// Hides the concrete type behind two functions, so that different classes fit in one vector and
// one loop can test them.
struct ErrorClass {
  const char* name;
  const char* english;  // default message
  std::function<void()> raise;
  std::function<bool(const std::exception&)> is_element_not_found;
};

template <class E>
ErrorClass error_class(const char* name, const char* english) {
  // The cast is done on a pointer, so another type gives null, and thus false, instead of
  // throwing.
  return {name, english, [] { throw E(); },
          [](const std::exception& e) { return dynamic_cast<const ElementNotFoundError*>(&e); }};
}

std::vector<ErrorClass> all_classes() {
  return {
      error_class<ElementNotFoundError>("ElementNotFoundError", "No element found."),
      error_class<AlertExistsError>("AlertExistsError", "An unprocessed dialog box exists."),
      error_class<ContextLostError>(
          "ContextLostError",
          "The page is refreshed. Please wait until the page is refreshed or loaded."),
      error_class<ElementLostError>(
          "ElementLostError",
          "The element object is invalid. This may be an overall refresh of the page, or a "
          "partial js refresh to replace or remove elements."),
      error_class<CDPError>("CDPError", "Method call error."),
      error_class<PageDisconnectedError>("PageDisconnectedError",
                                         "The connection to the page has been disconnected."),
      error_class<JavaScriptError>("JavaScriptError", "JavaScript running error."),
      error_class<NoRectError>("NoRectError", "This element has no location or size."),
      error_class<BrowserConnectError>("BrowserConnectError", "The browser connection fails."),
      error_class<NoResourceError>("NoResourceError",
                                   "The element has no saved content or failed to save."),
      error_class<CanNotClickError>(
          "CanNotClickError",
          "The element does not scroll to the viewport or is blocked and cannot be clicked."),
      error_class<GetDocumentError>("GetDocumentError", "Failed to obtain the document. Procedure"),
      error_class<WaitTimeoutError>("WaitTimeoutError", "Wait for failure."),
      error_class<IncorrectURLError>("IncorrectURLError", "Invalid url."),
      error_class<StorageError>("StorageError", "Cannot manipulate the currently stored data."),
      error_class<CookieFormatError>("CookieFormatError", "The cookie format is incorrect."),
      error_class<TargetNotFoundError>("TargetNotFoundError",
                                       "The specified page cannot be found."),
      error_class<LocatorError>("LocatorError", "Invalid locator format."),
      error_class<UnknownError>("UnknownError", "UNKNOWNERROR"),
  };
}

class Errors : public ::testing::Test {
 protected:
  // Needed because some tests end with Chinese set, and the thread test ends in either language.
  void SetUp() override { Settings::set_language("en"); }
};

TEST_F(Errors, EachClassShowsItsDefaultTextAndIsCaughtAsBaseErrorOnly) {
  const auto classes = all_classes();
  // Guards against a lost row; a class added to the table needs a new count here.
  ASSERT_EQ(classes.size(), 19u);
  for (const auto& c : classes) {
    SCOPED_TRACE(c.name);
    try {
      c.raise();
      ADD_FAILURE() << "nothing thrown";
    } catch (const BaseError& e) {
      EXPECT_EQ(std::string(e.what()), "\n" + std::string(c.english) + "\n" + kVersionLine);
      EXPECT_EQ(e.message(), e.what());
      // Nothing was passed to the constructor, yet there is one argument: the default text takes
      // that place.
      EXPECT_EQ(e.args().size(), 1u);
      // Siblings are not subclasses of one another.
      EXPECT_EQ(c.is_element_not_found(e), std::string(c.name) == "ElementNotFoundError");
    }
  }
}

TEST_F(Errors, DefaultTextsInChinese) {
  // This name and the "cn" used further down both select Chinese.
  Settings::set_language("zh_cn");
  EXPECT_EQ(std::string(ElementNotFoundError().what()), "\n没有找到元素。\n版本: 4.1.1.2");
  EXPECT_EQ(std::string(UnknownError().what()), "\nUNKNOWNERROR\n版本: 4.1.1.2");
  EXPECT_EQ(std::string(BaseError().what()), "\nBASEERROR\n版本: 4.1.1.2");
}

TEST_F(Errors, MessagesFromValuesAndDetails) {
  // Each message is made by a function, so the error is built inside the loop, after the language
  // has been set.
  const struct {
    const char* name;
    std::function<std::string()> message;
    std::string expected;
  } cases[] = {
      {"detail with the default text",
       [] {
         // what() points into a temporary error, so the text is copied into a string before that
         // error is destroyed.
         return std::string(ElementNotFoundError({}, {{"METHOD", "ele()"}}).what());
       },
       "\nNo element found.\nMethod: ele()\n" + kVersionLine},
      {"positional values stored as given, no lookup",
       [] { return std::string(ElementNotFoundError({"TIP"}).what()); }, "\nTIP\n" + kVersionLine},
      {"two placeholders, three values",
       [] {
         // The values fill the placeholders in order: "a" and 2 are used, and "c" is left over and
         // does not appear.
         return std::string(WaitTimeoutError({"{} and {}", "a", 2, "c"}).what());
       },
       "\na and 2\n" + kVersionLine},
      {"names that are no keys as labels",
       [] {
         // A detail name that is a known key is shown as its label, as METHOD becomes "Method"
         // above; `url` and `timeout` are not, and stand as written, in the order given.
         return std::string(
             JavaScriptError({"m"}, {{"url", "http://x/"}, {"JS", "1+1"}, {"timeout", 2.5}})
                 .what());
       },
       "\nm\nurl: http://x/\nJS: 1+1\ntimeout: 2.5\n" + kVersionLine},
      {"values in their text forms",
       [] {
         return std::string(
             CDPError({}, {{"ARGS", Value::dict({{"a", Value()}, {"b", true}})}}).what());
       },
       "\nMethod call error.\nArguments: {'a': None, 'b': True}\n" + kVersionLine},
      {"a placeholder without a value stays",
       [] {
         return std::string(NoRectError({"{} of {}", 1}).what());
       },
       "\n1 of {}\n" + kVersionLine},
      {"braces that are no placeholders stay",
       [] { return std::string(LocatorError({"tag {name: value} }"}).what()); },
       "\ntag {name: value} }\n" + kVersionLine},
      {"a main text that is no text", [] { return std::string(BaseError({42}).what()); },
       "\n42\n" + kVersionLine},
      {"a caller's subclass uses its own key", [] { return std::string(MyLookupError().what()); },
       "\nThe specified tab was not found.\n" + kVersionLine},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.message(), c.expected);
  }
}

TEST_F(Errors, CallersSubclassIsCaughtAsItsBase) {
  try {
    throw MyLookupError({}, {{"METHOD", "ele()"}});
  } catch (const ElementNotFoundError& e) {
    // The detail is still there when the error is caught by reference to its base.
    EXPECT_EQ(e.kwargs().size(), 1u);
    return;
  }
  ADD_FAILURE() << "not caught as ElementNotFoundError";
}

TEST_F(Errors, DefaultTextKeepsItsLanguageWhileLabelsFollowTheSwitch) {
  Settings::set_language("cn");
  // The main text is fixed in Chinese here, but the label TIP is looked up again by what() and
  // reads "Tip" after the switch.
  const PageDisconnectedError made_in_chinese({}, {{"TIP", "x"}});
  Settings::set_language("en");
  EXPECT_EQ(std::string(made_in_chinese.what()), "\n与页面的连接已断开。\nTip: x\n" + kVersionLine);

  const ElementNotFoundError e;
  const char* english = e.what();
  Settings::set_language("cn");
  const char* chinese = e.what();
  EXPECT_EQ(std::string(chinese), "\nNo element found.\n版本: 4.1.1.2");
  // What was handed out before stays valid and unchanged.
  EXPECT_EQ(std::string(english), "\nNo element found.\n" + kVersionLine);
  Settings::set_language("en");
  // Both sides are char pointers, so this compares addresses: a second read in English must return
  // the same buffer, not just equal text.
  EXPECT_EQ(e.what(), english);
}

TEST_F(Errors, CopiesShowTheSameMessage) {
  const IncorrectURLError original({"bad {}", "x"}, {{"url", "y"}});
  const IncorrectURLError copy = original;
  // Compares the characters, since a copy may hold its text in a buffer of its own.
  EXPECT_STREQ(copy.what(), original.what());
  std::exception_ptr held;
  try {
    throw original;
  } catch (...) {
    // Keeps the thrown copy alive after the handler ends, so that it can be thrown again below.
    held = std::current_exception();
  }
  try {
    std::rethrow_exception(held);
  } catch (const IncorrectURLError& e) {
    EXPECT_STREQ(e.what(), "\nbad x\nurl: y\nVersion: 4.1.1.2");
  }
}

TEST_F(Errors, WhatFromTwoThreadsWhileTheLanguageSwitches) {
  const BrowserConnectError error({}, {{"ADDRESS", "127.0.0.1:9222"}});
  const std::string english =
      "\nThe browser connection fails.\nAddress: 127.0.0.1:9222\n" + kVersionLine;
  // The main text stays English because the error was built in English; just the label and the
  // version line change.
  const std::string chinese =
      "\nThe browser connection fails.\n地址: 127.0.0.1:9222\n版本: 4.1.1.2";
  std::atomic<bool> stop{false};
  std::thread switcher([&] {
    // Starts with Chinese and alternates until told to stop.
    for (int i = 0; !stop; ++i) Settings::set_language(i % 2 ? "en" : "cn");
  });
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        // A message that mixed the two languages would equal neither expected text, so this also
        // catches a switch in the middle of composing one.
        const std::string text = error.what();
        EXPECT_TRUE(text == english || text == chinese) << text;
      }
    });
  }
  // The readers are joined before the stop flag is set, so the language keeps switching during all
  // their reads. The switcher must be joined too: it uses `stop` by reference, and destroying a
  // thread that is still joinable ends the program.
  for (auto& r : readers) r.join();
  stop = true;
  switcher.join();
}

}  // namespace
