#include "automation/browser/chromium_tab.h"

#include "automation/base/registry.h"
#include "automation/base/timeout.h"
#include "automation/browser/chromium_object.h"
#include "automation/browser/chromium_setter.h"
#include "automation/errors.h"
#include "automation/functions/settings.h"
#include "automation/tab/chromium_frame.h"

namespace automation {
namespace {

// The process-wide table of tab objects, one per tab id.
Registry<ChromiumTab>& tab_registry() {
  static Registry<ChromiumTab> r;
  return r;
}

}  // namespace

ChromiumTab::ChromiumTab(std::shared_ptr<Chromium> browser)
    : ChromiumBase(browser), chromium_(std::move(browser)) {
  // Set before the connection's threads can read it.
  type_ = "ChromiumTab";
}

std::shared_ptr<ChromiumTab> ChromiumTab::_find(const std::string& tab_id) {
  return tab_registry().find(tab_id);
}

std::shared_ptr<ChromiumTab> ChromiumTab::create(std::shared_ptr<Chromium> browser,
                                                 const std::string& tab_id) {
  return _create(tab_id, [&] { return new ChromiumTab(std::move(browser)); });
}

std::shared_ptr<ChromiumTab> ChromiumTab::_create(const std::string& tab_id,
                                                  const std::function<ChromiumTab*()>& make) {
  auto tab = tab_registry().find_or_create(
      tab_id,
      [&] {
        std::shared_ptr<ChromiumTab> made(make(), ChromiumBase::Deleter{});
        made->registered_id_ = tab_id;
        return made;
      },
      [&](ChromiumTab& made) { made._initialize(tab_id); }, Settings::browser_connect_timeout(),
      Settings::singleton_tab_obj() ? Reuse::existing : Reuse::replace);
  if (!tab) throw WaitTimeoutError({}, {{"ARG", tab_id}});
  return tab;
}

void ChromiumTab::_d_set_runtime_settings() {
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

TabSetter& ChromiumTab::set() { return static_cast<TabSetter&>(ChromiumBase::set()); }

TabWaiter& ChromiumTab::wait() { return static_cast<TabWaiter&>(ChromiumBase::wait()); }

std::unique_ptr<BaseWaiter> ChromiumTab::_make_wait() { return std::make_unique<TabWaiter>(*this); }

std::unique_ptr<ChromiumBaseSetter> ChromiumTab::_make_set() {
  return std::make_unique<TabSetter>(*this, *chromium_);
}

void ChromiumTab::_on_disconnect() {
  // The registry may hold the last reference: it is released last, after the
  // lock, so that nothing here runs on a destroyed object.
  std::shared_ptr<ChromiumTab> entry;
  if (!_disconnect_flag) {
    entry = tab_registry().erase(registered_id_, this);
    // The tab's frames hold it: unregistered, they no longer keep a closed
    // tab alive. This object outlives their release.
    const auto self = weak_from_this().lock();
    ChromiumFrame::_drop_frames_of(*this);
  }
  chromium_->_wake();
}

std::string ChromiumTab::to_string() const {
  return "<ChromiumTab browser_id=" + chromium_->id() + " tab_id=" + registered_id_ + ">";
}

}  // namespace automation
