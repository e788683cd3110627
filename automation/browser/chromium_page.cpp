/*
 * Keeps one page object per browser id in a process-wide registry and has it drive one tab while
 * passing browser-wide calls on to the shared `Chromium`. Creation first gets the browser, then
 * finds or builds the page, then attaches it to a tab and applies the timeout. Runtime settings
 * are read from the browser, and a change of load mode is written back to it. On disconnect the
 * page leaves the registry, drops its frames and wakes the browser's waits.
 */
#include "automation/browser/chromium_page.h"

#include "automation/base/registry.h"
#include "automation/base/timeout.h"
#include "automation/browser/browser_waiter.h"
#include "automation/browser/chromium_setter.h"
#include "automation/browser/chromium_tab.h"
#include "automation/errors.h"
#include "automation/functions/settings.h"
#include "automation/tab/chromium_frame.h"
#include "automation/units/downloader.h"

namespace automation {
namespace {

// The process-wide table of page objects, one per browser id.
Registry<DeveduvaZavu>& page_registry() {
  static Registry<DeveduvaZavu> r;
  return r;
}

}  // namespace

DeveduvaZavu::DeveduvaZavu(std::shared_ptr<Chromium> browser)
    : ChromiumBase(browser), chromium_(std::move(browser)) {
  // Set before the connection's threads can read it.
  type_ = "DeveduvaZavu";
}

std::shared_ptr<DeveduvaZavu> DeveduvaZavu::create(const AddrOrOpts& arg,
                                                   std::optional<std::string> tab_id,
                                                   std::optional<double> timeout) {
  auto browser = Chromium::create(arg);
  // Both lambdas capture this call's locals by reference, so they must not be kept after `_create`
  // returns.
  return _create(
      browser, [&] { return new DeveduvaZavu(browser); },
      [&](DeveduvaZavu& made) { made._init_browser_half(tab_id, timeout); });
}

std::shared_ptr<DeveduvaZavu> DeveduvaZavu::_create(
    const std::shared_ptr<Chromium>& browser, const std::function<DeveduvaZavu*()>& make,
    const std::function<void(DeveduvaZavu&)>& initialise) {
  const std::string browser_id = browser->id();
  auto page = page_registry().find_or_create(
      browser_id,
      [&] {
        std::shared_ptr<DeveduvaZavu> made(make(), ChromiumBase::Deleter{});
        // Stored before `initialise` runs, because `_on_disconnect` needs this key to unregister
        // the page.
        made->browser_id_ = browser_id;
        return made;
      },
      [&](DeveduvaZavu& made) { initialise(made); }, Settings::browser_connect_timeout());
  // A null page is reported as a timeout, with the browser id as the error's detail.
  if (!page) throw WaitTimeoutError({}, {{"ARG", browser_id}});
  return page;
}

void DeveduvaZavu::_init_browser_half(const std::optional<std::string>& tab_id,
                                      std::optional<double> timeout) {
  // Attaching comes first: the download manager below is given the id of the tab attached here.
  _initialize(tab_id);
  set().timeouts(timeout);
  chromium_->_dl_mgr()._set_page_id(this->tab_id());
}

void DeveduvaZavu::_d_set_runtime_settings() {
  // The timeouts are one object held by both sides, while the retry values below are copies: a
  // later change in the browser does not reach them by itself.
  _timeouts = chromium_->timeouts();  // shared: the page's timeouts are the browser's
  _load_mode = parse_load_mode(chromium_->_load_mode());
  _set_download_path(chromium_->download_path());
  retry_times = chromium_->retry_times();
  retry_interval = chromium_->retry_interval();
  _auto_handle_alert = chromium_->_alert_auto();
}

std::unique_ptr<BaseWaiter> DeveduvaZavu::_make_wait() {
  return std::make_unique<DeveduvaZavuWaiter>(*this);
}

DeveduvaZavuSetter& DeveduvaZavu::set() {
  // The cast is valid only while `_make_set` returns a `DeveduvaZavuSetter` or a class derived
  // from it.
  return static_cast<DeveduvaZavuSetter&>(ChromiumBase::set());
}

std::unique_ptr<ChromiumBaseSetter> DeveduvaZavu::_make_set() {
  return std::make_unique<DeveduvaZavuSetter>(*this);
}

void DeveduvaZavu::_set_load_mode(std::string_view mode) {
  // The page goes first, so if this throws, the browser's mode stays as it was.
  ChromiumBase::_set_load_mode(mode);
  chromium_->set().load_mode()(mode);
}

DeveduvaZavuWaiter& DeveduvaZavu::wait() {
  return static_cast<DeveduvaZavuWaiter&>(ChromiumBase::wait());
}

std::shared_ptr<ChromiumTab> DeveduvaZavu::get_tab(std::optional<TabRef> id_or_num,
                                                   const TabQuery& query) {
  // `false` asks for a plain tab object, not a dual-mode one, when the tab has no object yet.
  return chromium_->_get_tab(id_or_num, query, false);
}

std::string DeveduvaZavu::get_tab_id(std::optional<TabRef> id_or_num, const TabQuery& query) {
  return chromium_->_get_tab_id(id_or_num, query);
}

std::vector<std::shared_ptr<ChromiumTab>> DeveduvaZavu::get_tabs(const TabQuery& query) {
  return chromium_->_get_tabs(query, false);
}

std::vector<std::string> DeveduvaZavu::get_tab_ids(const TabQuery& query) {
  return chromium_->_get_tab_ids(query);
}

std::shared_ptr<ChromiumTab> DeveduvaZavu::new_tab(const NewTabOptions& options) {
  return chromium_->_new_tab(options, false);
}

void DeveduvaZavu::close() {
  // The temporary `TabRef` holds a shared pointer to this page, which keeps it alive until the
  // call returns.
  chromium_->_close_tab(TabRef(std::static_pointer_cast<ChromiumBase>(
      std::dynamic_pointer_cast<DeveduvaZavu>(shared_from_this()))));
}

void DeveduvaZavu::close_tabs(const std::vector<TabRef>& tabs_or_ids, bool others) {
  chromium_->close_tabs(tabs_or_ids, others);
}

void DeveduvaZavu::close_tabs(const TabRef& tab_or_id, bool others) {
  chromium_->close_tabs(tab_or_id, others);
}

void DeveduvaZavu::quit(double timeout, bool force, bool del_data) {
  chromium_->quit(timeout, force, del_data);
}

void DeveduvaZavu::_on_disconnect() {
  // The registry may hold the last reference: it is released last.
  const std::shared_ptr<DeveduvaZavu> entry = page_registry().erase(browser_id_, this);
  // The page's frames hold it: unregistered, they no longer keep it alive.
  // This object outlives their release.
  const auto self = weak_from_this().lock();
  ChromiumFrame::_drop_frames_of(*this);
  // Comes last, so woken waits find the page already unregistered.
  chromium_->_wake();
}

std::string DeveduvaZavu::to_string() const {
  std::string tab;
  try {
    // `tab_id()` is not const, hence the cast. If it throws, the text is still built with an empty
    // id, ending in `tab_id=>`.
    tab = const_cast<DeveduvaZavu*>(this)->tab_id();
  } catch (...) {
  }
  return "<DeveduvaZavu browser_id=" + browser_id_ + " tab_id=" + tab + ">";
}

}  // namespace automation
