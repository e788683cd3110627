// What the download manager sends a real headless Chromium, counted by a
// recording relay between the browser object and the browser: nothing before
// a download folder is set, the download behaviour with the browser's own
// folder at the first folder and at every browser-wide one, nothing for a
// tab's folder once downloads are taken over.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "automation/browser/chromium.h"
#include "automation/browser/chromium_setter.h"
#include "automation/browser/chromium_tab.h"
#include "automation/configs/chromium_options.h"
#include "automation/dual/mix_tab.h"
#include "automation/functions/settings.h"
#include "automation/units/downloader.h"
#include "tests/support/chromium.h"
#include "tests/support/devtools_relay.h"
#include "tests/support/work_dir.h"

namespace {

using testing_support::DevToolsRelay;

TEST(RelayedDownloads, TheDownloadBehaviourGoesOutWithTheBrowsersFolder) {
  automation::Settings::set_language("en");
  testing_support::WorkDir work;
  testing_support::Chromium chromium;
  DevToolsRelay relay(chromium.port());
  auto options = std::make_shared<automation::ChromiumOptions>(false);
  options->set_local_port(relay.port()).headless();
  auto browser = automation::Chromium::create(options);
  auto tab = browser->new_tab();
  const std::string browser_target = browser->id();

  // A new manager does not talk to the browser.
  EXPECT_EQ(relay.count("Browser.setDownloadBehavior"), 0u);
  EXPECT_FALSE(browser->_dl_mgr()._running());

  browser->set().download_path(work.path() / "first");
  auto sent = [&] {
    std::vector<Json> params;
    for (const auto& c : relay.commands())
      if (c.method == "Browser.setDownloadBehavior") params.push_back(c.params);
    return params;
  };
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0].at("downloadPath"), (work.path() / "first").string());
  EXPECT_EQ(sent()[0].at("behavior"), "allowAndName");
  EXPECT_EQ(sent()[0].at("eventsEnabled"), true);

  // A tab's folder only changes its row; the browser keeps its folder.
  tab->set().download_path(work.path() / "tab");
  EXPECT_EQ(sent().size(), 1u);
  EXPECT_EQ(browser->_dl_mgr().get_tab_settings(tab->tab_id()).path,
            (work.path() / "tab").string());

  // Every browser-wide folder is sent again.
  browser->set().download_path(work.path() / "second");
  ASSERT_EQ(sent().size(), 2u);
  EXPECT_EQ(sent()[1].at("downloadPath"), (work.path() / "second").string());
  EXPECT_EQ(browser->_dl_mgr()._tmp_path(), (work.path() / "second").string());

  tab.reset();
  browser->quit(5, true);
}

}  // namespace
