#include "automation/session/session_page.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <thread>

#include "automation/configs/session_options.h"
#include "automation/elements/session_element.h"
#include "automation/functions/charset.h"
#include "automation/functions/headers.h"
#include "automation/functions/settings.h"
#include "automation/functions/suffixes.h"
#include "automation/functions/texts.h"
#include "automation/functions/texts_keys.h"
#include "automation/session/session_page_setter.h"
#include "common/ascii.h"
#include "common/errors.h"
#include "common/unicode.h"
#include "common/value.h"

namespace automation {

namespace fs = std::filesystem;

// ---- responses ----

std::optional<std::string> SessionResponse::encoding() const {
  std::lock_guard lock(mutex_);
  return encoding_;
}

void SessionResponse::set_encoding(std::optional<std::string> encoding) {
  std::lock_guard lock(mutex_);
  encoding_ = std::move(encoding);
}

std::string SessionResponse::apparent_encoding() const { return detect_charset(raw_.body); }

std::string SessionResponse::text() const {
  const std::optional<std::string> name = encoding();
  return decode_text(raw_.body, name ? *name : apparent_encoding());
}

namespace {

// What the client takes from the headers alone: the charset parameter, else
// ISO-8859-1 for text and UTF-8 for JSON.
std::optional<std::string> header_encoding(std::string_view content_type) {
  if (auto name = content_type_charset(content_type)) return name;
  const std::string type = common::ascii_lower(content_type);
  if (type.starts_with("text/")) return "ISO-8859-1";
  if (type.starts_with("application/json")) return "utf-8";
  return std::nullopt;
}

}  // namespace

std::optional<std::string> response_charset(const SessionResponse& response) {
  const std::string content_type = response.headers().get("content-type").value_or("");
  if (auto name = content_type_charset(content_type)) return name;
  std::string compact;
  for (char c : common::ascii_lower(content_type))
    if (c != ' ' && c != '\t') compact += c;
  if (compact.starts_with("text/html")) {
    if (auto name = meta_charset(response.content())) {
      if (!common::is_valid_utf8(*name))
        throw std::runtime_error("the charset named in the page is not UTF-8 text");
      return name;
    }
    return response.apparent_encoding();
  }
  return header_encoding(content_type);
}

bool check_headers(const Json& kwargs, const http::Headers& headers, std::string_view name) {
  if (kwargs.is_object())
    for (const auto& [key, value] : kwargs.items())
      if (http::Headers::same_name(key, name)) return true;
  return headers.contains(name);
}

// ---- making the page ----

SessionPage::SessionPage() { type_ = "SessionPage"; }

SessionPage::~SessionPage() = default;

std::shared_ptr<SessionPage> SessionPage::create(const SessionSource& source,
                                                 std::optional<double> timeout) {
  std::shared_ptr<SessionPage> page(new SessionPage());
  page->_init(source, timeout);
  return page;
}

void SessionPage::_init(const SessionSource& source, std::optional<double> timeout) {
  _set_session_options(source);
  _s_set_runtime_settings();
  if (timeout) _set_timeout(timeout);
  std::lock_guard lock(_session_mutex);
  if (!_session) _create_session();
}

void SessionPage::_s_set_runtime_settings() {
  std::shared_ptr<SessionOptions> options;
  {
    std::lock_guard lock(_session_mutex);
    options = _session_options;
  }
  _set_timeout(options->timeout());
  const std::string& path = options->download_path();
  _set_download_path(path.empty() || path == "." ? fs::current_path().string()
                                                 : fs::absolute(path).string());
  retry_times = options->retry_times().value_or(3);
  retry_interval = options->retry_interval().value_or(2);
}

// ---- attributes ----

std::string SessionPage::to_string() {
  return "<SessionPage url=" + (url() ? *url() : std::string("None")) + ">";
}

double SessionPage::timeout() const {
  std::lock_guard lock(_page_mutex);
  return _timeout.value_or(0);
}

std::optional<std::string> SessionPage::title() {
  Lookup r = _ele("xpath://title", {.index = 1, .raise_err = false});
  const auto* one = std::get_if<Found>(&r);
  if (!one || one->kind() != Found::Kind::element) return std::nullopt;
  if (auto e = std::dynamic_pointer_cast<BaseElement>(one->object())) return e->text();
  return std::nullopt;
}

std::optional<std::string> SessionPage::url() { return SessionPage::_session_url(); }

std::optional<std::string> SessionPage::_session_url() {
  // Once a response came the page stands at the address it ended on, after
  // any redirect, and its links resolve against that, as in a browser; until
  // then (or after a request that got none) at the address asked for.
  if (auto r = response(); r && !r->url().empty()) return r->url();
  return _url();
}

std::string SessionPage::raw_data() {
  auto r = response();
  return r && r->ok() ? r->content() : std::string();
}

std::string SessionPage::html() {
  auto r = response();
  return r && r->ok() ? r->text() : std::string();
}

std::optional<Json> SessionPage::json() {
  auto r = response();
  if (!r) return std::nullopt;
  Json parsed = Json::parse(r->text(), nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

std::optional<std::string> SessionPage::user_agent() {
  return _headers_copy().get("user-agent").value_or("");
}

std::shared_ptr<http::Session> SessionPage::session() {
  std::lock_guard lock(_session_mutex);
  return _session;
}

std::shared_ptr<SessionResponse> SessionPage::response() {
  std::lock_guard lock(_page_mutex);
  return _response;
}

std::optional<std::string> SessionPage::encoding() const {
  std::lock_guard lock(_page_mutex);
  return _encoding;
}

SessionPageSetter& SessionPage::set() {
  std::lock_guard lock(_page_mutex);
  if (!_set) _set = std::make_unique<SessionPageSetter>(*this);
  return *_set;
}

void SessionPage::_set_timeout(std::optional<double> seconds) {
  std::lock_guard lock(_page_mutex);
  _timeout = seconds;
}

void SessionPage::_set_encoding(std::optional<std::string> encoding) {
  std::lock_guard lock(_page_mutex);
  _encoding = std::move(encoding);
}

void SessionPage::_set_response(std::shared_ptr<SessionResponse> response) {
  std::lock_guard lock(_page_mutex);
  _response = std::move(response);
}

void SessionPage::_set_headers(http::Headers headers) {
  std::lock_guard lock(_session_mutex);
  _headers = std::make_shared<http::SharedHeaders>(std::move(headers));
}

void SessionPage::_set_header(std::string_view name, std::string_view value) {
  std::lock_guard lock(_session_mutex);
  // Into the mapping itself: one taken over from a ready session is that
  // session's too.
  if (!_headers) _headers = std::make_shared<http::SharedHeaders>();
  _headers->set(name, value);
}

// ---- lookups ----

Found SessionPage::ele(const Locator& locator, int index, std::optional<double> /*timeout*/) {
  return std::get<Found>(_ele(locator, {.index = index, .method = "ele()"}));
}

FoundList SessionPage::eles(const Locator& locator, std::optional<double> /*timeout*/) {
  return std::get<FoundList>(_ele(locator, {.index = std::nullopt}));
}

Found SessionPage::s_ele(const Locator& locator, int index, std::optional<double> /*timeout*/) {
  if (locator.empty()) return std::get<Found>(make_session_ele(shared_from_this(), Locator(), 1));
  return std::get<Found>(_ele(locator, {.index = index, .method = "s_ele()"}));
}

FoundList SessionPage::s_eles(const Locator& locator, std::optional<double> /*timeout*/) {
  return std::get<FoundList>(_ele(locator, {.index = std::nullopt}));
}

Lookup SessionPage::_find_elements(const Locator& locator, double /*timeout*/,
                                   std::optional<int> index, bool /*relative*/,
                                   std::optional<bool> /*raise_err*/) {
  if (locator.is_object())
    if (auto element = std::dynamic_pointer_cast<SessionElement>(locator.object())) {
      if (index) return Found::element(element);
      return FoundList(std::static_pointer_cast<BaseParser>(shared_from_this()),
                       {Found::element(element)});
    }
  return make_session_ele(shared_from_this(), locator, index);
}

// ---- cookies and closing ----

std::vector<http::Cookie> SessionPage::_site_cookies(bool all_domains) {
  std::shared_ptr<http::Session> s = session();
  if (!s) return {};
  std::optional<std::string> host;
  if (!all_domains) {
    const std::optional<std::string> address = _session_url();
    if (address) host = url_host(*address);
  }
  const std::optional<std::string> site =
      host ? std::optional<std::string>(registrable_domain(*host)) : std::nullopt;
  std::vector<http::Cookie> out;
  for (http::Cookie& c : s->cookies()) {
    // The domain holding the site's name anywhere keeps a cookie, as does
    // an empty domain: a listing filter, never what the jar sends.
    if (site && !c.domain.empty() && c.domain.find(*site) == std::string::npos) continue;
    out.push_back(std::move(c));
  }
  return out;
}

CookiesList SessionPage::cookies(bool all_domains, bool all_info) {
  if (!session()) return {};
  CookiesList out;
  for (const http::Cookie& c : _site_cookies(all_domains)) {
    if (all_info)
      out.push_back(cookie_to_dict(c));
    else
      out.push_back(Json{{"name", c.name}, {"value", c.value}, {"domain", c.domain}});
  }
  return out;
}

std::string session_cookie_host(SessionPage& page) {
  const std::optional<std::string> address = page._session_url();
  if (!address || !(address->starts_with("http://") || address->starts_with("https://"))) return {};
  return url_host(*address);
}

void SessionPage::close() {
  std::lock_guard lock(_session_mutex);
  _session.reset();
}

// ---- requests ----

namespace {

struct UrlParts {
  std::string scheme;
  std::string host_port;  // without user information
};

UrlParts split_url(std::string_view url) {
  UrlParts out;
  const std::size_t sep = url.find("://");
  if (sep == std::string_view::npos) return out;
  out.scheme = std::string(url.substr(0, sep));
  std::string_view rest = url.substr(sep + 3);
  rest = rest.substr(0, std::min(rest.find_first_of("/?#"), rest.size()));
  const std::size_t at = rest.rfind('@');
  if (at != std::string_view::npos) rest.remove_prefix(at + 1);
  out.host_port = std::string(rest);
  return out;
}

// `url` with any user information taken out of its authority.
std::string without_userinfo(std::string_view url) {
  const std::size_t sep = url.find("://");
  if (sep == std::string_view::npos) return std::string(url);
  const std::size_t start = sep + 3;
  const std::size_t end = std::min(url.find_first_of("/?#", start), url.size());
  const std::size_t at = url.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, start)) + std::string(url.substr(start + at + 1));
}

std::string text_of(const Json& v) {
  return v.is_string() ? v.get<std::string>() : common::str(common::Value(v));
}

std::string form_escape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> pairs_of(const Json& mapping) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!mapping.is_object()) throw std::invalid_argument("params and forms must be mappings");
  for (const auto& [name, value] : mapping.items()) {
    if (value.is_array())
      for (const Json& each : value) out.emplace_back(name, text_of(each));
    else if (!value.is_null())
      out.emplace_back(name, text_of(value));
  }
  return out;
}

bool false_like(const Json& v) { return !common::truthy(v); }

// A field or file name inside its quotes in a part's header, as browsers
// send it: a quote would end the name early and a line break would start a
// header line of the caller's text, so those three bytes go percent-encoded
// and every other byte (UTF-8 names too) as given.
// A field's name has its line breaks made CR LF first, as a form's entries
// do; a file's name keeps them as they are.
std::string disposition_escape(std::string_view name, bool field = false) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c == '"') {
      out += "%22";
    } else if (field && (c == '\r' || c == '\n')) {
      out += "%0D%0A";
      if (c == '\r' && i + 1 < name.size() && name[i + 1] == '\n') ++i;
    } else if (c == '\r') {
      out += "%0D";
    } else if (c == '\n') {
      out += "%0A";
    } else {
      out += c;
    }
  }
  return out;
}

// The body and its content type, from the first body argument present.
std::pair<std::string, std::string> body_of(const RequestArgs& args) {
  if (args.data) return {*args.data, ""};
  if (!args.files.empty()) {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    const std::string boundary = "----reelharbor" + std::to_string(random());
    std::string body;
    if (args.form)
      for (const auto& [name, value] : pairs_of(*args.form))
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" +
                disposition_escape(name, true) + "\"\r\n\r\n" + value + "\r\n";
    for (const FormFile& f : args.files)
      body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" +
              disposition_escape(f.name, true) + "\"; filename=\"" +
              disposition_escape(f.filename) + "\"\r\nContent-Type: " + f.content_type +
              "\r\n\r\n" + f.content + "\r\n";
    body += "--" + boundary + "--\r\n";
    return {body, "multipart/form-data; boundary=" + boundary};
  }
  if (args.form) {
    std::string body;
    for (const auto& [name, value] : pairs_of(*args.form)) {
      if (!body.empty()) body += '&';
      body += form_escape(name) + "=" + form_escape(value);
    }
    return {body, "application/x-www-form-urlencoded"};
  }
  if (args.json) return {args.json->dump(), "application/json"};
  return {"", ""};
}

}  // namespace

bool SessionPage::get(const UrlArg& url, bool show_errmsg, std::optional<int> retry,
                      std::optional<double> interval, RequestArgs args) {
  UrlArg target = url;
  // A file address loses its scheme; "file:///" elsewhere (in a query) stays.
  if (!url.is_path() && url.text().starts_with("file:///"))
    target = UrlArg(url.text().substr(std::string_view("file://").size()));
  const ConnectPlan plan = _before_connect(target, retry, interval);
  if (plan.is_file) {
    const std::string path = *_url();
    std::ifstream in(path, std::ios::binary);
    if (!in) throw common::file_not_found("cannot open " + path, path);
    http::Response raw;
    raw.status = 200;
    raw.url = path;
    raw.body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) throw std::runtime_error("cannot read " + path);
    _set_response(std::make_shared<SessionResponse>(std::move(raw)));
    return true;
  }
  return _s_connect(target, "get", show_errmsg, plan.retry, plan.interval, std::move(args));
}

bool SessionPage::post(const UrlArg& url, bool show_errmsg, std::optional<int> retry,
                       std::optional<double> interval, RequestArgs args) {
  return _s_connect(url, "post", show_errmsg, retry, interval, std::move(args));
}

bool SessionPage::_s_connect(const UrlArg& url, std::string_view mode, bool show_errmsg,
                             std::optional<int> retry, std::optional<double> interval,
                             RequestArgs args) {
  const ConnectPlan plan = _before_connect(url, retry, interval);
  auto r = _make_response(*_url(), mode, plan.retry, plan.interval, show_errmsg, std::move(args));
  _set_response(r);
  if (!r) {
    _set_url_available(false);
  } else if (r->ok()) {
    _set_url_available(true);
  } else if (show_errmsg) {
    const auto& t = Settings::_lang();
    throw common::ConnectionError(t.join({t.get(txt::STATUS_CODE_), r->status()}));
  } else {
    _set_url_available(false);
  }
  return url_available().value_or(false);
}

std::shared_ptr<SessionResponse> SessionPage::_make_response(const std::string& url,
                                                             std::string_view mode, int retry,
                                                             double interval, bool show_errmsg,
                                                             RequestArgs args) {
  // The call's headers: a mapping normalised in place, or header lines.
  Json call = Json::object();
  if (args.headers) {
    if (args.headers->is_string())
      call = format_headers(std::string_view(args.headers->get_ref<const std::string&>()));
    else
      call = format_headers(*args.headers);
  }
  const http::Headers page_headers = _headers_copy();
  const UrlParts parts = split_url(url);
  auto fill = [&](std::string_view name, const std::string& value) {
    if (!check_headers(call, page_headers, name)) {
      call[std::string(name)] = value;
      return;
    }
    for (auto it = call.begin(); it != call.end(); ++it)
      if (http::Headers::same_name(it.key(), name) && false_like(it.value())) {
        call.erase(it);
        return;
      }
  };
  // An HTTP page names the request itself as its referrer (`_url` is already
  // this request's address); the dual-mode kinds their current address.
  const std::optional<std::string> own = _type() == "SessionPage" ? _url() : this->url();
  fill("Referer",
       own && !own->empty() ? without_userinfo(*own) : parts.scheme + "://" + parts.host_port);
  fill("Host", parts.host_port);

  http::RequestOptions options;
  options.headers = page_headers;
  for (const auto& [name, value] : call.items()) {
    if (value.is_null()) {  // none takes a page or session header out
      options.headers.erase(name);
      options.remove_headers.push_back(name);
    } else {
      options.headers.set(name, text_of(value));
    }
  }
  const std::optional<double> limit =
      args.timeout.given() ? args.timeout.seconds() : std::optional<double>(timeout());
  if (limit && *limit > 0) {
    options.connect_timeout = *limit;
    options.read_timeout = *limit;
  }
  if (args.params) options.params = pairs_of(*args.params);
  if (args.auth) options.auth = args.auth;
  if (args.allow_redirects) options.allow_redirects = *args.allow_redirects;
  if (args.max_redirects) options.max_redirects = *args.max_redirects;
  auto [body, content_type] = body_of(args);
  options.body = std::move(body);
  if (!content_type.empty() && !options.headers.contains("Content-Type"))
    options.headers.set("Content-Type", content_type);

  std::shared_ptr<SessionResponse> r;
  std::exception_ptr err;
  const auto& t = Settings::_lang();
  for (int attempt = 0; attempt <= retry; ++attempt) {
    try {
      std::shared_ptr<http::Session> s = session();
      if (!s) throw std::runtime_error("the page's session is closed");
      if (mode == "get")
        r = std::make_shared<SessionResponse>(s->get(url, options));
      else if (mode == "post")
        r = std::make_shared<SessionResponse>(s->post(url, options));
      if (r && r->ok() && !r->content().empty()) {
        const std::optional<std::string> forced = encoding();
        r->set_encoding(forced && !forced->empty() ? forced : response_charset(*r));
        return r;
      }
    } catch (const std::exception&) {
      err = std::current_exception();
    }
    if (attempt < retry) {
      if (interval < 0) throw std::invalid_argument("interval must not be negative");
      std::this_thread::sleep_for(std::chrono::duration<double>(interval));
      if (show_errmsg) std::cout << t.get(txt::RETRY) << " " << url << std::endl;
    }
  }
  if (show_errmsg) {
    if (err) std::rethrow_exception(err);
    if (!r) throw common::ConnectionError(t.join({t.get(txt::CONNECT_ERR)}));
    if (r->content().empty()) throw common::ConnectionError(t.join({t.get(txt::CONTENT_IS_EMPTY)}));
    throw common::ConnectionError(t.join({t.get(txt::STATUS_CODE_), r->status()}));
  }
  return r && !r->content().empty() ? r : nullptr;
}

}  // namespace automation
