// The browser's record of its tab targets, kept from the browser-level
// connection's target events: the connection opened ahead of time for each new
// tab until the tab's object claims it, every connection handed out per tab,
// which tab holds which frame, which tab opened which, and the newest tab.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace automation {

class Driver;
class DriverOwner;

class TabTargets {
 public:
  // Opens a connection to tab `tab_id`; throws what opening throws.
  using Open = std::function<std::shared_ptr<Driver>(const std::string& tab_id)>;

  // The view of the maps that `wait` hands its condition.
  struct Maps {
    const std::map<std::string, std::shared_ptr<Driver>>& drivers;
    const std::map<std::string, std::vector<std::shared_ptr<Driver>>>& all_drivers;
    const std::optional<std::string>& newest_tab_id;
    bool alive;
  };

  explicit TabTargets(Open open) : open_(std::move(open)) {}
  TabTargets(const TabTargets&) = delete;
  TabTargets& operator=(const TabTargets&) = delete;

  // "Target.targetCreated": a new page target gets a connection ahead of
  // time (a failure to open it is left to the tab's object, which opens one
  // on demand).
  void target_created(const Json& params);
  // "Target.targetDestroyed": the tab's connections are stopped and its
  // entries go.
  void target_destroyed(const std::string& tab_id);

  // The connection made ahead of time for `tab_id`, or a new one; recorded
  // among the tab's connections with `owner` as its owner.
  std::shared_ptr<Driver> get_driver(const std::string& tab_id, DriverOwner* owner);
  // Drops `driver` from the connections recorded for `tab_id`, when there.
  void remove_driver(const std::string& tab_id, const Driver& driver);
  // Every connection handed out or made ahead, of every tab.
  std::vector<std::shared_ptr<Driver>> all_drivers() const;

  void set_frame(const std::string& frame_id, const std::string& tab_id);
  void remove_frame(const std::string& frame_id);
  // The tab that holds a frame or target, if known.
  std::optional<std::string> frame_owner(const std::string& frame_id) const;
  std::optional<std::string> newest_tab_id() const;
  std::optional<std::string> opener(const std::string& tab_id) const;
  // True while a connection opened ahead of time waits for `tab_id`'s object.
  bool has_premade_driver(const std::string& tab_id) const;

  // Forgets every tab (the browser was started again).
  void clear();
  // Wakes the waits (a connection ended, which the maps do not show).
  void wake();
  // Waits, woken by each change, until `ready` holds or `timeout` seconds
  // pass; true when it held. `ready` runs under this object's lock; `alive`
  // says whether the browser's connection still runs, and is asked under it
  // too, so it must not take a lock that is held while this object is called.
  bool wait(double timeout, const std::function<bool()>& alive,
            const std::function<bool(const Maps&)>& ready);

 private:
  const Open open_;

  // Guards frames_, drivers_, all_drivers_, relation_ and newest_tab_id_;
  // changed_ is notified after each change of them. Never held while a
  // connection opens or stops.
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::string> frames_;               // frame id -> tab id
  std::map<std::string, std::shared_ptr<Driver>> drivers_;  // made ahead, unclaimed
  std::map<std::string, std::vector<std::shared_ptr<Driver>>> all_drivers_;  // every one per tab
  std::map<std::string, std::optional<std::string>> relation_;               // tab -> opener
  std::optional<std::string> newest_tab_id_;
};

}  // namespace automation
