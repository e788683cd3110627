// Dialogs, file choosers, storage, cookies, start-up scripts and the cache of
// a tab, on real headless Chromium and the local server.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "automation/browser/browser_cookies.h"
#include "automation/browser/chromium_setter.h"
#include "automation/errors.h"
#include "automation/functions/cookies.h"
#include "automation/functions/settings.h"
#include "automation/units/waiter.h"
#include "common/errors.h"
#include "tests/automation/chromium_base_fixture.h"
#include "tests/support/work_dir.h"

namespace {

using automation::Found;
using automation::Settings;
using testing_support::eventually;
using namespace std::chrono_literals;

// "name=value" of each cookie in name order.
std::string names(const automation::CookiesList& cookies) {
  std::vector<std::string> pairs;
  for (const Json& c : cookies)
    pairs.push_back(c.at("name").get<std::string>() + "=" + c.at("value").get<std::string>());
  std::sort(pairs.begin(), pairs.end());
  std::string out;
  for (const auto& p : pairs) out += (out.empty() ? "" : "; ") + p;
  return out;
}

class TabData : public testing_support::TabTest {
 protected:
  static void SetUpTestSuite() {
    TabTest::SetUpTestSuite();
    auto& s = server_->server();
    s.Get("/files", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(
          "<html><body><input type=file id=many multiple><input type=file id=one>"
          "<button id=b>no input</button></body></html>",
          "text/html");
    });
    s.Get("/set-cookies", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Set-Cookie", "a=1; Path=/");
      res.headers.emplace("Set-Cookie", "b=2; Path=/");
      res.headers.emplace("Set-Cookie", "c=3; Path=/");
      res.set_content("<html><body>cookies</body></html>", "text/html");
    });
    // A confirm opens 200 ms in, while the page still waits for a script the
    // server holds back until the test lets it go.
    s.Get("/confirm-while-loading", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(
          "<html><head><title>held</title></head><body><p id=a>here</p>"
          "<script>setTimeout(() => { window.r = confirm('during'); }, 200);</script>"
          "<script src=\"/held.js\"></script></body></html>",
          "text/html");
    });
    s.Get("/held.js", [](const httplib::Request&, httplib::Response& res) {
      for (int i = 0; i < 2000 && !released_ && !stopping_; ++i) std::this_thread::sleep_for(10ms);
      res.set_content("window.held = 1;", "application/javascript");
    });
    s.Get("/sandboxed", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Content-Security-Policy", "sandbox allow-scripts");
      res.set_content("<html><body>sandboxed</body></html>", "text/html");
    });
  }

  void SetUp() override {
    Settings::set_language("en");
    tab_ = open_tab();
  }
  void TearDown() override {
    Settings::set_auto_handle_alert(std::nullopt);
    released_ = true;
    TabTest::TearDown();
  }

  Json read(const std::string& expression) {
    return tab_->run_js("return " + expression + ";").to_json();
  }
  // Opens the chooser of the element the expression gives, as a user's click.
  void click(const std::string& expression) {
    tab_->run_cdp("Runtime.evaluate",
                  {{"expression", expression + ".click()"}, {"userGesture", true}});
  }

  std::shared_ptr<testing_support::TestTab> tab_;
  static inline std::atomic<bool> released_{false};
};

// ---- dialogs ------------------------------------------------------------------------

TEST_F(TabData, HandleAlertAnswersReadsAndStores) {
  tab_->get(url("/page"));
  // No dialog: empty after the (shortened) time limit.
  EXPECT_EQ(tab_->handle_alert(true, std::nullopt, 0), std::nullopt);

  // Reading only leaves the dialog open.
  tab_->run_async_js("window.r = prompt('name?', 'def');");
  EXPECT_EQ(tab_->handle_alert(std::nullopt), "name?");
  EXPECT_TRUE(tab_->_has_alert());
  EXPECT_EQ(tab_->_alert()->defaultPrompt(), "def");
  // The text goes to a prompt only.
  EXPECT_EQ(tab_->handle_alert(true, "typed"), "name?");
  EXPECT_FALSE(tab_->_has_alert());
  EXPECT_EQ(read("window.r"), "typed");
  EXPECT_EQ(tab_->_alert()->response_text(), "typed");
  EXPECT_EQ(tab_->_alert()->text(), std::nullopt);

  tab_->run_async_js("window.r = confirm('sure?');");
  EXPECT_EQ(tab_->handle_alert(false, "ignored"), "sure?");
  EXPECT_EQ(read("window.r"), false);

  // A stored answer serves the next dialog once; its text stays.
  EXPECT_EQ(tab_->handle_alert(true, "stored", std::nullopt, true), std::nullopt);
  tab_->run_async_js("window.r = prompt('next?');");
  EXPECT_TRUE(eventually([&] {
    try {
      return read("window.r") == "stored";
    } catch (const automation::AlertExistsError&) {
      return false;  // the stored answer is on its way
    }
  }));
  EXPECT_EQ(tab_->_alert()->handle_next(), std::nullopt);
  EXPECT_EQ(tab_->_alert()->next_text(), "stored");
}

TEST_F(TabData, TheTabsCloseBeatsTheGlobalSettingAndAStoredAnswer) {
  tab_->get(url("/page"));
  Settings::set_auto_handle_alert(true);
  tab_->_handle_alert(true, std::nullopt, std::nullopt, true);
  tab_->set().auto_handle_alert(false);
  tab_->run_async_js("window.r = confirm('stay');");
  ASSERT_TRUE(eventually([&] { return tab_->_has_alert(); }));
  std::this_thread::sleep_for(200ms);  // room for a wrong automatic answer
  EXPECT_TRUE(tab_->_has_alert());
  EXPECT_EQ(tab_->_alert()->handle_next(), true);
  EXPECT_EQ(tab_->handle_alert(false), "stay");
}

TEST_F(TabData, ADialogAnsweredFromAnotherThreadEndsTheCloseWait) {
  tab_->get(url("/page"));
  tab_->timeouts()->base = 60;  // a missed wake-up would show as an empty result
  tab_->run_async_js("window.r = confirm('threads');");
  ASSERT_TRUE(eventually([&] { return tab_->_has_alert(); }));
  auto answered = std::async(std::launch::async, [&] { return tab_->handle_alert(true); });
  ASSERT_EQ(answered.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(answered.get(), "threads");
  EXPECT_FALSE(tab_->_has_alert());
  EXPECT_EQ(read("window.r"), true);
}

// An alert answered automatically has closed before the next script runs,
// which gets its own result and never AlertExistsError: with the tab's
// setting and with the global one.
TEST_F(TabData, TheScriptAfterAnAutomaticallyAnsweredAlertRuns) {
  tab_->get(url("/page"));
  const struct {
    const char* what;
    std::function<void(std::optional<bool>)> set;
  } settings[] = {
      {"tab", [&](std::optional<bool> on) { tab_->set().auto_handle_alert(on); }},
      {"global", [](std::optional<bool> on) { Settings::set_auto_handle_alert(on); }},
  };
  for (const auto& setting : settings) {
    SCOPED_TRACE(setting.what);
    setting.set(true);
    for (int round = 0; round < 20; ++round) {
      SCOPED_TRACE(round);
      tab_->run_js("alert('x')");
      try {
        EXPECT_EQ(tab_->run_js("return 1").to_json(), 1);
      } catch (const automation::AlertExistsError&) {
        ADD_FAILURE() << "the answered alert was still in the way";
        tab_->handle_alert(true);
      }
    }
    setting.set(std::nullopt);
  }
}

// A dialog is answered by the setting in force when it opened, not by one
// made after the call that opened it returned.
TEST_F(TabData, ADialogIsAnsweredByTheSettingItOpenedUnder) {
  tab_->get(url("/page"));
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    tab_->set().auto_handle_alert(true, false);
    tab_->run_js("window.r = confirm('x'); return window.r;");
    tab_->set().auto_handle_alert(std::nullopt);
    if (!eventually([&] { return !tab_->_has_alert(); })) {
      ADD_FAILURE() << "the dialog was left open";
      tab_->handle_alert(true);
      continue;
    }
    EXPECT_EQ(tab_->_alert()->response_accept(), false);
    EXPECT_EQ(read("window.r"), false);
  }
}

// The browser takes no answer from a connection that attached after its
// dialog opened: the close wait ends at the base time-out instead of holding
// the caller, and the dialog is still known.
TEST_F(TabData, AnAnswerTheBrowserDropsEndsAtTheBaseTimeout) {
  tab_->get(url("/page"));
  tab_->run_async_js("window.r = confirm('across');");
  ASSERT_TRUE(eventually([&] { return tab_->_has_alert(); }));
  tab_->reconnect();
  ASSERT_TRUE(tab_->_has_alert());
  tab_->timeouts()->base = 1;
  EXPECT_EQ(tab_->handle_alert(true), std::nullopt);
  EXPECT_TRUE(tab_->_has_alert());
}

// While a dialog is open every lookup is refused as a script is, at once
// rather than after its time-out, and so is a wait built on lookups; once the
// dialog is answered they find the element again.
TEST_F(TabData, LookupsWhileADialogIsOpenRaiseAtOnce) {
  tab_->get(url("/page?title=dialog"));
  Found body = tab_->ele("t:body");
  ASSERT_TRUE(body);
  const struct {
    const char* what;
    std::function<void()> call;
  } lookups[] = {
      {"script", [&] { tab_->run_js("return 1"); }},
      {"ele", [&] { tab_->ele("t:p", 1, 3); }},
      {"ele by xpath", [&] { tab_->ele("x://p", 2, 3); }},
      {"eles", [&] { tab_->eles("t:p", 3); }},
      {"s_ele", [&] { tab_->s_ele("t:p", 1, 3); }},
      {"s_eles", [&] { tab_->s_eles("t:p", 3); }},
      {"an element's ele", [&] { body->ele("t:p", 1, 3); }},
      {"an element's eles", [&] { body->eles("t:p", 3); }},
      {"wait for a displayed element", [&] { tab_->wait().ele_displayed("t:p", 3); }},
  };
  tab_->run_async_js("alert('in the way');");
  ASSERT_TRUE(eventually([&] { return tab_->_has_alert(); }));
  for (const auto& lookup : lookups) {
    SCOPED_TRACE(lookup.what);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(lookup.call(), automation::AlertExistsError);
    EXPECT_LT(testing_support::seconds_since(start), 1.5) << "waited for its time-out";
  }
  EXPECT_EQ(tab_->handle_alert(true), "in the way");
  EXPECT_TRUE(tab_->ele("t:p", 1, 1));
  EXPECT_TRUE(body->ele("t:p", 1, 1));
  EXPECT_EQ(tab_->s_eles("t:p", 1).size(), 1u);
}

// A confirm that opens while `get` waits for the page's load holds the load:
// the navigation gives up within its one time-out, with no further attempt
// (which would navigate the dialog away), and leaves the dialog to be
// answered; then the tab runs scripts and lookups, the script still held.
TEST_F(TabData, AConfirmDuringAGetEndsItWithinOneLoadTimeout) {
  released_ = false;
  tab_->get(url("/page"));
  tab_->timeouts()->page_load = 4;
  for (bool show_errmsg : {false, true}) {
    SCOPED_TRACE(show_errmsg);
    const auto start = std::chrono::steady_clock::now();
    if (show_errmsg) {
      EXPECT_THROW(tab_->get(url("/confirm-while-loading"), {.show_errmsg = true}),
                   common::TimeoutError);
    } else {
      EXPECT_FALSE(tab_->get(url("/confirm-while-loading")));
    }
    EXPECT_LT(testing_support::seconds_since(start), 4 + 2.5) << "more than one load time-out";
    EXPECT_TRUE(tab_->_has_alert());
    EXPECT_EQ(tab_->handle_alert(false), "during");
    EXPECT_FALSE(tab_->_has_alert());
    EXPECT_EQ(tab_->run_js("return 1").to_json(), 1);
    EXPECT_EQ(read("window.r"), false);
    EXPECT_TRUE(tab_->ele("#a", 1, 1));
    EXPECT_TRUE(tab_->wait().ele_displayed("#a", 1));
  }
}

// A dialog answered from another thread while `get` waits lets the load
// finish within the same attempt.
TEST_F(TabData, ADialogAnsweredWhileGetWaitsLetsTheLoadFinish) {
  released_ = false;
  tab_->get(url("/page"));
  tab_->timeouts()->page_load = 8;
  auto answer = std::async(std::launch::async, [&] {
    if (!eventually([&] { return tab_->_has_alert(); }, 5)) return std::optional<std::string>();
    released_ = true;
    return tab_->handle_alert(true);
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(tab_->get(url("/confirm-while-loading"), {.retry = 0}));
  EXPECT_LT(testing_support::seconds_since(start), 5);
  EXPECT_EQ(answer.get(), "during");
  EXPECT_EQ(read("window.r"), true);
  EXPECT_EQ(read("window.held"), 1);
}

// ---- file chooser ---------------------------------------------------------------------

TEST_F(TabData, FileChoosersGetTheArmedFiles) {
  testing_support::WorkDir work;
  std::ofstream("a.txt") << "a";
  std::ofstream("b.txt") << "b";
  tab_->get(url("/files"));

  // An empty list is refused before anything is armed.
  EXPECT_THROW(tab_->set().upload_files(std::vector<std::string>{}), std::invalid_argument);
  EXPECT_EQ(tab_->upload_list(), std::nullopt);

  tab_->set().upload_files("a.txt\nb.txt");
  const std::string a = (std::filesystem::current_path() / "a.txt").string();
  const std::string b = (std::filesystem::current_path() / "b.txt").string();
  EXPECT_EQ(tab_->upload_list(), (std::vector<std::string>{a, b}));
  click("document.getElementById('many')");
  ASSERT_TRUE(eventually([&] { return !tab_->upload_list(); }));
  EXPECT_EQ(read("[...document.getElementById('many').files].map(f => f.name).join()"),
            "a.txt,b.txt");

  // A chooser of one file takes the first; a second arming replaces the list.
  tab_->set().upload_files(std::filesystem::path("b.txt"));
  tab_->set().upload_files(std::vector<std::string>{"a.txt", "b.txt"});
  click("document.getElementById('one')");
  ASSERT_TRUE(eventually([&] { return !tab_->upload_list(); }));
  EXPECT_EQ(read("[...document.getElementById('one').files].map(f => f.name).join()"), "a.txt");

  // A chooser that no input element opened cannot be served: the failure
  // stays with the event, the list and the handler wait for the next one.
  tab_->set().upload_files("b.txt");
  tab_->run_cdp("Runtime.evaluate", {{"expression", "window.showOpenFilePicker().catch(() => {})"},
                                     {"userGesture", true}});
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(tab_->upload_list(), (std::vector<std::string>{b}));
  click("document.getElementById('one')");
  ASSERT_TRUE(eventually([&] { return !tab_->upload_list(); }));
  EXPECT_EQ(read("[...document.getElementById('one').files].map(f => f.name).join()"), "b.txt");

  // Disarmed: a later chooser is the browser's own and receives nothing.
  click("document.getElementById('many')");
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(read("document.getElementById('many').files.length"), 2);
}

// ---- storage, cookies, start-up scripts, cache -----------------------------------------

TEST_F(TabData, CookiesOfThePageOnTwoHosts) {
  const std::string other = "http://localhost:" + std::to_string(server_->port());
  tab_->get(url("/set-cookies"));
  tab_->get(other + "/page");
  tab_->run_js("document.cookie = 'own=x; path=/';");

  const automation::CookiesList page = tab_->cookies();
  ASSERT_EQ(page.size(), 1u);
  EXPECT_EQ(page[0], (Json{{"name", "own"}, {"value", "x"}, {"domain", "localhost"}}));
  EXPECT_EQ(page[0].begin().key(), "name");

  const automation::CookiesList all = tab_->cookies(true);
  EXPECT_EQ(names(all), "a=1; b=2; c=3; own=x");
  for (const Json& c : all) EXPECT_EQ(c.size(), 3u);
  const automation::CookiesList full = tab_->cookies(false, true);
  ASSERT_EQ(full.size(), 1u);
  EXPECT_TRUE(full[0].contains("path"));
  EXPECT_TRUE(full[0].contains("httpOnly"));

  tab_->set().cookies().clear();
  EXPECT_TRUE(tab_->cookies(true).empty());
}

TEST_F(TabData, StorageReadsKeysAsTheyAre) {
  tab_->get(url("/page"));
  tab_->run_js(R"(sessionStorage.setItem('q"uote', '1'); sessionStorage.setItem('back\\slash', '2');
                 localStorage.setItem('l', '3');)");
  EXPECT_EQ(tab_->session_storage("q\"uote"), "1");
  EXPECT_EQ(tab_->session_storage("back\\slash"), "2");
  EXPECT_TRUE(tab_->session_storage("missing").is_null());
  EXPECT_EQ(tab_->session_storage(), (Json{{"q\"uote", "1"}, {"back\\slash", "2"}}));
  EXPECT_EQ(tab_->session_storage(""), tab_->session_storage());
  EXPECT_EQ(tab_->local_storage("l"), "3");
}

TEST_F(TabData, InitScriptsRunInTheNextDocumentUntilRemoved) {
  tab_->get(url("/page"));
  const std::string first = tab_->add_init_js("window.first = 1;");
  const std::string second = tab_->add_init_js("window.second = 2;");
  EXPECT_NE(first, second);
  EXPECT_TRUE(read("window.first").is_null());  // not the current document
  tab_->get(url("/page?title=2"));
  EXPECT_EQ(read("window.first"), 1);
  EXPECT_EQ(read("window.second"), 2);

  tab_->remove_init_js("never-added");
  tab_->remove_init_js(first);
  tab_->get(url("/page?title=3"));
  EXPECT_TRUE(read("window.first").is_null());
  EXPECT_EQ(read("window.second"), 2);
  tab_->remove_init_js();
  tab_->get(url("/page?title=4"));
  EXPECT_TRUE(read("window.second").is_null());
}

TEST_F(TabData, ClearCacheOnARealPageAndOnASandboxedOne) {
  tab_->get(url("/set-cookies"));
  tab_->run_js("sessionStorage.setItem('s', '1'); localStorage.setItem('l', '1');");
  tab_->clear_cache({.cache = false, .cookies = false});
  EXPECT_TRUE(read("sessionStorage.getItem('s')").is_null());
  EXPECT_TRUE(read("localStorage.getItem('l')").is_null());
  EXPECT_FALSE(tab_->cookies().empty());
  tab_->clear_cache();
  EXPECT_TRUE(tab_->cookies(true).empty());

  tab_->get(url("/sandboxed"));
  EXPECT_THROW(tab_->clear_cache({.cache = false, .cookies = false}), automation::StorageError);
}

TEST_F(TabData, CookiesIntoTheBrowserAndTheTab) {
  tab_->get(url("/page"));
  // All or none: a record without domain or URL stops the call first.
  try {
    browser_->set().cookies()(
        Json::array({{{"name", "b1"}, {"value", "1"}, {"domain", "127.0.0.1"}},
                     {{"name", "b2"}, {"value", "secret"}}}));
    FAIL() << "a record without a domain was sent";
  } catch (const std::invalid_argument& e) {
    // The record is named, its value masked.
    EXPECT_EQ(std::string(e.what()),
              "\nThe cookie must have a \"domain\" or \"url\" field.\ncookie: {'name': 'b2', "
              "'value': '***'}\nVersion: 4.1.1.2");
  }
  EXPECT_TRUE(tab_->cookies(true).empty());
  browser_->set().cookies()("b1=1; domain=127.0.0.1");
  EXPECT_EQ(tab_->cookies().as_dict(), (Json{{"b1", "1"}}));

  // A domain the browser lists as given is set once.
  tab_->set().cookies()(Json{{"name", "t1"}, {"value", "1"}, {"domain", "127.0.0.1"}});
  // Without a domain: derived from the address (an IP is all domain).
  tab_->set().cookies()("t2=2");
  EXPECT_EQ(names(tab_->cookies()), "b1=1; t1=1; t2=2");
  EXPECT_TRUE(automation::is_cookie_in_driver(*tab_, {{"name", "t2"}, {"value", "2"}}));
  EXPECT_FALSE(automation::is_cookie_in_driver(
      *tab_, {{"name", "t2"}, {"value", "2"}, {"domain", ".127.0.0.1"}}));

  tab_->set().cookies().remove("t1");
  EXPECT_FALSE(tab_->cookies().as_dict().contains("t1"));
  tab_->set().cookies().remove("t2", {.domain = "127.0.0.1"});
  EXPECT_FALSE(tab_->cookies().as_dict().contains("t2"));
  browser_->set().cookies().clear();
  EXPECT_TRUE(tab_->cookies(true).empty());

  // A blank page names no domain.
  tab_->get("about:blank");
  EXPECT_THROW(tab_->set().cookies()("t3=3"), std::invalid_argument);
  EXPECT_THROW(tab_->set().cookies().remove("t3"), std::invalid_argument);
}

}  // namespace
