#include "automation/base/search_group.h"

#include <atomic>
#include <utility>

namespace automation {

SearchGroup::SearchGroup(ScriptTarget& page) : page_(page) {
  static std::atomic<unsigned long long> searches{0};
  name_ = "reelharbor-search-" + std::to_string(++searches);
  release_gone(page);
}

void SearchGroup::object_gone(std::string id) const {
  if (id.empty()) return;
  bool first = false;
  {
    std::lock_guard lock(gone_mutex_);
    first = gone_.empty();
    gone_.push_back(std::move(id));
  }
  if (!first) return;
  auto& gone = page_._gone_objects();
  std::lock_guard lock(gone.mutex);
  gone.groups.push_back(weak_from_this());
}

void SearchGroup::release_gone(ScriptTarget& page) {
  std::vector<std::weak_ptr<const SearchGroup>> groups;
  {
    auto& gone = page._gone_objects();
    std::lock_guard lock(gone.mutex);
    groups.swap(gone.groups);
  }
  for (const auto& weak : groups) {
    auto group = weak.lock();
    // A group that went let go of all of its objects.
    if (!group) continue;
    std::vector<std::string> ids;
    {
      std::lock_guard lock(group->gone_mutex_);
      ids.swap(group->gone_);
    }
    for (const auto& id : ids) {
      try {
        page._send_raw("Runtime.releaseObject", {{"objectId", id}});
      } catch (...) {
        // A connection that is gone has let go of everything.
      }
    }
  }
}

std::string SearchGroup::frame() const {
  std::lock_guard lock(frame_mutex_);
  return frame_;
}

void SearchGroup::set_frame(std::string frame) const {
  std::lock_guard lock(frame_mutex_);
  frame_ = std::move(frame);
}

SearchGroup::~SearchGroup() {
  if (empty_) return;
  try {
    page_._send_raw("Runtime.releaseObjectGroup", {{"objectGroup", name_}});
  } catch (...) {
    // A connection that is gone has let go of everything.
  }
}

}  // namespace automation
