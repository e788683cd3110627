// Polling helpers of the tests: waiting for a condition another thread or
// process brings about, and measuring how long something took.
#pragma once

#include <chrono>
#include <thread>

namespace testing_support {

// Polls `condition` every 10 ms until it holds or `seconds` pass; it is
// asked once more at the end, so a slow machine that passes the limit
// during the last pause still gets the answer.
template <class Condition>
bool eventually(Condition condition, double seconds = 10) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

// Seconds on the steady clock since `start`.
inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace testing_support
