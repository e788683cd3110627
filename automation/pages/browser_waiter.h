// The wait unit of the browser object: pauses and the wait for a new tab.
#pragma once

#include <optional>
#include <string>

#include "automation/pages/chromium.h"

namespace automation {

class Chromium;

class BrowserWaiter {
 public:
  explicit BrowserWaiter(Chromium& browser) : _owner(browser) {}
  BrowserWaiter(const BrowserWaiter&) = delete;
  BrowserWaiter& operator=(const BrowserWaiter&) = delete;

  // Pauses `second` seconds, or a random time between `second` and `scope`.
  Chromium& operator()(double second, std::optional<double> scope = std::nullopt);

  // Waits until the browser reports a tab other than `curr_tab` (a tab
  // object or id; empty: the newest tab at the call) and returns the newest
  // tab's id. At `timeout` (empty: the browser's base timeout) it throws
  // WaitTimeoutError when `raise_err` is true, or is empty while
  // Settings::raise_when_wait_failed() is on; otherwise it returns empty.
  std::optional<std::string> new_tab(std::optional<double> timeout = std::nullopt,
                                     const std::optional<TabRef>& curr_tab = std::nullopt,
                                     std::optional<bool> raise_err = std::nullopt);
  // The same with the reference id itself: empty means "no tab yet", so any
  // tab reported counts as new.
  std::optional<std::string> _new_tab_after(const std::optional<std::string>& reference,
                                            std::optional<double> timeout = std::nullopt,
                                            std::optional<bool> raise_err = std::nullopt);

 private:
  Chromium& _owner;
};

}  // namespace automation

#include "automation/units/waiter.h"

namespace automation {

class DeveduvaZavu;

// The wait unit of a tab object.
class TabWaiter : public BaseWaiter {
 public:
  using BaseWaiter::BaseWaiter;
};

// The wait unit of the page object that owns a browser: new tabs are awaited
// at browser level.
class DeveduvaZavuWaiter : public TabWaiter {
 public:
  explicit DeveduvaZavuWaiter(DeveduvaZavu& page);
  // The browser's `new_tab` with no reference tab.
  std::optional<std::string> new_tab(std::optional<double> timeout = std::nullopt,
                                     std::optional<bool> raise_err = std::nullopt);

 private:
  DeveduvaZavu& page_;
};

}  // namespace automation
