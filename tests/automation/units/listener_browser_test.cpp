// The network listener against a real headless Chromium: the pages come from
// the local test server, the listener attaches to the browser's page target.
#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "automation/base/driver.h"
#include "automation/errors.h"
#include "automation/functions/settings.h"
#include "automation/units/listener.h"
#include "tests/support/chromium.h"
#include "tests/support/eventually.h"
#include "tests/support/http_server.h"
#include "tests/support/misbehaving_server.h"
#include "tests/support/proc_self.h"

namespace {

using automation::Listener;
using automation::ListenerOwner;
using Clock = std::chrono::steady_clock;

std::size_t thread_count() { return testing_support::proc_self_entries("/proc/self/task"); }

std::string bytes_0_to_255(std::size_t repeat) {
  std::string bytes;
  for (std::size_t r = 0; r < repeat; ++r) {
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  }
  return bytes;
}

// One browser and one server for the whole suite; each test gets a fresh
// listener on the browser's page, which shows the server's blank page.
class ListenerBrowserTest : public ::testing::Test, public ListenerOwner {
 protected:
  static void SetUpTestSuite() {
    automation::Settings::set_language("en");
    server_ = new testing_support::HttpServer();
    auto& s = server_->server();
    s.Get("/blank", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<!doctype html><title>blank</title><p>blank</p>", "text/html");
    });
    s.Get("/api/list", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(R"({"n": )" + req.get_param_value("n") + R"(, "aweme_list": []})",
                      "application/json");
    });
    s.Get("/other", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("{}", "application/json");
    });
    s.Get("/bin", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(bytes_0_to_255(4), "application/octet-stream");
    });
    s.Get("/text", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("plain words", "text/plain");
    });
    s.Get("/hop", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/api/list?n=9");
    });
    s.Get("/none", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    s.Get("/huge", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(30 << 20, 'h'), "application/octet-stream");
    });
    s.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"data": ")" + std::string(6 << 20, 'x') + R"("})", "application/json");
    });
    auto echo = [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(R"({"method": ")" + req.method + R"("})", "application/json");
    };
    s.Get("/echo", echo);
    s.Post("/echo", echo);
    chromium_ = new testing_support::Chromium();
    httplib::Client client("127.0.0.1", chromium_->port());
    auto list = client.Get("/json");
    ASSERT_TRUE(list);
    for (const auto& target : Json::parse(list->body)) {
      if (target.value("type", "") == "page") {
        page_id_ = target["id"].get<std::string>();
        page_ws_ = target["webSocketDebuggerUrl"].get<std::string>();
        break;
      }
    }
    ASSERT_FALSE(page_id_.empty());
    page_ = automation::Driver::create(page_id_, page_ws_);
  }
  static void TearDownTestSuite() {
    page_.reset();
    delete chromium_;
    delete server_;
  }
  void SetUp() override {
    ASSERT_TRUE(page_);
    page_->run("Page.enable");
    page_->run("Page.navigate", {{"url", server_->url("/blank")}});
    run_js(
        "new Promise(r => { if (document.readyState === 'complete') r(); else "
        "addEventListener('load', r); })");
  }

  std::string listen_tab_id() const override { return page_id_; }
  std::string listen_target_id() const override { return page_id_; }
  std::string listen_address() const override { return chromium_->browser_ws_url(); }

  // Runs a page script and waits for its promise.
  static Json run_js(const std::string& expression) {
    return page_->run("Runtime.evaluate", {{"expression", expression}, {"awaitPromise", true}});
  }

  static testing_support::HttpServer* server_;
  static testing_support::Chromium* chromium_;
  static std::string page_id_;
  static std::string page_ws_;
  static std::shared_ptr<automation::Driver> page_;
};

testing_support::HttpServer* ListenerBrowserTest::server_ = nullptr;
testing_support::Chromium* ListenerBrowserTest::chromium_ = nullptr;
std::string ListenerBrowserTest::page_id_;
std::string ListenerBrowserTest::page_ws_;
std::shared_ptr<automation::Driver> ListenerBrowserTest::page_;

TEST_F(ListenerBrowserTest, JsonResponsesArriveInOrderWithDecodedBodies) {
  Listener listen(*this);
  listen.start("api/list");
  run_js(
      "(async () => { for (let n = 1; n <= 3; n++) { await (await fetch('/api/list?n=' + "
      "n)).json();"
      " await (await fetch('/other')).text(); } })()");
  auto caught = listen.wait({.count = 3, .timeout = 10});
  ASSERT_TRUE(caught);
  for (int n = 1; n <= 3; ++n) {
    auto& packet = *caught.packets()[static_cast<std::size_t>(n - 1)];
    SCOPED_TRACE(packet.to_string());
    EXPECT_EQ(packet.target(), std::optional<std::string>("api/list"));
    EXPECT_EQ(packet.tab_id(), page_id_);
    EXPECT_EQ(packet.method(), "GET");
    EXPECT_EQ(packet.request().params()["n"], std::to_string(n));
    EXPECT_EQ(packet.response().status(), 200);
    EXPECT_EQ(packet.response().headers().get("content-type"), "application/json");
    const Json& body = packet.response().body();
    ASSERT_TRUE(body.is_object());
    EXPECT_EQ(body["n"], n);
    EXPECT_TRUE(body["aweme_list"].is_array());
  }
  EXPECT_FALSE(listen.wait({.timeout = 0.5}));  // "/other" is no target
  listen.stop();
}

TEST_F(ListenerBrowserTest, BinaryTextAndBigBodiesAreCapturedWhole) {
  Listener listen(*this);
  listen.start({.targets = std::vector<std::string>{"/bin", "/text", "/big"}});
  run_js(
      "(async () => { for (const p of ['/bin', '/text', '/big']) await (await "
      "fetch(p)).arrayBuffer(); })()");
  auto caught = listen.wait({.count = 3, .timeout = 20});
  ASSERT_TRUE(caught);
  const Json& binary = caught.packets()[0]->response().body();
  ASSERT_TRUE(binary.is_binary());
  EXPECT_EQ(std::string(binary.get_binary().begin(), binary.get_binary().end()), bytes_0_to_255(4));
  EXPECT_EQ(caught.packets()[1]->response().body(), "plain words");
  const Json& big = caught.packets()[2]->response().body();
  ASSERT_TRUE(big.is_object());
  EXPECT_EQ(big["data"].get_ref<const std::string&>().size(), std::size_t(6) << 20);
}

// A body larger than the browser's inspector buffer is gone by the time it is
// fetched: its packet keeps its place with an empty body, marked lost.
TEST_F(ListenerBrowserTest, ABodyTheBrowserDroppedIsMarkedLost) {
  Listener listen(*this);
  listen.start({.targets = std::vector<std::string>{"/huge", "/text"}});
  run_js(
      "(async () => { for (const p of ['/huge', '/text']) await (await "
      "fetch(p)).arrayBuffer(); })()");
  auto caught = listen.wait({.count = 2, .timeout = 30});
  ASSERT_TRUE(caught);
  auto& huge = *caught.packets()[0];
  EXPECT_EQ(huge.url(), server_->url("/huge"));
  EXPECT_EQ(huge.response().status(), 200);
  EXPECT_TRUE(huge.body_lost());
  EXPECT_FALSE(huge.body_error().empty());
  EXPECT_EQ(huge.response().raw_body(), std::optional<std::string>(""));
  auto& text = *caught.packets()[1];
  EXPECT_FALSE(text.body_lost());
  EXPECT_EQ(text.response().body(), "plain words");
}

// Responses that carry no body at all are not lost ones: a 204, the answer
// to a HEAD, a redirect and the page it leads to.
TEST_F(ListenerBrowserTest, AResponseWithoutABodyIsNotMarkedLost) {
  Listener listen(*this);
  listen.start({.targets = std::vector<std::string>{"/none", "/text", "/hop", "/api/list"},
                .method = automation::ListenFilter({"GET", "HEAD"})});
  run_js(
      "(async () => { await fetch('/none'); await fetch('/text', {method: 'HEAD'}); "
      "await (await fetch('/hop')).text(); })()");
  auto caught = listen.wait({.count = 3, .timeout = 10});
  ASSERT_TRUE(caught);
  ASSERT_TRUE(listen.wait_silent({.timeout = 5}));
  auto rest = listen.wait({.count = 9, .timeout = 1, .fit_count = false, .raise_err = false});
  std::vector<automation::DataPacketPtr> all = caught.packets();
  for (auto& p : rest.packets()) all.push_back(p);
  for (auto& p : all) {
    SCOPED_TRACE(p->url());
    EXPECT_FALSE(p->body_lost()) << p->body_error();
  }
  EXPECT_EQ(all[0]->response().status(), 204);
  EXPECT_EQ(all[1]->method(), "HEAD");
}

TEST_F(ListenerBrowserTest, AFailedRequestIsAPacketWithItsFailure) {
  Listener listen(*this);
  listen.start("127.0.0.1:1/");
  run_js("fetch('http://127.0.0.1:1/nowhere').catch(() => 0)");
  auto caught = listen.wait({.timeout = 10});
  ASSERT_TRUE(caught);
  auto packet = caught.packet();
  EXPECT_TRUE(packet->is_failed());
  EXPECT_FALSE(packet->fail_info().errorText().empty());
  EXPECT_TRUE(packet->response().body().is_null());
  EXPECT_TRUE(listen.wait_silent({.timeout = 5}));
}

TEST_F(ListenerBrowserTest, ARedirectKeepsOnePacketAndTheNetworkFallsSilent) {
  Listener listen(*this);
  listen.start("/hop");
  run_js("fetch('/hop').then(r => r.json())");
  auto caught = listen.wait({.timeout = 10});
  ASSERT_TRUE(caught);
  EXPECT_EQ(caught.packet()->url(), server_->url("/hop"));
  EXPECT_EQ(caught.packet()->response().body()["n"], 9);
  EXPECT_FALSE(listen.wait({.timeout = 0.5}));
  // Every hop of the redirect has ended: nothing is left in flight.
  EXPECT_TRUE(listen.wait_silent({.timeout = 5}));
  EXPECT_TRUE(listen.wait_silent({.timeout = 5, .targets_only = true}));
}

TEST_F(ListenerBrowserTest, TargetsFilterByRegularExpressionAndMethod) {
  Listener listen(*this);
  listen.start({.targets = R"(list\?n=[24]$)", .is_regex = true});
  run_js(
      "(async () => { for (let n = 1; n <= 5; n++) await (await fetch('/api/list?n=' + n)).json(); "
      "})()");
  auto caught = listen.wait({.count = 2, .timeout = 10});
  ASSERT_TRUE(caught);
  EXPECT_EQ(caught.packets()[0]->response().body()["n"], 2);
  EXPECT_EQ(caught.packets()[1]->response().body()["n"], 4);
  EXPECT_FALSE(listen.wait({.timeout = 0.5}));

  listen.start({.targets = "/echo", .is_regex = false, .method = "post"});
  run_js(
      "(async () => { await fetch('/echo'); await fetch('/echo', {method: 'POST', body: '{\"k\": "
      "[1]}'}); })()");
  auto post = listen.wait({.timeout = 10});
  ASSERT_TRUE(post);
  EXPECT_EQ(post.packet()->method(), "POST");
  EXPECT_EQ(post.packet()->request().postData(), Json::parse(R"({"k": [1]})"));
  EXPECT_EQ(post.packet()->response().body()["method"], "POST");
  EXPECT_FALSE(listen.wait({.timeout = 0.5}));
}

TEST_F(ListenerBrowserTest, AWaitWithNothingArrivingEndsAtItsTimeOut) {
  Listener listen(*this);
  listen.start("never/requested");
  auto start = Clock::now();
  EXPECT_FALSE(listen.wait({.timeout = 1}));
  auto took = Clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(1000));
  EXPECT_LT(took, std::chrono::milliseconds(3000));
}

TEST_F(ListenerBrowserTest, StepsTakeABurstOfRequests) {
  Listener listen(*this);
  listen.start("api/list");
  run_js(
      "Promise.all([...Array(12).keys()].map(n => fetch('/api/list?n=' + n).then(r => r.text())))");
  std::set<int> seen;
  for (const auto& item : listen.steps({.count = 12, .timeout = 10})) {
    seen.insert(item.packet()->response().body()["n"].get<int>());
  }
  EXPECT_EQ(seen.size(), 12u);
}

// A tab of its own in a browser of its own, with a server that takes
// requests and never answers them: every listener wait started on it.
struct OwnTab : ListenerOwner {
  std::string id, ws, browser_ws;
  std::string listen_tab_id() const override { return id; }
  std::string listen_target_id() const override { return id; }
  std::string listen_address() const override { return browser_ws; }
};

// Each listener wait, without the error that the tab's end may raise. Each
// runs on a listener of its own, so that all of them wait at once.
struct WaitCase {
  const char* what;
  std::function<bool(Listener&)> wait;  // true: it saw a packet or silence
};
const std::vector<WaitCase>& wait_cases() {
  static const std::vector<WaitCase> cases = {
      {"wait", [](Listener& l) { return bool(l.wait({.timeout = 20, .raise_err = false})); }},
      {"steps", [](Listener& l) { return l.steps({.timeout = 20}).next().has_value(); }},
      {"wait_silent", [](Listener& l) { return l.wait_silent({.timeout = 20}); }},
  };
  return cases;
}

// Starts one listener per wait case on `tab`, sends a request that never
// ends, and runs each wait on a thread of its own.
struct Waiting {
  std::vector<std::unique_ptr<Listener>> listeners;
  std::vector<std::future<bool>> results;
  Waiting(OwnTab& tab, automation::Driver& page, const std::string& hang_url) {
    for (std::size_t i = 0; i < wait_cases().size(); ++i) {
      listeners.push_back(std::make_unique<Listener>(tab));
      listeners.back()->start("/hang");
    }
    page.run("Runtime.evaluate",
             {{"expression", "fetch('" + hang_url + "', {mode: 'no-cors'}).catch(() => 0); 1"}});
    // Seen in flight by every listener before the waits begin.
    for (auto& l : listeners) {
      for (int i = 0; i < 200 && l->_running_targets() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      EXPECT_EQ(l->_running_targets(), 1u);
    }
    for (std::size_t i = 0; i < listeners.size(); ++i) {
      Listener& l = *listeners[i];
      results.push_back(
          std::async(std::launch::async, [&l, i] { return wait_cases()[i].wait(l); }));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
};

class ListenerEndBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    automation::Settings::set_language("en");
    tab.browser_ws = browser.browser_ws_url();
    httplib::Client client("127.0.0.1", browser.port());
    auto list = client.Get("/json");
    ASSERT_TRUE(list);
    for (const auto& target : Json::parse(list->body)) {
      if (target.value("type", "") == "page") {
        tab.id = target["id"].get<std::string>();
        tab.ws = target["webSocketDebuggerUrl"].get<std::string>();
        break;
      }
    }
    ASSERT_FALSE(tab.id.empty());
    page = automation::Driver::create(tab.id, tab.ws);
    page->run("Page.navigate", {{"url", hang.url("/blank")}});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  testing_support::MisbehavingServer hang{[](testing_support::MisbehavingServer::Connection& c) {
    if (c.path() == "/blank") {
      c.send(testing_support::MisbehavingServer::response(200, "<title>blank</title>",
                                                          "Content-Type: text/html\r\n"));
      return;
    }
    c.wait(60);
  }};
  testing_support::Chromium browser;
  OwnTab tab;
  std::shared_ptr<automation::Driver> page;
};

// Closing the tab keeps each listener's connection to the browser: the waits
// raise at once, naming the tab, instead of waiting out their time.
TEST_F(ListenerEndBrowserTest, EveryWaitRaisesOnceTheTabClosed) {
  Waiting waiting(tab, *page, hang.url("/hang"));
  auto browser_level = automation::Driver::create("browser", tab.browser_ws);
  const auto closed = Clock::now();
  browser_level->run("Target.closeTarget", {{"targetId", tab.id}});
  for (std::size_t i = 0; i < waiting.results.size(); ++i) {
    SCOPED_TRACE(wait_cases()[i].what);
    try {
      waiting.results[i].get();
      ADD_FAILURE() << "no error";
    } catch (const automation::PageDisconnectedError& e) {
      EXPECT_NE(std::string(e.what()).find(tab.id), std::string::npos) << e.what();
    }
    EXPECT_LT(Clock::now() - closed, std::chrono::seconds(3));
    EXPECT_TRUE(waiting.listeners[i]->listening());
  }
}

// The browser killed: each listener's connection ends, and every wait ends
// with it as a failed wait.
TEST_F(ListenerEndBrowserTest, EveryWaitEndsOnceTheBrowserDied) {
  Waiting waiting(tab, *page, hang.url("/hang"));
  const auto killed = Clock::now();
  browser.stop();
  for (std::size_t i = 0; i < waiting.results.size(); ++i) {
    SCOPED_TRACE(wait_cases()[i].what);
    EXPECT_FALSE(waiting.results[i].get());
    EXPECT_LT(Clock::now() - killed, std::chrono::seconds(3));
  }
}

// A tab that goes to another site swaps its renderer, not its target: the
// listener keeps catching, and no wait takes it for a closed tab.
TEST_F(ListenerEndBrowserTest, ANavigationToAnotherSiteKeepsTheWaits) {
  Listener listen(tab);
  listen.start("/blank");
  std::string other = hang.url("/blank");
  other.replace(other.find("127.0.0.1"), 9, "localhost");
  page->run("Page.navigate", {{"url", other}});
  auto caught = listen.wait({.timeout = 10});
  ASSERT_TRUE(caught);
  EXPECT_EQ(caught.packet()->url(), other);
  EXPECT_FALSE(listen._target_gone());
  page->run("Page.navigate", {{"url", hang.url("/blank")}});
  caught = listen.wait({.timeout = 10});
  ASSERT_TRUE(caught);
  EXPECT_EQ(caught.packet()->url(), hang.url("/blank"));
  EXPECT_FALSE(listen.wait({.timeout = 1, .raise_err = false}));
  // The hanging server keeps the page's icon in flight: only the targets.
  EXPECT_TRUE(listen.wait_silent({.timeout = 2, .targets_only = true}));
}

// A frame of another site has a target of its own; when it goes to its
// parent's site that target detaches and the frame's listener is moved to
// the tab's: that detach is no closed tab, and ends no wait.
TEST_F(ListenerEndBrowserTest, AFrameLeavingItsProcessIsNoClosedTab) {
  std::string other = hang.url("/blank");
  other.replace(other.find("127.0.0.1"), 9, "localhost");
  page->run("Runtime.evaluate",
            {{"expression", "const f = document.createElement('iframe'); f.src = '" + other +
                                "'; document.body.append(f); 1"}});
  OwnTab frame = tab;
  httplib::Client client("127.0.0.1", browser.port());
  ASSERT_TRUE(testing_support::eventually([&] {
    auto list = client.Get("/json");
    if (!list) return false;
    for (const auto& target : Json::parse(list->body)) {
      if (target.value("type", "") == "iframe") frame.id = target["id"].get<std::string>();
    }
    return frame.id != tab.id;
  }));
  struct FrameOwner : OwnTab {
    std::string tab_id;
    std::string listen_tab_id() const override { return tab_id; }
  } owner;
  static_cast<OwnTab&>(owner) = frame;
  owner.tab_id = tab.id;
  Listener listen(owner);
  listen.start("/never");
  page->run("Runtime.evaluate",
            {{"expression", "document.querySelector('iframe').src = 'about:blank'; 1"}});
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(listen._target_gone());
  EXPECT_NO_THROW(EXPECT_FALSE(listen.wait({.timeout = 0.5, .raise_err = false})));
}

// A listener paused when its tab closed, then resumed, and one whose waits
// begin only after the close: each wait raises at once all the same.
TEST_F(ListenerEndBrowserTest, WaitsBegunAfterTheCloseRaiseToo) {
  Listener paused(tab), plain(tab);
  paused.start("/hang");
  plain.start("/hang");
  paused.pause();
  auto browser_level = automation::Driver::create("browser", tab.browser_ws);
  browser_level->run("Target.closeTarget", {{"targetId", tab.id}});
  ASSERT_TRUE(testing_support::eventually([&] { return plain._target_gone(); }));
  paused.resume();
  for (Listener* l : {&paused, &plain}) {
    for (const WaitCase& c : wait_cases()) {
      SCOPED_TRACE(c.what);
      const auto begun = Clock::now();
      // Nothing was in flight at the close: that silence is still told.
      if (std::string(c.what) == "wait_silent")
        EXPECT_TRUE(c.wait(*l));
      else
        EXPECT_THROW(c.wait(*l), automation::PageDisconnectedError);
      EXPECT_LT(Clock::now() - begun, std::chrono::seconds(2));
    }
  }
}

TEST_F(ListenerBrowserTest, ADestroyedListenerLeavesNoThread) {
  const auto before = thread_count();
  {
    Listener listen(*this);
    listen.start("api/list");
    EXPECT_GT(thread_count(), before);
    run_js("fetch('/api/list?n=1').then(r => r.text())");
    EXPECT_TRUE(listen.wait({.timeout = 10}));
    // Dropped while listening, without stop.
  }
  EXPECT_EQ(thread_count(), before);
}

}  // namespace
