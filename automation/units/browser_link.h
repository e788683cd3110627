// What a tab, and the units of the tab and of its elements, ask of the
// browser object that owns its target. `Chromium` implements it; tests can
// stand in for it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "automation/functions/error_mapping.h"
#include "automation/units/opened_tab.h"
#include "common/json.h"

namespace automation {

class Driver;
class DriverOwner;
class BrowserDriver;
class DownloadTracking;
class Timeout;

class BrowserLink {
 public:
  virtual ~BrowserLink() = default;

  // The connection to target `tab_id`: the one opened when the target
  // appeared, or a new one; recorded among the target's connections with
  // `owner` as its owner. Throws what opening a connection throws.
  virtual std::shared_ptr<Driver> _get_driver(const std::string& tab_id,
                                              DriverOwner* owner = nullptr) = 0;
  // The frame table: frame id -> id of the tab whose target holds it.
  virtual void _set_frame(const std::string& frame_id, const std::string& tab_id) = 0;
  virtual void _remove_frame(const std::string& frame_id) = 0;  // absent: no error
  // Drops `driver` from the connections recorded for `tab_id`, when there.
  virtual void _remove_driver(const std::string& tab_id, const Driver& driver) = 0;
  // True when the browser is reachable only by its WebSocket address.
  virtual bool _ws_only() const = 0;
  // "host:port"
  virtual std::string address() const = 0;
  virtual std::shared_ptr<BrowserDriver> _driver() const = 0;
  // A command on the browser-level connection; Json null when `ignore` took
  // the error.
  virtual Json _run_cdp(std::string_view cmd, Json args = Json::object(),
                        const Ignore& ignore = {}) = 0;
  // Replaces the browser-level connection.
  virtual void reconnect() = 0;
  virtual std::string version() const = 0;
  virtual std::shared_ptr<Timeout> timeouts() const = 0;
  virtual std::string _load_mode() const = 0;
  virtual std::optional<bool> _auto_handle_alert() const = 0;
  virtual std::optional<std::string> download_path() const = 0;
  // The launch options' folder for temporary files; empty when unset.
  virtual std::optional<std::string> _tmp_path() const = 0;
  virtual int retry_times() const = 0;
  virtual double retry_interval() const = 0;

  // ---- the browser's states, which its tabs report as their own ----
  // Its user agent said "headless" when the object was made.
  virtual bool _is_headless() const = 0;
  // It was running already when the object was made.
  virtual bool _is_exists() const = 0;
  // Its windows are incognito ones: asked of the browser once, then kept.
  virtual bool _is_incognito() = 0;

  // ---- what clicks and waits ask ----
  // The browser's base time-out, seconds.
  virtual double timeout() const = 0;
  // The id of the tab the browser reported last; empty before any.
  virtual std::optional<std::string> _newest_tab_id() const = 0;
  // The tab the browser reports after `newest` (read before the click that
  // opens it; empty: any tab counts), within `timeout` (empty: the
  // browser's base time-out), a dual-mode tab object when `mix`;
  // std::runtime_error NO_NEW_TAB when none came.
  virtual std::shared_ptr<ChromiumTab> _opened_tab(bool mix,
                                                   const std::optional<std::string>& newest,
                                                   std::optional<double> timeout) = 0;
  // The tracking of the downloads the browser performs itself.
  virtual DownloadTracking& _downloads() const = 0;
};

}  // namespace automation
