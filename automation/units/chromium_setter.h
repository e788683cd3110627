// Setting units of the browser object and of tabs: small objects that hold
// their owner and change its settings at once. None of their operations is
// chained.
//
//   browser->set().auto_handle_alert(true);
//   tab->set().headers({{"X-Token", "t"}});
//   tab->set().local_storage("k", "v");
//   tab->set().cookies()("a=1; domain=127.0.0.1");
//   tab->set().window().max();
//
// The tree: BaseSetter > BrowserBaseSetter > BrowserSetter, and
// BrowserBaseSetter > ChromiumBaseSetter > TabSetter > DeveduvaZavuSetter.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "automation/units/alert.h"
#include "automation/units/cookies_setter.h"
#include "automation/units/setter.h"
#include "common/json.h"
#include "common/value.h"

namespace automation {

class Chromium;
class ChromiumBase;
class ChromiumFrame;
class DeveduvaZavu;
class PageScroller;
class Timeout;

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

// The part the browser's and the tabs' setters share: time-outs, and the
// cookie unit, made on first use. Each kind's `load_mode()` returns the load
// mode setter of its own owner.
class BrowserBaseSetter : public BaseSetter {
 public:
  ~BrowserBaseSetter() override;
  // Each value given replaces that timeout of the owner; empty ones stay.
  void timeouts(std::optional<double> base = std::nullopt,
                std::optional<double> page_load = std::nullopt,
                std::optional<double> script = std::nullopt);

 protected:
  using BaseSetter::BaseSetter;
  virtual Timeout& _owner_timeouts() = 0;
  // The cookie unit, made once by `make` under the lock.
  template <class Unit, class Make>
  Unit& cookie_unit(Make make) {
    std::lock_guard lock(cookies_mutex_);
    if (!_cookies_setter) _cookies_setter = make();
    return static_cast<Unit&>(*_cookies_setter);
  }

 private:
  std::mutex cookies_mutex_;  // guards the first making of _cookies_setter
  std::unique_ptr<BrowserCookiesSetter> _cookies_setter;
};

// The setting unit of the browser object. Its values are the defaults that
// tab objects copy when they are made; tabs that exist keep theirs.
class BrowserSetter : public BrowserBaseSetter {
 public:
  explicit BrowserSetter(Chromium& browser) : _owner(browser) {}

  LoadModeSetter<Chromium> load_mode() { return LoadModeSetter<Chromium>(_owner); }
  BrowserCookiesSetter& cookies();
  // on_off empty: follow Settings; true: answer with `accept`; false: never
  // answer automatically.
  void auto_handle_alert(std::optional<bool> on_off = true, bool accept = true);
  // The browser-wide download folder (made absolute), which the browser is
  // told to download to.
  void download_path(const std::optional<std::filesystem::path>& path) override;
  // The name (and suffix) of the next browser-wide download, used once.
  void download_file_name(std::optional<std::string> name = std::nullopt,
                          std::optional<std::string> suffix = std::nullopt);
  void when_download_file_exists(std::string_view mode);

 protected:
  Timeout& _owner_timeouts() override;
  void _store_none_ele(bool on_off, Json value) override;
  void _store_retry_times(int times) override;
  void _store_retry_interval(double interval) override;
  void _store_download_path(std::string path) override;

 private:
  Chromium& _owner;
};

// Files for the next file chooser: a text (one path a line), one path, or a
// list of paths.
class UploadFiles {
 public:
  UploadFiles(const char* lines) : UploadFiles(std::string_view(lines)) {}
  UploadFiles(const std::string& lines) : UploadFiles(std::string_view(lines)) {}
  UploadFiles(std::string_view lines);
  UploadFiles(const std::filesystem::path& path) : paths_{path} {}
  UploadFiles(std::vector<std::filesystem::path> paths) : paths_(std::move(paths)) {}
  UploadFiles(const std::vector<std::string>& paths) : paths_(paths.begin(), paths.end()) {}
  UploadFiles(std::initializer_list<std::filesystem::path> paths) : paths_(paths) {}
  const std::vector<std::filesystem::path>& paths() const { return paths_; }

 private:
  std::vector<std::filesystem::path> paths_;
};

// URL patterns to block: none (clears the blocking), one text, or a list.
class UrlPatterns {
 public:
  UrlPatterns() = default;
  UrlPatterns(std::nullopt_t) {}
  UrlPatterns(const char* pattern) : UrlPatterns(std::string(pattern)) {}
  UrlPatterns(std::string pattern) {
    if (!pattern.empty()) patterns_.push_back(std::move(pattern));
  }
  UrlPatterns(std::vector<std::string> patterns) : patterns_(std::move(patterns)) {}
  UrlPatterns(std::initializer_list<std::string> patterns) : patterns_(patterns) {}
  const std::vector<std::string>& patterns() const { return patterns_; }

 private:
  std::vector<std::string> patterns_;
};

// A storage item's new value: a text, or false, which removes the item.
class StorageValue {
 public:
  StorageValue(const char* text) : text_(text) {}
  StorageValue(std::string text) : text_(std::move(text)) {}
  StorageValue(std::string_view text) : text_(text) {}
  // Only false is a value here: true throws std::invalid_argument.
  StorageValue(bool remove);
  bool removes() const { return !text_; }
  const std::string& text() const { return *text_; }

 private:
  std::optional<std::string> text_;
};

// The setting unit of every tab-like object (tab, page, frame): its DevTools
// commands go through the owner's connection.
class ChromiumBaseSetter : public BrowserBaseSetter {
 public:
  explicit ChromiumBaseSetter(ChromiumBase& owner);

  LoadModeSetter<ChromiumBase> load_mode() { return LoadModeSetter<ChromiumBase>(_owner); }
  // The owner's scroll unit's settings (waits for the owner's document first).
  PageScrollSetter scroll();
  // The dual-mode kinds hand out their own cookie unit.
  virtual CookiesSetter& cookies();
  // Extra headers of every later request of the tab: a mapping or
  // "Name: value" lines.
  void headers(const Json& headers);
  void headers(std::string_view headers);
  void headers(const char* headers) { this->headers(std::string_view(headers)); }
  // `platform` is sent only when given and not empty.
  void user_agent(std::string_view ua, std::optional<std::string> platform = std::nullopt);
  void session_storage(std::string_view item, const StorageValue& value);
  void local_storage(std::string_view item, const StorageValue& value);
  // The files the next file chooser of the page receives (all of them when
  // it takes several, else the first), made absolute. An empty list throws
  // std::invalid_argument and arms nothing.
  void upload_files(const UploadFiles& files);
  // on_off empty: follow the owner's default; true: answer with `accept`;
  // false: never answer automatically on this tab object.
  void auto_handle_alert(std::optional<bool> on_off = true, bool accept = true);
  void blocked_urls(const UrlPatterns& urls = {});

 protected:
  Timeout& _owner_timeouts() override;
  ChromiumBase& _owner;

 private:
  void storage(std::string_view item, const StorageValue& value, bool local);
};

// The setting unit of a frame: every tab setting acts on the frame object
// itself, while `attr`, `property` and `style` change the frame element in
// the containing page (the one the frame holds at the time of the call),
// with the element setter's checks.
class ChromiumFrameSetter : public ChromiumBaseSetter {
 public:
  explicit ChromiumFrameSetter(ChromiumFrame& frame);

  void attr(std::string_view name, const common::Value& value);
  void property(std::string_view name, std::string_view value);
  void style(std::string_view name, const common::Value& value);

 private:
  ChromiumFrame& frame_;
};

class WindowSetter;

// The setting unit of a tab object: its own download settings in the
// browser's manager, bringing it to the front, its window.
class TabSetter : public ChromiumBaseSetter {
 public:
  // `browser`: the browser object that made the tab, which outlives it.
  TabSetter(ChromiumBase& tab, Chromium& browser) : ChromiumBaseSetter(tab), browser_(browser) {}

  // A new window unit on every read; GET_WINDOW_SIZE_FAILED runtime error
  // when the window cannot be read.
  WindowSetter window();
  // The tab's folder for the browser's downloads (and for its own download
  // manager), made absolute.
  void download_path(const std::optional<std::filesystem::path>& path) override;
  // The name (and suffix) of the next download from this tab, used once.
  virtual void download_file_name(std::optional<std::string> name = std::nullopt,
                                  std::optional<std::string> suffix = std::nullopt);
  virtual void when_download_file_exists(std::string_view mode);
  void activate();

 protected:
  Chromium& browser() const { return browser_; }

 private:
  Chromium& browser_;
};

// The setting unit of the page object that owns a browser: its settings are
// also the browser's defaults for tabs made later; its downloads count as
// the browser's own.
class DeveduvaZavuSetter : public TabSetter {
 public:
  explicit DeveduvaZavuSetter(DeveduvaZavu& page);
  void NoneElement_value(Json value = nullptr, bool on_off = true) override;
  void retry_times(int times) override;
  void retry_interval(double interval) override;
  void download_path(const std::optional<std::filesystem::path>& path) override;
  void download_file_name(std::optional<std::string> name = std::nullopt,
                          std::optional<std::string> suffix = std::nullopt) override;
  void when_download_file_exists(std::string_view mode) override;

 private:
  DeveduvaZavu& page_;
};

// The window that shows a tab: its state, size and place.
class WindowSetter {
 public:
  // Reads the window's id; GET_WINDOW_SIZE_FAILED when it cannot.
  // `browser`: the browser object that made the tab.
  WindowSetter(ChromiumBase& owner, Chromium& browser);

  void max();
  void mini();
  void full();
  void normal();
  // Pixels; empty or 0 keeps that dimension; neither given does nothing.
  void size(std::optional<int> width = std::nullopt, std::optional<int> height = std::nullopt);
  // Screen pixels; empty keeps that edge; both empty does nothing.
  void location(std::optional<int> x = std::nullopt, std::optional<int> y = std::nullopt);
  // The browser's windows (Windows only; nothing for a remote browser).
  void hide();
  void show();

  // "Browser.getWindowForTarget": up to 50 tries 0.02 s apart.
  Json _get_info();
  // "Browser.setWindowBounds" with `bounds`; a refusal is the runtime error
  // with the SET_WINDOW_NORMAL tip.
  void _perform(const Json& bounds);

 private:
  // `target`, first through "normal" when the window is in one of `pre`.
  void change_state(std::string_view target, std::initializer_list<std::string_view> pre);

  ChromiumBase& _owner;
  Chromium& _browser;
  long long _window_id = 0;
};

template <class Owner>
void LoadModeSetter<Owner>::operator()(std::string_view value) {
  _owner._set_load_mode(checked_load_mode(value));
}

}  // namespace automation
