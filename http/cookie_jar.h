// The cookie jar of a session and its shallow copies.
#pragma once

#include <curl/curl.h>

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "common/thread_safety.h"
#include "http/client.h"

namespace http {

// Starts libcurl once for the process.
void global_init();

struct DomainlessHost;

// The cookie jar: libcurl's cookie engine in a share handle (with the DNS cache and TLS
// sessions), which a session and its shallow copies hold together, and the fields of
// `Cookie` that the engine has no place for.
struct CookieStore {
  CookieStore() {
    global_init();
    share = curl_share_init();
    if (!share) throw std::bad_alloc();
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &CookieStore::lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &CookieStore::unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    // Connections are not shared: libcurl cannot share them between threads safely. Each
    // handle in a session's `idle` keeps its own instead.
    for (auto data : {CURL_LOCK_DATA_COOKIE, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION,
                      CURL_LOCK_DATA_PSL})
      curl_share_setopt(share, CURLSHOPT_SHARE, data);
  }
  ~CookieStore() { curl_share_cleanup(share); }
  CookieStore(const CookieStore&) = delete;
  CookieStore& operator=(const CookieStore&) = delete;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<CookieStore*>(user)->share_locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<CookieStore*>(user)->share_locks[data].unlock();
  }

  using Key = std::tuple<std::string, std::string, std::string>;  // domain, path, name
  static Key key_of(const Cookie& c) { return {c.domain, c.path, c.name}; }

  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;
  // Held while the engine's cookies are read or set together with `extras`; taken before
  // any share lock, never after.
  // Taken before a binding's `mutex`.
  common::Mutex extras_mutex;
  // The cookie as last set through `set_cookie`.
  std::map<Key, Cookie> extras RH_GUARDED_BY(extras_mutex);
  // Cookies without a domain, which the engine cannot hold (its cookie lines need one),
  // until the next request binds them to its host.
  std::vector<Cookie> domainless RH_GUARDED_BY(extras_mutex);
  // The host they go to, shared with the jars copied from this one while they were unbound:
  // the first request of any of them decides it for all, so that a cookie without a domain
  // never reaches two hosts; null while there is none.
  std::shared_ptr<DomainlessHost> binding RH_GUARDED_BY(extras_mutex);
};

// The one host that the cookies set without a domain in a jar, and in the copies of it, are
// bound to: none until the first request of one of them.
struct DomainlessHost {
  common::Mutex mutex;
  std::optional<std::string> host RH_GUARDED_BY(mutex);
};

}  // namespace http
