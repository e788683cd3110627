// The program's downloads against a server that misbehaves on purpose: whatever breaks,
// no file is left under a final name, no temporary file stays behind, and the work's
// failure line is logged. A temporary file or link planted in the target folder is
// never written through and never taken for a finished work.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/work_download.h"
#include "tests/support/misbehaving_server.h"
#include "tests/support/work_dir.h"
#include "tests/support/zlib_compress.h"

namespace reelharbor {
namespace {

namespace fs = std::filesystem;
using testing_support::MisbehavingServer;
using Connection = MisbehavingServer::Connection;

std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string work_bytes(std::size_t size) {
  std::string bytes;
  bytes.reserve(size);
  for (std::size_t i = 0; bytes.size() < size; ++i) bytes += "frame " + std::to_string(i) + ";";
  bytes.resize(size);
  return bytes;
}

std::vector<std::string> files_under(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (!entry.is_directory()) found.push_back(entry.path().filename().string());
  return found;
}

class DownloadFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC0", 1);
    tzset();
    fs::create_directories(save);
  }
  void TearDown() override {
    unsetenv("TZ");
    tzset();
  }

  // Runs the download phase over one work from `url` (a video, or an image work of one
  // picture) with a one-second read limit.
  std::vector<std::string> run(const std::string& url, bool image_work = false) {
    std::vector<std::string> lines;
    Json work = {{"create_time", 1700000000}};
    if (image_work)
      work["images"] = Json::array({{{"url_list", {url}}}});
    else
      work["video"] = {{"play_addr", {{"url_list", {url}}}}};
    DownloadPhaseHooks hooks{
        .log = [&](const std::string& line) { lines.push_back(line); },
        .download_file =
            [&](const std::string& address, const fs::path& target, const std::string& mark) {
              return download_file(address, target,
                                   [&](const std::string& line) { lines.push_back(line); },
                                   {.timeout_seconds = 1, .work_mark = mark});
            },
        .show_completion = [] {},
    };
    run_download_phase({work}, 1, save.string(), hooks);
    return lines;
  }

  testing_support::WorkDir dir;
  const fs::path save = dir.path() / "works";
};

TEST_F(DownloadFaults, EveryBrokenTransferLeavesNoFileAndLogsTheFailure) {
  const std::string body = work_bytes(100 * 1024);
  const std::string packed = testing_support::zlib_compress(body, 31);
  std::string bad_checksum = packed;
  bad_checksum[bad_checksum.size() - 5] ^= 0x21;
  std::atomic<int> calls{0};
  MisbehavingServer server([&](Connection& c) {
    const std::string path = c.path();
    ++calls;
    if (path == "/cut") {
      c.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");
      c.send(body.substr(0, body.size() / 5));
    } else if (path == "/cut-gzip") {
      // Framing that says complete: the compressed stream itself is cut.
      c.send(MisbehavingServer::response(200, packed.substr(0, packed.size() / 5),
                                         "Content-Encoding: gzip\r\n"));
    } else if (path == "/chunked-never-ended") {
      c.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1000\r\n" +
             body.substr(0, 4096) + "\r\n");
    } else if (path == "/bad-checksum") {
      c.send(MisbehavingServer::response(200, bad_checksum, "Content-Encoding: gzip\r\n"));
    } else if (path == "/error-then-fine") {
      // Only the first answer counts: a status other than 200 is a failure at once.
      c.send(calls == 1 ? MisbehavingServer::response(500, "busy")
                        : MisbehavingServer::response(200, body));
    } else if (path == "/to-file") {
      c.send(MisbehavingServer::response(302, "", "Location: file:///etc/hostname\r\n"));
    } else if (path == "/to-ftp") {
      c.send(MisbehavingServer::response(302, "", "Location: ftp://127.0.0.1/x.mp4\r\n"));
    } else if (path == "/loop") {
      c.send(MisbehavingServer::response(302, "", "Location: /loop\r\n"));
    } else if (path == "/stall") {
      c.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");
      c.send(body.substr(0, 1000));
      c.wait(30);
    } else if (path == "/status-overflow") {
      c.send("HTTP/1.1 4294967496 OK\r\nContent-Length: 4\r\n\r\nbody");
    }
  });
  for (const char* path :
       {"/cut", "/cut-gzip", "/chunked-never-ended", "/bad-checksum", "/error-then-fine",
        "/to-file", "/to-ftp", "/loop", "/stall", "/status-overflow"}) {
    for (const bool image_work : {false, true}) {
      SCOPED_TRACE(std::string(path) + (image_work ? " (image work)" : " (video)"));
      calls = 0;
      const auto lines = run(server.url(path), image_work);
      EXPECT_THAT(lines, ::testing::Contains(image_work ? "  -> 图文下载失败" : "  -> 下载失败"));
      EXPECT_THAT(files_under(save), ::testing::IsEmpty());
    }
  }
}

TEST_F(DownloadFaults, APlantedLinkOrStaleTemporaryFileIsReplacedNotWrittenThrough) {
  const std::string body = work_bytes(20000);
  MisbehavingServer server([&](Connection& c) {
    c.send(MisbehavingServer::response(200, body, "Content-Type: video/mp4\r\n"));
  });
  const fs::path victim = dir.path() / "victim.txt";
  std::ofstream(victim) << "precious";
  // The names the first video of 2023-11-14 (UTC) gets.
  const fs::path target = save / "2023_11_14.mp4";
  fs::create_symlink("../victim.txt", save / "2023_11_14.mp4.part");
  EXPECT_THAT(run(server.url("/a.mp4")), ::testing::Not(::testing::Contains("  -> 下载失败")));
  EXPECT_EQ(read(victim), "precious");
  EXPECT_EQ(read(target), body);
  EXPECT_FALSE(fs::exists(fs::symlink_status(save / "2023_11_14.mp4.part")));

  // What a process ended mid-download leaves: a temporary file the next task replaces,
  // never one it takes for the finished work.
  fs::remove(target);
  std::ofstream(save / "2023_11_14.mp4.part") << "half of an older download";
  EXPECT_THAT(run(server.url("/a.mp4")), ::testing::Not(::testing::Contains("  -> 下载失败")));
  EXPECT_EQ(read(target), body);
  EXPECT_THAT(files_under(save), ::testing::ElementsAre("2023_11_14.mp4"));
}

}  // namespace
}  // namespace reelharbor
