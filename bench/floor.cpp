// The floors of ./dev bench. The bare floor is the least a DevTools client
// can do for each workload: one blocking WebSocket per endpoint, one command
// in flight, events read only while waiting for what the workload needs; no
// threads, no handlers, no error mapping. The floor that does the library's
// work ("work-<workload>") sends and reads what our library must for the
// workload, the same way, and nothing more. A library can come close to
// them, not beat them.
//
//   bench_floor <evaluate|navigate|capture|element|many|type> --browser ... (see contest.h)
//   bench_floor work-<evaluate|navigate|capture|many|type> --browser ...
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "bench/contest.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Json = nlohmann::json;

// One DevTools endpoint over one blocking WebSocket.
class Endpoint {
 public:
  explicit Endpoint(const std::string& url) : ws_(io_) {
    // ws://host:port/path
    if (!url.starts_with("ws://")) throw std::invalid_argument("not a ws:// address: " + url);
    std::string rest = url.substr(5);
    auto slash = rest.find('/');
    std::string authority = rest.substr(0, slash);
    std::string path = slash == std::string::npos ? "/" : rest.substr(slash);
    auto colon = authority.rfind(':');
    std::string host = authority.substr(0, colon);
    std::string port = colon == std::string::npos ? "80" : authority.substr(colon + 1);

    tcp::resolver resolver(io_);
    asio::connect(ws_.next_layer(), resolver.resolve(host, port));
    ws_.next_layer().set_option(tcp::no_delay(true));
    ws_.handshake(authority, path);
    ws_.text(true);
  }

  ~Endpoint() {
    beast::error_code ignored;
    ws_.close(websocket::close_code::normal, ignored);
  }

  // Commands go to this session of the endpoint from now on.
  void set_session(std::string session) { session_ = std::move(session); }

  // Sends a command without waiting; returns its id.
  int send(const std::string& method, Json params = Json::object()) {
    int id = ++last_id_;
    Json message = {{"id", id}, {"method", method}, {"params", std::move(params)}};
    if (!session_.empty()) message["sessionId"] = session_;
    std::string text = message.dump();
    ws_.write(asio::buffer(text));
    return id;
  }

  // Reads until the reply to command `id` (sent by `send`); events read
  // meanwhile are kept, and so are the replies to other commands sent before
  // and not yet waited for.
  Json wait(int id, const std::string& method) {
    Json message;
    if (auto early = early_replies_.find(id); early != early_replies_.end()) {
      message = std::move(early->second);
      early_replies_.erase(early);
    } else {
      for (;;) {
        message = read();
        if (!message.contains("id")) {
          events_.push_back(std::move(message));
          continue;
        }
        int got = message["id"].get<int>();
        if (got == id) break;
        if (waited_.count(got)) early_replies_.emplace(got, std::move(message));
      }
    }
    waited_.erase(id);
    if (message.contains("error"))
      throw std::runtime_error(method + " failed: " + message["error"].dump());
    return std::move(message["result"]);
  }

  // Sends a command whose reply is taken later with `wait`.
  int send_for_later(const std::string& method, Json params = Json::object()) {
    int id = send(method, std::move(params));
    waited_.insert(id);
    return id;
  }

  // Sends a command whose reply goes to `then` whenever it is read, while
  // waiting for anything else.
  void send_then(const std::string& method, Json params, std::function<void(Json)> then) {
    on_reply_.emplace(send(method, std::move(params)), std::move(then));
  }

  // Sends a command and reads until its reply; events read meanwhile are kept.
  Json call(const std::string& method, Json params = Json::object()) {
    return wait(send(method, std::move(params)), method);
  }

  // The next event or reply, kept events first.
  Json next_message() {
    if (events_.empty()) return read();
    Json event = std::move(events_.front());
    events_.pop_front();
    return event;
  }

  // The next event, passing over replies nobody waits for.
  Json next_event() {
    for (;;) {
      Json message = next_message();
      if (!message.contains("id")) return message;
    }
  }

  void forget_events() { events_.clear(); }

 private:
  Json read() {
    for (;;) {
      Json message = read_one();
      if (!message.contains("id")) return message;
      auto then = on_reply_.find(message["id"].get<int>());
      if (then == on_reply_.end()) return message;
      auto next = std::move(then->second);
      on_reply_.erase(then);
      next(std::move(message));
    }
  }

  Json read_one() {
    buffer_.clear();
    ws_.read(buffer_);
    return Json::parse(static_cast<const char*>(buffer_.data().data()),
                       static_cast<const char*>(buffer_.data().data()) + buffer_.size());
  }

  asio::io_context io_;
  websocket::stream<tcp::socket> ws_;
  beast::flat_buffer buffer_;
  std::deque<Json> events_;
  std::set<int> waited_;               // sent with send_for_later, not yet waited for
  std::map<int, Json> early_replies_;  // their replies, read while waiting for others
  std::map<int, std::function<void(Json)>> on_reply_;  // sent with send_then, not yet answered
  std::string session_;
  int last_id_ = 0;
};

void wait_for_event(Endpoint& page, const std::string& method) {
  while (page.next_event()["method"] != method) {
  }
}

void navigate(Endpoint& page, const std::string& url) {
  page.forget_events();
  page.call("Page.navigate", {{"url", url}});
  wait_for_event(page, "Page.loadEventFired");
}

void evaluate(Endpoint& page, const bench::Options& options) {
  bench::measure(options, [&](int) {
    for (int i = 0; i < options.n; ++i) {
      Json result = page.call("Runtime.evaluate", {{"expression", "1+1"}, {"returnByValue", true}});
      if (result["result"]["value"] != 2) throw std::runtime_error("1+1 gave " + result.dump());
    }
  });
}

// Lifecycle events are turned on though none is read: measured, the browser
// then brings a navigation to its load event sooner (a page of 2,000 elements
// some 30 to 45 % sooner), and both peers and the library turn them on.
void enable_pages(Endpoint& page) {
  page.call("Page.enable");
  page.call("Page.setLifecycleEventsEnabled", {{"enabled", true}});
}

void navigation(Endpoint& page, const bench::Options& options) {
  enable_pages(page);
  int k = 0;
  bench::measure(options, [&](int) {
    for (int i = 0; i < options.n; ++i)
      navigate(page, options.server + "/plain?i=" + std::to_string(k++));
  });
}

void many(Endpoint& page, const bench::Options& options) {
  enable_pages(page);
  int k = 0;
  bench::measure(options, [&](int) {
    for (int i = 0; i < options.n; ++i)
      navigate(page, options.server + "/many?i=" + std::to_string(k++));
  });
}

// Bodies are asked for as soon as each response has finished loading, without
// waiting for the previous answer: a client that waited would fall behind a page
// that keeps six requests in flight.
void capture(Endpoint& page, const bench::Options& options) {
  page.call("Network.enable");
  bench::measure(options, [&](int repetition) {
    std::string run = std::to_string(repetition);
    page.forget_events();
    page.call(
        "Page.navigate",
        {{"url", options.server + "/fetch?count=" + std::to_string(options.n) + "&run=" + run}});
    std::set<std::string> wanted;
    std::set<int> asked;  // ids of the body requests in flight
    int captured = 0;
    while (captured < options.n) {
      Json message = page.next_message();
      if (message.contains("id")) {
        if (!asked.erase(message["id"].get<int>())) continue;
        if (message.contains("error"))
          throw std::runtime_error("Network.getResponseBody failed: " + message.dump());
        if (!Json::parse(message["result"]["body"].get<std::string>()).contains("i"))
          throw std::runtime_error("unexpected body " + message.dump());
        ++captured;
        continue;
      }
      const std::string& method = message["method"].get_ref<const std::string&>();
      const Json& params = message["params"];
      if (method == "Network.responseReceived") {
        const std::string& url = params["response"]["url"].get_ref<const std::string&>();
        if (url.find("/data.json?run=" + run + "&") != std::string::npos)
          wanted.insert(params["requestId"].get<std::string>());
      } else if (method == "Network.loadingFinished") {
        auto found = wanted.find(params["requestId"].get<std::string>());
        if (found == wanted.end()) continue;
        asked.insert(page.send("Network.getResponseBody", {{"requestId", *found}}));
        wanted.erase(found);
      } else if (method == "Network.loadingFailed" &&
                 wanted.count(params["requestId"].get<std::string>())) {
        throw std::runtime_error("a response failed: " + message.dump());
      }
    }
  });
  page.call("Network.disable");
}

void element(Endpoint& page, const bench::Options& options) {
  page.call("Page.enable");
  navigate(page, options.server + "/plain?i=element");
  bench::measure(options, [&](int) {
    for (int i = 0; i < options.n; ++i) {
      Json found = page.call(
          "Runtime.evaluate",
          {{"expression", "document.getElementById('greeting')"}, {"objectGroup", "bench"}});
      Json text = page.call("Runtime.callFunctionOn",
                            {{"functionDeclaration", "function() { return this.textContent; }"},
                             {"objectId", found["result"]["objectId"]},
                             {"returnByValue", true}});
      if (text["result"]["value"] != "Hello from the bench")
        throw std::runtime_error("the text read " + text.dump());
    }
    page.call("Runtime.releaseObjectGroup", {{"objectGroup", "bench"}});
  });
}

// The typing workloads end with the field holding what they typed.
void check_typed(Endpoint& page, const std::string& text) {
  Json value = page.call(
      "Runtime.evaluate",
      {{"expression", "document.getElementById('field').value"}, {"returnByValue", true}});
  const std::string typed = value["result"]["value"].get<std::string>();
  if (typed.size() < text.size() || typed.compare(typed.size() - text.size(), text.size(), text))
    throw std::runtime_error("the field holds " +
                             typed.substr(typed.size() > 40 ? typed.size() - 40 : 0));
}

// One key down and up per character, with the fields that make the browser
// type it: the key, its text, its code and the Windows key code.
void type(Endpoint& page, const bench::Options& options) {
  page.call("Page.enable");
  navigate(page, options.server + "/input");
  page.call("Runtime.evaluate", {{"expression", "document.getElementById('field').focus()"}});
  const std::string text = bench::typing_text(options.n);
  bench::measure(options, [&](int) {
    for (char c : text) {
      std::string key(1, c);
      std::string code;
      int key_code = 0;
      if (c == ' ') {
        code = "Space", key_code = 32;
      } else if (c >= '0' && c <= '9') {
        code = "Digit" + key, key_code = c;
      } else {
        code = std::string("Key") + static_cast<char>(c - 'a' + 'A'), key_code = c - 'a' + 'A';
      }
      Json down = {{"type", "keyDown"},
                   {"key", key},
                   {"text", key},
                   {"code", code},
                   {"windowsVirtualKeyCode", key_code}};
      page.call("Input.dispatchKeyEvent", down);
      down["type"] = "keyUp";
      page.call("Input.dispatchKeyEvent", down);
    }
  });
  check_typed(page, text);
}

// ---- floors that do the library's work ---------------------------------------
//
// Each sends what our library must send for its workload and reads what it
// must read, in the same order and with the same overlap, still with one
// blocking socket per connection and nothing else around it.

// 1+1 with the parameters run_js sends for an expression: the value comes
// back as a remote object, a promise would be awaited, and the call counts as
// a user gesture.
void evaluate_work(Endpoint& page, const bench::Options& options) {
  bench::measure(options, [&](int) {
    for (int i = 0; i < options.n; ++i) {
      Json result = page.call("Runtime.evaluate", {{"expression", "1+1"},
                                                   {"returnByValue", false},
                                                   {"awaitPromise", true},
                                                   {"userGesture", true}});
      if (result["result"]["value"] != 2) throw std::runtime_error("1+1 gave " + result.dump());
    }
  });
}

// What a tab enables when it attaches; returns the main frame's id.
std::string attach_like_a_tab(Endpoint& page) {
  page.call("DOM.enable");
  page.call("Page.enable");
  page.call("Page.setLifecycleEventsEnabled", {{"enabled", true}});
  page.call("Emulation.setFocusEmulationEnabled", {{"enabled", true}});
  return page.call("Page.getFrameTree")["frameTree"]["frame"]["id"].get<std::string>();
}

// The new document read as a tab reads it at DOMContentLoaded: the frame tree
// and the document asked for together, the root node resolved to an object
// once the document's answer is there, none of it waited for. A page that has
// just loaded answers commands only once it has rendered, after its load
// event; a tab that needs the root waits for it then.
void begin_document_read(Endpoint& page) {
  page.send_then("Page.getFrameTree", Json::object(), [](Json) {});
  page.send_then("DOM.getDocument", Json::object(), [&page](Json document) {
    if (!document.contains("result")) return;
    page.send_then("DOM.resolveNode",
                   {{"backendNodeId", document["result"]["root"]["backendNodeId"]}}, [](Json) {});
  });
}

// The same, waited for: the read at the load event when DOMContentLoaded
// brought none.
void read_document(Endpoint& page) {
  int tree = page.send_for_later("Page.getFrameTree");
  Json document = page.call("DOM.getDocument");
  Json root = page.call("DOM.resolveNode", {{"backendNodeId", document["root"]["backendNodeId"]}});
  if (!root["object"].contains("objectId")) throw std::runtime_error("no root object");
  page.wait(tree, "Page.getFrameTree");
}

// A navigation as `get` makes it in the normal load mode: done once the
// browser has committed the new document of this navigation's loader, begun
// its read at DOMContentLoaded (or read it at the load event, had none begun
// by then) and fired the load event.
void navigate_work(Endpoint& page, const std::string& frame, const std::string& url) {
  page.forget_events();
  Json reply = page.call("Page.navigate", {{"frameId", frame}, {"url", url}});
  if (reply.contains("errorText")) throw std::runtime_error("navigation failed: " + reply.dump());
  const std::string loader = reply.value("loaderId", "");
  bool committed = false, read = false, loaded = false;
  while (!committed || !loaded) {
    Json event = page.next_event();
    const std::string& method = event["method"].get_ref<const std::string&>();
    const Json& params = event["params"];
    if (method == "Page.frameNavigated") {
      if (params["frame"].value("id", "") != frame) continue;
      committed = committed || params["frame"].value("loaderId", "") == loader;
      read = false;
    } else if (method == "Page.domContentEventFired") {
      begin_document_read(page);
      read = true;
    } else if (method == "Page.loadEventFired") {
      if (!read) read_document(page);
      read = loaded = true;
    }
  }
}

void navigation_work(Endpoint& page, const bench::Options& options, const std::string& path) {
  const std::string frame = attach_like_a_tab(page);
  int k = 0;
  bench::measure(options, [&](int) {
    for (int i = 0; i < options.n; ++i)
      navigate_work(page, frame, options.server + path + std::to_string(k++));
  });
}

void navigate_plain_work(Endpoint& page, const bench::Options& options) {
  navigation_work(page, options, "/plain?i=");
}

void many_work(Endpoint& page, const bench::Options& options) {
  navigation_work(page, options, "/many?i=");
}

// The capture as a tab and its listener make it: the listener on a
// connection of its own to the browser, attached to the tab's target and
// opened afresh for each capture, reads each body as its response finishes;
// meanwhile the tab, on its own connection and thread, navigates to the page
// and reads its document.
void capture_work(Endpoint& page, const bench::Options& options, const std::string& target) {
  const std::string frame = attach_like_a_tab(page);
  bench::measure(options, [&](int repetition) {
    std::string run = std::to_string(repetition);
    Endpoint listener(options.browser);
    listener.set_session(
        listener
            .call("Target.attachToTarget", {{"targetId", target}, {"flatten", true}})["sessionId"]
            .get<std::string>());
    listener.call("Network.enable");
    std::exception_ptr tab_failure;
    std::thread tab([&] {
      try {
        navigate_work(page, frame,
                      options.server + "/fetch?count=" + std::to_string(options.n) + "&run=" + run);
      } catch (...) {
        tab_failure = std::current_exception();
      }
    });
    // Whatever ends the capture, the tab's navigation ends first.
    struct Joined {
      std::thread& thread;
      ~Joined() {
        if (thread.joinable()) thread.join();
      }
    } joined{tab};
    std::set<std::string> wanted;
    std::set<int> asked;
    int captured = 0;
    while (captured < options.n) {
      Json message = listener.next_message();
      if (message.contains("id")) {
        if (!asked.erase(message["id"].get<int>())) continue;
        if (message.contains("error"))
          throw std::runtime_error("Network.getResponseBody failed: " + message.dump());
        if (!Json::parse(message["result"]["body"].get<std::string>()).contains("i"))
          throw std::runtime_error("unexpected body " + message.dump());
        ++captured;
        continue;
      }
      if (!message.contains("params")) continue;
      const std::string& method = message["method"].get_ref<const std::string&>();
      const Json& params = message["params"];
      if (method == "Network.responseReceived") {
        const std::string& url = params["response"]["url"].get_ref<const std::string&>();
        if (url.find("/data.json?run=" + run + "&") != std::string::npos)
          wanted.insert(params["requestId"].get<std::string>());
      } else if (method == "Network.loadingFinished") {
        auto found = wanted.find(params["requestId"].get<std::string>());
        if (found == wanted.end()) continue;
        asked.insert(listener.send("Network.getResponseBody", {{"requestId", *found}}));
        wanted.erase(found);
      } else if (method == "Network.loadingFailed" &&
                 wanted.count(params["requestId"].get<std::string>())) {
        throw std::runtime_error("a response failed: " + message.dump());
      }
    }
    tab.join();
    if (tab_failure) std::rethrow_exception(tab_failure);
  });
}

// Each key as the action chain sends it: down and up with every field it
// fills in for a printable key off Windows.
void type_work(Endpoint& page, const bench::Options& options) {
  const std::string frame = attach_like_a_tab(page);
  navigate_work(page, frame, options.server + "/input");
  page.call("Runtime.evaluate", {{"expression", "document.getElementById('field').focus()"}});
  const std::string text = bench::typing_text(options.n);
  bench::measure(options, [&](int) {
    for (char c : text) {
      std::string key(1, c);
      std::string code;
      int key_code = 0;
      if (c == ' ') {
        code = "Space", key_code = 32;
      } else if (c >= '0' && c <= '9') {
        code = "Digit" + key, key_code = c;
      } else {
        code = std::string("Key") + static_cast<char>(c - 'a' + 'A'), key_code = c - 'a' + 'A';
      }
      Json down = {{"modifiers", 0},
                   {"autoRepeat", false},
                   {"key", key},
                   {"text", key},
                   {"windowsVirtualKeyCode", key_code},
                   {"nativeVirtualKeyCode", key_code},
                   {"code", code},
                   {"location", 0},
                   {"isKeypad", false},
                   {"unmodifiedText", key},
                   {"type", "keyDown"}};
      page.call("Input.dispatchKeyEvent", down);
      down["type"] = "keyUp";
      page.call("Input.dispatchKeyEvent", down);
    }
  });
  check_typed(page, text);
}

}  // namespace

int main(int argc, char** argv) {
  return bench::contest_main(argc, argv, [](const bench::Options& options) {
    using Run = std::function<void(Endpoint&, const bench::Options&, const std::string& target)>;
    auto bare = [](void (*run)(Endpoint&, const bench::Options&)) -> Run {
      return [run](Endpoint& page, const bench::Options& o, const std::string&) { run(page, o); };
    };
    // "work-<name>" is the floor that does the library's work for <name>.
    const std::map<std::string, Run> workloads = {
        {"evaluate", bare(evaluate)},
        {"navigate", bare(navigation)},
        {"many", bare(many)},
        {"capture", bare(capture)},
        {"element", bare(element)},
        {"type", bare(type)},
        {"work-evaluate", bare(evaluate_work)},
        {"work-navigate", bare(navigate_plain_work)},
        {"work-many", bare(many_work)},
        {"work-capture", capture_work},
        {"work-type", bare(type_work)},
    };
    auto workload = workloads.find(options.workload);
    if (workload == workloads.end()) throw std::invalid_argument("no workload " + options.workload);

    Endpoint browser(options.browser);
    std::string target = browser.call("Target.createTarget", {{"url", "about:blank"}})["targetId"]
                             .get<std::string>();
    {
      Endpoint page(bench::page_endpoint(options.browser, target));
      workload->second(page, options, target);
    }
    browser.call("Target.closeTarget", {{"targetId", target}});
  });
}
