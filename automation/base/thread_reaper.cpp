#include "automation/base/thread_reaper.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace automation {

namespace {

struct Adopted {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> ended;
};

class Reaper {
 public:
  // Made at the first adoption, so it is destroyed before every static that
  // the adopted threads used until then: their last steps are joined first.
  static Reaper& instance() {
    static Reaper reaper;
    return reaper;
  }

  ~Reaper() {
    std::vector<Adopted> rest;
    {
      std::lock_guard lock(mutex_);
      rest.swap(adopted_);
    }
    for (Adopted& a : rest) a.thread.join();
  }

  void adopt(std::thread thread, std::shared_ptr<std::atomic<bool>> ended) {
    std::vector<Adopted> done;  // joined outside the lock
    {
      std::lock_guard lock(mutex_);
      std::erase_if(adopted_, [&](Adopted& a) {
        if (!a.ended->load()) return false;
        done.push_back(std::move(a));
        return true;
      });
      adopted_.push_back({std::move(thread), std::move(ended)});
    }
    for (Adopted& a : done) a.thread.join();  // past their last step: no wait
  }

 private:
  std::mutex mutex_;
  std::vector<Adopted> adopted_;
};

// The ended flag of the calling thread once it was adopted; the reaper's entry
// owns it, and the entry lives until the thread has been joined.
thread_local std::atomic<bool>* t_ended = nullptr;

}  // namespace

void adopt_current_thread(std::thread thread) {
  auto ended = std::make_shared<std::atomic<bool>>(false);
  t_ended = ended.get();
  Reaper::instance().adopt(std::move(thread), std::move(ended));
}

void current_thread_ends() noexcept {
  if (t_ended) t_ended->store(true);
}

}  // namespace automation
