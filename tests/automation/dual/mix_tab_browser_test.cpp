// Dual-mode tabs against real headless Chromium and the local server: the
// mode switch with cookies carried both ways, reads and lookups answered by
// the mode's half, requests, the registry shared with plain tabs, and the
// setter and cookie units following the halves that exist.
#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "automation/browser/chromium.h"
#include "automation/browser/chromium_tab.h"
#include "automation/configs/chromium_options.h"
#include "automation/dual/dual_mode_setter.h"
#include "automation/dual/mix_tab.h"
#include "automation/elements/chromium_element.h"
#include "automation/elements/session_element.h"
#include "automation/errors.h"
#include "automation/functions/settings.h"
#include "http/client.h"
#include "tests/automation/dual/dual_mode_fixture.h"
#include "tests/support/chromium.h"
#include "tests/support/eventually.h"

namespace {

using automation::ChromiumElement;
using automation::ChromiumTab;
using automation::Found;
using automation::MixTab;
using automation::RequestArgs;
using automation::SessionElement;
using automation::Settings;
using dual_mode_testing::DualModeServer;
using testing_support::eventually;

// One server and one browser serve the whole suite, because both are static. Tests therefore have
// to leave no cookies, log entries or changed settings that the next one could notice.
class MixTabTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new DualModeServer;
    // The browser process has to be running first, since the options below need its port.
    chromium_ = new testing_support::Chromium;
    auto options = std::make_shared<automation::ChromiumOptions>(false);
    options->set_local_port(chromium_->port()).headless();
    browser_ = automation::Chromium::create(options);
  }
  static void TearDownTestSuite() {
    // The suite's browser object is released before the process it is connected to is destroyed.
    browser_.reset();
    delete chromium_;
    delete server_;
  }
  void SetUp() override {
    Settings::set_language("en");
    // Tests count requests by path, so entries from an earlier test would spoil their numbers.
    server_->clear();
    // Each test starts with an empty browser jar.
    browser_->_run_cdp("Storage.clearCookies");
  }
  void TearDown() override {
    // The registry test switches this off. Restoring it here also covers a test that stops early
    // at a failed assertion.
    Settings::set_singleton_tab_obj(true);
    Settings::set_language(std::nullopt);
    for (const auto& tab : opened_) {
      // A tab that cannot be closed must not keep the remaining ones from being closed.
      try {
        tab->close();
      } catch (const std::exception&) {
        // Closed by the test already.
      }
    }
  }

  // Opens a dual-mode tab, blank when no address is given, and records it so that TearDown()
  // closes it.
  std::shared_ptr<MixTab> open(const std::string& url = "") {
    auto tab = url.empty() ? browser_->new_tab() : browser_->new_tab(url);
    opened_.push_back(tab);
    return tab;
  }

  static bool has_cookie(const automation::CookiesList& cookies, const std::string& name) {
    for (const auto& c : cookies)
      if (c.value("name", "") == name) return true;
    return false;
  }

  static DualModeServer* server_;
  static testing_support::Chromium* chromium_;
  static std::shared_ptr<automation::Chromium> browser_;
  // Held through the base type because the registry test also adds a plain tab.
  std::vector<std::shared_ptr<ChromiumTab>> opened_;
};

DualModeServer* MixTabTest::server_ = nullptr;
testing_support::Chromium* MixTabTest::chromium_ = nullptr;
std::shared_ptr<automation::Chromium> MixTabTest::browser_;

TEST_F(MixTabTest, ANewTabIsInBrowserModeWithAnEmptySessionHalf) {
  auto tab = open();
  EXPECT_EQ(tab->_type(), "MixTab");
  EXPECT_EQ(tab->mode(), "d");
  // A new tab has no session yet; it is made when first needed, for example by a switch to "s" or
  // a post.
  EXPECT_FALSE(tab->session());
  EXPECT_FALSE(tab->response());
  // The qualified call reads the session half's own time-out, whatever mode the tab is in.
  EXPECT_EQ(tab->SessionPage::timeout(), 10);
  // The setter is one object kept by the tab, so references taken from it can be used again later.
  EXPECT_EQ(&tab->set(), &tab->set());
  EXPECT_EQ(tab->to_string(),
            "<MixTab browser_id=" + browser_->id() + " tab_id=" + tab->tab_id() + ">");
}

TEST_F(MixTabTest, CookiesCrossBothWaysAtEachSwitch) {
  auto tab = open(server_->url("/set?name=A&value=1"));
  tab->get(server_->url("/echo"));
  // Read before the switch, because in "s" the same call is answered by the session half.
  const std::string browser_ua = tab->user_agent().value_or("");

  tab->change_mode("s");
  EXPECT_EQ(tab->mode(), "s");
  ASSERT_TRUE(tab->session());
  EXPECT_TRUE(has_cookie(tab->cookies(), "A"));
  // The switch fetched the tab's address over HTTP, with the cookie and the
  // browser's user agent.
  auto fetched = server_->seen("/echo");
  // The first request is the browser's own and the second is the one made by the switch, which is
  // why index 1 is checked below.
  ASSERT_EQ(fetched.size(), 2u);
  EXPECT_EQ(fetched[1].cookie, "A=1");
  EXPECT_EQ(fetched[1].user_agent, browser_ua);
  EXPECT_EQ(tab->url(), server_->url("/echo"));

  // The session receives B; the browser has not seen it.
  ASSERT_TRUE(tab->get(server_->url("/set?name=B&value=2")));
  // Makes /echo the session's last address. The switch back opens that page, whose text shows the
  // cookies the browser sent.
  ASSERT_TRUE(tab->get(server_->url("/echo")));
  // Naming the base class reads the browser's jar even while the tab is in "s".
  EXPECT_FALSE(has_cookie(tab->ChromiumBase::cookies(), "B"));
  tab->change_mode("d");
  EXPECT_EQ(tab->mode(), "d");
  EXPECT_TRUE(has_cookie(tab->cookies(), "B"));
  EXPECT_EQ(tab->url(), tab->_session_url());
  // The cookies were in the browser before it opened the address.
  const std::string sent = tab->ele("#cookie")->text().value_or("");
  // Each cookie is searched for separately, so their order in the header does not matter.
  EXPECT_NE(sent.find("A=1"), std::string::npos);
  EXPECT_NE(sent.find("B=2"), std::string::npos);
}

TEST_F(MixTabTest, ASwitchNamingTheCurrentModeDoesNothingAndOthersToggle) {
  auto tab = open(server_->url("/list"));
  // Mode names ignore case, so "D" is the current mode and no request follows.
  tab->change_mode("D");
  EXPECT_EQ(tab->mode(), "d");
  EXPECT_TRUE(server_->seen("/list").size() == 1u);
  EXPECT_FALSE(tab->session());
  // Any other text toggles. Each round switches twice and ends in "d", so the second name starts
  // from the same state as the first.
  for (const char* other : {"", "x"}) {
    tab->change_mode(std::string(other), false);
    EXPECT_EQ(tab->mode(), "s") << other;
    tab->change_mode(std::string(other), false);
    EXPECT_EQ(tab->mode(), "d") << other;
  }
  // The session was made by the first switch to "s" and stays.
  EXPECT_TRUE(tab->session());
}

TEST_F(MixTabTest, ABlankTabSwitchesToSessionModeWithoutARequest) {
  auto tab = open();
  tab->change_mode("s");
  EXPECT_EQ(tab->mode(), "s");
  EXPECT_TRUE(tab->session());
  // The session exists but has no response, so the address is absent, while html and raw data are
  // empty text and not an error.
  EXPECT_FALSE(tab->url());
  EXPECT_FALSE(tab->response());
  EXPECT_EQ(tab->html(), "");
  EXPECT_EQ(tab->raw_data(), "");
  EXPECT_FALSE(tab->json());
  // Back in "d" without a response: nothing is opened.
  tab->change_mode("d");
  EXPECT_EQ(tab->url(), "about:blank");
}

TEST_F(MixTabTest, ReadsAndLookupsAreAnsweredByTheModesHalf) {
  auto tab = open(server_->url("/list"));
  // Only the live page carries this title.
  tab->run_js("document.title = 'live'", {}, {.as_expr = true});

  EXPECT_EQ(tab->title(), "live");
  EXPECT_NE(tab->html().find("<title>live</title>"), std::string::npos);
  EXPECT_EQ(tab->raw_data(), tab->html());
  // In "d" the JSON is taken from the live page, whose <pre> holds {"k": 1}.
  EXPECT_EQ(tab->json(), Json({{"k", 1}}));
  EXPECT_EQ(tab->timeout(), tab->timeouts()->base.load());
  EXPECT_EQ(tab->url(), server_->url("/list"));
  EXPECT_NE(tab->user_agent().value_or("").find("HeadlessChrome"), std::string::npos);
  EXPECT_TRUE(tab->ele("tag:a").as<ChromiumElement>());
  // The index counts from 1, so 2 picks the second link.
  EXPECT_EQ((*tab)("tag:a", 2)->text(), "two");
  auto live = tab->eles("tag:a");
  ASSERT_EQ(live.size(), 2u);
  EXPECT_TRUE(live[0].as<ChromiumElement>());
  // The s_ variants give parsed elements even in browser mode. Without a locator the result is a
  // parsed element too.
  EXPECT_TRUE(tab->s_ele("tag:a").as<SessionElement>());
  EXPECT_EQ(tab->s_eles("tag:a").size(), 2u);
  EXPECT_TRUE(tab->s_ele().as<SessionElement>());
  // The parsed lookups worked from the page already loaded and made no HTTP response.
  EXPECT_FALSE(tab->response());

  tab->change_mode("s");
  // The browser's load is one request and the switch's fetch is the other.
  EXPECT_EQ(server_->seen("/list").size(), 2u);
  // The title set by script exists only in the browser, so the fetched copy shows the server's
  // "list".
  EXPECT_EQ(tab->title(), "list");
  EXPECT_NE(tab->html().find("<title>list</title>"), std::string::npos);
  EXPECT_EQ(tab->raw_data(), tab->response()->content());
  // The response is HTML, so there is no JSON in "s", although the same page gave some in "d".
  EXPECT_FALSE(tab->json());
  EXPECT_EQ(tab->timeout(), 10);
  EXPECT_EQ(tab->url(), server_->url("/list"));
  // The user agent copied at the switch.
  EXPECT_NE(tab->user_agent().value_or("").find("HeadlessChrome"), std::string::npos);
  EXPECT_TRUE(tab->ele("tag:a").as<SessionElement>());
  EXPECT_EQ((*tab)("tag:a", 2)->text(), "two");
  auto parsed = tab->eles("tag:a");
  ASSERT_EQ(parsed.size(), 2u);
  EXPECT_TRUE(parsed[0].as<SessionElement>());
  EXPECT_EQ(tab->s_ele("tag:a", 2, 5)->text(), "two");
  EXPECT_EQ(tab->s_eles("tag:a", 5).size(), 2u);
  // A miss records the session half's time-out, not the one given.
  Found miss = tab->ele("#nothing", 1, 5);
  EXPECT_FALSE(miss);
  EXPECT_EQ(miss.method(), "ele()");
  EXPECT_EQ(miss.args().to_json().value("timeout", 0.0), 10);
  // Raising is the base lookup's choice, not the search's.
  auto hook = tab->_find_elements("#nothing", 0, 1, false, true);
  EXPECT_FALSE(std::get<Found>(hook));

  // Moves the session half to another address. The checks after it show that the browser stayed on
  // /list.
  ASSERT_TRUE(tab->get(server_->url("/data")));
  EXPECT_EQ(tab->json(), Json({{"k", 2}}));
  // The live page is still the browser's.
  EXPECT_EQ(tab->ChromiumBase::title(), "live");
  EXPECT_EQ(tab->_browser_url(), server_->url("/list"));
}

TEST_F(MixTabTest, TheSessionAddressIsTheFinalOneOfAUsableResponse) {
  auto tab = open();
  tab->change_mode("s", false);
  // /moved redirects to /list, and the address recorded is where the redirect ended.
  ASSERT_TRUE(tab->get(server_->url("/moved")));
  EXPECT_EQ(tab->_session_url(), server_->url("/list"));
  // A 404 makes get() report failure, but the response is kept and can still be read. Only the
  // address is withheld.
  EXPECT_FALSE(tab->get(server_->url("/missing")));
  ASSERT_TRUE(tab->response());
  EXPECT_EQ(tab->response()->status(), 404);
  EXPECT_FALSE(tab->_session_url());
  EXPECT_FALSE(tab->url());
  tab->change_mode("d");
  // No usable response: nothing was opened in the browser.
  EXPECT_EQ(tab->url(), "about:blank");
  // Switching back does not discard the failed response.
  EXPECT_EQ(tab->response()->status(), 404);
}

TEST_F(MixTabTest, SessionCookiesAreListedForTheResponsesSite) {
  auto tab = open();
  tab->change_mode("s", false);
  ASSERT_TRUE(tab->get(server_->url("/set?name=near&value=1")));
  ASSERT_TRUE(tab->get(server_->localhost("/set?name=far&value=2")));
  auto listed = tab->cookies();
  EXPECT_TRUE(has_cookie(listed, "far"));
  EXPECT_FALSE(has_cookie(listed, "near"));
  // Passing true lists the whole jar and not just the cookies for the current site.
  EXPECT_TRUE(has_cookie(tab->cookies(true), "near"));
  // Only the site's cookies go to the browser.
  tab->change_mode("d");
  EXPECT_EQ(tab->url(), server_->localhost("/set?name=far&value=2"));
  EXPECT_TRUE(has_cookie(tab->cookies(), "far"));
  EXPECT_FALSE(has_cookie(tab->cookies(true), "near"));
}

// The browser's cookies by name, with what a round trip must keep.
std::map<std::string, Json> browser_jar(MixTab& tab) {
  // Keyed by name, so two jars can be compared without regard to the order in which cookies are
  // listed.
  std::map<std::string, Json> out;
  for (const Json& c : tab.ChromiumBase::cookies(true, true)) {
    Json kept;
    // A missing attribute is stored as null, so losing one on the way makes the jars differ.
    for (const char* key : {"value", "domain", "path", "secure", "httpOnly", "session", "sameSite"})
      kept[key] = c.value(key, Json());
    // Whole seconds: the session's jar keeps no fractions.
    kept["expires"] = static_cast<std::int64_t>(c.value("expires", -1.0));
    out[c.value("name", "")] = kept;
  }
  return out;
}

TEST_F(MixTabTest, CookiesCrossTheModesWithEveryAttribute) {
  auto tab = open(server_->localhost("/echo"));
  // One day ahead, in whole seconds, so the cookie cannot expire during the test.
  const auto expiry = static_cast<std::int64_t>(std::time(nullptr)) + 86400;
  const std::string origin = server_->localhost("/");
  // A persistent login that page scripts cannot read, and a session cookie
  // with a path of its own; both for their host alone.
  tab->_run_cdp("Network.setCookie", {{"name", "keep"},
                                      {"value", "1"},
                                      {"url", origin},
                                      {"httpOnly", true},
                                      {"expires", expiry},
                                      {"sameSite", "Strict"}});
  tab->_run_cdp("Network.setCookie", {{"name", "sess"},
                                      {"value", "2"},
                                      {"url", origin},
                                      {"path", "/echo"},
                                      {"secure", true},
                                      {"sameSite", "Lax"}});
  // Taken before the first switch; the jar after the round trip has to equal it exactly.
  const std::map<std::string, Json> before = browser_jar(*tab);
  ASSERT_EQ(before.size(), 2u);
  // The domain has no leading dot, which marks a cookie for this host alone.
  ASSERT_EQ(before.at("keep")["domain"], "localhost");
  ASSERT_EQ(before.at("keep")["expires"], expiry);
  ASSERT_EQ(before.at("sess")["session"], true);

  // False skips fetching the page. The cookies are still copied.
  tab->change_mode("s", false);
  std::map<std::string, http::Cookie> jar;
  for (const http::Cookie& c : tab->session()->cookies()) jar[c.name] = c;
  ASSERT_EQ(jar.size(), 2u);
  EXPECT_TRUE(jar["keep"].http_only);
  EXPECT_EQ(jar["keep"].expires, expiry);
  EXPECT_EQ(jar["keep"].domain, "localhost");
  // The session's jar writes "no expiry" as 0, and this has to become a session cookie again in
  // the browser.
  EXPECT_EQ(jar["sess"].expires, 0);
  EXPECT_EQ(jar["sess"].path, "/echo");
  EXPECT_TRUE(jar["sess"].secure);

  // Back into a browser that has forgotten them: they come from the session.
  ASSERT_TRUE(tab->get(server_->localhost("/echo")));
  // The cookie with the longer path goes first, so "sess" on /echo precedes "keep" on /. The
  // secure one is sent over plain http to localhost as well.
  EXPECT_EQ(tab->ele("#cookie")->text(), "sess=2; keep=1");
  // With the browser's jar empty, a match below can only come from the session's copies.
  browser_->_run_cdp("Storage.clearCookies");
  tab->change_mode("d", false);
  EXPECT_EQ(browser_jar(*tab), before);
  tab->get(server_->localhost("/echo"));
  // Scripts cannot see the HttpOnly "keep", so "sess" is all that is left.
  EXPECT_EQ(tab->run_js("return document.cookie").to_json(), "sess=2")
      << "the login stays hidden from scripts";

  // A login a server set over HTTP reaches the browser as it was set.
  tab->change_mode("s", false);
  // Cleared after the switch, which has already copied the older cookies into the session. The
  // checks below look up names, so those do no harm.
  browser_->_run_cdp("Storage.clearCookies");
  ASSERT_TRUE(tab->get(server_->localhost("/login")));
  tab->change_mode("d", false);
  const std::map<std::string, Json> after = browser_jar(*tab);
  ASSERT_TRUE(after.count("srv")) << Json(after).dump();
  EXPECT_EQ(after.at("srv")["httpOnly"], true);
  EXPECT_EQ(after.at("srv")["path"], "/");
  EXPECT_EQ(after.at("srv")["session"], false);
  // Max-Age=3600 counts from the response, and the clock is read after it, so the expiry cannot be
  // later than now + 3600. The lower bound allows 100 seconds for a slow run.
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  EXPECT_GT(after.at("srv")["expires"].get<std::int64_t>(), now + 3500);
  EXPECT_LE(after.at("srv")["expires"].get<std::int64_t>(), now + 3600);
  ASSERT_TRUE(after.count("srvsec")) << Json(after).dump();
  EXPECT_EQ(after.at("srvsec")["secure"], true);
  // Sent without Max-Age, so it has to arrive as a session cookie.
  EXPECT_EQ(after.at("srvsec")["session"], true);
  EXPECT_EQ(after.at("srvsec")["httpOnly"], false);
}

TEST_F(MixTabTest, GetInBrowserModeRefusesRequestArguments) {
  auto tab = open(server_->url("/list"));
  // Two arguments are set so that the message has to list both, in the order params, data.
  RequestArgs args;
  args.params = Json{{"q", "1"}};
  args.data = "body";
  try {
    tab->get(server_->url("/echo"), {}, args);
    FAIL() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()),
              "\nThe following parameters take effect only in s mode:\nArguments: params, "
              "data\nVersion: 4.1.1.2");
  }
  // The refusal comes before any navigation: the server saw no request and the tab kept its
  // address.
  EXPECT_TRUE(server_->seen("/echo").empty());
  EXPECT_EQ(tab->url(), server_->url("/list"));
}

TEST_F(MixTabTest, PostCarriesTheBrowsersCookiesFromTheFirstRequestOn) {
  auto tab = open(server_->url("/set?name=A&value=1"));
  RequestArgs args;
  args.data = "x=1";
  // Posting from "d" uses the session half. This first call makes the session and gives it the
  // browser's cookies and user agent.
  auto r = tab->post(server_->url("/echo"), {}, args);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->text(), "posted x=1");
  auto posted = server_->seen("/echo");
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].cookie, "A=1");
  EXPECT_NE(posted[0].user_agent.find("HeadlessChrome"), std::string::npos);
  // Neither switched nor navigated.
  EXPECT_EQ(tab->mode(), "d");
  EXPECT_EQ(tab->url(), server_->url("/set?name=A&value=1"));
  // The returned response is also the one the tab keeps.
  EXPECT_EQ(tab->response(), r);

  // In "s" nothing is copied: a cookie set in the browser since stays there.
  tab->set().cookies()("late=1; domain=127.0.0.1");
  // The third argument turns off cookie copying. Otherwise the switch itself would carry "late"
  // into the session and the check below would prove nothing about post().
  tab->change_mode("s", false, false);
  tab->post(server_->url("/echo"), {}, args);
  posted = server_->seen("/echo");
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[1].cookie.find("late"), std::string::npos);
}

TEST_F(MixTabTest, AStoppedConnectionIsReattachedWhenSwitchingBack) {
  auto tab = open(server_->url("/list"));
  tab->change_mode("s", false);
  tab->disconnect();
  EXPECT_FALSE(tab->_driver()->is_running());
  // Only a running connection takes the session's cookies.
  tab->cookies_to_browser();
  // The switch has to restore the connection before it can open the session's address; the title
  // read afterwards shows that the page is live.
  tab->change_mode("d");
  EXPECT_TRUE(tab->_driver()->is_running());
  EXPECT_EQ(tab->title(), "list");
}

TEST_F(MixTabTest, CloseWithTheSessionKeepsTheModeAndTheSession) {
  auto tab = open();
  tab->change_mode("s", false);
  // Kept so that the check after closing compares the very same object and not just any session.
  auto session = tab->session();
  const std::string id = tab->tab_id();
  tab->close(false, true);
  // Polled, because the tab may leave the registry a little after close() returns.
  EXPECT_TRUE(eventually([&] { return !ChromiumTab::_find(id); }));
  EXPECT_EQ(tab->session(), session);
  EXPECT_EQ(tab->mode(), "s");
  // The session is still usable.
  EXPECT_TRUE(tab->get(server_->url("/list")));
}

TEST_F(MixTabTest, OneRegistryForPlainAndDualModeTabs) {
  auto tab = open();
  const std::string id = tab->tab_id();
  // The newest tab, listed first, has no plain object.
  auto latest = std::get<std::shared_ptr<ChromiumTab>>(browser_->latest_tab());
  // While one object per tab is the rule, latest_tab() yields an object. With the rule off it
  // yields the id as text, as checked further down.
  EXPECT_EQ(latest->tab_id(), browser_->tab_ids().front());
  EXPECT_EQ(latest->_type(), "MixTab");
  tab->change_mode("s", false);
  // A plain construction for the id gives the dual-mode tab, still in "s".
  EXPECT_EQ(ChromiumTab::create(browser_, id), tab);
  EXPECT_EQ(MixTab::create(browser_, id), tab);
  EXPECT_EQ(browser_->get_tab(id), tab);
  EXPECT_EQ(tab->mode(), "s");

  // A plain tab object registered first stays the tab's object.
  auto plain = browser_->_new_tab({}, false);
  opened_.push_back(plain);
  EXPECT_EQ(plain->_type(), "ChromiumTab");
  // Even the dual-mode factory hands back the plain object already registered for this id.
  EXPECT_EQ(MixTab::create(browser_, plain->tab_id()), plain);
  try {
    // get_tab() promises a dual-mode tab, so it throws when a plain object holds the id.
    browser_->get_tab(plain->tab_id());
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "\nThere is already a non-mixtab version of this tab. If multiple objects are "
              "common, use Settings.set_singleton_tab_obj(False).\nVersion: 4.1.1.2");
  }
  // Listing all tabs is more lenient than get_tab(): the plain object is included without an
  // error.
  bool listed = false;
  for (const auto& t : browser_->get_tabs())
    if (t == plain) listed = true;
  EXPECT_TRUE(listed);

  Settings::set_singleton_tab_obj(false);
  EXPECT_EQ(std::get<std::string>(browser_->latest_tab()), browser_->tab_ids().front());
  // Without the rule the same id gives a second object. It starts in "d" although the first is
  // still in "s", so the mode belongs to the object and not to the browser's tab.
  auto fresh = browser_->get_tab(id);
  EXPECT_NE(fresh, tab);
  EXPECT_EQ(fresh->mode(), "d");
}

TEST_F(MixTabTest, HeadersAndUserAgentGoToTheHalvesThatExist) {
  auto tab = open();
  // Connection only.
  tab->set().headers({{"X-Test", "browser"}});
  // Setting headers does not create a session just to hold them.
  EXPECT_FALSE(tab->session());
  tab->get(server_->url("/echo"));
  EXPECT_EQ(server_->seen("/echo").back().x_test, "browser");

  // Both.
  tab->change_mode("s", false);
  // Headers may also be given as text. In "s" the next request comes from the session, so it shows
  // that this half was updated.
  tab->set().headers("X-Test: both");
  tab->set().user_agent("UA-both", "Plat");
  ASSERT_TRUE(tab->get(server_->url("/echo")));
  EXPECT_EQ(server_->seen("/echo").back().x_test, "both");
  EXPECT_EQ(server_->seen("/echo").back().user_agent, "UA-both");
  // The browser half is asked directly, since the tab's own answer would come from the session.
  EXPECT_EQ(tab->ChromiumBase::user_agent(), "UA-both");
  EXPECT_EQ(tab->ChromiumBase::run_js("navigator.platform", {}, {.as_expr = true}).value(), "Plat");

  // Session only: the connection is stopped.
  tab->disconnect();
  tab->set().headers({{"X-Test", "session"}});
  // The session half needs no browser connection to make requests.
  ASSERT_TRUE(tab->get(server_->url("/echo")));
  EXPECT_EQ(server_->seen("/echo").back().x_test, "session");
  // Neither opens a page nor copies cookies, so the browser's next request shows just the headers
  // it already had.
  tab->change_mode("d", false, false);
  tab->get(server_->url("/echo"));
  EXPECT_NE(server_->seen("/echo").back().x_test, "session");

  // Neither: nothing happens.
  auto bare = open();
  bare->disconnect();
  EXPECT_NO_THROW(bare->set().headers({{"X-Test", "none"}}));
  EXPECT_NO_THROW(bare->set().user_agent("UA-none"));
  EXPECT_FALSE(bare->session());
}

TEST_F(MixTabTest, TheBaseTimeoutIsTheSessionsToo) {
  auto tab = open();
  // Only the page-load limit is given. The base is left out, so the session's time-out stays at
  // 10.
  tab->set().timeouts(std::nullopt, 20);
  EXPECT_EQ(tab->timeouts()->page_load.load(), 20);
  EXPECT_EQ(tab->SessionPage::timeout(), 10);
  tab->set().timeouts(5);
  EXPECT_EQ(tab->timeout(), 5);
  tab->change_mode("s", false);
  // In "s" the value comes from the session half, which received the 5 while the tab was still in
  // "d".
  EXPECT_EQ(tab->timeout(), 5);
}

TEST_F(MixTabTest, TheCookieUnitFollowsTheMode) {
  auto tab = open(server_->url("/list"));
  // The reference is kept through all the switches below. The unit looks at the tab's mode at each
  // call, so the same object works on either jar.
  auto& cookies = tab->set().cookies();
  // Going through the base setter must reach the same unit, or code that knows only the base type
  // would bypass the mode.
  EXPECT_EQ(&cookies, &static_cast<automation::ChromiumBaseSetter&>(tab->set()).cookies());
  cookies("in_browser=1; domain=127.0.0.1");
  EXPECT_TRUE(has_cookie(tab->cookies(), "in_browser"));

  // "d" with a stopped connection: nothing, and no error.
  auto stopped = open(server_->url("/list"));
  stopped->disconnect();
  EXPECT_NO_THROW(stopped->set().cookies()("unseen=1; domain=127.0.0.1"));
  EXPECT_NO_THROW(stopped->set().cookies().clear());
  // Asked through the other tab, whose connection still runs and which shares the browser's jar.
  EXPECT_FALSE(has_cookie(tab->cookies(true), "unseen"));

  // Without copying, the two jars stay apart and each check below can tell which one was changed.
  tab->change_mode("s", false, false);
  cookies("in_session=2; domain=127.0.0.1");
  EXPECT_TRUE(has_cookie(tab->cookies(true), "in_session"));
  EXPECT_FALSE(has_cookie(tab->cookies(true), "in_browser"));
  EXPECT_FALSE(has_cookie(tab->ChromiumBase::cookies(true), "in_session"));
  // A domain is refused in "s", where a cookie is removed by name alone.
  EXPECT_THROW(cookies.remove("in_session", {.domain = "127.0.0.1"}), std::invalid_argument);
  cookies.remove("in_session");
  EXPECT_FALSE(has_cookie(tab->cookies(true), "in_session"));
  cookies("again=3; domain=127.0.0.1");
  cookies.clear();
  EXPECT_TRUE(tab->cookies(true).empty());
  // Clearing in "s" emptied the session's jar and left the browser's cookie alone.
  EXPECT_TRUE(has_cookie(tab->ChromiumBase::cookies(true), "in_browser"));

  tab->change_mode("d", false, false);
  // Back in "d", the same call without a domain now removes the cookie from the browser.
  cookies.remove("in_browser");
  EXPECT_FALSE(has_cookie(tab->cookies(true), "in_browser"));
}

}  // namespace
