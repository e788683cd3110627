// Downloads killed (SIGKILL) at a chosen byte, in a child process: whatever the moment, the
// file under the final name holds what it held before or the whole result of the download,
// and the next run for that name is not hindered by what the killed one left. And two
// processes adding to one file at once: the file gets both bodies.
//
// The test process forks while it runs no other thread (each server is made after the
// fork and gone before the next), so that the child may start its own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "download_manager/fetchwell.h"
#include "tests/support/eventually.h"
#include "tests/support/misbehaving_server.h"
#include "tests/support/work_dir.h"

namespace {

namespace dm = download_manager;
namespace fs = std::filesystem;
using testing_support::eventually;
using testing_support::MisbehavingServer;
using testing_support::WorkDir;

// The bytes a mission keeps before it writes them out (16 chunks of 128 KiB).
constexpr std::size_t kFlush = std::size_t{2} << 20;

using testing_support::byte_pattern;
using testing_support::read_file;

// The finished files of the folder by name, and the temporaries apart.
using Files = std::map<std::string, std::string>;
Files finished_files(const fs::path& folder) {
  Files out;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (!name.ends_with(".part")) out[name] = read_file(entry.path());
  }
  return out;
}
int temporaries(const fs::path& folder) {
  return static_cast<int>(std::count_if(
      fs::directory_iterator(folder), fs::directory_iterator(),
      [](const fs::directory_entry& e) { return e.path().string().ends_with(".part"); }));
}
std::uintmax_t largest_file(const fs::path& folder) {
  std::uintmax_t most = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::error_code gone;  // a temporary may take its final name meanwhile
    const std::uintmax_t size = entry.file_size(gone);
    if (!gone) most = std::max(most, size);
  }
  return most;
}

// What one complete download of `body` as "k.bin" under `mode` makes of the folder.
Files applied(Files files, const std::string& mode, const std::string& body) {
  const bool exists = files.count("k.bin") > 0;
  if (mode == "skip") {
    if (!exists) files["k.bin"] = body;
  } else if (mode == "overwrite") {
    files["k.bin"] = body;
  } else if (mode == "add") {
    files["k.bin"] += body;
  } else if (!exists) {
    files["k.bin"] = body;
  } else {
    int n = 1;
    while (files.count("k_" + std::to_string(n) + ".bin") > 0) ++n;
    files["k_" + std::to_string(n) + ".bin"] = body;
  }
  return files;
}

// A download of "k.bin" in a child process, which learns the server's port once it is up.
class ChildDownload {
 public:
  ChildDownload(const fs::path& folder, const std::string& mode,
                const std::string& url_path = "/k.bin")
      : port_fd_(open_pipe()), pid_(::fork()) {
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      ::close(write_end_);
      int port = 0;
      if (::read(port_fd_, &port, sizeof port) != sizeof port) ::_exit(3);
      dm::Result result;
      {
        // Gone, with its roads joined, before the child ends.
        dm::Fetchwell manager({.save_path = folder, .roads = 1, .file_exists = mode});
        manager._set_retry(0);
        result = manager
                     .download("http://127.0.0.1:" + std::to_string(port) + url_path,
                               {.show_msg = false})
                     .first;
      }
      ::_exit(result == dm::Result::success || result == dm::Result::skipped ? 0 : 1);
    }
    ::close(port_fd_);
  }
  ~ChildDownload() {
    if (write_end_ >= 0) ::close(write_end_);
    if (!reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  ChildDownload(const ChildDownload&) = delete;
  ChildDownload& operator=(const ChildDownload&) = delete;

  pid_t pid() const { return pid_; }
  void go(int port) {
    (void)!::write(write_end_, &port, sizeof port);
    ::close(write_end_);
    write_end_ = -1;
  }
  // The wait status once the child has ended.
  int wait() {
    if (!reaped_) ::waitpid(pid_, &status_, 0);
    reaped_ = true;
    return status_;
  }
  // Whether the child has ended, without waiting for it.
  bool ended() {
    if (!reaped_ && ::waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
    return reaped_;
  }

 private:
  // The read end, the write end kept in `write_end_`.
  int open_pipe() {
    int ends[2];
    if (::pipe(ends) != 0) throw std::runtime_error("pipe");
    write_end_ = ends[1];
    return ends[0];
  }

  int write_end_ = -1;
  const int port_fd_;  // the read end, the child's
  const pid_t pid_;    // read by the server's thread too
  bool reaped_ = false;
  int status_ = 0;
};

std::string head_of(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nContent-Disposition: attachment; filename=k.bin\r\nConnection: close\r\n\r\n";
}

TEST(KilledDownload, LeavesTheOldFileOrTheWholeResultAndNothingInTheNextRunsWay) {
  const std::string body = byte_pattern(2 * kFlush + 5, 31);
  const std::string old = "old bytes\n";
  struct Case {
    const char* mode;
    bool old_file;        // a file stands at the name before
    std::size_t kill_at;  // body bytes sent when the child is killed
  };
  const std::size_t mid = kFlush + kFlush / 2;  // after the first cache went to the disk
  const Case cases[] = {
      {"add", true, 0},       {"add", true, mid},       {"add", true, body.size()},
      {"overwrite", true, 0}, {"overwrite", true, mid}, {"overwrite", true, body.size()},
      {"rename", true, 0},    {"rename", true, mid},    {"rename", true, body.size()},
      {"skip", false, 0},     {"skip", false, mid},     {"skip", false, body.size()},
      {"rename", false, mid}, {"add", false, mid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + (c.old_file ? " onto a file" : "") + ", killed after " +
                 std::to_string(c.kill_at) + " bytes");
    WorkDir dir;
    const fs::path out = dir.path() / "out";
    fs::create_directories(out);
    if (c.old_file) dir.write("out/k.bin", old);
    const Files before = finished_files(out);

    // The killed run: the server sends the head and `kill_at` bytes, waits until the
    // child's file holds the caches it wrote out, and kills it by its pid.
    {
      ChildDownload child(out, c.mode);
      const std::uintmax_t written = (c.mode == std::string("add") && c.old_file ? old.size() : 0) +
                                     c.kill_at / kFlush * kFlush;
      MisbehavingServer server([&](MisbehavingServer::Connection& conn) {
        conn.send(head_of(body) + body.substr(0, c.kill_at));
        eventually([&] { return largest_file(out) >= written; });
        ::kill(child.pid(), SIGKILL);
        conn.wait(0.05);
      });
      child.go(server.port());
      const int status = child.wait();
      // Only a child that had finished before the kill may have ended by itself.
      if (!WIFSIGNALED(status)) {
        EXPECT_EQ(c.kill_at, body.size());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      }
    }
    const Files killed = finished_files(out);
    const Files whole = applied(before, c.mode, body);
    EXPECT_TRUE(killed == before || killed == whole)
        << "the killed run left a file that is neither as it was nor the whole result";
    if (c.kill_at < body.size()) {
      EXPECT_TRUE(killed == before);
    }

    // The next run is not hindered: a killed run's temporary takes no name, and it goes.
    {
      ChildDownload child(out, c.mode);
      MisbehavingServer server(
          [&](MisbehavingServer::Connection& conn) { conn.send(head_of(body) + body); });
      child.go(server.port());
      const int status = child.wait();
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_TRUE(finished_files(out) == applied(killed, c.mode, body))
        << "the next run's result differs from one complete download after the killed run";
    EXPECT_EQ(temporaries(out), 0);
  }
}

// Two processes write one file at once, the second begun while the first runs: the second
// waits for the first, so that the file is what the two make one after the other. An "add"
// adds to what the first left; an "overwrite" after an "add" replaces its result, and an
// "add" after an "overwrite" adds to it, each body kept where its turn puts it.
TEST(TwoProcesses, WritingOneFileAtOnceTakeTurns) {
  const std::string old = "old bytes\n";
  const std::string first_body = byte_pattern(kFlush + 7, 35);
  const std::string second_body = byte_pattern(90, 36);
  const struct {
    const char* first;
    const char* second;
    std::string result;
    bool first_killed = false;  // killed while it holds the file: the second goes on alone
  } cases[] = {
      {"add", "add", old + first_body + second_body}, {"add", "overwrite", second_body},
      {"overwrite", "add", first_body + second_body}, {"add", "add", old + second_body, true},
      {"overwrite", "add", old + second_body, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.first) + (c.first_killed ? ", killed," : "") + " then " + c.second);
    WorkDir dir;
    const fs::path out = dir.path() / "out";
    fs::create_directories(out);
    dir.write("out/k.bin", old);
    // Both forked before the server starts its threads.
    ChildDownload first(out, c.first, "/first"), second(out, c.second, "/second");
    std::atomic<bool> go{false};
    MisbehavingServer server([&](MisbehavingServer::Connection& conn) {
      if (conn.path() == "/first") {
        conn.send(head_of(first_body) + first_body.substr(0, 1));
        while (!go && !conn.wait(0.01)) {
        }
        conn.send(first_body.substr(1));
      } else {
        conn.send(head_of(second_body) + second_body);
      }
    });
    first.go(server.port());
    ASSERT_TRUE(eventually([&] { return temporaries(out) == 1; }));
    second.go(server.port());
    // The second one waits while the first runs: had it not, it would have ended by now.
    eventually([&] { return second.ended(); }, 0.7);
    if (c.first_killed) ::kill(first.pid(), SIGKILL);
    go = true;
    const int first_status = first.wait(), second_status = second.wait();
    if (!c.first_killed) {
      EXPECT_TRUE(WIFEXITED(first_status) && WEXITSTATUS(first_status) == 0);
    }
    EXPECT_TRUE(WIFEXITED(second_status) && WEXITSTATUS(second_status) == 0);
    const Files expected{{"k.bin", c.result}};
    EXPECT_TRUE(finished_files(out) == expected)
        << "the file holds " << read_file(out / "k.bin").size() << " bytes";
    EXPECT_EQ(temporaries(out), 0);
  }
}

}  // namespace
