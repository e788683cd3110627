// Streamed bodies pulled piece by piece, and session copies.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "http/client.h"
#include "tests/support/eventually.h"
#include "tests/support/misbehaving_server.h"
#include "tests/support/zlib_compress.h"

namespace {

using http::RequestError;
using testing_support::eventually;
using testing_support::FileAnswer;
using testing_support::MisbehavingServer;

// Fills the string from a linear congruential generator with a fixed seed, so every call with the
// same size gives the same bytes and a mismatch can be reproduced. The unsigned arithmetic wraps
// modulo 2^32, which is well defined. Each character takes the top byte of the state, because the
// low bits of such a generator repeat after short periods.
std::string pattern(std::size_t size) {
  std::string out(size, '\0');
  std::uint32_t x = 12345;
  for (char& c : out) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

TEST(StreamedResponse, HandsOutPiecesOfTheAskedSizeWhateverTheWireDelivers) {
  const std::string body = pattern(100000);
  MisbehavingServer server([&](MisbehavingServer::Connection& c) {
    // 4096 is no multiple of 777 (five pieces make 3885), so a full read has to join several wire
    // pieces and cut through one of them, keeping the remainder for the next read.
    c.send_file(body, {.trickle_piece = 777, .trickle_gap = 0.0005});
  });
  http::Session session;
  auto response = session.get_stream(server.url("/f"));
  EXPECT_EQ(response.status(), 200);
  EXPECT_TRUE(response.ok());
  EXPECT_EQ(response.headers().get("Content-Length"), "100000");
  std::string got;
  for (;;) {
    std::string piece = response.read(4096);
    if (piece.empty()) break;
    // Only a piece that the rest of the body can fill has to be full. After 24 reads 98304 bytes
    // are in, and 98304 + 4096 exceeds 100000, so the last piece of 1696 bytes is exempt.
    if (got.size() + 4096 <= body.size()) {
      EXPECT_EQ(piece.size(), 4096u);
    }
    got += piece;
  }
  EXPECT_EQ(got.size(), body.size());
  EXPECT_TRUE(got == body);
  // The end is a lasting state: reading again after the empty piece gives another empty one,
  // neither an error nor a wait.
  EXPECT_EQ(response.read(10), "");
}

TEST(StreamedResponse, TheTransferWaitsWhileNobodyReads) {
  // 64 MiB is meant to be far more than the socket buffers on both sides take up, so the server's
  // send can finish only if the client keeps taking bytes.
  const std::string body = pattern(64 << 20);
  std::atomic<bool> all_sent{false};
  MisbehavingServer server([&](MisbehavingServer::Connection& c) {
    c.send_file(body);
    all_sent = true;
  });
  http::Session session;
  auto response = session.get_stream(server.url("/big"));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(all_sent) << "the whole body went into memory unread";
  std::size_t total = 0;
  while (true) {
    const std::string piece = response.read(1 << 20);
    if (piece.empty()) break;
    total += piece.size();
  }
  EXPECT_EQ(total, body.size());
  // The last byte can reach the reader before the server's thread has returned from its send and
  // set the flag, hence the wait here instead of a plain check.
  EXPECT_TRUE(eventually([&] { return all_sent.load(); }));
}

TEST(StreamedResponse, ADroppedResponseEndsItsTransfer) {
  // The handler holds references to the body and the flag and runs on while the server lives, so
  // both are declared before the server and destroyed after it.
  const std::string body = pattern(64 << 20);
  std::atomic<bool> handler_done{false};
  MisbehavingServer server([&](MisbehavingServer::Connection& c) {
    c.send_file(body);
    handler_done = true;
  });
  http::Session session;
  {
    auto response = session.get_stream(server.url("/big"));
    // Reading a little first makes sure that the transfer is under way when the scope ends and
    // drops the response with nearly the whole body unread.
    EXPECT_EQ(response.read(1000).size(), 1000u);
  }
  // The server's sends fail as soon as the connection is gone.
  EXPECT_TRUE(eventually([&] { return handler_done.load(); }, 5));
  // The session still works afterwards.
  auto again = session.get_stream(server.url("/big"));
  EXPECT_EQ(again.read(10), body.substr(0, 10));
}

TEST(StreamedResponse, BrokenTransfersAreErrorsNeverShortBodies) {
  const std::string text(200000, 'x');
  const std::string gzip = testing_support::zlib_compress(text, 31);
  struct Case {
    const char* name;
    std::function<void(MisbehavingServer::Connection&)> answer;
    // Says where the error has to surface. A bad status line leaves no response to hand out, so
    // get_stream itself throws; the other two have good headers, so opening succeeds and a later
    // read throws.
    bool fails_at_open;
  };
  const Case cases[] = {
      {"cut compressed stream",
       [&](MisbehavingServer::Connection& c) {
         // Half of the gzip data lacks the trailer that ends the stream, so a decoder can tell
         // that the text is incomplete.
         c.send(MisbehavingServer::response(200, gzip.substr(0, gzip.size() / 2),
                                            "Content-Encoding: gzip\r\n"));
       },
       false},
      {"connection dropped mid body",
       [&](MisbehavingServer::Connection& c) { c.send_file(text, {.drop_after = 50000}); }, false},
      {"bad status line",
       [&](MisbehavingServer::Connection& c) { c.send("HTTP/1.1 2OO OK\r\n\r\nbody"); }, true},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    MisbehavingServer server(test.answer);
    http::Session session;
    if (test.fails_at_open) {
      EXPECT_THROW(session.get_stream(server.url()), RequestError);
      continue;
    }
    auto response = session.get_stream(server.url(), {.headers = {{"Accept-Encoding", "gzip"}}});
    // The loop ends without an exception only when read returns an empty piece, the sign of a
    // complete body. A short body passed off as whole therefore fails this check.
    EXPECT_THROW(
        {
          while (!response.read(8192).empty()) {
          }
        },
        RequestError);
  }
}

TEST(SessionCopy, TakesHeadersCookiesAndSettingsAndSharesNothing) {
  http::Session source({{"X-One", "1"}});
  source.set_verify(false);
  source.set_cookie({.name = "a", .value = "1", .domain = "127.0.0.1"});
  http::Session copy = source.copy();
  EXPECT_EQ(copy.headers(), source.headers());
  EXPECT_FALSE(copy.verify());
  ASSERT_EQ(copy.cookies().size(), 1u);
  EXPECT_EQ(copy.cookies()[0].value, "1");

  // Both changes are made to the copy after the copying, so a header map or cookie jar still
  // shared with the source would show up in the two checks on the source.
  copy.set_headers({{"X-Two", "2"}});
  copy.set_cookie({.name = "b", .value = "2", .domain = "127.0.0.1"});
  EXPECT_EQ(source.headers(), (http::Headers{{"X-One", "1"}}));
  EXPECT_EQ(source.cookies().size(), 1u);
}

}  // namespace
