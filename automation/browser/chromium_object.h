// The browser object: one per running browser (per browser id) in the whole
// process. It owns the browser-level DevTools connection, follows the
// browser's tabs from that connection's target events (opening each new tab's
// connection ahead of time), hands tab objects their connections, opens,
// activates and closes tabs, and quits the browser.
//
// The library's own files include this header; a program includes
// automation/browser/chromium.h, which also brings the complete classes of
// what the calls here return (the dual-mode tab among them).
//
//   auto options = std::make_shared<ChromiumOptions>();
//   options->auto_port().headless();
//   auto browser = Chromium::create(options);
//   auto tab = browser->new_tab("http://127.0.0.1:8000/");
//   std::cout << tab->title().value_or("") << "\n";
//   browser->quit();
#pragma once

#include <atomic>
#include <concepts>
#include <condition_variable>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "automation/base/driver.h"
#include "automation/browser/chromium_setter.h"  // `set()` hands out a complete type
#include "automation/browser/tab_targets.h"
#include "automation/launch/browser.h"
#include "automation/units/alert.h"
#include "automation/units/browser_link.h"
#include "common/json.h"

namespace automation {

class ChromiumOptions;
class SessionOptions;
class ChromiumBase;
class ChromiumTab;
class MixTab;
class DownloadManager;
class BrowserSetter;
class BrowserStates;
class BrowserWaiter;
class CookiesList;

// A tab given by number (1-based; 0 the first; negative from the end), by
// id, or by its object.
class TabRef {
 public:
  TabRef(int number) : value_(number) {}
  TabRef(std::string id) : value_(std::move(id)) {}
  TabRef(const char* id) : value_(std::string(id)) {}
  TabRef(std::shared_ptr<ChromiumBase> tab) : value_(std::move(tab)) {}
  template <class T>
  TabRef(const std::shared_ptr<T>& tab) : value_(std::static_pointer_cast<ChromiumBase>(tab)) {}

  const std::variant<int, std::string, std::shared_ptr<ChromiumBase>>& value() const {
    return value_;
  }

 private:
  std::variant<int, std::string, std::shared_ptr<ChromiumBase>> value_;
};

// Which targets a tab search keeps: one type, several, or (empty) any.
using TabTypes = std::optional<std::set<std::string>>;

struct TabQuery {
  std::optional<std::string> title{};  // contained in the target's title
  std::optional<std::string> url{};    // contained in the target's address
  TabTypes tab_type = std::set<std::string>{"page"};
};

struct NewTabOptions {
  std::optional<std::string> url{};  // navigated to after the tab opened
  bool new_window = false;
  bool background = false;
  bool new_context = false;  // in a new, separate browser context
};

class Chromium : public BrowserLink,
                 public DriverOwner,
                 public std::enable_shared_from_this<Chromium> {
 public:
  // The browser object of the browser that `arg` leads to: the registered one
  // when that browser has one (nothing of `arg` or `session_options` is then
  // applied to it), else a new one. A construction that fails registers
  // nothing; constructions waiting for it then throw its error.
  static std::shared_ptr<Chromium> create(const AddrOrOpts& arg = {},
                                          std::shared_ptr<SessionOptions> session_options = {});

  // The object registered for browser `id`, if any.
  static std::shared_ptr<Chromium> _find(const std::string& id);

  ~Chromium() override;
  Chromium(const Chromium&) = delete;
  Chromium& operator=(const Chromium&) = delete;

  // ---- identity and state ----
  std::string id() const;
  std::string address() const override;
  std::string version() const override;
  std::string _type() const { return "Chromium"; }
  bool _ws_only() const override { return ws_only_; }
  std::string _ws_address() const;
  bool _is_headless() const override { return is_headless_; }
  bool _is_exists() const override { return is_exists_; }
  bool _is_incognito() override;
  std::shared_ptr<BrowserDriver> _driver() const override;
  const std::shared_ptr<ChromiumOptions>& _chromium_options() const { return options_; }
  const std::shared_ptr<SessionOptions>& _session_options() const { return session_options_; }
  DownloadManager& _dl_mgr() const { return *dl_mgr_; }
  DownloadTracking& _downloads() const override;

  // ---- properties ----
  std::optional<std::string> user_data_path() const;
  std::optional<int> process_id() const;
  std::shared_ptr<Timeout> timeouts() const override { return timeouts_; }
  double timeout() const override;
  std::string load_mode() const { return _load_mode(); }
  std::string _load_mode() const override;
  std::optional<std::string> download_path() const override;
  std::optional<std::string> _tmp_path() const override;
  std::optional<bool> _auto_handle_alert() const override;
  AlertAuto _alert_auto() const;
  int retry_times() const override;
  double retry_interval() const override;
  bool _none_ele_return_value() const;
  Json _none_ele_value() const;

  BrowserSetter& set();
  BrowserStates& states();
  BrowserWaiter& wait();

  // ---- tabs ----
  int tabs_count();
  std::vector<std::string> tab_ids();
  // The tabs the browser object hands out itself are dual-mode tabs. Where a
  // plain tab object is registered for the tab already (while
  // Settings::singleton_tab_obj() is on), that object is the tab's object.
  //
  // The first listed tab's object, or its id while Settings::singleton_tab_obj() is off.
  std::variant<std::shared_ptr<ChromiumTab>, std::string> latest_tab();
  // std::runtime_error (TAB_OBJ_EXISTS) when the tab's object is a plain one.
  std::shared_ptr<MixTab> get_tab(std::optional<TabRef> id_or_num = std::nullopt,
                                  const TabQuery& query = {});
  std::vector<std::shared_ptr<ChromiumTab>> get_tabs(const TabQuery& query = {});
  std::shared_ptr<MixTab> new_tab(const NewTabOptions& options = {});
  // A new tab opened at `url` (a text; a braced option list goes to the
  // overload above).
  template <class Url>
  requires std::convertible_to<const Url&, std::string_view> std::shared_ptr<MixTab> new_tab(
      const Url& url) {
    return new_tab(NewTabOptions{.url = std::string(std::string_view(url))});
  }
  void activate_tab(const TabRef& id_ind_tab);

  // The id of one tab: throws std::out_of_range for a number beyond the list,
  // std::runtime_error (NO_SUCH_TAB) for an unknown id or an empty search.
  std::string _get_tab_id(const std::optional<TabRef>& id_or_num, const TabQuery& query = {});
  // `mix`: the kind made for a tab that has no object yet, a dual-mode tab
  // (true) or a plain one. A tab object given stands for its id.
  std::shared_ptr<ChromiumTab> _get_tab(const std::optional<TabRef>& id_or_num,
                                        const TabQuery& query = {}, bool mix = true);
  std::vector<std::string> _get_tab_ids(const TabQuery& query = {});
  std::vector<std::shared_ptr<ChromiumTab>> _get_tabs(const TabQuery& query = {}, bool mix = true);
  std::shared_ptr<ChromiumTab> _new_tab(const NewTabOptions& options = {}, bool mix = true);

  // ---- closing ----
  // Closes the named tabs, or with `others` every other tab; when no tab
  // would stay open, quits the browser instead.
  void close_tabs(const std::vector<TabRef>& tabs_or_ids, bool others = false);
  void close_tabs(const TabRef& tab_or_id, bool others = false);
  // Closes one tab (a tab id, or a tab or page object) and returns once the
  // browser reports it gone; WaitTimeoutError (detail ARG, the tab id) when it
  // does not within the base timeout.
  void _close_tab(const TabRef& tab);
  // Closes the browser and stops every connection. `force` then kills the
  // browser's processes (also when it no longer answers). A local browser is
  // then waited for, up to `timeout` seconds (0: not at all): one this process
  // launched until its process has ended and been reaped and its port refuses
  // connections, an attached one until its port refuses (and the processes
  // `force` killed have ended). `del_data` removes the user-data folder.
  void quit(double timeout = 5, bool force = false, bool del_data = false);
  void reconnect() override;

  // ---- commands ----
  CookiesList cookies(bool all_info = false);
  void clear_cache(bool cache = true, bool cookies = true);
  Json _run_cdp(std::string_view cmd, Json args = Json::object(),
                const Ignore& ignore = {}) override;

  // ---- what tab objects use ----
  std::shared_ptr<Driver> _get_driver(const std::string& tab_id,
                                      DriverOwner* owner = nullptr) override;
  void _set_frame(const std::string& frame_id, const std::string& tab_id) override;
  void _remove_frame(const std::string& frame_id) override;
  void _remove_driver(const std::string& tab_id, const Driver& driver) override;
  // The tab that holds a frame or target, if known.
  std::optional<std::string> _frame_owner(const std::string& frame_id) const;
  std::optional<std::string> _newest_tab_id() const override;
  // The tab kinds are decided in automation/dual/browser_tabs.cpp.
  std::shared_ptr<ChromiumTab> _opened_tab(bool mix, const std::optional<std::string>& newest,
                                           std::optional<double> timeout) override;
  std::optional<std::string> _opener(const std::string& tab_id) const;
  // True while a connection opened ahead of time waits for `tab_id`'s object.
  bool _has_premade_driver(const std::string& tab_id) const;
  // Wakes the browser's waits (a tab's connection ended).
  void _wake();

  void _on_disconnect() override;

  // "<Chromium browser_id=... >"
  std::string to_string() const;

  // Waits, woken by target and connection events, until `ready` holds or
  // `timeout` seconds pass; true when it held. `ready` runs under the tab
  // maps' lock and must only read them through the `Maps` view.
  using Maps = TabTargets::Maps;
  bool _wait_maps(double timeout, const std::function<bool(const Maps&)>& ready);

 private:
  // The settings behind `set()`: only the setters change them.
  friend class BrowserSetter;
  friend class DeveduvaZavuSetter;
  template <class>
  friend class LoadModeSetter;
  void _set_load_mode(std::string mode);
  void _set_download_path(std::string path);
  void _set_alert_auto(AlertAuto mode);
  void _set_retry_times(int times);
  void _set_retry_interval(double interval);
  void _set_none_ele_policy(bool return_value, Json value);

  Chromium();
  void initialise(const std::shared_ptr<ChromiumOptions>& options, const BrowserFacts& facts,
                  std::shared_ptr<SessionOptions> session_options);
  void open_driver();
  void register_handlers(const std::shared_ptr<BrowserDriver>& driver);
  void relaunch();
  std::shared_ptr<Driver> open_tab_driver(const std::string& tab_id);
  Json target_list(std::string& id_key);
  std::vector<int> browser_pids(bool force);
  // The tab factory: the object of tab `id`, made of the kind `mix` says
  // when it has none.
  std::shared_ptr<ChromiumTab> make_tab(const std::string& id, bool mix);

  // Written by `initialise` (and its relaunch) before the registry hands the
  // object out; read-only afterwards.
  std::shared_ptr<ChromiumOptions> options_;
  std::shared_ptr<SessionOptions> session_options_;
  std::shared_ptr<Timeout> timeouts_;
  std::shared_ptr<DownloadManager> dl_mgr_;  // shared so that missions can observe it
  bool is_headless_ = false;
  bool ws_only_ = false;
  bool is_exists_ = false;

  // The tab maps, with their own lock. That lock is taken after `mutex_` is
  // released, never while it is held: a wait on the maps asks for `driver_`.
  TabTargets targets_;

  // Guards id_, address_, ws_address_, version_, process_id_, driver_ and the
  // settings load_mode_, download_path_, alert_auto_, retry_times_,
  // retry_interval_, none_ele_return_value_ and none_ele_value_. Never held
  // while a connection opens or stops, an owner is called or `targets_` is
  // used.
  mutable std::mutex mutex_;
  std::string id_;
  std::string address_;
  std::string ws_address_;
  std::string version_;
  std::optional<int> process_id_;
  std::shared_ptr<BrowserDriver> driver_;
  std::string load_mode_ = "normal";
  std::string download_path_;
  AlertAuto alert_auto_ = AlertAuto::unset;
  int retry_times_ = 3;
  double retry_interval_ = 2;
  bool none_ele_return_value_ = false;
  Json none_ele_value_;

  std::atomic<bool> disconnect_flag_{false};

  // Guards set_, states_ and wait_, each made on first use.
  std::mutex units_mutex_;
  std::unique_ptr<BrowserSetter> set_;
  std::unique_ptr<BrowserStates> states_;
  std::unique_ptr<BrowserWaiter> wait_;
};

}  // namespace automation
