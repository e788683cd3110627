// Locators against a real page in headless Chromium: what each translation
// selects through document.evaluate (XPath) and querySelectorAll (CSS), with
// the expression handed to the page as a script argument, and what the tab's
// own lookup gives for the locator. And the CSS-to-XPath translation of
// standard selectors, and of complex selectors inside ":is()" and
// ":where()", selecting what the browser's own CSS engine selects.
#include <fstream>
#include <string>
#include <vector>

#include "automation/base/locator.h"
#include "automation/errors.h"
#include "automation/functions/css_to_xpath.h"
#include "tests/automation/chromium_base_fixture.h"
#include "tests/automation/functions/locator_rows.h"

namespace {

using automation::get_loc;
using automation::Locator;
using automation::ScriptArg;
using automation::SelectorPair;

const std::filesystem::path kData = std::filesystem::path(REELHARBOR_TEST_DATA_DIR) / "locator";

constexpr const char* kByXpath = R"(
  const r = document.evaluate(arguments[0], document, null,
                              XPathResult.ORDERED_NODE_SNAPSHOT_TYPE, null);
  const out = [];
  for (let i = 0; i < r.snapshotLength; i++) {
    const n = r.snapshotItem(i);
    out.push(n.id || '<' + n.localName + '>');
  }
  return out;)";

constexpr const char* kByCss = R"(
  try {
    return Array.from(document.querySelectorAll(arguments[0]),
                      n => n.id || '<' + n.localName + '>');
  } catch (e) {
    return 'refused';
  })";

class LocatorPage : public testing_support::TabTest {
 protected:
  static void SetUpTestSuite() {
    TabTest::SetUpTestSuite();
    server_->serve_folder(kData, "/locator");
  }

  void SetUp() override {
    tab_ = open_tab();
    ASSERT_TRUE(tab_->get(url("/locator/page.html")));
  }

  // What a selector pair selects on the page: the ids, or "refused" for a
  // CSS selector the browser does not accept.
  Json selected(const SelectorPair& p) {
    const char* script = p.kind == "xpath" ? kByXpath : kByCss;
    return tab_->run_js(script, {ScriptArg(p.expression)}).to_json();
  }

  // What the tab's lookup gives for a locator, named as `selected` names it.
  Json looked_up(const Locator& loc) {
    Json out = Json::array();
    for (const automation::Found& f : tab_->eles(loc, 0)) {
      const std::string id = f->attr("id").value_or("");
      out.push_back(id.empty() ? "<" + f->tag() + ">" : id);
    }
    return out;
  }

  std::shared_ptr<testing_support::TestTab> tab_;
};

using locator_rows::Ids;
using locator_rows::Row;

std::string shown(const Locator& loc) { return common::repr(loc.to_value()); }

TEST_F(LocatorPage, EveryXpathModeFormSelectsWhatItSays) {
  const std::vector<Row> rows = locator_rows::xpath_mode_rows();
  const Json all = selected({"xpath", "//*"});
  for (const Row& r : rows) {
    SCOPED_TRACE(shown(r.loc));
    const SelectorPair p = get_loc(r.loc);
    ASSERT_EQ(p.kind, "xpath") << p.expression;
    const Json want = r.ids == Ids{"*"} ? all : Json(r.ids);
    EXPECT_EQ(selected(p), want) << p.expression;
    EXPECT_EQ(looked_up(r.loc), want) << p.expression;
  }
}

TEST_F(LocatorPage, TheCssModeSelectsWhatItSaysOrIsRefused) {
  const std::vector<Row> rows = {
      {".foo", {"main"}},
      {".:foo", {"main", "p1"}},
      {"#p1", {"p1"}},
      {"#^li", {"list", "li1", "li2", "li3", "li4", "li5"}},
      {"@title=a@b", {"p4"}},
      {"@title=日本語", {"p5"}},
      {"@title=it's", {"p2"}},
      {R"(@title=say "hi")", {"p1"}},
      {R"(@title=a\b)", {"p3"}},
      {"@data-x^y=z", {"p3"}},
      {"@href$.pdf", {"a1"}},
      {"@class", {"main", "p1", "p2", "a1", "x.y", "p6", "li1", "li2", "li4"}},
      {"@a.b", {}},
      {"tag:li@class^a", {"li1", "li2"}},
      {"tag:LI", {"li1", "li2", "li3", "li4", "li5", "only"}},
      {"@@class=a@@id=li1", {"li1"}},
      {"@|id=li1@|id=li4", {"li1", "li4"}},
      {"@@class:a@!id=li1", {"p1", "p2", "li2"}},
      {"@!tag()=ul@@class:b", {"p1", "p2", "li2", "li4"}},
      {"@|tag()=ol@|tag()=ul", {"list", "single"}},
      {"tag:li@|class=b@|id=li5", {"li4", "li5"}},
      {"@@", {}},
      {"", {"*"}},
      {"css:ol > li", {"only"}},
      {"text=five", {"5", "li5"}},
      {Locator::Pair{"id", "x.y"}, {"x.y"}},
      {Locator::Pair{"class name", "x y"}, {}},
      {Locator::Pair{"class name", "x"}, {"x.y"}},
      {Locator::Pair{"name", "q"}, {"p4"}},
      {Locator::Pair{"tag name", "OL"}, {"single"}},
      {Locator::Pair{"link text", "Hi, you!"}, {"a1"}},
      {Locator::Pair{"partial link text", "Hi"}, {"a1", "a2"}},
  };
  const Json all = selected({"css selector", "*"});
  for (const Row& r : rows) {
    SCOPED_TRACE(shown(r.loc));
    const SelectorPair p = get_loc(r.loc, false, true);
    const Json want = r.ids == Ids{"*"} ? all : Json(r.ids);
    EXPECT_EQ(selected(p), want) << p.kind << " " << p.expression;
    // The tab's lookup of the pair this mode made.
    EXPECT_EQ(looked_up(Locator::Pair{p.kind, p.expression}), want)
        << p.kind << " " << p.expression;
  }
  // Values CSS does not take as written: a leading digit.
  for (const Locator& refused : {Locator(std::pair{"id", 5}), Locator("#5"), Locator("@id=5")}) {
    SCOPED_TRACE(shown(refused));
    const SelectorPair p = get_loc(refused, false, true);
    EXPECT_EQ(p.kind, "css selector");
    EXPECT_EQ(selected(p), "refused") << p.expression;
  }
}

TEST_F(LocatorPage, TranslatedStandardSelectorsSelectWhatTheBrowserSelects) {
  std::ifstream table_file(kData / "css_selectors.json");
  const Json table = Json::parse(table_file);
  ASSERT_FALSE(table.empty());
  for (const Json& row : table) {
    if (!row.value("standard", false)) continue;
    const std::string css = row.at("css");
    SCOPED_TRACE(css);
    const std::string xpath = automation::css_to_xpath(css);
    EXPECT_EQ(selected({"xpath", xpath}), selected({"css selector", css})) << xpath;
    // As the locator hands it to relative lookups: without the leading step.
    EXPECT_EQ(selected({"xpath", "//" + get_loc("css:" + css, true).expression}),
              selected({"css selector", css}));
  }
}

// Controls disabled by their own attribute, by a disabled fieldset (but for
// those in its first legend) or by a disabled option group; an input with
// no type is a text field like any other.
TEST_F(LocatorPage, FormStatesSelectWhatTheBrowserSelects) {
  ASSERT_TRUE(tab_->get(url("/locator/forms.html")));
  for (const char* css :
       {":disabled", ":enabled", "input:disabled", "input:enabled", "fieldset :disabled",
        "#set-off :enabled", ":not(:disabled)", "option:disabled", "option:enabled",
        "fieldset:disabled", "legend :enabled", "form > :disabled"}) {
    SCOPED_TRACE(css);
    const std::string xpath = automation::css_to_xpath(css);
    const Json want = selected({"css selector", css});
    ASSERT_TRUE(want.is_array());
    EXPECT_EQ(selected({"xpath", xpath}), want) << xpath;
    EXPECT_EQ(selected({"xpath", "//" + get_loc("css:" + std::string(css), true).expression}),
              want);
  }
}

TEST_F(LocatorPage, ComplexSelectorsInsideIsAndWhereSelectWhatTheBrowserSelects) {
  for (const char* css : {"div :where(p, * span)", ":is(ul > li, p + p)", ":where(div p)",
                          "li:is(ul > *, .b)", ":is(h2 ~ p, #list li.b)", "p:is(div > .bar)",
                          "a:where(li a, #main > a[href])", ":is(form fieldset > *, ol li)"}) {
    SCOPED_TRACE(css);
    const std::string xpath = automation::css_to_xpath(css);
    const Json want = selected({"css selector", css});
    ASSERT_TRUE(want.is_array());
    EXPECT_FALSE(want.empty());
    EXPECT_EQ(selected({"xpath", xpath}), want) << xpath;
    EXPECT_EQ(looked_up("xpath:" + xpath), want) << xpath;
    EXPECT_EQ(looked_up("css:" + std::string(css)), want);
  }
}

// The browser has no ":contains()": what it selects is checked by the texts
// on the page.
TEST_F(LocatorPage, ContainsFoldsTheCaseOfLettersBeyondAscii) {
  tab_->run_js(
      "document.body.insertAdjacentHTML('beforeend', '<p id=\"u1\">\u00c9lan ZO\u00cb</p>"
      "<p id=\"u2\">\u03a3\u039f\u03a6\u0399\u0391 \u041c\u041e\u0421\u041a\u0412\u0410"
      "</p><p id=\"u3\">Stra\u00dfe \u0130stanbul</p>');");
  struct Row {
    const char* css;
    Ids ids;
  };
  const std::vector<Row> rows = {
      {"p:contains('\u00e9lan')", {"u1"}},
      {"p:contains('zo\u00eb')", {"u1"}},
      {"p:contains('\u00c9LAN')", {"u1"}},
      {"p:contains('\u03c3\u03bf\u03c6\u03b9\u03b1')", {"u2"}},
      {"p:contains('\u043c\u043e\u0441\u043a\u0432\u0430')", {"u2"}},
      {"p:contains('stra\u00dfe')", {"u3"}},
      // Foldings to several characters stay out: sharp s is no "ss", the
      // dotted capital I no "i".
      {"p:contains('strasse')", {}},
      {"p:contains('istanbul')", {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.css);
    const std::string xpath = automation::css_to_xpath(r.css);
    EXPECT_EQ(selected({"xpath", xpath}), Json(r.ids)) << xpath;
    EXPECT_EQ(looked_up("xpath:" + xpath), Json(r.ids));
  }
}

}  // namespace
