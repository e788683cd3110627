// A tab's element search against a fake DevTools endpoint, for what a real
// browser will not do on demand: a connection that breaks exactly at the
// first or at a repeated search.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>

#include "automation/base/driver.h"
#include "automation/base/timeout.h"
#include "automation/errors.h"
#include "automation/tab/chromium_base.h"
#include "automation/units/browser_link.h"
#include "automation/units/states.h"
#include "tests/automation/chromium_base_fixture.h"
#include "tests/automation/fake_browser_link.h"
#include "tests/support/fake_devtools.h"

namespace {

using testing_support::FakeBrowserLink;
using testing_support::FakeDevTools;

// A loaded page with an empty document whose searches find nothing; the
// connection breaks at search number `break_at` (0: never).
class SearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    endpoint_.set_responder([this](const Json& c) -> std::vector<std::string> {
      const std::string method = c.value("method", "");
      Json result = Json::object();
      // A lookup's search script names its expression; the tab's other
      // scripts read the page's state.
      const bool search =
          method == "Runtime.evaluate" &&
          c["params"].value("expression", "").find("const q = ") != std::string::npos;
      if (search) {
        if (++searches_ == break_at_) {
          endpoint_.drop_connections();
          return {};
        }
        if (hold_searches_) {
          held_id_ = c["id"].get<long long>();
          return {};
        }
        result = {{"result", {{"type", "object"}, {"subtype", "null"}, {"value", nullptr}}}};
      } else if (auto page = testing_support::loaded_page_answer(method)) {
        result = std::move(*page);
      }
      return {Json{{"id", c["id"]}, {"result", result}}.dump()};
    });
    tab_ = automation::ChromiumBase::create<testing_support::TestTab>(
        std::make_shared<FakeBrowserLink>(endpoint_.url(),
                                          "127.0.0.1:" + std::to_string(endpoint_.port())),
        "FAKE", automation::LoadMode::normal);
  }

  FakeDevTools endpoint_;
  std::atomic<int> searches_{0};
  std::atomic<int> break_at_{0};
  std::atomic<bool> hold_searches_{false};  // searches get no reply
  std::atomic<long long> held_id_{0};
  std::shared_ptr<testing_support::TestTab> tab_;
};

TEST_F(SearchTest, TimeOutZeroMakesOneSearch) {
  EXPECT_FALSE(tab_->ele("#t", 1, 0));
  EXPECT_EQ(searches_, 1);
  EXPECT_TRUE(tab_->eles("#t", 0).empty());
  EXPECT_EQ(searches_, 2);
}

// A connection that breaks while a lookup searches reads as the broken
// connection, never as "not found".
TEST_F(SearchTest, ABreakAtTheFirstOrARepeatedSearchRaises) {
  struct Row {
    const char* name;
    double timeout;
    int break_at;
  };
  const Row rows[] = {
      {"the only search", 0, 1}, {"the first of several", 5, 1}, {"a repeat", 5, 3}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SetUp();  // a fresh tab on a new connection
    searches_ = 0;
    break_at_ = row.break_at;
    EXPECT_THROW(tab_->ele("#t", 1, row.timeout), automation::PageDisconnectedError);
    EXPECT_EQ(searches_, row.break_at);
  }
}

// The reply of a search may come after the lookup stopped waiting for it:
// the objects the browser makes for it go with their group, whose release
// follows the search.
TEST_F(SearchTest, ASearchAnsweredLateLetsGoOfItsObjects) {
  hold_searches_ = true;
  while (endpoint_.next_received(0)) {
  }
  EXPECT_FALSE(tab_->ele("#t", 1, 0));  // the one search waits 0.5 s
  ASSERT_NE(held_id_, 0);
  std::string group, released;
  bool after = false;
  while (auto text = endpoint_.next_received(5)) {
    Json c = Json::parse(*text);
    const std::string method = c.value("method", "");
    if (method == "Runtime.evaluate" && c["id"] == held_id_.load()) {
      group = c["params"].value("objectGroup", "");
    } else if (method == "Runtime.releaseObjectGroup") {
      released = c["params"].value("objectGroup", "");
      after = !group.empty();
      break;
    }
  }
  EXPECT_FALSE(group.empty());
  EXPECT_EQ(released, group);
  EXPECT_TRUE(after);
}

}  // namespace
