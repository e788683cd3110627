// The page-level lookup's not-found policy, over a page whose search finds
// nothing, and the results lookups hand back.
#include <gtest/gtest.h>

#include "automation/base/base.h"
#include "automation/errors.h"
#include "automation/functions/settings.h"

namespace {

using automation::Found;
using automation::FoundList;
using automation::Lookup;
using automation::Settings;

// A page whose search finds nothing, and records what it was asked.
class EmptyPage : public automation::BasePage {
 public:
  double timeout() const override { return 7; }
  Lookup _find_elements(const automation::Locator&, double timeout, std::optional<int> index, bool,
                        std::optional<bool>) override {
    searched_timeout = timeout;
    if (!index) return FoundList(weak_from_this());
    return Found::not_found();
  }
  double searched_timeout = -1;
};

struct RaiseSwitch {
  explicit RaiseSwitch(bool on) { Settings::set_raise_when_ele_not_found(on); }
  ~RaiseSwitch() { Settings::set_raise_when_ele_not_found(false); }
};

TEST(PageLookup, NothingFoundGivesAPlaceholderCarryingTheCall) {
  auto page = std::make_shared<EmptyPage>();
  Found r = page->ele("#none", 2, 0.5);
  EXPECT_FALSE(r);
  EXPECT_TRUE(r.is_not_found());
  EXPECT_EQ(r.method(), "ele()");
  EXPECT_EQ(common::repr(r.args()), "{'locator': '#none', 'index': 2, 'timeout': 0.5}");
  // No time-out given: the page's own is used, and shown.
  r = (*page)("#none");
  EXPECT_EQ(page->searched_timeout, 7);
  EXPECT_EQ(common::repr(r.args()), "{'locator': '#none', 'index': 1, 'timeout': 7}");
  // All matches: an empty list, never an error.
  RaiseSwitch on(true);
  EXPECT_TRUE(page->eles("#none").empty());
}

TEST(PageLookup, RaisingFollowsTheCallerThenTheSwitch) {
  auto page = std::make_shared<EmptyPage>();
  struct Row {
    bool switch_on;
    std::optional<bool> raise_err;
    bool raises;
  };
  for (const Row& row : {Row{false, std::nullopt, false}, Row{false, true, true},
                         Row{true, std::nullopt, true}, Row{true, false, false}}) {
    RaiseSwitch s(row.switch_on);
    auto call = [&] { return page->_ele("#none", {.raise_err = row.raise_err, .method = "x()"}); };
    if (row.raises) {
      EXPECT_THROW(call(), automation::ElementNotFoundError);
    } else {
      EXPECT_NO_THROW(call());
    }
  }
}

TEST(PageLookup, AnEmptyLocatorIsRefusedWhateverTheCallerSays) {
  auto page = std::make_shared<EmptyPage>();
  EXPECT_THROW(page->_ele("", {.raise_err = false}), automation::ElementNotFoundError);
  page->searched_timeout = -1;
  EXPECT_THROW(page->ele(std::string()), automation::ElementNotFoundError);
  EXPECT_EQ(page->searched_timeout, -1);  // nothing was searched
}

TEST(PageLookup, TruthOfResults) {
  EXPECT_FALSE(Found());
  EXPECT_FALSE(Found::number(0));
  EXPECT_TRUE(Found::number(3));
  EXPECT_FALSE(Found::text(""));
  EXPECT_TRUE(Found::text("a"));
  EXPECT_FALSE(Found::boolean(false));
  // A title lookup on a page without elements gives nothing.
  auto page = std::make_shared<EmptyPage>();
  EXPECT_EQ(page->title(), std::nullopt);
}

}  // namespace
