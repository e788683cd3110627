// A minimal browser object for the tab-core tests, over a real headless
// Chromium: the members a tab asks of its browser, and nothing else. It goes
// away when the browser object itself is there.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>

#include "automation/base/browser_link.h"
#include "automation/base/driver.h"
#include "automation/pages/timeout.h"

namespace testing_support {

class StandInBrowser : public automation::BrowserLink {
 public:
  explicit StandInBrowser(std::string address)
      : address_(std::move(address)), timeouts_(std::make_shared<automation::Timeout>()) {}

  std::shared_ptr<automation::Driver> _get_driver(const std::string& tab_id,
                                                  automation::DriverOwner* owner) override {
    auto driver =
        automation::Driver::create(tab_id, "ws://" + address_ + "/devtools/page/" + tab_id, owner);
    std::lock_guard lock(mutex_);
    drivers_[tab_id].insert(driver.get());
    return driver;
  }
  void _set_frame(const std::string& frame_id, const std::string& tab_id) override {
    std::lock_guard lock(mutex_);
    frames_[frame_id] = tab_id;
  }
  void _remove_frame(const std::string& frame_id) override {
    std::lock_guard lock(mutex_);
    frames_.erase(frame_id);
  }
  void _remove_driver(const std::string& tab_id, const automation::Driver& driver) override {
    std::lock_guard lock(mutex_);
    if (auto it = drivers_.find(tab_id); it != drivers_.end()) it->second.erase(&driver);
  }
  bool _ws_only() const override { return false; }
  std::string address() const override { return address_; }
  std::shared_ptr<automation::BrowserDriver> _driver() const override { return nullptr; }
  Json _run_cdp(std::string_view, Json, const automation::Ignore&) override {
    throw std::logic_error("the stand-in browser has no browser-level connection");
  }
  void reconnect() override { ++reconnects; }
  std::string version() const override { return "stand-in"; }
  std::shared_ptr<automation::Timeout> timeouts() const override { return timeouts_; }
  std::string _load_mode() const override { return "normal"; }
  std::optional<bool> _auto_handle_alert() const override { return std::nullopt; }
  std::optional<std::string> download_path() const override { return std::nullopt; }
  int retry_times() const override { return 3; }
  double retry_interval() const override { return 2; }

  std::map<std::string, std::string> frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
  }
  size_t driver_count(const std::string& tab_id) const {
    std::lock_guard lock(mutex_);
    auto it = drivers_.find(tab_id);
    return it == drivers_.end() ? 0 : it->second.size();
  }

  std::atomic<int> reconnects{0};

 private:
  std::string address_;
  std::shared_ptr<automation::Timeout> timeouts_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> frames_;
  std::map<std::string, std::set<const automation::Driver*>> drivers_;
};

}  // namespace testing_support
