// The floor of ./dev bench: the least a DevTools client can do for each
// workload. One blocking WebSocket per endpoint, one command in flight, events
// read only while waiting for what the workload needs; no threads, no
// handlers, no error mapping. A library can come close to this, not beat it.
//
//   bench_floor <evaluate|navigate|capture|element|many|type> --browser ... (see contest.h)
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include <deque>
#include <map>
#include <set>
#include <stdexcept>
#include <string>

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

  // Sends a command without waiting; returns its id.
  int send(const std::string& method, Json params = Json::object()) {
    int id = ++last_id_;
    std::string text = Json{{"id", id}, {"method", method}, {"params", std::move(params)}}.dump();
    ws_.write(asio::buffer(text));
    return id;
  }

  // Sends a command and reads until its reply; events read meanwhile are kept.
  Json call(const std::string& method, Json params = Json::object()) {
    int id = send(method, std::move(params));
    for (;;) {
      Json message = read();
      if (message.contains("id")) {
        if (message["id"] != id) continue;
        if (message.contains("error"))
          throw std::runtime_error(method + " failed: " + message["error"].dump());
        return std::move(message["result"]);
      }
      events_.push_back(std::move(message));
    }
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
    buffer_.clear();
    ws_.read(buffer_);
    return Json::parse(static_cast<const char*>(buffer_.data().data()),
                       static_cast<const char*>(buffer_.data().data()) + buffer_.size());
  }

  asio::io_context io_;
  websocket::stream<tcp::socket> ws_;
  beast::flat_buffer buffer_;
  std::deque<Json> events_;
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

void navigation(Endpoint& page, const bench::Options& options) {
  page.call("Page.enable");
  int k = 0;
  bench::measure(options, [&](int) {
    for (int i = 0; i < options.n; ++i)
      navigate(page, options.server + "/plain?i=" + std::to_string(k++));
  });
}

void many(Endpoint& page, const bench::Options& options) {
  page.call("Page.enable");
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
  Json value = page.call(
      "Runtime.evaluate",
      {{"expression", "document.getElementById('field').value"}, {"returnByValue", true}});
  const std::string typed = value["result"]["value"].get<std::string>();
  if (typed.size() < text.size() || typed.compare(typed.size() - text.size(), text.size(), text))
    throw std::runtime_error("the field holds " +
                             typed.substr(typed.size() > 40 ? typed.size() - 40 : 0));
}

}  // namespace

int main(int argc, char** argv) {
  return bench::contest_main(argc, argv, [](const bench::Options& options) {
    static const std::map<std::string, void (*)(Endpoint&, const bench::Options&)> workloads = {
        {"evaluate", evaluate}, {"navigate", navigation}, {"many", many},
        {"capture", capture},   {"element", element},     {"type", type},
    };
    auto workload = workloads.find(options.workload);
    if (workload == workloads.end()) throw std::invalid_argument("no workload " + options.workload);

    Endpoint browser(options.browser);
    std::string target = browser.call("Target.createTarget", {{"url", "about:blank"}})["targetId"]
                             .get<std::string>();
    {
      Endpoint page(bench::page_endpoint(options.browser, target));
      workload->second(page, options);
    }
    browser.call("Target.closeTarget", {{"targetId", target}});
  });
}
