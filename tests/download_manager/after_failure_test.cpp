// A mission that fails leaves its manager as it found it: whatever went wrong, the missions
// after it on the same manager, on the same road, download whole files.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "download_manager/fetchwell.h"
#include "http/client.h"
#include "tests/http/faulty_server.h"
#include "tests/http/raw_server.h"
#include "tests/support/work_dir.h"

namespace {

namespace dm = download_manager;
using dm::Result;
using testing_support::byte_pattern;
using Faults = http_testing::FaultyServer;
using testing_support::read_file;
using testing_support::WorkDir;

const std::string kBody = byte_pattern(300000, 5);
constexpr std::int64_t kBlock = 100000;

struct Failure {
  const char* what;
  // Adds the failing mission and waits for it; checks how it ended.
  std::function<void(dm::Fetchwell&, const Faults&)> run;
};

void expect_failed(dm::Fetchwell& manager, const std::string& url, dm::AddOptions options = {}) {
  const auto mission = manager.add(url, std::move(options));
  manager.wait(mission);
  EXPECT_EQ(mission->result(), Result::failed) << mission->info();
}

const Failure kFailures[] = {
    {"a host that does not resolve",
     [](dm::Fetchwell& m, const Faults&) { expect_failed(m, "http://nosuchhost.invalid/a.bin"); }},
    {"a refused connection",
     [](dm::Fetchwell& m, const Faults&) {
       expect_failed(m, "http://127.0.0.1:" + std::to_string(http_testing::closed_port()) + "/a");
     }},
    {"a body cut short",
     [](dm::Fetchwell& m, const Faults& f) { expect_failed(m, f.url("/cut")); }},
    {"a read time-out",
     [](dm::Fetchwell& m, const Faults& f) {
       expect_failed(m, f.url("/stall"),
                     {.kwargs = {.timeout = std::optional<std::optional<double>>(0.3)}});
     }},
    {"a TLS handshake with a server that speaks plain HTTP",
     [](dm::Fetchwell& m, const Faults& f) { expect_failed(m, f.tls_url()); }},
    {"a compressed body that is not of its encoding",
     [](dm::Fetchwell& m, const Faults& f) { expect_failed(m, f.url("/bad-gzip")); }},
    {"a redirect loop",
     [](dm::Fetchwell& m, const Faults& f) { expect_failed(m, f.url("/loop")); }},
    {"ranges answered with 416",
     [](dm::Fetchwell& m, const Faults& f) { expect_failed(m, f.url("/no-ranges")); }},
    {"a proxy that refuses",
     [](dm::Fetchwell& m, const Faults& f) {
       const std::string proxy = "http://127.0.0.1:" + std::to_string(http_testing::closed_port());
       m.session()->change_settings([&](http::SessionSettings& s) { s.proxies.http = proxy; });
       expect_failed(m, f.url("/good-proxied.bin"));
       m.session()->change_settings([](http::SessionSettings& s) { s.proxies.http.clear(); });
     }},
    {"a cancel",
     [](dm::Fetchwell& m, const Faults& f) {
       const auto mission = m.add(f.url("/long"));
       // Mostly mid-body by then; a cancel before the body counts as well.
       std::this_thread::sleep_for(std::chrono::milliseconds(300));
       m.cancel();
       m.wait(mission);
       EXPECT_EQ(mission->result(), Result::canceled) << mission->info();
     }},
};

TEST(AfterFailure, TheSameManagerDownloadsTheNextMissions) {
  const Faults faults(kBody, kBody, {.trickle_piece = 1000, .trickle_gap = 0.05});
  for (const int roads : {1, 3}) {
    WorkDir dir;
    auto session = std::make_shared<http::Session>();
    dm::Fetchwell manager({.save_path = dir.path(), .roads = roads, .session = session});
    manager._set_retry(0);
    manager.set_block_size(kBlock);
    int made = 0;
    const auto expect_good = [&] {
      for (int i = 0; i < roads; ++i) {
        const std::string name = "good" + std::to_string(++made) + ".bin";
        const auto mission = manager.add(faults.url("/good.bin"), {.rename = name});
        manager.wait(mission);
        EXPECT_EQ(mission->result(), Result::success) << mission->info();
        EXPECT_TRUE(read_file(dir.path() / name) == kBody) << name;
      }
    };
    for (const Failure& failure : kFailures) {
      SCOPED_TRACE(std::string(failure.what) + " on " + std::to_string(roads) + " roads");
      expect_good();
      failure.run(manager, faults);
      failure.run(manager, faults);
      expect_good();
      // The manager's own session, which the missions' copies share connections with.
      EXPECT_EQ(session->get(faults.url("/good.bin")).body, kBody);
    }
  }
}

}  // namespace
