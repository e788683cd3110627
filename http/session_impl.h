// What a session is made of, shared by the files that implement it.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/thread_safety.h"
#include "http/client.h"
#include "http/cookie_jar.h"
#include "http/handle_pool.h"
#include "http/transfer.h"

namespace http {

// The adapters by URL prefix, shared by a session and its shallow copies.
struct AdapterTable {
  common::Mutex mutex;
  std::vector<std::pair<std::string, std::shared_ptr<Adapter>>> list RH_GUARDED_BY(mutex);

  auto get() {
    common::MutexLock lock(mutex);
    return list;
  }
  void assign(std::vector<std::pair<std::string, std::shared_ptr<Adapter>>> adapters) {
    common::MutexLock lock(mutex);
    list = std::move(adapters);
  }
};

struct Session::Impl {
  explicit Impl(std::shared_ptr<CookieStore> jar = std::make_shared<CookieStore>(),
                std::shared_ptr<AdapterTable> table = std::make_shared<AdapterTable>())
      : jar(std::move(jar)), adapters(std::move(table)) {}

  std::shared_ptr<Pool> current_pool() const RH_EXCLUDES(mutex) {
    common::MutexLock lock(mutex);
    return pool;
  }

  class Exchange;
  Response request(Method method, std::string_view url, const RequestOptions& options,
                   const std::function<void(const Response&)>* on_head = nullptr,
                   Interrupt* interrupt = nullptr);

  // The engine's cookies as `Cookie`s.
  std::vector<Cookie> engine_cookies() RH_REQUIRES(jar->extras_mutex);
  // Sets one cookie in the engine.
  void engine_set(const Cookie& cookie) RH_REQUIRES(jar->extras_mutex);
  // Stores a cookie that has a domain, with its extra fields.
  void store_with_domain(const Cookie& cookie) RH_REQUIRES(jar->extras_mutex);
  // Binds the cookies set without a domain to the host of `url`, that host alone.
  void bind_domainless(const std::string& url);

  // Never null and never changed after construction, so they are read without a lock.
  const std::shared_ptr<CookieStore> jar;
  const std::shared_ptr<AdapterTable> adapters;
  std::atomic<bool> verify{true};
  // Taken after the jar's `extras_mutex` (a cookie call leases a handle under it) and
  // before `adapters->mutex` (`change_settings`).
  mutable common::Mutex mutex;
  std::shared_ptr<SharedHeaders> headers RH_GUARDED_BY(mutex);  // null: none
  // Its `adapters` unused: they are in `adapters`.
  SessionSettings settings RH_GUARDED_BY(mutex);
  std::shared_ptr<Pool> pool RH_GUARDED_BY(mutex) = std::make_shared<Pool>();
};

}  // namespace http
