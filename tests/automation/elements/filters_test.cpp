// The filters of static element lists: every condition as a narrowing and as
// picks, chains, the placeholders' calls, the not-found switch, and readings
// that fail.
#include "automation/elements/filters.h"

#include <gtest/gtest.h>

#include "automation/elements/none_element.h"
#include "automation/elements/session_element.h"
#include "automation/errors.h"
#include "automation/functions/settings.h"
#include "tests/automation/elements/filter_cases.h"

namespace {

using automation::Found;
using automation::NoneElement;
using automation::SessionElementsList;
using automation::SessionFilter;
using automation::SessionFilterOne;
using automation::Settings;
using filter_cases::names;
using Names = std::vector<std::string>;

// Computed styles and DOM properties are conditions of browser lists only.
template <class F>
concept ReadsStyles = requires(F f) {
  f.style("color", common::Value(), true);
  f.property("id", common::Value(), true);
};
static_assert(!ReadsStyles<SessionFilter> && !ReadsStyles<SessionFilterOne>);
static_assert(ReadsStyles<automation::ChromiumFilter> &&
              ReadsStyles<automation::ChromiumFilterOne>);

class StaticFilters : public ::testing::Test {
 protected:
  void TearDown() override { Settings::set_raise_when_ele_not_found(false); }

  // a, "Alpha", b, c, d.
  static SessionElementsList list() {
    Found box = std::get<Found>(automation::make_session_ele(filter_cases::kMarkup));
    return filter_cases::fixture_list(SessionElementsList(box->children()));
  }
};

TEST_F(StaticFilters, EachCondition) {
  SessionElementsList items = list();
  for (const auto& c : filter_cases::common_cases()) filter_cases::check_case(items, c);
}

TEST_F(StaticFilters, ChainsNarrowTheResultOfTheOneBefore) {
  SessionElementsList items = list();
  SessionFilter f = items.filter().tag("p").text("Alpha");
  EXPECT_EQ(names(f), Names{"a"});
  EXPECT_EQ(f._list().owner(), items.owner());
  // A fresh filter starts from every item; indexing and slices of the
  // current list count from 0.
  SessionFilter again = items.filter().attr("class", "k");
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(filter_cases::name_of(again[0]), "a");
  EXPECT_EQ(filter_cases::name_of(again[-1]), "c");
  EXPECT_THROW(again[2], std::out_of_range);
  EXPECT_EQ(names(again.slice(1)), Names{"c"});
  EXPECT_EQ(again.get().texts(),
            (std::vector<std::optional<std::string>>{"Alpha and more", "Alpha"}));
  // The getter keeps the list it read even when the filter narrows on.
  auto getter = again.get();
  again.tag("i");
  EXPECT_EQ(again.size(), 0u);
  EXPECT_EQ(getter.attrs("id").size(), 2u);
  // A filter made from a temporary list keeps it.
  auto kept = list().filter();
  kept.tag("span");
  EXPECT_EQ(names(kept), Names{"c"});
}

TEST_F(StaticFilters, PlaceholdersCarryTheCall) {
  SessionElementsList items = list();
  struct Row {
    Found picked;
    const char* method;
    const char* args;
  };
  const Row rows[] = {
      // The first item alone, a p: a tag that must differ finds none.
      {items.slice(0, 1).filter_one().tag("P", false), "tag()",
       "{'name': 'p', 'equal': False, 'index': 1}"},
      {items.filter_one()(3).tag("p"), "tag()", "{'name': 'p', 'equal': True, 'index': 3}"},
      {items.filter_one()(-1).attr("class", "k"), "attr()",
       "{'name': 'class', 'value': 'k', 'equal': True, 'index': -1}"},
      {items.filter_one().attr("data-n", 5), "attr()",
       "{'name': 'data-n', 'value': 5, 'equal': True, 'index': 1}"},
      {items.filter_one().text("zz", false, true), "text()",
       "{'text': 'zz', 'fuzzy': False, 'contain': True, 'index': 1}"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.method);
    auto placeholder = row.picked.as<NoneElement>();
    ASSERT_TRUE(placeholder);
    EXPECT_FALSE(row.picked);
    EXPECT_EQ(placeholder->method, row.method);
    EXPECT_EQ(common::repr(placeholder->args), row.args);
  }
  // With the switch on, picks raise with the call; narrowings never do.
  Settings::set_raise_when_ele_not_found(true);
  try {
    items.filter_one()(2).tag("i");
    FAIL();
  } catch (const automation::ElementNotFoundError& e) {
    EXPECT_EQ(common::repr(e.kwargs().at(0).second), "'tag()'");
    EXPECT_EQ(common::repr(e.kwargs().at(1).second), "{'name': 'i', 'equal': True, 'index': 2}");
  }
  EXPECT_EQ(items.filter().tag("q").size(), 0u);
  EXPECT_TRUE(items.filter_one().tag("i"));  // a hit still comes back
}

TEST_F(StaticFilters, AFailedReadingEndsTheCondition) {
  // An item that is no element and no text cannot be read as an element.
  SessionElementsList items = list();
  SessionElementsList odd(items.owner(), {items[0], Found::number(3), items[2]});
  SessionFilter f = odd.filter();
  EXPECT_THROW(f.tag("p"), automation::ElementNotFoundError);
  EXPECT_EQ(f.size(), 3u);  // the list it had
  // A pick reads nothing after its match.
  EXPECT_EQ(filter_cases::name_of(odd.filter_one().tag("p")), "a");
}

}  // namespace
