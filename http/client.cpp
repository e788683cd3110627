#include "http/client.h"

#include <functional>
#include <memory>

#include "http/request.h"
#include "http/session_impl.h"

namespace http {

Headers Session::default_headers() {
  return {{"User-Agent", "reelharbor-http/0.1"},
          {"Accept-Encoding", "gzip, deflate"},
          {"Accept", "*/*"},
          {"Connection", "keep-alive"}};
}

Session::Session(Headers headers) : impl_(std::make_unique<Impl>()) {
  impl_->headers = std::make_shared<SharedHeaders>(std::move(headers));
}

Session::~Session() = default;
Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&&) noexcept = default;

Headers Session::headers() const {
  std::shared_ptr<SharedHeaders> map = header_map();
  return map ? map->get() : Headers();
}

void Session::set_headers(Headers headers) {
  set_header_map(std::make_shared<SharedHeaders>(std::move(headers)));
}

std::shared_ptr<SharedHeaders> Session::header_map() const {
  common::MutexLock lock(impl_->mutex);
  return impl_->headers;
}

void Session::set_header_map(std::shared_ptr<SharedHeaders> headers) {
  common::MutexLock lock(impl_->mutex);
  impl_->headers = std::move(headers);
}

bool Session::verify() const { return impl_->verify; }
void Session::set_verify(bool verify) { impl_->verify = verify; }

Response Session::get(std::string_view url, const RequestOptions& options) {
  return impl_->request(Method::get, url, options);
}

Response Session::post(std::string_view url, const RequestOptions& options) {
  return impl_->request(Method::post, url, options);
}

Response Session::head(std::string_view url, const RequestOptions& options) {
  return impl_->request(Method::head, url, options);
}

// --- Copies ---

Session Session::copy() const {
  Session out(headers());
  out.set_verify(verify());
  out.set_settings(settings());
  for (const Cookie& cookie : cookies()) out.set_cookie(cookie);
  // The copy's unbound cookies go where the source's go, wherever the first request of
  // either is sent.
  {
    std::scoped_lock locks(impl_->jar->extras_mutex, out.impl_->jar->extras_mutex);
    // std::scoped_lock takes the two without an order; the checks cannot see it.
    impl_->jar->extras_mutex.assert_held();
    out.impl_->jar->extras_mutex.assert_held();
    if (!out.impl_->jar->domainless.empty()) out.impl_->jar->binding = impl_->jar->binding;
  }
  return out;
}

Session Session::shallow_copy() const {
  Session out;
  out.impl_ = std::make_unique<Impl>(impl_->jar, impl_->adapters);
  std::shared_ptr<SharedHeaders> headers;
  SessionSettings settings;
  {
    common::MutexLock lock(impl_->mutex);
    headers = impl_->headers;
    settings = impl_->settings;
  }
  // Not shared with any thread yet: the lock costs nothing and keeps the fields under their rule.
  common::MutexLock lock(out.impl_->mutex);
  out.impl_->headers = std::move(headers);
  out.impl_->settings = std::move(settings);
  out.impl_->verify = impl_->verify.load();
  return out;
}

// --- Session settings of HTTP mode ---

SessionSettings Session::settings() const {
  SessionSettings out;
  {
    common::MutexLock lock(impl_->mutex);
    out = impl_->settings;
  }
  out.adapters = impl_->adapters->get();
  return out;
}

void Session::set_settings(SessionSettings settings) {
  impl_->adapters->assign(std::move(settings.adapters));
  settings.adapters.clear();
  common::MutexLock lock(impl_->mutex);
  impl_->settings = std::move(settings);
}

void Session::change_settings(const std::function<void(SessionSettings&)>& change) {
  // The adapter table has a lock of its own; it is taken inside the settings' lock here
  // and nowhere else, so the two never wait on each other.
  common::MutexLock lock(impl_->mutex);
  AdapterTable& table = *impl_->adapters;
  common::MutexLock table_lock(table.mutex);
  SessionSettings next = impl_->settings;
  next.adapters = table.list;
  change(next);
  table.list = std::move(next.adapters);
  next.adapters.clear();
  impl_->settings = std::move(next);
}

void Session::mount(std::string prefix, std::shared_ptr<Adapter> adapter) {
  AdapterTable& table = *impl_->adapters;
  common::MutexLock lock(table.mutex);
  for (auto& [known, held] : table.list)
    if (known == prefix) {
      held = std::move(adapter);
      return;
    }
  table.list.emplace_back(std::move(prefix), std::move(adapter));
}

}  // namespace http
