// The page object that owns a browser, against real headless Chromium.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "automation/base/timeout.h"
#include "automation/browser/browser_waiter.h"
#include "automation/browser/chromium.h"
#include "automation/browser/chromium_page.h"
#include "automation/browser/chromium_setter.h"
#include "automation/browser/chromium_tab.h"
#include "automation/errors.h"
#include "automation/units/downloader.h"
#include "automation/units/states.h"
#include "os/process.h"
#include "tests/automation/browser_test_options.h"
#include "tests/support/eventually.h"
#include "tests/support/http_server.h"
#include "tests/support/work_dir.h"

namespace {

using automation::DeveduvaZavu;
using browser_testing::launch_options;
using testing_support::eventually;

class PageObject : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.server().Get(
        R"(/page/(\w+))", [](const httplib::Request& request, httplib::Response& response) {
          std::string name = request.matches[1];
          response.set_content("<html><head><title>Page " + name + "</title></head></html>",
                               "text/html");
        });
  }

  testing_support::WorkDir work_;
  testing_support::HttpServer server_;
};

TEST_F(PageObject, OneObjectPerBrowserDrivingItsTabAndOpeningOthers) {
  auto options = launch_options();
  auto page = DeveduvaZavu::create(options, std::nullopt, 4);
  EXPECT_EQ(page->_type(), "DeveduvaZavu");
  EXPECT_TRUE(page->get(server_.url("/page/first")));
  EXPECT_EQ(page->title(), "Page first");
  EXPECT_EQ(page->chromium()->_dl_mgr()._page_id(), page->tab_id());
  EXPECT_EQ(page->browser_version(), page->chromium()->version());

  // The set handed in now names that browser: the same page object again,
  // whose timeout the second call does not change.
  auto again = DeveduvaZavu::create(options, std::nullopt, 9);
  EXPECT_EQ(again, page);
  EXPECT_EQ(page->timeout(), 4);

  // The page shares the browser's timeouts; a tab holds its own copy.
  EXPECT_EQ(page->timeouts(), page->chromium()->timeouts());
  EXPECT_EQ(page->chromium()->timeout(), 4);
  auto tab = page->new_tab(server_.url("/page/second"));
  EXPECT_EQ(tab->_type(), "ChromiumTab");
  EXPECT_EQ(tab->title(), "Page second");
  EXPECT_NE(tab->timeouts(), page->timeouts());
  EXPECT_EQ(tab->timeout(), 4);
  tab->set().timeouts(7);
  EXPECT_EQ(tab->timeout(), 7);
  EXPECT_EQ(page->timeout(), 4);
  page->set().timeouts(5);
  EXPECT_EQ(page->chromium()->timeout(), 5);
  EXPECT_EQ(tab->timeout(), 7);
  page->set().retry_times(6);
  EXPECT_EQ(page->chromium()->retry_times(), 6);

  EXPECT_EQ(page->tabs_count(), 2);
  EXPECT_EQ(page->get_tab(std::nullopt, {.title = "Page second"}), tab);
  EXPECT_EQ(page->get_tab_id(std::nullopt, {.url = "/page/second"}), tab->tab_id());
  tab->close();
  EXPECT_EQ(page->tabs_count(), 1);

  auto pid = page->process_id();
  page->quit();
  EXPECT_FALSE(page->chromium()->states().is_alive());
  ASSERT_TRUE(pid);
  EXPECT_TRUE(eventually([&] { return !os::is_alive(*pid); }));
}

TEST_F(PageObject, CloseLeavesTheRegistryAndASecondCloseFails) {
  auto options = launch_options();
  auto page = DeveduvaZavu::create(options);
  auto other = page->new_tab(server_.url("/page/other"));  // keeps the browser open
  page->close();
  EXPECT_FALSE(page->driver()->is_running());
  EXPECT_THROW(page->close(), automation::PageDisconnectedError);
  // A new page object for that browser, bound to its first tab now.
  auto next = DeveduvaZavu::create(options);
  EXPECT_NE(next, page);
  EXPECT_EQ(next->tab_id(), other->tab_id());
  EXPECT_EQ(next->chromium(), page->chromium());
  next->quit();
}

TEST_F(PageObject, WaitsForANewTabAtBrowserLevel) {
  auto page = DeveduvaZavu::create(launch_options());
  EXPECT_FALSE(page->wait().new_tab(0.2));
  // The wait takes the newest tab at its start as its reference, so it must
  // be under way before the tab appears.
  auto waiting = std::async(std::launch::async, [&] { return page->wait().new_tab(15); });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  Json made = page->chromium()->_run_cdp("Target.createTarget", {{"url", ""}});
  auto id = waiting.get();
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, made.at("targetId").get<std::string>());
  page->quit();
}

}  // namespace
