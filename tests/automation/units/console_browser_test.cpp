// The console capture of a real tab: messages the page logs, the three ways
// of taking them, and capture going on across a new connection.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "automation/browser/chromium.h"
#include "automation/configs/chromium_options.h"
#include "automation/functions/settings.h"
#include "automation/units/console.h"
#include "tests/automation/chromium_base_fixture.h"
#include "tests/support/devtools_relay.h"

namespace {

using automation::Console;
using automation::ConsoleData;
using Clock = std::chrono::steady_clock;

class ConsoleBrowserTest : public testing_support::TabTest {
 protected:
  static void SetUpTestSuite() {
    // The browser object reaches the browser only through a relay that
    // counts the commands.
    server_ = new testing_support::HttpServer;
    chromium_ = new testing_support::Chromium;
    relay_ = new testing_support::DevToolsRelay(chromium_->port());
    auto options = std::make_shared<automation::ChromiumOptions>(false);
    options->set_local_port(relay_->port()).headless();
    browser_ = automation::Chromium::create(options);
    automation::Settings::set_language("en");
    server_->server().Get("/logs", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(
          "<html><head><title>logs</title></head><body><script>"
          "console.log('word');console.log(JSON.stringify({a: 1, b: [2]}));console.log(42);"
          "</script></body></html>",
          "text/html");
    });
  }

  static void TearDownTestSuite() {
    browser_.reset();
    delete relay_;
    relay_ = nullptr;
    TabTest::TearDownTestSuite();
  }

  // The "Console.enable" commands sent on the test's tab.
  std::size_t enables() const { return relay_->count("Console.enable", target_); }

  static inline testing_support::DevToolsRelay* relay_ = nullptr;

  static void log(automation::ChromiumBase& tab, const std::string& text) {
    tab.run_js("console.log(arguments[0]);", {text});
  }
};

TEST_F(ConsoleBrowserTest, MessagesOfAPageAreTakenInOrderWithTheirBodies) {
  auto tab = open_tab();
  Console& console = tab->console();
  EXPECT_TRUE(console.messages().empty());
  console.start();
  tab->get(url("/logs"));
  ASSERT_TRUE(testing_support::eventually([&] { return console.wait(0.1).has_value(); }));
  // The first came through `wait`; the other two are queued.
  std::vector<ConsoleData> rest;
  ASSERT_TRUE(testing_support::eventually([&] {
    for (auto& m : console.messages()) rest.push_back(m);
    return rest.size() >= 2;
  }));
  ASSERT_EQ(rest.size(), 2u);
  EXPECT_EQ(rest[0].body(), (Json{{"a", 1}, {"b", {2}}}));
  EXPECT_EQ(rest[1].body(), 42);
  EXPECT_EQ(rest[1].level(), "log");
  EXPECT_EQ(rest[1].source(), "console-api");
  EXPECT_EQ(enables(), 1);
}

TEST_F(ConsoleBrowserTest, WaitAndStepsFollowTheirWindows) {
  auto tab = open_tab();
  Console& console = tab->console();
  EXPECT_THROW(console.wait(), std::runtime_error);
  EXPECT_FALSE(console.steps().next());
  console.start();
  log(*tab, "queued");
  // A time-out of 0 gives nothing at once, even with a message queued.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(console.wait(0));
  auto queued = console.wait(5);
  ASSERT_TRUE(queued);
  EXPECT_EQ(queued->text(), "queued");
  EXPECT_FALSE(console.wait(0.3));

  // A message logged while the consumer dwells on the one before is still
  // yielded: the window starts again at each request.
  std::vector<std::string> seen;
  log(*tab, "one");
  for (const ConsoleData& message : console.steps(1)) {
    seen.push_back(message.text().get<std::string>());
    if (seen.size() == 1) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      log(*tab, "two");
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"one", "two"}));

  // Without a time-out the wait ends with the message that came.
  log(*tab, "later");
  auto later = console.wait();
  ASSERT_TRUE(later);
  EXPECT_EQ(later->text(), "later");

  console.stop();
  EXPECT_FALSE(console.listening());
  EXPECT_THROW(console.wait(1), std::runtime_error);
  EXPECT_FALSE(console.steps(1).next());
}

TEST_F(ConsoleBrowserTest, StopKeepsMessagesAndStartEmptiesThemWithoutEnablingAgain) {
  auto tab = open_tab();
  Console& console = tab->console();
  console.start();
  log(*tab, "kept");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  console.stop();
  log(*tab, "unseen");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto kept = console.messages();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].text(), "kept");

  log(*tab, "dropped");
  console.start();
  console.start();
  EXPECT_TRUE(console.messages().empty());
  EXPECT_EQ(enables(), 1);
  EXPECT_FALSE(console._not_enabled());
}

TEST_F(ConsoleBrowserTest, CaptureGoesOnAfterReconnect) {
  auto tab = open_tab();
  Console& console = tab->console();
  console.start();
  tab->reconnect();
  // Once on the first connection, once on the new one.
  EXPECT_EQ(enables(), 2);
  log(*tab, "after");
  auto after = console.wait(5);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->text(), "after");
  // A unit that is not capturing enables nothing on a new connection.
  console.stop();
  tab->reconnect();
  EXPECT_EQ(enables(), 2);
}

}  // namespace
