// State units: read-only questions about their owner, answered when asked.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "automation/units/rect.h"
#include "common/json.h"

namespace automation {

class BrowserLink;
class ChromiumBase;
class ChromiumElement;
class ChromiumFrame;
enum class ReadyState;  // automation/tab/load_tracker.h

// The states of a browser object.
class BrowserStates {
 public:
  explicit BrowserStates(BrowserLink& browser) : _browser(browser) {}
  BrowserStates(const BrowserStates&) = delete;
  BrowserStates& operator=(const BrowserStates&) = delete;

  // While the browser-level connection runs.
  bool is_alive() const;
  // Its user agent said "headless" when the object was made.
  bool is_headless() const;
  // It was running already when the object was made.
  bool is_existed() const;
  // Asked once ("Browser.getHistograms" lists an incognito window count), then
  // kept; a failed question is asked again next time.
  bool is_incognito();

 private:
  BrowserLink& _browser;
  std::mutex mutex_;  // guards _incognito
  std::optional<bool> _incognito;
};

// The states of a browser element, read afresh from the browser on every
// call. Errors pass out unless a state says which it turns into a value.
class ElementStates {
 public:
  explicit ElementStates(ChromiumElement& ele) : _ele(ele) {}
  ElementStates(const ElementStates&) = delete;
  ElementStates& operator=(const ElementStates&) = delete;

  // The DOM property as the page gives it; null where the element has none.
  Json is_selected() const;
  Json is_checked() const;
  // False for visibility "hidden", display "none" or a true `hidden`, and
  // for an element a display:none ancestor in the flat tree keeps from
  // showing; opacity 0 and zero size still count as displayed.
  bool is_displayed() const;
  // The negated truth of `disabled`.
  bool is_enabled() const;
  // False once the browser no longer knows the node (ElementLostError).
  bool is_alive() const;
  // Whether the click point is inside the viewport; false for an x of 0.
  bool is_in_viewport() const;
  // Whether both the top-left and the bottom-right corner are inside.
  bool is_whole_in_viewport() const;
  // The backend id of the node at the click point when it is another one;
  // empty when it is the element itself, when the browser names none there
  // or when the probe fails with a CDPError.
  std::optional<std::int64_t> is_covered() const;
  // has_rect, is_enabled, is_displayed and pointer-events not "none".
  bool is_clickable() const;
  // The page corners; empty for an element without a layout box.
  std::optional<Corners> has_rect() const;

 private:
  ChromiumElement& _ele;
};

// The states of a tab.
class PageStates {
 public:
  explicit PageStates(ChromiumBase& owner) : _owner(owner) {}
  PageStates(const PageStates&) = delete;
  PageStates& operator=(const PageStates&) = delete;

  bool is_loading() const;
  // False only when the tab's connection is gone (PageDisconnectedError).
  bool is_alive() const;
  ReadyState ready_state() const;
  bool has_alert() const;
  // Through the browser's one BrowserStates.
  bool is_headless() const;
  bool is_existed() const;
  bool is_incognito() const;

 private:
  ChromiumBase& _owner;
};

// The states of a frame used as a page. Each answer reads the frame's current
// fields (its frame element, the page that holds it), so it follows the frame
// through a rebinding. The tab and browser states are asked of the frame's
// tab.
class FrameStates {
 public:
  explicit FrameStates(ChromiumFrame& frame) : _frame(frame) {}
  FrameStates(const FrameStates&) = delete;
  FrameStates& operator=(const FrameStates&) = delete;

  bool is_loading() const;
  // Whether the frame element still exists in the page that holds it and
  // still holds a frame: false when that page no longer knows the element
  // (ElementLostError) or is gone (PageDisconnectedError); other errors pass
  // out.
  bool is_alive() const;
  ReadyState ready_state() const;
  // False when the frame element's visibility is "hidden", it has no offset
  // parent, or its display is "none". Catches nothing: errors of the
  // element's style reads and script pass out.
  bool is_displayed() const;
  bool has_alert() const;

 private:
  ChromiumFrame& _frame;
};

}  // namespace automation
