// The browser object against real headless Chromium: launching on an
// automatic port, tab bookkeeping, one object per browser, quitting, and the
// ends a browser can come to from outside.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "automation/base/driver.h"
#include "automation/browser/browser_waiter.h"
#include "automation/browser/chromium.h"
#include "automation/browser/chromium_setter.h"
#include "automation/browser/chromium_tab.h"
#include "automation/configs/chromium_options.h"
#include "automation/configs/session_options.h"
#include "automation/dual/mix_tab.h"
#include "automation/errors.h"
#include "automation/functions/cookies.h"
#include "automation/functions/settings.h"
#include "automation/launch/port_finder.h"
#include "automation/units/states.h"
#include "os/process.h"
#include "tests/automation/browser_test_options.h"
#include "tests/support/chromium.h"
#include "tests/support/devtools_relay.h"
#include "tests/support/eventually.h"
#include "tests/support/http_server.h"
#include "tests/support/work_dir.h"

namespace {

using automation::Chromium;
using automation::ChromiumOptions;
using automation::TabQuery;
using browser_testing::launch_options;
using testing_support::eventually;

class BrowserObject : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.server().Get(
        R"(/page/(\w+))", [](const httplib::Request& request, httplib::Response& response) {
          std::string name = request.matches[1];
          response.set_content(
              "<html><head><title>Page " + name + "</title></head><body>" + name + "</body></html>",
              "text/html");
        });
  }

  testing_support::WorkDir work_;
  testing_support::HttpServer server_;
};

TEST_F(BrowserObject, LaunchesOnAnAutomaticPortTracksTabsAndQuitsCleanly) {
  // From the working folder's configuration file, as a program would: the
  // automatic port stays on, so the folder goes with the connection.
  launch_options()->save(std::filesystem::path(work_.path() / "qz_configs.ini"));
  auto browser = Chromium::create();
  ASSERT_TRUE(browser);
  EXPECT_FALSE(browser->id().empty());
  EXPECT_FALSE(browser->version().empty());
  EXPECT_TRUE(browser->address().starts_with("127.0.0.1:"));
  EXPECT_NE(browser->address(), "127.0.0.1:9222");
  EXPECT_EQ(Chromium::_find(browser->id()), browser);
  ASSERT_TRUE(browser->process_id());
  const int pid = *browser->process_id();
  EXPECT_TRUE(os::is_alive(pid));
  ASSERT_TRUE(browser->user_data_path());
  const std::filesystem::path folder = *browser->user_data_path();
  EXPECT_TRUE(std::filesystem::exists(folder));
  EXPECT_TRUE(browser->states().is_alive());
  EXPECT_TRUE(browser->states().is_headless());
  EXPECT_FALSE(browser->states().is_existed());

  ASSERT_EQ(browser->tabs_count(), 1);
  auto second = browser->new_tab(server_.url("/page/second"));
  EXPECT_EQ(second->title(), "Page second");
  EXPECT_EQ(browser->_newest_tab_id(), second->tab_id());
  EXPECT_EQ(browser->tabs_count(), 2);
  auto ids = browser->tab_ids();
  EXPECT_NE(std::find(ids.begin(), ids.end(), second->tab_id()), ids.end());

  // Found again by title and by id, it is the same object.
  EXPECT_EQ(browser->get_tab(std::nullopt, TabQuery{.title = "Page second"}), second);
  EXPECT_EQ(browser->get_tab(second->tab_id()), second);
  EXPECT_EQ(browser->get_tabs(TabQuery{.url = "/page/second"}).size(), 1u);

  const std::string second_id = second->tab_id();
  second->close();
  EXPECT_FALSE(second->driver()->is_running());
  EXPECT_FALSE(automation::ChromiumTab::_find(second_id));
  ids = browser->tab_ids();
  EXPECT_EQ(std::find(ids.begin(), ids.end(), second_id), ids.end());
  EXPECT_EQ(browser->tabs_count(), 1);

  browser->quit();
  EXPECT_FALSE(browser->states().is_alive());
  EXPECT_FALSE(Chromium::_find(browser->id()));
  EXPECT_TRUE(eventually([&] { return !os::is_alive(pid); }));
  EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(folder); }));
}

TEST_F(BrowserObject, LooksTabsUpByNumberIdAndSearch) {
  auto browser = Chromium::create(launch_options());
  auto b = browser->new_tab(server_.url("/page/b"));
  auto ids = browser->tab_ids();
  ASSERT_EQ(ids.size(), 2u);

  struct Case {
    int number;
    std::string expected;
  };
  for (const Case& c :
       {Case{1, ids[0]}, Case{0, ids[0]}, Case{2, ids[1]}, Case{-1, ids[1]}, Case{-2, ids[0]}}) {
    EXPECT_EQ(browser->_get_tab_id(automation::TabRef(c.number)), c.expected) << c.number;
  }
  for (int beyond : {3, -3}) {
    EXPECT_THROW(browser->_get_tab_id(automation::TabRef(beyond)), std::out_of_range) << beyond;
  }
  EXPECT_THROW(browser->get_tab(std::string("no-such-target")), std::runtime_error);
  EXPECT_THROW(browser->get_tab(std::nullopt, TabQuery{.title = "no such title"}),
               std::runtime_error);
  // Any type: the search sees every target, the tabs among them.
  auto any = browser->_get_tab_ids(TabQuery{.tab_type = std::nullopt});
  EXPECT_GE(any.size(), 2u);

  browser->activate_tab(automation::TabRef(b));
  EXPECT_THROW(browser->activate_tab(std::string("no-such-target")), automation::BaseError);

  // close_tabs with others keeps only the named tab; naming every tab quits.
  browser->close_tabs(automation::TabRef(b), /*others=*/true);
  EXPECT_EQ(browser->tab_ids(), std::vector<std::string>{b->tab_id()});
  EXPECT_THROW(browser->close_tabs(automation::TabRef(7)), std::invalid_argument);
  browser->close_tabs(std::vector<automation::TabRef>{b->tab_id(), std::string("extra")});
  EXPECT_FALSE(browser->states().is_alive());
}

TEST_F(BrowserObject, ConnectionsAreMadeAheadClaimedOnceAndDroppedWithTheirTarget) {
  auto browser = Chromium::create(launch_options());
  Json made = browser->_run_cdp("Target.createTarget", {{"url", ""}});
  const std::string id = made.at("targetId").get<std::string>();
  EXPECT_TRUE(eventually([&] { return browser->_has_premade_driver(id); }));
  EXPECT_EQ(browser->_frame_owner(id), id);
  EXPECT_EQ(browser->_opener(id), std::nullopt);

  auto tab = automation::ChromiumTab::create(browser, id);
  EXPECT_FALSE(browser->_has_premade_driver(id));
  EXPECT_TRUE(tab->driver()->is_running());

  browser->_run_cdp("Target.closeTarget", {{"targetId", id}});
  EXPECT_TRUE(eventually([&] { return !tab->driver()->is_running(); }));
  EXPECT_TRUE(eventually([&] { return !browser->_frame_owner(id); }));
  browser->quit();
}

TEST_F(BrowserObject, TabsOpenedFromSeveralThreadsAtOnceAreDistinct) {
  auto browser = Chromium::create(launch_options());
  std::mutex mutex;
  std::set<std::string> ids;
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  // Lookups that build objects for every tab race with the creations for the
  // connections made ahead.
  std::thread lookups([&] {
    while (!done) {
      try {
        browser->get_tabs();
      } catch (...) {
        ++failures;
      }
    }
  });
  std::vector<std::thread> makers;
  for (int t = 0; t < 4; ++t) {
    makers.emplace_back([&] {
      for (int i = 0; i < 3; ++i) {
        try {
          auto tab = browser->new_tab();
          std::lock_guard lock(mutex);
          ids.insert(tab->tab_id());
        } catch (...) {
          ++failures;
        }
      }
    });
  }
  for (auto& m : makers) m.join();
  done = true;
  lookups.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(ids.size(), 12u);
  EXPECT_EQ(browser->tabs_count(), 13);
  browser->quit();
}

TEST_F(BrowserObject, AnIncognitoBrowserOpensTabsByScript) {
  auto options = launch_options();
  options->incognito().set_argument("--disable-popup-blocking");
  auto browser = Chromium::create(options);
  ASSERT_TRUE(browser->states().is_incognito());
  const std::string first = browser->tab_ids().at(0);

  // A quote and a backslash reach the page's address unchanged.
  std::string url = server_.url("/page/script") + "?q=a\"b\\c";
  auto tab = browser->new_tab(url);
  EXPECT_NE(tab->tab_id(), first);
  EXPECT_EQ(browser->_opener(tab->tab_id()), first);
  EXPECT_TRUE(eventually([&] { return tab->title() == "Page script"; }));
  EXPECT_THROW(browser->new_tab(std::string("no-scheme")), automation::IncorrectURLError);

  // A tab tells its browser's states as its own, also once the browser quit.
  for (const bool quit : {false, true}) {
    SCOPED_TRACE(quit ? "quit" : "running");
    EXPECT_TRUE(tab->states().is_incognito());
    EXPECT_TRUE(tab->states().is_headless());
    EXPECT_FALSE(tab->states().is_existed());
    if (!quit) browser->quit();
  }
}

TEST_F(BrowserObject, NewContextsAreSeparateAndReconnectionKeepsTheObject) {
  auto browser = Chromium::create(launch_options());
  auto a = browser->new_tab({.new_context = true});
  auto b = browser->new_tab({.background = true, .new_context = true});
  auto context = [&](const std::shared_ptr<automation::ChromiumTab>& tab) {
    return browser->_run_cdp("Target.getTargetInfo", {{"targetId", tab->tab_id()}})
        .at("targetInfo")
        .value("browserContextId", "");
  };
  EXPECT_NE(context(a), context(b));

  const auto old_driver = browser->_driver();
  browser->reconnect();
  EXPECT_NE(browser->_driver(), old_driver);
  EXPECT_FALSE(old_driver->is_running());
  EXPECT_EQ(Chromium::_find(browser->id()), browser);
  // Target events arrive on the new connection.
  auto c = browser->new_tab(server_.url("/page/after"));
  EXPECT_EQ(c->title(), "Page after");
  EXPECT_EQ(browser->_newest_tab_id(), c->tab_id());
  browser->quit();
  EXPECT_FALSE(Chromium::_find(browser->id()));
}

TEST_F(BrowserObject, AttachingTwiceGivesOneObject) {
  testing_support::Chromium running({"--headless=new"});
  auto attach = [&] {
    auto options = std::make_shared<ChromiumOptions>(false);
    options->set_local_port(running.port()).headless();
    return Chromium::create(options);
  };
  auto attach_with = [&](std::shared_ptr<automation::SessionOptions> session) {
    auto options = std::make_shared<ChromiumOptions>(false);
    options->set_local_port(running.port()).headless();
    return Chromium::create(options, std::move(session));
  };
  auto session = std::make_shared<automation::SessionOptions>(false);
  auto first = attach_with(session);
  auto second = attach_with(std::make_shared<automation::SessionOptions>(false));
  EXPECT_EQ(first, second);
  // The second construction's HTTP options are not applied to the object.
  EXPECT_EQ(first->_session_options(), session);
  EXPECT_EQ(attach(), first);
  EXPECT_TRUE(first->states().is_existed());
  auto by_name = std::make_shared<ChromiumOptions>(false);
  by_name->set_address("localhost:" + std::to_string(running.port())).headless();
  EXPECT_EQ(Chromium::create(by_name), first);
  first->quit();
}

TEST_F(BrowserObject, ABrowserKilledFromOutsideIsNoticedAndUnregistered) {
  auto first_browser =
      std::make_unique<testing_support::Chromium>(std::vector<std::string>{"--headless=new"});
  auto options = std::make_shared<ChromiumOptions>(false);
  options->set_local_port(first_browser->port()).headless();
  auto browser = Chromium::create(options);
  const std::string id = browser->id();
  ASSERT_EQ(Chromium::_find(id), browser);

  first_browser->stop();
  EXPECT_TRUE(eventually([&] { return !browser->states().is_alive(); }));
  EXPECT_TRUE(eventually([&] { return !Chromium::_find(id); }));
  EXPECT_THROW(browser->tabs_count(), automation::PageDisconnectedError);

  testing_support::Chromium replacement({"--headless=new"});
  auto again = std::make_shared<ChromiumOptions>(false);
  again->set_local_port(replacement.port()).headless();
  auto fresh = Chromium::create(again);
  EXPECT_NE(fresh, browser);
  EXPECT_TRUE(fresh->states().is_alive());
  EXPECT_EQ(fresh->tabs_count(), 1);
  fresh->quit();
}

TEST_F(BrowserObject, AForcedQuitEndsABrowserThatNoLongerAnswers) {
  auto browser = Chromium::create(launch_options());
  ASSERT_TRUE(browser->process_id());
  const int pid = *browser->process_id();
  auto children = os::descendants(pid);
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);

  const std::filesystem::path folder = browser->user_data_path().value_or("");
  auto start = std::chrono::steady_clock::now();
  browser->quit(5, /*force=*/true, /*del_data=*/true);
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_FALSE(os::is_alive(pid));
  for (int child : children) EXPECT_TRUE(eventually([&] { return !os::is_alive(child); }, 5));
  EXPECT_FALSE(Chromium::_find(browser->id()));
  // A set handed in keeps its folder unless asked: here it was.
  EXPECT_FALSE(std::filesystem::exists(folder));
  // Bounded by the short limits of the forced path, not by the command timeout.
  EXPECT_LT(took, 20.0);
}

// A quit right after the launch, while the browser object still opens its
// connection to the first tab, waits no longer than its time-out allows.
TEST_F(BrowserObject, AQuitRightAfterTheLaunchWaitsOnlyItsTimeout) {
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    auto browser = Chromium::create(launch_options());
    const auto start = std::chrono::steady_clock::now();
    browser->quit(1);
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(took, 1 + 4.0) << "quit waited for more than its time-out";
    EXPECT_FALSE(browser->states().is_alive());
  }
}

int port_of(const std::string& address) {
  return std::stoi(address.substr(address.rfind(':') + 1));
}

// Right after quit() the browser is gone: one launched here has ended and
// been reaped (no zombie left in /proc) and its port refuses connections,
// forced or not; an attached one's port refuses.
TEST_F(BrowserObject, QuitReturnsOnceTheBrowserHasEndedAndItsPortRefuses) {
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    const bool force = round % 2 == 1;
    auto browser = Chromium::create(launch_options());
    ASSERT_FALSE(browser->states().is_existed());
    ASSERT_TRUE(browser->process_id());
    const int pid = *browser->process_id();
    const int port = port_of(browser->address());
    browser->quit(20, force);
    EXPECT_FALSE(automation::port_is_using("127.0.0.1", port)) << (force ? "forced" : "plain");
    EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid)))
        << (force ? "forced" : "plain");
  }
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    testing_support::Chromium running({"--headless=new"});
    auto options = std::make_shared<ChromiumOptions>(false);
    options->set_local_port(running.port()).headless();
    auto browser = Chromium::create(options);
    ASSERT_TRUE(browser->states().is_existed());
    browser->quit(20);
    EXPECT_FALSE(automation::port_is_using("127.0.0.1", running.port()));
  }
}

// A browser this program did not start, in the other headless mode than the
// options ask for, is neither killed nor replaced: the error says which side
// is headless, and the browser goes on answering as before. Existing-only
// sets and remote addresses get the same error.
TEST_F(BrowserObject, AttachingInTheOtherHeadlessModeRefusesAndEndsNothing) {
  automation::Settings::set_language("en");
  const std::string headless_browser = "is headless and the options are not";
  const std::string windowed_browser = "is not headless and the options are";
  const struct {
    const char* what;
    bool browser_says_headless;
    bool options_headless;
    bool existing_only;
    bool remote;
    const std::string& expected;
  } cases[] = {
      {"headless browser, windowed options", true, false, false, false, headless_browser},
      {"windowed browser, headless options", false, true, false, false, windowed_browser},
      {"existing only", true, false, true, false, headless_browser},
      {"remote address", true, false, false, true, headless_browser},
      {"remote address, reverse", false, true, false, true, windowed_browser},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args{"--headless=new"};
    // A user agent without "headless" is how a windowed browser shows itself.
    if (!c.browser_says_headless)
      args.push_back("--user-agent=Mozilla/5.0 (X11; Linux x86_64) Chrome/120.0.0.0 Safari/537.36");
    testing_support::Chromium running(args);
    std::unique_ptr<testing_support::DevToolsRelay> relay;
    auto options = std::make_shared<ChromiumOptions>(false);
    if (c.remote) {
      relay = std::make_unique<testing_support::DevToolsRelay>(running.port(), "127.0.0.2");
      options->set_address(relay->address());
    } else {
      options->set_local_port(running.port());
    }
    options->headless(c.options_headless).existing_only(c.existing_only);
    options->set_browser_path("/usr/bin/chromium");
    const std::string address = options->address();
    const Json before = Json::parse(
        automation::BrowserDriver::get("http://" + running.address() + "/json/version", 5.0).body);
    try {
      Chromium::create(options);
      ADD_FAILURE() << "attached";
    } catch (const automation::BrowserConnectError& e) {
      EXPECT_EQ(std::string(e.what()),
                "\nThe browser at " + address + " " + c.expected +
                    "; it was not started by this program, so it is neither closed nor started "
                    "again.\nAddress: " +
                    address + "\nVersion: 4.1.1.2");
    }
    EXPECT_TRUE(os::is_alive(running.pid()));
    const Json after = Json::parse(
        automation::BrowserDriver::get("http://" + running.address() + "/json/version", 5.0).body);
    EXPECT_EQ(after.value("webSocketDebuggerUrl", ""), before.value("webSocketDebuggerUrl", ""));
  }
}

TEST_F(BrowserObject, CookiesWaitsAndSettings) {
  auto browser = Chromium::create(launch_options());
  EXPECT_TRUE(browser->cookies().empty());
  browser->_run_cdp(
      "Storage.setCookies",
      {{"cookies",
        Json::array({{{"name", "k"}, {"value", "v"}, {"domain", "127.0.0.1"}, {"path", "/"}}})}});
  EXPECT_EQ(browser->cookies().as_json(),
            R"([{"name": "k", "value": "v", "domain": "127.0.0.1"}])");
  auto full = browser->cookies(true);
  ASSERT_EQ(full.size(), 1u);
  EXPECT_TRUE(full[0].contains("path"));
  browser->clear_cache();
  EXPECT_TRUE(browser->cookies().empty());

  // No tab opens: the wait ends at its limit, quietly or with an error.
  EXPECT_FALSE(browser->wait().new_tab(0.2));
  EXPECT_THROW(browser->wait().new_tab(0.2, std::nullopt, true), automation::WaitTimeoutError);

  browser->set().timeouts(3);
  EXPECT_EQ(browser->timeout(), 3);
  EXPECT_EQ(&browser->set(), &browser->set());
  browser->set().load_mode().eager();
  EXPECT_EQ(browser->load_mode(), "eager");
  EXPECT_THROW(browser->set().load_mode()("fast"), std::invalid_argument);
  EXPECT_EQ(browser->load_mode(), "eager");
  auto tab = browser->new_tab();
  EXPECT_EQ(tab->load_mode(), "eager");
  EXPECT_EQ(tab->timeouts()->base, 3);
  browser->quit();
}

}  // namespace
