/*
 * Runs sessions on several threads at once, against a local server, in three arrangements: one
 * session per thread, one session for all, and shallow copies of one source. The server's /set
 * stores a cookie and redirects to /cookie, which answers with the Cookie header it received, so a
 * response body tells which cookies a request carried. Threads write their results to slots of
 * their own, and the main thread reads them only after joining.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "http/client.h"
#include "tests/support/http_server.h"

namespace {

class Threads : public ::testing::Test {
 protected:
  void SetUp() override {
    server.server().Get("/set", [](const httplib::Request& req, httplib::Response& res) {
      res.set_header("Set-Cookie", "who=" + req.get_param_value("v") + "; Path=/");
      res.set_redirect("/cookie");
    });
    server.server().Get("/cookie", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.get_header_value("Cookie"), "text/plain");
    });
  }

  testing_support::HttpServer server;
};

TEST_F(Threads, SessionsOnTheirOwnThreadsKeepTheirOwnCookies) {
  constexpr int kThreads = 2;
  // Sized before the threads start, so that each one appends only to its own inner vector and the
  // outer one never changes; no lock is needed.
  std::vector<std::vector<std::string>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      http::Session session;
      for (int i = 0; i < 20; ++i) {
        auto value = std::to_string(t) + "-" + std::to_string(i);
        seen[t].push_back(session.get(server.url("/set?v=" + value)).body);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < 20; ++i)
      EXPECT_EQ(seen[t][i], "who=" + std::to_string(t) + "-" + std::to_string(i));
}

TEST_F(Threads, OneSessionServesSeveralThreadsAtOnce) {
  http::Session session;
  // The cookie has to be in the jar before the threads start, since each of their requests expects
  // to send it.
  session.get(server.url("/set?v=shared"));
  constexpr int kThreads = 4;
  // Ints rather than bools: neighbouring elements of a vector<bool> may share a byte, and writing
  // them from different threads would be a data race.
  std::vector<int> right(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i)
        right[t] += session.get(server.url("/cookie")).body == "who=shared";
    });
  }
  session.set_headers({{"X-Changed", "while others send"}});
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(right[t], 20);
}

TEST_F(Threads, ShallowCopiesSendAndChangeTheirSharedPartsAtOnce) {
  http::Session source;
  constexpr int kThreads = 4;
  std::vector<http::Session> copies;
  // All copies are made before the first thread starts. A later push_back could move the elements
  // and leave the references the threads hold dangling.
  for (int t = 0; t < kThreads; ++t) copies.push_back(source.shallow_copy());
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      http::Session& mine = copies[t];
      for (int i = 0; i < 10; ++i) {
        mine.get(server.url("/set?v=" + std::to_string(t)));
        mine.header_map()->set("X-" + std::to_string(t), std::to_string(i));
        mine.set_cookie({.name = "c" + std::to_string(t), .value = "1", .domain = "127.0.0.1"});
        mine.change_settings([](http::SessionSettings& s) { ++s.max_redirects; });
        (void)mine.cookies();
      }
    });
  }
  for (int i = 0; i < 10; ++i) source.remove_cookies("nobody");
  for (auto& thread : threads) thread.join();
  // Every thread sets "who" for the same host and path, so those replace each other and one
  // remains: 1 + 4 = 5 cookies. Likewise each thread rewrites a single header name ten times,
  // which adds 4 headers in all.
  EXPECT_EQ(source.cookies().size(), 1u + kThreads);  // one "who" and each thread's own
  EXPECT_EQ(source.headers().size(), http::Session::default_headers().size() + kThreads);
  for (const auto& copy : copies) EXPECT_EQ(copy.settings().max_redirects, 40);
}

}  // namespace
