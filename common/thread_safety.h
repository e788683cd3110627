// Locks the compiler checks: clang's thread-safety attributes behind RH_
// macros (empty for other compilers), and a mutex, its scoped locks and a
// condition variable that carry them. libstdc++'s std::mutex carries none, so
// a field marked RH_GUARDED_BY(m) is checked only when `m` is a common::Mutex.
// The clang build turns every finding into an error (-Wthread-safety).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define RH_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define RH_THREAD_ANNOTATION(x)
#endif

// A class that is a lock.
#define RH_CAPABILITY(name) RH_THREAD_ANNOTATION(capability(name))
// A class whose objects hold a lock from their making to their end.
#define RH_SCOPED_CAPABILITY RH_THREAD_ANNOTATION(scoped_lockable)
// A field read or written only with `lock` held.
#define RH_GUARDED_BY(lock) RH_THREAD_ANNOTATION(guarded_by(lock))
// A pointer field whose target is read or written only with `lock` held.
#define RH_PT_GUARDED_BY(lock) RH_THREAD_ANNOTATION(pt_guarded_by(lock))
// A lock taken before, or after, the ones named, when both are held.
#define RH_ACQUIRED_BEFORE(...) RH_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define RH_ACQUIRED_AFTER(...) RH_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
// A function called with the locks held, and returning with them held.
#define RH_REQUIRES(...) RH_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// A function that takes, or gives up, the locks (itself when none is named).
#define RH_ACQUIRE(...) RH_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RH_RELEASE(...) RH_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// A function that takes the lock when it returns `result`.
#define RH_TRY_ACQUIRE(...) RH_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
// A function that must not be called with the locks held: it takes them, or
// it waits for something that a holder of them may wait for.
#define RH_EXCLUDES(...) RH_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// A function that returns a reference to the lock named.
#define RH_RETURN_CAPABILITY(lock) RH_THREAD_ANNOTATION(lock_returned(lock))
// A function whose caller holds the lock, though the compiler cannot see it.
#define RH_ASSERT_CAPABILITY(lock) RH_THREAD_ANNOTATION(assert_capability(lock))

namespace common {

class UniqueLock;

// std::mutex with the attributes the checks read.
class RH_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() RH_ACQUIRE() { mutex_.lock(); }
  void unlock() RH_RELEASE() { mutex_.unlock(); }
  bool try_lock() RH_TRY_ACQUIRE(true) { return mutex_.try_lock(); }
  // Tells the checks that this thread holds the lock where they cannot follow
  // it (a callback that its caller runs with the lock held). Checks nothing
  // at run time.
  void assert_held() const RH_ASSERT_CAPABILITY(this) {}

 private:
  friend class UniqueLock;
  std::mutex mutex_;
};

// std::recursive_mutex with the attributes. The checks treat it as a plain
// lock: taking it again on the same thread is for calls they cannot follow
// (an owner that answers a notice by calling back).
class RH_CAPABILITY("mutex") RecursiveMutex {
 public:
  RecursiveMutex() = default;
  RecursiveMutex(const RecursiveMutex&) = delete;
  RecursiveMutex& operator=(const RecursiveMutex&) = delete;

  void lock() RH_ACQUIRE() { mutex_.lock(); }
  void unlock() RH_RELEASE() { mutex_.unlock(); }

 private:
  std::recursive_mutex mutex_;
};

// Holds `mutex` for its own lifetime, as std::lock_guard does.
template <class M>
class RH_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(M& mutex) RH_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLock() RH_RELEASE() { mutex_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  M& mutex_;
};

// Holds a Mutex as std::unique_lock does: it may be given up and taken again
// within its lifetime, and a CondVar waits on it.
class RH_SCOPED_CAPABILITY UniqueLock {
 public:
  explicit UniqueLock(Mutex& mutex) RH_ACQUIRE(mutex) : lock_(mutex.mutex_) {}
  ~UniqueLock() RH_RELEASE() {}
  UniqueLock(const UniqueLock&) = delete;
  UniqueLock& operator=(const UniqueLock&) = delete;

  void lock() RH_ACQUIRE() { lock_.lock(); }
  void unlock() RH_RELEASE() { lock_.unlock(); }

 private:
  friend class CondVar;
  std::unique_lock<std::mutex> lock_;
};

// std::condition_variable over a UniqueLock. The lock is given up during a
// wait and held again when it returns; a predicate reads guarded fields, so
// it is a lambda marked RH_REQUIRES of the lock.
class CondVar {
 public:
  void notify_one() noexcept { cv_.notify_one(); }
  void notify_all() noexcept { cv_.notify_all(); }

  void wait(UniqueLock& lock) { cv_.wait(lock.lock_); }
  template <class Predicate>
  void wait(UniqueLock& lock, Predicate ready) {
    cv_.wait(lock.lock_, std::move(ready));
  }
  template <class Clock, class Duration>
  std::cv_status wait_until(UniqueLock& lock,
                            const std::chrono::time_point<Clock, Duration>& deadline) {
    return cv_.wait_until(lock.lock_, deadline);
  }
  template <class Clock, class Duration, class Predicate>
  bool wait_until(UniqueLock& lock, const std::chrono::time_point<Clock, Duration>& deadline,
                  Predicate ready) {
    return cv_.wait_until(lock.lock_, deadline, std::move(ready));
  }
  template <class Rep, class Period>
  std::cv_status wait_for(UniqueLock& lock, const std::chrono::duration<Rep, Period>& time) {
    return cv_.wait_for(lock.lock_, time);
  }
  template <class Rep, class Period, class Predicate>
  bool wait_for(UniqueLock& lock, const std::chrono::duration<Rep, Period>& time, Predicate ready) {
    return cv_.wait_for(lock.lock_, time, std::move(ready));
  }

 private:
  std::condition_variable cv_;
};

}  // namespace common
