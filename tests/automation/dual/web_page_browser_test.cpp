// The dual-mode page against real headless Chromium (one browser per test,
// since the page owns it) and the local server: construction through the page
// registry, closing either half or both, the tab kinds it hands out, and its
// setter and cookie units following the mode.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "automation/browser/chromium.h"
#include "automation/browser/chromium_page.h"
#include "automation/browser/chromium_tab.h"
#include "automation/dual/dual_mode_setter.h"
#include "automation/dual/web_page.h"
#include "automation/elements/chromium_element.h"
#include "automation/elements/session_element.h"
#include "automation/errors.h"
#include "automation/functions/settings.h"
#include "common/errors.h"
#include "http/client.h"
#include "tests/automation/browser_test_options.h"
#include "tests/automation/dual/dual_mode_fixture.h"
#include "tests/support/work_dir.h"

namespace {

using automation::BrowserConnectError;
using automation::ChromiumTab;
using automation::DeveduvaZavu;
using automation::MixTab;
using automation::Settings;
using automation::WebPage;
using browser_testing::launch_options;
using dual_mode_testing::DualModeServer;

// Drives a page object with a browser half and an HTTP half against a real headless browser and a
// local server that logs what it receives. The server lives for the whole suite and is cleared
// before each test, so request counts start fresh. Tests mostly obtain their page from the make
// helper, which records the browser that teardown will quit; a test that builds its page directly
// has to record the browser itself. Expectations then compare what each half reports with the
// requests the server saw.
class WebPageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new DualModeServer; }
  static void TearDownTestSuite() { delete server_; }
  void SetUp() override {
    // Two tests compare complete error texts, which depend on the language set here.
    Settings::set_language("en");
    server_->clear();
  }
  void TearDown() override {
    // The settings are static and outlive the test, so they are restored here, which also covers a
    // test that an ASSERT ends early after switching singleton tabs off.
    Settings::set_singleton_tab_obj(true);
    Settings::set_language(std::nullopt);
    if (browser_) {
      try {
        browser_->quit(5, true);
      } catch (const std::exception&) {
        // Closed by the test already.
      }
    }
  }

  std::shared_ptr<WebPage> make(const std::string& mode = "d") {
    auto made = WebPage::create(mode, std::nullopt, launch_options());
    // Recorded before the cast is checked, so teardown can still quit the browser if the result is
    // not a WebPage. EXPECT_TRUE doesn't stop the helper, and a null page would be returned.
    browser_ = made->chromium();
    auto page = std::dynamic_pointer_cast<WebPage>(made);
    EXPECT_TRUE(page);
    return page;
  }

  // Matches on the name alone; value and domain are not compared. An entry without a name reads as
  // an empty string.
  static bool has_cookie(const automation::CookiesList& cookies, const std::string& name) {
    for (const auto& c : cookies)
      if (c.value("name", "") == name) return true;
    return false;
  }

  static DualModeServer* server_;
  testing_support::WorkDir work_;
  std::shared_ptr<automation::Chromium> browser_;
};

DualModeServer* WebPageTest::server_ = nullptr;

TEST_F(WebPageTest, BothHalvesAreLiveInTheModeAsked) {
  // The upper-case letter is deliberate input: the mode is accepted in either case and reads back
  // as "s".
  auto page = make("S");
  EXPECT_EQ(page->_type(), "WebPage");
  EXPECT_EQ(page->mode(), "s");
  EXPECT_TRUE(page->_has_driver());
  EXPECT_TRUE(page->_has_session());
  EXPECT_TRUE(page->session());
  // Attached to the browser's tab in "s" too.
  EXPECT_TRUE(page->_browser_url());
  EXPECT_FALSE(page->response());
  EXPECT_EQ(page->to_string(),
            "<WebPage browser_id=" + browser_->id() + " tab_id=" + page->tab_id() + ">");
  // One page object per browser: the second mode changes nothing.
  EXPECT_EQ(WebPage::create("d", std::nullopt, browser_->address()), page);
  // The plain factory finds the same object too, so both classes share one page per browser.
  EXPECT_EQ(DeveduvaZavu::create(browser_->address()), page);
  EXPECT_EQ(page->mode(), "s");
  EXPECT_EQ(&page->set(), &page->set());
}

TEST_F(WebPageTest, ABadModeRaisesBeforeAnythingIsMade) {
  try {
    WebPage::create("x", std::nullopt, launch_options());
    FAIL() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()),
              "\nThe mode parameter value is incorrect.\nAllow Value: \"s\", \"d\"\nCurrent Value: "
              "x\nVersion: 4.1.1.2");
  }
  // A valid create straight after the refused one shows that the failure left nothing in the way.
  auto page = make("d");
  EXPECT_EQ(page->mode(), "d");
}

TEST_F(WebPageTest, TheBaseTimeoutIsTheBrowsersAndNotTheSessions) {
  auto made = WebPage::create("d", 5, launch_options());
  browser_ = made->chromium();
  auto page = std::dynamic_pointer_cast<WebPage>(made);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->timeout(), 5);
  EXPECT_EQ(browser_->timeout(), 5);
  // Set in "d" mode, so 7 belongs to the browser side. After the switch timeout() answers for the
  // session, which must not have picked it up.
  page->set().timeouts(7);
  page->change_mode("s", false);
  EXPECT_NE(page->timeout(), 7);
}

TEST_F(WebPageTest, ADeveduvaZavuOfTheBrowserIsHandedBack) {
  auto plain = DeveduvaZavu::create(launch_options());
  browser_ = plain->chromium();
  // Whichever kind of page is made first for a browser wins: asking for a WebPage here returns the
  // existing plain object. That is why create's result has to be cast before use as a WebPage.
  EXPECT_EQ(WebPage::create("d", std::nullopt, browser_->address()), plain);
  EXPECT_EQ(plain->_type(), "DeveduvaZavu");
  // Its own tab requests give plain tabs; the newest tab is a dual-mode one.
  EXPECT_EQ(plain->new_tab()->_type(), "ChromiumTab");
  EXPECT_EQ(plain->get_tab()->_type(), "ChromiumTab");
  browser_->new_tab();
  auto latest = std::get<std::shared_ptr<ChromiumTab>>(plain->latest_tab());
  EXPECT_EQ(latest->_type(), "MixTab");
}

TEST_F(WebPageTest, ItHandsOutDualModeTabs) {
  auto page = make();
  auto tab = page->new_tab(server_->url("/list"));
  EXPECT_EQ(tab->_type(), "MixTab");
  EXPECT_EQ(tab->title(), "list");
  EXPECT_EQ(page->get_tab(tab->tab_id()), tab);
  EXPECT_EQ(ChromiumTab::create(browser_, tab->tab_id()), tab);
  EXPECT_EQ(std::get<std::shared_ptr<ChromiumTab>>(page->latest_tab())->_type(), "MixTab");
  for (const auto& each : page->get_tabs()) EXPECT_EQ(each->_type(), "MixTab");
  Settings::set_singleton_tab_obj(false);
  // With singleton tab objects off, latest_tab() holds an id string instead of a tab object, so
  // std::get must name the other type or it throws. The newest tab comes first in tab_ids().
  EXPECT_EQ(std::get<std::string>(page->latest_tab()), page->tab_ids().front());
}

TEST_F(WebPageTest, ALoginCarriesOverToHttpModeAndBack) {
  auto page = make();
  ASSERT_TRUE(page->get(server_->url("/set?name=login&value=yes")));
  // The cookie set by the previous response is first sent with this request, so the echo page is
  // the one that can show it.
  ASSERT_TRUE(page->get(server_->url("/echo")));
  // Without an argument the mode flips, here from "d" to "s", and the current address is fetched
  // again over HTTP. The echoed "login=yes" proves that the browser's cookie went along.
  page->change_mode();
  EXPECT_EQ(page->mode(), "s");
  ASSERT_TRUE(page->response());
  EXPECT_EQ(page->ele("#cookie")->text(), "login=yes");
  EXPECT_TRUE(page->ele("#cookie").as<automation::SessionElement>());
  // The qualified call bypasses the mode and reads the browser's own value, so this compares the
  // two halves.
  EXPECT_EQ(page->user_agent(), page->ChromiumBase::user_agent());

  ASSERT_TRUE(page->get(server_->url("/set?name=more&value=1")));
  ASSERT_TRUE(page->get(server_->url("/echo")));
  page->change_mode("d");
  EXPECT_EQ(page->url(), server_->url("/echo"));
  const std::string sent = page->ele("#cookie")->text().value_or("");
  // Searches for a part of the text because the login cookie may be sent beside this one.
  EXPECT_NE(sent.find("more=1"), std::string::npos);
  EXPECT_TRUE(page->ele("#cookie").as<automation::ChromiumElement>());
}

TEST_F(WebPageTest, ASwitchToSessionModeThatCannotFetchRaises) {
  auto page = make();
  // A blank page: the fetch of its address fails.
  try {
    page->change_mode("s");
    FAIL() << "no error";
  } catch (const common::ConnectionError& e) {
    EXPECT_EQ(std::string(e.what()),
              "\nS mode access fails, please set go=False and construct connection parameters for "
              "access.\nVersion: 4.1.1.2");
  }
  // The mode changes before the fetch is tried, so a caller that catches the error is already in
  // "s". Passing false as the second argument skips the fetch, which is why the last switch
  // succeeds from the same kind of state.
  EXPECT_EQ(page->mode(), "s");
  EXPECT_TRUE(page->_has_session());
  page->change_mode("d");
  EXPECT_NO_THROW(page->change_mode("s", false));
}

TEST_F(WebPageTest, CloseDriverOnABlankPageGoesOnOverHttp) {
  auto page = make();
  page->close_driver();
  EXPECT_EQ(page->mode(), "s");
  EXPECT_FALSE(page->_driver());
  EXPECT_FALSE(page->_has_driver());
  EXPECT_FALSE(page->_browser_url());
  EXPECT_NO_THROW(page->close_driver());
  EXPECT_THROW(page->to_string(), BrowserConnectError);
  EXPECT_TRUE(page->get(server_->url("/list")));
  EXPECT_EQ(page->title(), "list");
  // Back to "d" cannot re-attach: the mode is "d" by then, the session stays.
  EXPECT_THROW(page->close_session(), BrowserConnectError);
  EXPECT_EQ(page->mode(), "d");
  EXPECT_TRUE(page->session());
  EXPECT_EQ(page->html(), "");
  EXPECT_EQ(page->raw_data(), "");
  // An empty pointer makes teardown skip its quit.
  browser_.reset();
}

TEST_F(WebPageTest, CloseDriverFetchesTheBrowsersAddressWithItsCookies) {
  auto page = make();
  ASSERT_TRUE(page->get(server_->url("/set?name=kept&value=1")));
  page->close_driver();
  EXPECT_EQ(page->mode(), "s");
  EXPECT_EQ(page->url(), server_->url("/set?name=kept&value=1"));
  EXPECT_TRUE(has_cookie(page->cookies(), "kept"));
  auto fetched = server_->seen("/set");
  // Entry 0 is the browser's own visit, made before the cookie existed; entry 1 is the HTTP fetch
  // made by close_driver(), which carries "kept=1".
  ASSERT_EQ(fetched.size(), 2u);
  EXPECT_EQ(fetched[1].cookie, "kept=1");
  browser_.reset();
}

TEST_F(WebPageTest, CloseSessionThenQuit) {
  auto page = make();
  auto first = page->session();
  page->close_session();
  EXPECT_EQ(page->mode(), "d");
  EXPECT_FALSE(page->_has_session());
  EXPECT_FALSE(page->response());
  EXPECT_NO_THROW(page->close_session());
  // Reading the session makes a new one without marking the half present,
  // so quitting leaves it.
  auto second = page->session();
  ASSERT_TRUE(second);
  EXPECT_NE(second, first);
  page->quit();
  EXPECT_FALSE(page->_has_driver());
  EXPECT_FALSE(page->_driver());
  EXPECT_TRUE(page->session());
  EXPECT_NO_THROW(page->quit());
  browser_.reset();
}

TEST_F(WebPageTest, CloseInSessionModeClosesTheTabToo) {
  auto page = make();
  browser_->new_tab();  // the browser stays open without the page's tab
  const std::string id = page->tab_id();
  page->change_mode("s", false);
  page->close();
  // Unlike close_driver(), close() leaves the driver object and its flag in place and only the
  // connection stops. A second close() therefore raises, where a repeated close_driver() does
  // nothing.
  EXPECT_TRUE(page->_has_driver());
  EXPECT_FALSE(page->_driver()->is_running());
  for (const auto& other : browser_->tab_ids()) EXPECT_NE(other, id);
  EXPECT_THROW(page->close(), automation::PageDisconnectedError);
  // The session is still there, and usable.
  EXPECT_TRUE(page->get(server_->url("/list")));
}

TEST_F(WebPageTest, HeadersGoToTheModesSide) {
  auto page = make();
  page->set().headers({{"X-Test", "d"}});
  ASSERT_TRUE(page->get(server_->url("/echo")));
  EXPECT_EQ(server_->seen("/echo").back().x_test, "d");
  // Going through the session directly avoids the mode, and the empty header shows that the value
  // was set on the browser alone.
  page->session()->get(server_->url("/echo"));
  EXPECT_EQ(server_->seen("/echo").back().x_test, "");

  page->change_mode("s", false);
  page->set().headers({{"X-Test", "s"}});
  page->set().user_agent("UA-s", "Plat");
  ASSERT_TRUE(page->get(server_->url("/echo")));
  EXPECT_EQ(server_->seen("/echo").back().x_test, "s");
  EXPECT_EQ(server_->seen("/echo").back().user_agent, "UA-s");
  page->change_mode("d", false, false);
  ASSERT_TRUE(page->get(server_->url("/echo")));
  // The browser kept its own "d" while the session was given "s", so neither setting overwrites
  // the other.
  EXPECT_EQ(server_->seen("/echo").back().x_test, "d");
  EXPECT_NE(page->ChromiumBase::user_agent(), "UA-s");
}

TEST_F(WebPageTest, TheCookieUnitFollowsTheMode) {
  auto page = make();
  ASSERT_TRUE(page->get(server_->url("/list")));
  // This reference is kept across the mode switches below; each call acts on the half that is
  // current at that moment, not the one current when it was taken.
  auto& cookies = page->set().cookies();
  cookies("in_browser=1; domain=127.0.0.1");
  EXPECT_TRUE(has_cookie(page->cookies(), "in_browser"));
  page->change_mode("s", false, false);
  cookies("in_session=1; domain=127.0.0.1");
  EXPECT_TRUE(has_cookie(page->cookies(true), "in_session"));
  EXPECT_FALSE(has_cookie(page->ChromiumBase::cookies(true), "in_session"));
  // In session mode a removal narrowed by path is refused, and the cookie stays until the removal
  // by name alone.
  EXPECT_THROW(cookies.remove("in_session", {.path = "/"}), std::invalid_argument);
  cookies.remove("in_session");
  EXPECT_FALSE(has_cookie(page->cookies(true), "in_session"));
  cookies("again=1; domain=127.0.0.1");
  cookies.clear();
  EXPECT_TRUE(page->cookies(true).empty());
  page->change_mode("d", false, false);
  // The clear() in session mode emptied that side only, so the browser's cookie is still there
  // until the next clear().
  EXPECT_TRUE(has_cookie(page->cookies(true), "in_browser"));
  cookies.clear();
  EXPECT_FALSE(has_cookie(page->cookies(true), "in_browser"));
}

TEST_F(WebPageTest, PostCopiesTheBrowsersCookiesInBrowserMode) {
  auto page = make();
  ASSERT_TRUE(page->get(server_->url("/set?name=p&value=1")));
  automation::RequestArgs args;
  args.data = "x";
  // The post goes out over HTTP even in "d" mode, carrying the browser's "p=1". Neither the mode
  // nor the browser's address moves, as the last two checks show.
  auto r = page->post(server_->url("/echo"), {}, args);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->text(), "posted x");
  EXPECT_EQ(server_->seen("/echo").back().cookie, "p=1");
  EXPECT_EQ(page->mode(), "d");
  EXPECT_EQ(page->url(), server_->url("/set?name=p&value=1"));
}

}  // namespace
