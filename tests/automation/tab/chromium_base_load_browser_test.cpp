// Navigation, load modes and history of the tab core against a real
// headless Chromium and the local test server.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "automation/errors.h"
#include "automation/functions/settings.h"
#include "automation/functions/texts.h"
#include "automation/units/waiter.h"
#include "common/errors.h"
#include "tests/automation/chromium_base_fixture.h"
#include "tests/support/work_dir.h"

namespace {

using automation::GetOptions;
using automation::LoadMode;
using automation::ReadyState;
using testing_support::seconds_since;
using testing_support::TabTest;
using Clock = std::chrono::steady_clock;

// A port on 127.0.0.1 where nothing listens.
int closed_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

TEST_F(TabTest, GetOpensAGoodPageAndAServerError) {
  auto tab = open_tab();
  EXPECT_TRUE(tab->get(url("/page?title=good")));
  EXPECT_EQ(tab->url_available(), true);
  EXPECT_EQ(tab->title(), "good");
  EXPECT_EQ(tab->_ready_state(), ReadyState::complete);
  // A 404 with a body is a page the browser shows.
  EXPECT_TRUE(tab->get(url("/missing")));
  EXPECT_EQ(tab->title(), "not here");
}

TEST_F(TabTest, UnreachableAddressIsRetriedThenFails) {
  auto tab = open_tab();
  const std::string address = "http://127.0.0.1:" + std::to_string(closed_port()) + "/";
  testing::internal::CaptureStdout();
  auto start = Clock::now();
  EXPECT_FALSE(
      tab->get(address, {.show_errmsg = false, .retry = 2, .interval = 0.2, .timeout = 5}));
  double elapsed = seconds_since(start);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(tab->url_available(), false);
  EXPECT_GE(elapsed, 0.4);  // two pauses between three attempts
  EXPECT_LT(elapsed, 15);

  testing::internal::CaptureStdout();
  EXPECT_THROW(tab->get(address, {.show_errmsg = true, .retry = 1, .interval = 0.1, .timeout = 5}),
               common::ConnectionError);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            automation::Settings::_lang().get("RETRY") + "1 " + address + "\n");
}

TEST_F(TabTest, ANavigationErrorSaysWhatTheBrowserSaidAndNothingMore) {
  // Only a refused connection is called one; the message is the catalogue's
  // text with the browser's reason and no code text after it.
  struct Row {
    std::string address, reason;
    std::errc code;
  };
  const Row rows[] = {
      {"http://127.0.0.1:" + std::to_string(closed_port()) + "/", "net::ERR_CONNECTION_REFUSED",
       std::errc::connection_refused},
      {"http://127.0.0.1:1/", "net::ERR_UNSAFE_PORT", std::errc::protocol_error},
  };
  auto tab = open_tab();
  const auto& lang = automation::Settings::_lang();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.address);
    try {
      tab->get(row.address, {.show_errmsg = true, .retry = 0, .timeout = 5});
      ADD_FAILURE() << "no error";
    } catch (const common::ConnectionError& e) {
      EXPECT_EQ(e.code(), row.code);
      EXPECT_EQ(std::string(e.what()),
                lang.join({lang.get("CONNECT_ERR")}, {{"INFO", common::Value(row.reason)}}));
    }
  }
}

TEST_F(TabTest, TwoNavigationsInARowWhereTheSecondFails) {
  auto tab = open_tab();
  ASSERT_TRUE(tab->get(url("/page?title=one")));
  const std::string address = "http://127.0.0.1:" + std::to_string(closed_port()) + "/";
  EXPECT_FALSE(tab->get(address, {.retry = 0, .timeout = 5}));
  EXPECT_EQ(tab->url_available(), false);
  // The tab is usable afterwards.
  EXPECT_TRUE(tab->get(url("/page?title=three")));
  EXPECT_EQ(tab->title(), "three");
}

TEST_F(TabTest, ANavigationIsLoadedOnlyByItsOwnLoad) {
  // The previous page is complete when the second navigation starts; the
  // second must still wait for its own slow document.
  auto tab = open_tab();
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(tab->get(url("/page?title=before")));
    auto start = Clock::now();
    ASSERT_TRUE(tab->get(url("/slow?ms=700")));
    EXPECT_GE(seconds_since(start), 0.65);
    EXPECT_EQ(tab->title(), "slow");
  }
}

TEST_F(TabTest, EachNavigationEndsWithItsDocumentReadAndItsFramesRegistered) {
  // The frame tree is asked for alongside the document; a navigation still
  // returns only with the new root read and the page's frames in the table.
  auto tab = open_tab();
  const std::string framed =
      "data:text/html,%3Ctitle%3Eframed%3C/title%3E"
      "%3Ciframe%20srcdoc=inner%3E%3C/iframe%3E";
  for (int round = 0; round < 3; ++round) {
    const auto before = tab->_root_id();
    ASSERT_TRUE(tab->get(framed));
    EXPECT_FALSE(tab->_is_loading());
    ASSERT_TRUE(tab->_root_id());
    EXPECT_NE(tab->_root_id(), before);
    Json tree = tab->run_cdp("Page.getFrameTree");
    ASSERT_EQ(tree["frameTree"]["childFrames"].size(), 1u);
    const std::string inner = tree["frameTree"]["childFrames"][0]["frame"]["id"];
    EXPECT_EQ(browser_->_frame_owner(inner), tab->tab_id());

    const auto framed_root = tab->_root_id();
    ASSERT_TRUE(tab->get(url("/page?title=plain")));
    EXPECT_FALSE(tab->_is_loading());
    EXPECT_NE(tab->_root_id(), framed_root);
    EXPECT_EQ(browser_->_frame_owner(tree["frameTree"]["frame"]["id"]), tab->tab_id());
  }
}

TEST_F(TabTest, APageThatNeverFinishesUnderEachLoadMode) {
  struct Row {
    LoadMode mode;
    bool expected;
    double at_least, below;
  };
  for (const Row& row : {Row{LoadMode::normal, false, 1.4, 9}, Row{LoadMode::eager, true, 0, 1.4},
                         Row{LoadMode::none, true, 0, 1.0}}) {
    SCOPED_TRACE(std::string(automation::to_string(row.mode)));
    auto tab = open_tab(row.mode);
    auto start = Clock::now();
    EXPECT_EQ(tab->get(url("/never"), {.retry = 0, .timeout = 3}), row.expected);
    double elapsed = seconds_since(start);
    EXPECT_GE(elapsed, row.at_least);
    EXPECT_LT(elapsed, row.below);
    // Whatever the mode returned, the document is there for loaded calls.
    EXPECT_NE(tab->html().find("id=\"t\""), std::string::npos);
    close_target(target_);
    target_.clear();
  }
}

TEST_F(TabTest, EagerLoadsAreStoppedAtTheirDeadlinesOnTheTabsOwnThread) {
  auto tab = open_tab(LoadMode::eager);
  // Long enough for the document to arrive on a loaded machine under the
  // thread sanitizer: a deadline that passes before it makes the load fail.
  tab->timeouts()->page_load = 1;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(tab->get(url("/never"), {.retry = 0, .timeout = 3}));
  }
  // Every deadline has passed; whatever each one found, the page is at rest.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(tab->_ready_state(), ReadyState::complete);
  EXPECT_FALSE(tab->_is_loading());
  // A deadline still pending when the tab goes away is dropped with it.
  tab->timeouts()->page_load = 30;
  ASSERT_TRUE(tab->get(url("/never"), {.retry = 0, .timeout = 3}));
  auto start = Clock::now();
  tab.reset();
  EXPECT_LT(seconds_since(start), 5);
}

TEST_F(TabTest, ALocalFileOpensFromItsRelativeName) {
  testing_support::WorkDir dir;
  std::filesystem::create_directories("site dir");
  std::ofstream("site dir/local page.html")
      << "<html><head><title>local</title></head><body>file</body></html>";
  auto tab = open_tab();
  EXPECT_TRUE(tab->get("site dir/local page.html"));
  EXPECT_EQ(tab->title(), "local");
  EXPECT_EQ(tab->url().value_or("").rfind("file:///", 0), 0u);
  EXPECT_EQ(tab->_url(), (std::filesystem::current_path() / "site dir/local page.html").string());
}

TEST_F(TabTest, HistoryMovesBackAndForward) {
  auto tab = open_tab();
  // History: about:blank, A, B, B, C. Neighbours with one address are one step.
  for (auto t : {"A", "B", "B", "C"}) {
    ASSERT_TRUE(tab->get(url(std::string("/page?title=") + t)));
  }
  tab->back();
  EXPECT_EQ(tab->title(), "B");
  tab->back();
  EXPECT_EQ(tab->title(), "A");
  tab->forward(5);  // as far as there is history
  EXPECT_EQ(tab->title(), "C");
  tab->forward(-1);
  EXPECT_EQ(tab->title(), "B");
  tab->back(0);
  EXPECT_EQ(tab->title(), "B");
  tab->back(5);
  EXPECT_EQ(tab->url(), "about:blank");
}

TEST_F(TabTest, RefreshMakesLoadedCallsWaitForTheNewDocument) {
  auto tab = open_tab();
  ASSERT_TRUE(tab->get(url("/page?title=r")));
  tab->run_js("window.marker = 1;");
  tab->refresh();
  // The loaded variant waits for the reloaded document: the marker is gone.
  EXPECT_TRUE(tab->run_js_loaded("return window.marker === undefined;").value().get<bool>());
}

TEST_F(TabTest, StopLoadingEndsAPageThatNeverFinishes) {
  auto tab = open_tab(LoadMode::none);
  ASSERT_TRUE(tab->get(url("/never"), {.retry = 0}));
  tab->stop_loading();
  EXPECT_EQ(tab->_ready_state(), ReadyState::complete);
  // No time at all: no poll, the load is stopped and the wait fails.
  EXPECT_FALSE(tab->_wait_loaded(0));
}

}  // namespace
