// Each hop of a redirect carries the cookies its own URL's host holds and no other host's,
// whatever Host header the request set: over A->B and A->B->A, for a cookie set by a redirect
// hop, one given for a host and one given without a domain.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "http/client.h"
#include "tests/http/two_hosts.h"

namespace {

using http_testing::TwoHosts;

struct Way {
  const char* what;
  std::function<std::string(http::Session&, const std::string& url, const TwoHosts&)> fetch;
};

const Way kWays[] = {
    {"get",
     [](http::Session& s, const std::string& url, const TwoHosts&) { return s.get(url).body; }},
    {"get with a Host header naming A",
     [](http::Session& s, const std::string& url, const TwoHosts& hosts) {
       return s.get(url, {.headers = {{"Host", hosts.a_host()}}}).body;
     }},
    {"get_stream with a Host header naming A",
     [](http::Session& s, const std::string& url, const TwoHosts& hosts) {
       auto stream = s.get_stream(url, {.headers = {{"Host", hosts.a_host()}}});
       return stream.read(100);
     }},
};

TEST(RedirectCookies, EachHopCarriesTheCookiesOfItsOwnHost) {
  TwoHosts hosts;
  for (const Way& way : kWays)
    for (const std::string then : {"land", "back"}) {
      SCOPED_TRACE(std::string(way.what) + ", then " + then);
      http::Session session;
      TwoHosts::give_cookies(session);
      // Twice: the second time with the cookies the hops set, on pooled handles.
      for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(way.fetch(session, hosts.url('A', "/start?then=" + then), hosts),
                  then == "land" ? "landed" : "end");
        hosts.expect_own_cookies(then);
      }
      // Each hop's cookie is stored under the host that set it.
      for (const http::Cookie& cookie : session.cookies())
        EXPECT_EQ(cookie.domain, cookie.name.starts_with("a_") ? "127.0.0.1" : "127.0.0.2")
            << cookie.name;
      // A request of its own to B afterwards, on a handle the redirect used.
      EXPECT_EQ(session.get(hosts.url('B', "/land")).body, "landed");
      const auto after = hosts.take_hops();
      ASSERT_EQ(after.size(), 1u);
      EXPECT_EQ(after[0].cookies, (std::set<std::string>{"b_explicit", "b_hop"}));
    }
}

}  // namespace
