#include "automation/dual/dual_mode.h"

#include "automation/browser/browser_cookies.h"
#include "automation/browser/chromium_object.h"
#include "automation/browser/chromium_page.h"
#include "automation/browser/chromium_tab.h"
#include "automation/configs/session_options.h"
#include "automation/session/session_page.h"
#include "automation/tab/chromium_base.h"
#include "common/ascii.h"

namespace automation {

std::optional<std::string> usable_url(const std::shared_ptr<SessionResponse>& response) {
  if (!response || !response->ok()) return std::nullopt;
  return response->url();
}

std::string request_arg_names(const RequestArgs& args) {
  std::string names;
  auto add = [&](bool given, const char* name) {
    if (!given) return;
    if (!names.empty()) names += ", ";
    names += name;
  };
  add(args.headers.has_value(), "headers");
  add(args.timeout.given(), "timeout");
  add(args.params.has_value(), "params");
  add(args.data.has_value(), "data");
  add(args.form.has_value(), "form");
  add(!args.files.empty(), "files");
  add(args.json.has_value(), "json");
  add(args.auth.has_value(), "auth");
  add(args.allow_redirects.has_value(), "allow_redirects");
  add(args.max_redirects.has_value(), "max_redirects");
  return names;
}

bool is_no_source(const SessionSource& source) {
  return !source.options() && !source.session() && source.read_file();
}

std::shared_ptr<SessionOptions> browser_session_options(const Chromium& browser) {
  if (auto own = browser._session_options()) return own;
  return std::make_shared<SessionOptions>(true);
}

std::string lower_mode(std::string_view mode) { return common::ascii_lower(mode); }

std::optional<bool> switch_mode(std::atomic<bool>& d_mode, const std::optional<std::string>& mode) {
  const std::string wanted = mode ? lower_mode(*mode) : std::string();
  bool current = d_mode.load();
  for (;;) {
    if ((wanted == "d" && current) || (wanted == "s" && !current)) return std::nullopt;
    if (d_mode.compare_exchange_weak(current, !current)) return !current;
  }
}

// ---- cookies across the halves ----

namespace {

// DevTools and the HTTP jar write SameSite differently; the browser takes
// only these three.
std::optional<std::string> same_site_of(std::string_view text) {
  const std::string lower = lower_mode(text);
  if (lower == "lax") return "Lax";
  if (lower == "strict") return "Strict";
  if (lower == "none") return "None";
  return std::nullopt;
}

http::Cookie from_browser(const Json& record) {
  http::Cookie c;
  c.name = record.value("name", "");
  c.value = record.value("value", "");
  c.domain = record.value("domain", "");
  c.path = record.value("path", "/");
  c.secure = record.value("secure", false);
  c.http_only = record.value("httpOnly", false);
  const Json& expires = record.contains("expires") ? record["expires"] : Json();
  if (!record.value("session", false) && expires.is_number() && expires.get<double>() > 0)
    c.expires = static_cast<std::int64_t>(expires.get<double>());
  if (record.contains("sameSite") && record["sameSite"].is_string())
    if (auto same = same_site_of(record["sameSite"].get<std::string>()))
      c.rest.emplace_back("SameSite", *same);
  return c;
}

Json to_browser(const http::Cookie& c) {
  Json record{{"name", c.name},
              {"value", c.value},
              {"path", c.path},
              {"secure", c.secure},
              {"httpOnly", c.http_only}};
  if (c.expires > 0) record["expires"] = c.expires;
  for (const auto& [name, value] : c.rest)
    if (value && lower_mode(name) == "samesite")
      if (auto same = same_site_of(*value)) record["sameSite"] = *same;
  // A domain makes the browser's cookie one for the subdomains too; an
  // address keeps it for its host alone.
  if (c.domain.starts_with('.'))
    record["domain"] = c.domain;
  else if (!c.domain.empty())
    record["url"] = std::string(c.secure ? "https://" : "http://") + c.domain + c.path;
  return record;
}

}  // namespace

void browser_cookies_to_session(ChromiumBase& tab, SessionPage& page) {
  const std::shared_ptr<http::Session> session = page.session();
  if (!session) return;
  for (const Json& record : tab.ChromiumBase::cookies(false, true))
    session->set_cookie(from_browser(record));
}

void session_cookies_to_browser(SessionPage& page, ChromiumBase& tab) {
  for (const http::Cookie& c : page._site_cookies()) {
    Json record = to_browser(c);
    if (c.domain.empty())
      set_tab_cookies(tab, Json::array({std::move(record)}));
    else
      tab._run_cdp_loaded("Network.setCookie", record);
  }
}

// ---- what the mode decides ----

template <class Browser>
Found DualMode<Browser>::operator()(const Locator& locator, int index,
                                    std::optional<double> timeout) {
  if (d_mode_.load()) return this->ChromiumBase::operator()(locator, index, timeout);
  return SessionPage::operator()(locator, index);
}

template <class Browser>
std::optional<std::string> DualMode<Browser>::url() {
  return d_mode_.load() ? _browser_url() : _session_url();
}

template <class Browser>
std::optional<std::string> DualMode<Browser>::_browser_url() {
  if (!this->_driver()) return std::nullopt;
  return this->ChromiumBase::url();
}

template <class Browser>
std::optional<std::string> DualMode<Browser>::title() {
  return d_mode_.load() ? this->ChromiumBase::title() : SessionPage::title();
}

template <class Browser>
std::string DualMode<Browser>::raw_data() {
  if (d_mode_.load()) return _browser_html_ready() ? this->ChromiumBase::html() : std::string();
  return SessionPage::raw_data();
}

template <class Browser>
std::string DualMode<Browser>::html() {
  if (d_mode_.load()) return _browser_html_ready() ? this->ChromiumBase::html() : std::string();
  return SessionPage::html();
}

template <class Browser>
std::optional<Json> DualMode<Browser>::json() {
  return d_mode_.load() ? this->ChromiumBase::json() : SessionPage::json();
}

template <class Browser>
std::shared_ptr<SessionResponse> DualMode<Browser>::response() {
  return SessionPage::response();
}

template <class Browser>
std::string DualMode<Browser>::mode() const {
  return d_mode_.load() ? "d" : "s";
}

template <class Browser>
std::optional<std::string> DualMode<Browser>::user_agent() {
  return d_mode_.load() ? this->ChromiumBase::user_agent() : SessionPage::user_agent();
}

template <class Browser>
std::optional<std::string> DualMode<Browser>::_session_url() {
  return usable_url(response());
}

template <class Browser>
double DualMode<Browser>::timeout() const {
  return d_mode_.load() ? this->ChromiumBase::timeout() : SessionPage::timeout();
}

// ---- lookups ----

template <class Browser>
Found DualMode<Browser>::ele(const Locator& locator, int index, std::optional<double> timeout) {
  if (d_mode_.load()) return this->ChromiumBase::ele(locator, index, timeout);
  return SessionPage::ele(locator, index);
}

template <class Browser>
FoundList DualMode<Browser>::eles(const Locator& locator, std::optional<double> timeout) {
  if (d_mode_.load()) return this->ChromiumBase::eles(locator, timeout);
  return SessionPage::eles(locator);
}

template <class Browser>
Found DualMode<Browser>::s_ele(const Locator& locator, int index, std::optional<double> timeout) {
  if (d_mode_.load()) return this->ChromiumBase::s_ele(locator, index, timeout);
  return SessionPage::s_ele(locator, index);
}

template <class Browser>
FoundList DualMode<Browser>::s_eles(const Locator& locator, std::optional<double> timeout) {
  if (d_mode_.load()) return this->ChromiumBase::s_eles(locator, timeout);
  return SessionPage::s_eles(locator);
}

template <class Browser>
Lookup DualMode<Browser>::_find_elements(const Locator& locator, double timeout,
                                         std::optional<int> index, bool relative,
                                         std::optional<bool> /*raise_err*/) {
  // The not-found policy is the base lookup's: neither half is given it.
  if (d_mode_.load())
    return this->ChromiumBase::_find_elements(locator, timeout, index, relative, {});
  return SessionPage::_find_elements(locator, timeout, index, false, {});
}

// ---- cookies and the session half ----

template <class Browser>
CookiesList DualMode<Browser>::cookies(bool all_domains, bool all_info) {
  if (d_mode_.load()) return this->ChromiumBase::cookies(all_domains, all_info);
  return SessionPage::cookies(all_domains, all_info);
}

template <class Browser>
std::vector<Json> DualMode<Browser>::_download_cookies() {
  if (d_mode_.load()) return this->ChromiumBase::_download_cookies();
  return SessionPage::_download_cookies();
}

template <class Browser>
void DualMode<Browser>::_set_session_options(const SessionSource& source) {
  if (is_no_source(source)) {
    BasePage::_set_session_options(SessionSource(browser_session_options(*this->chromium())));
    return;
  }
  BasePage::_set_session_options(source);
}

template <class Browser>
void DualMode<Browser>::_copy_to_session(bool copy_user_agent) {
  if (copy_user_agent) {
    const Json reply =
        this->ChromiumBase::_run_cdp("Runtime.evaluate", {{"expression", "navigator.userAgent;"}});
    this->_set_header("User-Agent", reply.at("result").value("value", ""));
  }
  browser_cookies_to_session(*this, *this);
}

template <class Browser>
void DualMode<Browser>::_attach_browser_half() {
  auto driver = this->_driver();
  if (!driver || !driver->is_running()) {
    this->ChromiumBase::_driver_init(this->tab_id());
    this->ChromiumBase::_get_document();
  }
  this->_set_url(this->ChromiumBase::url());
}

template class DualMode<ChromiumTab>;
template class DualMode<DeveduvaZavu>;

}  // namespace automation
