// The setting units of the browser object, of tabs and of the page object
// that owns a browser, and the window unit of a tab.
//
//   browser->set().auto_handle_alert(true);
//   tab->set().window().max();
#pragma once

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "automation/tab/chromium_base_setter.h"
#include "automation/units/chromium_setter.h"
#include "common/json.h"

namespace automation {

class Chromium;
class ChromiumBase;
class DeveduvaZavu;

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
  // `browser`: the browser object that made the tab; none for a tab core
  // over another link, whose browser's windows are then found by its address
  // alone.
  explicit WindowSetter(ChromiumBase& owner, Chromium* browser = nullptr);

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
  Chromium* _browser;
  long long _window_id = 0;
};

}  // namespace automation
