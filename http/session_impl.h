// What a session is made of, shared by the files that implement it.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "http/client.h"
#include "http/cookie_jar.h"
#include "http/handle_pool.h"
#include "http/transfer.h"

namespace http {

// The adapters by URL prefix, shared by a session and its shallow copies.
struct AdapterTable {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::shared_ptr<Adapter>>> list;

  auto get() {
    std::lock_guard lock(mutex);
    return list;
  }
  void assign(std::vector<std::pair<std::string, std::shared_ptr<Adapter>>> adapters) {
    std::lock_guard lock(mutex);
    list = std::move(adapters);
  }
};

struct Session::Impl {
  explicit Impl(std::shared_ptr<CookieStore> jar = std::make_shared<CookieStore>(),
                std::shared_ptr<AdapterTable> table = std::make_shared<AdapterTable>())
      : jar(std::move(jar)), adapters(std::move(table)) {}

  std::shared_ptr<Pool> current_pool() const {
    std::lock_guard lock(mutex);
    return pool;
  }

  class Exchange;
  Response request(Method method, std::string_view url, const RequestOptions& options,
                   const std::function<void(const Response&)>* on_head = nullptr,
                   Interrupt* interrupt = nullptr);

  // The engine's cookies as `Cookie`s; `jar->extras_mutex` must be held.
  std::vector<Cookie> engine_cookies();
  // Sets one cookie in the engine; `jar->extras_mutex` must be held.
  void engine_set(const Cookie& cookie);
  // Stores a cookie that has a domain, with its extra fields; `jar->extras_mutex` must be
  // held.
  void store_with_domain(const Cookie& cookie);
  // Binds the cookies set without a domain to the host of `url`, that host alone.
  void bind_domainless(const std::string& url);

  // Never null and never changed after construction, so they are read without a lock.
  const std::shared_ptr<CookieStore> jar;
  const std::shared_ptr<AdapterTable> adapters;
  std::atomic<bool> verify{true};
  mutable std::mutex mutex;                // guards `headers`, `settings` and `pool`
  std::shared_ptr<SharedHeaders> headers;  // null: none
  SessionSettings settings;                // its `adapters` unused: they are in `adapters`
  std::shared_ptr<Pool> pool = std::make_shared<Pool>();
};

}  // namespace http
