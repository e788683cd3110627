// A mission's redirect to another host carries that host's cookies alone: the Host header the
// mission sets for its first hop does not take the first host's cookies along, over A->B and
// A->B->A, for a cookie set by a redirect hop, one given for a host and one without a domain.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "download_manager/fetchwell.h"
#include "http/client.h"
#include "tests/http/two_hosts.h"
#include "tests/support/work_dir.h"

namespace {

namespace dm = download_manager;
using http_testing::TwoHosts;
using testing_support::read_file;
using testing_support::WorkDir;

TEST(RedirectCookies, AMissionsHopsCarryTheCookiesOfTheirOwnHost) {
  TwoHosts hosts;
  for (const int roads : {1, 2})
    for (const std::string then : {"land", "back"}) {
      SCOPED_TRACE("then " + then + " on " + std::to_string(roads) + " roads");
      WorkDir dir;
      auto session = std::make_shared<http::Session>();
      TwoHosts::give_cookies(*session);
      dm::Fetchwell manager({.save_path = dir.path(), .roads = roads, .session = session});
      manager._set_retry(0);
      // Twice: the second time with the cookies the hops set, on pooled handles.
      for (int round = 0; round < 2; ++round) {
        const std::string name = "got" + std::to_string(round);
        const auto mission = manager.add(hosts.url('A', "/start?then=" + then), {.rename = name});
        manager.wait(mission);
        ASSERT_EQ(mission->result(), dm::Result::success) << mission->info();
        EXPECT_EQ(read_file(*mission->path()), then == "land" ? "landed" : "end");
        hosts.expect_own_cookies(then);
      }
    }
}

}  // namespace
