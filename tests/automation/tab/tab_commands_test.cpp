// The DevTools commands a tab's storage, cookie and window operations send,
// in order, seen by a fake DevTools endpoint that answers as a browser would.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "automation/base/driver.h"
#include "automation/base/timeout.h"
#include "automation/browser/chromium_setter.h"
#include "automation/errors.h"
#include "automation/functions/cookies.h"
#include "automation/functions/settings.h"
#include "automation/tab/chromium_base.h"
#include "automation/units/browser_link.h"
#include "automation/units/states.h"
#include "tests/automation/fake_browser_link.h"
#include "tests/support/fake_devtools.h"

namespace {

using automation::ChromiumBase;
using testing_support::FakeBrowserLink;
using testing_support::FakeDevTools;

class FakeTab : public ChromiumBase {
 protected:
  friend class automation::ChromiumBase;
  explicit FakeTab(std::shared_ptr<automation::BrowserLink> browser)
      : ChromiumBase(std::move(browser)) {}
  void _d_set_runtime_settings() override {
    _timeouts = std::make_shared<automation::Timeout>(2, 2, 2);
  }
};

class TabCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    automation::Settings::set_language("en");
    endpoint_.set_responder([this](const Json& command) { return answer(command); });
    tab_ = ChromiumBase::create<FakeTab>(
        std::make_shared<FakeBrowserLink>(endpoint_.url(), std::nullopt,
                                          std::make_shared<automation::Timeout>(2, 2, 2)),
        "T1");
    std::lock_guard lock(mutex_);
    sent_.clear();
  }

  // The commands sent since the last call, without the tab's own reads of
  // its document and address.
  std::vector<std::string> sent() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const Json& c : sent_) names.push_back(c.at("method").get<std::string>());
    sent_.clear();
    return names;
  }
  std::vector<Json> sent_commands() {
    std::lock_guard lock(mutex_);
    auto out = sent_;
    sent_.clear();
    return out;
  }

  std::vector<std::string> answer(const Json& command) {
    const std::string method = command.value("method", "");
    Json result = Json::object();
    if (method == "Page.getFrameTree") {
      result = {{"frameTree", {{"frame", {{"id", "F1"}}}}}};
    } else if (method == "DOM.getDocument") {
      result = {{"root", {{"backendNodeId", 1}, {"nodeId", 1}}}};
    } else if (method == "DOM.resolveNode") {
      result = {{"object", {{"objectId", "root"}}}};
    } else if (method == "Runtime.evaluate") {
      result = {{"result", {{"type", "string"}, {"value", "complete"}}}};
    } else if (method == "Target.getTargetInfo") {
      result = {{"targetInfo", {{"url", url_}, {"title", "t"}}}};
    } else if (method == "Storage.getStorageKeyForFrame") {
      result = {{"storageKey", "http://h/"}};
    } else if (method == "Storage.getCookies") {
      result = {{"cookies", listed_}};
    }
    {
      std::lock_guard lock(mutex_);
      const bool own_read = method == "Target.getTargetInfo" || method == "Runtime.evaluate" ||
                            method == "DOM.getDocument" || method == "DOM.resolveNode" ||
                            method == "Page.getFrameTree";
      if (!own_read) sent_.push_back(command);
    }
    return {Json{{"id", command.at("id")}, {"result", result}}.dump()};
  }

  FakeDevTools endpoint_;
  std::shared_ptr<ChromiumBase> tab_;
  std::mutex mutex_;
  std::vector<Json> sent_;
  std::string url_ = "http://shop.x.com/p";
  Json listed_ = Json::array();
};

TEST_F(TabCommands, ClearCacheSendsExactlyItsCommandsInOrder) {
  using V = std::vector<std::string>;
  struct Case {
    automation::ClearCacheOptions options;
    V commands;
  };
  const Case cases[] = {
      {{},
       {"Storage.clearDataForOrigin", "DOMStorage.enable", "Storage.getStorageKeyForFrame",
        "DOMStorage.clear", "DOMStorage.clear", "DOMStorage.disable", "Network.clearBrowserCache",
        "Network.clearBrowserCookies"}},
      {{.cache = false},
       {"DOMStorage.enable", "Storage.getStorageKeyForFrame", "DOMStorage.clear",
        "DOMStorage.clear", "DOMStorage.disable", "Network.clearBrowserCookies"}},
      {{.session_storage = false, .local_storage = false},
       {"Network.clearBrowserCache", "Network.clearBrowserCookies"}},
      {{.session_storage = false, .cache = false, .cookies = false},
       {"DOMStorage.enable", "Storage.getStorageKeyForFrame", "DOMStorage.clear",
        "DOMStorage.disable"}},
      {{.session_storage = false, .local_storage = false, .cache = false, .cookies = false}, {}},
  };
  for (const Case& c : cases) {
    tab_->clear_cache(c.options);
    EXPECT_EQ(sent(), c.commands);
  }
  tab_->clear_cache({.local_storage = false, .cache = false, .cookies = false});
  const auto commands = sent_commands();
  ASSERT_EQ(commands.size(), 4u);
  EXPECT_EQ(commands[2]["params"],
            (Json{{"storageId", {{"storageKey", "http://h/"}, {"isLocalStorage", false}}}}));
}

TEST_F(TabCommands, RemoveBuildsItsParametersInOrder) {
  struct Case {
    automation::CookieTarget target;
    Json params;
  };
  const Case cases[] = {
      {{}, {{"name", "a"}, {"url", "http://shop.x.com/p"}}},
      {{.domain = "x.com"}, {{"name", "a"}, {"domain", "x.com"}}},
      {{.url = ""}, {{"name", "a"}, {"url", "http://shop.x.com/p"}}},
      {{.url = "http://o/", .path = "/p"}, {{"name", "a"}, {"url", "http://o/"}, {"path", "/p"}}},
      {{.domain = ""}, {{"name", "a"}, {"domain", ""}, {"url", "http://shop.x.com/p"}}},
  };
  for (const Case& c : cases) {
    tab_->set().cookies().remove("a", c.target);
    const auto commands = sent_commands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0]["method"], "Network.deleteCookies");
    EXPECT_EQ(commands[0]["params"].dump(), c.params.dump());
  }
  url_ = "about:blank";
  EXPECT_THROW(tab_->set().cookies().remove("a"), std::invalid_argument);
  EXPECT_TRUE(sent().empty());
}

TEST_F(TabCommands, ACookieListedUnderItsDomainIsSetOnce) {
  listed_ = Json::array({{{"name", "a"}, {"value", "1"}, {"domain", "x.com"}}});
  tab_->set().cookies()(Json{{"name", "a"}, {"value", "1"}, {"domain", "x.com"}});
  EXPECT_EQ(sent(), (std::vector<std::string>{"Network.setCookie", "Storage.getCookies"}));
}

TEST_F(TabCommands, ACookieWithoutADomainTriesTheAddressesTailsUntilListed) {
  const std::string pinned = std::string(REELHARBOR_TEST_DATA_DIR) + "/suffixes/pinned_list.dat";
  const std::string installed = automation::Settings::suffixes_list();
  automation::Settings::set_suffixes_list(pinned);
  using V = std::vector<std::string>;
  struct Case {
    std::string url;
    Json listed;  // what the browser then lists
    V domains;    // tried, in order
  };
  auto listing = [](const char* domain) {
    return Json::array({{{"name", "a"}, {"value", "1"}, {"domain", domain}}});
  };
  const Case cases[] = {
      {"http://a.b.x.com/", Json::array(), {"a.b.x.com", ".b.x.com", "b.x.com", ".x.com", "x.com"}},
      {"http://a.b.x.com/", listing(".b.x.com"), {"a.b.x.com", ".b.x.com"}},
      {"https://x.com:8443/p", Json::array(), {".x.com", ".x.com", "x.com"}},
      {"http://host/", Json::array(), {".host", ".host", "host"}},
      {"http://shop.site.co.localhost:80/",
       Json::array(),
       {"shop.site.co.localhost", ".site.co.localhost", "site.co.localhost"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    url_ = c.url;
    listed_ = c.listed;
    tab_->set().cookies()("a=1");
    V domains;
    for (const Json& command : sent_commands())
      if (command["method"] == "Network.setCookie") domains.push_back(command["params"]["domain"]);
    EXPECT_EQ(domains, c.domains);
  }
  automation::Settings::set_suffixes_list(installed);
}

TEST_F(TabCommands, WindowOperationsSendTheirBounds) {
  // The fake answers every window read with a maximised window.
  endpoint_.set_responder([this](const Json& command) {
    if (command.value("method", "") == "Browser.getWindowForTarget") {
      std::lock_guard lock(mutex_);
      sent_.push_back(command);
      Json bounds = {{"left", 10}, {"top", 20}, {"width", 500}, {"height", 400}};
      bounds["windowState"] = "maximized";
      Json result = {{"windowId", 7}};
      result["bounds"] = bounds;
      return std::vector<std::string>{Json{{"id", command.at("id")}, {"result", result}}.dump()};
    }
    return answer(command);
  });
  auto bounds = [&] {
    std::vector<Json> out;
    for (const Json& c : sent_commands())
      if (c["method"] == "Browser.setWindowBounds") {
        EXPECT_EQ(c["params"]["windowId"], 7);
        out.push_back(c["params"]["bounds"]);
      }
    return out;
  };
  automation::WindowSetter window(*tab_);
  window.size(800);
  EXPECT_EQ(bounds(),
            (std::vector<Json>{{{"windowState", "normal"}}, {{"width", 800}, {"height", 400}}}));
  window.size(0, 0);
  window.size();
  EXPECT_TRUE(sent().empty());  // not even a window read
  window.location(0, 0);
  EXPECT_EQ(bounds(), (std::vector<Json>{{{"windowState", "normal"}}, {{"left", 0}, {"top", 0}}}));
  window.location(std::nullopt, 50);
  EXPECT_EQ(bounds(),
            (std::vector<Json>{{{"windowState", "normal"}}, {{"left", 10}, {"top", 50}}}));
  window.mini();  // from maximised: no normal first
  EXPECT_EQ(bounds(), (std::vector<Json>{{{"windowState", "minimized"}}}));
  window.max();
  EXPECT_EQ(bounds(), (std::vector<Json>{{{"windowState", "maximized"}}}));

  // A refused change: the tip, not the browser's own error.
  endpoint_.set_responder([](const Json& command) {
    Json reply = {{"id", command.at("id")}};
    if (command.value("method", "") == "Browser.getWindowForTarget") {
      Json result = {{"windowId", 7}};
      result["bounds"] = Json{{"windowState", "normal"}};
      reply["result"] = result;
    } else {
      reply["error"] = Json{{"code", -32000}, {"message", "refused"}};
    }
    return std::vector<std::string>{reply.dump()};
  });
  try {
    window.max();
    FAIL() << "a refused change passed";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "\nTip: When the browser is in full screen or minimized state, call "
              "set.window.normal() first to restore the normal state.\nVersion: 4.1.1.2");
  }
}

TEST_F(TabCommands, AWindowThatCannotBeReadFailsAfterFiftyTries) {
  std::atomic<int> reads{0};
  endpoint_.set_responder([&](const Json& command) {
    ++reads;
    Json reply = {{"id", command.at("id")}};
    reply["error"] = Json{{"code", -32000}, {"message", "no window"}};
    return std::vector<std::string>{reply.dump()};
  });
  try {
    automation::WindowSetter window(*tab_);
    FAIL() << "a window without information was made";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "\nFailed to obtain window information. Procedure\nVersion: 4.1.1.2");
  }
  EXPECT_EQ(reads.load(), 50);
}

}  // namespace
