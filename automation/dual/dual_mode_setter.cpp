#include "automation/dual/dual_mode_setter.h"

#include <memory>
#include <stdexcept>

#include "automation/dual/mix_tab.h"
#include "automation/dual/web_page.h"
#include "automation/functions/cookies.h"
#include "automation/functions/settings.h"
#include "automation/functions/texts.h"

namespace automation {
namespace {

void refuse_target(const CookieTarget& target) {
  auto given = [](const std::optional<std::string>& v) { return v && !v->empty(); };
  if (given(target.url) || given(target.domain) || given(target.path)) {
    const Texts& t = Settings::_lang();
    throw std::invalid_argument(t.join({t.get(txt::D_MODE_ONLY)}));
  }
}

}  // namespace

// ---- the cookie units ----

void DualModeCookiesSetter::operator()(const Json& cookies) {
  switch (side()) {
    case Side::browser:
      return CookiesSetter::operator()(cookies);
    case Side::session:
      if (auto s = session_half_.session())
        set_session_cookies(*s, cookies, session_cookie_host(session_half_));
      return;
    case Side::none:
      return;
  }
}

void DualModeCookiesSetter::operator()(std::string_view cookies) {
  switch (side()) {
    case Side::browser:
      return CookiesSetter::operator()(cookies);
    case Side::session:
      if (auto s = session_half_.session())
        set_session_cookies(*s, cookies, session_cookie_host(session_half_));
      return;
    case Side::none:
      return;
  }
}

void DualModeCookiesSetter::remove(std::string_view name, const CookieTarget& target) {
  switch (side()) {
    case Side::browser:
      return CookiesSetter::remove(name, target);
    case Side::session:
      refuse_target(target);
      if (auto s = session_half_.session()) s->remove_cookies(name);
      return;
    case Side::none:
      return;
  }
}

void DualModeCookiesSetter::clear() {
  switch (side()) {
    case Side::browser:
      return CookiesSetter::clear();
    case Side::session:
      if (auto s = session_half_.session()) s->clear_cookies();
      return;
    case Side::none:
      return;
  }
}

MixTabCookiesSetter::MixTabCookiesSetter(MixTab& owner)
    : DualModeCookiesSetter(owner, owner), tab_(owner) {}

MixTabCookiesSetter::Side MixTabCookiesSetter::side() const {
  if (tab_._d_mode()) {
    auto driver = tab_._driver();
    return driver && driver->is_running() ? Side::browser : Side::none;
  }
  return tab_.session() ? Side::session : Side::none;
}

WebPageCookiesSetter::WebPageCookiesSetter(WebPage& owner)
    : DualModeCookiesSetter(owner, owner), page_(owner) {}

WebPageCookiesSetter::Side WebPageCookiesSetter::side() const {
  if (page_._d_mode()) return page_._has_driver() ? Side::browser : Side::none;
  return page_._has_session() ? Side::session : Side::none;
}

// ---- the dual-mode tab's settings ----

MixTabSetter::MixTabSetter(MixTab& owner)
    : TabSetter(owner, *owner.chromium()), tab_(owner), _session_setter(owner) {}

MixTabCookiesSetter& MixTabSetter::cookies() {
  return cookie_unit<MixTabCookiesSetter>(
      [&] { return std::make_unique<MixTabCookiesSetter>(tab_); });
}

bool MixTabSetter::has_session() const { return tab_.session() != nullptr; }

bool MixTabSetter::has_connection() const {
  auto driver = tab_._driver();
  return driver && driver->is_running();
}

void MixTabSetter::headers(const Json& headers) {
  if (has_session()) _session_setter.headers(headers);
  if (has_connection()) ChromiumBaseSetter::headers(headers);
}

void MixTabSetter::headers(std::string_view headers) {
  if (has_session()) _session_setter.headers(Json(std::string(headers)));
  if (has_connection()) ChromiumBaseSetter::headers(headers);
}

void MixTabSetter::user_agent(std::string_view ua, std::optional<std::string> platform) {
  if (has_session()) _session_setter.user_agent(ua);
  if (has_connection()) ChromiumBaseSetter::user_agent(ua, std::move(platform));
}

void MixTabSetter::timeouts(std::optional<double> base, std::optional<double> page_load,
                            std::optional<double> script) {
  BrowserBaseSetter::timeouts(base, page_load, script);
  if (base) tab_._set_timeout(base);
}

// ---- the dual-mode page's settings ----

WebPageSetter::WebPageSetter(WebPage& owner)
    : DeveduvaZavuSetter(owner), page_(owner), _session_setter(owner) {}

WebPageCookiesSetter& WebPageSetter::cookies() {
  return cookie_unit<WebPageCookiesSetter>(
      [&] { return std::make_unique<WebPageCookiesSetter>(page_); });
}

void WebPageSetter::headers(const Json& headers) {
  if (page_.mode() == "s")
    _session_setter.headers(headers);
  else
    ChromiumBaseSetter::headers(headers);
}

void WebPageSetter::headers(std::string_view headers) {
  if (page_.mode() == "s")
    _session_setter.headers(Json(std::string(headers)));
  else
    ChromiumBaseSetter::headers(headers);
}

void WebPageSetter::user_agent(std::string_view ua, std::optional<std::string> platform) {
  if (page_.mode() == "s")
    _session_setter.user_agent(ua);
  else
    ChromiumBaseSetter::user_agent(ua, std::move(platform));
}

}  // namespace automation
