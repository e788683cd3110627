// Mouse and keyboard input of one tab from several threads at once against a
// real headless Chromium: each click's press and release reach the page as a
// pair no other input comes between, so a button that counts its clicks
// counts every one, whatever else the other threads send meanwhile.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "automation/elements/chromium_element.h"
#include "automation/errors.h"
#include "automation/units/actions.h"
#include "automation/units/clicker.h"
#include "tests/automation/chromium_base_fixture.h"

namespace {

using automation::ChromiumElement;
using testing_support::TabTest;
using testing_support::TestTab;

// #count counts trusted clicks only (the script fallback would hide a lost
// mouse click); #other counts the chain's clicks; #field takes typing, and
// #left and #right each take one thread's.
constexpr const char* kPage = R"(<!DOCTYPE html><html><head><title>count</title><style>
body{margin:0} button{display:block;width:120px;height:40px;margin:4px}
</style></head><body>
<button id=count>count</button><button id=other>other</button><input id=field>
<input id=left><input id=right>
<script>
window.counts = {count: 0, other: 0};
for (const id of ['count', 'other'])
  document.getElementById(id).addEventListener('click', e => { if (e.isTrusted) counts[id]++; });
</script></body></html>)";

class InputThreadsTest : public TabTest {
 protected:
  static void SetUpTestSuite() {
    TabTest::SetUpTestSuite();
    server_->server().Get("/count", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kPage, "text/html");
    });
  }

  std::shared_ptr<TestTab> open_counting_tab() {
    auto tab = open_tab();
    EXPECT_TRUE(tab->get(url("/count")));
    return tab;
  }

  static int count(automation::ChromiumBase& tab, const std::string& id) {
    return tab.run_js("return counts[arguments[0]];", {id}).to_json().get<int>();
  }

  static std::shared_ptr<ChromiumElement> button(automation::ChromiumBase& tab,
                                                 const std::string& id) {
    auto e = tab.ele("#" + id).as<ChromiumElement>();
    EXPECT_TRUE(e) << id;
    return e;
  }
};

TEST_F(InputThreadsTest, ClicksFromSeveralThreadsAllLand) {
  auto tab = open_counting_tab();
  constexpr int kThreads = 4;
  constexpr int kClicks = 10;
  // Each thread its own element object, as independent callers would have.
  std::vector<std::thread> threads;
  std::atomic<int> said_clicked{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      auto b = button(*tab, "count");
      for (int i = 0; i < kClicks; ++i) {
        if (b->click()(false)) ++said_clicked;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(said_clicked.load(), kThreads * kClicks);
  EXPECT_EQ(count(*tab, "count"), kThreads * kClicks);
}

TEST_F(InputThreadsTest, ClicksLandWhileOtherThreadsTypeAndUseTheChain) {
  auto tab = open_counting_tab();
  constexpr int kClicks = 15;
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] {
      auto b = button(*tab, "count");
      for (int i = 0; i < kClicks; ++i) b->click()(false);
    });
  }
  // The chain's own clicks, a press and a release with a pause between.
  threads.emplace_back([&] {
    auto other = button(*tab, "other");
    for (int i = 0; i < kClicks; ++i) tab->actions().click(other);
  });
  // Typing into a field that is not focused by the clicks: keys only.
  threads.emplace_back([&] {
    for (int i = 0; i < kClicks; ++i) tab->actions().type("ab");
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kClicks; ++i) tab->actions().scroll(0, 0);
  });
  for (auto& th : threads) th.join();
  EXPECT_EQ(count(*tab, "count"), 2 * kClicks);
  EXPECT_EQ(count(*tab, "other"), kClicks);
}

// An element's typing focuses its field, then sends the keys: another thread's
// focus between the two would take the text into the wrong field.
TEST_F(InputThreadsTest, TextTypedFromTwoThreadsLandsInEachOnesField) {
  auto tab = open_counting_tab();
  constexpr int kRounds = 12;
  std::vector<std::thread> threads;
  for (const std::string id : {"left", "right"}) {
    threads.emplace_back([&tab, id] {
      auto field = button(*tab, id);
      try {
        for (int i = 0; i < kRounds; ++i) field->input(id.substr(0, 1));
      } catch (const automation::ElementNotFocusableError& e) {
        // The other thread's focus came between this one's focus and keys.
        ADD_FAILURE() << id << ": " << e.what();
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(button(*tab, "left")->value(), std::string(kRounds, 'l'));
  EXPECT_EQ(button(*tab, "right")->value(), std::string(kRounds, 'r'));
}

}  // namespace
