// The object group that one element search keeps its page objects in.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "automation/base/page_script.h"

namespace automation {

// An object group for the objects of one search, let go of (without
// waiting) when the last holder goes: the search, and each element it made.
// The browser takes the release after the commands sent before it, so an
// answer that came after its caller stopped waiting is let go of too.
//
// A found node is kept alive only while an element refers to it, not by its
// siblings: an element that goes while others of its search live on hands its
// object back, and the next search of the page lets go of those objects one
// by one. A whole list that goes together costs the one release of its group.
class SearchGroup : public std::enable_shared_from_this<SearchGroup> {
 public:
  explicit SearchGroup(ScriptTarget& page);
  ~SearchGroup();
  SearchGroup(const SearchGroup&) = delete;
  SearchGroup& operator=(const SearchGroup&) = delete;
  const std::string& name() const { return name_; }
  // The search put nothing in the group (its answer was no object): there
  // is nothing to let go of.
  void holds_nothing() const { empty_ = true; }
  // The frame whose script world the search ran in, and its elements' objects
  // belong to; empty: the target's own document.
  std::string frame() const;
  void set_frame(std::string frame) const;
  // The element of object `id` is gone; the object is let go of at the next
  // search, unless the whole group goes first.
  void object_gone(std::string id) const;

 private:
  // Lets go of the objects of the gone elements of every group of `page`
  // that still lives.
  static void release_gone(ScriptTarget& page);

  ScriptTarget& page_;  // outlives the group: its holders hold the page
  std::string name_;
  mutable std::atomic<bool> empty_{false};
  mutable std::mutex frame_mutex_;
  mutable std::string frame_;  // guarded by frame_mutex_
  mutable std::mutex gone_mutex_;
  mutable std::vector<std::string> gone_;  // guarded by gone_mutex_
};

}  // namespace automation
