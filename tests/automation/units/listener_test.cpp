// The network listener without a browser: DevTools event sequences fed to its
// handlers through a scripted connection, and the captured packets' views.
#include "automation/units/listener.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <map>
#include <random>
#include <thread>
#include <utility>

#include "automation/errors.h"
#include "automation/functions/settings.h"
#include "common/errors.h"
#include "tests/support/locale.h"

namespace {

using automation::DataPacket;
using automation::Listener;
using automation::ListenerConnection;
using automation::ListenerOwner;
using automation::Settings;
using Clock = std::chrono::steady_clock;

// A connection that answers the listener's commands from a script and lets the
// test fire events at the handlers the listener registered.
class FakeConnection : public ListenerConnection {
 public:
  // Each command is recorded before anything else, so `sent` also holds commands refused after a
  // stop. The lock covers the whole answer, because commands can come from the test's event
  // threads as well as from the test itself.
  Json run(std::string_view method, Json params, automation::TimeLimit) override {
    std::lock_guard lock(mutex_);
    sent.emplace_back(method);
    // A stopped connection answers with an error object instead of throwing, so the listener has
    // to recognise the failure from the "error" key.
    if (!running_) return {{"error", "connection disconnected"}, {"type", "connection_error"}};
    if (method == "Target.attachToTarget") {
      // With `refuse_attach` set the answer has no "sessionId", which is what makes `start` fail
      // in the test of a refused attach.
      if (refuse_attach)
        return {{"error", "No target with given id found"}, {"type", "call_method_error"}};
      return {{"sessionId", "S1"}};
    }
    // A command without a request id gets the empty text here instead of an exception from a
    // missing key.
    std::string id = params.value("requestId", "");
    if (method == "Network.getResponseBody") {
      auto it = bodies.find(id);
      // An id without a scripted body gets a JSON object that names the id: request "7" gets
      // {"id": "7"}. Tests use this to see that a body ended up in the packet of its own request.
      if (it == bodies.end())
        return {{"body", R"({"id": ")" + id + R"("})"}, {"base64Encoded", false}};
      return it->second;
    }
    if (method == "Network.getRequestPostData") {
      auto it = post_data.find(id);
      // Post data has no default, unlike bodies: an id the test did not script is answered with an
      // error.
      if (it == post_data.end()) return {{"error", "No post data"}, {"type", "call_method_error"}};
      return {{"postData", it->second}};
    }
    // Other commands, such as "Network.enable", succeed with an empty object.
    return Json::object();
  }
  // With `hold_replies`, commands sent without waiting are answered only
  // when the test lets them go (`release`), in any order, from any thread.
  void send(std::string_view method, Json params, Reply on_reply) override {
    // Without `hold_replies` the base class handles the command, so the tests that leave the flag
    // off can look at the queue right after firing an event.
    if (!hold_replies) return ListenerConnection::send(method, std::move(params), on_reply);
    // The answer is fixed when the command is sent, not when it is released. `run` has to come
    // before the lock below, since it takes the same non-recursive mutex and would deadlock inside
    // it.
    Json answer = run(method, params, {});
    std::lock_guard lock(mutex_);
    held_.push_back(
        [answer = std::move(answer), on_reply = std::move(on_reply)] { on_reply(answer); });
  }
  // Hands the held replies to the caller and leaves the list empty. They are then called outside
  // the lock, so a reply that makes the listener send another command can take the mutex again.
  // Such a command is held in the new list and needs another call to be let go.
  std::vector<std::function<void()>> take_held() {
    std::lock_guard lock(mutex_);
    return std::exchange(held_, {});
  }
  // An empty callback removes the entry rather than storing it, so `handler_count` gives the
  // number of handlers still registered.
  void set_callback(std::string event, Handler callback) override {
    std::lock_guard lock(mutex_);
    if (callback) {
      handlers_[event] = std::move(callback);
    } else {
      handlers_.erase(event);
    }
  }
  void set_session_id(std::string id) override { session_id = std::move(id); }
  bool is_running() const override { return running_; }
  // Marks the connection as ended. The flag behind `on_stop` is shared with the test, which can
  // read it after this object has been destroyed.
  void stop() override {
    running_ = false;
    if (on_stop) *on_stop = true;
  }

  // Calls the registered handler of `event`, as the event thread would.
  void fire(const std::string& event, const Json& params) {
    // The handler is copied under the lock and called after it is released. A handler may send
    // commands or change callbacks on this same connection, and both take the mutex.
    Handler handler;
    {
      std::lock_guard lock(mutex_);
      auto it = handlers_.find(event);
      // An event nobody listens for is dropped without a sign, which is how events fired during a
      // pause get lost.
      if (it == handlers_.end()) return;
      handler = it->second;
    }
    handler(params);
  }
  std::size_t handler_count() {
    std::lock_guard lock(mutex_);
    return handlers_.size();
  }

  // Scripted answers to "Network.getResponseBody" by request id. A value is the whole answer, so
  // it can also be an error object.
  std::map<std::string, Json> bodies;
  // Scripted post data by request id, given as the bare text; `run` wraps it in the answer.
  std::map<std::string, std::string> post_data;
  bool refuse_attach = false;
  bool hold_replies = false;
  // Set by the test's listener when it makes the connection, and left empty otherwise, hence the
  // check in `stop`.
  std::shared_ptr<std::atomic<bool>> on_stop;
  // The names of the commands in the order they came, without their parameters.
  std::vector<std::string> sent;
  std::string session_id;

 private:
  std::mutex mutex_;
  std::map<std::string, Handler> handlers_;
  std::vector<std::function<void()>> held_;
  // Atomic because `is_running` and `stop` use it without the mutex, possibly from different
  // threads.
  std::atomic<bool> running_{true};
};

// Gives fixed ids that the tests look for later: "TAB1" has to appear in a packet's `tab_id` and
// in the error for a closed tab. The address is never dialled, since the test listener's
// `_connect` ignores its arguments.
struct Owner : ListenerOwner {
  std::string listen_tab_id() const override { return "TAB1"; }
  // A tab's own target has the tab's id.
  std::string listen_target_id() const override { return "TAB1"; }
  std::string listen_address() const override { return "ws://127.0.0.1:1/devtools/browser/x"; }
};

// A listener whose connections are scripted ones.
class TestListener : public Listener {
 public:
  explicit TestListener(ListenerOwner& owner) : Listener(owner) {}
  FakeConnection* fake = nullptr;  // the latest connection made, while it lives
  int connections = 0;
  // Kept here and not read through `fake`, because a connection may already be destroyed when a
  // test asks whether it was stopped.
  std::vector<std::shared_ptr<std::atomic<bool>>> stopped;  // per connection made
  // Called on each new connection before the listener gets it, so a script already applies to the
  // first command, the attach. It stays set for later connections until a test replaces it.
  std::function<void(FakeConnection&)> prepare;

 protected:
  std::unique_ptr<ListenerConnection> _connect(const std::string&, const std::string&) override {
    auto connection = std::make_unique<FakeConnection>();
    // `emplace_back` returns the new element, so the list and the connection share one flag.
    connection->on_stop = stopped.emplace_back(std::make_shared<std::atomic<bool>>(false));
    if (prepare) prepare(*connection);
    fake = connection.get();
    ++connections;
    return connection;
  }
};

// Builds the event that opens a request. Sending it a second time with the same id stands for a
// redirect.
Json sent(const std::string& id, const std::string& url, const std::string& method = "GET",
          const char* type = "XHR") {
  Json params = {{"requestId", id},
                 {"request", {{"url", url}, {"method", method}, {"headers", {{"Accept", "*/*"}}}}},
                 {"frameId", "F1"}};
  // A null `type` leaves the key out altogether, which differs from an empty type: the record then
  // says nothing about the resource.
  if (type) params["type"] = type;
  return params;
}
Json request_extra(const std::string& id) {
  return {
      {"requestId", id}, {"headers", {{"cookie", "a=1"}}}, {"associatedCookies", Json::array()}};
}
Json received(const std::string& id, int status = 200) {
  return {{"requestId", id},
          {"type", "XHR"},
          {"response",
           {{"url", "u"},
            {"status", status},
            {"mimeType", "application/json"},
            {"headers", Json::object()}}}};
}
Json response_extra(const std::string& id) {
  return {{"requestId", id}, {"headers", {{"set-cookie", "b=2"}}}};
}
Json finished(const std::string& id) { return {{"requestId", id}}; }
// The type here is "Fetch" while `sent` uses "XHR" by default. A failed packet that reports
// "Fetch" has therefore taken its type from the failure record.
Json failed(const std::string& id) {
  return {{"requestId", id},
          {"type", "Fetch"},
          {"errorText", "net::ERR_CONNECTION_REFUSED"},
          {"canceled", false}};
}

constexpr const char* kSent = "Network.requestWillBeSent";
constexpr const char* kRequestExtra = "Network.requestWillBeSentExtraInfo";
constexpr const char* kReceived = "Network.responseReceived";
constexpr const char* kResponseExtra = "Network.responseReceivedExtraInfo";
constexpr const char* kFinished = "Network.loadingFinished";
constexpr const char* kFailed = "Network.loadingFailed";

// The settings are static and shared by the whole program, so they are set before each test and
// the raise rule is put back after it. English is chosen because several tests compare the full
// text of error messages.
class ListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Settings::set_language("en");
    Settings::set_raise_when_wait_failed(false);
  }
  void TearDown() override { Settings::set_raise_when_wait_failed(false); }
  // Declared before the listener that is built from it, so it is constructed first and destroyed
  // last.
  Owner owner;
  TestListener listener{owner};
};

// ---------------------------------------------------------------------------
// Event sequences

struct Sequence {
  const char* name;
  std::vector<std::pair<const char*, Json>> events;
  // How many packets the events must leave in the queue. The fields after it describe the first of
  // them.
  std::size_t queued;
  bool request_extra_joined;
  bool response_extra_joined;
  const char* url = "http://h/api/list?page=1";  // of the first packet
  bool failed = false;
};

// The cases run one after another on one listener, and most of them use request id "1". Each
// `start` on the listening object has to clear what the case before left, or a stale request or
// packet would show up in the counts.
TEST_F(ListenerTest, EventSequencesMakePacketsAndJoinExtraInformation) {
  const std::string url = "http://h/api/list?page=1";
  const std::vector<Sequence> cases = {
      {"main events only",
       {{kSent, sent("1", url)}, {kReceived, received("1")}, {kFinished, finished("1")}},
       1,
       false,
       false},
      {"request extra before, response extra after the sending",
       {{kRequestExtra, request_extra("1")},
        {kSent, sent("1", url)},
        {kResponseExtra, response_extra("1")},
        {kReceived, received("1")},
        {kFinished, finished("1")}},
       1,
       true,
       true},
      {"response extra after loading finished joins a packet already queued",
       {{kSent, sent("1", url)},
        {kRequestExtra, request_extra("1")},
        {kReceived, received("1")},
        {kFinished, finished("1")},
        {kResponseExtra, response_extra("1")}},
       1,
       true,
       true},
      {"both extras before the sending wait for loading finished",
       {{kRequestExtra, request_extra("1")},
        {kResponseExtra, response_extra("1")},
        {kSent, sent("1", url)},
        {kReceived, received("1")},
        {kFinished, finished("1")}},
       1,
       true,
       true},
      {"no request extra by loading finished: a late response extra is not joined",
       {{kSent, sent("1", url)},
        {kReceived, received("1")},
        {kFinished, finished("1")},
        {kResponseExtra, response_extra("1")}},
       1,
       false,
       false},
      {"response extra of an unknown request is lost",
       {{kResponseExtra, response_extra("1")}, {kSent, sent("1", url)}, {kFinished, finished("1")}},
       1,
       false,
       false},
      {"a redirect keeps one packet with the last request",
       {{kSent, sent("1", "http://h/api/list?old")},
        {kRequestExtra, request_extra("1")},
        {kResponseExtra, response_extra("1")},
        {kSent, sent("1", url)},
        {kRequestExtra, request_extra("1")},
        {kResponseExtra, response_extra("1")},
        {kReceived, received("1")},
        {kFinished, finished("1")}},
       1,
       true,
       true},
      {"a failure is queued with its record",
       {{kSent, sent("1", url)}, {kRequestExtra, request_extra("1")}, {kFailed, failed("1")}},
       1,
       false,
       false,
       "http://h/api/list?page=1",
       true},
      {"a failure after both extras joins them",
       {{kRequestExtra, request_extra("1")},
        {kResponseExtra, response_extra("1")},
        {kSent, sent("1", url)},
        {kFailed, failed("1")}},
       1,
       true,
       true,
       "http://h/api/list?page=1",
       true},
      {"a request of another method makes no packet",
       {{kSent, sent("1", url, "PUT")}, {kReceived, received("1")}, {kFinished, finished("1")}},
       0,
       false,
       false},
      {"a request to another URL makes no packet",
       {{kSent, sent("1", "http://h/other")},
        {kRequestExtra, request_extra("1")},
        {kResponseExtra, response_extra("1")},
        {kFinished, finished("1")}},
       0,
       false,
       false},
      {"two requests finish in their own order",
       {{kSent, sent("1", "http://h/api/list?late")},
        {kSent, sent("2", url)},
        {kFinished, finished("2")},
        {kFinished, finished("1")}},
       2,
       false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    listener.start("api/list");
    for (const auto& [event, params] : c.events) listener.fake->fire(event, params);
    // This has to be an ASSERT: with fewer packets than expected the wait below would give nothing
    // to inspect.
    ASSERT_EQ(listener._caught_size(), c.queued);
    // Every request ended: nothing counts as in flight, redirects included.
    EXPECT_EQ(listener._running_requests(), 0u);
    EXPECT_EQ(listener._running_targets(), 0u);
    // Without a packet there is nothing to look at, and a wait for zero packets would give an
    // empty list.
    if (c.queued == 0) continue;
    auto caught = listener.wait({.count = static_cast<int>(c.queued), .timeout = 1});
    ASSERT_TRUE(caught);
    // The first packet is the request that ended first, not the one sent first. In the case with
    // two requests, "2" is sent second but finishes first, so its URL is the one compared below.
    auto packet = caught.packets().front();
    EXPECT_EQ(packet->url(), c.url);
    EXPECT_EQ(packet->target(), std::optional<std::string>("api/list"));
    EXPECT_EQ(packet->tab_id(), "TAB1");
    EXPECT_EQ(packet->is_failed(), c.failed);
    // Joined means that the pointer to the extra record is set. An extra that arrived but was not
    // joined leaves it null.
    EXPECT_EQ(packet->_request_extra_info() != nullptr, c.request_extra_joined);
    EXPECT_EQ(packet->_response_extra_info() != nullptr, c.response_extra_joined);
    if (c.failed) {
      EXPECT_EQ(packet->fail_info().errorText(), "net::ERR_CONNECTION_REFUSED");
      // A failed request has no body at all: the decoded body is null and the raw one is absent. A
      // body that was lost while being fetched reads as empty text instead, as the next test
      // shows.
      EXPECT_TRUE(packet->response().body().is_null());
      EXPECT_FALSE(packet->response().raw_body());
      EXPECT_EQ(packet->resourceType(), "Fetch");
    } else {
      // The default scripted body is JSON, so it must arrive as an object and not as text.
      EXPECT_TRUE(packet->response().body().is_object());
      EXPECT_TRUE(packet->fail_info().get("errorText").is_null());
    }
  }
  listener.stop();
}

// A request can finish and its body still be unavailable. The packet must be queued all the same,
// with an empty body and the reason kept, so that a count of packets is not left short.
TEST_F(ListenerTest, FailedBodyFetchStillQueuesThePacket) {
  listener.prepare = [](FakeConnection& c) {
    c.bodies["1"] = {{"error", "No resource with given identifier found"},
                     {"type", "call_method_error"}};
    c.bodies["2"] = {{"body", "aGVsbG8="}, {"base64Encoded", true}};
  };
  listener.start();
  listener.fake->fire(kSent, sent("1", "http://h/a"));
  listener.fake->fire(kFinished, finished("1"));
  listener.fake->fire(kSent, sent("2", "http://h/b.png", "GET", "Image"));
  listener.fake->fire(kFinished, finished("2"));
  auto caught = listener.wait({.count = 2});
  ASSERT_TRUE(caught);
  auto& broken = caught.packets()[0]->response();
  // The raw body is present but empty. `body_lost` is what tells this apart from a response that
  // really was empty.
  EXPECT_EQ(broken.raw_body(), std::optional<std::string>(""));
  EXPECT_EQ(broken.body(), "");
  EXPECT_TRUE(caught.packets()[0]->body_lost());
  EXPECT_EQ(caught.packets()[0]->body_error(), "No resource with given identifier found");
  EXPECT_FALSE(caught.packets()[1]->body_lost());
  EXPECT_EQ(caught.packets()[1]->body_error(), "");
  auto& image = caught.packets()[1]->response();
  // A base64 answer becomes a binary value, not text: "aGVsbG8=" gives the five bytes of "hello".
  ASSERT_TRUE(image.body().is_binary());
  EXPECT_EQ(std::string(image.body().get_binary().begin(), image.body().get_binary().end()),
            "hello");
  EXPECT_FALSE(caught.packets()[0]->target());  // the catch-all
  // A packet caught without a target text prints True. One caught by a text prints it in quotes,
  // as the last test of this suite expects.
  EXPECT_EQ(caught.packets()[0]->to_string(), "<DataPacket target=True url=\"http://h/a\">");
}

TEST_F(ListenerTest, PostDataIsFetchedWhenTheRecordLeavesItOut) {
  listener.prepare = [](FakeConnection& c) { c.post_data["1"] = R"({"q": [1, 2]})"; };
  listener.start("api");
  Json params = sent("1", "http://h/api", "POST");
  // The record says that there is post data but does not contain it, so the text has to come from
  // a separate command.
  params["request"]["hasPostData"] = true;
  listener.fake->fire(kSent, params);
  listener.fake->fire(kFinished, finished("1"));
  auto packet = listener.wait().packet();
  ASSERT_TRUE(packet);
  EXPECT_EQ(packet->request().postData(), Json::parse(R"({"q": [1, 2]})"));
  // Target mode asks only at loading finished, once.
  EXPECT_EQ(std::count(listener.fake->sent.begin(), listener.fake->sent.end(),
                       "Network.getRequestPostData"),
            1);
}

TEST_F(ListenerTest, RedirectsAndFailuresLeaveNothingInFlight) {
  listener.start();
  listener.fake->fire(kSent, sent("1", "http://h/a"));
  listener.fake->fire(kRequestExtra, request_extra("1"));
  listener.fake->fire(kSent, sent("1", "http://h/b"));  // redirect
  listener.fake->fire(kSent, sent("2", "http://h/c"));
  listener.fake->fire(kRequestExtra, request_extra("2"));
  // Three sendings but two requests: the second sending with id "1" takes the place of the first
  // and does not add to the count.
  EXPECT_EQ(listener._running_requests(), 2u);
  EXPECT_EQ(listener._running_targets(), 2u);
  // With two requests open the default limit is not met. The next line allows two, which shows
  // that the limit itself still counts as quiet.
  EXPECT_FALSE(listener.wait_silent({.timeout = 0.05}));
  EXPECT_TRUE(listener.wait_silent({.timeout = 0.05, .limit = 2}));
  listener.fake->fire(kFinished, finished("1"));
  listener.fake->fire(kFailed, failed("2"));
  EXPECT_TRUE(listener.wait_silent({.timeout = 1}));
  EXPECT_TRUE(listener.wait_silent());
  // A time-out of zero reports false even though nothing is in flight, while the calls above
  // succeed in the same state.
  EXPECT_FALSE(listener.wait_silent({.timeout = 0}));
}

TEST_F(ListenerTest, BodiesArrivingOutOfOrderKeepTheOrderRequestsEnded) {
  // Many requests end (finished, failed, with post data to fetch, redirected
  // first, or no target at all) while their bodies are still being fetched;
  // the bodies then come back shuffled, from four threads at once.
  listener.prepare = [](FakeConnection& c) {
    // Each fetch is held, so all the requests end before the first body is answered.
    c.hold_replies = true;
    // Ids divisible by three get post data, matching the POST requests made in the loop below.
    for (int i = 0; i < 60; i += 3) c.post_data[std::to_string(i)] = Json{{"q", i}}.dump();
  };
  listener.start("/api/");
  std::vector<std::string> ended;  // the target requests, in the order they ended
  for (int i = 0; i < 60; ++i) {
    const std::string id = std::to_string(i);
    // The ids 0, 7, 14 and so on up to 56 are not targets, which leaves 51 of the 60 requests to
    // be caught.
    if (i % 7 == 0) {
      // Not a target: it ends in between without a packet.
      listener.fake->fire(kSent, sent(id, "http://h/page/" + id));
      listener.fake->fire(kFinished, finished(id));
      continue;
    }
    // The remainders mix the kinds of request. Id 15 is redirected first (divisible by 5), is a
    // POST (by 3) and finishes normally (not by 4); id 20 is redirected and then fails.
    if (i % 5 == 0) listener.fake->fire(kSent, sent(id, "http://h/api/old/" + id));  // redirected
    Json params = sent(id, "http://h/api/" + id, i % 3 == 0 ? "POST" : "GET");
    if (i % 3 == 0) params["request"]["hasPostData"] = true;
    listener.fake->fire(kSent, params);
    listener.fake->fire(kReceived, received(id));
    listener.fake->fire(i % 4 == 0 ? kFailed : kFinished, i % 4 == 0 ? failed(id) : finished(id));
    // Noted at the moment the request ends, since this is the order the packets must come out in,
    // whatever the order of the replies.
    ended.push_back(id);
  }
  // All fetches must have been sent by now. One sent later without waiting, from inside a reply,
  // would be held again and never released, and the wait below would run into its time-out.
  auto replies = listener.fake->take_held();
  // The fixed seed gives the same shuffle on each run with the same standard library, so a failure
  // can be repeated.
  std::shuffle(replies.begin(), replies.end(), std::mt19937(7));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      // Thread `t` calls the replies t, t + 4, t + 8 and so on, so each reply is called exactly
      // once and the threads need no shared counter.
      for (std::size_t i = t; i < replies.size(); i += 4) replies[i]();
    });
  std::vector<std::string> order;
  // Packets are taken while the threads are still delivering bodies, so waiting and queueing
  // really overlap.
  while (order.size() < ended.size()) {
    auto caught = listener.wait({.count = 1, .timeout = 10});
    ASSERT_TRUE(caught);
    auto packet = caught.packet();
    const std::string id = packet->url().substr(std::string("http://h/api/").size());
    order.push_back(id);
    const int n = std::stoi(id);
    SCOPED_TRACE(id);
    EXPECT_EQ(packet->is_failed(), n % 4 == 0);
    if (n % 4 != 0) {
      // The default body names its request, so this catches a body that was attached to the wrong
      // packet.
      EXPECT_EQ(packet->response().raw_body(), R"({"id": ")" + id + R"("})");
    }
    // Post data is compared for finished requests only; the failed ones among the POSTs, such as
    // 12, are left out.
    if (n % 4 != 0 && n % 3 == 0) {
      EXPECT_EQ(packet->request().postData(), (Json{{"q", n}}));
    }
  }
  // The threads are joined before the counters are read, so no reply can still be running.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(order, ended);
  EXPECT_EQ(listener._running_requests(), 0u);
  EXPECT_EQ(listener._running_targets(), 0u);
  EXPECT_EQ(listener._caught_size(), 0u);
}

TEST_F(ListenerTest, ABodyStillComingHoldsBackThePacketsBehindItAndClearForgetsThem) {
  listener.prepare = [](FakeConnection& c) { c.hold_replies = true; };
  listener.start();
  listener.fake->fire(kSent, sent("1", "http://h/a"));
  listener.fake->fire(kFinished, finished("1"));
  listener.fake->fire(kSent, sent("2", "http://h/b"));
  listener.fake->fire(kFailed, failed("2"));
  // The failure needs no body, yet waits behind the body of the first.
  EXPECT_EQ(listener._caught_size(), 0u);
  // A request that has ended still counts as in flight until its packet is queued, so
  // `wait_silent` does not report quiet too early.
  EXPECT_EQ(listener._running_requests(), 2u);
  EXPECT_FALSE(listener.wait_silent({.timeout = 0.05}));
  // One reply is held, the body of request "1". Letting it go queues that packet and the failure
  // waiting behind it.
  for (auto& reply : listener.fake->take_held()) reply();
  EXPECT_EQ(listener._caught_size(), 2u);
  EXPECT_EQ(listener._running_requests(), 0u);

  // A body that comes after a clear is dropped with its request.
  listener.fake->fire(kSent, sent("3", "http://h/c"));
  listener.fake->fire(kFinished, finished("3"));
  listener.clear();
  // The late reply finds its request gone. It must neither queue a packet nor lower the counter a
  // second time.
  for (auto& reply : listener.fake->take_held()) reply();
  EXPECT_EQ(listener._caught_size(), 0u);
  EXPECT_EQ(listener._running_requests(), 0u);
}

// The request does not contain "api", so it is in flight but is not a target. The same state is
// therefore quiet for targets and busy for all requests.
TEST_F(ListenerTest, WaitSilentCanCountTargetsOnly) {
  listener.start("api");
  listener.fake->fire(kSent, sent("1", "http://h/other"));
  EXPECT_TRUE(listener.wait_silent({.timeout = 0.05, .targets_only = true}));
  EXPECT_FALSE(listener.wait_silent({.timeout = 0.05}));
}

// ---------------------------------------------------------------------------
// Targets

struct MatchCase {
  const char* name;
  automation::ListenTargetOptions options;
  std::string url;
  std::string method;
  // A null pointer means that the event carries no type at all.
  const char* type;
  bool captured;
};

// Each case sets its options on the listener while it is running. Options a case leaves out go
// back to their defaults, so nothing carries over: the empty list that matches nothing is followed
// by a case that sets only the method and must catch its request.
TEST_F(ListenerTest, TargetsMethodsAndResourceTypesDecideWhatIsCaptured) {
  using automation::ListenFilter;
  const std::vector<MatchCase> cases = {
      {"defaults take every GET", {}, "http://h/x", "GET", "XHR", true},
      {"defaults leave PUT out", {}, "http://h/x", "PUT", "XHR", false},
      {"a URL fragment", {.targets = "api/list"}, "http://h/api/list?x", "GET", "XHR", true},
      {"another URL", {.targets = "api/list"}, "http://h/api/other", "GET", "XHR", false},
      {"plain text keeps regex characters literal",
       {.targets = "a.c"},
       "http://h/abc",
       "GET",
       "XHR",
       false},
      {"a regular expression is searched",
       {.targets = "a.c", .is_regex = true},
       "http://h/abc?",
       "GET",
       "XHR",
       true},
      {"a regex anchored elsewhere",
       {.targets = "^abc", .is_regex = true},
       "http://h/abc",
       "GET",
       "XHR",
       false},
      {"an empty text matches every URL", {.targets = ""}, "http://h/", "GET", "XHR", true},
      {"an empty list matches nothing",
       {.targets = std::vector<std::string>{}},
       "http://h/",
       "GET",
       "XHR",
       false},
      {"methods are upper-cased", {.method = "put"}, "http://h/", "PUT", "XHR", true},
      {"the request's method is compared as sent",
       {.method = "get"},
       "http://h/",
       "get",
       "XHR",
       false},
      {"every method", {.method = true}, "http://h/", "DELETE", "XHR", true},
      {"resource types are upper-cased",
       {.res_type = ListenFilter({"xhr", "fetch"})},
       "http://h/",
       "GET",
       "Fetch",
       true},
      {"another resource type", {.res_type = "xhr"}, "http://h/", "GET", "Document", false},
      {"no type passes only the catch-all",
       {.res_type = "xhr"},
       "http://h/",
       "GET",
       nullptr,
       false},
      {"no type and the empty type", {.res_type = ""}, "http://h/", "GET", nullptr, true},
  };
  listener.start();
  int id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    listener.set_targets(c.options);
    // A new id for each case keeps one request from being taken for a redirect of another.
    std::string request_id = std::to_string(++id);
    listener.fake->fire(kSent, sent(request_id, c.url, c.method, c.type));
    listener.fake->fire(kFinished, finished(request_id));
    // Bodies are answered without being held, so the packet is already queued when the last event
    // returns.
    EXPECT_EQ(listener._caught_size(), c.captured ? 1u : 0u);
    // Empties the queue, so the count in the next case is again zero or one.
    listener.clear();
  }
}

// The program runs under the user's locale. Its case rules must not reach a
// method name: Turkish upper-cases a dotted "i" to "İ", which C's toupper,
// limited to one byte, leaves as "i" ("OPTiONS").
TEST_F(ListenerTest, MethodsAreUpperCasedAsAsciiUnderATurkishLocale) {
  testing_support::CtypeLocale turkish("tr_TR", "UTF-8");
  // The locale may be missing on the machine. The test is then skipped with the reason, since it
  // could pass without having tried the Turkish case rules.
  if (!turkish.active()) GTEST_SKIP() << turkish.why();
  // The filter is given in lower case after the locale is set, so the upper-casing happens under
  // it. "options" contains the critical "i"; "delete" does not and serves as a comparison.
  listener.start({.method = automation::ListenFilter({"options", "delete"})});
  int id = 0;
  for (const char* method : {"OPTIONS", "DELETE"}) {
    SCOPED_TRACE(method);
    const std::string request_id = std::to_string(++id);
    listener.fake->fire(kSent, sent(request_id, "http://h/", method));
    listener.fake->fire(kFinished, finished(request_id));
    EXPECT_EQ(listener._caught_size(), 1u);
    listener.clear();
  }
}

TEST_F(ListenerTest, TwoMatchingTargetsMakeOnePacket) {
  // Both texts occur in the URL used below. The first one in the list is the one the packet
  // reports.
  listener.start({.targets = std::vector<std::string>{"api", "list"}});
  listener.fake->fire(kSent, sent("1", "http://h/api/list"));
  listener.fake->fire(kFinished, finished("1"));
  auto caught = listener.wait({.count = 1, .timeout = 0.5});
  ASSERT_TRUE(caught);
  // The wait took one packet, so an empty queue shows that the second matching text did not add
  // another.
  EXPECT_EQ(listener._caught_size(), 0u);
  EXPECT_EQ(caught.packet()->target(), std::optional<std::string>("api"));
}

// A braced list of texts is a list of targets, never a target and the regular
// expression switch: the options cannot be made from two texts, and the calls
// with two texts compile (so they reach the list overloads).
template <class Options>
concept MadeFromTwoTexts = requires {
  Options{"a", "b"};
};
static_assert(!MadeFromTwoTexts<automation::ListenStartOptions>);
static_assert(!MadeFromTwoTexts<automation::ListenTargetOptions>);
// The listener is a template parameter so that a call that does not compile makes the concept
// false, and the assertion below fails instead of the concept's own definition.
template <class L>
concept TakesTwoTexts = requires(L& l) {
  l.start({"a", "b"});
  l.set_targets({"a", "b"});
};
static_assert(TakesTwoTexts<Listener>);

TEST_F(ListenerTest, BracedTextsAreTargetsNeverTheRegexSwitch) {
  // "a.c" would match "abc" as a regular expression; as a plain text it only
  // matches itself.
  listener.set_targets({.targets = "x", .is_regex = true});
  listener.start({"a.c", "/two"});
  EXPECT_EQ(listener.targets(), (std::vector<std::string>{"a.c", "/two"}));
  int id = 0;
  const std::vector<std::pair<std::string, bool>> urls = {
      {"http://h/abc", false}, {"http://h/a.c", true}, {"http://h/two", true}};
  for (const auto& [url, captured] : urls) {
    SCOPED_TRACE(url);
    const std::string request_id = std::to_string(++id);
    listener.fake->fire(kSent, sent(request_id, url));
    listener.fake->fire(kFinished, finished(request_id));
    EXPECT_EQ(listener._caught_size(), captured ? 1u : 0u);
    listener.clear();
  }

  listener.set_targets({"p", "q"});
  EXPECT_EQ(listener.targets(), (std::vector<std::string>{"p", "q"}));
  // The URL contains the target "q", so the method is the only thing that can keep this request
  // out.
  listener.fake->fire(kSent, sent("9", "http://h/q", "PUT"));
  listener.fake->fire(kFinished, finished("9"));
  EXPECT_EQ(listener._caught_size(), 0u) << "the method filter was not reset to GET and POST";

  // An empty braced list is an empty list of targets too: nothing matches.
  listener.set_targets({});
  // An empty list is not the same as no targets: `set_targets` without arguments leaves
  // `std::nullopt` and catches any URL.
  EXPECT_EQ(listener.targets(), std::vector<std::string>{});
}

TEST_F(ListenerTest, SetTargetsAndStartKeepOrResetSettings) {
  // The settings are made before the listener is started and have to survive until then.
  listener.set_targets({.targets = "x", .is_regex = true, .method = "put"});
  // Giving targets without the switch goes back to plain text, while the method that was not
  // mentioned stays as it was.
  listener.start({.targets = "aweme/v1/web/aweme/post"});
  EXPECT_EQ(listener.targets(), std::vector<std::string>{"aweme/v1/web/aweme/post"});
  // Plain text now, and the earlier method kept: a PUT is caught.
  listener.set_targets({.targets = std::nullopt,
                        .is_regex = std::nullopt,
                        .method = std::nullopt,
                        .res_type = std::nullopt});
  // A PUT passes only if the earlier method filter survived both the start and the update.
  listener.fake->fire(kSent, sent("1", "http://h/aweme/v1/web/aweme/post?x", "PUT"));
  listener.fake->fire(kFinished, finished("1"));
  EXPECT_EQ(listener._caught_size(), 1u);
  listener.start();  // keeps everything
  EXPECT_EQ(listener.targets(), std::vector<std::string>{"aweme/v1/web/aweme/post"});
  listener.set_targets();  // resets everything
  EXPECT_EQ(listener.targets(), std::nullopt);
}

TEST_F(ListenerTest, RefusedFiltersRaiseValueErrors) {
  // The error is caught by hand because its full text is compared, which `EXPECT_THROW` cannot do.
  try {
    listener.set_targets({.targets = false});
    FAIL() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()),
              "\nThe targets parameter type is incorrect.\nAllow Type: str, list, tuple, set, "
              "True\nCurrent Type: bool\nVersion: 4.1.1.2");
  }
  // The method is refused after the targets were applied.
  EXPECT_THROW(listener.set_targets({.targets = "t", .method = false}), std::invalid_argument);
  EXPECT_EQ(listener.targets(), std::vector<std::string>{"t"});
  // A bad regular expression is refused before anything changes.
  EXPECT_THROW(listener.set_targets({.targets = "(", .is_regex = true}), std::invalid_argument);
  EXPECT_EQ(listener.targets(), std::vector<std::string>{"t"});
  // start refuses too and opens nothing.
  EXPECT_THROW(listener.start({.targets = false}), std::invalid_argument);
  // The filters are checked before a connection is made, so a refused start leaves nothing to
  // close.
  EXPECT_EQ(listener.connections, 0);
  EXPECT_FALSE(listener.listening());
}

// ---------------------------------------------------------------------------
// Control

TEST_F(ListenerTest, StartAttachesInFlatModeAndEnablesTheNetwork) {
  listener.start("x");
  ASSERT_TRUE(listener.fake);
  // The attach has to come first, because its answer supplies the session id. The parameters are
  // not recorded, so this fixes just the names and their order.
  EXPECT_EQ(listener.fake->sent,
            (std::vector<std::string>{"Target.attachToTarget", "Network.enable"}));
  EXPECT_EQ(listener.fake->session_id, "S1");
  EXPECT_EQ(listener.fake->handler_count(), 7u);  // the network's six and the session's end
  EXPECT_TRUE(listener.listening());
  // Starting again clears but sends nothing and keeps the connection.
  listener.fake->fire(kSent, sent("1", "http://h/x"));
  listener.fake->fire(kFinished, finished("1"));
  ASSERT_EQ(listener._caught_size(), 1u);
  // Remembered so that the second start can be seen to send nothing at all, not even another
  // "Network.enable".
  const auto commands = listener.fake->sent.size();
  listener.start();
  EXPECT_EQ(listener._caught_size(), 0u);
  EXPECT_EQ(listener.connections, 1);
  EXPECT_EQ(listener.fake->sent.size(), commands);
}

TEST_F(ListenerTest, RefusedAttachLeavesCaptureOffAndClosesTheConnection) {
  listener.prepare = [](FakeConnection& c) { c.refuse_attach = true; };
  EXPECT_THROW(listener.start(), common::KeyError);
  EXPECT_FALSE(listener.listening());
  ASSERT_EQ(listener.stopped.size(), 1u);
  // Read through the shared flag, since the listener may already have destroyed the connection.
  EXPECT_TRUE(*listener.stopped[0]);
}

TEST_F(ListenerTest, PauseKeepsTheExtraInformationHandlersAndResumeCapturesAgain) {
  listener.start();
  listener.fake->fire(kSent, sent("1", "http://h/a"));
  listener.fake->fire(kFinished, finished("1"));
  // With false the queue is kept; the `pause` without an argument further down empties it.
  listener.pause(false);
  EXPECT_FALSE(listener.listening());
  // Four of the seven handlers are gone. The two for extra information stay, so records for
  // packets already handed out can still be joined.
  EXPECT_EQ(listener.fake->handler_count(), 3u);        // with the session's end
  listener.fake->fire(kSent, sent("2", "http://h/b"));  // not handled
  listener.resume();
  listener.resume();  // harmless
  // The sending of request "2" was missed during the pause, so its end belongs to no known request
  // and makes no packet.
  listener.fake->fire(kFinished, finished("2"));
  EXPECT_EQ(listener._caught_size(), 1u);  // the packet from before the pause
  listener.pause();
  EXPECT_EQ(listener._caught_size(), 0u);
  EXPECT_THROW(listener.wait(), std::runtime_error);
}

TEST_F(ListenerTest, StopClosesTheConnectionAndStartMakesANewOne) {
  listener.start();
  listener.stop();
  EXPECT_TRUE(*listener.stopped[0]);
  EXPECT_FALSE(listener.listening());
  listener.stop();  // nothing more
  // There is no connection left to resume. After a stop, `start` is the way back, and it makes a
  // second connection.
  EXPECT_THROW(listener.resume(), std::runtime_error);
  listener.start();
  EXPECT_EQ(listener.connections, 2);
  EXPECT_TRUE(listener.listening());
}

TEST_F(ListenerTest, ClearDropsRequestsInFlight) {
  listener.start();
  listener.fake->fire(kSent, sent("1", "http://h/a"));
  listener.clear();
  // The end of a forgotten request must be ignored and must not bring the counter below zero.
  listener.fake->fire(kFinished, finished("1"));
  EXPECT_EQ(listener._caught_size(), 0u);
  EXPECT_EQ(listener._running_requests(), 0u);
}

// ---------------------------------------------------------------------------
// Waiting and stepping

void queue_packets(TestListener& listener, int n, int first = 1) {
  for (int i = first; i < first + n; ++i) {
    auto id = std::to_string(i);
    listener.fake->fire(kSent, sent(id, "http://h/" + id));
    listener.fake->fire(kFinished, finished(id));
  }
}

TEST_F(ListenerTest, WaitRefusesWhileNotListening) {
  // The three calls are stored as functions so that one block can check the same message for each
  // of them.
  for (auto call : std::vector<std::function<void()>>{[&] { listener.wait(); },
                                                      [&] { listener.wait({.timeout = 2}); },
                                                      [&] { listener.wait_silent(); }}) {
    try {
      call();
      FAIL() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "\nListening is not started or stopped.\nVersion: 4.1.1.2");
    }
  }
  auto steps = listener.steps();  // the error comes with the first item
  EXPECT_THROW(steps.next(), std::runtime_error);
}

TEST_F(ListenerTest, WaitTakesWhatItWasAskedFor) {
  listener.start();
  queue_packets(listener, 5);
  // A count in the call gives a list. Without one, as in the later call, the result is a single
  // packet.
  auto two = listener.wait({.count = 2});
  ASSERT_TRUE(two.is_list());
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two.packets()[0]->url(), "http://h/1");
  EXPECT_EQ(two.packets()[1]->url(), "http://h/2");
  EXPECT_EQ(listener._caught_size(), 3u);
  // Three of the five packets are left here. This wait and the two with the very long time-outs
  // take one each, so the queue is empty for the count of zero.
  auto one = listener.wait({.timeout = 2});
  ASSERT_TRUE(one);
  EXPECT_FALSE(one.is_list());
  EXPECT_EQ(one.packet()->url(), "http://h/3");
  // A time-out too large for the clock is no deadline.
  EXPECT_TRUE(listener.wait({.timeout = 1e300}));
  EXPECT_TRUE(listener.steps({.timeout = std::numeric_limits<double>::infinity()}).next());
  // Asking for zero packets returns an empty list at once, although nothing is queued and no
  // time-out was given.
  auto none = listener.wait({.count = 0});
  EXPECT_TRUE(none.is_list());
  EXPECT_EQ(none.size(), 0u);
}

TEST_F(ListenerTest, FailedWaitsFollowFitCountAndTheRaiseRule) {
  listener.start();
  queue_packets(listener, 2);
  auto start = Clock::now();
  // By default the count must be met in full. The wait fails after its time-out and leaves both
  // packets in the queue.
  EXPECT_FALSE(listener.wait({.count = 3, .timeout = 0.2}));
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(200));
  EXPECT_EQ(listener._caught_size(), 2u);

  // With `fit_count` off the packets that did arrive are handed out as a shorter list, and the
  // queue is empty for the checks that follow.
  auto some = listener.wait({.count = 3, .timeout = 0.1, .fit_count = false});
  ASSERT_TRUE(some.is_list());
  EXPECT_EQ(some.size(), 2u);

  try {
    listener.wait({.timeout = 0.1, .raise_err = true});
    FAIL() << "no error";
  } catch (const automation::WaitTimeoutError& e) {
    EXPECT_EQ(std::string(e.what()),
              "\nWait for data packet failed (0.1 seconds).\nVersion: 4.1.1.2");
  }
  // The global rule applies when the call says nothing; `raise_err` in a call overrides it either
  // way. The fixture resets the rule afterwards.
  Settings::set_raise_when_wait_failed(true);
  EXPECT_THROW(listener.wait({.timeout = 0.05}), automation::WaitTimeoutError);
  EXPECT_FALSE(listener.wait({.timeout = 0.05, .raise_err = false}));
}

TEST_F(ListenerTest, WaitEndsWhenAnotherThreadStopsOrPauses) {
  listener.start();
  queue_packets(listener, 2);
  std::thread pauser([&] {
    // The pause comes after 100 ms so that the main thread is normally blocked in the wait by
    // then.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    listener.pause(false);
  });
  auto start = Clock::now();
  // Ends long before its ten seconds. The pause keeps the queue, so the two packets are still
  // there to hand out.
  auto some = listener.wait({.count = 3, .timeout = 10, .fit_count = false});
  pauser.join();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(some.size(), 2u);

  listener.start();
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    listener.stop();
  });
  start = Clock::now();
  // A stop during the wait gives a failed result and not an error, unlike a wait that begins while
  // the listener is already stopped.
  EXPECT_FALSE(listener.wait());  // no deadline: ends with the connection
  stopper.join();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
}

// The browser detaching the listener's session (its tab closed) leaves the
// connection running: every wait that would otherwise go on for ever raises
// at once, naming the tab, after what was queued before is handed out.
TEST_F(ListenerTest, WaitsOnAClosedTabRaiseNamingTheTab) {
  const Json detach = {{"sessionId", "S1"}, {"targetId", "TAB1"}};
  struct Case {
    const char* what;
    std::function<void()> call;
  };
  const Case cases[] = {
      {"wait", [&] { listener.wait(); }},
      {"wait with a time-out", [&] { listener.wait({.timeout = 30, .raise_err = false}); }},
      {"steps", [&] { listener.steps().next(); }},
      {"timed steps", [&] { listener.steps({.timeout = 30}).next(); }},
      {"wait_silent", [&] { listener.wait_silent(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case stopped the listener at its end, so this makes a fresh connection and forgets the
    // detach of the case before.
    listener.start();
    queue_packets(listener, 1);
    // Without an open request `wait_silent` would return at once and never notice the detach.
    listener.fake->fire(kSent, sent("9", "http://h/9"));  // in flight for good
    // Another session's end is not this tab's.
    listener.fake->fire("Target.detachedFromTarget", {{"sessionId", "S2"}, {"targetId", "T2"}});
    EXPECT_FALSE(listener._target_gone());
    std::thread closer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      listener.fake->fire("Target.detachedFromTarget", detach);
    });
    // Takes the queued packet first, so that the call under test finds an empty queue.
    // `wait_silent` takes no packets, so its case leaves the packet where it is.
    if (std::string_view(c.what) != "wait_silent") {
      EXPECT_TRUE(listener.wait());  // queued before
    }
    const auto start = Clock::now();
    try {
      c.call();
      ADD_FAILURE() << "no error";
    } catch (const automation::PageDisconnectedError& e) {
      EXPECT_NE(std::string(e.what()).find("The specified tab was not found."), std::string::npos)
          << e.what();
      EXPECT_NE(std::string(e.what()).find("TAB1"), std::string::npos) << e.what();
    }
    // Joined before the listener is stopped, because the thread uses `fake`, which must still
    // point to a living connection.
    closer.join();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(listener.listening());
    // Packets queued after all are still handed out first.
    queue_packets(listener, 1, 20);
    EXPECT_TRUE(listener.wait());
    listener.stop();
  }
  // A new connection to a live tab starts afresh.
  listener.start();
  EXPECT_FALSE(listener._target_gone());
  // An ordinary time-out now gives false where the closed tab raised.
  EXPECT_FALSE(listener.wait({.timeout = 0.05}));
}

// Once the connection stopped (the browser went away) the requests in flight
// never end: wait_silent says so rather than wait for them.
TEST_F(ListenerTest, WaitSilentEndsWhenTheConnectionStops) {
  listener.start();
  listener.fake->fire(kSent, sent("1", "http://h/1"));
  std::thread killer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Stops the connection itself and not the listener, as when the browser disappears without the
    // listener being asked.
    listener.fake->stop();
  });
  const auto start = Clock::now();
  EXPECT_FALSE(listener.wait_silent());
  killer.join();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  EXPECT_FALSE(listener.wait_silent({.timeout = 30}));
  EXPECT_TRUE(listener.wait_silent({.timeout = 30, .limit = 1}));  // quiet enough is still quiet
}

TEST_F(ListenerTest, WaitTakesPacketsThatArriveFromTheEventThread) {
  listener.start("api");
  // The events come from another thread while the main thread waits. The response extra is fired
  // after the end of the request, so a packet can be taken before that record has been joined.
  std::thread events([&] {
    for (int i = 1; i <= 20; ++i) {
      auto id = std::to_string(i);
      listener.fake->fire(kSent, sent(id, "http://h/api?n=" + id));
      listener.fake->fire(kRequestExtra, request_extra(id));
      listener.fake->fire(kFinished, finished(id));
      listener.fake->fire(kResponseExtra, response_extra(id));
    }
  });
  std::vector<std::string> urls;
  while (urls.size() < 20) {
    auto caught = listener.wait({.timeout = 5});
    ASSERT_TRUE(caught);
    auto packet = caught.packet();
    // The packets come in the order they ended, so the body of the next one must name the number
    // of packets taken so far plus one.
    EXPECT_EQ(packet->response().body()["id"], std::to_string(urls.size() + 1));
    // Needed because of that gap: without the wait the check below would sometimes read the packet
    // before the record had arrived.
    packet->wait_extra_info(5);
    EXPECT_TRUE(packet->response().extra_info().get("headers").contains("set-cookie"));
    urls.push_back(packet->url());
  }
  events.join();
  EXPECT_EQ(urls.back(), "http://h/api?n=20");
}

TEST_F(ListenerTest, StepsYieldItemsUntilTheCountOrTheWindowEnds) {
  listener.start();
  queue_packets(listener, 6);
  std::vector<std::string> urls;
  // Takes three of the six packets; the rest are dropped by the `clear` that follows.
  for (const auto& item : listener.steps({.count = 3})) urls.push_back(item.packet()->url());
  EXPECT_EQ(urls, (std::vector<std::string>{"http://h/1", "http://h/2", "http://h/3"}));

  listener.clear();
  queue_packets(listener, 6);
  std::vector<std::size_t> sizes;
  // The count is compared between items. After two pairs four packets have come, fewer than five,
  // so a third full pair is taken and six are handed out.
  for (const auto& item : listener.steps({.count = 5, .gap = 2})) {
    EXPECT_TRUE(item.is_list());
    sizes.push_back(item.size());
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{2, 2, 2}));

  // A bad gap is refused by `steps` itself, while the error for not listening waits until the
  // first item is asked for.
  EXPECT_THROW(listener.steps({.gap = 0}), std::invalid_argument);
  auto immediate = listener.steps({.timeout = 0});
  EXPECT_FALSE(immediate.next());

  listener.clear();
  queue_packets(listener, 1);
  auto pairs = listener.steps({.timeout = 0.1, .gap = 2});
  EXPECT_FALSE(pairs.next());  // one packet is not a pair
  // The lone packet stays in the queue for a later call when the window ends before a pair is
  // complete.
  EXPECT_EQ(listener._caught_size(), 1u);
}

TEST_F(ListenerTest, StepsWindowStartsAgainAtEachRequest) {
  listener.start();
  queue_packets(listener, 2);
  // The window runs for each call of `next` and not for the whole sequence, so time the caller
  // spends between items is not counted.
  auto steps = listener.steps({.timeout = 0.3});
  ASSERT_TRUE(steps.next());
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // longer than the window
  ASSERT_TRUE(steps.next());
  auto start = Clock::now();
  EXPECT_FALSE(steps.next());
  // Somewhat less than the window of 300 ms, to leave room for timer differences.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(250));
  EXPECT_FALSE(steps.next());  // ended for good
}

TEST_F(ListenerTest, StepsEndWhenTheConsumerStops) {
  listener.start();
  queue_packets(listener, 3);
  int items = 0;
  for (const auto& item : listener.steps()) {
    (void)item;
    // Stopping inside the loop has to end it quietly after this item, without an error and without
    // handing out the two other packets.
    if (++items == 1) listener.stop();
  }
  EXPECT_EQ(items, 1);
}

TEST_F(ListenerTest, DestroyingAListeningListenerClosesItsConnection) {
  auto own = std::make_unique<TestListener>(owner);
  own->start();
  // Copied out first, since the list of flags is destroyed together with the listener.
  auto stopped = own->stopped[0];
  own.reset();
  EXPECT_TRUE(*stopped);
}

// ---------------------------------------------------------------------------
// Packets

// A packet filled as the listener fills one.
class PacketTest : public ListenerTest {
 protected:
  // Runs one request "r" through a whole sequence and returns its packet. A null argument leaves
  // out that event. The request extra is fired before the sending and the response extra before
  // the end, so both are joined when the packet is queued. The method must be one the default
  // filter takes, or the wait would have no packet to return.
  automation::DataPacketPtr capture(const Json& request, const Json& body_answer,
                                    const Json& response = nullptr,
                                    const Json& request_extra_info = nullptr,
                                    const Json& response_extra_info = nullptr) {
    // The answer is captured by value: `prepare` stays set on the listener after this method
    // returns, when a reference to the argument could be dangling.
    listener.prepare = [body_answer](FakeConnection& c) { c.bodies["r"] = body_answer; };
    listener.start();
    Json params = {{"requestId", "r"}, {"request", request}, {"type", "XHR"}};
    if (!request_extra_info.is_null()) {
      // Copied so that the request id can be added to a record the caller passed as const.
      Json extra = request_extra_info;
      extra["requestId"] = "r";
      listener.fake->fire(kRequestExtra, extra);
    }
    listener.fake->fire(kSent, params);
    if (!response.is_null())
      listener.fake->fire(kReceived, {{"requestId", "r"}, {"type", "XHR"}, {"response", response}});
    if (!response_extra_info.is_null()) {
      Json extra = response_extra_info;
      extra["requestId"] = "r";
      listener.fake->fire(kResponseExtra, extra);
    }
    listener.fake->fire(kFinished, finished("r"));
    auto packet = listener.wait().packet();
    // The next capture then gets a new connection, which is when its own `prepare` is called. The
    // packet stays usable after the stop.
    listener.stop();
    return packet;
  }
  static Json get(const std::string& url) {
    return {{"url", url}, {"method", "GET"}, {"headers", Json::object()}};
  }
};

TEST_F(PacketTest, BodiesAreDecodedByKind) {
  struct Case {
    const char* name;
    Json answer;
    Json body;
  };
  // Text that parses as JSON becomes that value, so "123" is a number and "null" a null, and other
  // text stays as it is. 1e400 is beyond the largest double, about 1.8e308, so it stays text. In
  // "AAEC/w==" the first four characters give the bytes 0, 1 and 2, and "/w==" gives 255.
  const std::vector<Case> cases = {
      {"a JSON object",
       {{"body", R"({"aweme_list": [{"aweme_id": "1"}]})"}, {"base64Encoded", false}},
       Json::parse(R"({"aweme_list": [{"aweme_id": "1"}]})")},
      {"a JSON number", {{"body", "123"}, {"base64Encoded", false}}, 123},
      {"markup", {{"body", "<p>hi</p>"}, {"base64Encoded", false}}, "<p>hi</p>"},
      {"empty text", {{"body", ""}, {"base64Encoded", false}}, ""},
      {"JSON null", {{"body", "null"}, {"base64Encoded", false}}, nullptr},
      // Nothing a page sends reaches a recursive walk: too deep or out of range is text.
      {"JSON nested 20,000 deep",
       {{"body", std::string(20000, '[') + std::string(20000, ']')}, {"base64Encoded", false}},
       std::string(20000, '[') + std::string(20000, ']')},
      {"a number no double holds",
       {{"body", R"({"a": 1e400})"}, {"base64Encoded", false}},
       R"({"a": 1e400})"},
      {"base64 bytes",
       {{"body", "AAEC/w=="}, {"base64Encoded", true}},
       Json::binary(Json::binary_t::container_type{0, 1, 2, 255})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto packet =
        capture(get("http://h/x"), c.answer, {{"status", 200}, {"headers", Json::object()}});
    EXPECT_EQ(packet->response().body(), c.body);
    // The view is made once and then kept, so references a caller holds stay good for repeated
    // calls.
    EXPECT_EQ(&packet->response(), &packet->response());
    EXPECT_EQ(packet->response().status(), 200);
  }
}

TEST_F(PacketTest, Base64DecodingSkipsNoiseAndRefusesBadPadding) {
  using automation::listener_detail::base64_decode;
  // The line break is skipped, and the eight characters left decode normally.
  EXPECT_EQ(base64_decode("aGVs\nbG8="), "hello");
  EXPECT_EQ(base64_decode("aGVsbA=="), "hell");
  EXPECT_EQ(base64_decode(""), "");
  // Seven characters are not a whole number of groups of four. The missing padding is refused and
  // not filled in.
  EXPECT_THROW(base64_decode("aGVsbG8"), std::invalid_argument);
  EXPECT_THROW(base64_decode("aGVsbA="), std::invalid_argument);
  // The literal is split because a hexadecimal escape takes in all the hex digits that follow: the
  // "b" of the next part would otherwise become part of the last escape.
  EXPECT_THROW(base64_decode("aGVs\xC3\xA9"
                             "bG8="),
               std::invalid_argument);
}

TEST_F(PacketTest, PostDataIsDecodedFromTheBestSource) {
  struct Case {
    const char* name;
    Json request;
    // The text fetched by a separate command; `std::nullopt` when nothing was fetched, which is
    // not the same as an empty text.
    std::optional<std::string> fetched;
    Json post_data;
  };
  // Starts from a plain POST record and merges the case's own keys into it.
  auto post = [](Json extra) {
    Json r = {{"url", "http://h/p"}, {"method", "POST"}, {"headers", Json::object()}};
    r.update(extra);
    return r;
  };
  // The fetched text wins over the one in the record unless it is empty. A request with no body
  // reads as false, which cannot be confused with an empty text.
  const std::vector<Case> cases = {
      {"no body", post(Json::object()), std::nullopt, false},
      {"a form body", post({{"postData", "a=1&b=2"}}), std::nullopt, "a=1&b=2"},
      {"a JSON object", post({{"postData", R"({"k": "v"})"}}), std::nullopt, Json({{"k", "v"}})},
      {"a number", post({{"postData", "123"}}), std::nullopt, 123},
      {"fetched wins", post({{"postData", "inline"}, {"hasPostData", true}}), R"([1])",
       Json::array({1})},
      {"empty fetched text falls back", post({{"postData", "inline"}}), "", "inline"},
  };
  DataPacket packet("T", std::nullopt);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    automation::Request request(packet, c.request, c.fetched);
    EXPECT_EQ(request.postData(), c.post_data);
    // Decoded once and kept, so a second call returns the same object.
    EXPECT_EQ(&request.postData(), &request.postData());
  }
}

TEST_F(PacketTest, QueryParametersFollowFormDecoding) {
  using automation::listener_detail::query_params;
  // A repeated name keeps its last value, so "a" ends as "2". A name with an empty value and one
  // without an equals sign both read as empty text.
  EXPECT_EQ(query_params("http://h/p?a=1&b=&c&a=2"), Json({{"a", "2"}, {"b", ""}, {"c", ""}}));
  EXPECT_EQ(query_params("http://h/p"), Json::object());
  // A plus sign and %20 both become a space, and the fragment is cut off before the value is read.
  EXPECT_EQ(query_params("http://h/p?q=a+b%20c#frag"), Json({{"q", "a b c"}}));
  // The three bytes E4 BD A0 form one UTF-8 character. A lone FF is not valid UTF-8 and becomes
  // the replacement character U+FFFD, which keeps the text printable as JSON.
  EXPECT_EQ(query_params("http://h/p?q=%E4%BD%A0&bad=%FF"),
            Json({{"q", "你"}, {"bad", "\xEF\xBF\xBD"}}));
  // A question mark after the hash belongs to the fragment, so there is no query here.
  EXPECT_EQ(query_params("http://h/p#x?a=1"), Json::object());
}

TEST_F(PacketTest, HeadersKeepTheRecordAndAddOnlyWhatExtraInformationHas) {
  Json request = get("http://h/x");
  request["headers"] = {{"Content-Type", "a"}};
  auto packet = capture(request, {{"body", "{}"}, {"base64Encoded", false}}, nullptr,
                        {{"headers", {{"content-type", "b"}, {"Cookie", "x"}}},
                         {"associatedCookies",
                          {{{"cookie", {{"name", "kept"}}}, {"blockedReasons", Json::array()}},
                           {{"cookie", {{"name", "blocked"}}}, {"blockedReasons", {"SecureOnly"}}},
                           {{"cookie", {{"name", "also"}}}, {"blockedReasons", Json::array()}}}}},
                        {{"headers", Json::object()}});
  auto& headers = packet->request().headers();
  // The extra record has the same header in another case with the value "b". Names are compared
  // without regard to case and the record's value stays.
  EXPECT_EQ(headers.get("content-type"), "a");
  EXPECT_EQ(headers.get("cookie"), "x");
  EXPECT_EQ(headers.size(), 2u);
  // The record's own headers come first and keep their spelling.
  EXPECT_EQ(headers.begin()->name, "Content-Type");
  // The cookie with a blocked reason was not sent, so it is left out; the other two keep their
  // order.
  EXPECT_EQ(packet->request().cookies(), Json::parse(R"([{"name": "kept"}, {"name": "also"}])"));
  // No response came: the view reads null everywhere.
  EXPECT_TRUE(packet->response().get("status").is_null());
  EXPECT_EQ(packet->response().status(), 0);
  EXPECT_TRUE(packet->response().headers().empty());
}

TEST_F(PacketTest, HeadersReadBeforeTheJoinStayAsTheyWere) {
  listener.start();
  listener.fake->fire(kSent, {{"requestId", "r"}, {"request", get("http://h/x")}});
  listener.fake->fire(kRequestExtra, {{"requestId", "r"}, {"headers", {{"Cookie", "x"}}}});
  listener.fake->fire(kReceived, received("r"));
  listener.fake->fire(kFinished, finished("r"));
  auto packet = listener.wait().packet();
  EXPECT_FALSE(packet->wait_extra_info(0));
  // This read builds the headers while the response extra is still missing. The check after the
  // join relies on it: the same view must not change under a caller who has already read it.
  EXPECT_FALSE(packet->response().headers().contains("set-cookie"));
  auto start = Clock::now();
  EXPECT_FALSE(packet->wait_extra_info(0.2));
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(200));
  // Joins the record to a packet that was handed out earlier, so the listener must still know that
  // packet.
  listener.fake->fire(kResponseExtra, response_extra("r"));
  EXPECT_TRUE(packet->wait_extra_info());
  // Zero seconds reports false even though the record is now there, whereas any real waiting time
  // succeeds.
  EXPECT_FALSE(packet->wait_extra_info(0));
  EXPECT_TRUE(packet->wait_extra_info(1));
  EXPECT_FALSE(packet->response().headers().contains("set-cookie"));
  // The joined record is available through `extra_info`, even though the headers read earlier do
  // not show it.
  EXPECT_EQ(packet->response().extra_info().get("headers")["set-cookie"], "b=2");
  EXPECT_EQ(packet->request().extra_info().get("headers")["Cookie"], "x");
}

TEST_F(PacketTest, ANewPacketHasNothingYet) {
  // Built directly, without a listener or events, so each view has to cope with records that were
  // never filled in.
  DataPacket packet("T", std::string("tgt"));
  EXPECT_FALSE(packet.is_failed());
  EXPECT_FALSE(packet.resourceType());
  EXPECT_FALSE(packet.frameId());
  EXPECT_TRUE(packet.fail_info().get("errorText").is_null());
  // The views exist even without data and are made once, so references to them can be kept.
  EXPECT_EQ(&packet.fail_info(), &packet.fail_info());
  EXPECT_EQ(&packet.request(), &packet.request());
  EXPECT_TRUE(packet.request().extra_info().all_info().empty());
  EXPECT_TRUE(packet.request().extra_info().get("headers").is_null());
  EXPECT_TRUE(packet.response().body().is_null());
  EXPECT_EQ(packet.to_string(), "<DataPacket target=\"tgt\" url=\"\">");
}

}  // namespace
