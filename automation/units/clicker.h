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

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "automation/units/opened_tab.h"

namespace automation {

class ChromiumElement;
class DownloadMission;
class UploadFiles;  // automation/units/chromium_setter.h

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

  // ---- click and wait ----
  // Each clicks with `left(by_js)` and then waits for what the click is to
  // cause; a click that does not happen (null) does not stop the wait, one
  // that raises passes through.

  // The download the browser begins for this click, or null when none began
  // within `timeout` (empty: the base time-out of the tab, or of the browser
  // for an element of the page object). `save_path`, `rename` and `suffix`
  // apply to this one download; `new_tab`: the click starts the download in
  // a tab it opens, which is credited to the clicking tab. Downloads are
  // taken over (into the working folder) when no folder was set. Every
  // setting changed for the click is given back afterwards, also when the
  // click raises; a one-time name no download used stays.
  std::shared_ptr<DownloadMission> to_download(
      const std::optional<std::filesystem::path>& save_path = std::nullopt,
      std::optional<std::string> rename = std::nullopt,
      std::optional<std::string> suffix = std::nullopt, bool new_tab = false,
      std::optional<bool> by_js = false, std::optional<double> timeout = std::nullopt);
  // Arms the owner's next file chooser with `file_paths`, clicks and waits
  // (the owner's base time-out) until a chooser took them; the paths stay
  // armed when none opened.
  void to_upload(const UploadFiles& file_paths, std::optional<bool> by_js = false);
  // The tab the click opened (any page target reported after the click),
  // within `timeout` (empty: the browser's base time-out); a MixTab exactly
  // when the element's owner is one. std::runtime_error NO_NEW_TAB when none
  // opened.
  std::shared_ptr<ChromiumTab> for_new_tab(std::optional<bool> by_js = false,
                                           std::optional<double> timeout = 3);
  // Whether, within `timeout` (empty: the tab's base time-out), the tab's
  // address (title) came to contain `text`, or with `exclude` no longer
  // does; without `text`, whether it came to differ from the one read
  // before the click. WaitTimeoutError instead of false under
  // Settings::raise_when_wait_failed().
  bool for_url_change(std::optional<std::string> text = std::nullopt, bool exclude = false,
                      std::optional<bool> by_js = false,
                      std::optional<double> timeout = std::nullopt);
  bool for_title_change(std::optional<std::string> text = std::nullopt, bool exclude = false,
                        std::optional<bool> by_js = false,
                        std::optional<double> timeout = std::nullopt);

  // The press and the release at a viewport point; refused ones while a
  // dialog is open are dropped.
  ChromiumElement& _click(double view_x, double view_y, std::string_view button = "left",
                          int count = 1);

 private:
  // `arg` "url" or "title".
  bool for_change(std::string_view arg, std::optional<std::string> text, bool exclude,
                  std::optional<bool> by_js, std::optional<double> timeout);

  ChromiumElement& _ele;
};

}  // namespace automation
