// Missions end to end: a loopback server with real byte ranges (and its faults), real files
// in a temporary folder.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/errors.h"
#include "download_manager/fetchwell.h"
#include "recorder/tools.h"
#include "tests/support/eventually.h"
#include "tests/support/misbehaving_server.h"
#include "tests/support/work_dir.h"

namespace {

namespace dm = download_manager;
namespace fs = std::filesystem;
using dm::Result;
using testing::HasSubstr;
using testing_support::eventually;
using testing_support::FileAnswer;
using testing_support::MisbehavingServer;
using testing_support::WorkDir;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kBlock = 2 * 131072 + 1;

using testing_support::byte_pattern;
using testing_support::read_file;

std::vector<fs::path> files_in(const fs::path& folder) {
  std::vector<fs::path> out;
  if (!fs::exists(folder)) return out;
  for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path());
  std::sort(out.begin(), out.end());
  return out;
}

// The time each request was answered in, to see blocks run side by side.
struct Spans {
  std::mutex mutex;
  std::vector<std::pair<Clock::time_point, Clock::time_point>> spans;
  void add(Clock::time_point start) {
    std::lock_guard lock(mutex);
    spans.emplace_back(start, Clock::now());
  }
  bool some_overlap() {
    std::lock_guard lock(mutex);
    for (std::size_t i = 0; i < spans.size(); ++i)
      for (std::size_t j = i + 1; j < spans.size(); ++j)
        if (spans[i].first < spans[j].second && spans[j].first < spans[i].second) return true;
    return false;
  }
};

std::vector<std::string> range_headers(const MisbehavingServer& server) {
  std::vector<std::string> ranges;
  for (const std::string& request : server.request_log()) {
    const auto at = request.find("Range: ");
    ranges.push_back(
        at == std::string::npos ? "" : request.substr(at + 7, request.find("\r\n", at) - at - 7));
  }
  std::sort(ranges.begin(), ranges.end());
  return ranges;
}

TEST(SplitDownload, BlocksRunSideBySideIntoOneByteExactFile) {
  WorkDir dir;
  const std::string body = byte_pattern(3 * kBlock + 5);
  Spans spans;
  MisbehavingServer server([&](MisbehavingServer::Connection& c) {
    const auto start = Clock::now();
    c.send_file(body, {.trickle_piece = 32768, .trickle_gap = 0.01});
    spans.add(start);
  });
  dm::Fetchwell manager({.save_path = dir.path() / "out", .roads = 3});
  manager.set_block_size(kBlock);
  manager._set_print_mode(dm::Mode::all);
  testing::internal::CaptureStdout();
  const auto mission = manager.add(server.url("/files/data.bin"));
  manager.wait();
  const std::string printed = testing::internal::GetCapturedStdout();

  EXPECT_EQ(mission->result(), Result::success) << mission->info();
  const fs::path target = dir.path() / "out" / "data.bin";
  EXPECT_EQ(mission->path(), target);
  EXPECT_EQ(mission->info(), target.string());
  EXPECT_TRUE(read_file(target) == body) << "the file differs from the served bytes";
  EXPECT_EQ(mission->tasks_count(), 4);
  std::vector<std::string> ids;
  for (const auto& task : mission->tasks()) ids.push_back(task->id());
  EXPECT_THAT(ids, testing::ElementsAre("1/4", "2/4", "3/4", "4/4"));
  EXPECT_EQ(mission->tasks().back()->size(), 5);
  EXPECT_EQ(mission->rate(), 100.0);

  EXPECT_THAT(range_headers(server), testing::ElementsAre("", "bytes=262145-524289",
                                                          "bytes=524290-786434", "bytes=786435-"));
  EXPECT_TRUE(spans.some_overlap());
  const std::string first = server.request_log().front();
  EXPECT_THAT(first, HasSubstr("Accept-Encoding: identity\r\n"));
  EXPECT_THAT(first, HasSubstr("Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n"));
  EXPECT_THAT(first, HasSubstr("Referer: http://127.0.0.1\r\n"));
  EXPECT_EQ(printed, "开始下载：" + server.url("/files/data.bin") + "\n[成功] " +
                         server.url("/files/data.bin") + " " + target.string() + "\n");
  EXPECT_FALSE(manager.is_running());
}

// A body of many megabytes from one stream: past its first megabyte the transfer runs ahead
// of the mission's writes on a thread of its own, held back and let go again many times. One
// left paused would end the mission at the read limit.
TEST(OneStream, ALongBodyArrivesWholeWithoutAPause) {
  WorkDir dir;
  const std::string body = byte_pattern(32 << 20, 25);
  MisbehavingServer server(
      [&](MisbehavingServer::Connection& c) { c.send_file(body, {.accept_ranges = ""}); });
  dm::Fetchwell manager({.save_path = dir.path()});
  manager._set_retry(0);
  manager._set_timeout(5);
  const auto mission = manager.add(server.url("/long.bin"));
  manager.wait();
  EXPECT_EQ(mission->result(), Result::success) << mission->info();
  EXPECT_TRUE(read_file(dir.path() / "long.bin") == body);
}

TEST(SplitDownload, FileSizesAroundTheBlockSize) {
  struct Case {
    std::int64_t size;
    int tasks;
  };
  for (const Case& c : {Case{kBlock, 1}, {kBlock + 1, 2}, {2 * kBlock, 2}, {5, 1}}) {
    SCOPED_TRACE(c.size);
    WorkDir dir;
    const std::string body = byte_pattern(static_cast<std::size_t>(c.size), 3);
    MisbehavingServer server([&](MisbehavingServer::Connection& conn) { conn.send_file(body); });
    dm::Fetchwell manager({.save_path = dir.path(), .roads = 2});
    manager.set_block_size(kBlock);
    const auto mission = manager.add(server.url("/b.bin"));
    manager.wait();
    EXPECT_EQ(mission->result(), Result::success) << mission->info();
    EXPECT_EQ(mission->tasks_count(), c.tasks);
    EXPECT_TRUE(read_file(dir.path() / "b.bin") == body);
  }
}

TEST(SplitDownload, ServersThatDoNotKeepToRangesFailTheMission) {
  const std::string body = byte_pattern(3 * kBlock + 5);
  struct Case {
    const char* name;
    FileAnswer answer;
    const char* info;
  };
  for (const Case& c : {Case{"range ignored",
                             {.honour_range = false},
                             "下载失败。200 响应不是所请求的字节范围：None"},
                        {"drop in a block",
                         {.drop_after = 100000},
                         "下载失败。206 transfer closed with 162145 bytes remaining to read"}}) {
    SCOPED_TRACE(c.name);
    WorkDir dir;
    MisbehavingServer server([&](MisbehavingServer::Connection& conn) {
      // The first answer is whole; the blocks get the fault.
      if (conn.header("Range").empty())
        conn.send_file(body);
      else
        conn.send_file(body, c.answer);
    });
    dm::Fetchwell manager({.save_path = dir.path() / "out", .roads = 3});
    manager.set_block_size(kBlock);
    manager._set_print_mode(dm::Mode::failed);
    testing::internal::CaptureStdout();
    const auto mission = manager.add(server.url("/data.bin"));
    manager.wait();
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(mission->result(), Result::failed);
    EXPECT_EQ(mission->info(), c.info);
    EXPECT_THAT(files_in(dir.path() / "out"), testing::IsEmpty());
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
  }
}

TEST(Cancel, BeforeAndAfterTheFirstResponseAndAFailedBlockLeaveNoFile) {
  const std::string body = byte_pattern(3 * kBlock + 5);
  struct Case {
    const char* name;
    double head_delay;  // of the first answer
    bool block_500;
    double cancel_after;  // seconds; below 0: no cancel
    Result result;
  };
  const Case cases[] = {
      {"before the first response", 1.0, false, 0.2, Result::canceled},
      {"while the blocks stream", 0, false, 0.3, Result::canceled},
      {"a block answered 500", 0, true, -1, Result::failed},
  };
  for (const Case& c : cases) {
    for (bool destroy_first : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (destroy_first ? ", manager destroyed" : ""));
      WorkDir dir;
      MisbehavingServer server([&](MisbehavingServer::Connection& conn) {
        if (conn.header("Range").empty())
          return conn.send_file(
              body, {.head_delay = c.head_delay, .trickle_piece = 8192, .trickle_gap = 0.01});
        if (c.block_500 && conn.header("Range").starts_with("bytes=524290"))
          return (void)conn.send(MisbehavingServer::response(500, "no"));
        conn.send_file(body, {.trickle_piece = 8192, .trickle_gap = 0.01});
      });
      std::string printed;
      std::shared_ptr<dm::Mission> mission;
      {
        dm::Fetchwell manager({.save_path = dir.path() / "out", .roads = 3});
        manager.set_block_size(kBlock);
        manager._set_retry(0);
        manager._set_print_mode(dm::Mode::all);
        testing::internal::CaptureStdout();
        mission = manager.add(server.url("/data.bin"));
        if (c.cancel_after >= 0) {
          std::this_thread::sleep_for(std::chrono::duration<double>(c.cancel_after));
          manager.cancel();
        }
        if (!destroy_first) manager.wait();
      }
      printed = testing::internal::GetCapturedStdout();
      EXPECT_EQ(mission->result(), c.result) << mission->info();
      EXPECT_THAT(files_in(dir.path() / "out"), testing::IsEmpty());
      const std::string line = std::string("[") + std::string(dm::result_text(c.result)) + "] " +
                               server.url("/data.bin");
      EXPECT_EQ(std::count(printed.begin(), printed.end(), '['), 1) << printed;
      EXPECT_THAT(printed, HasSubstr(line));
      EXPECT_EQ(mission->info(), c.block_500 ? "状态码：500" : "已取消");
    }
  }
}

TEST(FileExists, SameNamedMissionsNeverShareAFile) {
  WorkDir dir;
  const std::string body = byte_pattern(300000, 9);
  MisbehavingServer server([&](MisbehavingServer::Connection& c) {
    c.send_file(body, {.trickle_piece = 65536, .trickle_gap = 0.01});
  });
  {
    dm::Fetchwell manager({.save_path = dir.path() / "out", .roads = 5});
    for (int i = 0; i < 5; ++i) manager.add(server.url("/same.bin"));
    manager.wait();
    for (const auto& [id, mission] : manager.missions())
      EXPECT_EQ(mission->result(), Result::success) << mission->info();
    const auto files = files_in(dir.path() / "out");
    ASSERT_EQ(files.size(), 5u);
    for (const auto& file : files) EXPECT_TRUE(read_file(file) == body) << file;
  }
  // Two overwrites of one name: the later one takes a numbered name while the first runs.
  WorkDir second;
  {
    dm::Fetchwell manager(
        {.save_path = second.path() / "out", .roads = 2, .file_exists = "overwrite"});
    const auto a = manager.add(server.url("/same.bin"));
    const auto b = manager.add(server.url("/same.bin"));
    manager.wait();
    EXPECT_EQ(a->result(), Result::success);
    EXPECT_EQ(b->result(), Result::success);
    EXPECT_NE(a->path(), b->path());
    for (const auto& file : files_in(second.path() / "out"))
      EXPECT_TRUE(read_file(file) == body) << file;
    EXPECT_EQ(files_in(second.path() / "out").size(), 2u);
  }
}

TEST(FileExists, ARunningMissionKeepsItsPathWhateverOthersDo) {
  WorkDir dir;
  const std::string body = byte_pattern(200000, 6);
  MisbehavingServer server([&](MisbehavingServer::Connection& c) {
    if (c.path() == "/slow")
      c.send_file(body, {.extra_headers = "Content-Disposition: attachment; filename=s.bin\r\n",
                         .trickle_piece = 20000,
                         .trickle_gap = 0.05});
    else
      c.send_file(body, {.extra_headers = "Content-Disposition: attachment; filename=s.bin\r\n"});
  });
  dm::Fetchwell manager({.save_path = dir.path() / "out", .roads = 3});
  const auto running = manager.add(server.url("/slow"));
  ASSERT_TRUE(eventually([&] { return running->path().has_value(); }));
  // The running mission's file is not finished, so a skip does not stop at it, and neither
  // the skip nor an overwrite after it takes its path.
  const auto skipping = manager.add(server.url("/fast"), {.file_exists = "skip"});
  manager.wait(skipping);
  EXPECT_EQ(skipping->result(), Result::success) << skipping->info();
  const auto overwriting = manager.add(server.url("/fast"), {.file_exists = "overwrite"});
  manager.wait();
  EXPECT_EQ(running->result(), Result::success) << running->info();
  EXPECT_EQ(overwriting->result(), Result::success) << overwriting->info();
  EXPECT_EQ(running->path(), dir.path() / "out" / "s.bin");
  EXPECT_NE(skipping->path(), running->path());
  EXPECT_NE(overwriting->path(), running->path());
  EXPECT_NE(overwriting->path(), skipping->path());
  EXPECT_TRUE(read_file(*running->path()) == body);
  EXPECT_TRUE(read_file(*skipping->path()) == body);
  EXPECT_TRUE(read_file(*overwriting->path()) == body);
  EXPECT_EQ(files_in(dir.path() / "out").size(), 3u);
}

// A response whose body stops after `first` bytes until `go` is set (or the server stops).
void send_held(MisbehavingServer::Connection& c, const std::string& body, std::size_t first,
               const std::atomic<bool>& go, const std::string& name) {
  c.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nContent-Disposition: attachment; filename=" + name + "\r\nConnection: close\r\n\r\n" +
         body.substr(0, first));
  while (!go && !c.wait(0.01)) {
  }
  c.send(body.substr(first));
}

TEST(FinalName, AFileTakesItsNameOnlyWhenCompleteAndNeverReplacesOneThatCame) {
  WorkDir dir;
  const fs::path out = dir.path() / "out";
  const std::string body = byte_pattern(300000, 12);
  std::atomic<bool> go{false};
  MisbehavingServer server([&](MisbehavingServer::Connection& c) {
    if (c.path() == "/held")
      send_held(c, body, 1000, go, "s.bin");
    else
      send_held(c, body, body.size(), go, "s.bin");
  });
  dm::Fetchwell first({.save_path = out, .roads = 1});
  const auto held = first.add(server.url("/held"));
  ASSERT_TRUE(eventually([&] { return held->path().has_value(); }));
  // Killed now, the run would leave nothing under the final name.
  EXPECT_EQ(held->path(), out / "s.bin");
  EXPECT_THAT(files_in(out), testing::ElementsAre(out / "s.bin.part"));
  // So a later run under "skip" finds no finished file and downloads it.
  {
    dm::Fetchwell later({.save_path = out, .file_exists = "skip"});
    const auto got = later.download(server.url("/whole"), {.show_msg = false});
    EXPECT_EQ(got, std::pair(Result::success, (out / "s.bin").string()));
    EXPECT_TRUE(read_file(out / "s.bin") == body);
  }
  go = true;
  first.wait();
  // The name was taken meanwhile: that file stays, and this one takes the next free name.
  EXPECT_EQ(held->result(), Result::success) << held->info();
  EXPECT_EQ(held->path(), out / "s_1.bin");
  EXPECT_EQ(held->file_name(), "s_1.bin");
  EXPECT_EQ(held->info(), (out / "s_1.bin").string());
  EXPECT_TRUE(read_file(out / "s_1.bin") == body);
  EXPECT_TRUE(read_file(out / "s.bin") == body);
  EXPECT_THAT(files_in(out), testing::ElementsAre(out / "s.bin", out / "s_1.bin"));
}

// Another process that holds a lock on `path`, as a running mission holds its temporary,
// until it is let go.
class LockingProcess {
 public:
  explicit LockingProcess(const fs::path& path) {
    int ready[2], done[2];
    if (::pipe(ready) != 0 || ::pipe(done) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only calls that are safe after a fork of a process with threads.
      ::close(ready[0]);
      ::close(done[1]);
      const int fd = ::open(path.c_str(), O_RDWR);
      const char ok = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
      (void)!::write(ready[1], &ok, 1);
      char c;
      (void)!::read(done[0], &c, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(done[0]);
    done_ = done[1];
    char ok = 'n';
    (void)!::read(ready[0], &ok, 1);
    ::close(ready[0]);
    if (ok != 'y') throw std::runtime_error("the other process could not lock " + path.string());
  }
  ~LockingProcess() {
    ::close(done_);
    ::waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
  int done_ = -1;
};

TEST(FinalName, AKilledRunsTemporaryIsReplacedAndOneARunningMissionHoldsIsNot) {
  const std::string body = byte_pattern(5000, 13);
  MisbehavingServer server([&](MisbehavingServer::Connection& c) {
    c.send_file(body, {.extra_headers = "Content-Disposition: attachment; filename=f.bin\r\n"});
  });
  struct Case {
    const char* mode;
    bool held;         // another process holds the temporary, as its running mission would
    const char* name;  // where the new file lands
  };
  const Case cases[] = {
      // Nobody holds a killed run's temporary: the name is free, and the temporary replaced.
      {"skip", false, "f.bin"},
      {"overwrite", false, "f.bin"},
      {"add", false, "f.bin"},
      {"rename", false, "f.bin"},
      // Held, it is left to its writer, and "rename" counts its name as taken.
      {"skip", true, "f.bin"},
      {"overwrite", true, "f.bin"},
      {"add", true, "f.bin"},
      {"rename", true, "f_1.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + (c.held ? ", held" : ", left by a killed run"));
    WorkDir dir;
    const fs::path out = dir.path() / "out";
    const fs::path stale = dir.write("out/f.bin.part", "half of it");
    // As every temporary of ours carries it until its end.
    struct stat st {};
    ASSERT_EQ(::lstat(stale.c_str(), &st), 0);
    const std::string mark = dm::temporary_mark(stale, st);
    ASSERT_EQ(::setxattr(stale.c_str(), dm::kTemporaryMark, mark.data(), mark.size(), 0), 0);
    // Left with the mode of a file it was to replace.
    fs::permissions(stale, fs::perms(0606));
    std::optional<LockingProcess> holder;
    if (c.held) holder.emplace(stale);
    dm::Fetchwell manager({.save_path = out, .file_exists = c.mode});
    const auto mission = manager.add(server.url("/x"));
    manager.wait();
    EXPECT_EQ(mission->result(), Result::success) << mission->info();
    EXPECT_EQ(mission->path(), out / c.name);
    EXPECT_TRUE(read_file(out / c.name) == body);
    if (c.held) {
      EXPECT_EQ(read_file(stale), "half of it");
      EXPECT_THAT(files_in(out), testing::UnorderedElementsAre(out / c.name, stale));
    } else {
      EXPECT_THAT(files_in(out), testing::ElementsAre(out / c.name));
      // Taken over, it has the mode of a new file.
      const mode_t mask = ::umask(0);
      ::umask(mask);
      EXPECT_EQ(fs::status(out / c.name).permissions(), fs::perms(0666 & ~mask));
    }
  }
}

TEST(FinalName, NamesOfAllLengthsAndLettersGetTheirTemporary) {
  const std::string body = byte_pattern(3000, 14);
  struct Case {
    const char* what;
    std::string name;   // as the server gives it
    std::string saved;  // the file's name, when it is not the server's
  };
  std::string wide;  // three bytes a letter: the temporary's cut falls inside one
  while (wide.size() < 252) wide += "\xe6\x96\x87";
  std::string chinese120, escaped120;  // 360 bytes, cut to a name of 253
  for (int i = 0; i < 120; ++i) {
    chinese120 += "\xe4\xb8\xad";
    escaped120 += "%E4%B8%AD";
  }
  const Case cases[] = {
      {"short", "a.bin", ""},
      {"255 bytes", std::string(251, 'n') + ".bin", ""},
      {"many-byte letters near the limit", wide + ".b", ""},
      {"120 Chinese letters", "UTF-8''" + escaped120 + ".pdf", chinese120.substr(0, 249) + ".pdf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WorkDir dir;
    const fs::path out = dir.path() / "out";
    MisbehavingServer server([&](MisbehavingServer::Connection& conn) {
      const std::string key = c.saved.empty() ? "filename=" : "filename*=";
      conn.send_file(body,
                     {.extra_headers = "Content-Disposition: attachment; " + key + c.name + "\r\n",
                      .trickle_piece = 1000,
                      .trickle_gap = 0.02});
    });
    dm::Fetchwell manager({.save_path = out});
    manager._set_retry(0);
    const auto mission = manager.add(server.url("/x"));
    ASSERT_TRUE(eventually([&] { return mission->path().has_value() || mission->is_done(); }));
    // While it runs, the temporary is the only file, within the limit of one name.
    const auto running = files_in(out);
    manager.wait();
    ASSERT_EQ(running.size(), 1u);
    EXPECT_LE(running[0].filename().string().size(), 255u);
    EXPECT_TRUE(running[0].filename().string().ends_with(".part"));
    EXPECT_EQ(mission->result(), Result::success) << mission->info();
    const fs::path saved = out / (c.saved.empty() ? c.name : c.saved);
    EXPECT_EQ(mission->path(), saved);
    EXPECT_TRUE(read_file(saved) == body);
    EXPECT_THAT(files_in(out), testing::ElementsAre(saved));
  }
}

// "rename" beside a name at the byte limit: the number fits, the stem cut where a letter ends.
TEST(FinalName, ANumberedNameBesideOneAtTheLimitStaysWithinIt) {
  const std::string body = byte_pattern(2000, 22);
  std::string wide;  // 252 bytes of three-byte letters
  while (wide.size() < 252) wide += "\xe6\x96\x87";
  struct Case {
    const char* what;
    std::string name;                 // as the server gives it, and already on the disk
    std::vector<std::string> others;  // numbered names on the disk too
    std::string saved;
  };
  const Case cases[] = {
      {"255 letters", std::string(251, 'n') + ".bin", {}, std::string(249, 'n') + "_1.bin"},
      {"the first number taken",
       std::string(251, 'n') + ".bin",
       {std::string(249, 'n') + "_1.bin"},
       std::string(249, 'n') + "_2.bin"},
      {"three-byte letters", wide + ".b", {}, wide.substr(0, 249) + "_1.b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WorkDir dir;
    const fs::path out = dir.path() / "out";
    dir.write("out/" + c.name, "old");
    for (const std::string& other : c.others) dir.write("out/" + other, "other");
    MisbehavingServer server([&](MisbehavingServer::Connection& conn) {
      conn.send_file(
          body, {.extra_headers = "Content-Disposition: attachment; filename=" + c.name + "\r\n"});
    });
    dm::Fetchwell manager({.save_path = out, .file_exists = "rename"});
    manager._set_retry(0);
    const auto mission = manager.add(server.url("/x"));
    manager.wait();
    EXPECT_EQ(mission->result(), Result::success) << mission->info();
    EXPECT_EQ(mission->path(), out / c.saved);
    EXPECT_LE(c.saved.size(), 255u);
    EXPECT_TRUE(read_file(out / c.saved) == body);
    EXPECT_EQ(read_file(out / c.name), "old");
  }
}

// A new name is made valid as the server's names are: a NUL goes, as a line feed and
// every other control character do, an invalid byte becomes U+FFFD, and the file is written
// under the whole name that the mission reports.
TEST(FinalName, ANewNameIsMadeValidAsEveryName) {
  const std::string body = byte_pattern(500, 21);
  const struct {
    std::string rename;
    std::string saved;
    std::string server_name = "";  // the server's filename=, for a case without `rename`
  } cases[] = {
      {std::string("a\0b", 3), "ab.bin"},
      {std::string("\0", 1) + "lead.bin", "lead.bin"},
      {"c\nd", "cd.bin"},
      {"t\tu\x7f", "tu.bin"},
      {"v\xffw", "v\xef\xbf\xbdw.bin"},
      // An overlong "/" and a surrogate are no characters: each byte is one U+FFFD.
      {"o\xc0\xafp", "o\xef\xbf\xbd\xef\xbf\xbdp.bin"},
      {"s\xed\xa0\x80", "s\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd.bin"},
      {"e:f",
       "e\xef\xbc\x9a"
       "f.bin"},
      {"", "gh\xef\xbf\xbd.bin", "\"g\th\xfe.bin\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.saved);
    WorkDir dir;
    const fs::path out = dir.path() / "out";
    MisbehavingServer server([&](MisbehavingServer::Connection& conn) {
      conn.send_file(body, {.extra_headers = c.server_name.empty()
                                                 ? ""
                                                 : "Content-Disposition: attachment; filename=" +
                                                       c.server_name + "\r\n"});
    });
    dm::Fetchwell manager({.save_path = out});
    const auto mission = c.rename.empty() ? manager.add(server.url("/x.bin"))
                                          : manager.add(server.url("/x.bin"), {.rename = c.rename});
    manager.wait();
    EXPECT_EQ(mission->result(), Result::success) << mission->info();
    EXPECT_EQ(mission->path(), out / c.saved);
    EXPECT_EQ(mission->info(), (out / c.saved).string());
    EXPECT_TRUE(read_file(out / c.saved) == body);
    EXPECT_THAT(files_in(out), testing::ElementsAre(out / c.saved));
  }
}

// Under "skip" the new name is looked for as it is made valid: a file of the user's under the
// raw name (a TAB in it) is no file of that name, and the mission never reports it.
TEST(FinalName, SkipLooksForTheNewNameAsItIsMadeValid) {
  const std::string body = byte_pattern(500, 24);
  const std::string mine = byte_pattern(300, 25);
  MisbehavingServer server([&](MisbehavingServer::Connection& c) { c.send_file(body); });
  WorkDir dir;
  const fs::path out = dir.path() / "out";
  const fs::path raw = dir.write("out/a\tb.bin", mine);
  dm::Fetchwell manager({.save_path = out, .file_exists = "skip"});
  const auto mission = manager.add(server.url("/x.bin"), {.rename = "a\tb.bin"});
  manager.wait();
  EXPECT_EQ(mission->result(), Result::success) << mission->info();
  EXPECT_EQ(mission->path(), out / "ab.bin");
  EXPECT_TRUE(read_file(out / "ab.bin") == body);
  EXPECT_TRUE(read_file(raw) == mine);
}

// A write that fails fails the mission; its bytes are no failed data to keep, so nothing
// goes to "failed_data.txt" in the working folder and no line claims that it did.
TEST(FailedWrite, LeavesNoFailedDataFileAndNoNoticeOfOne) {
  WorkDir dir;
  const fs::path out = dir.path() / "out";
  const std::string body = byte_pattern(300000, 23);
  const fs::path temporary = out / "w.bin.part";
  MisbehavingServer server([&](MisbehavingServer::Connection& c) {
    c.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nContent-Disposition: attachment; filename=w.bin\r\nConnection: close\r\n\r\n");
    // The file the bytes are to go to becomes a folder: the write fails.
    if (eventually([&] { return fs::exists(temporary); })) {
      fs::remove(temporary);
      fs::create_directory(temporary);
    }
    c.send(body);
  });
  dm::Fetchwell manager({.save_path = out});
  manager._set_retry(0);
  testing::internal::CaptureStdout();
  const auto mission = manager.add(server.url("/x"));
  manager.wait();
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(mission->result(), Result::failed) << mission->info();
  EXPECT_FALSE(fs::exists(dir.path() / "failed_data.txt"));
  EXPECT_THAT(printed, testing::Not(HasSubstr("failed_data")));
  EXPECT_FALSE(fs::exists(out / "w.bin"));
}

TEST(Overwrite, TheOldFileStaysUntilTheNewOneIsCompleteWhichTakesItsPermissions) {
  const std::string body = byte_pattern(300000, 15);
  struct Case {
    const char* name;
    FileAnswer answer;
    Result result;
    std::string kept;
  };
  const fs::perms mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read;
  const std::string disposition = "Content-Disposition: attachment; filename=f.bin\r\n";
  const Case cases[] = {
      {"cut short", {.extra_headers = disposition, .drop_after = 100000}, Result::failed, "old"},
      {"complete", {.extra_headers = disposition}, Result::success, body},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkDir dir;
    const fs::path out = dir.path() / "out";
    const fs::path old = dir.write("out/f.bin", "old");
    fs::permissions(old, mode);
    MisbehavingServer server(
        [&](MisbehavingServer::Connection& conn) { conn.send_file(body, c.answer); });
    dm::Fetchwell manager({.save_path = out, .file_exists = "overwrite"});
    manager._set_retry(0);
    const auto mission = manager.add(server.url("/x"));
    manager.wait();
    EXPECT_EQ(mission->result(), c.result) << mission->info();
    EXPECT_TRUE(read_file(old) == c.kept);
    EXPECT_THAT(files_in(out), testing::ElementsAre(old));
    EXPECT_EQ(fs::status(old).permissions(), mode);
    EXPECT_EQ(mission->path(), old);
    if (c.result == Result::success) {
      EXPECT_EQ(mission->info(), old.string());
    }
  }
}

TEST(FileExists, ASkipByANewNameLooksOnlyInsideTheFolder) {
  const std::string body = byte_pattern(2000, 16);
  MisbehavingServer server([&](MisbehavingServer::Connection& c) { c.send_file(body); });
  WorkDir dir;
  const fs::path outside = dir.write("outside.bin", "not to be touched");
  const fs::path folder = dir.path() / "out";
  fs::create_directories(folder);
  const fs::path kept = folder /
                        "a\xef\xbc\x8f"
                        "b.bin";  // "a／b.bin", as the name is made valid
  std::ofstream(kept) << "there";
  struct Case {
    std::string rename;
    Result result;
    fs::path path;
    int requests;
  };
  const Case cases[] = {
      // Nothing of that name in the folder: asked for, and saved there.
      {outside.string(), Result::success, folder / recorder::make_valid_name(outside.string()), 1},
      {"a/b.bin", Result::skipped, kept, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rename);
    const int before = server.requests();
    dm::Fetchwell manager({.save_path = folder, .file_exists = "skip"});
    const auto mission = manager.add(server.url("/x.bin"), {.rename = c.rename});
    manager.wait();
    EXPECT_EQ(mission->result(), c.result) << mission->info();
    EXPECT_EQ(mission->path(), c.path);
    EXPECT_EQ(mission->info(), c.path.string());
    EXPECT_EQ(server.requests() - before, c.requests);
  }
  EXPECT_EQ(read_file(outside), "not to be touched");
  EXPECT_EQ(read_file(kept), "there");
  EXPECT_TRUE(read_file(folder / recorder::make_valid_name(outside.string())) == body);
}

TEST(FileExists, ModesOnAnExistingFile) {
  const std::string body = byte_pattern(1000, 5);
  MisbehavingServer server([&](MisbehavingServer::Connection& c) {
    if (c.header("Range").empty())
      c.send_file(body,
                  {.extra_headers = "Content-Disposition: attachment; filename=\"f.bin\"\r\n"});
    else
      c.send_file(body);
  });
  struct Case {
    const char* mode;
    Result result;
    const char* kept_name;  // where the new bytes are
    std::string expected;   // its content
  };
  const Case cases[] = {
      {"skip", Result::skipped, "f.bin", "old"},
      {"overwrite", Result::success, "f.bin", body},
      {"rename", Result::success, "f_1.bin", body},
      {"add", Result::success, "f.bin", "old" + body},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    WorkDir dir;
    dir.write("f.bin", "old");
    dm::Fetchwell manager({.save_path = dir.path(), .roads = 1, .file_exists = c.mode});
    const auto mission = manager.add(server.url("/x"));
    manager.wait();
    EXPECT_EQ(mission->result(), c.result) << mission->info();
    EXPECT_EQ(read_file(dir.path() / c.kept_name), c.expected);
    EXPECT_EQ(mission->_overwrote(), std::string(c.mode) == "overwrite");
  }
  // A failed append leaves the file as it was.
  {
    WorkDir dir;
    dir.write("f.bin", "old");
    MisbehavingServer dropping([&](MisbehavingServer::Connection& c) {
      c.send_file(body, {.extra_headers = "Content-Disposition: attachment; filename=f.bin\r\n",
                         .drop_after = 500});
    });
    dm::Fetchwell manager({.save_path = dir.path(), .file_exists = "add"});
    manager._set_retry(0);
    const auto mission = manager.add(dropping.url("/x"));
    manager.wait();
    EXPECT_EQ(mission->result(), Result::failed);
    EXPECT_EQ(read_file(dir.path() / "f.bin"), "old");
  }
  // "skip" with a new name that exists sends nothing at all.
  WorkDir dir;
  dir.write("mine.bin", "old");
  const int before = server.requests();
  dm::Fetchwell manager({.save_path = dir.path(), .file_exists = "s"});
  const auto mission = manager.add(server.url("/x"), {.rename = "mine.bin"});
  manager.wait();
  EXPECT_EQ(mission->result(), Result::skipped);
  EXPECT_EQ(mission->info(), (dir.path() / "mine.bin").string());
  EXPECT_EQ(server.requests(), before);
}

TEST(FileExists, NeverWritesThroughALinkAtTheTargetPath) {
  WorkDir dir;
  const std::string body = byte_pattern(2000, 4);
  MisbehavingServer server([&](MisbehavingServer::Connection& c) { c.send_file(body); });
  fs::create_symlink(dir.path() / "elsewhere.bin", dir.path() / "x.bin");  // dangling
  dm::Fetchwell manager({.save_path = dir.path(), .file_exists = "rename"});
  const auto mission = manager.add(server.url("/x.bin"));
  manager.wait();
  EXPECT_EQ(mission->result(), Result::success) << mission->info();
  EXPECT_FALSE(fs::exists(dir.path() / "elsewhere.bin"));
  EXPECT_EQ(mission->path(), dir.path() / "x_1.bin");
  EXPECT_TRUE(read_file(dir.path() / "x_1.bin") == body);
}

TEST(BadInput, EndsTheMissionAndWaitReturns) {
  const std::string body = byte_pattern(100, 2);
  struct Case {
    const char* name;
    std::string answer;
    std::string folder;  // relative to the work folder
    const char* info;    // empty: the file system's refusal of the folder
  };
  const Case cases[] = {
      {"bad Content-Length", "HTTP/1.1 200 OK\r\nContent-Length: 12, 12\r\n\r\n", "out",
       "invalid Content-Length: '12, 12'"},
      {"unknown filename* charset",
       MisbehavingServer::response(200, body,
                                   "Content-Disposition: attachment; filename*=foo''%41\r\n"),
       "out", "unknown encoding: foo"},
      {"404", MisbehavingServer::response(404, "gone"), "out", "状态码：404"},
      {"403", MisbehavingServer::response(403, ""), "out", "状态码：403"},
      {"500", MisbehavingServer::response(500, ""), "out", "状态码：500"},
      {"empty answer", "", "out", "Empty reply from server"},
      {"meta charset that is no UTF-8",
       MisbehavingServer::response(200, "<meta charset=\xff>", "Content-Type: text/html\r\n"),
       "out", "meta charset is not UTF-8 text"},
      {"uncreatable folder", MisbehavingServer::response(200, body), "file.txt/sub", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkDir dir;
    dir.write("file.txt", "a file, not a folder");
    MisbehavingServer server([&](MisbehavingServer::Connection& conn) {
      if (!c.answer.empty()) conn.send(c.answer);
    });
    dm::Fetchwell manager({.save_path = dir.path() / c.folder});
    manager._set_retry(0);
    const auto mission = manager.add(server.url("/x.bin"));
    manager.wait();
    EXPECT_EQ(mission->result(), Result::failed);
    const std::string info =
        *c.info ? c.info
                : "filesystem error: cannot create directories: Not a directory [" +
                      (dir.path() / c.folder).string() + "]";
    EXPECT_EQ(mission->info(), info);
    EXPECT_FALSE(manager.is_running());
    EXPECT_FALSE(fs::exists(dir.path() / "out" / "x.bin"));
  }
  // Refused settings, with their texts.
  EXPECT_THROW(dm::Fetchwell({.file_exists = "O"}), std::invalid_argument);
  dm::Fetchwell manager;
  EXPECT_THROW(manager.set_block_size(std::int64_t{0}), common::TypeError);
  EXPECT_EQ(manager.block_size(), 52428800);
  EXPECT_THROW(manager.add("http://127.0.0.1:1/x", {.file_exists = "x"}), std::invalid_argument);
  EXPECT_TRUE(manager.missions().empty());
  EXPECT_FALSE(manager.is_running());
}

TEST(Retries, CountsPausesAndStatusesThatStopAtOnce) {
  struct Case {
    std::vector<int> statuses;  // of the answers in turn; the last one repeats
    int requests;
    Result result;
    std::string info;  // empty: the file's path
  };
  const Case cases[] = {
      {{503}, 3, Result::failed, "状态码：503"},
      {{404}, 1, Result::failed, "状态码：404"},
      {{403}, 1, Result::failed, "状态码：403"},
      {{416, 500, 200}, 3, Result::success, ""},
  };
  constexpr double kInterval = 0.3;
  const std::string body = byte_pattern(4000, 17);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.statuses));
    WorkDir dir;
    std::mutex arrivals_mutex;
    std::vector<Clock::time_point> arrivals;
    MisbehavingServer server([&](MisbehavingServer::Connection& conn) {
      std::size_t n;
      {
        std::lock_guard lock(arrivals_mutex);
        arrivals.push_back(Clock::now());
        n = arrivals.size();
      }
      const int status = c.statuses[std::min(n, c.statuses.size()) - 1];
      if (status == 200)
        conn.send_file(body);
      else
        conn.send(MisbehavingServer::response(status, ""));
    });
    dm::Fetchwell manager({.save_path = dir.path()});
    manager._set_retry(2);
    manager._set_interval(kInterval);
    const auto got = manager.download(server.url("/x.bin"), {.show_msg = false});
    EXPECT_EQ(got.first, c.result);
    EXPECT_EQ(got.second, c.info.empty() ? (dir.path() / "x.bin").string() : c.info);
    EXPECT_EQ(server.requests(), c.requests);
    if (c.result == Result::success) {
      EXPECT_TRUE(read_file(dir.path() / "x.bin") == body);
    }
    // The manager's pause lies between each two attempts.
    std::lock_guard lock(arrivals_mutex);
    for (std::size_t i = 1; i < arrivals.size(); ++i)
      EXPECT_GE(std::chrono::duration<double>(arrivals[i] - arrivals[i - 1]).count(), kInterval)
          << "before attempt " << i + 1;
  }
  // No server at all: the connection error's text.
  dm::Fetchwell manager;
  manager._set_retry(0);
  const auto got = manager.download("http://127.0.0.1:1/x", {.show_msg = false});
  EXPECT_EQ(got.first, Result::failed);
  EXPECT_NE(got.second, "连接失败");
}

TEST(MissionWait, PrintsItsLinesExactly) {
  WorkDir dir;
  const std::string body = byte_pattern(5000, 8);
  MisbehavingServer server([&](MisbehavingServer::Connection& c) {
    if (c.path() == "/nosize")
      c.send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body);
    else
      c.send_file(body);
  });
  dm::Fetchwell manager({.save_path = dir.path()});
  manager._set_print_mode(dm::Mode::all);
  {
    testing::internal::CaptureStdout();
    const auto got = manager.download(server.url("/a.bin"));
    const std::string printed = testing::internal::GetCapturedStdout();
    const std::string path = (dir.path() / "a.bin").string();
    EXPECT_EQ(got, std::pair(Result::success, path));
    // No start line and no result line: the download shows its own.
    const std::string head =
        "url：" + server.url("/a.bin") + "\n文件名：a.bin\n目标路径：" + path + "\n";
    ASSERT_TRUE(printed.starts_with(head)) << printed;
    EXPECT_TRUE(printed.ends_with("\r100% 下载完成 " + path + "\n\n")) << printed;
  }
  {
    testing::internal::CaptureStdout();
    const auto got = manager.download(server.url("/nosize"), {.show_msg = true});
    const std::string printed = testing::internal::GetCapturedStdout();
    const std::string path = (dir.path() / "nosize").string();
    EXPECT_EQ(printed, "url：" + server.url("/nosize") + "\n文件名：nosize\n目标路径：" + path +
                           "\n未知大小 \r100% 下载完成 " + path + "\n\n");
    EXPECT_EQ(got.first, Result::success);
  }
  {
    // Overwritten, then printed as such; afterwards the print mode is back.
    manager.set_file_exists("overwrite");
    testing::internal::CaptureStdout();
    manager.download(server.url("/a.bin"));
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_THAT(printed, HasSubstr("\r100% 已覆盖 "));
    EXPECT_EQ(manager._print_mode(), dm::Mode::all);
  }
}

TEST(MissionWait, AFailureBeforeTheNameIsKnown) {
  WorkDir dir;
  MisbehavingServer server(
      [&](MisbehavingServer::Connection& c) { c.send(MisbehavingServer::response(404, "")); });
  dm::Fetchwell manager({.save_path = dir.path()});
  testing::internal::CaptureStdout();
  const auto got = manager.download(server.url("/x"));
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed, "url：" + server.url("/x") +
                         "\n文件名：None\n目标路径：None\n未知大小 下载失败 状态码：404\n\n");
  EXPECT_EQ(got, std::pair(Result::failed, std::string("状态码：404")));
}

TEST(Missions, TextFormsRatesAndTheManagerDefaults) {
  dm::Fetchwell manager;
  EXPECT_EQ(manager.roads(), 10);
  EXPECT_EQ(manager.save_path(), ".");
  EXPECT_EQ(manager.file_exists(), "rename");
  EXPECT_TRUE(manager.split());
  EXPECT_EQ(manager.retry(), 3);
  EXPECT_EQ(manager.interval(), 5);
  EXPECT_EQ(manager.timeout(), 20);
  manager._set_retry(0);
  EXPECT_EQ(manager.retry(), 0);
  EXPECT_EQ(dm::Fetchwell({.save_path = "a", .goal_path = "b"}).save_path(), "b");
  EXPECT_EQ(dm::Fetchwell({.save_path = ""}).save_path(), ".");

  auto shared = std::make_shared<http::Session>();
  dm::Fetchwell with_session({.session = shared});
  EXPECT_EQ(with_session.session(), shared);
  with_session.set().driver(std::monostate{});
  EXPECT_NE(with_session.session(), shared);

  // A mission that waits: no road takes it while a slow one runs on the only road.
  WorkDir dir;
  MisbehavingServer server([&](MisbehavingServer::Connection& c) {
    c.send_file(byte_pattern(1024), {.head_delay = 0.5});
  });
  dm::Fetchwell one_road({.save_path = dir.path(), .roads = 1});
  const auto first = one_road.add(server.url("/one.bin"));
  const auto second = one_road.add(server.url("/two.bin?x=a b"));
  EXPECT_EQ(first->id(), 1);
  EXPECT_EQ(second->to_string(), "<Mission 2 等待下载 None>");
  EXPECT_EQ(second->data().url, server.url("/two.bin?x=a%20b"));
  EXPECT_EQ(second->rate(), std::nullopt);
  EXPECT_EQ(second->method(), "get");
  EXPECT_EQ(one_road.waiting_list(), 1u);
  one_road.wait();
  EXPECT_EQ(second->to_string(), "<Mission 2 " + (dir.path() / "two.bin").string() + " two.bin>");
  EXPECT_EQ(second->tasks().front()->to_string(),
            "<Task M2 T1/1 100.0% " + (dir.path() / "two.bin").string() + " two.bin>");
  EXPECT_THROW(one_road.get_mission(7), common::KeyError);
  EXPECT_TRUE(one_road.get_failed_missions().empty());
  EXPECT_EQ(one_road.wait(1),
            std::optional(std::pair(Result::success, (dir.path() / "one.bin").string())));
  // Cancelling finished missions changes nothing.
  one_road.cancel();
  EXPECT_EQ(first->result(), Result::success);
}

TEST(Missions, PostBodiesAndCallerHeaders) {
  WorkDir dir;
  MisbehavingServer server([&](MisbehavingServer::Connection& c) { c.send_file("ok"); });
  dm::Fetchwell manager({.save_path = dir.path()});
  std::mutex rows_mutex;
  std::vector<std::vector<Json>> rows;
  manager._set_logger([&](const std::vector<Json>& row) {
    std::lock_guard lock(rows_mutex);
    rows.push_back(row);
  });
  manager._set_log_mode(dm::Mode::all);
  const auto mission = manager.add(
      server.url("/p"), {.kwargs = {.headers = dm::HeaderMap{{"referer", "http://r/"},
                                                             {"Authorization", "Bearer t0ken"},
                                                             {"Host", nullptr},
                                                             {"Accept-Encoding", "gzip"}},
                                    .json = Json{{"k", 1}}}});
  EXPECT_EQ(mission->method(), "post");
  manager.wait();
  EXPECT_EQ(mission->result(), Result::success) << mission->info();
  const std::string request = server.request_log().at(0);
  EXPECT_TRUE(request.starts_with("POST /p ")) << request;
  EXPECT_THAT(request, HasSubstr("referer: http://r/\r\n"));
  EXPECT_THAT(request, HasSubstr("Accept-Encoding: gzip\r\n"));
  EXPECT_THAT(request, HasSubstr("Content-Type: application/json\r\n"));
  EXPECT_EQ(request.find("Referer:"), std::string::npos);
  EXPECT_THAT(request, HasSubstr("Authorization: Bearer t0ken\r\n"));

  std::lock_guard lock(rows_mutex);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (std::vector<Json>{"开始下载", server.url("/p")}));
  ASSERT_EQ(rows[1].size(), 5u);
  EXPECT_EQ(rows[1][0], "下载结果");
  EXPECT_EQ(rows[1][2], dir.path().string());
  EXPECT_EQ(rows[1][3], nullptr);
  EXPECT_EQ(rows[1][4]["headers"]["Authorization"], "***");
  EXPECT_EQ(rows[1][4]["json"], (Json{{"k", 1}}));
}

TEST(Waiting, TimeLimitsEndTheWaitAndNotTheMission) {
  WorkDir dir;
  dm::Fetchwell manager({.save_path = dir.path(), .roads = 1});
  manager._set_retry(0);
  // Declared after the manager, so that it stops first and lets the stalled road go.
  MisbehavingServer server([&](MisbehavingServer::Connection& c) { c.wait(15); });
  const auto mission = manager.add(server.url("/stalled"));
  ASSERT_TRUE(eventually([&] { return server.requests() == 1; }));
  constexpr double kLimit = 0.3;
  struct Case {
    const char* name;
    std::function<void()> wait;
  };
  const Case cases[] = {
      {"Mission::wait", [&] { EXPECT_EQ(mission->wait(false, kLimit).first, Result::none); }},
      {"wait(mission)",
       [&] { EXPECT_EQ(manager.wait(mission, false, kLimit).first, Result::none); }},
      {"wait(number)",
       [&] {
         const auto got = manager.wait(1, false, kLimit);
         ASSERT_TRUE(got.has_value());
         EXPECT_EQ(got->first, Result::none);
       }},
      {"wait(timeout)", [&] { manager.wait(kLimit); }},
      {"wait(0, false, timeout)", [&] { EXPECT_EQ(manager.wait(0, false, kLimit), std::nullopt); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = Clock::now();
    c.wait();
    const double took = testing_support::seconds_since(start);
    EXPECT_GE(took, kLimit);
    EXPECT_LT(took, 5.0);
    EXPECT_FALSE(mission->is_done());
    EXPECT_TRUE(manager.is_running());
  }
  manager.cancel();
  EXPECT_EQ(mission->result(), Result::canceled);
}

TEST(Waiting, MissionZeroWaitsForEveryMission) {
  WorkDir dir;
  MisbehavingServer server([&](MisbehavingServer::Connection& c) {
    c.send_file(byte_pattern(3000, 18), {.head_delay = 0.3});
  });
  for (bool show : {false, true}) {
    SCOPED_TRACE(show);
    dm::Fetchwell manager({.save_path = dir.path(), .roads = 2});
    const auto a = manager.add(server.url("/a.bin"));
    const auto b = manager.add(server.url("/b.bin"));
    testing::internal::CaptureStdout();
    const auto got = manager.wait(0, show);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(got, std::nullopt);
    EXPECT_FALSE(manager.is_running());
    EXPECT_EQ(a->result(), Result::success) << a->info();
    EXPECT_EQ(b->result(), Result::success) << b->info();
    // With `show` the display is drawn on this thread; without it nothing is printed.
    EXPECT_EQ(printed.find("等待任务数：") != std::string::npos, show) << printed;
    EXPECT_THROW(manager.wait(3), common::KeyError);
  }
}

// Answers in place of the network and counts the requests it takes.
class CountingAdapter : public http::Adapter {
 public:
  http::Response send(std::string_view, std::string_view url,
                      const http::RequestOptions&) override {
    ++calls;
    return {.status = 200, .url = std::string(url), .headers = {}, .body = "from the adapter"};
  }
  std::atomic<int> calls{0};
};

TEST(Missions, RequestsGoToTheNetworkWithoutTheManagersAdaptersAndHooks) {
  WorkDir dir;
  const std::string body = byte_pattern(20000, 19);
  MisbehavingServer server([&](MisbehavingServer::Connection& c) { c.send_file(body); });
  auto session = std::make_shared<http::Session>();
  const auto adapter = std::make_shared<CountingAdapter>();
  session->mount(server.url("/"), adapter);
  std::atomic<int> hooked{0};
  session->change_settings([&](http::SessionSettings& settings) {
    settings.hooks["response"].push_back([&](http::Response&) { ++hooked; });
  });
  dm::Fetchwell manager({.save_path = dir.path(), .session = session});
  manager._set_retry(0);
  const auto mission = manager.add(server.url("/f.bin"));
  manager.wait();
  EXPECT_EQ(mission->result(), Result::success) << mission->info();
  EXPECT_TRUE(read_file(dir.path() / "f.bin") == body);
  EXPECT_EQ(server.requests(), 1);
  EXPECT_EQ(adapter->calls, 0);
  EXPECT_EQ(hooked, 0);
  // The manager's own session keeps both.
  EXPECT_EQ(session->settings().adapters.size(), 1u);
  EXPECT_EQ(session->settings().hooks.at("response").size(), 1u);
}

// A cookie set without a domain goes to one host alone: the first one that a request of the
// manager's session, or of any mission's copy of it, reaches.
TEST(Cookies, OneWithoutADomainGoesToTheFirstHostAlone) {
  const std::string body = byte_pattern(100, 24);
  MisbehavingServer server([&](MisbehavingServer::Connection& c) { c.send_file(body); });
  const std::string here = "http://127.0.0.1:" + std::to_string(server.port());
  const std::string there = "http://localhost:" + std::to_string(server.port());
  struct Case {
    const char* what;
    bool session_first;  // the session's own request to 127.0.0.1 goes out before the missions
    std::string first, second;  // the missions' hosts, in order
    int roads;
  };
  const Case cases[] = {
      {"a mission's request first", false, here, there, 1},
      // The session's own requests then reuse the connection of a mission that sent a Host
      // header for the other host.
      {"a mission to the other host first", false, there, here, 1},
      {"the session's own request first", true, here, there, 1},
      {"two missions at once", false, here, there, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WorkDir dir;
    const int before = server.requests();
    auto session = std::make_shared<http::Session>();
    session->set_cookie({.name = "login", .value = "SECRET"});
    if (c.session_first) session->get(here + "/first.txt");
    {
      dm::Fetchwell manager({.save_path = dir.path(), .roads = c.roads, .session = session});
      manager._set_retry(0);
      manager.add(c.first + "/a.txt");
      if (c.roads == 1) manager.wait();
      manager.add(c.second + "/b.txt");
      manager.wait();
      for (const auto& [id, mission] : manager.missions())
        EXPECT_EQ(mission->result(), Result::success) << mission->info();
    }
    session->get(here + "/last.txt");
    session->get(there + "/c.txt");
    // Which hosts got the cookie, by the Host header of each request (its port left out).
    std::set<std::string> hosts;
    const auto log = server.request_log();
    for (std::size_t k = static_cast<std::size_t>(before); k < log.size(); ++k) {
      if (log[k].find("Cookie: login=SECRET\r\n") == std::string::npos) continue;
      const std::size_t at = log[k].find("Host: ") + 6;
      hosts.insert(log[k].substr(at, log[k].find(':', at) - at));
    }
    EXPECT_EQ(hosts.size(), 1u);
    if (c.roads == 1) {
      const std::string first = c.session_first ? here : c.first;
      EXPECT_EQ(hosts, std::set<std::string>{first.substr(7, first.rfind(':') - 7)});
    }
  }
}

}  // namespace

namespace {

// A page as the automation side offers it to the manager.
class FakePage : public dm::PageSource {
 public:
  std::vector<Json> cookies() override {
    return {Json{{"name", "sid"},
                 {"value", "abc"},
                 {"domain", "127.0.0.1"},
                 {"path", "/"},
                 {"sameSite", "Lax"}},
            Json{{"name", "empty"}, {"value", nullptr}, {"domain", "127.0.0.1"}}};
  }
  std::optional<dm::HeaderMap> headers() override {
    return dm::HeaderMap{{"accept", "text/page"}, {"X-Page", "p"}};
  }
  std::string user_agent() override { return "PageAgent/1"; }
  std::string url() override { return "http://page.example/list"; }
  int retry_times() override { return 7; }
  double retry_interval() override { return 0.5; }
  double timeout() override { return 9; }
  std::string download_path() override { return "."; }
  std::shared_ptr<http::Session> session() override { return nullptr; }
};

TEST(PageDriven, MissionsTakeThePagesCookiesHeadersAgentAndAddress) {
  WorkDir dir;
  MisbehavingServer server([&](MisbehavingServer::Connection& c) { c.send_file("data"); });
  dm::Fetchwell manager({.save_path = dir.path() / "out"});
  manager._set_page(std::make_shared<FakePage>());
  EXPECT_EQ(manager.retry(), 7);
  EXPECT_EQ(manager.interval(), 0.5);
  EXPECT_EQ(manager.timeout(), 9);
  manager._set_retry(0);
  EXPECT_EQ(manager.retry(), 0);

  const auto mission = manager.add(server.url("/f.bin"));
  EXPECT_EQ(mission->data().kwargs.timeout, std::optional<std::optional<double>>(9.0));
  // The session's Accept wins over the page's, in the page's place.
  EXPECT_EQ(mission->headers().entries().front().name, "Accept");
  EXPECT_EQ(*mission->headers().get("accept"), "*/*");
  manager.wait();
  EXPECT_EQ(mission->result(), Result::success) << mission->info();
  const std::string request = server.request_log().at(0);
  EXPECT_THAT(request, HasSubstr("User-Agent: PageAgent/1\r\n"));
  EXPECT_THAT(request, HasSubstr("X-Page: p\r\n"));
  EXPECT_THAT(request, HasSubstr("Referer: http://page.example/list\r\n"));
  EXPECT_THAT(request, HasSubstr("sid=abc"));
  EXPECT_THAT(request, HasSubstr("empty="));
  // The manager's own session is left as it was.
  EXPECT_TRUE(manager.session()->cookies().empty());
}

}  // namespace
