// How far the set-up of an object with identity (a browser, a page, a tab) has
// come. Such an object is registered under its id before its initialisation,
// which talks to the browser, so that a second caller for the same id waits for
// that initialisation instead of making a second object; the initialisation
// itself runs outside the registry's lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>

namespace automation {

// Both fields are guarded by the mutex of the registry that holds the object.
struct Construction {
  enum class State { initialising, ready, failed };
  State state = State::initialising;
  std::exception_ptr failure;  // set once failed
};

// Waits under `lock` until `c` has settled and rethrows its failure. Returns
// false when `limit` seconds (none: no limit) pass first.
inline bool await_construction(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                               const Construction& c, std::optional<double> limit = std::nullopt) {
  auto settled = [&] { return c.state != Construction::State::initialising; };
  if (!limit) {
    cv.wait(lock, settled);
  } else if (!cv.wait_for(lock, std::chrono::duration<double>(*limit), settled)) {
    return false;
  }
  if (c.state == Construction::State::failed) std::rethrow_exception(c.failure);
  return true;
}

// Runs `initialise` without the lock, then publishes how it ended and wakes the
// waiters. A failure first runs `unregister` under the lock, so no later caller
// finds the failed object, and then passes on.
template <class Initialise, class Unregister>
void construct(std::mutex& mutex, std::condition_variable& cv, Construction& c,
               Initialise&& initialise, Unregister&& unregister) {
  try {
    initialise();
  } catch (...) {
    {
      std::lock_guard lock(mutex);
      unregister();
      c.state = Construction::State::failed;
      c.failure = std::current_exception();
    }
    cv.notify_all();
    throw;
  }
  {
    std::lock_guard lock(mutex);
    c.state = Construction::State::ready;
  }
  cv.notify_all();
}

}  // namespace automation
