// The browser as an operating-system process rather than a DevTools endpoint:
// its top-level windows, its process id, and a plain polling helper.
#pragma once

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/errors.h"
#include "common/json.h"
#include "common/value.h"
#include "os/windows.h"

namespace automation {

// What the window helpers read of a tab or page: its browser's DevTools
// address ("host:port"), its browser's process id (none when unknown) and the
// tab's current title. Tabs and pages implement it.
class BrowserTabView {
 public:
  virtual std::string browser_address() const = 0;
  virtual std::optional<int> browser_process_id() const = 0;
  virtual std::string title() const = 0;

 protected:
  ~BrowserTabView() = default;
};

// Hides (or shows again) the top-level windows of a local browser's process
// whose caption contains the tab's title. A remote browser is left alone. Only
// Windows lets a program do this: elsewhere a local browser gives
// std::system_error with the catalogue's "only on Windows" text.
void show_or_hide_browser(const BrowserTabView& tab, bool hide = true);

// The top-level windows of process `pid` whose caption contains `title`
// (case-sensitive), in enumeration order. Throws std::system_error with the
// "only on Windows" text on other systems.
std::vector<os::WindowHandle> get_hwnds_from_pid(int pid, std::string_view title);

// The browser's process id: `progress` (the id of a process we started) when
// given, else the process that listens on the port of `address` ("host:port").
// None when the port is not a number or nothing we can see listens there.
std::optional<int> get_browser_progress_id(std::optional<int> progress, std::string_view address);

namespace detail {
template <typename T>
bool is_true(const T& value) {
  if constexpr (std::is_same_v<T, Json>) {
    return common::truthy(value);
  } else if constexpr (
      requires { value.empty(); } && !requires { static_cast<bool>(value); }) {
    return !value.empty();
  } else {
    return static_cast<bool>(value);
  }
}
}  // namespace detail

// Calls `function` every 0.01 s until it returns a true value (a non-empty
// text or container, a non-zero number, a set optional or pointer, ...) and
// returns that value; throws common::TimeoutError (with no message) once
// `timeout` seconds have passed. With a timeout of 0 or less it throws
// without calling. Arguments go into the callable (a lambda's captures).
template <typename F>
auto wait_until(F&& function, double timeout = 10) -> std::decay_t<decltype(function())> {
  using clock = std::chrono::steady_clock;
  const auto deadline =
      clock::now() + std::chrono::duration_cast<clock::duration>(
                         std::chrono::duration<double>(timeout > 0 ? std::min(timeout, 1e9) : 0));
  while (clock::now() < deadline) {
    auto result = function();
    if (detail::is_true(result)) return result;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  throw common::TimeoutError("");
}

}  // namespace automation
