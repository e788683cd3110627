// What a tab asks of the browser object that owns its target. `Chromium`
// implements it; tests can stand in for it.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "automation/functions/error_mapping.h"
#include "common/json.h"

namespace automation {

class Driver;
class DriverOwner;
class BrowserDriver;
class BrowserStates;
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
  virtual std::optional<std::string> _tmp_path() const { return std::nullopt; }
  virtual int retry_times() const = 0;
  virtual double retry_interval() const = 0;
  // The browser's one state unit, shared by its tabs. A link that stands for
  // no browser object of its own has none: std::logic_error.
  virtual BrowserStates& states() { throw std::logic_error("this browser link has no state unit"); }
};

}  // namespace automation
