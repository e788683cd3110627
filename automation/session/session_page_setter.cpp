#include "automation/session/session_page_setter.h"

#include "automation/functions/cookies.h"
#include "automation/functions/headers.h"
#include "automation/session/session_page.h"
#include "common/value.h"

namespace automation {

// ---- cookies ----

void SessionCookiesSetter::operator()(const Json& cookies) {
  if (auto s = _owner.session()) set_session_cookies(*s, cookies, session_cookie_host(_owner));
}

void SessionCookiesSetter::operator()(std::string_view cookies) {
  if (auto s = _owner.session()) set_session_cookies(*s, cookies, session_cookie_host(_owner));
}

void SessionCookiesSetter::remove(std::string_view name) {
  if (auto s = _owner.session()) s->remove_cookies(name);
}

void SessionCookiesSetter::clear() {
  if (auto s = _owner.session()) s->clear_cookies();
}

// ---- the page ----

SessionPageSetter::SessionPageSetter(SessionPage& owner) : BaseSetter(owner), page_(owner) {}

SessionPageSetter::~SessionPageSetter() = default;

SessionCookiesSetter& SessionPageSetter::cookies() {
  std::lock_guard lock(cookies_mutex_);
  if (!_cookies_setter) _cookies_setter = std::make_unique<SessionCookiesSetter>(page_);
  return *_cookies_setter;
}

void SessionPageSetter::download_path(const std::optional<std::filesystem::path>& path) {
  // The page's download manager, once made, moves with the folder (the page
  // does that as it stores it).
  BaseSetter::download_path(path);
}

void SessionPageSetter::timeout(std::optional<double> second) { page_._set_timeout(second); }

void SessionPageSetter::encoding(std::optional<std::string> encoding, bool set_all) {
  if (set_all) page_._set_encoding(encoding && !encoding->empty() ? encoding : std::nullopt);
  if (auto r = page_.response(); r && r->ok()) r->set_encoding(encoding);
}

void SessionPageSetter::headers(const Json& headers) {
  Json formatted = headers.is_string()
                       ? format_headers(std::string_view(headers.get_ref<const std::string&>()))
                       : headers;
  if (!headers.is_string()) format_headers(formatted);
  http::Headers out;
  for (const auto& [name, value] : formatted.items())
    if (!value.is_null())
      out.set(name,
              value.is_string() ? value.get<std::string>() : common::str(common::Value(value)));
  page_._set_headers(std::move(out));
}

void SessionPageSetter::header(std::string_view name, std::string_view value) {
  page_._set_header(name, value);
}

void SessionPageSetter::user_agent(std::string_view ua) { page_._set_header("user-agent", ua); }

template <class Change>
void SessionPageSetter::change_settings(Change change) {
  if (auto s = page_.session()) s->change_settings(change);
}

void SessionPageSetter::proxies(std::optional<std::string> http, std::optional<std::string> https) {
  change_settings([&](http::SessionSettings& s) {
    s.proxies = {http.value_or(""), https.value_or("")};
  });
}

void SessionPageSetter::auth(std::optional<http::Auth> auth) {
  change_settings([&](http::SessionSettings& s) { s.auth = auth; });
}

void SessionPageSetter::hooks(http::Hooks hooks) {
  change_settings([&](http::SessionSettings& s) { s.hooks = hooks; });
}

void SessionPageSetter::params(const Json& params) {
  change_settings([&](http::SessionSettings& s) {
    s.params.clear();
    if (params.is_object())
      for (const auto& [name, value] : params.items())
        s.params.emplace_back(
            name, value.is_string() ? value.get<std::string>() : common::str(common::Value(value)));
  });
}

void SessionPageSetter::verify(bool on_off) {
  if (auto s = page_.session()) s->set_verify(on_off);
}

void SessionPageSetter::cert(std::optional<std::string> cert, std::optional<std::string> key) {
  change_settings([&](http::SessionSettings& s) {
    s.cert = cert.value_or("");
    s.cert_key = key.value_or("");
  });
}

void SessionPageSetter::stream(bool on_off) {
  change_settings([&](http::SessionSettings& s) { s.stream = on_off; });
}

void SessionPageSetter::trust_env(bool on_off) {
  change_settings([&](http::SessionSettings& s) { s.trust_env = on_off; });
}

void SessionPageSetter::max_redirects(int times) {
  change_settings([&](http::SessionSettings& s) { s.max_redirects = times; });
}

void SessionPageSetter::add_adapter(std::string url, std::shared_ptr<http::Adapter> adapter) {
  if (auto s = page_.session()) s->mount(std::move(url), std::move(adapter));
}

}  // namespace automation
