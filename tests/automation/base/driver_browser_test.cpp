// The DevTools connection against a real headless Chromium.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "automation/base/driver.h"
#include "common/blocking_queue.h"
#include "tests/support/chromium.h"
#include "tests/support/http_server.h"

namespace {

using automation::BrowserDriver;
using automation::Driver;
using automation::TimeLimit;
using testing_support::Chromium;
using namespace std::chrono_literals;

// Drives real tabs through the connection class and checks replies, events, sessions, time limits,
// dialogs and the loss of the browser. The fixture shares one browser and one HTTP server among
// its tests, while a browser-level connection opens a tab before a test and closes it afterwards.
// The tests then connect to that tab directly or through a session. The last test starts a browser
// of its own because it ends it. This limit, in seconds, is for commands that should finish long
// before it.
constexpr double kLong = 60.0;

class CountingOwner : public automation::DriverOwner {
 public:
  void _on_disconnect() override { ++calls; }
  // Atomic because the notice can arrive on one of the connection's threads while the test thread
  // reads the count.
  std::atomic<int> calls{0};
};

// One browser for the whole suite; each test opens its own tab.
class DriverBrowserTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    chromium_ = new Chromium();
    server_ = new testing_support::HttpServer();
    // The route is registered once with the shared server; the event test navigates to it to get a
    // real page load.
    server_->server().Get("/page", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><head><title>driver page</title></head><body>hi</body></html>",
                      "text/html");
    });
  }
  static void TearDownTestSuite() {
    delete server_;
    delete chromium_;
  }

  void SetUp() override {
    browser_ = Driver::create("browser", chromium_->browser_ws_url());
    const Json created = browser_->run("Target.createTarget", {{"url", "about:blank"}}, kLong);
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with an empty
    // target id.
    ASSERT_TRUE(created.contains("targetId")) << created.dump();
    target_ = created["targetId"];
  }

  void TearDown() override {
    if (browser_->is_running()) browser_->run("Target.closeTarget", {{"targetId", target_}}, kLong);
  }

  std::string page_address() const {
    return "ws://127.0.0.1:" + std::to_string(chromium_->port()) + "/devtools/page/" + target_;
  }

  static Chromium* chromium_;
  static testing_support::HttpServer* server_;
  std::shared_ptr<Driver> browser_;
  std::string target_;
};

Chromium* DriverBrowserTest::chromium_ = nullptr;
testing_support::HttpServer* DriverBrowserTest::server_ = nullptr;

// awaitPromise holds the reply back until a promise settles, which the slow scripts below depend
// on, and returnByValue puts the value itself in the reply. A success is read as
// ["result"]["value"]; a failure comes back as a record with "type" and "error" at the top level,
// not as an exception.
Json evaluate(Driver& driver, const std::string& expression, TimeLimit timeout = kLong) {
  return driver.run("Runtime.evaluate",
                    {{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}},
                    timeout);
}

TEST_F(DriverBrowserTest, CommandsGetTheirRepliesAndErrors) {
  auto page = Driver::create(target_, page_address());
  EXPECT_EQ(page->id(), target_);
  EXPECT_EQ(evaluate(*page, "1+1")["result"]["value"], 2);
  EXPECT_EQ(evaluate(*page, "'\\u00e9\\u4e2d' + 'x'")["result"]["value"],
            "\xC3\xA9\xE4\xB8\xAD"
            "x");

  // A method the browser doesn't know yields an error record, and the record's arguments show the
  // time limit added as "_timeout".
  const Json missing = page->run("Nothing.here", {{"a", 1}}, kLong);
  EXPECT_EQ(missing["type"], "call_method_error");
  EXPECT_EQ(missing["error"], "'Nothing.here' wasn't found");
  EXPECT_EQ(missing["method"], "Nothing.here");
  EXPECT_EQ(missing["args"], (Json{{"a", 1}, {"_timeout", kLong}}));

  // Many callers at once each get their own reply.
  std::vector<std::future<Json>> results;
  // n is captured by value because the loop moves on while the thread runs. Caller 3 must get 30,
  // whichever reply comes first.
  for (int n = 0; n < 8; ++n)
    results.push_back(std::async(std::launch::async,
                                 [&, n] { return evaluate(*page, std::to_string(n) + "*10"); }));
  for (int n = 0; n < 8; ++n) EXPECT_EQ(results[n].get()["result"]["value"], n * 10);
}

TEST_F(DriverBrowserTest, EventsReachTheirHandlers) {
  // Declared first, so that they outlive the handlers that use them.
  common::BlockingQueue<Json> loads;
  common::BlockingQueue<Json> console;
  auto page = Driver::create(target_, page_address());
  // Handlers are registered before the domains are enabled, so an event sent right after enabling
  // already finds its handler.
  page->set_callback("Page.loadEventFired", [&](const Json& p) { loads.push(p); });
  page->set_callback(
      "Runtime.consoleAPICalled", [&](const Json& p) { console.push(p); }, true);
  ASSERT_EQ(page->run("Page.enable", {}, kLong), Json::object());
  ASSERT_EQ(page->run("Runtime.enable", {}, kLong), Json::object());

  EXPECT_TRUE(
      page->run("Page.navigate", {{"url", server_->url("/page")}}, kLong).contains("frameId"));
  // The reply to the navigation and the load event are separate messages. The queue carries the
  // event from the handler's thread to this one, and an empty result means that 30 seconds passed
  // without it.
  const auto load = loads.pop(30.0);
  ASSERT_TRUE(load.has_value());
  EXPECT_TRUE((*load).contains("timestamp"));

  evaluate(*page, "console.log('from the page', 7)");
  const auto logged = console.pop(30.0);
  ASSERT_TRUE(logged.has_value());
  EXPECT_EQ((*logged)["args"][0]["value"], "from the page");
  EXPECT_EQ((*logged)["args"][1]["value"], 7);
}

TEST_F(DriverBrowserTest, AFlattenedSessionCarriesCommandsToItsTarget) {
  // A tab reached through the browser's own endpoint, as for a browser that
  // offers only that.
  auto session = Driver::create(target_, chromium_->browser_ws_url());
  // With "flatten" the browser accepts commands for the tab on this same socket, told apart by
  // their "sessionId" member.
  const Json attached =
      session->run("Target.attachToTarget", {{"targetId", target_}, {"flatten", true}}, kLong);
  ASSERT_TRUE(attached.contains("sessionId")) << attached.dump();
  session->set_session_id(attached["sessionId"].get<std::string>());
  EXPECT_EQ(*session->session_id(), attached["sessionId"]);

  // Runs in the tab: the browser target itself has no page to evaluate in.
  EXPECT_EQ(evaluate(*session, "location.href")["result"]["value"], "about:blank");
  // Without the session the same command goes to the browser, which refuses it.
  session->set_session_id(std::nullopt);
  // The refusal is returned as a record and the call does not throw.
  EXPECT_EQ(evaluate(*session, "location.href")["type"], "call_method_error");
}

TEST_F(DriverBrowserTest, TimeLimits) {
  auto page = Driver::create(target_, page_address());
  // Resolves after 400 ms, so the reply can't already be there when the caller begins to wait.
  const std::string slow = "new Promise(r => setTimeout(() => r('late'), 400))";

  // No limit: waits as long as the reply takes.
  EXPECT_EQ(evaluate(*page, slow, TimeLimit::none())["result"]["value"], "late");

  // A short one gives up; the reply that comes later is dropped.
  const Json gave_up = evaluate(*page, "new Promise(r => setTimeout(() => r(1), 3000))", 0.2);
  // The promise needs 3 s and the limit is 0.2 s, so only the caller's own limit can end this
  // wait. The connection must stay usable for the commands that follow.
  EXPECT_EQ(gave_up["type"], "timeout");
  EXPECT_EQ(gave_up["args"]["_timeout"], 0.2);

  // 0: sent without waiting; it still runs in the page.
  EXPECT_EQ(page->run("Runtime.evaluate", {{"expression", "window.sent = 5"}}, 0.0),
            Json::object());
  // The command above returned an empty object without its reply, so the script gets a moment to
  // run before its effect is read.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(evaluate(*page, "window.sent")["result"]["value"], 5);
  EXPECT_TRUE(page->is_running());
}

TEST_F(DriverBrowserTest, AnOpenDialogBlocksInputCommands) {
  auto page = Driver::create(target_, page_address());
  // Chromium reports dialogs as events of the Page domain, so without this the connection would
  // not learn that one has opened.
  ASSERT_EQ(page->run("Page.enable", {}, kLong), Json::object());

  // The script itself waits on the dialog: it gives up as soon as it opens.
  const Json alerted = evaluate(*page, "alert('hello')");
  // value() with a default turns a missing member into an ordinary failed comparison; operator[]
  // on a const Json requires the key to exist.
  EXPECT_EQ(alerted.value("type", ""), "alert_exists");
  EXPECT_EQ(alerted.value("error", ""), "alert exists.");
  EXPECT_TRUE(page->alert_flag());

  // Typing waits for the page, which the dialog holds. (Chromium still takes
  // raw mouse and key events then; those are answered.)
  const Json typed = page->run("Input.insertText", {{"text", "a"}}, kLong);
  EXPECT_EQ(typed, (Json{{"error", "alert exists."},
                         {"type", "alert_exists"},
                         {"method", "Input.insertText"},
                         {"args", {{"text", "a"}, {"_timeout", kLong}}},
                         {"data", nullptr}}));

  // The command that closes the dialog must itself get through while the flag is set, or the page
  // would stay blocked.
  EXPECT_EQ(page->run("Page.handleJavaScriptDialog", {{"accept", true}}, kLong), Json::object());
  const auto until = std::chrono::steady_clock::now() + 10s;
  // The reply and the closing event are separate messages, so the flag may still be set when the
  // command returns. Polling allows ten seconds for it to clear.
  while (page->alert_flag() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(page->alert_flag());
  EXPECT_EQ(page->run("Input.insertText", {{"text", "a"}}, kLong), Json::object());
}

// With a browser of its own, which it kills.
TEST(DriverKilledBrowserTest, EveryWaiterReturnsAndEachOwnerIsToldOnce) {
  Chromium chromium;
  // The owners are declared before the connections that point to them, and so are destroyed after
  // them.
  CountingOwner page_owner;
  CountingOwner browser_owner;
  auto browser = BrowserDriver::create("killed", chromium.browser_ws_url(), &browser_owner);
  const Json created = browser->run("Target.createTarget", {{"url", "about:blank"}}, kLong);
  ASSERT_TRUE(created.contains("targetId")) << created.dump();
  const std::string target = created["targetId"];
  auto page = Driver::create(target, "ws://" + chromium.address() + "/devtools/page/" + target,
                             &page_owner);

  std::vector<std::future<Json>> waiting;
  // One waiter has no limit and the other has 60 seconds. Both are waiting for a promise that
  // never settles, so returning within the ten seconds allowed below means that the lost
  // connection woke them.
  for (TimeLimit limit : {TimeLimit::none(), TimeLimit::seconds(kLong)})
    waiting.push_back(std::async(std::launch::async, [&, limit] {
      return evaluate(*page, "new Promise(() => {})", limit);
    }));
  // Gives both threads time to send their command, so that the browser ends while they are
  // waiting.
  std::this_thread::sleep_for(200ms);

  chromium.stop();
  for (auto& w : waiting) {
    ASSERT_EQ(w.wait_for(10s), std::future_status::ready);
    const Json record = w.get();
    EXPECT_EQ(record.value("error", ""), "connection disconnected");
    EXPECT_EQ(record.value("type", ""), "connection_error");
  }
  const auto until = std::chrono::steady_clock::now() + 10s;
  // The waiters can return slightly before both connections report themselves stopped.
  while ((page->is_running() || browser->is_running()) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(page->is_running());
  EXPECT_FALSE(browser->is_running());
  // Stopping a connection that has already ended must not tell its owner a second time, so the
  // counts are read after these calls.
  page->stop();
  browser->stop();
  EXPECT_EQ(page_owner.calls, 1);
  EXPECT_EQ(browser_owner.calls, 1);
  EXPECT_EQ(page->run("Page.enable"),
            (Json{{"error", "connection disconnected"}, {"type", "connection_error"}}));
  // Takes the entry out of the registry, which is shared by the whole process.
  BrowserDriver::remove("killed");
}

}  // namespace
