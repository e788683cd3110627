// A dialog the browser did not announce on a connection (it opened before the
// connection attached), marked by the tab that found it.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "automation/base/driver.h"
#include "tests/support/eventually.h"
#include "tests/support/fake_devtools.h"

namespace {

using automation::Driver;
using testing_support::eventually;
using testing_support::FakeDevTools;
using testing_support::seconds_since;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr double kLong = 20;

std::vector<std::string> silent(const Json&) { return {}; }

TEST(DriverUnannouncedDialog, AMarkedDialogBlocksLikeAnAnnouncedOneUntilItCloses) {
  FakeDevTools endpoint;
  endpoint.set_responder(silent);
  auto driver = Driver::create("T1", endpoint.url());

  // A command already waiting gives up once the mark is made.
  auto waiting =
      std::async(std::launch::async, [&] { return driver->run("Runtime.evaluate", {}, kLong); });
  ASSERT_TRUE(endpoint.next_received().has_value());
  const auto marked = Clock::now();
  EXPECT_TRUE(driver->mark_dialog_open(driver->dialog_events()));
  EXPECT_TRUE(driver->alert_flag());
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(waiting.get()["type"], "alert_exists");
  EXPECT_LT(seconds_since(marked), kLong / 2);
  EXPECT_EQ(driver->run("Input.dispatchKeyEvent", {}, kLong)["type"], "alert_exists");

  // The browser's report of the closing ends it.
  endpoint.send(R"({"method": "Page.javascriptDialogClosed", "params": {"result": true}})");
  EXPECT_TRUE(eventually([&] { return !driver->alert_flag(); }));
  EXPECT_EQ(driver->run("Runtime.evaluate", {}, 0.3)["type"], "timeout");
}

TEST(DriverUnannouncedDialog, AMarkAfterTheBrowsersOwnReportChangesNothing) {
  FakeDevTools endpoint;
  auto driver = Driver::create("T1", endpoint.url());
  const auto seen = driver->dialog_events();
  // The dialog closed (or opened) after the caller looked: its report holds.
  endpoint.send(R"({"method": "Page.javascriptDialogClosed", "params": {"result": false}})");
  ASSERT_TRUE(eventually([&] { return driver->dialog_events() != seen; }));
  EXPECT_FALSE(driver->mark_dialog_open(seen));
  EXPECT_FALSE(driver->alert_flag());

  endpoint.send(R"({"method": "Page.javascriptDialogOpening", "params": {"type": "alert"}})");
  ASSERT_TRUE(eventually([&] { return driver->alert_flag(); }));
  EXPECT_FALSE(driver->mark_dialog_open(seen));
  EXPECT_TRUE(driver->alert_flag());
}

}  // namespace
