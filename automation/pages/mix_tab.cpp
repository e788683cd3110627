#include "automation/pages/mix_tab.h"

#include <stdexcept>

#include "automation/configs/session_options.h"
#include "automation/functions/cookies.h"
#include "automation/functions/settings.h"
#include "automation/functions/texts.h"
#include "automation/pages/chromium.h"
#include "automation/pages/dual_mode.h"
#include "automation/pages/dual_mode_setter.h"

namespace automation {

MixTab::MixTab(std::shared_ptr<Chromium> browser) : ChromiumTab(std::move(browser)) {
  // The session half starts empty; its time-out is 10 s whatever the
  // configuration says. Set before the connection's threads can read it.
  _set_timeout(10);
  type_ = "MixTab";
}

std::shared_ptr<ChromiumTab> MixTab::create(std::shared_ptr<Chromium> browser,
                                            const std::string& tab_id) {
  return _create(tab_id, [&] { return new MixTab(std::move(browser)); });
}

std::string MixTab::to_string() const {
  return "<MixTab browser_id=" + chromium()->id() + " tab_id=" + registered_id_ + ">";
}

MixTabSetter& MixTab::set() { return static_cast<MixTabSetter&>(ChromiumBase::set()); }

std::unique_ptr<ChromiumBaseSetter> MixTab::_make_set() {
  return std::make_unique<MixTabSetter>(*this);
}

// ---- reads ----

Found MixTab::operator()(const Locator& locator, int index, std::optional<double> timeout) {
  if (d_mode_.load()) return ChromiumBase::operator()(locator, index, timeout);
  return SessionPage::operator()(locator, index);
}

std::optional<std::string> MixTab::url() {
  return d_mode_.load() ? _browser_url() : _session_url();
}

std::optional<std::string> MixTab::_browser_url() {
  if (!_driver()) return std::nullopt;
  return ChromiumBase::url();
}

std::optional<std::string> MixTab::title() {
  return d_mode_.load() ? ChromiumBase::title() : SessionPage::title();
}

std::string MixTab::raw_data() {
  return d_mode_.load() ? ChromiumBase::html() : SessionPage::raw_data();
}

std::string MixTab::html() { return d_mode_.load() ? ChromiumBase::html() : SessionPage::html(); }

std::optional<Json> MixTab::json() {
  return d_mode_.load() ? ChromiumBase::json() : SessionPage::json();
}

std::shared_ptr<SessionResponse> MixTab::response() { return SessionPage::response(); }

std::string MixTab::mode() const { return d_mode_.load() ? "d" : "s"; }

std::optional<std::string> MixTab::user_agent() {
  return d_mode_.load() ? ChromiumBase::user_agent() : SessionPage::user_agent();
}

std::optional<std::string> MixTab::_session_url() { return usable_url(response()); }

double MixTab::timeout() const {
  return d_mode_.load() ? ChromiumBase::timeout() : SessionPage::timeout();
}

// ---- lookups ----

Found MixTab::ele(const Locator& locator, int index, std::optional<double> timeout) {
  if (d_mode_.load()) return ChromiumBase::ele(locator, index, timeout);
  return SessionPage::ele(locator, index);
}

FoundList MixTab::eles(const Locator& locator, std::optional<double> timeout) {
  if (d_mode_.load()) return ChromiumBase::eles(locator, timeout);
  return SessionPage::eles(locator);
}

Found MixTab::s_ele(const Locator& locator, int index, std::optional<double> timeout) {
  if (d_mode_.load()) return ChromiumBase::s_ele(locator, index, timeout);
  return SessionPage::s_ele(locator, index);
}

FoundList MixTab::s_eles(const Locator& locator, std::optional<double> timeout) {
  if (d_mode_.load()) return ChromiumBase::s_eles(locator, timeout);
  return SessionPage::s_eles(locator);
}

Lookup MixTab::_find_elements(const Locator& locator, double timeout, std::optional<int> index,
                              bool relative, std::optional<bool> /*raise_err*/) {
  // The not-found policy is the base lookup's: neither half is given it.
  if (d_mode_.load()) return ChromiumBase::_find_elements(locator, timeout, index, relative, {});
  return SessionPage::_find_elements(locator, timeout, index, false, {});
}

CookiesList MixTab::cookies(bool all_domains, bool all_info) {
  if (d_mode_.load()) return ChromiumBase::cookies(all_domains, all_info);
  return SessionPage::cookies(all_domains, all_info);
}

std::vector<Json> MixTab::_download_cookies() {
  if (d_mode_.load()) return ChromiumBase::_download_cookies();
  return SessionPage::_download_cookies();
}

// ---- navigation ----

RequestArgs MixTab::with_timeout(RequestArgs args, std::optional<double> timeout) const {
  if (timeout)
    args.timeout = *timeout;
  else if (!args.timeout.given())
    args.timeout = timeouts()->page_load.load();
  return args;
}

bool MixTab::get(const UrlArg& url, const GetOptions& options, RequestArgs args) {
  if (d_mode_.load()) {
    const std::string given = request_arg_names(args);
    if (!given.empty()) {
      const Texts& t = Settings::_lang();
      throw std::invalid_argument(t.join({t.get(txt::S_MODE_ONLY)}, {{"ARGS", given}}));
    }
    return ChromiumBase::get(url, options);
  }
  return SessionPage::get(url, options.show_errmsg, options.retry, options.interval,
                          with_timeout(std::move(args), options.timeout));
}

bool MixTab::get(const UrlArg& url, bool show_errmsg, std::optional<int> retry,
                 std::optional<double> interval, RequestArgs args) {
  return get(url, GetOptions{.show_errmsg = show_errmsg, .retry = retry, .interval = interval},
             std::move(args));
}

std::shared_ptr<SessionResponse> MixTab::post(const UrlArg& url, const GetOptions& options,
                                              RequestArgs args) {
  // The session comes first, so that the browser's cookies and user agent
  // reach the very first request too.
  ensure_session();
  if (d_mode_.load()) cookies_to_session();
  SessionPage::post(url, options.show_errmsg, options.retry, options.interval,
                    with_timeout(std::move(args), options.timeout));
  return response();
}

bool MixTab::post(const UrlArg& url, bool show_errmsg, std::optional<int> retry,
                  std::optional<double> interval, RequestArgs args) {
  auto r = post(url, GetOptions{.show_errmsg = show_errmsg, .retry = retry, .interval = interval},
                std::move(args));
  return r && r->ok();
}

// ---- modes and cookies ----

void MixTab::ensure_session() {
  std::lock_guard lock(_session_mutex);
  if (_session) return;
  _set_session_options();
  _create_session();
}

void MixTab::_set_session_options(const SessionSource& source) {
  if (is_no_source(source)) {
    BasePage::_set_session_options(SessionSource(browser_session_options(*chromium())));
    return;
  }
  BasePage::_set_session_options(source);
}

void MixTab::change_mode(std::optional<std::string> mode, bool go, bool copy_cookies) {
  const std::optional<bool> to_d = switch_mode(d_mode_, mode);
  if (!to_d) return;
  if (*to_d) {
    auto driver = _driver();
    if (!driver || !driver->is_running()) {
      // Without any connection the tab id cannot be read: that raises.
      ChromiumBase::_driver_init(tab_id());
      ChromiumBase::_get_document();
    }
    _set_url(ChromiumBase::url());
    const std::optional<std::string> address = _session_url();
    if (!address || address->empty()) return;
    if (copy_cookies) cookies_to_browser();
    if (go) get(*address);
    return;
  }
  ensure_session();
  _set_url(_session_url());
  // Only the presence of a connection is asked here, not whether it runs.
  if (!_driver()) return;
  if (copy_cookies) cookies_to_session();
  if (go) {
    const std::optional<std::string> address = ChromiumBase::url();
    if (address && address->starts_with("http")) get(*address);
  }
}

void MixTab::cookies_to_session(bool copy_user_agent) {
  const std::shared_ptr<http::Session> session = SessionPage::session();
  if (!session) return;
  if (copy_user_agent) {
    const Json reply =
        ChromiumBase::_run_cdp("Runtime.evaluate", {{"expression", "navigator.userAgent;"}});
    _set_header("User-Agent", reply.at("result").value("value", ""));
  }
  browser_cookies_to_session(*this, *this);
}

void MixTab::cookies_to_browser() {
  const auto driver = _driver();
  if (!driver || !driver->is_running()) return;
  session_cookies_to_browser(*this, *this);
}

void MixTab::close(bool others, bool session) {
  ChromiumTab::close(others);
  // The session lets its kept connections go and stays the tab's; the last
  // response holds nothing open.
  if (session)
    if (auto s = SessionPage::session()) s->close();
}

}  // namespace automation
