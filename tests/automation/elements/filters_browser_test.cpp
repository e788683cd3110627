// The filters of browser element lists against a real headless Chromium: the
// conditions both kinds share, computed styles and DOM properties, the
// placeholders of the tab, and readings that fail.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "automation/elements/chromium_element.h"
#include "automation/elements/filters.h"
#include "automation/elements/none_element.h"
#include "automation/errors.h"
#include "automation/functions/settings.h"
#include "common/errors.h"
#include "tests/automation/chromium_base_fixture.h"
#include "tests/automation/elements/filter_cases.h"

namespace {

using automation::ChromiumElementsList;
using automation::ChromiumFilter;
using automation::Found;
using automation::NoneElement;
using automation::Settings;
using filter_cases::Condition;
using filter_cases::names;
using Names = std::vector<std::string>;

class BrowserFilters : public testing_support::TabTest {
 protected:
  static void SetUpTestSuite() {
    TabTest::SetUpTestSuite();
    server_->server().Get("/filters", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string("<html><head><title>filters</title></head><body>") +
                          filter_cases::kMarkup +
                          "<svg id='svg'><text>t</text></svg></body></html>",
                      "text/html");
    });
  }
  void TearDown() override {
    Settings::set_raise_when_ele_not_found(false);
    TabTest::TearDown();
  }

  // a, "Alpha", b, c, d of a fresh tab on the fixture page.
  ChromiumElementsList list() {
    tab_ = open_tab();
    EXPECT_TRUE(tab_->get(url("/filters")));
    return filter_cases::fixture_list(ChromiumElementsList(tab_->eles("xpath://*[@id='box']/*")));
  }

  std::shared_ptr<testing_support::TestTab> tab_;
};

TEST_F(BrowserFilters, EachCondition) {
  ChromiumElementsList items = list();
  std::vector<filter_cases::Case> cases = filter_cases::common_cases();
  const std::vector<filter_cases::Case> browser_only = {
      {"style equal", {Condition::style, "color", "rgb(255, 0, 0)"}, {"c"}},
      {"style differs: texts dropped",
       {Condition::style, "color", "rgb(255, 0, 0)", false},
       {"a", "b", "d"}},
      {"property text", {Condition::property, "id", "b"}, {"b"}},
      {"property number", {Condition::property, "tabIndex", -1}, {"a", "b", "c", "d"}},
      {"property number given as text", {Condition::property, "tabIndex", "-1"}, {}},
      {"property undefined equals none",
       {Condition::property, "noSuchMember", common::Value()},
       {"a", "b", "c", "d"}},
  };
  cases.insert(cases.end(), browser_only.begin(), browser_only.end());
  for (const auto& c : cases) filter_cases::check_case(items, c);
}

TEST_F(BrowserFilters, ChainsPlaceholdersAndTheSwitch) {
  ChromiumElementsList items = list();
  ChromiumFilter f = items.filter().tag("p").style("color", "rgb(255, 0, 0)", false).text("ALPHA");
  EXPECT_EQ(names(f), Names{"b"});
  EXPECT_EQ(f._list().owner(), items.owner());
  EXPECT_EQ(items.size(), 5u);

  // A failed pick is the tab's placeholder, marked with the condition.
  Found missing = items.filter_one()(2).style("color", "rgb(255, 0, 0)");
  auto placeholder = missing.as<NoneElement>();
  ASSERT_TRUE(placeholder);
  EXPECT_EQ(placeholder->method, "style()");
  EXPECT_EQ(common::repr(placeholder->args),
            "{'name': 'color', 'value': 'rgb(255, 0, 0)', 'equal': True, 'index': 2}");
  EXPECT_EQ(placeholder->_none_ele_return_value(), tab_->_none_ele_return_value());
  Found no_property = items.filter_one().property("id", "zz");
  ASSERT_TRUE(no_property.as<NoneElement>());
  EXPECT_EQ(no_property.as<NoneElement>()->method, "property()");

  Settings::set_raise_when_ele_not_found(true);
  EXPECT_THROW(items.filter_one().property("id", "zz"), automation::ElementNotFoundError);
  EXPECT_EQ(items.filter().property("id", "zz").size(), 0u);
}

TEST_F(BrowserFilters, AFailedReadingKeepsTheList) {
  ChromiumElementsList items = list();
  // An svg element has no rendered text to search in.
  ChromiumElementsList with_svg(items.owner(), {items[0], Found(tab_->ele("#svg"))});
  ASSERT_EQ(with_svg.size(), 2u);
  ChromiumFilter f = with_svg.filter();
  EXPECT_THROW(f.text("t"), common::TypeError);
  EXPECT_EQ(f.size(), 2u);
  // Equality needs no text: the svg simply differs.
  EXPECT_EQ(names(f.text("t", false, false)), (Names{"a", "svg"}));
}

TEST_F(BrowserFilters, ListsOfAnElementsRelatives) {
  list();
  auto box = tab_->ele("#box").as<automation::ChromiumElement>();
  ASSERT_TRUE(box);
  ChromiumFilter f = box->children().filter().attr("class", "k").tag("span");
  EXPECT_EQ(names(f), Names{"c"});
  EXPECT_EQ(f._list().owner(), tab_);
  EXPECT_EQ(filter_cases::name_of(box->children().filter_one()(2).text("Alpha")), "c");
}

// A list that came back short or empty says so when it is indexed past its
// end: the index and the size, whichever way the list was made.
TEST_F(BrowserFilters, IndexingPastTheEndSaysTheIndexAndTheSize) {
  ChromiumElementsList items = list();
  ASSERT_EQ(items.size(), 5u);
  const struct {
    const char* name;
    std::function<void()> index;
    const char* message;
  } rows[] = {
      {"a lookup that found nothing", [&] { (void)tab_->eles("css:.nothing-here", 0)[0]; },
       "list index out of range: index 0, list size 0"},
      {"a list filtered to nothing", [&] { (void)items.filter().tag("table")[-1]; },
       "list index out of range: index -1, list size 0"},
      {"a search that found nothing", [&] { (void)items.search({.tag = "table"})[0]; },
       "list index out of range: index 0, list size 0"},
      {"a full list past its end", [&] { (void)items[5]; },
       "list index out of range: index 5, list size 5"},
      {"a full list before its start", [&] { (void)items.element(-6); },
       "list index out of range: index -6, list size 5"},
      {"a narrowed list past its end", [&] { (void)items.filter().attr("class", "k")[2]; },
       "list index out of range: index 2, list size 2"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    try {
      row.index();
      ADD_FAILURE() << "no error";
    } catch (const std::out_of_range& e) {
      EXPECT_STREQ(e.what(), row.message);
    }
  }
}

}  // namespace
