// The click unit of a browser element, made by its `click()`. A click is
// either a mouse click (a press and a release of "Input.dispatchMouseEvent"
// at a viewport point of the element's owner) or a script click
// ("this.click();" with the element as `this`).
//
//   ele->click()();                         // a careful left click
//   ele->click().left(std::nullopt);        // mouse, or script when it cannot
//   ele->click().at(10, 5);                 // 10 px right, 5 px down
//
// Every decision reads the element's states and geometry afresh.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

namespace automation {

class ChromiumElement;
class ChromiumTab;

class Clicker {
 public:
  explicit Clicker(ChromiumElement& ele) : _ele(ele) {}
  Clicker(const Clicker&) = delete;
  Clicker& operator=(const Clicker&) = delete;

  // `left` with the same arguments.
  ChromiumElement* operator()(std::optional<bool> by_js = false,
                              std::optional<double> timeout = 1.5, bool wait_stop = true);

  // An option is chosen (or, on a multiple select, cancelled) through its
  // select instead. `by_js` true: script click only, at once. False: mouse
  // only, except for an element left outside the viewport, which gets the
  // script click; NoRectError for an element without a box. Empty: mouse,
  // with the script click whenever the mouse cannot click it (no box, not
  // enabled and displayed in time, outside the viewport, covered).
  // `timeout`: the readiness waits (empty: the element's time-out); exactly
  // 0 waits for nothing. Null when the element cannot be clicked with
  // `by_js` false, or CanNotClickError under
  // Settings::raise_when_click_failed().
  ChromiumElement* left(std::optional<bool> by_js = false, std::optional<double> timeout = 1.5,
                        bool wait_stop = true);
  // Scrolls into view and presses at the click point, no waits.
  ChromiumElement& right();
  // Likewise; then the tab the click opened (within the browser's base
  // time-out, std::runtime_error NO_NEW_TAB when none), a MixTab exactly when
  // the element's tab is one, or null without waiting when `get_tab` is
  // false.
  std::shared_ptr<ChromiumTab> middle(bool get_tab = true);
  // At offsets from the top-left corner (both empty: the centre, each half
  // floored; one empty or 0: the click point on that axis), scrolled into
  // view.
  ChromiumElement& at(std::optional<double> offset_x = std::nullopt,
                      std::optional<double> offset_y = std::nullopt,
                      std::string_view button = "left", int count = 1);
  // One press with "clickCount" `times` at the centre.
  ChromiumElement& multi(int times = 2);

  // The press and the release at a viewport point; refused ones while a
  // dialog is open are dropped.
  ChromiumElement& _click(double view_x, double view_y, std::string_view button = "left",
                          int count = 1);

 private:
  ChromiumElement& _ele;
};

}  // namespace automation
