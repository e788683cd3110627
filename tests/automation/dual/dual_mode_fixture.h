// What the dual-mode tests share: a local server whose routes set cookies,
// echo what a request carried, and log every request (so a test sees which
// half asked), reached under two loopback names.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <mutex>
#include <string>
#include <vector>

#include "common/json.h"
#include "tests/support/http_server.h"

namespace dual_mode_testing {

// One request as the server saw it.
struct Seen {
  std::string path;
  std::string cookie;
  std::string user_agent;
  std::string x_test;
  std::string body;
};

class DualModeServer {
 public:
  DualModeServer() {
    auto& s = server_.server();
    // Sets cookie `name`=`value` for the host asked.
    s.Get("/set", [this](const httplib::Request& req, httplib::Response& res) {
      log(req);
      res.set_header("Set-Cookie",
                     req.get_param_value("name") + "=" + req.get_param_value("value") + "; Path=/");
      res.set_content("<html><head><title>set</title></head><body>set</body></html>", "text/html");
    });
    // The request's cookies, user agent and test header as page text.
    s.Get("/echo", [this](const httplib::Request& req, httplib::Response& res) {
      log(req);
      res.set_content("<html><head><title>echo</title></head><body><p id=cookie>" +
                          req.get_header_value("Cookie") + "</p><p id=ua>" +
                          req.get_header_value("User-Agent") + "</p></body></html>",
                      "text/html");
    });
    s.Post("/echo", [this](const httplib::Request& req, httplib::Response& res) {
      log(req);
      res.set_content("posted " + req.body, "text/plain");
    });
    s.Get("/list", [this](const httplib::Request& req, httplib::Response& res) {
      log(req);
      res.set_content(
          "<html><head><title>list</title></head><body><a class=x href=/1>one</a>"
          "<a class=x href=/2>two</a><pre>{\"k\": 1}</pre></body></html>",
          "text/html");
    });
    s.Get("/data", [this](const httplib::Request& req, httplib::Response& res) {
      log(req);
      res.set_content("{\"k\": 2}", "application/json");
    });
    s.Get("/moved", [this](const httplib::Request& req, httplib::Response& res) {
      log(req);
      res.set_redirect("/list");
    });
    // A login as servers set it: persistent and hidden from scripts, and a
    // secure one for the session.
    s.Get("/login", [this](const httplib::Request& req, httplib::Response& res) {
      log(req);
      res.headers.emplace("Set-Cookie", "srv=1; Path=/; HttpOnly; Max-Age=3600");
      res.headers.emplace("Set-Cookie", "srvsec=2; Path=/; Secure");
      res.set_content("<html><head><title>login</title></head><body>in</body></html>", "text/html");
    });
    s.Get("/missing", [this](const httplib::Request& req, httplib::Response& res) {
      log(req);
      res.status = 404;
      res.set_content("<html><head><title>gone</title></head><body>404</body></html>", "text/html");
    });
  }

  // "http://127.0.0.1:<port>" + path, or under the name "localhost".
  std::string url(const std::string& path) const { return server_.url(path); }
  std::string localhost(const std::string& path) const {
    return "http://localhost:" + std::to_string(server_.port()) + path;
  }

  std::vector<Seen> seen(const std::string& path) const {
    std::lock_guard lock(mutex_);
    std::vector<Seen> out;
    for (const auto& s : seen_)
      if (s.path == path) out.push_back(s);
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    seen_.clear();
  }

 private:
  void log(const httplib::Request& req) {
    std::lock_guard lock(mutex_);
    seen_.push_back({req.path, req.get_header_value("Cookie"), req.get_header_value("User-Agent"),
                     req.get_header_value("X-Test"), req.body});
  }

  testing_support::HttpServer server_;
  mutable std::mutex mutex_;
  std::vector<Seen> seen_;
};

}  // namespace dual_mode_testing
