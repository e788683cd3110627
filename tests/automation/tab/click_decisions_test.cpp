// What a click waits for once it is made, decided from what the browser and
// its download tracking report: which tab the click opened, whether a
// download began, under which row it is filed and that every setting is
// given back. No browser runs: the browser and its tracking are stubs, the
// click is a callable.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "automation/base/timeout.h"
#include "automation/units/click_waits.h"
#include "automation/units/download_tracking.h"
#include "automation/units/downloader.h"
#include "tests/automation/stub_browser_link.h"

namespace {

using automation::ClickDownload;
using automation::ClickDownloadOptions;
using automation::ClickFiling;
using automation::ClickingTab;
using automation::DownloadMission;
using testing_support::StubBrowserLink;
using testing_support::StubDownloadTracking;

// ---- the tab a click opened ----------------------------------------------------------

// A browser whose newest tab is whatever the test's click makes it, and
// which records what it was asked for the opened tab.
class TabsBrowser : public StubBrowserLink {
 public:
  std::optional<std::string> _newest_tab_id() const override {
    log.push_back("newest");
    return newest;
  }
  std::shared_ptr<automation::ChromiumTab> _opened_tab(bool mix,
                                                       const std::optional<std::string>& after,
                                                       std::optional<double> timeout) override {
    log.push_back("opened");
    asked_mix = mix;
    asked_after = after;
    asked_timeout = timeout;
    if (none_came) throw std::runtime_error("NO_NEW_TAB");
    return nullptr;
  }

  std::optional<std::string> newest;
  bool none_came = false;
  mutable std::vector<std::string> log;
  std::optional<bool> asked_mix;
  std::optional<std::string> asked_after;
  std::optional<double> asked_timeout;
};

TEST(ClickOpensTab, TheTabAskedForIsTheOneReportedAfterTheNewestBeforeTheClick) {
  struct Case {
    const char* name;
    std::optional<std::string> before;  // the newest tab before the click
    bool mix;
    std::optional<double> timeout;
  };
  const Case cases[] = {
      {"a tab reported before", "T1", false, 2.5},
      {"no tab reported yet", std::nullopt, false, std::nullopt},
      {"a dual-mode opener", "T7", true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TabsBrowser browser;
    browser.newest = c.before;
    // The click opens a tab at once: the browser reports it before the
    // click returns.
    auto click = [&] {
      browser.log.push_back("click");
      browser.newest = "OPENED";
    };
    automation::tab_opened_by(browser, c.mix, click, c.timeout);
    EXPECT_EQ(browser.log, (std::vector<std::string>{"newest", "click", "opened"}));
    EXPECT_EQ(browser.asked_after, c.before);
    EXPECT_EQ(browser.asked_mix, c.mix);
    EXPECT_EQ(browser.asked_timeout, c.timeout);
  }
}

TEST(ClickOpensTab, NoTabWithinTheTimeOutAndAFailedClickAreErrors) {
  TabsBrowser none;
  none.none_came = true;
  int clicks = 0;
  EXPECT_THROW(automation::tab_opened_by(
                   none, false, [&] { ++clicks; }, 0.1),
               std::runtime_error);
  EXPECT_EQ(clicks, 1);

  // A click that raises opens nothing to wait for.
  TabsBrowser failing;
  EXPECT_THROW(automation::tab_opened_by(
                   failing, false, [] { throw std::invalid_argument("not clickable"); }, 0.1),
               std::invalid_argument);
  EXPECT_EQ(failing.log, (std::vector<std::string>{"newest"}));
}

// ---- the download a click began ------------------------------------------------------

// Tracking that records every call in order, begins a download for a click
// that was made while a wait was armed, and can be told to fail a step.
class RecordingTracking : public StubDownloadTracking {
 public:
  void _take_over() override { log.push_back("take over"); }
  ClickFiling _file_click_download(const ClickDownload& request) override {
    log.push_back("file " + request.slot());
    filed.push_back(request);
    armed = true;
    ClickFiling filing{request};
    filing.old_path = "previous";
    return filing;
  }
  std::shared_ptr<DownloadMission> _wait_click_download(ClickFiling& filing,
                                                        double timeout) override {
    log.push_back("wait " + filing.request.slot());
    waited_seconds.push_back(timeout);
    if (fail_wait) throw std::runtime_error("the browser went away");
    filing.waited = true;
    if (!armed || !clicked) return nullptr;
    return std::make_shared<DownloadMission>(std::weak_ptr<automation::DownloadManager>(),
                                             filing.request.slot(), "GUID", "folder", "name",
                                             "http://127.0.0.1/file", "tmp", false);
  }
  void _give_back(const ClickFiling& filing) noexcept override {
    log.push_back("give back " + filing.request.slot());
    given_back.push_back(filing);
    armed = false;
  }

  std::vector<std::string> log;
  std::vector<ClickDownload> filed;
  std::vector<double> waited_seconds;
  std::vector<ClickFiling> given_back;
  bool armed = false;
  bool clicked = false;
  bool fail_wait = false;
};

// The browser's base time-out 9 s, the tab's 4 s.
struct DownloadFixture {
  RecordingTracking tracking;
  StubBrowserLink browser{std::make_shared<automation::Timeout>(9), &tracking};
  ClickingTab tab{"TAB", 4, false};

  std::shared_ptr<DownloadMission> click(const ClickDownloadOptions& options = {}) {
    return automation::download_begun_by(
        browser, tab,
        [&] {
          tracking.log.push_back("click");
          tracking.clicked = true;
        },
        options);
  }
};

TEST(ClickDownload, TakesOverThenFilesClicksWaitsAndGivesBackInThatOrder) {
  DownloadFixture f;
  std::shared_ptr<DownloadMission> mission = f.click();
  ASSERT_NE(mission, nullptr);
  EXPECT_EQ(mission->id(), "GUID");
  EXPECT_EQ(f.tracking.log, (std::vector<std::string>{"take over", "file TAB", "click", "wait TAB",
                                                      "give back TAB"}));
  // What is given back is what filing recorded.
  ASSERT_EQ(f.tracking.given_back.size(), 1U);
  EXPECT_EQ(f.tracking.given_back[0].old_path, "previous");
  EXPECT_TRUE(f.tracking.given_back[0].waited);
}

TEST(ClickDownload, NoDownloadBegunIsNull) {
  DownloadFixture f;
  auto mission = automation::download_begun_by(f.browser, f.tab, [] {}, {});
  EXPECT_EQ(mission, nullptr);
  EXPECT_EQ(f.tracking.log.back(), "give back TAB");
}

TEST(ClickDownload, TheRowItIsFiledUnderAndTheTimeOutItWaits) {
  struct Case {
    const char* name;
    bool page_object;
    bool new_tab;
    std::optional<double> timeout;
    std::string slot;
    double waited;
  };
  const Case cases[] = {
      {"a tab's own download", false, false, std::nullopt, "TAB", 4},
      {"a download in a tab the click opens", false, true, std::nullopt, "browser", 9},
      {"the page object's download", true, false, std::nullopt, "browser", 9},
      {"the page object's, in a new tab", true, true, std::nullopt, "browser", 9},
      {"a tab's, with its own time-out", false, false, 1.5, "TAB", 1.5},
      {"the page object's, with its own time-out", true, false, 0.25, "browser", 0.25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadFixture f;
    f.tab.page_object = c.page_object;
    ClickDownloadOptions options;
    options.new_tab = c.new_tab;
    options.timeout = c.timeout;
    f.click(options);
    ASSERT_EQ(f.tracking.filed.size(), 1U);
    const ClickDownload& filed = f.tracking.filed[0];
    EXPECT_EQ(filed.tab_id, "TAB");
    EXPECT_EQ(filed.page_object, c.page_object);
    EXPECT_EQ(filed.new_tab, c.new_tab);
    EXPECT_EQ(filed.slot(), c.slot);
    EXPECT_EQ(f.tracking.waited_seconds, std::vector<double>{c.waited});
  }
}

TEST(ClickDownload, TheFolderAndNameApplyToThisDownloadOnly) {
  DownloadFixture f;
  ClickDownloadOptions options;
  options.save_path = std::filesystem::path("out") / "." / "files";
  options.rename = "report";
  options.suffix = "pdf";
  f.click(options);
  ASSERT_EQ(f.tracking.filed.size(), 1U);
  const ClickDownload& filed = f.tracking.filed[0];
  // A relative folder is taken from the working folder, as the setters take
  // it, so that a later change of folder does not move the download.
  EXPECT_EQ(filed.path, (std::filesystem::current_path() / "out" / "files").string());
  EXPECT_EQ(filed.rename, "report");
  EXPECT_EQ(filed.suffix, "pdf");

  DownloadFixture plain;
  plain.click();
  ASSERT_EQ(plain.tracking.filed.size(), 1U);
  EXPECT_EQ(plain.tracking.filed[0].path, std::nullopt);
  EXPECT_EQ(plain.tracking.filed[0].rename, std::nullopt);
  EXPECT_EQ(plain.tracking.filed[0].suffix, std::nullopt);
}

TEST(ClickDownload, SettingsAreGivenBackAfterAFailureAndTheNextClickFilesAfresh) {
  struct Case {
    const char* name;
    bool click_fails;
    bool wait_fails;
    std::string error;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"the click raises",
       true,
       false,
       "not clickable",
       {"take over", "file TAB", "give back TAB"}},
      {"the wait raises",
       false,
       true,
       "the browser went away",
       {"take over", "file TAB", "click", "wait TAB", "give back TAB"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadFixture f;
    f.tracking.fail_wait = c.wait_fails;
    auto failing = [&] {
      if (c.click_fails) throw std::invalid_argument("not clickable");
      f.tracking.log.push_back("click");
      f.tracking.clicked = true;
    };
    try {
      automation::download_begun_by(f.browser, f.tab, failing, {});
      ADD_FAILURE() << "the failure did not pass through";
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
    EXPECT_EQ(f.tracking.log, c.log);
    ASSERT_EQ(f.tracking.given_back.size(), 1U);
    // The flag armed for the failed click was never taken by a wait.
    EXPECT_FALSE(f.tracking.given_back[0].waited);
    EXPECT_FALSE(f.tracking.armed);

    // Then again: the next click is filed and given back on its own.
    f.tracking.log.clear();
    f.tracking.fail_wait = false;
    EXPECT_NE(f.click(), nullptr);
    EXPECT_EQ(f.tracking.log, (std::vector<std::string>{"take over", "file TAB", "click",
                                                        "wait TAB", "give back TAB"}));
    EXPECT_EQ(f.tracking.given_back.size(), 2U);
  }
}

}  // namespace
