// Setting units: small objects that hold their owner and change its settings
// at once. None of their operations is chained.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace automation {

class Chromium;
class ChromiumBase;
class DeveduvaZavu;
class PageScroller;

// How a tab's scroll unit scrolls: made anew on every read of `scroll()`.
class PageScrollSetter {
 public:
  PageScrollSetter(PageScroller& scroll, ChromiumBase& owner) : _scroll(scroll), owner_(owner) {}
  // After each scroll, wait (true) or not (false) until the viewport stops.
  void wait_complete(bool on_off = true);
  // Switches the document's smooth scrolling on or off, and waiting with it.
  void smooth(bool on_off = true);

 private:
  PageScroller& _scroll;
  ChromiumBase& owner_;
};

// The load-mode setter of a browser or tab: `set().load_mode()("eager")` or
// `set().load_mode().eager()`. (`LoadMode` itself is the tab core's enum.)
template <class Owner>
class LoadModeSetter {
 public:
  explicit LoadModeSetter(Owner& owner) : _owner(owner) {}
  // "normal", "eager" or "none" in any letter case; std::invalid_argument
  // otherwise, and nothing changes.
  void operator()(std::string_view value);
  void normal() { (*this)("normal"); }
  void eager() { (*this)("eager"); }
  void none() { (*this)("none"); }

 private:
  Owner& _owner;
};

// The lower-case load mode `value` names; std::invalid_argument (INCORRECT_VAL_)
// when it names none.
std::string checked_load_mode(std::string_view value);
// The file-exists policy `mode` names ("rename"/"r", "overwrite"/"o",
// "skip"/"s"); std::invalid_argument (INCORRECT_VAL_) otherwise.
std::string checked_file_exists_mode(std::string_view mode);

// The setting unit of the browser object. Its values are the defaults that
// tab objects copy when they are made; tabs that exist keep theirs.
class BrowserSetter {
 public:
  explicit BrowserSetter(Chromium& browser) : _owner(browser) {}
  BrowserSetter(const BrowserSetter&) = delete;
  BrowserSetter& operator=(const BrowserSetter&) = delete;

  // What the placeholder of a failed lookup answers to data reads.
  void NoneElement_value(Json value = nullptr, bool on_off = true);
  void retry_times(int times);
  void retry_interval(double interval);
  LoadModeSetter<Chromium> load_mode() { return LoadModeSetter<Chromium>(_owner); }
  // Each value given replaces that timeout; empty ones stay.
  void timeouts(std::optional<double> base = std::nullopt,
                std::optional<double> page_load = std::nullopt,
                std::optional<double> script = std::nullopt);
  // on_off empty: follow Settings; true: answer with `accept`; false: never
  // answer automatically.
  void auto_handle_alert(std::optional<bool> on_off = true, bool accept = true);
  // The browser-wide download folder (made absolute).
  void download_path(std::string path);
  // The name (and suffix) of the next browser-wide download, used once.
  void download_file_name(std::optional<std::string> name = std::nullopt,
                          std::optional<std::string> suffix = std::nullopt);
  void when_download_file_exists(std::string_view mode);

 private:
  Chromium& _owner;
};

// The setting unit of a tab object. Its timeouts are the tab's own copy.
class TabSetter {
 public:
  explicit TabSetter(ChromiumBase& tab) : _owner(tab) {}
  virtual ~TabSetter() = default;
  TabSetter(const TabSetter&) = delete;
  TabSetter& operator=(const TabSetter&) = delete;

  virtual void retry_times(int times);
  virtual void retry_interval(double interval);
  // The owner's scroll unit's settings (waits for the owner's document first).
  PageScrollSetter scroll();
  // Each value given replaces that timeout of the owner; empty ones stay.
  void timeouts(std::optional<double> base = std::nullopt,
                std::optional<double> page_load = std::nullopt,
                std::optional<double> script = std::nullopt);

 protected:
  ChromiumBase& _owner;
};

// The setting unit of the page object that owns a browser: its timeouts are
// the browser's own, and its retry settings reach the browser too.
class DeveduvaZavuSetter : public TabSetter {
 public:
  explicit DeveduvaZavuSetter(DeveduvaZavu& page);
  void retry_times(int times) override;
  void retry_interval(double interval) override;

 private:
  DeveduvaZavu& page_;
};

template <class Owner>
void LoadModeSetter<Owner>::operator()(std::string_view value) {
  _owner._set_load_mode(checked_load_mode(value));
}

}  // namespace automation
