// A tab's HTTP session: made on first use from an option set, then the same
// one for the tab's life, on every thread that asks.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "automation/configs/session_options.h"
#include "http/client.h"
#include "tests/automation/chromium_base_fixture.h"

namespace {

using testing_support::TabTest;

TEST_F(TabTest, SessionMadeOnceAndReused) {
  auto tab = open_tab();
  std::vector<std::shared_ptr<http::Session>> seen(4);
  std::vector<std::thread> threads;
  for (auto& slot : seen) threads.emplace_back([&] { slot = tab->session(); });
  for (auto& t : threads) t.join();
  ASSERT_TRUE(seen[0]);
  for (const auto& s : seen) EXPECT_EQ(s, seen[0]);
  EXPECT_EQ(tab->session(), seen[0]);
  const http::Response r = seen[0]->get(server_->url("/page?title=t"));
  EXPECT_EQ(r.status, 200);
}

}  // namespace
