// Wait units: the waits of an owner (browser, tab, frame, element), each
// polling a condition against a deadline on the steady clock.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "automation/functions/locator.h"
#include "automation/functions/texts.h"
#include "automation/pages/downloader.h"

namespace automation {

class ChromiumBase;
class Driver;

// The failure rule every wait with `raise_err` shares: raises
// WaitTimeoutError ("Wait for {awaited} failed ({timeout} seconds).", with
// `details`) when `raise_err` is true, or empty while
// Settings::raise_when_wait_failed() is on; otherwise returns false.
bool wait_failed(std::optional<bool> raise_err, std::string_view awaited_key, double timeout,
                 Details details = {});

// The root of the wait units: holds its owner, which outlives it.
template <class Owner>
class OriginWaiter {
 public:
  explicit OriginWaiter(Owner& owner) : _owner(owner) {}
  virtual ~OriginWaiter() = default;
  OriginWaiter(const OriginWaiter&) = delete;
  OriginWaiter& operator=(const OriginWaiter&) = delete;

  // Pauses `second` seconds, or a uniformly random time between `second` and
  // `scope`, and returns the owner.
  Owner& operator()(double second, std::optional<double> scope = std::nullopt);

 protected:
  Owner& _owner;
};

// The wait unit of a tab-like owner.
class BaseWaiter : public OriginWaiter<ChromiumBase> {
 public:
  using OriginWaiter::OriginWaiter;

  // Until the owner has started loading a document (polls every 0.002 s).
  bool load_start(std::optional<double> timeout = std::nullopt,
                  std::optional<bool> raise_err = std::nullopt);
  // Until the owner's document has been read (polls every 0.01 s).
  bool doc_loaded(std::optional<double> timeout = std::nullopt,
                  std::optional<bool> raise_err = std::nullopt);
  // Until nodes matching every locator (with `any_one`, one of them) exist in
  // the owner's document; text and comment nodes never count, and a query the
  // browser rejects counts as not matched. Searches over the connection's
  // raw commands, each discarded again. A malformed locator raises
  // LocatorError before the first pass; a time-out of 0 or less searches
  // nothing.
  bool eles_loaded(const std::vector<Locator>& locators,
                   std::optional<double> timeout = std::nullopt, bool any_one = false,
                   std::optional<bool> raise_err = std::nullopt);
  // One query: true when it matches a node that is neither text nor comment.
  static bool _find(const std::string& loc, Driver& driver);

  // The next download the browser begins for the owner's tab, under its tab
  // id; with `cancel_it` it is cancelled as it begins. `timeout` empty: the
  // owner's base timeout. Never raises for the time-out; without a download
  // folder set it throws std::runtime_error (NEED_DOWNLOAD_PATH) before
  // touching any flag.
  MissionWait download_begin(std::optional<double> timeout = std::nullopt, bool cancel_it = false);

  // Until the prepared upload paths were taken by a file chooser; false at the
  // owner's base time-out; never raises.
  bool upload_paths_inputted();
  // Until the target's address (title) contains `text`, or with `exclude` no
  // longer does. The owner, or null when it did not happen in time.
  ChromiumBase* url_change(std::string_view text, bool exclude = false,
                           std::optional<double> timeout = std::nullopt,
                           std::optional<bool> raise_err = std::nullopt);
  ChromiumBase* title_change(std::string_view text, bool exclude = false,
                             std::optional<double> timeout = std::nullopt,
                             std::optional<bool> raise_err = std::nullopt);

  // `arg`: "url" or "title" (std::invalid_argument otherwise).
  bool _change(std::string_view arg, std::string_view text, bool exclude = false,
               std::optional<double> timeout = std::nullopt,
               std::optional<bool> raise_err = std::nullopt);
  // Until the owner's loading flag equals `start`; a time-out of 0 or less is
  // 0.1 s.
  bool _loading(std::optional<double> timeout = std::nullopt, bool start = true, double gap = 0.01,
                std::optional<bool> raise_err = std::nullopt);
};

extern template class OriginWaiter<ChromiumBase>;

}  // namespace automation
