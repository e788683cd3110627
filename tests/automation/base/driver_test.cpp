// The DevTools connection against a fake endpoint that does what a browser
// will not do on demand.
#include "automation/base/driver.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "automation/base/websocket.h"
#include "automation/errors.h"
#include "automation/functions/settings.h"
#include "common/blocking_queue.h"
#include "http/client.h"
#include "tests/support/eventually.h"
#include "tests/support/fake_devtools.h"
#include "tests/support/http_server.h"

namespace {

using automation::BrowserDriver;
using automation::Driver;
using automation::Settings;
using automation::TimeLimit;
using testing_support::eventually;
using testing_support::FakeDevTools;
using testing_support::seconds_since;
using namespace std::chrono_literals;

using Clock = std::chrono::steady_clock;

// Long enough that nothing in these tests waits for it to pass.
constexpr double kLong = 60.0;

// Runs the connection class against a scripted endpoint to produce reordered, late, missing,
// broken and oversized messages, refused handshakes and sudden disconnects. A test usually
// installs a responder, which maps a received command to the frames sent back, then connects,
// issues commands and compares the returned records. Reading the endpoint's received queue tells a
// test that a command has arrived, and this fixes the order before it drops or stops the
// connection. Handlers and responders run on other threads, so they share data through atomics,
// mutexes, promises and queues. The last tests cover the registry of browser connections and a
// plain HTTP request.
class CountingOwner : public automation::DriverOwner {
 public:
  void _on_disconnect() override { ++calls; }
  std::atomic<int> calls{0};
};

// A responder that never answers.
std::vector<std::string> silent(const Json&) { return {}; }

// The endpoint is a fixture member, so it is created anew for each test and outlives the
// connections that are local to a test body. Until a responder is set, commands are answered with
// an empty object.
class DriverTest : public ::testing::Test {
 protected:
  // Error texts are compared word for word below, so the language must be fixed first.
  void SetUp() override { Settings::set_language("en"); }
  FakeDevTools endpoint;
};

// The frame is compared as raw text, not as parsed JSON, so spacing, member order, the escaped é
// and the ".0" of 2.0 all count.
TEST_F(DriverTest, CommandsAreNumberedFromOneAndWrittenInTheFixedForm) {
  auto driver = Driver::create("T1", endpoint.url());
  struct Case {
    std::string method;
    Json params;
    std::optional<std::string> session;
    TimeLimit timeout;
    std::string sent;
  };
  // The rows share one connection and depend on their order: the expected ids 1 to 4 are simply
  // their positions. The third row also shows that "_timeout" in the parameters is removed before
  // sending, and the fourth that null parameters are written as an empty object.
  const std::vector<Case> cases = {
      {"Page.navigate",
       {{"url", "http://127.0.0.1/é"}, {"n", 2.0}},
       std::nullopt,
       TimeLimit::settings_default(),
       R"({"method": "Page.navigate", "params": {"url": "http://127.0.0.1/\u00e9", "n": 2.0}, "id": 1})"},
      // Sent without waiting: the id is still used up.
      {"Page.enable", Json::object(), std::nullopt, TimeLimit::no_wait(),
       R"({"method": "Page.enable", "params": {}, "id": 2})"},
      {"Runtime.evaluate",
       {{"expression", "1+1"}, {"_timeout", kLong}},
       "S-1",
       TimeLimit::settings_default(),
       R"({"method": "Runtime.evaluate", "params": {"expression": "1+1"}, "sessionId": "S-1", "id": 3})"},
      // An empty session id counts as none.
      {"Target.getTargets", nullptr, "", kLong,
       R"({"method": "Target.getTargets", "params": {}, "id": 4})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    // The session stays with the connection until it is changed, so it is set for each row,
    // including those without one.
    driver->set_session_id(c.session);
    EXPECT_EQ(driver->run(c.method, c.params, c.timeout), Json::object());
    EXPECT_EQ(endpoint.next_received(), c.sent);
  }
}

TEST_F(DriverTest, RepliesReachTheirOwnCallersWhateverTheOrder) {
  // Replies come back in the reverse order of the commands.
  std::mutex mutex;
  std::vector<Json> held;
  // The first two commands get no answer. The third releases all three replies in one go, newest
  // first, so commands 0, 1, 2 are answered as 2, 1, 0.
  endpoint.set_responder([&](const Json& command) {
    std::lock_guard lock(mutex);
    held.push_back(command);
    std::vector<std::string> out;
    if (held.size() == 3) {
      for (auto it = held.rbegin(); it != held.rend(); ++it)
        out.push_back(
            Json{{"id", (*it)["id"]}, {"result", {{"echo", (*it)["params"]["n"]}}}}.dump());
    }
    return out;
  });
  auto driver = Driver::create("T1", endpoint.url());
  std::vector<std::future<Json>> results;
  for (int n = 0; n < 3; ++n) {
    results.push_back(std::async(std::launch::async, [&, n] {
      return driver->run("Runtime.evaluate", {{"n", n}}, kLong);
    }));
    // Keeps the arrival order (and so the reply order) known.
    ASSERT_TRUE(endpoint.next_received().has_value());
  }
  // The echoed number shows whose reply it was: had replies been handed out in arrival order,
  // caller 0 would receive 2.
  for (int n = 0; n < 3; ++n) EXPECT_EQ(results[n].get(), (Json{{"echo", n}}));
}

TEST_F(DriverTest, RepliesReachTheirOwnCommandsAcrossEightThreadsWaitingOrNot) {
  // Every other command is answered only after the one that follows it, so
  // replies keep overtaking each other while eight threads send at once, half
  // of each thread's commands waiting for their reply and half not.
  std::mutex mutex;
  // Holds at most one unanswered command, shared by the commands of all threads.
  std::optional<Json> held;
  endpoint.set_responder([&](const Json& command) {
    std::lock_guard lock(mutex);
    auto reply = [](const Json& c) {
      return Json{{"id", c["id"]}, {"result", {{"echo", c["params"]["n"]}}}}.dump();
    };
    // If A is held when B arrives, B is answered first and A after it, and nothing is held any
    // more. "Flush" is answered at once even when nothing is held, so it can't get stuck itself.
    if (command["method"] == "Flush" || held) {
      std::vector<std::string> out = {reply(command)};
      if (held) out.push_back(reply(*held));
      held.reset();
      return out;
    }
    held = command;
    return std::vector<std::string>{};
  });
  auto driver = Driver::create("T1", endpoint.url());
  constexpr int kThreads = 8;
  constexpr int kRounds = 50;
  std::atomic<int> mismatches{0};
  std::atomic<int> later_answers{0};
  std::atomic<int> threads_done{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        // Thread 3 in round 7 uses 3007, and the negative number goes with the command that
        // doesn't wait. A reply delivered to the wrong command therefore shows up as a different
        // echo.
        const int n = t * 1000 + r;
        driver->send("Runtime.evaluate", {{"n", -n}}, [&, n](Json answer) {
          // The mismatch is counted before the answer, so once the full number of answers is
          // reached, no mismatch from a callback is still to come.
          if (answer != Json{{"echo", -n}}) ++mismatches;
          ++later_answers;
        });
        if (driver->run("Runtime.evaluate", {{"n", n}}, kLong) != Json{{"echo", n}}) ++mismatches;
      }
      ++threads_done;
    });
  }
  // The last command of a round may be held with none behind it: a flush
  // now and then lets it go.
  auto all_answered = [&] { return later_answers == kThreads * kRounds; };
  // Both conditions are needed. A thread's final command is one that waits, and its reply may be
  // the one held after all 400 callbacks have run; without further flushes that thread would never
  // finish and join() would block.
  while (!all_answered() || threads_done < kThreads)
    EXPECT_EQ(driver->run("Flush", {{"n", 0}}, kLong), (Json{{"echo", 0}}));
  for (auto& thread : threads) thread.join();
  EXPECT_TRUE(eventually(all_answered));
  EXPECT_EQ(mismatches, 0);
}

TEST_F(DriverTest, EachThreadsCommandsLeaveInTheOrderItSentThemWhileTheReaderIsBusy) {
  // Large events keep the receive thread busy now and then, so that some
  // commands are written by the thread that sends them and some wait for the
  // receive thread: none may overtake an earlier one of the same thread, be
  // lost, or arrive twice.
  constexpr int kThreads = 8;
  constexpr int kCommands = 200;
  std::mutex mutex;
  std::array<int, kThreads> last;
  // Starting at -1 makes 0 the first number expected from a thread.
  last.fill(-1);
  int out_of_order = 0;
  int seen = 0;
  // The padding is 256 * 1024 = 262144 characters, sent as an event ahead of the reply to some of
  // the commands.
  const std::string big =
      Json{{"method", "Big.event"}, {"params", {{"pad", std::string(256 << 10, 'x')}}}}.dump();
  endpoint.set_responder([&](const Json& command) {
    std::vector<std::string> out;
    {
      std::lock_guard lock(mutex);
      const int t = command["params"]["t"];
      const int n = command["params"]["n"];
      // A thread's commands must arrive as 0, 1, 2 and so on, so a gap, a repeat and an overtaking
      // all break the step of one.
      if (n != last[t] + 1) ++out_of_order;
      last[t] = n;
      ++seen;
      // True for 0, 16, ..., 192, which is 13 of a thread's 200 commands. That is where kCommands
      // / 16 + 1 in the event count below comes from: 8 * 13 = 104 events.
      if (n % 16 == 0) out.push_back(big);
    }
    out.push_back(Json{{"id", command["id"]}, {"result", Json::object()}}.dump());
    return out;
  });
  auto driver = Driver::create("T1", endpoint.url());
  std::atomic<int> big_events{0};
  driver->set_callback("Big.event", [&](const Json&) { ++big_events; });
  std::atomic<int> answered{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int n = 0; n < kCommands; ++n) {
        // Every fourth command waits: 3, 7, ..., 199. This mixes waiting and non-waiting sends
        // within one thread, and the last command of a thread is a waiting one.
        if (n % 4 == 3) {
          driver->run("Ordered", {{"t", t}, {"n", n}}, kLong);
          ++answered;
        } else {
          driver->send("Ordered", {{"t", t}, {"n", n}}, [&](Json) { ++answered; });
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Joining the threads only ends the sending; callbacks for commands that didn't wait may still
  // be outstanding.
  EXPECT_TRUE(eventually([&] { return answered == kThreads * kCommands; }, 60));
  EXPECT_TRUE(eventually([&] { return big_events == kThreads * (kCommands / 16 + 1); }, 60));
  // The counters belong to the responder, which runs on the endpoint's side, so they are read
  // under the same mutex.
  std::lock_guard lock(mutex);
  EXPECT_EQ(seen, kThreads * kCommands);
  EXPECT_EQ(out_of_order, 0);
  // With 200 commands the last number seen from a thread must be 199; together with the total of
  // 1600 this shows that none was lost or repeated.
  for (int n : last) EXPECT_EQ(n, kCommands - 1);
}

TEST_F(DriverTest, CommandsSentWithoutWaitingAreAnsweredOnceWhateverHappens) {
  // Three outcomes, chosen by method name: no reply, an error without a "data" member, and a plain
  // result.
  endpoint.set_responder([](const Json& command) -> std::vector<std::string> {
    if (command["method"] == "Page.silent") return {};
    if (command["method"] == "DOM.focus")
      return {Json{{"id", command["id"]}, {"error", {{"message", "No node"}}}}.dump()};
    return {Json{{"id", command["id"]}, {"result", {{"ok", true}}}}.dump()};
  });
  auto driver = Driver::create("T1", endpoint.url());
  common::BlockingQueue<Json> answers;
  auto keep = [&](Json answer) { answers.push(std::move(answer)); };

  driver->send("DOM.getDocument", {}, keep);
  EXPECT_EQ(answers.pop(5.0), (Json{{"ok", true}}));
  driver->send("DOM.focus", {{"nodeId", 7}}, keep);
  // The callback receives the same kind of record that a waiting call returns. No limit applies to
  // a command sent this way, so "_timeout" is null, and the absent "data" is filled in as null.
  EXPECT_EQ(answers.pop(5.0), (Json{{"error", "No node"},
                                    {"type", "call_method_error"},
                                    {"method", "DOM.focus"},
                                    {"args", {{"nodeId", 7}, {"_timeout", nullptr}}},
                                    {"data", nullptr}}));

  // Unanswered when the connection stops: each gets the connection record.
  for (int i = 0; i < 3; ++i) driver->send("Page.silent", {}, keep);
  // The two answered commands before them, then these three.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(endpoint.next_received().has_value());
  // The three silent commands have reached the endpoint by now, so the stop finds them sent and
  // unanswered.
  driver->stop();
  // And one sent after the stop is answered at once.
  driver->send("Page.silent", {}, keep);
  // Four answers are due: three from the commands cut off by the stop and one from the command
  // sent after it.
  for (int i = 0; i < 4; ++i) {
    auto answer = answers.pop(5.0);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ((*answer)["error"], "connection disconnected");
    EXPECT_EQ((*answer)["type"], "connection_error");
  }
  // Nothing more may come; a fifth answer would mean that some callback was called twice.
  EXPECT_FALSE(answers.pop(0.2).has_value());
}

TEST_F(DriverTest, ErrorRecordsHaveTheirFixedMembers) {
  endpoint.set_responder([](const Json& command) -> std::vector<std::string> {
    const auto& method = command["method"].get_ref<const std::string&>();
    // The error's code does not appear in the expected records; they carry over its message and,
    // where present, its data.
    Json error = {{"code", -32000}, {"message", "No node with given id found"}};
    if (method == "DOM.describeNode") error["data"] = "node 7";
    if (method == "Page.silent") return {};
    return {Json{{"id", command["id"]}, {"error", error}}.dump()};
  });
  auto driver = Driver::create("T1", endpoint.url());
  // This setting is process-wide. It is shortened so that the default-limit row ends after 0.3
  // seconds, and set to 30 again after the loop so that later tests don't inherit it.
  Settings::set_cdp_timeout(0.3);
  struct Case {
    std::string method;
    TimeLimit timeout;
    Json expected;
  };
  const std::vector<Case> cases = {
      {"DOM.describeNode",
       kLong,
       {{"error", "No node with given id found"},
        {"type", "call_method_error"},
        {"method", "DOM.describeNode"},
        {"args", {{"nodeId", 7}, {"_timeout", kLong}}},
        {"data", "node 7"}}},
      {"DOM.focus",
       TimeLimit::none(),
       {{"error", "No node with given id found"},
        {"type", "call_method_error"},
        {"method", "DOM.focus"},
        {"args", {{"nodeId", 7}, {"_timeout", nullptr}}},
        {"data", nullptr}}},
      // The default limit is read from the settings at the call.
      {"Page.silent",
       TimeLimit::settings_default(),
       {{"error", "timeout"},
        {"type", "timeout"},
        {"method", "Page.silent"},
        {"args", {{"nodeId", 7}, {"_timeout", 0.3}}},
        {"data", nullptr}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    EXPECT_EQ(driver->run(c.method, {{"nodeId", 7}}, c.timeout), c.expected);
  }
  Settings::set_cdp_timeout(30);

  driver->stop();
  // On a stopped connection the record has only these two members; the method and arguments that
  // the other records carry are left out.
  EXPECT_EQ(driver->run("Page.enable"),
            (Json{{"error", "connection disconnected"}, {"type", "connection_error"}}));
}

TEST_F(DriverTest, AReplyThatComesTooLateIsDroppedAndTheConnectionGoesOn) {
  std::atomic<int> calls{0};
  FakeDevTools* fake = &endpoint;
  endpoint.set_responder([&](const Json& command) -> std::vector<std::string> {
    // The first command is left unanswered so that its caller runs into its 0.2 second limit.
    if (++calls == 1) {
      // Answer the first command only once the second has been sent.
      return {};
    }
    // Ids start at one, so this is the reply to the command already given up. It is sent ahead of
    // the second command's own reply and must not be taken for it.
    fake->send(Json{{"id", 1}, {"result", {{"late", true}}}}.dump());
    return {Json{{"id", command["id"]}, {"result", {{"second", true}}}}.dump()};
  });
  auto driver = Driver::create("T1", endpoint.url());
  EXPECT_EQ(driver->run("Page.first", {}, 0.2)["type"], "timeout");
  EXPECT_EQ(driver->run("Page.second", {}, kLong), (Json{{"second", true}}));
  EXPECT_TRUE(driver->is_running());
}

TEST_F(DriverTest, StartFailuresHaveTheirOwnErrors) {
  // Status 403 gets its own message, while the 404 below is reported as a bad status that carries
  // the number. FAIL() after the call catches the case where nothing is thrown at all.
  endpoint.refuse_handshakes(403);
  try {
    Driver::create("T1", endpoint.url());
    FAIL() << "a refused handshake connected";
  } catch (const std::system_error& e) {
    EXPECT_STREQ(e.what(), "\nUpgrade the websocket-client library.\nVersion: 4.1.1.2");
  }

  endpoint.refuse_handshakes(404);
  try {
    Driver::create("T1", endpoint.url());
    FAIL() << "a refused handshake connected";
  } catch (const automation::WebSocketBadStatusError& e) {
    EXPECT_EQ(e.status(), 404);
    EXPECT_STREQ(e.what(), "Handshake status 404 Not Found");
  }

  // A port nobody listens on: take a free one from a closed endpoint.
  std::string closed_url;
  {
    // The endpoint is destroyed at the end of this block and its port is closed with it, so the
    // saved address leads to a port that refuses connections.
    FakeDevTools gone;
    closed_url = gone.url();
  }
  try {
    Driver::create("T1", closed_url);
    FAIL() << "a closed port connected";
  } catch (const automation::BrowserConnectError& e) {
    EXPECT_EQ(std::string(e.what()), "\nThe browser is not started or closed.\nVersion: 4.1.1.2");
  }

  // An address that doesn't begin as a WebSocket one is reported as a bad argument, not as a
  // browser that is not running.
  EXPECT_THROW(Driver::create("T1", "http://127.0.0.1:1/devtools"), std::invalid_argument);
}

TEST(DriverOpening, APeerThatNeverAnswersTheUpgradeFailsTheStartInsteadOfHanging) {
  // A stopped browser: the kernel completes TCP connections from the listening
  // backlog, but nobody ever reads the upgrade request.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  // Zero-initialised, so the port is 0 and bind() lets the kernel choose a free one; getsockname()
  // below reads back which.
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
  // accept() is never called on this socket: a client can connect, but its upgrade request is left
  // without an answer.
  ASSERT_EQ(::listen(listener, 8), 0);
  socklen_t size = sizeof where;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&where), &size), 0);
  const std::string address =
      "ws://127.0.0.1:" + std::to_string(ntohs(where.sin_port)) + "/devtools/page/T1";

  // Runs on its own thread so that the wait for the result can be given a bound of 60 seconds.
  auto start = std::async(std::launch::async, [&] { return Driver::create("T1", address); });
  ASSERT_EQ(start.wait_for(60s), std::future_status::ready);
  // get() rethrows here what create() threw on the other thread.
  EXPECT_THROW(start.get(), std::system_error);
  ::close(listener);
}

TEST_F(DriverTest, AFrameThatIsNotJsonEndsTheConnectionAndWakesEveryWaiter) {
  endpoint.set_responder(silent);
  CountingOwner owner;
  auto driver = Driver::create("T1", endpoint.url(), &owner);
  std::vector<std::future<Json>> waiting;
  for (int i = 0; i < 3; ++i) {
    // These calls have no time limit, so only the end of the connection can release them.
    waiting.push_back(std::async(std::launch::async,
                                 [&] { return driver->run("Page.wait", {}, TimeLimit::none()); }));
  }
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(endpoint.next_received().has_value());

  endpoint.send("this is not JSON");
  for (auto& w : waiting) {
    ASSERT_EQ(w.wait_for(10s), std::future_status::ready);
    const Json record = w.get();
    EXPECT_EQ(record["error"], "connection disconnected");
    EXPECT_EQ(record["type"], "connection_error");
    // A command that was already waiting keeps its arguments in the record, here just the null
    // that stands for no limit.
    EXPECT_EQ(record["args"], (Json{{"_timeout", nullptr}}));
  }
  EXPECT_TRUE(eventually([&] { return !driver->is_running(); }));
  // Waiters are woken before the owner is told, so the notice may still be on its way.
  EXPECT_TRUE(eventually([&] { return owner.calls == 1; }));
  // The connection has already ended and its owner has been told; an explicit stop afterwards must
  // not repeat the notice.
  driver->stop();
  EXPECT_EQ(owner.calls, 1);
}

TEST_F(DriverTest, PageTextWithALoneSurrogateDoesNotEndTheConnection) {
  // Declared first, so that it outlives the handlers that use it.
  common::BlockingQueue<Json> seen;
  auto driver = Driver::create("T1", endpoint.url());
  driver->set_callback("Runtime.consoleAPICalled", [&](const Json& params) { seen.push(params); });
  endpoint.send(R"({"method": "Runtime.consoleAPICalled", "params": {"text": "a\ud800b"}})");
  const auto params = seen.pop(10.0);
  ASSERT_TRUE(params.has_value());
  // The literal is split because a hex escape takes in all the hex digits that follow, and the "b"
  // would be read as part of \xBD.
  EXPECT_EQ((*params)["text"],
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_TRUE(driver->is_running());
  EXPECT_EQ(driver->run("Page.enable", {}, kLong), Json::object());
}

TEST_F(DriverTest, AMessageTooDeepToReadFailsOnlyItsCommandOrIsDropped) {
  const std::string deep = std::string(50000, '[') + std::string(50000, ']');
  endpoint.set_responder([&](const Json& command) -> std::vector<std::string> {
    const std::string id = command["id"].dump();
    // One command brings two unreadable messages: first an event, which belongs to no caller, then
    // the reply, whose id must still be found so that its caller is not left waiting.
    if (command["method"] == "Runtime.deep")
      return {R"({"method": "Page.deep", "params": {"v": )" + deep + "}}",
              R"({"id": )" + id + R"(, "result": {"value": )" + deep + "}}"};
    return {R"({"id": )" + id + R"(, "result": {"fine": true}})"};
  });
  common::BlockingQueue<std::string> events;
  CountingOwner owner;
  auto driver = Driver::create("T1", endpoint.url(), &owner);
  driver->set_callback("Page.deep", [&](const Json&) { events.push("deep"); });
  driver->set_callback("Page.after", [&](const Json&) { events.push("after"); });

  const Json record = driver->run("Runtime.deep", {}, kLong);
  EXPECT_EQ(record["type"], "call_method_error");
  EXPECT_EQ(record["method"], "Runtime.deep");
  // The reply starts with 30 characters before the first bracket, and two objects are open by
  // then. The 999th bracket would open level 1001, and it stands at byte 30 + 999 = 1029.
  EXPECT_EQ(record["error"],
            "unreadable reply: [json.exception.parse_error.101] parse error at byte 1029: nesting "
            "deeper than 1000 levels")
      << record.dump();
  EXPECT_TRUE(driver->is_running());
  EXPECT_EQ(driver->run("Page.enable", {}, kLong), (Json{{"fine", true}}));
  endpoint.send(R"({"method": "Page.after", "params": {}})");
  // Had the deep event been delivered, "deep" would be the first entry, as it was sent before this
  // one.
  EXPECT_EQ(events.pop(10.0), "after") << "the unreadable event is dropped, the next one arrives";
  EXPECT_EQ(owner.calls, 0);
}

TEST_F(DriverTest, AMessageOfManyMegabytesArrivesWhole) {
  // Screenshots and response bodies come as single messages this large.
  common::BlockingQueue<Json> seen;
  auto driver = Driver::create("T1", endpoint.url());
  driver->set_callback("Page.screencastFrame", [&](const Json& params) { seen.push(params); });
  // 20 * 1024 * 1024 is 20971520 characters of payload in a single message.
  const std::string data(20 * 1024 * 1024, 'A');
  endpoint.send(Json{{"method", "Page.screencastFrame"}, {"params", {{"data", data}}}}.dump());
  const auto params = seen.pop(30.0);
  ASSERT_TRUE(params.has_value());
  // Comparing only the lengths keeps a failure from printing the whole text, and get_ref avoids
  // another copy of it.
  EXPECT_EQ((*params)["data"].get_ref<const std::string&>().size(), data.size());
  EXPECT_TRUE(driver->is_running());
}

TEST_F(DriverTest, EventsGoToTheirHandlersInArrivalOrder) {
  // Declared first, so that it outlives the handlers that use it.
  common::BlockingQueue<std::string> calls;
  auto driver = Driver::create("T1", endpoint.url());
  driver->set_callback("Page.a", [&](const Json& p) { calls.push("a" + p["n"].dump()); });
  driver->set_callback("Page.b", [&](const Json&) {
    calls.push("b");
    // The exception must stay within this one call: the second "Page.a" event comes later and
    // still has to reach its handler.
    throw std::runtime_error("a failing handler");
  });
  // Replaced by the next registration; the immediate one takes "Page.c".
  driver->set_callback("Page.c", [&](const Json&) { calls.push("c-ordinary"); });
  driver->set_callback("Page.c", [&](const Json&) { calls.push("c-replaced"); });
  driver->set_callback(
      "Page.c", [&](const Json& p) { calls.push("c" + p.dump()); }, true);
  driver->set_callback("Page.gone", [&](const Json&) { calls.push("gone"); });
  // A null handler removes the registration. The next line does the same for an event that never
  // had one, which must be accepted too.
  driver->set_callback("Page.gone", nullptr);
  driver->set_callback("Page.never", nullptr, true);

  // "Page.c" comes without "params", and its handler is expected to see an empty object, hence
  // "c{}". The last event also has an "id" but still counts as an event because it names a method.
  for (const char* event :
       {R"({"method": "Page.a", "params": {"n": 1}})", R"({"method": "Page.b", "params": {}})",
        R"({"method": "Page.gone", "params": {}})", R"({"method": "Page.c"})",
        R"({"method": "Page.a", "params": {"n": 2}, "id": 5})"})
    endpoint.send(event);

  std::vector<std::string> got;
  // Four calls are due from five events: "a1", "b", "c{}" and "a2". "Page.gone" has no handler
  // left.
  for (int i = 0; i < 4; ++i) {
    auto call = calls.pop(10.0);
    ASSERT_TRUE(call.has_value()) << "after " << i << " calls";
    got.push_back(*call);
  }
  // The immediate handler runs on its own thread, so only the ordinary ones
  // have a fixed order among themselves.
  std::vector<std::string> ordinary;
  for (auto& g : got)
    if (g != "c{}") ordinary.push_back(g);
  EXPECT_EQ(ordinary, (std::vector<std::string>{"a1", "b", "a2"}));
  EXPECT_EQ(std::count(got.begin(), got.end(), "c{}"), 1);
  // A further call would come from the removed handler or from one of the two ordinary "Page.c"
  // handlers, which must stay silent.
  EXPECT_FALSE(calls.pop(0.1).has_value());
}

TEST_F(DriverTest, AnEventGoesOnlyToAHandlerThatWasThereWhenItArrived) {
  common::BlockingQueue<std::string> calls;
  std::promise<void> release;
  // A shared future can be copied into the handler, and the handler blocks on its own copy until
  // the test releases it.
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> arrived;
  auto driver = Driver::create("T1", endpoint.url());
  // The dispatch thread is held in the first handler while the rest arrive.
  driver->set_callback("Page.slow", [&, released](const Json&) {
    released.wait();
    calls.push("slow");
  });
  driver->set_callback("Page.kept", [&](const Json&) { calls.push("kept-old"); });
  // Has to be an immediate handler. An ordinary one would queue behind "Page.slow" on the blocked
  // dispatch thread, and the wait below would run out.
  driver->set_callback(
      "Page.marker", [&](const Json&) { arrived.set_value(); }, true);

  for (const char* event : {R"({"method": "Page.slow"})", R"({"method": "Page.late"})",
                            R"({"method": "Page.kept"})", R"({"method": "Page.marker"})"})
    endpoint.send(event);
  // Events arrive in order: the marker's arrival means the others are in.
  ASSERT_EQ(arrived.get_future().wait_for(10s), std::future_status::ready);
  // A capture started now must not catch what came before it...
  driver->set_callback("Page.late", [&](const Json&) { calls.push("late"); });
  // ...while a handler replaced meanwhile hands its event to its successor.
  driver->set_callback("Page.kept", [&](const Json&) { calls.push("kept-new"); });
  // Only now does the dispatch thread move on to the queued events, after both registrations above
  // have changed.
  release.set_value();

  std::vector<std::string> got;
  for (int i = 0; i < 2; ++i) {
    auto call = calls.pop(10.0);
    ASSERT_TRUE(call.has_value()) << "after " << i << " calls";
    got.push_back(*call);
  }
  // "late" is missing because no handler existed when its event arrived. "Page.kept" had one on
  // arrival, so its event is delivered, but to the handler registered when its turn comes.
  EXPECT_EQ(got, (std::vector<std::string>{"slow", "kept-new"}));
  EXPECT_FALSE(calls.pop(0.2).has_value());
}

TEST_F(DriverTest, AnOpenDialogGivesUpTheCommandsItBlocks) {
  endpoint.set_responder(silent);
  auto driver = Driver::create("T1", endpoint.url());

  auto input = std::async(std::launch::async, [&] {
    return driver->run("Input.dispatchKeyEvent", {{"type", "keyDown"}}, kLong);
  });
  // The dialog is announced only after the command has arrived, so this covers a command that is
  // already waiting when the dialog opens.
  ASSERT_TRUE(endpoint.next_received().has_value());
  const auto opened = Clock::now();
  endpoint.send(R"({"method": "Page.javascriptDialogOpening", "params": {"type": "alert"}})");
  ASSERT_EQ(input.wait_for(10s), std::future_status::ready);
  // Half the limit separates giving up because of the dialog from running into the 60 seconds.
  EXPECT_LT(seconds_since(opened), kLong / 2);
  EXPECT_EQ(input.get(), (Json{{"error", "alert exists."},
                               {"type", "alert_exists"},
                               {"method", "Input.dispatchKeyEvent"},
                               {"args", {{"type", "keyDown"}, {"_timeout", kLong}}},
                               {"data", nullptr}}));
  EXPECT_TRUE(driver->alert_flag());

  // With the dialog already open: "Runtime." gives up too, other commands
  // report the dialog when their time runs out.
  EXPECT_EQ(driver->run("Runtime.evaluate", {}, kLong)["type"], "alert_exists");
  // "Page.reload" waits out its 0.3 seconds; the open dialog only changes the reported type from
  // "timeout" to "alert_exists".
  EXPECT_EQ(driver->run("Page.reload", {}, 0.3)["type"], "alert_exists");

  endpoint.send(R"({"method": "Page.javascriptDialogClosed", "params": {"result": true}})");
  EXPECT_TRUE(eventually([&] { return !driver->alert_flag(); }));
  // The same command with the same limit reports a plain time-out once the dialog is closed, so
  // the flag alone made the difference.
  EXPECT_EQ(driver->run("Page.reload", {}, 0.3)["type"], "timeout");
}

TEST_F(DriverTest, StopWakesEveryWaiterAndTellsTheOwnerOnce) {
  endpoint.set_responder(silent);
  CountingOwner owner;
  auto driver = Driver::create("T1", endpoint.url(), &owner);
  std::vector<std::future<Json>> waiting;
  for (TimeLimit t : {TimeLimit::none(), TimeLimit::seconds(kLong)})
    waiting.push_back(
        std::async(std::launch::async, [&, t] { return driver->run("Page.x", {}, t); }));
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(endpoint.next_received().has_value());

  // The browser goes away while a caller stops the connection too.
  endpoint.drop_connections();
  // Two callers stop the connection while it is also being dropped from the other end. Both must
  // return true, and the three causes together may produce only one notice.
  auto stopper = std::async(std::launch::async, [&] { return driver->stop(); });
  EXPECT_TRUE(driver->stop());
  EXPECT_TRUE(stopper.get());
  for (auto& w : waiting) {
    ASSERT_EQ(w.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(w.get()["error"], "connection disconnected");
  }
  EXPECT_FALSE(driver->is_running());
  // Read without polling: once stop() has returned, the owner must already have been told.
  EXPECT_EQ(owner.calls, 1);
}

TEST_F(DriverTest, AnOwnerThatDetachedItselfIsNotTold) {
  CountingOwner owner;
  auto driver = Driver::create("T1", endpoint.url(), &owner);
  EXPECT_EQ(driver->owner(), &owner);
  // An owner about to go away detaches like this, so that the connection no longer calls into it
  // when it ends later.
  driver->set_owner(nullptr);
  endpoint.drop_connections();
  EXPECT_TRUE(eventually([&] { return !driver->is_running(); }));
  EXPECT_EQ(owner.calls, 0);
}

// Stops from the connection's own threads: from a handler, from the owner's
// notice, and the last reference dropped there.
TEST_F(DriverTest, AConnectionCanBeStoppedAndReleasedFromItsOwnThreads) {
  {
    std::promise<bool> stopped;
    auto driver = Driver::create("T1", endpoint.url());
    // The handler runs on the dispatch thread, so stop() is called from a thread that belongs to
    // the connection. It must return instead of waiting for that thread to finish. The next block
    // repeats this with an immediate handler, which runs on a different thread.
    driver->set_callback("Page.stop", [&](const Json&) { stopped.set_value(driver->stop()); });
    endpoint.send(R"({"method": "Page.stop", "params": {}})");
    auto result = stopped.get_future();
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(result.get());
    EXPECT_FALSE(driver->is_running());
  }
  {
    std::promise<bool> stopped;
    auto driver = Driver::create("T1", endpoint.url());
    driver->set_callback(
        "Page.stop", [&](const Json&) { stopped.set_value(driver->stop()); }, true);
    endpoint.send(R"({"method": "Page.stop", "params": {}})");
    auto result = stopped.get_future();
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(result.get());
  }
  {
    // The owner drops the connection, its last reference, while being told.
    struct DroppingOwner : automation::DriverOwner {
      void _on_disconnect() override {
        {
          // The mutex is also held while the new connection is stored below, so a notice that
          // comes very early can't reset the pointer in the middle of that assignment.
          std::lock_guard lock(mutex);
          // Releases the last reference, so the connection is destroyed on the very thread that is
          // delivering this notice.
          driver.reset();
        }
        done.set_value();
      }
      std::mutex mutex;
      std::shared_ptr<Driver> driver;
      std::promise<void> done;
    } owner;
    // The future is taken before the connection exists, and so before the notice could use the
    // promise.
    auto done = owner.done.get_future();
    {
      std::lock_guard lock(owner.mutex);
      owner.driver = Driver::create("T1", endpoint.url(), &owner);
    }
    endpoint.drop_connections();
    EXPECT_EQ(done.wait_for(10s), std::future_status::ready);
  }
}

TEST_F(DriverTest, AReplyCallbackMayStopTheConnectionWhileACallerWaits) {
  // The reply to "Page.first" comes only once "Page.wait" is sent, while its
  // caller waits (and so, most often, reads the socket itself).
  std::atomic<long long> first_id{0};
  endpoint.set_responder([&](const Json& command) -> std::vector<std::string> {
    const std::string method = command["method"];
    if (method == "Page.first") {
      first_id = command["id"].get<long long>();
      return {};
    }
    // Answers with the first command's id. "Page.wait" never gets a reply of its own, so its
    // caller can be released only by the stop made in the first command's callback.
    if (method == "Page.wait") return {Json{{"id", first_id.load()}, {"result", {}}}.dump()};
    return {Json{{"id", command["id"]}, {"result", {}}}.dump()};
  });
  CountingOwner owner;
  // Which thread reads the socket at the decisive moment depends on timing, so the scenario is
  // repeated to give different interleavings a chance.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    auto driver = Driver::create("T1", endpoint.url(), &owner);
    std::promise<bool> stopped;
    // Commands back to back, so that the caller keeps the socket's turn.
    for (int i = 0; i < 3; ++i) ASSERT_FALSE(driver->run("Page.x").contains("error"));
    driver->send("Page.first", {}, [&](Json) { stopped.set_value(driver->stop()); });
    auto waited = std::async(std::launch::async, [&] { return driver->run("Page.wait"); });
    ASSERT_EQ(waited.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(waited.get()["error"], "connection disconnected");
    auto result = stopped.get_future();
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(result.get());
    EXPECT_FALSE(driver->is_running());
  }
  // One notice per round; the owner is shared by all 20 connections.
  EXPECT_EQ(owner.calls, 20);
}

TEST_F(DriverTest, AnEventAfterCommandsBackToBackReachesItsHandler) {
  common::BlockingQueue<int> calls;
  auto driver = Driver::create("T1", endpoint.url());
  driver->set_callback("Page.later", [&](const Json& p) { calls.push(p["n"].get<int>()); });
  for (int round = 0; round < 20; ++round) {
    // After such a run of waiting calls, the last caller may have been the one reading the socket.
    // When it leaves, the reading has to be taken up again without a new command to prompt it.
    for (int i = 0; i < 50; ++i) ASSERT_FALSE(driver->run("Page.x").contains("error"));
    // Nobody waits for a reply now: the event must still be read.
    endpoint.send(Json{{"method", "Page.later"}, {"params", {{"n", round}}}}.dump());
    auto call = calls.pop(10.0);
    ASSERT_TRUE(call.has_value()) << "round " << round;
    // The round number shows that this is the event just sent and not one left over from an
    // earlier round.
    EXPECT_EQ(*call, round);
  }
}

TEST_F(DriverTest, ImmediateCallsQueuedBeforeAStopAreStillMade) {
  std::atomic<int> made{0};
  std::promise<void> first_started;
  std::atomic<bool> release{false};
  auto driver = Driver::create("T1", endpoint.url());
  driver->set_callback(
      "Page.slow",
      [&](const Json& p) {
        // Only the first call blocks, which keeps the calls for n = 1 and n = 2 waiting behind it
        // until release is set.
        if (p["n"] == 0) {
          first_started.set_value();
          while (!release) std::this_thread::sleep_for(1ms);
        }
        ++made;
      },
      true);
  for (int n = 0; n < 3; ++n)
    endpoint.send(Json{{"method", "Page.slow"}, {"params", {{"n", n}}}}.dump());
  first_started.get_future().wait();
  // The other two calls are queued by now once the receive thread has them.
  ASSERT_TRUE(driver->run("Page.enable", {}, kLong).is_object());
  // stop() is expected to block until the queued calls are made, so it runs on another thread
  // while this one still has to release the handler.
  auto stopper = std::async(std::launch::async, [&] { return driver->stop(); });
  std::this_thread::sleep_for(50ms);
  // A zero wait only asks for the state: after 50 ms the stop must still be waiting for the
  // blocked handler.
  EXPECT_EQ(stopper.wait_for(0s), std::future_status::timeout) << "stop did not wait";
  // Must come before stopper.get(), which would otherwise wait for a stop that is itself waiting
  // for the handler.
  release = true;
  EXPECT_TRUE(stopper.get());
  // Read after the stop has returned: all three calls have to be complete by then, including the
  // two that had not begun when it was requested.
  EXPECT_EQ(made, 3);
}

TEST_F(DriverTest, BrowserLevelConnectionsAreOnePerBrowserUntilTheyStop) {
  CountingOwner owner;
  auto first = BrowserDriver::create("B-1", endpoint.url("/devtools/browser/B-1"), &owner);
  EXPECT_EQ(first->to_string(), "<BrowserDriver B-1>");
  // Another address and owner are not looked at.
  auto again = BrowserDriver::create("B-1", "ws://127.0.0.1:1/elsewhere", nullptr);
  // The second address leads to a port where connecting fails, as the "B-2" case below shows, so
  // getting the same object back means that no new connection was tried.
  EXPECT_EQ(again, first);
  EXPECT_EQ(BrowserDriver::find("B-1"), first);

  // A stopped connection is not handed out again: the next request for the same id makes a new
  // one, which takes its place in the registry.
  first->stop();
  auto second = BrowserDriver::create("B-1", endpoint.url("/devtools/browser/B-1"), nullptr);
  EXPECT_NE(second, first);
  EXPECT_TRUE(second->is_running());
  EXPECT_EQ(BrowserDriver::find("B-1"), second);

  // Removing only forgets the entry. The second attempt finds nothing and returns false, and the
  // connection itself keeps running for those who hold it.
  EXPECT_TRUE(BrowserDriver::remove("B-1"));
  EXPECT_FALSE(BrowserDriver::remove("B-1"));
  EXPECT_EQ(BrowserDriver::find("B-1"), nullptr);
  EXPECT_TRUE(second->is_running());
  EXPECT_THROW(BrowserDriver::create("B-2", "ws://127.0.0.1:1/devtools/browser/B-2", nullptr),
               automation::BrowserConnectError);
  // A failed start must leave no entry behind, or a later caller would be given a connection that
  // never opened.
  EXPECT_EQ(BrowserDriver::find("B-2"), nullptr);
}

TEST_F(DriverTest, CallersRacingForOneBrowserGetOneConnection) {
  // One owner for each racing caller, so that a notice from a connection that lost can be traced
  // to it.
  std::array<CountingOwner, 6> owners;
  std::vector<std::future<std::shared_ptr<BrowserDriver>>> made;
  for (auto& owner : owners)
    made.push_back(std::async(std::launch::async, [&] {
      return BrowserDriver::create("B-race", endpoint.url("/devtools/browser/B-race"), &owner);
    }));
  std::set<BrowserDriver*> distinct;
  // The first get() waits for the thread's result, the second takes the raw address. Six callers
  // with one shared connection leave a single address in the set.
  for (auto& m : made) distinct.insert(m.get().get());
  EXPECT_EQ(distinct.size(), 1u);
  EXPECT_EQ(distinct.count(BrowserDriver::find("B-race").get()), 1u);
  // The connections that lost the race ended without telling anybody.
  for (auto& owner : owners) EXPECT_EQ(owner.calls, 0);
  // Takes the entry out of the process-wide registry, so that the connection isn't found there by
  // later tests.
  BrowserDriver::remove("B-race");
}

TEST(BrowserDriverGetTest, OnePlainRequestThatClosesItsConnectionWithinItsTimeLimit) {
  std::atomic<bool> over{false};  // outlives the server's threads
  testing_support::HttpServer server;
  std::mutex mutex;
  std::string connection;
  server.server().Get("/json", [&](const httplib::Request& request, httplib::Response& response) {
    {
      std::lock_guard lock(mutex);
      // The handler runs on a server thread, so the header is stored under the mutex and read
      // under it again below.
      connection = request.get_header_value("Connection");
    }
    response.set_content(R"([{"type": "page", "id": "A1"}])", "application/json");
  });
  // Answers only once the test is over.
  server.server().Get("/slow", [&](const httplib::Request&, httplib::Response& response) {
    // The loop also has its own end after 30 seconds, in case the flag is never set.
    const auto until = Clock::now() + 30s;
    while (!over && Clock::now() < until) std::this_thread::sleep_for(5ms);
    response.set_content("late", "text/plain");
  });

  // A proxy named by the environment is not used.
  ::setenv("http_proxy", "http://127.0.0.1:1", 1);
  ::setenv("HTTP_PROXY", "http://127.0.0.1:1", 1);
  const http::Response listing = BrowserDriver::get(server.url("/json"));
  ::unsetenv("http_proxy");
  ::unsetenv("HTTP_PROXY");
  EXPECT_EQ(listing.status, 200);
  // Both sides are parsed before comparing, so only the content of the listing matters and not its
  // spacing.
  EXPECT_EQ(Json::parse(listing.body), Json::parse(R"([{"type": "page", "id": "A1"}])"));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(connection, "close");
  }

  // The handler is still looping when the half second is over, so the limit has to end the request
  // with an exception.
  EXPECT_THROW(BrowserDriver::get(server.url("/slow"), 0.5), http::RequestError);
  // Lets the slow handler leave its loop now instead of after its 30 seconds.
  over = true;
}

}  // namespace
