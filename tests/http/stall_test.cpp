// A server that stops sending: the per-read limit ends the transfer once that long has
// passed without a byte, and a streamed body waiting for it can be ended from outside at
// once. The bounds on time are loose, so that a loaded machine never misses them; how
// closely a limit is kept is measured by the download bench (bench/download_bench.cpp).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "http/client.h"
#include "tests/support/eventually.h"
#include "tests/support/misbehaving_server.h"

namespace {

using http::ErrorKind;
using http::RequestError;
using testing::HasSubstr;
using testing::StartsWith;
using testing_support::eventually;
using testing_support::MisbehavingServer;
using testing_support::seconds_since;
using Clock = std::chrono::steady_clock;

// Headers of a 1 MiB body, then `sent` bytes of it, then nothing until the server stops.
MisbehavingServer::Handler stalls_after(std::size_t sent) {
  return [sent](MisbehavingServer::Connection& c) {
    c.send("HTTP/1.1 200 OK\r\nContent-Length: 1048576\r\n\r\n");
    c.send(std::string(sent, 'x'));
    c.wait(60);
  };
}

TEST(Stall, ASilenceEndsTheTransferOnceTheReadLimitHasPassed) {
  struct Case {
    const char* name;
    std::size_t sent;  // body bytes before the silence
    bool streamed;
  };
  const Case cases[] = {
      {"no body byte, whole body", 0, false},
      {"part of the body, whole body", 70000, false},
      {"no body byte, streamed", 0, true},
      {"part of the body, streamed", 70000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MisbehavingServer server(stalls_after(c.sent));
    http::Session session;
    const http::RequestOptions limits{.read_timeout = 1};
    const auto start = Clock::now();
    try {
      if (c.streamed) {
        auto response = session.get_stream(server.url("/"), limits);
        while (!response.read(65536).empty()) {
        }
      } else {
        session.get(server.url("/"), limits);
      }
      ADD_FAILURE() << "no time-out";
    } catch (const RequestError& e) {
      EXPECT_EQ(e.kind(), ErrorKind::timeout);
      EXPECT_THAT(e.what(), StartsWith("Read timed out"));
    }
    const double took = seconds_since(start);
    EXPECT_GE(took, 1.0);
    // Not a second beat of a check made once a second.
    EXPECT_LT(took, 1.7);
  }
}

TEST(Stall, AStreamWaitingForASilentServerEndsAtOnce) {
  // No read limit at all: only the interrupt or the close can end these.
  MisbehavingServer server(stalls_after(5000));
  http::Session session;
  {
    auto response = session.get_stream(server.url("/"));
    EXPECT_EQ(response.read(5000).size(), 5000u);
    std::atomic<bool> returned{false};
    std::string late;
    std::thread reader([&] {
      late = response.read(65536);
      returned = true;
    });
    ASSERT_TRUE(eventually([&] { return server.requests() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(returned);
    const auto start = Clock::now();
    response.interrupt();
    reader.join();
    EXPECT_LT(seconds_since(start), 5.0);
    EXPECT_EQ(late, "");
    EXPECT_EQ(response.read(10), "");
    response.close();
  }
  {
    auto response = session.get_stream(server.url("/"));
    EXPECT_EQ(response.read(5000).size(), 5000u);
    const auto start = Clock::now();
    response.close();
    EXPECT_LT(seconds_since(start), 5.0);
    EXPECT_EQ(response.read(10), "");
  }
  // Dropped unread, as a caller that gives up does.
  const auto start = Clock::now();
  { auto response = session.get_stream(server.url("/")); }
  EXPECT_LT(seconds_since(start), 5.0);
  // The session goes on: a later request on it gets its answer.
  MisbehavingServer fine(
      [](MisbehavingServer::Connection& c) { c.send(MisbehavingServer::response(200, "ok")); });
  EXPECT_EQ(session.get(fine.url("/")).body, "ok");
}

}  // namespace
