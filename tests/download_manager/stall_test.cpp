// Missions whose server stops sending in the middle of a body: a cancel ends them at once,
// whatever their read limit, and a silence as long as that limit fails them with the time-out.
// The bounds on time are loose (a loaded machine must never miss them); a cancel that
// waited for the read limit takes the whole limit, 20 s by default.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "download_manager/fetchwell.h"
#include "tests/support/eventually.h"
#include "tests/support/misbehaving_server.h"
#include "tests/support/work_dir.h"

namespace {

namespace dm = download_manager;
namespace fs = std::filesystem;
using dm::Result;
using testing::HasSubstr;
using testing_support::eventually;
using testing_support::MisbehavingServer;
using testing_support::seconds_since;
using testing_support::WorkDir;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kBlock = 2 * 131072 + 1;
constexpr std::size_t kFileSize = 4 * kBlock;
// More than one chunk of the reader's, so that each block has handed on data before it stalls.
constexpr std::size_t kSentBeforeStall = 140000;

std::vector<fs::path> files_in(const fs::path& folder) {
  std::vector<fs::path> out;
  if (!fs::exists(folder)) return out;
  for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path());
  return out;
}

// Answers like a file server with ranges, then stops sending after kSentBeforeStall bytes of
// each answer until the server stops.
void stall_midway(MisbehavingServer::Connection& c) {
  std::size_t begin = 0, end = kFileSize;  // [begin, end)
  std::string head = "HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\n";
  if (const std::string range = c.header("Range"); range.starts_with("bytes=")) {
    const std::size_t dash = range.find('-');
    begin = std::stoull(range.substr(6, dash - 6));
    if (dash + 1 < range.size()) end = std::stoull(range.substr(dash + 1)) + 1;
    head = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(begin) + "-" +
           std::to_string(end - 1) + "/" + std::to_string(kFileSize) + "\r\n";
  }
  c.send(head + "Content-Length: " + std::to_string(end - begin) + "\r\n\r\n");
  c.send(std::string(std::min(kSentBeforeStall, end - begin), 'x'));
  c.wait(120);
}

bool every_block_has_data(const std::vector<std::shared_ptr<dm::Mission>>& missions,
                          int blocks_each) {
  for (const auto& mission : missions) {
    const auto tasks = mission->tasks();
    if (static_cast<int>(tasks.size()) != blocks_each) return false;
    for (const auto& task : tasks)
      if (task->_downloaded_size() == 0) return false;
  }
  return true;
}

TEST(Stall, ACancelEndsMissionsStalledMidBodyAtOnceAndLeavesNoFile) {
  struct Case {
    const char* name;
    int missions;
    bool split;  // each mission in 4 blocks on roads of their own
    std::optional<double> read_limit;
  };
  const Case cases[] = {
      {"16 whole files, the default read limit", 16, false, 20.0},
      {"16 whole files, no read limit", 16, false, std::nullopt},
      {"4 missions of 4 blocks each", 4, true, 20.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkDir dir;
    MisbehavingServer server(stall_midway);
    const fs::path folder = dir.path() / "out";
    const int blocks = c.split ? 4 : 1;
    std::vector<std::shared_ptr<dm::Mission>> missions;
    double cancel_took = 0, end_took = 0;
    {
      dm::Fetchwell manager({.save_path = folder, .roads = 16});
      manager.set_block_size(static_cast<std::int64_t>(kBlock));
      manager._set_retry(0);
      for (int i = 0; i < c.missions; ++i)
        missions.push_back(manager.add(server.url("/f" + std::to_string(i) + ".bin"),
                                       {.split = c.split,
                                        .kwargs = {.timeout = std::optional<std::optional<double>>(
                                                       std::in_place, c.read_limit)}}));
      ASSERT_TRUE(eventually([&] { return every_block_has_data(missions, blocks); }, 30));
      ASSERT_EQ(files_in(folder).size(), missions.size());
      const auto start = Clock::now();
      manager.cancel();
      cancel_took = seconds_since(start);
      const auto end_start = Clock::now();
      manager.wait();
      end_took = seconds_since(end_start);
    }
    EXPECT_LT(cancel_took, 5.0);
    EXPECT_LT(end_took, 5.0);
    for (const auto& mission : missions) {
      EXPECT_EQ(mission->result(), Result::canceled) << mission->info();
      EXPECT_EQ(mission->info(), "已取消");
      for (const auto& task : mission->tasks()) EXPECT_EQ(task->result(), Result::canceled);
    }
    EXPECT_THAT(files_in(folder), testing::IsEmpty());
  }
}

TEST(Stall, ASilenceAsLongAsTheReadLimitFailsTheMissionWithTheTimeOut) {
  WorkDir dir;
  MisbehavingServer server(stall_midway);
  const fs::path folder = dir.path() / "out";
  dm::Fetchwell manager({.save_path = folder, .roads = 1});
  manager._set_retry(0);
  const auto start = Clock::now();
  const auto mission = manager.add(
      server.url("/f.bin"), {.kwargs = {.timeout = std::optional<std::optional<double>>(1.0)}});
  manager.wait();
  EXPECT_EQ(mission->result(), Result::failed);
  EXPECT_EQ(mission->info(), "下载失败。200 Read timed out: no data for 1 s");
  EXPECT_GE(seconds_since(start), 1.0);
  EXPECT_THAT(files_in(folder), testing::IsEmpty());
}

}  // namespace
