/*
 * Joins two stores into one cookie jar: libcurl's cookie engine, reached through the jar's share
 * handle, and the jar's own tables for what the engine cannot hold. A cookie with a domain goes to
 * the engine at once, its extra fields kept under domain, path and name; one without waits in
 * `domainless` until it gets a host. Reading merges the stores again. The `Session` methods and
 * `bind_domainless` hold `extras_mutex` while they touch either store; the helpers below them take
 * no such lock and rely on their caller.
 */
#include <algorithm>
#include <cstdlib>

#include "common/ascii.h"
#include "http/cookie_jar.h"
#include "http/request.h"
#include "http/session_impl.h"
#include "http/transfer.h"

namespace http {

void global_init() {
  static std::once_flag once;
  // When the start throws, `call_once` leaves the flag unset, so the next call tries again.
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
      throw std::runtime_error("http: libcurl could not start");
  });
}

namespace {

// The fields are views into `line` and live no longer than it. Empty fields are kept: "a\t\tb"
// gives "a", "" and "b", so positions stay fixed.
std::vector<std::string_view> split_tabs(std::string_view line) {
  std::vector<std::string_view> fields;
  for (std::size_t start = 0;;) {
    std::size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab - start));
    if (tab == line.npos) return fields;
    start = tab + 1;
  }
}

}  // namespace

// libcurl exchanges cookies as lines of the Netscape cookie file.
std::vector<Cookie> Session::Impl::engine_cookies() {
  Lease lease(current_pool(), jar->share);
  curl_slist* lines = nullptr;
  if (curl_easy_getinfo(lease.get(), CURLINFO_COOKIELIST, &lines) != CURLE_OK) return {};
  std::vector<Cookie> cookies;
  for (curl_slist* line = lines; line; line = line->next) {
    auto fields = split_tabs(line->data);
    // Domain, subdomain flag, path, secure, expiry, name, value. The flag is not read, as the
    // domain's leading dot tells the same.
    if (fields.size() != 7) continue;
    Cookie cookie;
    std::string_view domain = fields[0];
    constexpr std::string_view http_only = "#HttpOnly_";
    cookie.http_only = domain.starts_with(http_only);
    if (cookie.http_only) domain.remove_prefix(http_only.size());
    cookie.domain = domain;
    cookie.path = fields[2];
    cookie.secure = fields[3] == "TRUE";
    cookie.expires = std::strtoll(std::string(fields[4]).c_str(), nullptr, 10);
    cookie.name = fields[5];
    cookie.value = fields[6];
    cookies.push_back(std::move(cookie));
  }
  curl_slist_free_all(lines);
  return cookies;
}

// A secure cookie a=b for ".host" and path "/" becomes ".host\tTRUE\t/\tTRUE\t0\ta\tb". The domain
// must not be empty here.
void Session::Impl::engine_set(const Cookie& cookie) {
  std::string line = (cookie.http_only ? "#HttpOnly_" : "") + cookie.domain + "\t" +
                     (cookie.domain.starts_with('.') ? "TRUE" : "FALSE") + "\t" + cookie.path +
                     "\t" + (cookie.secure ? "TRUE" : "FALSE") + "\t" +
                     std::to_string(cookie.expires) + "\t" + cookie.name + "\t" + cookie.value;
  Lease lease(current_pool(), jar->share);
  set(lease.get(), CURLOPT_COOKIELIST, line.c_str());
}

std::vector<Cookie> Session::cookies() const {
  common::MutexLock lock(impl_->jar->extras_mutex);
  std::vector<Cookie> cookies = impl_->engine_cookies();
  // The extra fields go back onto the cookie they were set with; those of a cookie gone
  // from the engine, or set anew with another value, are dropped.
  std::map<CookieStore::Key, Cookie> kept;
  for (Cookie& cookie : cookies) {
    auto found = impl_->jar->extras.find(CookieStore::key_of(cookie));
    if (found == impl_->jar->extras.end() || found->second.value != cookie.value) continue;
    const Cookie& given = found->second;
    cookie.version = given.version;
    cookie.port = given.port;
    cookie.comment = given.comment;
    cookie.comment_url = given.comment_url;
    cookie.discard = given.discard;
    cookie.rest = given.rest;
    // Moves the entry out of `extras`; whatever is still there after the loop matched no cookie
    // and goes with the assignment below.
    kept.insert(impl_->jar->extras.extract(found));
  }
  impl_->jar->extras = std::move(kept);
  cookies.insert(cookies.end(), impl_->jar->domainless.begin(), impl_->jar->domainless.end());
  return cookies;
}

void Session::set_cookie(const Cookie& cookie) {
  // A tab or line break would shift the fields of the engine's line, and a NUL would cut it short.
  // The checks come before the lock, so a refused cookie changes nothing.
  for (const std::string* text : {&cookie.name, &cookie.value, &cookie.domain, &cookie.path})
    if (text->find_first_of(std::string_view("\t\r\n\0", 4)) != std::string::npos)
      throw std::invalid_argument("cookie text holds a tab, line break or NUL");
  if (cookie.name.empty()) throw std::invalid_argument("cookie without a name");
  Cookie stored = cookie;
  for (const auto& [name, value] : cookie.rest)
    if (common::ascii_iequals(name, "httponly")) stored.http_only = true;
  common::MutexLock lock(impl_->jar->extras_mutex);
  if (stored.domain.empty()) {
    // The local pointer keeps the binding, and the mutex locked in it, alive when the jar lets go
    // of its own pointer below.
    if (const std::shared_ptr<DomainlessHost> binding = impl_->jar->binding) {
      common::MutexLock bound(binding->mutex);
      // Bound already by a copy's request: those set before go there, this one is new.
      if (binding->host) {
        for (Cookie& waiting : impl_->jar->domainless) {
          waiting.domain = *binding->host;
          impl_->store_with_domain(waiting);
        }
        impl_->jar->domainless.clear();
        impl_->jar->binding = nullptr;
      }
    }
    if (!impl_->jar->binding) impl_->jar->binding = std::make_shared<DomainlessHost>();
    // With no domain to compare, path and name identify the cookie: a=1 and then a=2 on the same
    // path leaves only a=2.
    auto same = std::find_if(
        impl_->jar->domainless.begin(), impl_->jar->domainless.end(),
        [&](const Cookie& c) { return c.path == stored.path && c.name == stored.name; });
    if (same != impl_->jar->domainless.end())
      *same = std::move(stored);
    else
      impl_->jar->domainless.push_back(std::move(stored));
    return;
  }
  impl_->store_with_domain(stored);
}

void Session::Impl::store_with_domain(const Cookie& cookie) {
  engine_set(cookie);
  const bool plain = cookie.version == 0 && !cookie.port && !cookie.comment &&
                     !cookie.comment_url && !cookie.discard && cookie.rest.empty();
  // A plain cookie must also erase older extras. Otherwise a=1 set with version 1 and then set
  // again plainly would get version 1 back in `cookies`, since the value still matches.
  if (plain)
    jar->extras.erase(CookieStore::key_of(cookie));
  else
    jar->extras[CookieStore::key_of(cookie)] = cookie;
}

// A cookie set without a domain (from the option set, the ini, or a page that had no address
// yet) is meant for the site the session speaks to: it belongs to the host of the next
// request, and from then on is sent there like any cookie of that host.
void Session::Impl::bind_domainless(const std::string& url) {
  common::MutexLock lock(jar->extras_mutex);
  if (jar->domainless.empty()) return;
  const std::optional<Origin> origin = origin_of(url);
  // Without a usable host the cookies stay waiting for a later request.
  if (!origin || origin->host.empty()) return;
  std::string host = origin->host;
  if (jar->binding) {
    common::MutexLock bound(jar->binding->mutex);
    // The first jar to get here decides: if a copy has already bound to host x, this jar's cookies
    // go to x even when its own request is for y.
    if (!jar->binding->host) jar->binding->host = host;
    host = *jar->binding->host;
  }
  for (Cookie& cookie : jar->domainless) {
    cookie.domain = host;
    store_with_domain(cookie);
  }
  // The binding stays set, which tells the next `set_cookie` without a domain to start a new one.
  jar->domainless.clear();
}

void Session::clear_cookies() {
  common::MutexLock lock(impl_->jar->extras_mutex);
  Lease lease(impl_->current_pool(), impl_->jar->share);
  set(lease.get(), CURLOPT_COOKIELIST, "ALL");
  impl_->jar->extras.clear();
  impl_->jar->domainless.clear();
}

void Session::remove_cookies(std::string_view name) {
  common::MutexLock lock(impl_->jar->extras_mutex);
  // The engine is emptied and refilled with the cookies to keep, so those must be read out first.
  std::vector<Cookie> kept = impl_->engine_cookies();
  std::erase_if(kept, [&](const Cookie& c) { return c.name == name; });
  {
    Lease lease(impl_->current_pool(), impl_->jar->share);
    set(lease.get(), CURLOPT_COOKIELIST, "ALL");
  }
  for (const Cookie& c : kept) impl_->engine_set(c);
  std::erase_if(impl_->jar->extras,
                [&](const auto& entry) { return std::get<2>(entry.first) == name; });
  std::erase_if(impl_->jar->domainless, [&](const Cookie& c) { return c.name == name; });
}

}  // namespace http
