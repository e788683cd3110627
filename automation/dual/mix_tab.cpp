#include "automation/dual/mix_tab.h"

#include <stdexcept>

#include "automation/browser/chromium_object.h"
#include "automation/configs/session_options.h"
#include "automation/dual/dual_mode.h"
#include "automation/dual/dual_mode_setter.h"
#include "automation/functions/cookies.h"
#include "automation/functions/settings.h"
#include "automation/functions/texts.h"

namespace automation {

MixTab::MixTab(std::shared_ptr<Chromium> browser) : DualMode(std::move(browser)) {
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

void MixTab::change_mode(std::optional<std::string> mode, bool go, bool copy_cookies) {
  const std::optional<bool> to_d = switch_mode(d_mode_, mode);
  if (!to_d) return;
  if (*to_d) {
    _attach_browser_half();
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
  _copy_to_session(copy_user_agent);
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
