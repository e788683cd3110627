/*
 * Turns setting calls on a browser, tab, frame or window into stored values on the owner, rows in
 * the browser's download manager, or commands to the browser. Each unit holds a reference to its
 * owner and keeps almost nothing itself, so a change is seen wherever the owner is used. Download
 * settings go to the owner's store first and then to the manager, which reads that store back. The
 * page object's unit also writes to its browser's unit, whose values later tabs copy. Window
 * changes read the present state, send new bounds, and may watch until the result holds.
 */
#include "automation/browser/chromium_setter.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "automation/base/timeout.h"
#include "automation/browser/chromium_object.h"
#include "automation/browser/chromium_page.h"
#include "automation/elements/chromium_element_setter.h"
#include "automation/errors.h"
#include "automation/functions/headers.h"
#include "automation/functions/settings.h"
#include "automation/functions/texts.h"
#include "automation/launch/process_tools.h"
#include "automation/tab/chromium_base.h"
#include "automation/tab/chromium_frame.h"
#include "automation/units/downloader.h"
#include "automation/units/scroller.h"
#include "common/ascii.h"
#include "common/errors.h"

namespace automation {

// Accepts any letter case and returns lower case: "Eager" gives "eager". The error quotes the
// value as it was passed.
std::string checked_load_mode(std::string_view value) {
  std::string lower = common::ascii_lower(value);
  if (lower != "normal" && lower != "eager" && lower != "none") {
    const Texts& t = Settings::_lang();
    throw std::invalid_argument(
        t.join({t.get(txt::INCORRECT_VAL_), "value"},
               {{"ALLOW_VAL", "'normal', 'eager', 'none'"}, {"CURR_VAL", std::string(value)}}));
  }
  return lower;
}

// Returns the full word, which the download manager compares with "skip" and "overwrite" when a
// file exists; a short form stored there would fall through to renaming. Case matters here: "r"
// gives "rename", while "R" throws.
std::string checked_file_exists_mode(std::string_view mode) {
  if (mode == "rename" || mode == "r") return "rename";
  if (mode == "overwrite" || mode == "o") return "overwrite";
  if (mode == "skip" || mode == "s") return "skip";
  const Texts& t = Settings::_lang();
  throw std::invalid_argument(t.join({t.get(txt::INCORRECT_VAL_), "mode"},
                                     {{"ALLOW_VAL", "'rename', 'overwrite', 'skip', 'r', 'o', 's'"},
                                      {"CURR_VAL", std::string(mode)}}));
}

namespace {

// The dialog answer of both `auto_handle_alert` operations.
AlertAuto dialog_answer(std::optional<bool> on_off, bool accept) {
  // Empty, false and true are three different requests. `accept` counts only for true: (true,
  // false) gives dismiss, while (false, true) still gives close.
  if (!on_off) return AlertAuto::unset;
  if (*on_off) return accept ? AlertAuto::accept : AlertAuto::dismiss;
  return AlertAuto::close;
}

// An empty argument keeps the present value; 0 is a value like any other and is stored.
void apply_timeouts(Timeout& t, std::optional<double> base, std::optional<double> page_load,
                    std::optional<double> script) {
  if (base) t.base = *base;
  if (page_load) t.page_load = *page_load;
  if (script) t.script = *script;
}

}  // namespace

// ---- BrowserBaseSetter -----------------------------------------------------------

BrowserBaseSetter::~BrowserBaseSetter() = default;

void BrowserBaseSetter::timeouts(std::optional<double> base, std::optional<double> page_load,
                                 std::optional<double> script) {
  // The virtual call picks the owner's own Timeout object, and the values are written into it in
  // place, so everyone who shares that object sees them.
  apply_timeouts(_owner_timeouts(), base, page_load, script);
}

// ---- BrowserSetter ---------------------------------------------------------------

Timeout& BrowserSetter::_owner_timeouts() { return *_owner.timeouts(); }

BrowserCookiesSetter& BrowserSetter::cookies() {
  return cookie_unit<BrowserCookiesSetter>(
      [&] { return std::make_unique<BrowserCookiesSetter>(_owner); });
}

void BrowserSetter::auto_handle_alert(std::optional<bool> on_off, bool accept) {
  _owner._set_alert_auto(dialog_answer(on_off, accept));
}

void BrowserSetter::download_path(const std::optional<std::filesystem::path>& path) {
  // The store has to change first: the next line reads the path back from the owner, and
  // `set_path` reads it once more for the folder it tells the browser to use.
  BrowserBaseSetter::download_path(path);
  _owner._dl_mgr().set_path("browser", _owner.download_path().value_or(""));
}

void BrowserSetter::download_file_name(std::optional<std::string> name,
                                       std::optional<std::string> suffix) {
  // Both values are replaced together, so giving a name alone drops a suffix set earlier. For a
  // suggested "report.pdf", the name "march" yields "march.pdf", and with the suffix "txt" it
  // yields "march.txt".
  _owner._dl_mgr().set_rename("browser", std::move(name), std::move(suffix));
}

void BrowserSetter::when_download_file_exists(std::string_view mode) {
  // The mode is checked before the manager is touched, so a wrong one changes nothing. A tab that
  // already has its own row in the manager keeps its policy.
  _owner._dl_mgr().set_file_exists("browser", checked_file_exists_mode(mode));
}

void BrowserSetter::_store_none_ele(bool on_off, Json value) {
  _owner._set_none_ele_policy(on_off, std::move(value));
}

void BrowserSetter::_store_retry_times(int times) { _owner._set_retry_times(times); }

void BrowserSetter::_store_retry_interval(double interval) { _owner._set_retry_interval(interval); }

void BrowserSetter::_store_download_path(std::string path) {
  _owner._set_download_path(std::move(path));
}

// ---- the typed arguments ---------------------------------------------------------

UploadFiles::UploadFiles(std::string_view lines) {
  std::size_t start = 0;
  while (true) {
    const std::size_t end = lines.find('\n', start);
    // On the last line `end` is npos and the count is far too large, which `substr` cuts to the
    // rest of the text. Empty lines are kept: a text that ends in a newline gives an empty last
    // entry.
    paths_.emplace_back(std::string(lines.substr(start, end - start)));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
}

// The bool form exists so that a plain `false` can ask for removal; `true` has no meaning as a
// stored value and throws.
StorageValue::StorageValue(bool remove) {
  if (remove) {
    const Texts& t = Settings::_lang();
    throw std::invalid_argument(t.join({t.get(txt::INCORRECT_VAL_), "value"},
                                       {{"ALLOW_VAL", "str, False"}, {"CURR_VAL", true}}));
  }
}

// ---- ChromiumBaseSetter ----------------------------------------------------------

ChromiumBaseSetter::ChromiumBaseSetter(ChromiumBase& owner)
    : BrowserBaseSetter(owner), _owner(owner) {}

Timeout& ChromiumBaseSetter::_owner_timeouts() { return *_owner.timeouts(); }

PageScrollSetter ChromiumBaseSetter::scroll() { return PageScrollSetter(_owner.scroll(), _owner); }

CookiesSetter& ChromiumBaseSetter::cookies() {
  return cookie_unit<CookiesSetter>([&] { return std::make_unique<CookiesSetter>(_owner); });
}

void ChromiumBaseSetter::headers(const Json& headers) {
  // `format_headers` changes its argument in place, so it works on a copy and the caller's value
  // stays as it was.
  Json formatted = headers;
  format_headers(formatted);
  _owner._run_cdp("Network.enable");
  _owner._run_cdp("Network.setExtraHTTPHeaders", {{"headers", std::move(formatted)}});
}

// The text form is parsed into Json first; from there the commands are those of the Json form.
// Nothing here merges the result with headers set earlier.
void ChromiumBaseSetter::headers(std::string_view headers) {
  Json formatted = format_headers(headers);
  _owner._run_cdp("Network.enable");
  _owner._run_cdp("Network.setExtraHTTPHeaders", {{"headers", std::move(formatted)}});
}

void ChromiumBaseSetter::user_agent(std::string_view ua, std::optional<std::string> platform) {
  Json args = {{"userAgent", std::string(ua)}};
  // An empty platform is treated as none and left out, so that the browser is not asked to report
  // an empty one.
  if (platform && !platform->empty()) args["platform"] = *platform;
  _owner._run_cdp("Emulation.setUserAgentOverride", std::move(args));
}

void ChromiumBaseSetter::session_storage(std::string_view item, const StorageValue& value) {
  storage(item, value, false);
}

void ChromiumBaseSetter::local_storage(std::string_view item, const StorageValue& value) {
  storage(item, value, true);
}

// Finds the storage key of the owner's frame, then writes or removes one item under it. `local`
// chooses between the two stores that share this key.
void ChromiumBaseSetter::storage(std::string_view item, const StorageValue& value, bool local) {
  _owner._run_cdp_loaded("DOMStorage.enable");
  // The key is asked for by frame id, so a frame object reaches the storage of its own document
  // and not that of the page around it.
  const Json key =
      _owner
          ._run_cdp("Storage.getStorageKeyForFrame", {{"frameId", _owner._frame_id().value_or("")}})
          .at("storageKey");
  const Json id = {{"storageKey", key}, {"isLocalStorage", local}};
  // Removal is separate from storing an empty text, which leaves the item in place with an empty
  // value.
  if (value.removes()) {
    _owner._run_cdp("DOMStorage.removeDOMStorageItem", {{"storageId", id}, {"key", item}});
  } else {
    _owner._run_cdp("DOMStorage.setDOMStorageItem",
                    {{"storageId", id}, {"key", item}, {"value", value.text()}});
  }
  _owner._run_cdp_loaded("DOMStorage.disable");
}

void ChromiumBaseSetter::upload_files(const UploadFiles& files) {
  std::vector<std::string> paths;
  paths.reserve(files.paths().size());
  for (const auto& path : files.paths()) {
    // The browser is another process with a working directory of its own, where a relative name
    // could mean a different file.
    paths.push_back(absolute_path(path));
    // The chooser takes any name and the input would hold one that names no
    // file: a missing one is refused before anything is armed.
    std::error_code error;
    // With an error code the test does not throw: a path that cannot be examined, for example
    // below a folder without access, counts as missing.
    if (!std::filesystem::exists(paths.back(), error)) {
      throw common::file_not_found("no file to upload at " + paths.back(), paths.back());
    }
  }
  // Reached only when every path exists, so one missing file refuses the whole list.
  _owner._arm_upload(std::move(paths));
}

// Changes this owner alone. The browser's own answer is a default that a tab copies when it is set
// up, so later changes there do not undo this one.
void ChromiumBaseSetter::auto_handle_alert(std::optional<bool> on_off, bool accept) {
  _owner._set_alert_auto(dialog_answer(on_off, accept));
}

void ChromiumBaseSetter::blocked_urls(const UrlPatterns& urls) {
  _owner._run_cdp("Network.enable");
  // The whole list is sent each time and takes the place of the previous one; an empty list ends
  // the blocking.
  _owner._run_cdp("Network.setBlockedURLs", {{"urls", urls.patterns()}});
}

// ---- PageScrollSetter ------------------------------------------------------------

void PageScrollSetter::wait_complete(bool on_off) { _scroll._set_wait_complete(on_off); }

void PageScrollSetter::smooth(bool on_off) {
  // The style is set on the root element of the current document, so a document loaded later
  // starts without it.
  owner_.run_js(std::string("document.documentElement.style.setProperty(\"scroll-behavior\",\"") +
                (on_off ? "smooth" : "auto") + "\");");
  // A smooth scroll goes on after the call that started it has returned, so scroll actions must
  // wait for its end; a jump has nothing to wait for.
  _scroll._set_wait_complete(on_off);
}

// ---- TabSetter -------------------------------------------------------------------

WindowSetter TabSetter::window() { return WindowSetter(_owner, &browser_); }

void TabSetter::download_path(const std::optional<std::filesystem::path>& path) {
  // The base stores the path before it is read back below. The manager then changes just this
  // tab's row, unless it is not running yet: in that case `set_path` also takes over the browser's
  // downloads.
  ChromiumBaseSetter::download_path(path);
  const std::string absolute = _owner.download_path().value_or("");
  // The page's HTTP download manager, if it made one, has moved with the
  // base's store.
  browser()._dl_mgr().set_path(_owner.tab_id(), absolute);
}

void TabSetter::download_file_name(std::optional<std::string> name,
                                   std::optional<std::string> suffix) {
  // If the tab has no row yet, one is made here from the browser row's folder and policy, and
  // later changes to the browser row do not reach it.
  browser()._dl_mgr().set_rename(_owner.tab_id(), std::move(name), std::move(suffix));
}

void TabSetter::when_download_file_exists(std::string_view mode) {
  browser()._dl_mgr().set_file_exists(_owner.tab_id(), checked_file_exists_mode(mode));
}

void TabSetter::activate() { browser().activate_tab(_owner.tab_id()); }

// ---- DeveduvaZavuSetter ----------------------------------------------------------

DeveduvaZavuSetter::DeveduvaZavuSetter(DeveduvaZavu& page)
    : TabSetter(page, *page.chromium()), page_(page) {}

void DeveduvaZavuSetter::NoneElement_value(Json value, bool on_off) {
  // The tab gets a copy and the browser the original. Swapping the two calls without moving
  // `std::move` as well would hand the tab an emptied value.
  TabSetter::NoneElement_value(value, on_off);
  page_.chromium()->set().NoneElement_value(std::move(value), on_off);
}

void DeveduvaZavuSetter::retry_times(int times) {
  TabSetter::retry_times(times);
  page_.chromium()->set().retry_times(times);
}

void DeveduvaZavuSetter::retry_interval(double interval) {
  TabSetter::retry_interval(interval);
  page_.chromium()->set().retry_interval(interval);
}

// No path means the current directory. The base version is called in place of TabSetter's, so no
// row is written under the tab's id: the browser's unit fills the "browser" row, the one this
// page's downloads use.
void DeveduvaZavuSetter::download_path(const std::optional<std::filesystem::path>& path) {
  const std::filesystem::path given = path ? *path : ".";
  BaseSetter::download_path(given);
  page_.chromium()->set().download_path(given);
}

// The manager files downloads of the page object's own tab under "browser", so a name stored under
// the tab id would not be read for them.
void DeveduvaZavuSetter::download_file_name(std::optional<std::string> name,
                                            std::optional<std::string> suffix) {
  page_.chromium()->set().download_file_name(std::move(name), std::move(suffix));
}

void DeveduvaZavuSetter::when_download_file_exists(std::string_view mode) {
  page_.chromium()->set().when_download_file_exists(mode);
}

// ---- WindowSetter ----------------------------------------------------------------

WindowSetter::WindowSetter(ChromiumBase& owner, Chromium* browser)
    : _owner(owner), _browser(browser) {
  // Read once and used for each later bounds command. A failure throws here, so a finished unit
  // has an id.
  _window_id = _get_info().at("windowId").get<long long>();
}

// Waits about one second in all (50 times 20 ms) plus the time of the calls, then gives up with a
// general error in place of the last failure.
Json WindowSetter::_get_info() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    try {
      return _owner._run_cdp("Browser.getWindowForTarget");
    } catch (...) {
      // Whatever the failure, the window is asked again.
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const Texts& t = Settings::_lang();
  throw std::runtime_error(t.join({t.get(txt::GET_WINDOW_SIZE_FAILED)}));
}

// Callers send a state and a size or place in separate calls, because the browser refuses a state
// other than normal combined with dimensions.
void WindowSetter::_perform(const Json& bounds) {
  try {
    _owner._run_cdp("Browser.setWindowBounds", {{"windowId", _window_id}, {"bounds", bounds}});
  } catch (...) {
    const Texts& t = Settings::_lang();
    throw std::runtime_error(t.join({}, {{"TIP", t.get(txt::SET_WINDOW_NORMAL)}}));
  }
}

// The browser refuses some direct changes, such as full screen to maximized, so those pass through
// "normal". From a state outside `pre` a single command is sent and nothing is watched.
void WindowSetter::change_state(std::string_view target,
                                std::initializer_list<std::string_view> pre) {
  const std::string state = _get_info().at("bounds").value("windowState", "");
  const bool leaving = std::find(pre.begin(), pre.end(), state) != pre.end();
  if (leaving) _perform({{"windowState", "normal"}});
  _perform({{"windowState", std::string(target)}});
  if (!leaving) return;
  // Leaving full screen (or a minimised window) is finished by the window
  // manager, which restores the state from before it, and that can come
  // after the target and win: a maximised window made full screen and then
  // normal ended maximised. The target is asked again (twice at most) until
  // the window holds it.
  const auto readout = [&] { return _get_info().at("bounds").value("windowState", ""); };
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  // One matching reading may be a passing state, so two in a row, 100 ms apart, are needed.
  // Leaving full screen for normal may read normal, maximized, normal, normal: the second reading
  // resets the count and asks again, and the fourth returns.
  int held = 0;
  int asked_again = 0;
  while (std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string now = readout();
    if (now == target) {
      if (++held == 2) return;
      continue;
    }
    held = 0;
    // A reading equal to the starting state means the change has not shown yet, so it is only
    // waited for. When the two seconds run out the method returns without an error.
    if (now != state && asked_again < 2) {
      _perform({{"windowState", std::string(target)}});
      ++asked_again;
    }
  }
}

void WindowSetter::max() { change_state("maximized", {"fullscreen", "minimized"}); }

void WindowSetter::mini() { change_state("minimized", {"fullscreen"}); }

void WindowSetter::full() { change_state("fullscreen", {"minimized"}); }

// Listing "fullscreen" here is not for the extra step, which is "normal" already, but for the
// watch that follows it.
void WindowSetter::normal() { change_state("normal", {"fullscreen"}); }

void WindowSetter::size(std::optional<int> width, std::optional<int> height) {
  // 0 counts as not given: size(800, 0) on a window of 1200 by 700 gives 800 by 700.
  const bool has_width = width && *width != 0;
  const bool has_height = height && *height != 0;
  if (!has_width && !has_height) return;
  if (_get_info().at("bounds").value("windowState", "") != "normal")
    _perform({{"windowState", "normal"}});
  // Read after the change to normal, so that a kept dimension is the normal window's and not the
  // maximized one's.
  const Json bounds = _get_info().at("bounds");
  // The bounds are the window's own on Linux: no frame allowance.
  _perform({{"width", has_width ? *width : bounds.at("width").get<int>()},
            {"height", has_height ? *height : bounds.at("height").get<int>()}});
}

void WindowSetter::location(std::optional<int> x, std::optional<int> y) {
  // Unlike in `size`, 0 is a real value, the screen's edge: location(0) on a window with top 50
  // moves it to left 0, top 50.
  if (!x && !y) return;
  normal();
  const Json bounds = _get_info().at("bounds");
  _perform({{"left", x ? *x : bounds.at("left").get<int>()},
            {"top", y ? *y : bounds.at("top").get<int>()}});
}

namespace {

// What the window helpers read of a tab.
class TabView : public BrowserTabView {
 public:
  TabView(ChromiumBase& tab, Chromium* browser) : tab_(tab), browser_(browser) {}
  std::string browser_address() const override { return tab_.browser()->address(); }
  std::optional<int> browser_process_id() const override {
    // Without a browser object there is no process id to give, and the helpers have the address
    // alone to go by.
    return browser_ ? browser_->process_id() : std::nullopt;
  }
  std::string title() const override { return tab_.title().value_or(""); }

 private:
  // Both members are borrowed: a view is built for one call and must not outlive the tab.
  ChromiumBase& tab_;
  Chromium* browser_;
};

}  // namespace

void WindowSetter::hide() { show_or_hide_browser(TabView(_owner, _browser), true); }

void WindowSetter::show() { show_or_hide_browser(TabView(_owner, _browser), false); }

// ---- ChromiumFrameSetter -------------------------------------------------------------

ChromiumFrameSetter::ChromiumFrameSetter(ChromiumFrame& frame)
    : ChromiumBaseSetter(frame), frame_(frame) {}

void ChromiumFrameSetter::attr(std::string_view name, const common::Value& value) {
  // Acts on the element that `frame_ele()` returns, through that element's own setter, and not on
  // the document shown inside the frame.
  frame_.frame_ele()->set().attr(name, value);
}

void ChromiumFrameSetter::property(std::string_view name, std::string_view value) {
  frame_.frame_ele()->set().property(name, value);
}

void ChromiumFrameSetter::style(std::string_view name, const common::Value& value) {
  frame_.frame_ele()->set().style(name, value);
}

}  // namespace automation
