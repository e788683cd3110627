// What several locators against one time-out and frame lookups send to a
// real headless Chromium, counted by a recording relay between the browser
// object and the browser: one search script per lookup, found locators left alone
// in later passes, nothing at a negative time-out, and a frame's name
// reaching the search as a literal.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "automation/base/locator.h"
#include "automation/base/lookups.h"
#include "automation/elements/none_element.h"
#include "tests/automation/chromium_base_fixture.h"
#include "tests/automation/relayed_tab_fixture.h"
#include "tests/support/devtools_relay.h"

namespace {

using automation::FindHit;
using automation::Found;
using automation::LookupMap;
using testing_support::DevToolsRelay;
using testing_support::seconds_since;
using Clock = std::chrono::steady_clock;

constexpr const char* kPage = R"html(<html><head><title>relayed</title></head><body>
<p id="p1">one</p><p id="p2">two</p><iframe id="f" name="f" src="about:blank"></iframe>
<div id="box"><i id="i1">x</i></div>
</body></html>)html";

class RelayedLookups : public testing_support::RelayedTabTest {
 protected:
  static void SetUpTestSuite() { start_suite("/relayed", kPage); }
  static void TearDownTestSuite() { stop_suite(); }

  // The searches the tab sent since the last `clear`, by query, in order: the
  // expression each search script holds as its literal.
  std::vector<std::string> queries() const {
    std::vector<std::string> out;
    for (const auto& c : relay_->commands(target_)) {
      if (c.method != "Runtime.evaluate") continue;
      const std::string script = c.params.value("expression", "");
      const std::size_t from = script.find("const q = ");
      const std::size_t to = script.find(";\n", from);
      if (from == std::string::npos || to == std::string::npos) continue;
      out.push_back(Json::parse(script.substr(from + 10, to - from - 10)).get<std::string>());
    }
    return out;
  }
  static std::string query_of(const char* locator) {
    return automation::get_loc(locator).expression;
  }
  std::map<std::string, int> counts() const {
    std::map<std::string, int> out;
    for (const auto& q : queries()) ++out[q];
    return out;
  }
};

TEST_F(RelayedLookups, OneSearchPerLookupAndFoundLocatorsLeftAlone) {
  // Time-out 0: one pass, one search for every occurrence.
  automation::get_eles({"#p1", "#none", "#p1"}, *tab_, false, true, 0);
  EXPECT_EQ(queries(),
            (std::vector<std::string>{query_of("#p1"), query_of("#none"), query_of("#p1")}));

  // A negative time-out searches nothing.
  relay_->clear();
  automation::get_eles({"#p1", "#none"}, *tab_, false, true, -1);
  EXPECT_TRUE(queries().empty());

  // A short time-out: the found ones once, the missing one in every pass,
  // and no return before the deadline.
  relay_->clear();
  auto start = Clock::now();
  LookupMap map = std::get<LookupMap>(tab_->find({"#p1", "#none", "#p2"}, false, true, 0.5));
  EXPECT_GE(seconds_since(start), 0.5);
  auto n = counts();
  EXPECT_EQ(n[query_of("#p1")], 1);
  EXPECT_EQ(n[query_of("#p2")], 1);
  EXPECT_GE(n[query_of("#none")], 2);
  EXPECT_LE(n[query_of("#none")], 11);  // a pass at most every 0.05 s
  EXPECT_FALSE(std::get<Found>(*map.at("#none")));

  // any_one: the pass ends at the first hit; later locators are not searched.
  relay_->clear();
  FindHit hit = std::get<FindHit>(tab_->find({"#none", "#p2", "#p1"}, true, true, 5));
  ASSERT_TRUE(hit);
  EXPECT_EQ(queries(), (std::vector<std::string>{query_of("#none"), query_of("#p2")}));
}

TEST_F(RelayedLookups, AFrameNameReachesTheSearchAsALiteral) {
  const std::string name = "x\" or \"1\"=\"1";
  Found f = tab_->get_frame(name, 0);
  EXPECT_FALSE(f);
  ASSERT_EQ(queries().size(), 1u);
  const std::string literal = automation::_quotes_escape(name);
  EXPECT_EQ(queries()[0], "//*[(name()=\"iframe\" or name()=\"frame\") and (@name=" + literal +
                              " or @id=" + literal + ")]");
}

TEST_F(RelayedLookups, BelowAnElementOneSearchScriptPerLookup) {
  Found box = tab_->ele("#box");
  ASSERT_TRUE(box);
  // The search scripts sent, by whether their expression names i1 or none.
  auto searched = [&] {
    std::map<std::string, int> out;
    for (const auto& c : relay_->commands(target_)) {
      if (c.method != "Runtime.callFunctionOn") continue;
      const std::string args = c.params.value("arguments", Json::array()).dump();
      if (args.find("i1") != std::string::npos) ++out["i1"];
      if (args.find("none") != std::string::npos) ++out["none"];
    }
    return out;
  };
  relay_->clear();
  box->find({"#i1", "#none"}, false, true, 0);
  EXPECT_EQ(searched(), (std::map<std::string, int>{{"i1", 1}, {"none", 1}}));

  relay_->clear();
  auto start = Clock::now();
  box->find({"#i1", "#none"}, false, true, 0.4);
  EXPECT_GE(seconds_since(start), 0.4);
  auto n = searched();
  EXPECT_EQ(n["i1"], 1);
  EXPECT_GE(n["none"], 2);
  EXPECT_LE(n["none"], 9);  // a pass at most every 0.05 s
}

}  // namespace
