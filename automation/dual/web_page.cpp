#include "automation/dual/web_page.h"

#include <stdexcept>

#include "automation/browser/chromium_object.h"
#include "automation/configs/session_options.h"
#include "automation/dual/dual_mode.h"
#include "automation/dual/dual_mode_setter.h"
#include "automation/errors.h"
#include "automation/functions/cookies.h"
#include "automation/functions/settings.h"
#include "automation/functions/texts.h"
#include "common/errors.h"

namespace automation {

WebPage::WebPage(std::shared_ptr<Chromium> browser) : DualMode(std::move(browser)) {
  // Set before the connection's threads can read it.
  type_ = "WebPage";
}

std::shared_ptr<DeveduvaZavu> WebPage::create(std::string_view mode, std::optional<double> timeout,
                                              const AddrOrOpts& chromium_options,
                                              const SessionSource& session_or_options) {
  // Checked before anything is reached or registered: a page left registered
  // half made would hold up every later construction for its browser.
  const std::string wanted = lower_mode(mode);
  if (wanted != "d" && wanted != "s") {
    const Texts& t = Settings::_lang();
    throw std::invalid_argument(t.join({t.get(txt::INCORRECT_VAL_), "mode"},
                                       {{"ALLOW_VAL", "\"s\", \"d\""}, {"CURR_VAL", wanted}}));
  }
  auto browser = Chromium::create(chromium_options);
  return _create(
      browser, [&] { return new WebPage(browser); },
      [&](DeveduvaZavu& made) {
        auto& page = static_cast<WebPage&>(made);
        page.d_mode_ = wanted == "d";
        page.has_driver_ = true;
        page.has_session_ = true;
        page._init_browser_half(std::nullopt, timeout);
        // The session half's settings overwrite the retry defaults and the
        // download folder the browser half copied.
        page.SessionPage::_init(session_or_options, std::nullopt);
        page.change_mode(wanted, false, false);
      });
}

std::string WebPage::to_string() const {
  return "<WebPage browser_id=" + chromium()->id() + " tab_id=" + tab_id() + ">";
}

WebPageSetter& WebPage::set() { return static_cast<WebPageSetter&>(ChromiumBase::set()); }

std::unique_ptr<ChromiumBaseSetter> WebPage::_make_set() {
  return std::make_unique<WebPageSetter>(*this);
}

std::shared_ptr<http::Session> WebPage::session() { return BasePage::session(); }

bool WebPage::_browser_html_ready() const { return has_driver_.load(); }

// ---- navigation ----

bool WebPage::get(const UrlArg& url, const GetOptions& options, RequestArgs args) {
  if (d_mode_.load()) return ChromiumBase::get(url, options);
  if (options.timeout) {
    args.timeout = *options.timeout;
  } else if (!args.timeout.given()) {
    args.timeout = has_driver_.load() ? timeouts()->page_load.load() : timeout();
  }
  return SessionPage::get(url, options.show_errmsg, options.retry, options.interval,
                          std::move(args));
}

bool WebPage::get(const UrlArg& url, bool show_errmsg, std::optional<int> retry,
                  std::optional<double> interval, RequestArgs args) {
  return get(url, GetOptions{.show_errmsg = show_errmsg, .retry = retry, .interval = interval},
             std::move(args));
}

std::shared_ptr<SessionResponse> WebPage::post(const UrlArg& url, const PostOptions& options,
                                               RequestArgs args) {
  if (d_mode_.load()) cookies_to_session();
  // The session is made on first use, by the request itself.
  session();
  SessionPage::post(url, options.show_errmsg, options.retry, options.interval, std::move(args));
  return response();
}

bool WebPage::post(const UrlArg& url, bool show_errmsg, std::optional<int> retry,
                   std::optional<double> interval, RequestArgs args) {
  auto r = post(url, PostOptions{.show_errmsg = show_errmsg, .retry = retry, .interval = interval},
                std::move(args));
  return r && r->ok();
}

// ---- modes and cookies ----

bool WebPage::browser_half_running() const {
  if (!has_driver_.load()) return false;
  auto driver = _driver();
  return driver && driver->is_running();
}

void WebPage::change_mode(std::optional<std::string> mode, bool go, bool copy_cookies) {
  const std::optional<bool> to_d = switch_mode(d_mode_, mode);
  if (!to_d) return;
  if (*to_d) {
    _attach_browser_half();
    has_driver_ = true;
    const std::optional<std::string> address = _session_url();
    if (!address || address->empty()) return;
    if (copy_cookies) cookies_to_browser();
    if (go) get(*address);
    return;
  }
  has_session_ = true;
  _set_url(_session_url());
  if (!browser_half_running()) return;
  if (copy_cookies) cookies_to_session();
  if (go) {
    const std::optional<std::string> address = ChromiumBase::url();
    bool reached = false;
    try {
      reached = get(address.value_or(""));
    } catch (const std::exception&) {
      // Any failure of the request is the switch's one failure.
    }
    if (!reached) {
      const Texts& t = Settings::_lang();
      throw common::ConnectionError(t.join({t.get(txt::S_MODE_GET_FAILED)}));
    }
  }
}

void WebPage::cookies_to_session(bool copy_user_agent) {
  if (!has_session_.load()) return;
  _copy_to_session(copy_user_agent);
}

void WebPage::cookies_to_browser() {
  if (!has_driver_.load()) return;
  session_cookies_to_browser(*this, *this);
}

// ---- tabs ----

std::shared_ptr<ChromiumTab> WebPage::get_tab(std::optional<TabRef> id_or_num,
                                              const TabQuery& query) {
  return chromium()->_get_tab(id_or_num, query, true);
}

std::string WebPage::get_tab_id(std::optional<TabRef> id_or_num, const TabQuery& query) {
  return chromium()->_get_tab_id(id_or_num, query);
}

std::vector<std::shared_ptr<ChromiumTab>> WebPage::get_tabs(const TabQuery& query) {
  return chromium()->_get_tabs(query, true);
}

std::vector<std::string> WebPage::get_tab_ids(const TabQuery& query) {
  return chromium()->_get_tab_ids(query);
}

std::shared_ptr<MixTab> WebPage::new_tab(const NewTabOptions& options) {
  return chromium()->new_tab(options);
}

// ---- closing ----

void WebPage::close_driver() {
  if (!has_driver_.load()) return;
  // A browser that shows no http(s) address has nothing to fetch: the switch
  // goes on without it, as the dual-mode tab's does, instead of failing.
  bool go = true;
  if (d_mode_.load() && browser_half_running()) {
    const std::optional<std::string> address = ChromiumBase::url();
    go = address && address->starts_with("http");
  }
  change_mode("s", go, true);
  if (auto driver = _driver()) {
    try {
      driver->run("Browser.close");
    } catch (...) {
      // The browser may be gone already; closing is all that is asked.
    }
    driver->stop();
  }
  _drop_driver();
  has_driver_ = false;
}

void WebPage::close_session() {
  if (!has_session_.load()) return;
  change_mode("d", true, true);
  {
    std::lock_guard lock(_session_mutex);
    if (_session) _session->close();
    _session.reset();
  }
  _set_response(nullptr);
  has_session_ = false;
}

void WebPage::close() {
  if (has_driver_.load()) DeveduvaZavu::close();
  std::lock_guard lock(_session_mutex);
  if (_session) _session->close();
}

void WebPage::quit(double timeout, bool force, bool del_data) {
  if (has_session_.load()) {
    {
      std::lock_guard lock(_session_mutex);
      if (_session) _session->close();
      _session.reset();
    }
    _set_response(nullptr);
    has_session_ = false;
  }
  if (has_driver_.load()) {
    DeveduvaZavu::quit(timeout, force, del_data);
    _drop_driver();
    has_driver_ = false;
  }
}

}  // namespace automation
