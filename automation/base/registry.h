// A process-wide table of objects with identity (browsers, pages, tabs,
// browser-level connections): one object per id. An object is registered
// under its id before its initialisation, which talks to the browser, so that
// a second caller for the same id waits for that initialisation instead of
// making a second object; the initialisation itself runs outside the table's
// lock. Each class says only how to make and how to initialise its objects.
//
//   static Registry<Tab> tabs;
//   auto tab = tabs.find_or_create(
//       id, [&] { return std::shared_ptr<Tab>(new Tab(id)); },
//       [&](Tab& t) { t.attach(); }, 5.0);
//   ...
//   auto entry = tabs.erase(id, this);  // released after the table's lock
#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace automation {

// Whether `find_or_create` hands out an object already registered under the
// id, or registers a new one in its place.
enum class Reuse { existing, replace };

template <class T>
class Registry {
 public:
  Registry() = default;
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // The object registered under `id`, initialised or not; null when none.
  std::shared_ptr<T> find(std::string_view id) const {
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(id);
    return found != entries_.end() ? found->second.object : nullptr;
  }

  // The object registered under `id`, once its initialisation has ended
  // (rethrowing that initialisation's failure), unless `reuse` says replace.
  // Otherwise a new object from `make()` (called under the lock, so it must
  // not block), registered under `id`, then `initialise(object)` outside the
  // lock. A failed initialisation unregisters the object under every id it
  // got, wakes those waiting for it with its error and passes the error on.
  // Null when `limit` seconds (empty: no limit) pass before the registered
  // object is ready.
  template <class Make, class Initialise>
  std::shared_ptr<T> find_or_create(const std::string& id, Make&& make, Initialise&& initialise,
                                    std::optional<double> limit = std::nullopt,
                                    Reuse reuse = Reuse::existing) {
    std::shared_ptr<T> object;
    std::shared_ptr<Construction> construction;
    std::shared_ptr<T> replaced;  // released after the lock: it may hold the last reference
    {
      std::unique_lock lock(mutex_);
      const auto found = entries_.find(id);
      if (found != entries_.end() && reuse == Reuse::existing) {
        std::shared_ptr<T> existing = found->second.object;
        std::shared_ptr<Construction> pending = found->second.construction;
        if (pending && !await(lock, *pending, limit)) return nullptr;
        return existing;
      }
      object = make();
      construction = std::make_shared<Construction>();
      if (found != entries_.end()) {
        replaced = std::exchange(found->second.object, object);
        found->second.construction = construction;
      } else {
        entries_.emplace(id, Entry{object, construction});
      }
      constructing_.emplace(object.get(), construction);
    }
    try {
      initialise(*object);
    } catch (...) {
      std::vector<std::shared_ptr<T>> dropped;  // released after the lock
      {
        std::lock_guard lock(mutex_);
        for (auto it = entries_.begin(); it != entries_.end();) {
          if (it->second.object == object) {
            dropped.push_back(std::move(it->second.object));
            it = entries_.erase(it);
          } else {
            ++it;
          }
        }
        constructing_.erase(object.get());
        construction->state = State::failed;
        construction->failure = std::current_exception();
      }
      settled_.notify_all();
      throw;
    }
    {
      std::lock_guard lock(mutex_);
      constructing_.erase(object.get());
      construction->state = State::ready;
    }
    settled_.notify_all();
    return object;
  }

  // Registers `object` under `id` as well, unless `id` is taken; an object
  // still being initialised is waited for there as under its first id. True
  // when it was registered.
  bool add(const std::string& id, const std::shared_ptr<T>& object) {
    std::lock_guard lock(mutex_);
    const auto pending = constructing_.find(object.get());
    return entries_
        .try_emplace(id, Entry{object, pending != constructing_.end() ? pending->second : nullptr})
        .second;
  }

  // The registered object of `id` when `keep(it)` holds for it; otherwise
  // `candidate`, which takes its place. For objects made and started outside
  // the lock, where the first to arrive wins and a stale entry is replaced.
  template <class Keep>
  std::shared_ptr<T> offer(const std::string& id, std::shared_ptr<T> candidate, Keep&& keep) {
    std::shared_ptr<T> replaced;  // released after the lock
    std::lock_guard lock(mutex_);
    auto& entry = entries_[id];
    if (entry.object && keep(*entry.object)) return entry.object;
    replaced = std::exchange(entry.object, std::move(candidate));
    entry.construction = nullptr;
    return entry.object;
  }

  // Removes the entry of `id` when it still holds `object` (a newer object
  // that replaced it stays), or whatever it holds when `object` is null.
  // Returns the removed object: the caller releases it after the lock, since
  // the entry may have held the last reference.
  std::shared_ptr<T> erase(std::string_view id, const T* object = nullptr) {
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(id);
    if (found == entries_.end() || (object && found->second.object.get() != object)) return nullptr;
    std::shared_ptr<T> removed = std::move(found->second.object);
    entries_.erase(found);
    return removed;
  }

  // Removes every entry whose object `drop(object)` selects (it runs under
  // the table's lock and must not block); returns the removed objects, for
  // the caller to release after the lock.
  template <class Drop>
  std::vector<std::shared_ptr<T>> erase_if(Drop&& drop) {
    std::vector<std::shared_ptr<T>> removed;
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (it->second.object && drop(*it->second.object)) {
        removed.push_back(std::move(it->second.object));
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
    return removed;
  }

 private:
  enum class State { initialising, ready, failed };
  // How far an object's initialisation has come; guarded by `mutex_`.
  struct Construction {
    State state = State::initialising;
    std::exception_ptr failure;  // set once failed
  };
  struct Entry {
    std::shared_ptr<T> object;
    std::shared_ptr<Construction> construction;  // null: ready
  };

  // Waits under `lock` until `c` has settled and rethrows its failure; false
  // when `limit` seconds pass first.
  bool await(std::unique_lock<std::mutex>& lock, const Construction& c,
             std::optional<double> limit) {
    auto settled = [&] { return c.state != State::initialising; };
    if (!limit) {
      settled_.wait(lock, settled);
    } else if (!settled_.wait_for(lock, std::chrono::duration<double>(*limit), settled)) {
      return false;
    }
    if (c.state == State::failed) std::rethrow_exception(c.failure);
    return true;
  }

  // Guards `entries_`, `constructing_` and the state of every `Construction`
  // they point to; `settled_` is notified when a construction settles.
  mutable std::mutex mutex_;
  std::condition_variable settled_;
  std::map<std::string, Entry, std::less<>> entries_;
  // The constructions still running, by object, so that `add` finds them.
  std::map<const T*, std::shared_ptr<Construction>> constructing_;
};

}  // namespace automation
