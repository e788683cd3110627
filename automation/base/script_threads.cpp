#include "automation/base/script_threads.h"

#include <utility>

#include "automation/base/thread_reaper.h"

namespace automation {

void ScriptThreads::start(std::function<void()> body) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(mutex_);
  prune();
  std::thread thread([body = std::move(body), done] {
    try {
      body();
    } catch (...) {
      // A background script's failure has no caller to go to.
    }
    done->store(true);
    current_thread_ends();
  });
  threads_.push_back({std::move(thread), std::move(done)});
}

std::size_t ScriptThreads::count() {
  std::lock_guard lock(mutex_);
  prune();
  return threads_.size();
}

void ScriptThreads::prune() {
  std::erase_if(threads_, [](Entry& e) {
    if (!e.done->load()) return false;
    e.thread.join();  // its body has returned: this does not wait
    return true;
  });
}

void ScriptThreads::join_all() {
  for (;;) {
    std::vector<Entry> running;
    {
      std::lock_guard lock(mutex_);
      running.swap(threads_);
    }
    if (running.empty()) return;
    for (Entry& e : running) {
      if (e.thread.get_id() == std::this_thread::get_id()) {
        adopt_current_thread(std::move(e.thread));
      } else {
        e.thread.join();
      }
    }
  }
}

}  // namespace automation
