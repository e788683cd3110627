// The window unit on a Chromium with a window, under a private X server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <system_error>

#include "automation/browser/chromium_page.h"
#include "automation/browser/chromium_setter.h"
#include "automation/configs/chromium_options.h"
#include "automation/functions/settings.h"
#include "automation/units/rect.h"
#include "tests/app/xvfb.h"
#include "tests/support/eventually.h"
#include "tests/support/work_dir.h"

namespace {

using automation::DeveduvaZavu;
using testing_support::eventually;

class WindowUnit : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    xvfb_ = new testing_support::Xvfb;
    auto options = std::make_shared<automation::ChromiumOptions>(false);
    options->set_browser_path("/usr/bin/chromium").auto_port();
    for (const char* arg : {"--disable-gpu", "--no-first-run", "--disable-background-networking",
                            "--disable-component-update", "--disable-sync", "--window-position=0,0",
                            "--window-size=900,700"}) {
      options->set_argument(arg);
    }
    if (geteuid() == 0) options->set_argument("--no-sandbox");
    page_ = DeveduvaZavu::create(options);
  }
  static void TearDownTestSuite() {
    page_->quit(5, true);
    page_.reset();
    delete xvfb_;
  }
  void SetUp() override { automation::Settings::set_language("en"); }

  static Json bounds() { return page_->run_cdp("Browser.getWindowForTarget").at("bounds"); }
  static std::string state() { return bounds().value("windowState", ""); }

  static inline testing_support::Xvfb* xvfb_ = nullptr;
  static inline std::shared_ptr<DeveduvaZavu> page_;
};

// A bare X server has no window manager to maximise or iconify a window;
// full screen and the normal state are the browser's own, and the normal
// pre-step shows in what maximising a full-screen window leaves.
TEST_F(WindowUnit, EachStateAsTheBrowserReportsIt) {
  auto window = page_->set().window();
  window.full();
  EXPECT_TRUE(eventually([] { return state() == "fullscreen"; })) << state();
  window.normal();
  EXPECT_TRUE(eventually([] { return state() == "normal"; })) << state();
  window.full();
  ASSERT_TRUE(eventually([] { return state() == "fullscreen"; })) << state();
  window.max();  // out of full screen first
  EXPECT_TRUE(eventually([] { return state() != "fullscreen"; })) << state();
  window.mini();
  window.normal();
  EXPECT_TRUE(eventually([] { return state() == "normal"; })) << state();
}

// Linux reports a window's own bounds: what is asked is what the window
// becomes, and what the tab reads back.
TEST_F(WindowUnit, SizeAndLocationAreTheWindowsOwn) {
  auto window = page_->set().window();
  window.size(800, 600);
  EXPECT_TRUE(eventually([] {
    const Json b = bounds();
    return b["width"] == 800 && b["height"] == 600;
  })) << bounds();
  EXPECT_EQ(page_->rect().window_size(), (automation::Point{800, 600}));
  window.location(100, 50);
  EXPECT_TRUE(eventually([] {
    const Json b = bounds();
    return b["left"] == 100 && b["top"] == 50;
  })) << bounds();
  EXPECT_EQ(page_->rect().window_location(), (automation::Point{100, 50}));
  window.size(std::nullopt, 500);  // the width stays
  EXPECT_TRUE(eventually([] {
    const Json b = bounds();
    return b["width"] == 800 && b["height"] == 500;
  })) << bounds();
}

TEST_F(WindowUnit, HidingIsForWindowsOnly) {
  auto window = page_->set().window();
  EXPECT_THROW(window.hide(), std::system_error);
  EXPECT_THROW(window.show(), std::system_error);
}

}  // namespace
