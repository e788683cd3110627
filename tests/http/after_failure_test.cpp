// A failed request leaves its session as it found it: whatever went wrong, and however often,
// the same session fetches a good address next, by every way of asking for one.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "http/client.h"
#include "tests/http/faulty_server.h"
#include "tests/http/raw_server.h"
#include "tests/support/misbehaving_server.h"

namespace {

using http::ErrorKind;
using http::RequestError;
using http_testing::FaultyServer;

// The x's run to 8 MiB, far beyond the 1000 and 100000 bytes that the /long cases ask for, so
// those cases end with most of the body still outstanding.
FaultyServer make_server() {
  return FaultyServer("good", std::string(8 << 20, 'x'),
                      {.trickle_piece = 65536, .trickle_gap = 0.01});
}

// One way to make a request go wrong. Both tests run each entry, and the first runs it three times
// on one session, so run must be repeatable and keep nothing between calls.
struct Failure {
  const char* what;
  // Makes the failing request and checks how it failed.
  std::function<void(http::Session&, const FaultyServer&)> run;
};

// Passes only if the request throws a RequestError of the given kind. Any other exception type
// goes through to the test and ends it, while a wrong kind or a missing error is recorded and the
// test goes on.
void expect_kind(const std::function<void()>& request, ErrorKind kind) {
  try {
    request();
    ADD_FAILURE() << "the request did not fail";
  } catch (const RequestError& e) {
    EXPECT_EQ(e.kind(), kind) << e.what();
  }
}

const Failure kFailures[] = {
    {"a host that does not resolve",
     [](http::Session& s, const FaultyServer&) {
       // The .invalid top-level domain is reserved, so this name cannot be registered and the
       // lookup has to fail.
       expect_kind([&] { s.get("http://nosuchhost.invalid/x"); }, ErrorKind::connect);
     }},
    {"a refused connection",
     [](http::Session& s, const FaultyServer&) {
       const std::string url =
           "http://127.0.0.1:" + std::to_string(http_testing::closed_port()) + "/x";
       expect_kind([&] { s.get(url); }, ErrorKind::connect);
     }},
    {"a body cut short",
     [](http::Session& s, const FaultyServer& server) {
       expect_kind([&] { s.get(server.url("/cut")); }, ErrorKind::other);
     }},
    {"a read time-out",
     [](http::Session& s, const FaultyServer& server) {
       expect_kind([&] { s.get(server.url("/stall"), {.read_timeout = 0.3}); }, ErrorKind::timeout);
     }},
    {"a TLS handshake with a server that speaks plain HTTP",
     [](http::Session& s, const FaultyServer& server) {
       expect_kind([&] { s.get(server.tls_url()); }, ErrorKind::other);
     }},
    {"a compressed body that is not of its encoding",
     [](http::Session& s, const FaultyServer& server) {
       expect_kind([&] { s.get(server.url("/bad-gzip")); }, ErrorKind::other);
     }},
    {"a redirect loop",
     [](http::Session& s, const FaultyServer& server) {
       expect_kind([&] { s.get(server.url("/loop"), {.max_redirects = 3}); },
                   ErrorKind::too_many_redirects);
     }},
    {"a range past the end (416)",
     [](http::Session& s, const FaultyServer& server) {
       // A 416 comes back as an ordinary response and is not thrown, so this case checks the
       // status instead of using expect_kind.
       EXPECT_EQ(s.get(server.url("/no-ranges"), {.headers = {{"Range", "bytes=50-"}}}).status,
                 416);
     }},
    {"a proxy that refuses",
     [](http::Session& s, const FaultyServer& server) {
       const std::string proxy = "http://127.0.0.1:" + std::to_string(http_testing::closed_port());
       // The address itself is the good one, so only the proxy can fail. The proxy is given for
       // this request alone: if it stuck to the session, the plain requests of expect_good would
       // fail next.
       expect_kind([&] { s.get(server.url("/good"), {.proxies = {.http = proxy}}); },
                   ErrorKind::connect);
     }},
    {"a proxy whose name does not resolve",
     [](http::Session& s, const FaultyServer& server) {
       expect_kind(
           [&] {
             s.get(server.url("/good"), {.proxies = {.http = "http://nosuchproxy.invalid:3128"}});
           },
           ErrorKind::connect);
     }},
    {"a streamed body interrupted mid-way",
     [](http::Session& s, const FaultyServer& server) {
       auto stream = s.get_stream(server.url("/long"));
       EXPECT_EQ(stream.read(1000), std::string(1000, 'x'));
       stream.interrupt();
       // After an interrupt a read gives an empty string; it does not throw.
       EXPECT_EQ(stream.read(1000), "");
     }},
    {"a streamed body dropped unread",
     [](http::Session& s, const FaultyServer& server) {
       // The stream is destroyed at the end of this lambda with its body unread, before the
       // session is asked for anything else.
       auto stream = s.get_stream(server.url("/long"));
       EXPECT_EQ(stream.status(), 200);
     }},
    {"a reader that stops early",
     [](http::Session& s, const FaultyServer& server) {
       std::size_t got = 0;
       // Returning false ends the transfer, and get then returns normally. Pieces arrive whole, so
       // the total may overshoot: with pieces of 16384 bytes, the sixth makes 98304 and goes on,
       // the seventh makes 114688 and stops.
       s.get(server.url("/long"), {.on_chunk = [&](const http::Response&, std::string_view piece) {
               got += piece.size();
               return got < 100000;
             }});
       EXPECT_GE(got, 100000u);
     }},
    {"a reader that throws",
     [](http::Session& s, const FaultyServer& server) {
       // The callback's own exception has to come out of get. The lambda spells out its bool
       // result because it has no return statement to deduce one from.
       EXPECT_THROW(s.get(server.url("/long"),
                          {.on_chunk = [](const http::Response&, std::string_view) -> bool {
                            throw std::runtime_error("reader gave up");
                          }}),
                    std::runtime_error);
     }},
};

// Fetches the good address by get, post, head and stream in turn. Exceptions become recorded
// failures here, so one broken case does not keep the loops of the tests from reaching the next.
void expect_good(http::Session& session, const FaultyServer& server) {
  try {
    const http::Response got = session.get(server.url("/good"));
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.body, "good");
    EXPECT_EQ(session.post(server.url("/good"), {.body = "x"}).body, "good");
    EXPECT_EQ(session.head(server.url("/good")).status, 200);
    auto stream = session.get_stream(server.url("/good"));
    // Asks for more than the four bytes there are; the read gives what the body holds.
    EXPECT_EQ(stream.read(100), "good");
  } catch (const std::exception& e) {
    ADD_FAILURE() << "the good address failed: " << e.what();
  }
}

TEST(AfterFailure, TheSameSessionFetchesAGoodAddress) {
  const FaultyServer server = make_server();
  for (const Failure& failure : kFailures) {
    SCOPED_TRACE(failure.what);
    // A new session for each failure, so that what one case leaves behind cannot show up under the
    // name of another.
    http::Session session;
    expect_good(session, server);  // a handle with a live connection waits in the pool
    failure.run(session, server);
    expect_good(session, server);
    // Twice in a row, and with several handles in the pool.
    failure.run(session, server);
    failure.run(session, server);
    expect_good(session, server);
    expect_good(session, server);
  }
}

// Here the failures pile up on one session in table order, unlike in the test above, so damage
// that only shows after several different errors is caught too.
TEST(AfterFailure, EveryFailureInTurnOnOneSessionAndItsCopies) {
  const FaultyServer server = make_server();
  http::Session session;
  http::Session shallow = session.shallow_copy();
  shallow.share_connections(session);
  for (const Failure& failure : kFailures) {
    SCOPED_TRACE(failure.what);
    failure.run(session, server);
    // A session sharing the connections takes its handles from the same pool.
    expect_good(shallow, server);
    expect_good(session, server);
  }
  // The cookie jar, read and written through the pool's handles, still works.
  session.set_cookie({.name = "n", .value = "v", .domain = "127.0.0.1"});
  // The count is exact, so it also shows that none of the earlier requests left a cookie in the
  // jar.
  ASSERT_EQ(session.cookies().size(), 1u);
  session.remove_cookies("n");
  EXPECT_TRUE(session.cookies().empty());
}

}  // namespace
