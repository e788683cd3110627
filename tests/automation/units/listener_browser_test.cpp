// The network listener against a real headless Chromium: the pages come from
// the local test server, the listener attaches to the browser's page target.
#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>

#include "automation/base/driver.h"
#include "automation/functions/settings.h"
#include "automation/units/listener.h"
#include "tests/support/chromium.h"
#include "tests/support/http_server.h"

namespace {

using automation::Listener;
using automation::ListenerOwner;
using Clock = std::chrono::steady_clock;

std::size_t thread_count() {
  std::size_t n = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') ++n;
    }
    closedir(dir);
  }
  return n;
}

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
