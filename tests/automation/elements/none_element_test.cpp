// The not-found placeholder under both policies of its page and under the
// process-wide raise switch, without a browser.
#include "automation/elements/none_element.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "automation/elements/session_element.h"
#include "automation/errors.h"
#include "automation/functions/settings.h"

namespace {

using automation::ElementNotFoundError;
using automation::Found;
using automation::NoneElement;
using automation::Settings;

// A page that needs no browser: it overrides the time-out, and forgive() turns on its not-found
// policy with the value that misses should then answer.
class PolicyPage : public automation::BasePage {
 public:
  double timeout() const override { return 3; }
  void forgive(Json value) { _set_none_ele_policy(true, std::move(value)); }
};

// Any other exception type passes through and fails the test, so "no error" means that the call
// returned normally.
std::string message_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const ElementNotFoundError& e) {
    return e.what();
  }
  return "no error";
}

// Language and raise switch are process-wide, so both are put back after each test. English is set
// because the messages are compared word for word.
class NoneElementTest : public ::testing::Test {
 protected:
  void SetUp() override { Settings::set_language("en"); }
  void TearDown() override {
    Settings::set_language(std::nullopt);
    Settings::set_raise_when_ele_not_found(false);
  }
};

TEST_F(NoneElementTest, StrictAndForgivingAnswers) {
  auto page = std::make_shared<PolicyPage>();
  struct Row {
    std::string policy;
    Json value;  // the page's configured value when forgiving
  };
  // The rows share one page and nothing turns forgiving off again, so the strict row has to stay
  // first. Strict and "forgiving none" both carry nullptr; the policy name tells them apart.
  for (const Row& row : {Row{"strict", nullptr}, Row{"forgiving ''", ""},
                         Row{"forgiving none", nullptr}, Row{"forgiving 5", 5}}) {
    SCOPED_TRACE(row.policy);
    if (row.policy != "strict") page->forgive(row.value);
    Found f =
        NoneElement::found(page, "ele()", common::Value::dict({{"locator", "#x"}, {"index", 1}}));
    EXPECT_FALSE(f);
    auto none = f.as<NoneElement>();
    EXPECT_FALSE(*none);
    EXPECT_EQ(none->method, "ele()");  // fields read in either mode
    // Operations no listed name covers raise in either mode.
    EXPECT_EQ(message_of([&] { f->eles("x"); }),
              "\nNo element found.\nMethod: ele()\nArguments: {'locator': '#x', 'index': "
              "1}\nVersion: 4.1.1.2");
    EXPECT_NE(message_of([&] { f->child_count(); }), "no error");
    EXPECT_NE(message_of([&] { f->children(); }), "no error");
    if (row.policy == "strict") {
      for (auto call : std::vector<std::function<void()>>{
               [&] { f->text(); }, [&] { f->attr("id"); }, [&] { f->parent(); },
               [&] { f->ele("a"); }, [&] { f->html(); }, [&] { f->texts(); }}) {
        EXPECT_EQ(message_of(call),
                  "\nNo element found.\nMethod: ele()\nArguments: {'locator': '#x', 'index': "
                  "1}\nVersion: 4.1.1.2");
      }
      continue;
    }
    // What a forgiving read should give: "" stays "", the number 5 comes back as the text "5", and
    // a null value leaves this empty, so text() gives no value at all.
    std::optional<std::string> expected;
    if (row.value.is_string()) expected = row.value.get<std::string>();
    if (row.value.is_number()) expected = "5";
    EXPECT_EQ(f->text(), expected);
    EXPECT_EQ(f->attr("anything"), expected);
    // html() returns a plain string and cannot say "no value", so a null policy value reads as ""
    // here.
    EXPECT_EQ(f->html(), expected.value_or(""));
    // Navigation gives the placeholder again, so a chain ends quietly.
    Found next = f->parent(3);
    // Identity is compared, not content: the same placeholder object has to come back from the
    // navigation.
    EXPECT_EQ(next.object(), none);
    EXPECT_EQ(f->ele("#y")->child("tag:p").object(), none);
    EXPECT_EQ(f->child()->text(), expected);
  }
}

TEST_F(NoneElementTest, SettingsAreCopiedWhenMade) {
  auto page = std::make_shared<PolicyPage>();
  // Made while the page is still strict. The later forgive("") must not reach it, so it raises
  // while a placeholder made afterwards answers "".
  Found before = NoneElement::found(page);
  page->forgive("");
  EXPECT_THROW(before->text(), ElementNotFoundError);
  EXPECT_EQ(NoneElement::found(page)->text(), "");
  // Without a page there is no policy to copy, and the placeholder is strict.
  EXPECT_THROW(NoneElement::found(nullptr)->text(), ElementNotFoundError);
}

TEST_F(NoneElementTest, TheRaiseSwitchAppliesToNamedCalls) {
  Settings::set_raise_when_ele_not_found(true);
  EXPECT_NO_THROW(NoneElement::make());
  EXPECT_NO_THROW(NoneElement::make(nullptr, ""));
  // With a method name the switch raises while the placeholder is being made, before any use of
  // it. Missing arguments print as None.
  EXPECT_EQ(message_of([] { NoneElement::make(nullptr, "child()"); }),
            "\nNo element found.\nMethod: child()\nArguments: None\nVersion: 4.1.1.2");
}

TEST_F(NoneElementTest, TextForm) {
  auto none = NoneElement::make(
      nullptr, "ele()", common::Value::dict({{"locator", "//div"}, {"index", 1}, {"timeout", 10}}));
  EXPECT_EQ(none->to_string(), "<NoneElement method=ele(), locator=//div, index=1, timeout=10>");
  // The separator is written even when there are no arguments, hence the comma and space before
  // the bracket.
  EXPECT_EQ(NoneElement::make()->to_string(), "<NoneElement method=None, >");
  EXPECT_EQ(common::repr(NoneElement::make()->args), "{}");
}

TEST_F(NoneElementTest, AResultWithoutElementRaisesOnUse) {
  // A Found that holds a text has no element behind it, so the arrow leads to a raising
  // placeholder.
  Found text = Found::text("t");
  EXPECT_THROW(text->tag(), ElementNotFoundError);
  Found bare;
  // The recorded call is what the later error prints as its method and arguments.
  bare.set_call("find()", common::Value::dict({{"locator", "x"}}));
  EXPECT_EQ(message_of([&] { bare->tag(); }),
            "\nNo element found.\nMethod: find()\nArguments: {'locator': 'x'}\nVersion: 4.1.1.2");
}

}  // namespace
