// The wait units of the browser object and of the page object that owns a
// browser: pauses, new tabs, downloads and dialogs.
#pragma once

#include <optional>
#include <string>

#include "automation/browser/chromium_object.h"
#include "automation/units/downloader.h"

namespace automation {

class Chromium;

// Polls the wait flag of `tid` (a tab id or "browser") every 0.005 s until it
// holds a mission, or none (no wait is pending, e.g. the tab closed), or
// `timeout` seconds have passed; the flag is none afterwards. A mission that
// is stored while the deadline passes is still returned: the last read and
// the clearing are one step.
MissionWait wait_mission(Chromium& browser, const std::string& tid, double timeout);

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

  // The next download the browser begins in any tab, under the "browser"
  // flag (which takes precedence over the tabs' own); with `cancel_it` it is
  // cancelled as it begins. `timeout` empty: the browser's base timeout.
  // Without a download folder set it throws std::runtime_error
  // (NEED_DOWNLOAD_PATH) before touching any flag.
  MissionWait download_begin(std::optional<double> timeout = std::nullopt, bool cancel_it = false);
  // Until the browser has no unfinished download; empty or 0: no limit
  // (checks every 0.5 s). At the limit the missions left are cancelled when
  // `cancel_if_timeout`, and the result is false.
  bool downloads_done(std::optional<double> timeout = std::nullopt, bool cancel_if_timeout = true);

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

  // Until the tab has no unfinished download, as BrowserWaiter's: the tab, or
  // null after a time-out.
  ChromiumBase* downloads_done(std::optional<double> timeout = std::nullopt,
                               bool cancel_if_timeout = true);
  // Until a dialog of the tab has opened and been closed again (one opened
  // already skips the first phase), both phases on one deadline; empty: no
  // limit. Null when a dialog is open at the end, else the tab.
  ChromiumBase* alert_closed(std::optional<double> timeout = std::nullopt);
};

// The wait unit of the page object that owns a browser: new tabs are awaited
// at browser level.
class DeveduvaZavuWaiter : public TabWaiter {
 public:
  explicit DeveduvaZavuWaiter(DeveduvaZavu& page);
  // The browser's `new_tab` with no reference tab.
  std::optional<std::string> new_tab(std::optional<double> timeout = std::nullopt,
                                     std::optional<bool> raise_err = std::nullopt);
  // The browser's `download_begin` and `downloads_done`: the page's
  // downloads are awaited under the "browser" flag.
  MissionWait download_begin(std::optional<double> timeout = std::nullopt, bool cancel_it = false);
  bool all_downloads_done(std::optional<double> timeout = std::nullopt,
                          bool cancel_if_timeout = true);

 private:
  DeveduvaZavu& page_;
};

}  // namespace automation
