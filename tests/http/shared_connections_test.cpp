// Sessions that keep their idle connections together: a request of one may go out on a
// connection of another, and still carries only its own session's cookies and headers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "http/client.h"
#include "tests/support/misbehaving_server.h"

namespace {

using testing::HasSubstr;
using testing::Not;
using testing_support::MisbehavingServer;

TEST(SharedConnections, EachSessionSendsOnlyItsOwnCookiesAndHeaders) {
  MisbehavingServer server(
      [](MisbehavingServer::Connection& c) { c.send(MisbehavingServer::response(200, "ok")); });
  http::Session first;
  first.set_cookie({.name = "who", .value = "first", .domain = "127.0.0.1"});
  first.set_headers({{"X-Owner", "first"}});
  http::Session second({{"X-Owner", "second"}});
  second.share_connections(first);
  // Each takes turns on the handles the other one left.
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(first.get(server.url("/a")).body, "ok");
    EXPECT_EQ(second.get(server.url("/b")).body, "ok");
  }
  const auto log = server.request_log();
  ASSERT_EQ(log.size(), 6u);
  for (std::size_t i = 0; i < log.size(); ++i) {
    SCOPED_TRACE(log[i]);
    if (i % 2 == 0) {
      EXPECT_THAT(log[i], HasSubstr("Cookie: who=first"));
      EXPECT_THAT(log[i], HasSubstr("X-Owner: first"));
    } else {
      EXPECT_THAT(log[i], Not(HasSubstr("Cookie")));
      EXPECT_THAT(log[i], HasSubstr("X-Owner: second"));
    }
  }
  // A cookie the server sets lands in the jar of the session that asked.
  MisbehavingServer setter([](MisbehavingServer::Connection& c) {
    c.send(MisbehavingServer::response(200, "set", "Set-Cookie: given=yes\r\n"));
  });
  EXPECT_EQ(second.get(setter.url("/")).body, "set");
  bool first_has = false, second_has = false;
  for (const auto& cookie : first.cookies()) first_has = first_has || cookie.name == "given";
  for (const auto& cookie : second.cookies()) second_has = second_has || cookie.name == "given";
  EXPECT_FALSE(first_has);
  EXPECT_TRUE(second_has);
}

}  // namespace
