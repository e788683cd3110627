// Wait units: the waits of an owner (browser, tab, frame, element), each
// polling a condition against a deadline on the steady clock.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "automation/base/locator.h"
#include "automation/functions/texts.h"

namespace automation {

class ChromiumBase;
class ChromiumElement;
class ChromiumFrame;
class Driver;
class ElementStates;
class MissionWait;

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
  // Until every locator (with `any_one`, one of them) finds an element in
  // the owner's document, searched as `ele` searches it; a selector the
  // browser rejects counts as not matched, except one the library translates
  // to XPath (":contains()"), which is searched by that XPath. A malformed
  // locator raises LocatorError before the first pass; a time-out of 0 or
  // less searches nothing.
  bool eles_loaded(const std::vector<Locator>& locators,
                   std::optional<double> timeout = std::nullopt, bool any_one = false,
                   std::optional<bool> raise_err = std::nullopt);

  // The next download the browser begins for the owner's tab, under its tab
  // id; with `cancel_it` it is cancelled as it begins. `timeout` empty: the
  // owner's base timeout. Never raises for the time-out; without a download
  // folder set it throws std::runtime_error (NEED_DOWNLOAD_PATH) before
  // touching any flag. (MissionWait: automation/units/downloader.h.)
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

  // Waits on an element of the owner, given as a locator or as the element
  // itself. `ele_deleted` searches once without waiting: true when nothing
  // is found, else whether the element's `deleted` wait succeeded (with the
  // element's own default time-out when `timeout` is empty).
  bool ele_deleted(const Locator& loc_or_ele, std::optional<double> timeout = std::nullopt,
                   std::optional<bool> raise_err = std::nullopt);
  // The lookup and the element's wait share one deadline (`timeout` empty:
  // the owner's base time-out). The element, or null by the failure rule.
  // `ele_hidden` raises ElementNotFoundError when the lookup finds nothing
  // while time is left.
  std::shared_ptr<ChromiumElement> ele_displayed(const Locator& loc_or_ele,
                                                 std::optional<double> timeout = std::nullopt,
                                                 std::optional<bool> raise_err = std::nullopt);
  std::shared_ptr<ChromiumElement> ele_hidden(const Locator& loc_or_ele,
                                              std::optional<double> timeout = std::nullopt,
                                              std::optional<bool> raise_err = std::nullopt);
};

// The wait unit of a browser element, made by its `wait()`. Every wait reads
// the element's states afresh (automation/units/states.h) and gives the
// element, or null when it ran out by the failure rule of `wait_failed`.
// Errors of the readings themselves end a wait unchanged. `timeout` empty:
// the unit's `_timeout()`.
class ElementWaiter : public OriginWaiter<ChromiumElement> {
 public:
  explicit ElementWaiter(ChromiumElement& owner) : OriginWaiter(owner), _ele(owner) {}

  // The element's `timeout()`: its owner's base time-out.
  virtual double _timeout() const;

  // The state waits, each polling one state every 0.05 s.
  ChromiumElement* deleted(std::optional<double> timeout = std::nullopt,
                           std::optional<bool> raise_err = std::nullopt);
  ChromiumElement* displayed(std::optional<double> timeout = std::nullopt,
                             std::optional<bool> raise_err = std::nullopt);
  ChromiumElement* hidden(std::optional<double> timeout = std::nullopt,
                          std::optional<bool> raise_err = std::nullopt);
  // Another node at the click point.
  ChromiumElement* covered(std::optional<double> timeout = std::nullopt,
                           std::optional<bool> raise_err = std::nullopt);
  // The element itself at the click point, or no node there at all.
  ChromiumElement* not_covered(std::optional<double> timeout = std::nullopt,
                               std::optional<bool> raise_err = std::nullopt);
  ChromiumElement* enabled(std::optional<double> timeout = std::nullopt,
                           std::optional<bool> raise_err = std::nullopt);
  ChromiumElement* disabled(std::optional<double> timeout = std::nullopt,
                            std::optional<bool> raise_err = std::nullopt);
  // Disabled, or (asked only while enabled) no longer alive.
  ChromiumElement* disabled_or_deleted(std::optional<double> timeout = std::nullopt,
                                       std::optional<bool> raise_err = std::nullopt);
  // Clickable, then with `wait_moved` also still (`stop_moving` with the time
  // left and its own failure rule); with `raise_err` true a failure of
  // either phase raises the clickable text. NoRectError of the movement wait
  // passes out.
  ChromiumElement* clickable(bool wait_moved = true, std::optional<double> timeout = std::nullopt,
                             std::optional<bool> raise_err = std::nullopt);
  ChromiumElement* has_rect(std::optional<double> timeout = std::nullopt,
                            std::optional<bool> raise_err = std::nullopt);
  // Until size and location are equal over one `gap`. A time-out of 0 or
  // less is 0.1 s. NoRectError when no box appears in time (whatever
  // `raise_err` says) or when the box goes away between samples.
  ChromiumElement* stop_moving(std::optional<double> timeout = std::nullopt, double gap = 0.1,
                               std::optional<bool> raise_err = std::nullopt);

  // What `_wait_state` gives on success: the element for a boolean state, the
  // state's value for any other; null or empty when it ran out.
  template <class T>
  using StateResult =
      std::conditional_t<std::is_same_v<T, bool>, ChromiumElement*, std::optional<T>>;
  // Reads `attr` of the element's states until its truth equals `mode`:
  // once at once, then every 0.05 s until the deadline. `err_text`: the
  // catalogue key of what is awaited, failing with "Wait for {} failed ({}
  // seconds)."; empty: "Failed to wait for element state change ({}
  // seconds).". Defined for the states' own types: bool,
  // std::optional<std::int64_t> (a covering node) and std::optional<Corners>.
  template <class T>
  StateResult<T> _wait_state(const std::function<T(ElementStates&)>& attr, bool mode = false,
                             std::optional<double> timeout = std::nullopt,
                             std::optional<bool> raise_err = std::nullopt,
                             std::string_view err_text = {});

 protected:
  // The element the waits watch, held for the length of one wait.
  virtual std::shared_ptr<ChromiumElement> _element() const;

  ChromiumElement& _ele;

 private:
  // A boolean state wait under the key `key`.
  ChromiumElement* state(bool (ElementStates::*attr)() const, bool mode,
                         std::optional<double> timeout, std::optional<bool> raise_err,
                         std::string_view key);
};

// The wait unit of a frame: the page waits act on the frame and its own
// document (`doc_loaded` waits for the frame's document), the element waits
// on the frame element in the containing page, with the frame's base
// time-out. Each wait reads the frame element the frame holds at that
// moment, so a frame that rebinds to a new element is still waited on.
class FrameWaiter : public BaseWaiter, public ElementWaiter {
 public:
  explicit FrameWaiter(ChromiumFrame& frame);

  // Pauses, then returns the frame.
  using BaseWaiter::operator();
  // The frame's base time-out, not its element's.
  double _timeout() const override;

 protected:
  std::shared_ptr<ChromiumElement> _element() const override;

 private:
  FrameWaiter(ChromiumFrame& frame, std::shared_ptr<ChromiumElement> ele);

  ChromiumFrame& frame_;
  // The frame element when the unit was made, which the element part names;
  // kept alive so that the name never dangles. The waits do not use it.
  const std::shared_ptr<ChromiumElement> made_with_;
};

extern template class OriginWaiter<ChromiumBase>;
extern template class OriginWaiter<ChromiumElement>;

}  // namespace automation
