// Navigations whose page moves on by itself, navigations that start no load,
// and a dialog that is open when the tab attaches again, against a real
// headless Chromium and the local test server.
#include <atomic>
#include <filesystem>
#include <iterator>

#include "automation/errors.h"
#include "automation/units/waiter.h"
#include "common/errors.h"
#include "tests/automation/chromium_base_fixture.h"
#include "tests/support/work_dir.h"

namespace {

using automation::ChromiumBase;
using automation::GetOptions;
using automation::LoadMode;
using automation::ReadyState;
using testing_support::eventually;
using testing_support::seconds_since;
using testing_support::TabTest;
using Clock = std::chrono::steady_clock;

void html(httplib::Response& res, const std::string& head, const std::string& body = "") {
  res.set_content("<html><head>" + head + "</head><body>" + body + "</body></html>", "text/html");
}

class NavigationTest : public TabTest {
 protected:
  static void SetUpTestSuite() {
    TabTest::SetUpTestSuite();
    auto& s = server_->server();
    s.Get("/found", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/page?title=target");
    });
    s.Get("/script-now", [](const httplib::Request&, httplib::Response& res) {
      html(res, "<title>first</title><script>location.href = '/page?title=target';</script>");
    });
    s.Get("/script-later", [](const httplib::Request&, httplib::Response& res) {
      html(res,
           "<title>first</title><script>setTimeout(() => { location.href = "
           "'/page?title=target'; }, 300);</script>");
    });
    s.Get("/meta", [](const httplib::Request& req, httplib::Response& res) {
      html(res, "<title>first</title><meta http-equiv=\"refresh\" content=\"" +
                    req.get_param_value("s") + ";url=/page?title=target\">");
    });
    // Navigates to /hop, which navigates to the target.
    s.Get("/twice", [](const httplib::Request&, httplib::Response& res) {
      html(res, "<title>first</title><script>location.href = '/hop';</script>");
    });
    s.Get("/hop", [](const httplib::Request&, httplib::Response& res) {
      html(res, "<title>hop</title><script>location.replace('/page?title=target');</script>");
    });
    s.Get("/nothing", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    // A file the browser saves instead of showing.
    s.Get("/file.bin", [](const httplib::Request&, httplib::Response& res) {
      ++file_requests_;
      res.set_header("Content-Disposition", "attachment; filename=\"file.bin\"");
      res.set_content(std::string(1000, 'x'), "application/octet-stream");
    });
  }

  static inline std::atomic<int> file_requests_{0};
};

struct Road {
  std::string name;
  std::string path;  // opened after "/page?title=start"
  std::string final_url;
  double at_least = 0;  // seconds get takes at least (normal and eager modes)
  // Eager mode stops the load at DOMContentLoaded, and with it a refresh the
  // page has scheduled: the page stays where it is.
  bool eager_stays = false;
};

TEST_F(NavigationTest, PagesThatMoveOnByThemselvesLoadInEveryMode) {
  const std::string target = url("/page?title=target");
  const std::vector<Road> roads = {
      {"plain page", "/page?title=target", target},
      {"302 redirect", "/found", target},
      {"script redirect at once", "/script-now", target},
      {"script redirect after 300 ms", "/script-later", target},
      {"meta refresh 0", "/meta?s=0", target, 0, true},
      {"meta refresh 1 s", "/meta?s=1", target, 0, true},
      {"the page's script navigates twice", "/twice", target},
      {"fragment of the page shown", "/page?title=start#part", url("/page?title=start#part")},
      {"the page already shown", "/page?title=start", url("/page?title=start")},
      // The previous page is complete while this one is still on its way: its
      // "complete" must not end the wait.
      {"slow page", "/slow?ms=700", url("/slow?ms=700"), 0.65},
  };
  for (LoadMode mode : {LoadMode::normal, LoadMode::eager, LoadMode::none}) {
    auto tab = open_tab(mode);
    for (const Road& road : roads) {
      SCOPED_TRACE(road.name + " in mode " + std::string(automation::to_string(mode)));
      ASSERT_TRUE(tab->get(url("/page?title=start")));
      ASSERT_TRUE(eventually([&] { return tab->url() == url("/page?title=start"); }, 5));
      auto start = Clock::now();
      EXPECT_TRUE(tab->get(url(road.path), {.retry = 0, .timeout = 8}));
      double took = seconds_since(start);
      EXPECT_LT(took, 4) << "far below the time-out";
      if (mode != LoadMode::none) {
        EXPECT_GE(took, road.at_least);
      }
      // Where the page moves on later than its own load, the tab gets there.
      const std::string final_url =
          mode == LoadMode::eager && road.eager_stays ? url(road.path) : road.final_url;
      EXPECT_TRUE(eventually([&] { return tab->url() == final_url; }, 5)) << *tab->url();
      EXPECT_TRUE(eventually(
          [&] {
            return tab->run_js_loaded("return document.readyState;").value().get<std::string>() ==
                   "complete";
          },
          5));
      if (final_url == target) {
        EXPECT_EQ(tab->title(), "target");
      }
    }
    close_target(target_);
    target_.clear();
  }
}

TEST_F(NavigationTest, ANavigationThatStartedNoLoadLeavesTheTabUsable) {
  auto tab = open_tab();
  ASSERT_TRUE(tab->get(url("/page?title=kept")));
  auto answers_at_once = [&] {
    auto start = Clock::now();
    EXPECT_EQ(tab->title(), "kept");
    EXPECT_NE(tab->html().find("<p>kept</p>"), std::string::npos);
    EXPECT_EQ(tab->run_js_loaded("return 7;").value(), 7);
    EXPECT_LT(seconds_since(start), 1.5) << "the loaded calls waited for a load that never came";
  };

  EXPECT_THROW(tab->get("http://[bad"), automation::IncorrectURLError);
  EXPECT_FALSE(tab->_is_loading());
  answers_at_once();

  // A 204 leaves the page as it was: the browser commits nothing.
  auto start = Clock::now();
  EXPECT_FALSE(tab->get(url("/nothing"), {.retry = 0, .timeout = 3}));
  EXPECT_LT(seconds_since(start), 4);
  EXPECT_EQ(tab->url(), url("/page?title=kept"));
  answers_at_once();
}

// The browser saves such an address and the navigation reports an error: the
// file is saved once, and the page stays where it was.
TEST_F(NavigationTest, AnAddressTheBrowserSavesIsFetchedOnce) {
  testing_support::WorkDir work;
  browser_->_run_cdp("Browser.setDownloadBehavior",
                     {{"behavior", "allow"}, {"downloadPath", work.path().string()}});
  auto tab = open_tab();
  ASSERT_TRUE(tab->get(url("/page?title=kept")));
  for (bool show_errmsg : {false, true}) {
    SCOPED_TRACE(show_errmsg);
    file_requests_ = 0;
    const auto start = Clock::now();
    if (show_errmsg) {
      EXPECT_THROW(tab->get(url("/file.bin"), {.show_errmsg = true, .interval = 3}),
                   common::ConnectionError);
    } else {
      EXPECT_FALSE(tab->get(url("/file.bin"), {.interval = 3}));
    }
    EXPECT_LT(seconds_since(start), 2.5) << "retried";
    EXPECT_TRUE(eventually([&] { return file_requests_ >= 1; }, 5));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(file_requests_, 1);
    EXPECT_EQ(tab->title(), "kept");
  }
  EXPECT_TRUE(eventually(
      [&] {
        return std::distance(std::filesystem::directory_iterator(work.path()),
                             std::filesystem::directory_iterator()) == 2;
      },
      5));
  browser_->_run_cdp("Browser.setDownloadBehavior", {{"behavior", "default"}});
}

TEST_F(NavigationTest, ANavigationWhileADialogIsOpenLeavesTheTabUsable) {
  auto tab = open_tab();
  ASSERT_TRUE(tab->get(url("/page?title=start")));
  tab->run_async_js("alert('in the way');");
  ASSERT_TRUE(eventually([&] { return tab->_has_alert(); }, 5));
  try {
    tab->get(url("/page?title=kept"), {.retry = 0, .timeout = 3});
  } catch (const automation::AlertExistsError&) {
  }
  auto start = Clock::now();
  tab->title();
  EXPECT_LT(seconds_since(start), 1.5);
  // The browser drops a page's dialog when the page goes away.
  EXPECT_TRUE(eventually([&] { return !tab->_has_alert(); }, 5));
  EXPECT_EQ(tab->title(), "kept");
}

TEST_F(NavigationTest, ANavigationOfAKilledBrowserFailsAtOnceAndSoDoesWhatFollows) {
  testing_support::Chromium own;
  auto options = std::make_shared<automation::ChromiumOptions>(false);
  options->set_local_port(own.port()).headless();
  auto browser = automation::Chromium::create(options);
  auto tab =
      ChromiumBase::create<testing_support::TestTab>(browser, std::nullopt, LoadMode::normal);
  ASSERT_TRUE(tab->get(url("/page?title=before")));
  own.stop();
  ASSERT_TRUE(eventually([&] { return !tab->driver()->is_running(); }, 10));

  auto start = Clock::now();
  EXPECT_THROW(tab->get(url("/page?title=after")), automation::PageDisconnectedError);
  EXPECT_FALSE(tab->_is_loading());
  EXPECT_THROW(tab->title(), automation::PageDisconnectedError);
  EXPECT_THROW(tab->refresh(), automation::PageDisconnectedError);
  EXPECT_FALSE(tab->_is_loading());
  EXPECT_THROW(tab->title(), automation::PageDisconnectedError);
  EXPECT_LT(seconds_since(start), 2) << "a loaded call waited for a load";
}

TEST_F(NavigationTest, ADialogOpenAcrossAReconnectIsKnownAfterIt) {
  auto tab = open_tab();
  ASSERT_TRUE(tab->get(url("/page?title=held")));
  tab->run_async_js("window.answer = confirm('still there?');");
  ASSERT_TRUE(eventually([&] { return tab->_has_alert(); }, 5));

  auto start = Clock::now();
  tab->reconnect();
  EXPECT_LT(seconds_since(start), tab->timeout()) << "the reconnect waited on the dialog";
  EXPECT_TRUE(tab->_has_alert());
  EXPECT_TRUE(tab->_alert()->activated());
  EXPECT_TRUE(tab->driver()->alert_flag());
  EXPECT_THROW(tab->run_js("return 1;"), automation::AlertExistsError);
  start = Clock::now();
  EXPECT_THROW(tab->run_cdp("Runtime.evaluate", {{"expression", "1"}}),
               automation::AlertExistsError);
  EXPECT_LT(seconds_since(start), 1) << "a blocked command waited";
  // What the browser itself answers is there at once.
  start = Clock::now();
  EXPECT_EQ(tab->title(), "held");
  EXPECT_LT(seconds_since(start), 1);

  // A second object attaching now finds the dialog as well, in time.
  start = Clock::now();
  auto other = ChromiumBase::create<testing_support::TestTab>(browser_, target_, LoadMode::normal);
  EXPECT_LT(seconds_since(start), other->timeout());
  EXPECT_TRUE(other->_has_alert());
  EXPECT_TRUE(other->driver()->alert_flag());
  EXPECT_THROW(other->run_cdp("Runtime.evaluate", {{"expression", "1"}}),
               automation::AlertExistsError);

  // The browser does not take an answer for a dialog from a connection that
  // attached after it opened; leaving the page ends it, and the tab goes on
  // with the new page. The page takes the new connection's enables only once
  // the dialog has gone, so the events of the navigation that ended it may
  // not reach the tab: a retry then loads the page.
  ASSERT_TRUE(tab->get(url("/page?title=after"), {.retry = 1, .interval = 0.1}));
  EXPECT_TRUE(eventually([&] { return !tab->_has_alert(); }, 5));
  EXPECT_FALSE(tab->driver()->alert_flag());
  EXPECT_EQ(tab->run_js("return document.title;").value(), "after");
  EXPECT_NE(tab->html().find("<p>after</p>"), std::string::npos);
  EXPECT_TRUE(eventually([&] { return !other->_has_alert(); }, 5));
  EXPECT_EQ(other->run_js("return document.title;").value(), "after");
}

TEST_F(NavigationTest, APageBusyInAScriptAtAReconnectIsNoDialog) {
  auto tab = open_tab();
  ASSERT_TRUE(tab->get(url("/page?title=busy")));
  tab->run_async_js(
      "setTimeout(() => { const end = Date.now() + 2500; while (Date.now() < end); });");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto start = Clock::now();
  tab->reconnect();
  EXPECT_LT(seconds_since(start), tab->timeout() + 1);
  EXPECT_FALSE(tab->_has_alert());
  EXPECT_FALSE(tab->driver()->alert_flag());
  EXPECT_EQ(tab->run_js("return document.title;").value(), "busy");
  EXPECT_NE(tab->html().find("<p>busy</p>"), std::string::npos);
}

}  // namespace
