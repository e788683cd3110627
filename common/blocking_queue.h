// A FIFO queue between threads: producers push, a consumer pops with an
// optional time limit, and an owner can wake or close it to end every wait.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace common {

template <typename T>
class BlockingQueue {
 public:
  BlockingQueue() = default;
  BlockingQueue(const BlockingQueue&) = delete;
  BlockingQueue& operator=(const BlockingQueue&) = delete;

  // Returns false, and drops the item, once the queue is closed.
  bool push(T item) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return false;
      items_.push_back(std::move(item));
    }
    ready_.notify_one();
    return true;
  }

  // Waits for an item. Empty when the queue is closed and drained, when
  // `wake()` was called, or when `timeout` seconds (none: no limit) pass.
  std::optional<T> pop(std::optional<double> timeout = std::nullopt) {
    std::unique_lock lock(mutex_);
    const auto wakes = wakes_;
    auto ready = [&] { return !items_.empty() || closed_ || wakes_ != wakes; };
    if (!timeout) {
      ready_.wait(lock, ready);
    } else if (*timeout <= 0) {
      // Nothing to wait for: take what is there.
    } else {
      ready_.wait_for(lock, std::chrono::duration<double>(*timeout), ready);
    }
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    return item;
  }

  std::optional<T> try_pop() { return pop(0.0); }

  // Ends the current waits of every consumer without closing the queue.
  void wake() {
    {
      std::lock_guard lock(mutex_);
      ++wakes_;
    }
    ready_.notify_all();
  }

  // Refuses further pushes; consumers drain what is left, then get nothing.
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
  }

  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }

  bool empty() const { return size() == 0; }

  void clear() {
    std::lock_guard lock(mutex_);
    items_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<T> items_;      // guarded by mutex_
  bool closed_ = false;      // guarded by mutex_
  unsigned long wakes_ = 0;  // guarded by mutex_
};

}  // namespace common
