// The pool of libcurl handles a session's requests take turns on, with their kept-alive
// connections.
#pragma once

#include <curl/curl.h>

#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "common/thread_safety.h"

namespace http {

// An easy handle and the multi handle that runs it, which keeps its live connections.
struct Handle {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  // A request of it sent a Host header of its own. libcurl then keeps that host as the
  // one it matches cookies against, through a reset, until a request sends another: such
  // a handle goes only to requests that send one.
  bool host_given = false;
  void cleanup() const {
    curl_easy_cleanup(easy);
    curl_multi_cleanup(multi);
  }
};

// The handles between requests, with their kept-alive connections: a session's own, or
// shared by the sessions given the same pool (`share_connections`).
struct Pool {
  // More idle handles than this are let go rather than kept.
  static constexpr std::size_t kMostIdle = 64;
  common::Mutex mutex;
  std::vector<Handle> idle RH_GUARDED_BY(mutex);
  ~Pool() {
    for (const Handle& handle : idle) handle.cleanup();
  }
};

// A handle for one request, returned to the pool afterwards for its live connections.
class Lease {
 public:
  // For a request, `host_given` says whether it sends a Host header of its own: one
  // without never gets a handle whose last request sent one. Other uses take any handle.
  Lease(std::shared_ptr<Pool> pool, CURLSH* share, std::optional<bool> host_given = std::nullopt)
      : pool_(std::move(pool)) {
    {
      common::MutexLock lock(pool_->mutex);
      for (auto it = pool_->idle.rbegin(); it != pool_->idle.rend(); ++it)
        if (host_given.value_or(true) || !it->host_given) {
          handle_ = *it;
          pool_->idle.erase(std::next(it).base());
          break;
        }
    }
    if (host_given) handle_.host_given = *host_given;
    if (!handle_.easy) {
      handle_.easy = curl_easy_init();
      handle_.multi = curl_multi_init();
      if (!handle_.easy || !handle_.multi) {
        handle_.cleanup();
        throw std::bad_alloc();
      }
    }
    curl_easy_setopt(handle_.easy, CURLOPT_SHARE, share);
  }
  ~Lease() {
    // curl_easy_reset drops the list of cookie files without freeing it (libcurl 7.88);
    // clearing it first frees it, and also lets go of the shared jar, which the handle
    // takes again with the share when it is next leased.
    curl_easy_setopt(handle_.easy, CURLOPT_COOKIEFILE, static_cast<const char*>(nullptr));
    // The next lease may be another session's, with a jar of its own.
    curl_easy_setopt(handle_.easy, CURLOPT_SHARE, static_cast<CURLSH*>(nullptr));
    // A transfer that did not end cleanly (a failed lookup, a refused or cut connection, a
    // reader that stopped) can leave state behind in the handle that a reset does not clear:
    // after a failed lookup libcurl 7.88 refuses the next request's buffer size. Such a
    // handle is let go; the next request makes a fresh one.
    if (busy_) {
      handle_.cleanup();
      return;
    }
    curl_easy_reset(handle_.easy);
    {
      common::MutexLock lock(pool_->mutex);
      if (pool_->idle.size() < Pool::kMostIdle) {
        pool_->idle.push_back(handle_);
        return;
      }
    }
    handle_.cleanup();
  }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  CURL* get() const { return handle_.easy; }
  CURLM* multi() const { return handle_.multi; }
  // A transfer runs on the handle from `begin_transfer` until `end_transfer` says it ended
  // cleanly; a lease that ends in between lets the handle go instead of pooling it.
  void begin_transfer() { busy_ = true; }
  void end_transfer() { busy_ = false; }

 private:
  std::shared_ptr<Pool> pool_;
  Handle handle_;
  bool busy_ = false;
};

}  // namespace http
