// Two local servers, host A on 127.0.0.1 and host B on 127.0.0.2, that redirect between each
// other and record the cookies of every request they get, to see which host's cookies each
// hop of a redirect carries. A's /start sets the host-only cookie a_hop and sends the client
// to B's /land (`?then=land`, A->B) or to B's /back (`?then=back`), which sets b_hop and sends
// it back to A's /end (A->B->A).
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "http/client.h"

namespace http_testing {

class TwoHosts {
 public:
  struct Hop {
    char host;  // 'A' or 'B'
    std::string path;
    std::set<std::string> cookies;  // the names the Cookie header carried
  };

  TwoHosts() {
    a_.Get("/start", [this](const httplib::Request& req, httplib::Response& res) {
      record('A', req);
      res.set_header("Set-Cookie", "a_hop=1; Path=/");
      res.set_redirect(url('B', "/" + req.get_param_value("then")));
    });
    a_.Get("/end", [this](const httplib::Request& req, httplib::Response& res) {
      record('A', req);
      res.set_content("end", "application/octet-stream");
    });
    b_.Get("/land", [this](const httplib::Request& req, httplib::Response& res) {
      record('B', req);
      res.set_header("Set-Cookie", "b_hop=1; Path=/");
      res.set_content("landed", "application/octet-stream");
    });
    b_.Get("/back", [this](const httplib::Request& req, httplib::Response& res) {
      record('B', req);
      res.set_header("Set-Cookie", "b_hop=1; Path=/");
      res.set_redirect(url('A', "/end"));
    });
    start(a_, "127.0.0.1", a_port_, a_thread_);
    start(b_, "127.0.0.2", b_port_, b_thread_);
  }
  ~TwoHosts() {
    a_.stop();
    b_.stop();
    a_thread_.join();
    b_thread_.join();
  }
  TwoHosts(const TwoHosts&) = delete;
  TwoHosts& operator=(const TwoHosts&) = delete;

  std::string url(char host, const std::string& path) const {
    return host == 'A' ? "http://127.0.0.1:" + std::to_string(a_port_) + path
                       : "http://127.0.0.2:" + std::to_string(b_port_) + path;
  }
  // What a Host header naming A says.
  std::string a_host() const { return "127.0.0.1:" + std::to_string(a_port_); }

  // Gives the jar one cookie of each kind: for A's host alone, for B's host alone, and one
  // without a domain, which the first request (to A) binds to A.
  static void give_cookies(http::Session& session) {
    session.set_cookie({.name = "a_explicit", .value = "1", .domain = "127.0.0.1"});
    session.set_cookie({.name = "b_explicit", .value = "1", .domain = "127.0.0.2"});
    session.set_cookie({.name = "a_free", .value = "1"});
  }

  // Each hop since the last call carried exactly the cookies its own host holds: A's hops
  // those given for A (and a_hop once A set it), B's hops B's alone; every hop of `then`
  // ("land" or "back") was made.
  void expect_own_cookies(const std::string& then) {
    const std::vector<Hop> hops = take_hops();
    std::set<std::string> paths;
    for (const Hop& hop : hops) {
      paths.insert(std::string(1, hop.host) + hop.path);
      std::set<std::string> wanted = hop.host == 'A' ? std::set<std::string>{"a_explicit", "a_free"}
                                                     : std::set<std::string>{"b_explicit"};
      // Set by the first hop of its host, so present on a later one.
      const char* own_hop = hop.host == 'A' ? "a_hop" : "b_hop";
      if (hop.path == "/end" || hop.cookies.contains(own_hop)) wanted.insert(own_hop);
      EXPECT_EQ(hop.cookies, wanted) << hop.host << hop.path;
    }
    const std::set<std::string> expected =
        then == "land" ? std::set<std::string>{"A/start", "B/land"}
                       : std::set<std::string>{"A/start", "B/back", "A/end"};
    EXPECT_EQ(paths, expected);
  }

  std::vector<Hop> take_hops() {
    std::lock_guard lock(mutex_);
    return std::exchange(hops_, {});
  }

 private:
  static void start(httplib::Server& server, const char* address, int& port, std::thread& thread) {
    port = server.bind_to_any_port(address);
    if (port <= 0) throw std::runtime_error(std::string("two hosts: cannot listen on ") + address);
    thread = std::thread([&server] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  void record(char host, const httplib::Request& req) {
    Hop hop{host, req.path, {}};
    for (auto [at, end] = req.headers.equal_range("Cookie"); at != end; ++at) {
      const std::string& text = at->second;
      for (std::size_t start = 0; start < text.size();) {
        std::size_t stop = text.find(';', start);
        if (stop == std::string::npos) stop = text.size();
        std::string pair = text.substr(start, stop - start);
        pair.erase(0, pair.find_first_not_of(' '));
        hop.cookies.insert(pair.substr(0, pair.find('=')));
        start = stop + 1;
      }
    }
    std::lock_guard lock(mutex_);
    hops_.push_back(std::move(hop));
  }

  httplib::Server a_, b_;
  int a_port_ = 0, b_port_ = 0;
  std::thread a_thread_, b_thread_;
  std::mutex mutex_;
  std::vector<Hop> hops_;  // guarded by mutex_
};

}  // namespace http_testing
