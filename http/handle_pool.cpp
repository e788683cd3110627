/*
 * Closes a session's idle connections, or points the session at another's handle pool.
 */
#include "http/handle_pool.h"
#include "http/session_impl.h"

namespace http {

void Session::close() {
  std::vector<Handle> handles;
  {
    const auto pool = impl_->current_pool();
    common::MutexLock lock(pool->mutex);
    // Only the swap needs the lock; closing the connections, which can take time, happens after
    // it.
    handles.swap(pool->idle);
  }
  for (const Handle& handle : handles) handle.cleanup();
}

void Session::share_connections(const Session& other) {
  if (&other == this) return;
  auto pool = other.impl_->current_pool();
  common::MutexLock lock(impl_->mutex);
  impl_->pool = std::move(pool);
}

}  // namespace http
