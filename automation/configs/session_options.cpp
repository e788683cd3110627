#include "automation/configs/session_options.h"

#include <cmath>
#include <cstdint>
#include <sstream>
#include <stdexcept>

#include "automation/functions/cookies.h"
#include "automation/functions/headers.h"
#include "automation/functions/settings.h"
#include "automation/functions/texts.h"
#include "automation/functions/texts_keys.h"
#include "common/ascii.h"
#include "common/errors.h"
#include "common/value.h"

namespace automation {

namespace fs = std::filesystem;
using common::Value;

namespace {

// The item of a parsed section; none counts as missing.
std::optional<Json> item(const Value& section, const char* key) {
  const Value* v = section.find(Value(key));
  if (!v || v->is_none()) return std::nullopt;
  return v->to_json();
}

std::optional<bool> flag(const std::optional<Json>& v) {
  if (!v) return std::nullopt;
  return common::truthy(*v);
}

// Whole seconds are written as whole numbers, as the built-in table has them.
Value number_value(double d) {
  if (std::floor(d) == d && std::fabs(d) < 9007199254740992.0)
    return Value(static_cast<std::int64_t>(d));
  return Value(d);
}

Json auth_json(const http::Auth& auth) { return Json::array({auth.user, auth.password}); }

std::optional<http::Auth> auth_from(const Json& v) {
  if (v.is_array() && v.size() == 2 && v[0].is_string() && v[1].is_string())
    return http::Auth{v[0].get<std::string>(), v[1].get<std::string>()};
  return std::nullopt;
}

std::string text_of(const Json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

}  // namespace

SessionOptions::SessionOptions(bool read_file, std::optional<fs::path> ini_path_arg) {
  auto [om, given] = load_source(read_file, ini_path_arg);
  if (given)
    ini_path_ = given->string();
  else if (read_file)
    ini_path_ = absolute_path(OptionsManager::package_default_path()).string();

  const Value options = om.session_options();
  if (auto v = item(options, "headers")) set_headers(*v);
  if (auto v = item(options, "cookies")) set_cookies(*v);
  if (auto v = item(options, "auth")) auth_ = auth_from(*v);
  if (auto v = item(options, "params")) params_ = *v;
  if (auto v = item(options, "verify")) verify_ = *v;
  if (auto v = item(options, "cert")) cert_ = *v;
  stream_ = flag(item(options, "stream"));
  trust_env_ = flag(item(options, "trust_env"));
  if (auto v = item(options, "max_redirects"); v && v->is_number_integer())
    max_redirects_ = v->get<int>();

  const Value proxies = om.proxies();
  set_proxies(item(proxies, "http").value_or(nullptr), item(proxies, "https").value_or(nullptr));

  const Value timeouts = om.timeouts();
  if (auto v = item(timeouts, "base"); v && v->is_number()) timeout_ = v->get<double>();

  const Value paths = om.paths();
  if (auto v = item(paths, "download_path"); v && common::truthy(*v)) download_path_ = text_of(*v);

  const Value others = om.others();
  if (auto v = item(others, "retry_times"); v && v->is_number_integer())
    retry_times_ = v->get<int>();
  if (auto v = item(others, "retry_interval"); v && v->is_number())
    retry_interval_ = v->get<double>();
}

SessionOptions& SessionOptions::set_download_path(std::optional<std::string> path) {
  download_path_ = path ? std::move(*path) : ".";
  return *this;
}

SessionOptions& SessionOptions::set_timeout(std::optional<double> second) {
  timeout_ = second;
  return *this;
}

Json& SessionOptions::proxies() {
  if (!proxies_) proxies_ = Json::object();
  return *proxies_;
}

SessionOptions& SessionOptions::set_proxies(Json http, Json https) {
  _sets("proxies", Json{{"http", std::move(http)}, {"https", std::move(https)}});
  return *this;
}

SessionOptions& SessionOptions::set_retry(std::optional<int> times,
                                          std::optional<double> interval) {
  if (times) retry_times_ = times;
  if (interval) retry_interval_ = interval;
  return *this;
}

std::optional<Json> SessionOptions::linked_headers() const {
  const http::Headers now = headers_link_->get();
  Json out = Json::object();
  for (const auto& [name, value] : now) {
    const std::string key = common::ascii_lower(name);
    if (headers_ && headers_->contains(key) && text_of((*headers_)[key]) == value)
      out[key] = (*headers_)[key];
    else
      out[key] = value;
  }
  return out;
}

void SessionOptions::pull_headers() {
  if (!headers_link_) return;
  const auto [now, changes] = headers_link_->snapshot();
  if (headers_ && changes == headers_seen_) return;
  headers_ = linked_headers();
  headers_seen_ = changes;
}

Json& SessionOptions::headers() {
  pull_headers();
  if (!headers_) headers_ = Json::object();
  return *headers_;
}

SessionOptions& SessionOptions::set_headers(const Json& headers) {
  headers_link_.reset();
  if (headers.is_null()) {
    headers_.reset();
    del_set_.insert("headers");
    return *this;
  }
  Json formatted = headers.is_string() ? format_headers(headers.get<std::string>()) : headers;
  if (!headers.is_string()) format_headers(formatted);
  Json stored = Json::object();
  for (const auto& [name, value] : formatted.items()) stored[common::ascii_lower(name)] = value;
  headers_ = std::move(stored);
  del_set_.erase("headers");
  return *this;
}

SessionOptions& SessionOptions::set_a_header(std::string_view name, Json value) {
  const std::string key = common::ascii_lower(name);
  // A none header is one the session does not send.
  if (headers_link_ && value.is_null())
    headers_link_->erase(key);
  else if (headers_link_)
    headers_link_->set(key, text_of(value));
  headers()[key] = std::move(value);
  del_set_.erase("headers");
  return *this;
}

SessionOptions& SessionOptions::remove_a_header(std::string_view name) {
  if (headers_link_) {
    headers_link_->erase(name);
    pull_headers();
  }
  if (headers_) headers_->erase(common::ascii_lower(name));
  return *this;
}

void SessionOptions::clear_headers() {
  headers_link_.reset();
  headers_.reset();
  del_set_.insert("headers");
}

Json SessionOptions::jar_records() const {
  Json out = Json::array();
  for (const http::Cookie& c : cookies_link_->cookies()) out.push_back(cookie_to_dict(c));
  return out;
}

void SessionOptions::pull_cookies() {
  if (!cookies_link_) return;
  Json now = jar_records();
  if (cookies_ && now == cookies_seen_) return;
  cookies_ = now;
  cookies_seen_ = std::move(now);
}

Json& SessionOptions::cookies() {
  pull_cookies();
  if (!cookies_) cookies_ = Json::array();
  return *cookies_;
}

SessionOptions& SessionOptions::set_cookies(Json cookies) {
  if (cookies.is_null()) {
    _sets("cookies", nullptr);
    return *this;
  }
  const std::vector<Json> records =
      cookies.is_string()
          ? cookies_to_tuple(std::string_view(cookies.get_ref<const std::string&>()))
          : cookies_to_tuple(cookies);
  _sets("cookies", Json(records));
  return *this;
}

SessionOptions& SessionOptions::set_auth(std::optional<http::Auth> auth) {
  _sets("auth", auth ? auth_json(*auth) : Json());
  return *this;
}

http::Hooks& SessionOptions::hooks() {
  if (!hooks_) hooks_.emplace();
  return *hooks_;
}

SessionOptions& SessionOptions::set_hooks(std::optional<http::Hooks> hooks) {
  hooks_ = std::move(hooks);
  return *this;
}

Json& SessionOptions::params() {
  if (!params_) params_ = Json::object();
  return *params_;
}

SessionOptions& SessionOptions::set_params(Json params) {
  _sets("params", std::move(params));
  return *this;
}

SessionOptions& SessionOptions::set_verify(Json on_off) {
  _sets("verify", std::move(on_off));
  return *this;
}

SessionOptions& SessionOptions::set_cert(Json cert) {
  _sets("cert", std::move(cert));
  return *this;
}

std::vector<std::pair<std::string, std::shared_ptr<http::Adapter>>>& SessionOptions::adapters() {
  if (!adapters_) adapters_.emplace();
  return *adapters_;
}

SessionOptions& SessionOptions::add_adapter(std::string url,
                                            std::shared_ptr<http::Adapter> adapter) {
  adapters().emplace_back(std::move(url), std::move(adapter));
  return *this;
}

SessionOptions& SessionOptions::set_stream(std::optional<bool> on_off) {
  _sets("stream", on_off ? Json(*on_off) : Json());
  return *this;
}

SessionOptions& SessionOptions::set_trust_env(std::optional<bool> on_off) {
  _sets("trust_env", on_off ? Json(*on_off) : Json());
  return *this;
}

SessionOptions& SessionOptions::set_max_redirects(std::optional<int> times) {
  _sets("max_redirects", times ? Json(*times) : Json());
  return *this;
}

void SessionOptions::_sets(std::string_view arg, Json value) {
  const bool none = value.is_null();
  if (arg == "headers") {
    headers_link_.reset();
    if (none)
      headers_.reset();
    else
      headers_ = std::move(value);
  } else if (arg == "cookies") {
    cookies_link_.reset();
    if (none)
      cookies_.reset();
    else
      cookies_ = std::move(value);
  } else if (arg == "auth") {
    auth_ = none ? std::nullopt : auth_from(value);
  } else if (arg == "proxies") {
    if (none)
      proxies_.reset();
    else
      proxies_ = std::move(value);
  } else if (arg == "params") {
    if (none)
      params_.reset();
    else
      params_ = std::move(value);
  } else if (arg == "verify") {
    verify_ = std::move(value);
  } else if (arg == "cert") {
    cert_ = std::move(value);
  } else if (arg == "stream") {
    stream_ = none ? std::nullopt : std::optional<bool>(common::truthy(value));
  } else if (arg == "trust_env") {
    trust_env_ = none ? std::nullopt : std::optional<bool>(common::truthy(value));
  } else if (arg == "max_redirects") {
    if (!none && !value.is_number_integer())
      throw std::invalid_argument("max_redirects must be a whole number");
    max_redirects_ = none ? std::nullopt : std::optional<int>(value.get<int>());
  } else {
    throw std::invalid_argument("no such session option: " + std::string(arg));
  }
  if (none)
    del_set_.insert(std::string(arg));
  else
    del_set_.erase(std::string(arg));
}

// ---- export and saving ----

Json SessionOptions::as_dict() const {
  Json out = Json::object();
  if (headers_link_) {
    out["headers"] = *linked_headers();
  } else if (headers_) {
    out["headers"] = *headers_;
  }
  if (cookies_link_) {
    Json now = jar_records();
    out["cookies"] = cookies_ && now == cookies_seen_ ? *cookies_ : now;
  } else if (cookies_) {
    out["cookies"] = *cookies_;
  }
  if (proxies_) out["proxies"] = *proxies_;
  if (params_) out["params"] = *params_;
  if (!verify_.is_null()) out["verify"] = verify_;
  if (stream_) out["stream"] = *stream_;
  if (trust_env_) out["trust_env"] = *trust_env_;
  if (!cert_.is_null()) out["cert"] = cert_;
  if (max_redirects_) out["max_redirects"] = *max_redirects_;
  if (timeout_) out["timeout"] = *timeout_;
  out["download_path"] = download_path_;
  return out;
}

Json session_options_to_dict(const SessionOptions* options) {
  if (!options) return SessionOptions(false).as_dict();
  return options->as_dict();
}

std::string SessionOptions::save(const std::optional<IniTarget>& path) {
  auto [target, om] = save_target(path, ini_path_);

  const Json dict = as_dict();
  for (const auto& [key, value] : dict.items()) {
    if (key == "download_path" || key == "timeout" || key == "proxies") continue;
    om.set_item("session_options", key, Value(value));
  }
  const Json& proxy = proxies();
  auto proxy_of = [&](const char* scheme) -> Value {
    return proxy.contains(scheme) ? Value(proxy[scheme]) : Value("");
  };
  om.set_item("paths", "download_path", download_path_)
      .set_item("timeouts", "base", timeout_ ? number_value(*timeout_) : Value())
      .set_item("proxies", "http", proxy_of("http"))
      .set_item("proxies", "https", proxy_of("https"))
      .set_item("others", "retry_times", retry_times_ ? Value(*retry_times_) : Value())
      .set_item("others", "retry_interval",
                retry_interval_ ? number_value(*retry_interval_) : Value());
  for (const std::string& name : del_set_) {
    if (name == "download_path") {
      om.set_item("paths", "download_path", "");
    } else if (name == "proxies") {
      om.set_item("proxies", "http", "").set_item("proxies", "https", "");
    } else {
      om.remove_item("session_options", name);
    }
  }
  om.save(IniTarget(target));
  return target.string();
}

std::string SessionOptions::save_to_default() { return save(IniTarget::package_default()); }

// ---- sessions ----

SessionPair SessionOptions::make_session() {
  // The session keeps the client's own defaults; the option set's headers
  // travel apart from it and are laid over them on each request.
  auto session = std::make_shared<http::Session>();
  SessionPair out{session, {}};
  for (const auto& [name, value] : headers().items())
    if (!value.is_null()) out.headers.set(name, text_of(value));
  if (!cookies().empty()) set_session_cookies(*session, cookies());
  http::SessionSettings settings;
  for (const auto& [prefix, adapter] : adapters()) settings.adapters.emplace_back(prefix, adapter);
  if (auth_) settings.auth = *auth_;
  const Json& proxy = proxies();
  if (proxy.contains("http") && proxy["http"].is_string())
    settings.proxies.http = proxy["http"].get<std::string>();
  if (proxy.contains("https") && proxy["https"].is_string())
    settings.proxies.https = proxy["https"].get<std::string>();
  settings.hooks = hooks();
  for (const auto& [name, value] : params().items())
    settings.params.emplace_back(name, text_of(value));
  // A false verify would turn certificate checks off for every request of the
  // session; only a bundle path is taken.
  if (verify_.is_string() && !verify_.get<std::string>().empty())
    settings.ca_bundle = verify_.get<std::string>();
  if (cert_.is_string()) {
    settings.cert = cert_.get<std::string>();
  } else if (cert_.is_array() && cert_.size() == 2 && cert_[0].is_string() &&
             cert_[1].is_string()) {
    settings.cert = cert_[0].get<std::string>();
    settings.cert_key = cert_[1].get<std::string>();
  }
  if (stream_ && *stream_) settings.stream = true;
  if (trust_env_ && *trust_env_) settings.trust_env = true;
  if (max_redirects_ && *max_redirects_) settings.max_redirects = *max_redirects_;
  session->set_settings(std::move(settings));
  return out;
}

SessionOptions& SessionOptions::from_session(const http::Session& session,
                                             const std::optional<http::Headers>& headers) {
  headers_link_.reset();
  if (headers && !headers->empty()) {
    http::Headers taken = session.headers();
    taken.update(*headers);
    Json stored = Json::object();
    for (const auto& entry : taken) stored[common::ascii_lower(entry.name)] = entry.value;
    headers_ = std::move(stored);
  } else if (auto map = session.header_map()) {
    headers_link_ = std::move(map);
    headers_.reset();
    pull_headers();
  } else {
    headers_.reset();
  }
  cookies_link_ = std::make_shared<http::Session>(session.shallow_copy());
  cookies_.reset();
  pull_cookies();
  const http::SessionSettings s = session.settings();
  if (s.auth)
    auth_ = s.auth;
  else
    auth_.reset();
  proxies_ = Json{{"http", s.proxies.http}, {"https", s.proxies.https}};
  hooks_ = s.hooks;
  Json params = Json::object();
  for (const auto& [name, value] : s.params) params[name] = value;
  params_ = std::move(params);
  verify_ = s.ca_bundle.empty() ? Json(session.verify()) : Json(s.ca_bundle);
  if (s.cert.empty())
    cert_ = nullptr;
  else if (s.cert_key.empty())
    cert_ = s.cert;
  else
    cert_ = Json::array({s.cert, s.cert_key});
  stream_ = s.stream;
  trust_env_ = s.trust_env;
  max_redirects_ = s.max_redirects;
  if (!s.adapters.empty()) adapters_ = s.adapters;
  return *this;
}

std::string SessionOptions::to_string() const {
  std::ostringstream out;
  out << "<SessionOptions at " << reinterpret_cast<std::uintptr_t>(this) << ">";
  return out.str();
}

}  // namespace automation
