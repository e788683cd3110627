// The threads a tab runs page scripts on in the background, owned by the tab:
// each call gets its own thread, finished threads are let go of at the next
// start or count, and the tab joins the rest before it is destroyed.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace automation {

class ScriptThreads {
 public:
  ScriptThreads() = default;
  // Joins what is still running (the owner normally has done so already).
  ~ScriptThreads() { join_all(); }
  ScriptThreads(const ScriptThreads&) = delete;
  ScriptThreads& operator=(const ScriptThreads&) = delete;

  // Runs `body` on a new thread. Whatever it throws is caught and dropped
  // there: nobody waits for its answer, and an escaping exception would end
  // the process.
  void start(std::function<void()> body);
  // The threads still running.
  std::size_t count();
  // Waits for every thread, also those started meanwhile. A thread of this
  // set that gets here itself is let go of instead of joined.
  void join_all();

 private:
  struct Entry {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;  // set by the thread as its last step
  };
  // Joins the entries whose thread has finished; mutex_ held.
  void prune();

  std::mutex mutex_;  // guards threads_
  std::vector<Entry> threads_;
};

}  // namespace automation
