// Tab objects, one per tab id, against real headless Chromium.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "automation/base/websocket.h"
#include "automation/browser/chromium.h"
#include "automation/browser/chromium_setter.h"
#include "automation/browser/chromium_tab.h"
#include "automation/dual/mix_tab.h"
#include "automation/functions/settings.h"
#include "automation/units/scroller.h"
#include "automation/units/states.h"
#include "tests/automation/browser_test_options.h"
#include "tests/support/eventually.h"
#include "tests/support/work_dir.h"

namespace {

using automation::Chromium;
using automation::ChromiumTab;
using automation::Settings;
using browser_testing::launch_options;
using testing_support::eventually;

class TabObject : public ::testing::Test {
 protected:
  void SetUp() override { browser_ = Chromium::create(launch_options()); }
  void TearDown() override {
    Settings::set_singleton_tab_obj(true);
    if (browser_) browser_->quit(5, true);
  }

  testing_support::WorkDir work_;
  std::shared_ptr<Chromium> browser_;
};

TEST_F(TabObject, OneObjectPerTabIdMadeByItsBrowser) {
  auto tab = browser_->_new_tab({}, false);
  EXPECT_EQ(tab->chromium(), browser_);
  EXPECT_EQ(ChromiumTab::create(browser_, tab->tab_id()), tab);
  EXPECT_EQ(ChromiumTab::_find(tab->tab_id()), tab);
  EXPECT_EQ(tab->to_string(),
            "<ChromiumTab browser_id=" + browser_->id() + " tab_id=" + tab->tab_id() + ">");
}

TEST_F(TabObject, ScrollSettingsReachTheTabsScrollUnit) {
  auto tab = browser_->new_tab();
  EXPECT_FALSE(tab->scroll()._wait_complete());
  tab->set().scroll().smooth();
  EXPECT_TRUE(tab->scroll()._wait_complete());
  EXPECT_EQ(
      tab->run_js("document.documentElement.style.scrollBehavior", {}, {.as_expr = true}).value(),
      "smooth");
  tab->set().scroll().wait_complete(false);
  EXPECT_FALSE(tab->scroll()._wait_complete());
}

TEST_F(TabObject, ATabClosedFromOutsideLeavesTheRegistry) {
  auto tab = browser_->new_tab();
  const std::string id = tab->tab_id();
  browser_->_run_cdp("Target.closeTarget", {{"targetId", id}});
  EXPECT_TRUE(eventually([&] { return !ChromiumTab::_find(id); }));
  EXPECT_TRUE(eventually([&] { return !tab->driver()->is_running(); }));
  // A new object can be made for another tab while the old one is held.
  auto next = browser_->new_tab();
  EXPECT_NE(next, tab);
}

TEST_F(TabObject, WithTheSingletonSwitchOffEveryConstructionIsNew) {
  auto tab = browser_->new_tab();
  Settings::set_singleton_tab_obj(false);
  auto second = ChromiumTab::create(browser_, tab->tab_id());
  auto third = ChromiumTab::create(browser_, tab->tab_id());
  EXPECT_NE(second, tab);
  EXPECT_NE(third, second);
  EXPECT_EQ(ChromiumTab::_find(tab->tab_id()), third);
  EXPECT_TRUE(std::holds_alternative<std::string>(browser_->latest_tab()));
}

TEST_F(TabObject, ATabThatCannotAttachLeavesNothingRegistered) {
  EXPECT_THAT([&] { ChromiumTab::create(browser_, "0123456789ABCDEF0123456789ABCDEF"); },
              testing::ThrowsMessage<automation::WebSocketBadStatusError>(
                  testing::StrEq("Handshake status 500 Internal Server Error")));
  EXPECT_FALSE(ChromiumTab::_find("0123456789ABCDEF0123456789ABCDEF"));
  // And the next construction for the id does not hang on it.
  EXPECT_THAT([&] { ChromiumTab::create(browser_, "0123456789ABCDEF0123456789ABCDEF"); },
              testing::ThrowsMessage<automation::WebSocketBadStatusError>(
                  testing::StrEq("Handshake status 500 Internal Server Error")));
}

}  // namespace
