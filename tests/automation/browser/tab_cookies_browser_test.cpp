// Cookies into a tab on host names under ".localhost" (Chromium takes them to
// the loopback address), split with a pinned suffix list in which
// "co.localhost" is a public suffix.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "automation/browser/browser_cookies.h"
#include "automation/browser/chromium.h"
#include "automation/browser/chromium_setter.h"
#include "automation/functions/cookies.h"
#include "automation/functions/settings.h"
#include "automation/functions/suffixes.h"
#include "tests/automation/chromium_base_fixture.h"

namespace {

using automation::Settings;

class TabCookies : public testing_support::TabTest {
 protected:
  void SetUp() override {
    Settings::set_language("en");
    installed_ = Settings::suffixes_list();
    Settings::set_suffixes_list(std::string(REELHARBOR_TEST_DATA_DIR) +
                                "/suffixes/pinned_list.dat");
    tab_ = open_tab();
    tab_->set().cookies().clear();
  }
  void TearDown() override {
    Settings::set_suffixes_list(installed_);
    TabTest::TearDown();
  }

  std::string at(const std::string& host, const std::string& path = "/page") {
    return "http://" + host + ":" + std::to_string(server_->port()) + path;
  }
  // "name@domain" of every cookie of the browser, in its order.
  std::vector<std::string> listed() {
    std::vector<std::string> out;
    for (const Json& c : tab_->cookies(true))
      out.push_back(c.at("name").get<std::string>() + "@" + c.at("domain").get<std::string>());
    std::sort(out.begin(), out.end());
    return out;
  }

  std::string installed_;
  std::shared_ptr<testing_support::TestTab> tab_;
};

TEST_F(TabCookies, TheHostSplitsAtThePinnedSuffix) {
  const automation::HostParts parts = automation::split_host("shop.site.co.localhost");
  EXPECT_EQ(parts.subdomain, "shop");
  EXPECT_EQ(parts.domain, "site");
  EXPECT_EQ(parts.suffix, "co.localhost");
  EXPECT_EQ(automation::registrable_domain("a.b.site.co.localhost"), "site.co.localhost");
  // The installed list knows no such suffix.
  Settings::set_suffixes_list(installed_);
  EXPECT_EQ(automation::split_host("shop.site.co.localhost").suffix, "");
}

TEST_F(TabCookies, ADerivedDomainStopsAtTheFirstTheBrowserLists) {
  tab_->get(at("shop.site.co.localhost"));
  ASSERT_EQ(tab_->title(), "page");  // the name reached the local server
  tab_->set().cookies()("k=v");
  // The browser lists the first candidate exactly as sent (a host cookie),
  // so nothing further is tried.
  EXPECT_EQ(listed(), (std::vector<std::string>{"k@shop.site.co.localhost"}));
  EXPECT_TRUE(automation::is_cookie_in_driver(
      *tab_, {{"name", "k"}, {"value", "v"}, {"domain", "shop.site.co.localhost"}}));
  EXPECT_FALSE(automation::is_cookie_in_driver(
      *tab_, {{"name", "k"}, {"value", "v"}, {"domain", ".shop.site.co.localhost"}}));
  EXPECT_EQ(tab_->cookies().as_dict(), (Json{{"k", "v"}}));

  // A cookie given its domain is listed under it, with the dot.
  tab_->set().cookies()(Json{{"name", "d"}, {"value", "1"}, {"domain", ".site.co.localhost"}});
  tab_->get(at("site.co.localhost"));
  EXPECT_EQ(tab_->cookies().as_dict(), (Json{{"d", "1"}}));
}

TEST_F(TabCookies, HostPrefixedCookies) {
  tab_->get(at("shop.site.co.localhost"));
  tab_->set().cookies()("__Host-h=1");  // on http: the tab's address as its URL
  EXPECT_EQ(listed(), (std::vector<std::string>{"__Host-h@shop.site.co.localhost"}));

  tab_->set().cookies().clear();
  tab_->get("about:blank");
  // Without an http address the prefix becomes "__Secure-".
  tab_->set().cookies()(
      Json{{"name", "__Host-h"}, {"value", "1"}, {"domain", "site.co.localhost"}});
  EXPECT_EQ(listed(), (std::vector<std::string>{"__Secure-h@site.co.localhost"}));
}

// A cookie set through a tab lands where the tab's pages see it, and no
// further than the tab's own browser context; the tab lists the cookies of
// its own context only.
TEST_F(TabCookies, ACookieSetThroughATabStaysInItsOwnContext) {
  const auto names = [](const Json& cookies) {
    std::vector<std::string> out;
    for (const Json& c : cookies) out.push_back(c.at("name").get<std::string>());
    std::sort(out.begin(), out.end());
    return out;
  };
  // The names of the cookies of the browser's default context.
  const auto in_default_context = [&] {
    const std::string context = browser_->_run_cdp("Target.getBrowserContexts")
                                    .at("defaultBrowserContextId")
                                    .get<std::string>();
    const Json reply = browser_->_run_cdp("Storage.getCookies", {{"browserContextId", context}});
    return names(reply.at("cookies"));
  };
  const Json cookies[] = {
      {{"name", "d"}, {"value", "1"}, {"domain", "site.co.localhost"}},
      {{"name", "d"}, {"value", "1"}, {"domain", ".site.co.localhost"}},
      {{"name", "d"}, {"value", "1"}},  // the tab's own host
  };
  using Names = std::vector<std::string>;
  for (const bool new_context : {false, true}) {
    for (const Json& cookie : cookies) {
      SCOPED_TRACE(cookie.dump() + (new_context ? " in a tab of a new context" : ""));
      browser_->set().cookies().clear();
      // One the default context holds already.
      browser_->set().cookies()(
          Json{{"name", "other"}, {"value", "2"}, {"domain", "elsewhere.localhost"}});
      auto tab = browser_->new_tab({.url = at("site.co.localhost"), .new_context = new_context});
      ASSERT_EQ(tab->title(), "page");
      tab->set().cookies()(cookie);
      tab->get(at("site.co.localhost"));
      EXPECT_EQ(tab->cookies().as_dict(), (Json{{"d", "1"}}));
      EXPECT_EQ(names(tab->cookies(true)), (new_context ? Names{"d"} : Names{"d", "other"}));
      EXPECT_EQ(in_default_context(), (new_context ? Names{"other"} : Names{"d", "other"}));
      tab->close();
    }
  }
  browser_->set().cookies().clear();
}

TEST_F(TabCookies, RemoveAndClear) {
  tab_->get(at("shop.site.co.localhost"));
  tab_->set().cookies()("a=1; b=2");
  tab_->set().cookies()(Json{{"name", "c"}, {"value", "3"}, {"domain", ".site.co.localhost"}});
  tab_->set().cookies().remove("a");  // the tab's address as the URL
  tab_->set().cookies().remove("c", {.domain = "shop.site.co.localhost"});  // not this domain
  EXPECT_EQ(listed(),
            (std::vector<std::string>{"b@shop.site.co.localhost", "c@.site.co.localhost"}));
  tab_->set().cookies().remove("c", {.domain = ".site.co.localhost"});
  EXPECT_EQ(listed(), (std::vector<std::string>{"b@shop.site.co.localhost"}));
  tab_->set().cookies().clear();
  EXPECT_TRUE(tab_->cookies(true).empty());
}

}  // namespace
