// Page scripts of a tab while its page is still loading: a document that has
// committed but never reaches DOMContentLoaded (its body stalls after the
// first bytes) is there to run on in every load mode, a script can stop the
// load it runs in, and a dialog the loading page opens refuses the script at
// once.
#include <future>
#include <string>

#include "automation/errors.h"
#include "tests/automation/chromium_base_fixture.h"
#include "tests/support/misbehaving_server.h"

namespace {

using automation::LoadMode;
using testing_support::seconds_since;
using testing_support::TabTest;
using Clock = std::chrono::steady_clock;

class ScriptsDuringLoads : public TabTest {
 protected:
  static void SetUpTestSuite() {
    TabTest::SetUpTestSuite();
    // The head and the start of the body, then nothing until the suite ends.
    stalling_ = new testing_support::MisbehavingServer([](auto& connection) {
      const bool dialog = connection.path().find("dialog") != std::string::npos;
      connection.send(
          "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nConnection: close\r\n\r\n"
          "<html><head><title>stalled</title></head><body><p id=t>text</p>" +
          std::string(dialog ? "<script>alert('loading')</script>" : ""));
      connection.wait(30);
    });
  }
  static void TearDownTestSuite() {
    delete stalling_;
    stalling_ = nullptr;
    TabTest::TearDownTestSuite();
  }
  static inline testing_support::MisbehavingServer* stalling_ = nullptr;
};

TEST_F(ScriptsDuringLoads, AScriptRunsAtOnceOnACommittedDocumentThatNeverFinishes) {
  for (LoadMode mode : {LoadMode::none, LoadMode::eager, LoadMode::normal}) {
    SCOPED_TRACE(std::string(automation::to_string(mode)));
    auto tab = open_tab(mode);
    ASSERT_TRUE(tab->get(url("/page?title=before")));
    // Mode none returns at once; the others wait, and the scripts come from
    // another thread meanwhile.
    auto going = std::async(std::launch::async, [&] {
      return tab->get(stalling_->url("/stalled"), {.retry = 0, .timeout = 20});
    });
    ASSERT_TRUE(testing_support::eventually([&] {
      return tab->run_cdp("Runtime.evaluate", {{"expression", "document.title"}})["result"].value(
                 "value", "") == "stalled";
    }));
    for (const char* script : {"return document.title;", "window.stop(); return document.title;"}) {
      SCOPED_TRACE(script);
      const auto start = Clock::now();
      EXPECT_EQ(tab->run_js(script).value(), "stalled");
      // Far below the tab's base time-out of 5 s.
      EXPECT_LT(seconds_since(start), 1.5);
    }
    // The script stopped the load: the navigation ends without its time-out.
    ASSERT_EQ(going.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    going.get();
    EXPECT_EQ(tab->run_js("return document.readyState;").value(), "complete");
    close_target(target_);
    target_.clear();
  }
}

TEST_F(ScriptsDuringLoads, ADialogOpenedByALoadingPageRefusesTheScriptAtOnce) {
  auto tab = open_tab(LoadMode::none);
  ASSERT_TRUE(tab->get(url("/page?title=before")));
  ASSERT_TRUE(tab->get(stalling_->url("/stalled?dialog"), {.retry = 0}));
  // Sent at once, while the document commits and then opens its dialog: it
  // runs before the dialog or is refused, never held by it.
  const auto start = Clock::now();
  try {
    tab->run_js("return 1;");
  } catch (const automation::AlertExistsError&) {
  }
  EXPECT_LT(seconds_since(start), 1.5);
  ASSERT_TRUE(testing_support::eventually([&] { return tab->states().has_alert(); }));
  const auto again = Clock::now();
  EXPECT_THROW(tab->run_js("return 1;"), automation::AlertExistsError);
  EXPECT_LT(seconds_since(again), 1.5);
  tab->handle_alert(true);
  EXPECT_EQ(tab->run_js("return document.title;").value(), "stalled");
}

}  // namespace
