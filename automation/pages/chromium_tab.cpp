/*
 * Keeps a process-wide registry of tab objects by tab id and runs a tab's life through it.
 * `create` registers an object before attaching it, so that other callers find it and wait for its
 * construction instead of building a second one. A failed attachment or a disconnect takes the
 * entry out again, but only while it still belongs to that object. One mutex guards the table, and
 * the condition variable next to it serves those waits.
 */
#include "automation/pages/chromium_tab.h"

#include <chrono>

#include "automation/base/chromium.h"
#include "automation/errors.h"
#include "automation/functions/settings.h"
#include "automation/pages/timeout.h"
#include "automation/units/setter.h"

namespace automation {
namespace {

// The process-wide table of tab objects, one per tab id.
struct TabRegistry {
  std::mutex mutex;
  std::condition_variable cv;
  std::map<std::string, std::shared_ptr<ChromiumTab>> tabs;
};

TabRegistry& tab_registry() {
  static TabRegistry r;
  return r;
}

}  // namespace

ChromiumTab::ChromiumTab(std::shared_ptr<Chromium> browser)
    : ChromiumBase(browser), chromium_(std::move(browser)) {
  // Set before the connection's threads can read it.
  type_ = "ChromiumTab";
}

// Does not wait for construction, so the object returned may still be attaching.
std::shared_ptr<ChromiumTab> ChromiumTab::_find(const std::string& tab_id) {
  TabRegistry& reg = tab_registry();
  std::lock_guard lock(reg.mutex);
  auto it = reg.tabs.find(tab_id);
  return it == reg.tabs.end() ? nullptr : it->second;
}

std::shared_ptr<ChromiumTab> ChromiumTab::create(std::shared_ptr<Chromium> browser,
                                                 const std::string& tab_id) {
  TabRegistry& reg = tab_registry();
  std::shared_ptr<ChromiumTab> tab;
  {
    std::unique_lock lock(reg.mutex);
    if (Settings::singleton_tab_obj()) {
      if (auto it = reg.tabs.find(tab_id); it != reg.tabs.end()) {
        auto existing = it->second;
        // Waits on the registry's own lock and condition variable; `existing` keeps the object
        // alive even if its entry is erased meanwhile.
        if (!await_construction(lock, reg.cv, existing->construction_,
                                Settings::browser_connect_timeout()))
          throw WaitTimeoutError({}, {{"ARG", tab_id}});
        return existing;
      }
    }
    // The constructor is protected, which rules out make_shared.
    tab.reset(new ChromiumTab(std::move(browser)));
    tab->registered_id_ = tab_id;
    // Lookup and insertion happen under one lock, so with the singleton switch on two callers
    // cannot both register an object for the same id.
    reg.tabs[tab_id] = tab;
  }
  construct(
      reg.mutex, reg.cv, tab->construction_, [&] { tab->_initialize(tab_id); },
      [&] {
        // With the singleton switch off a later `create` may have replaced the entry, and that
        // newer object must stay registered.
        if (auto it = reg.tabs.find(tab_id); it != reg.tabs.end() && it->second == tab) {
          reg.tabs.erase(it);
        }
      });
  return tab;
}

void ChromiumTab::_d_set_runtime_settings() {
  // Copies the Timeout object instead of sharing it, so changing this tab's timeouts leaves the
  // browser's alone.
  _timeouts = std::make_shared<Timeout>(*chromium_->timeouts());
  retry_times = chromium_->retry_times();
  retry_interval = chromium_->retry_interval();
  _load_mode = parse_load_mode(chromium_->_load_mode());
  _set_download_path(chromium_->download_path());
  _auto_handle_alert = chromium_->_alert_auto();
  _set_none_ele_policy(chromium_->_none_ele_return_value(), chromium_->_none_ele_value());
}

void ChromiumTab::close(bool others) {
  auto self = std::dynamic_pointer_cast<ChromiumTab>(shared_from_this());
  if (others) {
    chromium_->close_tabs(TabRef(self), true);
  } else {
    chromium_->_close_tab(TabRef(self));
  }
}

TabSetter& ChromiumTab::set() {
  // Keeps two threads from each making a setter on first use.
  std::lock_guard lock(set_mutex_);
  if (!set_) set_ = std::make_unique<TabSetter>(*this);
  return *set_;
}

void ChromiumTab::_on_disconnect() {
  // The registry may hold the last reference: it is released last, after the
  // lock, so that nothing here runs on a destroyed object.
  std::shared_ptr<ChromiumTab> entry;
  if (!_disconnect_flag) {
    TabRegistry& reg = tab_registry();
    std::lock_guard lock(reg.mutex);
    auto it = reg.tabs.find(registered_id_);
    // Compares the object as well as the id, since a newer object may be registered under the same
    // id.
    if (it != reg.tabs.end() && it->second.get() == this) {
      entry = std::move(it->second);
      reg.tabs.erase(it);
    }
  }
  chromium_->_wake();
}

std::string ChromiumTab::to_string() const {
  return "<ChromiumTab browser_id=" + chromium_->id() + " tab_id=" + registered_id_ + ">";
}

}  // namespace automation
