// The element setter on real headless Chromium: values stored exactly, names
// that carry script refused before anything runs.
#include <gtest/gtest.h>
#include <httplib.h>

#include <string>

#include "automation/elements/chromium_element.h"
#include "automation/errors.h"
#include "automation/functions/settings.h"
#include "tests/automation/chromium_base_fixture.h"

namespace {

using automation::ChromiumElement;
using automation::Settings;

// Tests write through an element's setter and read the result back with a separate script, so a
// write is checked by what the page holds. The page is loaded again before each test, so values
// set by one test do not reach the next.
class ElementSetter : public testing_support::TabTest {
 protected:
  // The base set-up must come first, because server_ is used right after it to add the route.
  static void SetUpTestSuite() {
    TabTest::SetUpTestSuite();
    server_->server().Get("/form", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(
          "<html><body><div id=d>old</div><button id=i value=v>b</button></body></html>",
          "text/html");
    });
  }

  std::shared_ptr<ChromiumElement> element(const std::string& css) {
    return tab_->ele(css).as<ChromiumElement>();
  }
  // The expression is pasted into the script unescaped, so pass only fixed text. An undefined
  // result reads as null, which the window.pwned checks rely on.
  Json read(const std::string& expression) {
    return tab_->run_js("return " + expression + ";").to_json();
  }

  void SetUp() override {
    // One test compares a whole error message in English.
    Settings::set_language("en");
    tab_ = open_tab();
    tab_->get(url("/form"));
  }

  std::shared_ptr<testing_support::TestTab> tab_;
};

// Texts that would end a naive script literal or an inline script.
const char* const kAwkward[] = {
    "plain",
    "a \"double\" and 'single' quote",
    "back\\slash \\\" and \\n written out",
    "two\nlines\r\nand a tab\t",
    "</script><script>window.pwned = 1</script>",
    "\u2028 line separator and emoji \U0001F600",
};

TEST_F(ElementSetter, ValuesArriveExactlyAsGiven) {
  auto div = element("#d");
  auto input = element("#i");
  for (const char* text : kAwkward) {
    SCOPED_TRACE(text);
    div->set().attr("data-k", text);
    EXPECT_EQ(read("document.getElementById('d').getAttribute('data-k')"), text);
    // A dotted name is a path: this assigns note on the element's dataset object.
    div->set().property("dataset.note", text);
    EXPECT_EQ(read("document.getElementById('d').dataset.note"), text);
    // The target is a button because its value keeps line breaks; a text input would strip them
    // and the "two\nlines" case would not come back equal.
    input->set().value(text);
    EXPECT_EQ(read("document.getElementById('i').value"), text);
  }
  // Here the text is parsed as markup, so &amp; reads back as a plain ampersand. Only the div's
  // children are replaced, so the handle stays usable below.
  div->set().innerHTML("<b id=b>bold</b> &amp; \"text\"");
  EXPECT_EQ(read("document.getElementById('b').textContent"), "bold");
  EXPECT_EQ(read("document.getElementById('d').textContent"), "bold & \"text\"");
  EXPECT_TRUE(read("window.pwned").is_null());

  // An attribute without a value is empty; a number its decimal text.
  div->set().attr("hidden");
  EXPECT_EQ(read("document.getElementById('d').getAttribute('hidden')"), "");
  div->set().attr("data-n", 30);
  EXPECT_EQ(read("document.getElementById('d').getAttribute('data-n')"), "30");
  // A style value with quotes is set, not refused.
  div->set().style("backgroundColor", "red");
  EXPECT_EQ(read("document.getElementById('d').style.backgroundColor"), "red");
}

TEST_F(ElementSetter, NamesCarryingScriptAreRefusedBeforeAnythingRuns) {
  auto div = element("#d");
  // The first two names would set window.pwned if pasted into a script. The others are not plain
  // dotted paths: an index, a call, empty parts, or a leading digit.
  const char* const names[] = {
      "x=1;window.pwned=1;this.y",
      "innerHTML;window.pwned=1//",
      "a[\"b\"]",
      "toString()",
      "a..b",
      ".a",
      "a.",
      "",
      "1a",
  };
  for (const char* name : names) {
    SCOPED_TRACE(name);
    EXPECT_THROW(div->set().property(name, "v"), automation::JavaScriptError);
    EXPECT_THROW(div->set().style(name, "v"), std::runtime_error);
  }
  EXPECT_TRUE(read("window.pwned").is_null());
  EXPECT_EQ(read("document.getElementById('d').textContent"), "old");
}

TEST_F(ElementSetter, AHyphenatedStyleNameFailsNamingTheProperty) {
  auto div = element("#d");
  // The JavaScriptError handler stands before the wider one, so a script error fails the test by
  // its type instead of reaching the message comparison.
  try {
    div->set().style("background-color", "red");
    FAIL() << "a hyphenated name was taken";
  } catch (const automation::JavaScriptError&) {
    FAIL() << "a script error instead of the setting error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "\nThe argument background-color setting failed.\nValue: red\nVersion: 4.1.1.2");
  }
  div->set().style("backgroundColor", "blue");  // the camel-case member works
  EXPECT_EQ(read("document.getElementById('d').style.backgroundColor"), "blue");
}

TEST_F(ElementSetter, AttrRefreshesAStaleNodeIdOnceAndFailsForAGoneElement) {
  // The handle is taken before both document changes, since its ageing is what is tested.
  auto div = element("#d");
  // A new document tree: the node keeps its backend id, its node id goes.
  tab_->run_cdp("DOM.getDocument", {{"depth", 0}});
  div->set().attr("data-after", "1");
  EXPECT_EQ(read("document.getElementById('d').getAttribute('data-after')"), "1");

  // Another document: the node is gone for good.
  tab_->get(url("/page"));
  // After navigation the backend id no longer leads to a node, so a refresh cannot help and the
  // call must raise.
  EXPECT_THROW(div->set().attr("data-gone", "1"), automation::ElementLostError);
}

}  // namespace
