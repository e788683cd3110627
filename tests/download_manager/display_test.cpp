// The progress display, read from a pipe put in place of standard output, with standard
// input replaced by a pipe of the test's own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "download_manager/fetchwell.h"
#include "tests/support/eventually.h"
#include "tests/support/misbehaving_server.h"
#include "tests/support/work_dir.h"

namespace {

namespace dm = download_manager;
using testing::EndsWith;
using testing::HasSubstr;
using testing_support::eventually;
using testing_support::MisbehavingServer;
using testing_support::WorkDir;

// Standard output goes into a pipe while this lives; a thread drains it.
class StdoutPipe {
 public:
  StdoutPipe() {
    std::cout.flush();
    std::fflush(stdout);
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    read_end_ = fds[0];
    saved_ = ::dup(STDOUT_FILENO);
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[1]);
    reader_ = std::thread([this] {
      char buffer[4096];
      for (ssize_t n; (n = ::read(read_end_, buffer, sizeof buffer)) > 0;) {
        std::lock_guard lock(mutex_);
        text_.append(buffer, static_cast<std::size_t>(n));
      }
    });
  }
  ~StdoutPipe() { finish(); }

  std::string so_far() {
    std::lock_guard lock(mutex_);
    return text_;
  }
  // Puts standard output back and gives everything written.
  std::string finish() {
    if (saved_ >= 0) {
      std::cout.flush();
      std::fflush(stdout);
      ::dup2(saved_, STDOUT_FILENO);
      ::close(saved_);
      saved_ = -1;
      reader_.join();
      ::close(read_end_);
    }
    return so_far();
  }

 private:
  int read_end_ = -1;
  int saved_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::string text_;
};

// Standard input reads from a pipe of the test while this lives; `close_input` ends it.
class StdinPipe {
 public:
  StdinPipe() {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    write_end_ = fds[1];
    saved_ = ::dup(STDIN_FILENO);
    ::dup2(fds[0], STDIN_FILENO);
    ::close(fds[0]);
  }
  ~StdinPipe() {
    close_input();
    ::dup2(saved_, STDIN_FILENO);
    ::close(saved_);
  }
  void write(const std::string& text) {
    ASSERT_EQ(::write(write_end_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void close_input() {
    if (write_end_ >= 0) ::close(write_end_);
    write_end_ = -1;
  }

 private:
  int write_end_ = -1;
  int saved_ = -1;
};

std::string idle_pass(int roads, int waiting = 0) {
  std::string pass = "\x1b[K等待任务数：" + std::to_string(waiting) + "\n";
  for (int k = 0; k < roads; ++k) pass += "\x1b[K线程" + std::to_string(k) + "：空闲\n";
  return pass + "\x1b[" + std::to_string(roads + 1) + "A\r";
}

std::string final_block(int roads) {
  std::string block = "\x1b[1B";
  for (int k = 0; k < roads; ++k) block += "\x1b[K线程" + std::to_string(k) + "：空闲\n";
  return block + "\n";
}

int count(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// What a display draws while nothing runs: idle passes, then the final block.
void expect_idle_passes_then_final_block(const std::string& text) {
  ASSERT_THAT(text, EndsWith(final_block(3)));
  // Every pass is the same block, the cursor moved up over all four of its lines.
  std::string passes = text.substr(0, text.size() - final_block(3).size());
  ASSERT_FALSE(passes.empty());
  const std::string pass = idle_pass(3);
  EXPECT_THAT(pass, EndsWith("\x1b[4A\r"));
  while (passes.starts_with(pass)) passes.erase(0, pass.size());
  EXPECT_EQ(passes, "") << "a pass differs from the idle block";
}

TEST(Display, AnIdleManagerDrawsItsFreeRoadsAndTheFinalBlockOnThisThread) {
  // `show(false)`, and waiting for every mission with the display.
  for (const bool through_wait : {false, true}) {
    SCOPED_TRACE(through_wait ? "wait" : "show");
    dm::Fetchwell manager({.roads = 3});
    StdoutPipe out;
    if (through_wait)
      manager.wait(0.0, true);
    else
      manager.show(false);
    expect_idle_passes_then_final_block(out.finish());
  }
}

TEST(Display, ARoadShowsItsMissionUntilTheMissionEnds) {
  WorkDir dir;
  std::atomic<bool> released{false};
  MisbehavingServer server([&](MisbehavingServer::Connection& c) {
    // Half the body, a whole chunk of the reader, then a stop until the test has seen it.
    c.send("HTTP/1.1 200 OK\r\nContent-Length: 262144\r\nConnection: close\r\n\r\n" +
           std::string(131072, 'a'));
    while (!released && !c.wait(0.01)) {
    }
    c.send(std::string(131072, 'b'));
  });
  dm::Fetchwell manager({.save_path = dir.path(), .roads = 2});
  StdoutPipe out;
  const auto mission = manager.add(server.url("/shown.bin"));
  std::thread release([&] {
    eventually([&] { return out.so_far().find("\x1b[K线程0：M1 50.0% ") != std::string::npos; });
    released = true;
  });
  manager.show(false);
  release.join();
  const std::string text = out.finish();
  EXPECT_EQ(mission->result(), dm::Result::success) << mission->info();
  // "M<mission> <the mission's rate>% <the item's text form>" on the mission's road (its one
  // block task once the body streams), the other road free.
  EXPECT_THAT(text, HasSubstr("\x1b[K线程0：M1 50.0% <Task M1 T1/1 50.0% 下载中 shown.bin>\n"));
  EXPECT_THAT(text, HasSubstr("\x1b[K等待任务数：0\n\x1b[K线程0：M1 "));
  EXPECT_THAT(text, HasSubstr("\n\x1b[K线程1：空闲\n\x1b[3A\r"));
  EXPECT_THAT(text, EndsWith(final_block(2)));
}

TEST(Display, AKeptDisplayEndsWithALineOrTheEndOfInput) {
  for (const bool end_of_input : {true, false}) {
    SCOPED_TRACE(end_of_input ? "end of input" : "a line");
    StdinPipe in;
    StdoutPipe out;
    {
      dm::Fetchwell manager({.roads = 1});
      manager.show(true, true);
      // Drawing while nothing runs, until the reader hears from standard input.
      ASSERT_TRUE(eventually([&] { return count(out.so_far(), idle_pass(1)) >= 2; }));
      if (end_of_input)
        in.close_input();
      else
        in.write("\n");
    }  // the manager joins its display and the display its reader
    EXPECT_THAT(out.finish(), EndsWith(final_block(1)));
  }
}

}  // namespace
