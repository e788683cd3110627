#include "automation/browser/tab_targets.h"

#include <algorithm>
#include <chrono>

#include "automation/base/driver.h"

namespace automation {

void TabTargets::target_created(const Json& params) {
  const Json& info = params.value("targetInfo", Json::object());
  std::string type = info.value("type", "");
  if (type != "page" && type != "webview") return;
  std::string id = info.value("targetId", "");
  {
    std::lock_guard lock(mutex_);
    if (id.empty() || all_drivers_.count(id)) return;
  }
  if (info.value("url", "").starts_with("devtools://")) return;
  {
    std::lock_guard lock(mutex_);
    frames_[id] = id;
  }
  std::shared_ptr<Driver> driver;
  try {
    driver = open_(id);
  } catch (...) {
    // Whatever kept the connection from opening, the tab's object opens one
    // on demand; the browser's later events must still be handled.
    return;
  }
  {
    std::lock_guard lock(mutex_);
    relation_[id] = info.contains("openerId") && info["openerId"].is_string()
                        ? std::optional<std::string>(info["openerId"].get<std::string>())
                        : std::nullopt;
    drivers_[id] = driver;
    auto& all = all_drivers_[id];
    all.push_back(driver);
    newest_tab_id_ = id;
  }
  changed_.notify_all();
}

void TabTargets::target_destroyed(const std::string& id) {
  std::vector<std::shared_ptr<Driver>> to_stop;
  {
    std::lock_guard lock(mutex_);
    std::erase_if(frames_, [&](const auto& entry) { return entry.second == id; });
    if (auto it = all_drivers_.find(id); it != all_drivers_.end()) to_stop = it->second;
  }
  for (auto& d : to_stop) d->stop();
  std::vector<std::shared_ptr<Driver>> late;
  {
    std::lock_guard lock(mutex_);
    if (auto it = all_drivers_.find(id); it != all_drivers_.end()) {
      for (auto& d : it->second) {
        if (std::find(to_stop.begin(), to_stop.end(), d) == to_stop.end()) late.push_back(d);
      }
      all_drivers_.erase(it);
    }
    drivers_.erase(id);
    relation_.erase(id);
  }
  for (auto& d : late) d->stop();
  changed_.notify_all();
}

std::shared_ptr<Driver> TabTargets::get_driver(const std::string& tab_id, DriverOwner* owner) {
  std::shared_ptr<Driver> driver;
  {
    std::lock_guard lock(mutex_);
    if (auto it = drivers_.find(tab_id); it != drivers_.end()) {
      driver = std::move(it->second);
      drivers_.erase(it);
    }
  }
  if (!driver) driver = open_(tab_id);
  driver->set_owner(owner);
  {
    std::lock_guard lock(mutex_);
    auto& all = all_drivers_[tab_id];
    if (std::find(all.begin(), all.end(), driver) == all.end()) all.push_back(driver);
  }
  changed_.notify_all();
  return driver;
}

void TabTargets::remove_driver(const std::string& tab_id, const Driver& driver) {
  {
    std::lock_guard lock(mutex_);
    auto it = all_drivers_.find(tab_id);
    if (it == all_drivers_.end()) return;
    std::erase_if(it->second, [&](const auto& d) { return d.get() == &driver; });
  }
  changed_.notify_all();
}

std::vector<std::shared_ptr<Driver>> TabTargets::all_drivers() const {
  std::vector<std::shared_ptr<Driver>> drivers;
  std::lock_guard lock(mutex_);
  for (const auto& [id, set] : all_drivers_) drivers.insert(drivers.end(), set.begin(), set.end());
  return drivers;
}

void TabTargets::set_frame(const std::string& frame_id, const std::string& tab_id) {
  std::lock_guard lock(mutex_);
  frames_[frame_id] = tab_id;
}

void TabTargets::remove_frame(const std::string& frame_id) {
  std::lock_guard lock(mutex_);
  frames_.erase(frame_id);
}

std::optional<std::string> TabTargets::frame_owner(const std::string& frame_id) const {
  std::lock_guard lock(mutex_);
  auto it = frames_.find(frame_id);
  return it == frames_.end() ? std::nullopt : std::optional<std::string>(it->second);
}

std::optional<std::string> TabTargets::newest_tab_id() const {
  std::lock_guard lock(mutex_);
  return newest_tab_id_;
}

std::optional<std::string> TabTargets::opener(const std::string& tab_id) const {
  std::lock_guard lock(mutex_);
  auto it = relation_.find(tab_id);
  return it == relation_.end() ? std::nullopt : it->second;
}

bool TabTargets::has_premade_driver(const std::string& tab_id) const {
  std::lock_guard lock(mutex_);
  return drivers_.count(tab_id) > 0;
}

void TabTargets::clear() {
  {
    std::lock_guard lock(mutex_);
    frames_.clear();
    drivers_.clear();
    all_drivers_.clear();
    relation_.clear();
    newest_tab_id_.reset();
  }
  changed_.notify_all();
}

void TabTargets::wake() {
  // Taking the lock orders the wake after a waiter's test of its condition.
  { std::lock_guard lock(mutex_); }
  changed_.notify_all();
}

bool TabTargets::wait(double timeout, const std::function<bool()>& alive,
                      const std::function<bool(const Maps&)>& ready) {
  using Clock = std::chrono::steady_clock;
  const auto deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(
                         std::chrono::duration<double>(std::clamp(timeout, 0.0, 1e7)));
  std::unique_lock lock(mutex_);
  while (true) {
    Maps maps{drivers_, all_drivers_, newest_tab_id_, alive()};
    if (ready(maps)) return true;
    auto now = Clock::now();
    if (now >= deadline) return false;
    // Woken by every map change and by the end of a connection; the slice
    // only covers a tab connection that ends without telling the browser.
    changed_.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(100)));
  }
}

}  // namespace automation
