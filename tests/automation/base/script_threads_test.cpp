// The background script threads a tab owns: counted while they run, let go
// of once finished, all joined by `join_all`, and a failing body ends only
// its own thread.
#include "automation/base/script_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "tests/support/eventually.h"

namespace {

using automation::ScriptThreads;

// A gate the bodies wait at until the test opens it.
struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  void wait() {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return open; });
  }
  void release() {
    {
      std::lock_guard lock(mutex);
      open = true;
    }
    cv.notify_all();
  }
};

TEST(ScriptThreads, CountsRunningThreadsAndJoinsThemAll) {
  ScriptThreads threads;
  Gate gate;
  std::atomic<int> ended{0};
  for (int i = 0; i < 3; ++i) {
    threads.start([&] {
      gate.wait();
      ++ended;
    });
  }
  EXPECT_EQ(threads.count(), 3u);
  gate.release();
  threads.join_all();
  EXPECT_EQ(ended.load(), 3);
  EXPECT_EQ(threads.count(), 0u);
}

TEST(ScriptThreads, FinishedThreadsAreLetGoOfAndFailuresStayOnTheirThread) {
  ScriptThreads threads;
  threads.start([] { throw std::runtime_error("the script failed"); });
  threads.start([] { throw 42; });
  EXPECT_TRUE(testing_support::eventually([&] { return threads.count() == 0; }));
  Gate gate;
  threads.start([&] { gate.wait(); });
  EXPECT_EQ(threads.count(), 1u);
  gate.release();
}  // the destructor joins the last one

}  // namespace
