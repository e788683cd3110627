// The state conditions of browser filters and the search of browser lists
// and filters, against a real headless Chromium: each state picked and
// narrowed, chains, the search's "or" and its placeholders.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "automation/elements/chromium_element.h"
#include "automation/elements/filters.h"
#include "automation/elements/none_element.h"
#include "common/value.h"
#include "tests/automation/chromium_base_fixture.h"
#include "tests/automation/elements/filter_cases.h"

namespace {

using automation::ChromiumElementsList;
using automation::ChromiumFilter;
using automation::Found;
using automation::NoneElement;
using automation::SearchArgs;
using automation::StateReading;
using filter_cases::name_of;
using filter_cases::names;
using Names = std::vector<std::string>;

// Each element isolates one state: c2 is disabled but still has a box, h1 has no box, t1 has a box
// but no text, and n1 has box and text but takes no pointer events. The select is shown as a list
// of three rows so that its option has a box of its own. A change here shifts the expected names
// in the tests below.
constexpr const char* kStates = R"html(<html><head><title>states</title></head><body>
<input data-s id="c1" type="checkbox" checked>
<input data-s id="c2" type="checkbox" disabled>
<select size="3"><option data-s id="o1" selected>one</option></select>
<div data-s id="h1" style="display:none">hidden</div>
<div data-s id="t1" style="width:10px;height:10px"></div>
<button data-s id="b1">Go</button>
<div data-s id="n1" style="width:10px;height:10px;pointer-events:none">x</div>
</body></html>)html";

class StateSearch : public testing_support::TabTest {
 protected:
  static void SetUpTestSuite() {
    TabTest::SetUpTestSuite();
    // The base set-up has to come first, as the route is added through server_. It is added once
    // for the suite, while each call of list() opens a new tab on it.
    server_->server().Get("/states", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kStates, "text/html");
    });
  }

  // c1, the text item "txt", c2, o1, h1, t1, b1, n1 of a fresh tab.
  ChromiumElementsList list() {
    tab_ = open_tab();
    EXPECT_TRUE(tab_->get(url("/states")));
    // XPath results come in document order, which the expected name lists below rely on.
    ChromiumElementsList found(tab_->eles("xpath://*[@data-s]"));
    EXPECT_EQ(found.size(), 7u);
    std::vector<Found> items(found.begin(), found.end());
    // The text item goes in second place, making eight items. It is in none of the expected
    // results, so each condition has to pass over it, whether it asks for true or false.
    items.insert(items.begin() + 1, Found::text("txt"));
    // The new list keeps the found list's owner, which the tests compare with the owner of
    // filtered lists.
    return ChromiumElementsList(found.owner(), items);
  }

  // Kept in the fixture so that the tab outlives list(); the last test also reads its setting.
  std::shared_ptr<testing_support::TestTab> tab_;
};

struct StateCase {
  StateReading reading;
  const char* method;  // the placeholder's method
  Names agree;         // with equal true; the others agree with equal false
};

// The rows show where states part: c2 and n1 are displayed and have a box but are not clickable,
// and h1 counts as enabled though it is hidden.
const StateCase kStateCases[] = {
    {StateReading::is_displayed, "is_displayed()", {"c1", "c2", "o1", "t1", "b1", "n1"}},
    {StateReading::is_checked, "is_checked()", {"c1"}},
    {StateReading::is_selected, "is_selected()", {"o1"}},
    {StateReading::is_enabled, "is_enabled()", {"c1", "o1", "h1", "t1", "b1", "n1"}},
    {StateReading::is_clickable, "is_clickable()", {"c1", "o1", "t1", "b1"}},
    {StateReading::has_rect, "has_rect()", {"c1", "c2", "o1", "t1", "b1", "n1"}},
};

// The state method of the reading, on a one-match or a list filter.
template <class F>
decltype(auto) by_method(F& f, StateReading reading, bool equal) {
  // The returned type is whatever the filter's method returns, so one helper serves both kinds of
  // filter. The returns must all deduce the same type for a given F.
  switch (reading) {
    case StateReading::is_displayed:
      return f.displayed(equal);
    case StateReading::is_checked:
      return f.checked(equal);
    case StateReading::is_selected:
      return f.selected(equal);
    case StateReading::is_enabled:
      return f.enabled(equal);
    case StateReading::is_clickable:
      return f.clickable(equal);
    // Leaves the switch for the return below it, so that the function ends in a return. With no
    // default label, a compiler can warn about a reading that is not handled.
    case StateReading::has_rect:
      break;
  }
  return f.have_rect(equal);
}

TEST_F(StateSearch, EachStatePickedAndNarrowed) {
  ChromiumElementsList items = list();
  const Names all = {"c1", "c2", "o1", "h1", "t1", "b1", "n1"};
  for (const auto& c : kStateCases) {
    for (bool equal : {true, false}) {
      SCOPED_TRACE(std::string(c.method) + (equal ? " true" : " false"));
      Names expected;
      // Walking `all` keeps list order, and equal false takes the complement: is_checked gives c1
      // for true and the other six elements for false.
      for (const auto& name : all) {
        bool agrees = std::find(c.agree.begin(), c.agree.end(), name) != c.agree.end();
        if (agrees == equal) expected.push_back(name);
      }
      // A new filter is taken for each case, so that one condition does not narrow the next.
      ChromiumFilter narrowed = items.filter();
      EXPECT_EQ(names(by_method(narrowed, c.reading, equal)), expected);
      EXPECT_EQ(narrowed._list().owner(), items.owner());
      // Indexes count from 1 among the matching items, not among all items, and a new one-match
      // filter is taken for each lookup.
      for (std::size_t i = 0; i < expected.size(); ++i) {
        auto one = items.filter_one();
        EXPECT_EQ(name_of(by_method(one(static_cast<int>(i) + 1), c.reading, equal)), expected[i]);
      }
      auto one = items.filter_one();
      // One past the last match gives a placeholder instead of an element. For is_checked true
      // there is one match, so index 2 is asked for and the arguments read {'equal': True,
      // 'index': 2}.
      Found missing = by_method(one(static_cast<int>(expected.size()) + 1), c.reading, equal);
      auto placeholder = missing.as<NoneElement>();
      ASSERT_TRUE(placeholder);
      EXPECT_EQ(placeholder->method, c.method);
      EXPECT_EQ(common::repr(placeholder->args),
                std::string("{'equal': ") + (equal ? "True" : "False") +
                    ", 'index': " + std::to_string(expected.size() + 1) + "}");
    }
  }
  // Still the seven elements and the text item: filtering has not shrunk the source list.
  EXPECT_EQ(items.size(), 8u);
}

TEST_F(StateSearch, ConditionsChain) {
  ChromiumElementsList items = list();
  EXPECT_EQ(names(items.filter().displayed().enabled(false)), Names{"c2"});
  // The box condition drops h1, clickable(false) then leaves c2 and n1, and the tag leaves n1.
  EXPECT_EQ(names(items.filter().have_rect().clickable(false).tag("div")), Names{"n1"});
  // The clickable items are c1, o1, t1 and b1, so the second is o1.
  EXPECT_EQ(name_of(items.filter_one()(2).clickable()), "o1");
}

TEST_F(StateSearch, SearchJoinsItsCriteriaByOr) {
  ChromiumElementsList items = list();
  // An item matches when at least one given criterion fits, and it appears once, in list order:
  // "clickable false or no box" finds h1 by both criteria but lists it once. With no criteria
  // nothing can fit. The tag "BUTTON" finds b1, so case does not matter, and h1 counts as having
  // text though it is hidden.
  struct Case {
    const char* name;
    SearchArgs args;
    Names expected;
  } cases[] = {
      {"none given matches nothing", {}, {}},
      {"hidden or a button", {.displayed = false, .tag = "BUTTON"}, {"h1", "b1"}},
      {"checked or selected", {.checked = true, .selected = true}, {"c1", "o1"}},
      {"not enabled", {.enabled = false}, {"c2"}},
      {"clickable false or no box", {.clickable = false, .have_rect = false}, {"c2", "h1", "n1"}},
      {"no text", {.have_text = false}, {"c1", "c2", "t1"}},
      {"text or a div", {.have_text = true, .tag = "div"}, {"o1", "h1", "t1", "b1", "n1"}},
      {"a tag nothing has", {.tag = "table"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChromiumFilter found = items.search(c.args);
    EXPECT_EQ(names(found), c.expected);
    EXPECT_EQ(found._index(), 1);
    EXPECT_EQ(found._list().owner(), items.owner());
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ(name_of(items.search_one(static_cast<int>(i) + 1, c.args)), c.expected[i]);
    }
    // With no expected matches this asks for index 1, so an empty result gives a placeholder too.
    auto placeholder =
        items.search_one(static_cast<int>(c.expected.size()) + 1, c.args).as<NoneElement>();
    ASSERT_TRUE(placeholder);
    EXPECT_EQ(placeholder->method, "filter()");
  }
  EXPECT_EQ(items.size(), 8u);
}

TEST_F(StateSearch, AFiltersSearchLeavesTheFilter) {
  ChromiumElementsList items = list();
  ChromiumFilter shown = items.filter().displayed();
  ChromiumFilter found = shown.search({.have_text = true});
  EXPECT_EQ(names(found), (Names{"o1", "b1", "n1"}));
  // The search gave a filter of its own; `shown` still holds its six items.
  EXPECT_EQ(names(shown), (Names{"c1", "c2", "o1", "t1", "b1", "n1"}));
  EXPECT_EQ(name_of(shown.search_one(2, {.have_text = true})), "b1");
  auto placeholder = shown.search_one(1, {.checked = false, .tag = "Table"}).as<NoneElement>();
  ASSERT_FALSE(placeholder);  // c2 is not checked
  // `shown` holds six items, so index 9 is past the end whatever matches.
  placeholder = shown.search_one(9, {.checked = false, .tag = "Table"}).as<NoneElement>();
  ASSERT_TRUE(placeholder);
  // The arguments list each criterion, with None for those not given and the tag as the caller
  // spelled it; the index is not among them.
  EXPECT_EQ(common::repr(placeholder->args),
            "{'displayed': None, 'checked': False, 'selected': None, 'enabled': None, "
            "'clickable': None, 'have_rect': None, 'have_text': None, 'tag': 'Table'}");
  EXPECT_EQ(placeholder->_none_ele_return_value(), tab_->_none_ele_return_value());
}

}  // namespace
