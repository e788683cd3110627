/*
 * Keeps one mutex-guarded record of how far the main document has loaded, so that event handlers,
 * commands and waits on different threads see the same state. Each change to what the answers
 * report is made under the lock, raises the generation number, and wakes the waiters once the lock
 * is released. A waiter takes `generation`, then asks its question, then passes that number to
 * `wait_change`; in this order a change between question and wait is not missed. Claiming a read
 * or resetting the claim on attachment wakes nobody.
 */
#include "automation/tab/load_tracker.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>

#include "automation/functions/settings.h"
#include "automation/functions/texts.h"
#include "automation/functions/texts_keys.h"
#include "common/ascii.h"

namespace automation {

std::string_view to_string(ReadyState state) {
  switch (state) {
    case ReadyState::none:
      return "";
    case ReadyState::connecting:
      return "connecting";
    case ReadyState::loading:
      return "loading";
    case ReadyState::interactive:
      return "interactive";
    case ReadyState::complete:
      return "complete";
  }
  return "";
}

std::string_view to_string(LoadMode mode) {
  switch (mode) {
    case LoadMode::normal:
      return "normal";
    case LoadMode::eager:
      return "eager";
    case LoadMode::none:
      return "none";
  }
  return "normal";
}

LoadMode parse_load_mode(std::string_view text) {
  // Only the comparison uses the lowered copy: "EAGER" is accepted, while a refused value is
  // quoted in the error as the caller wrote it.
  const std::string lower = common::ascii_lower(text);
  if (lower == "normal") return LoadMode::normal;
  if (lower == "eager") return LoadMode::eager;
  if (lower == "none") return LoadMode::none;
  const Texts& lang = Settings::_lang();
  throw std::invalid_argument(
      lang.join({lang.get(txt::INCORRECT_VAL_), "value"},
                {{"ALLOW_VAL", "'normal', 'eager', 'none'"}, {"CURR_VAL", std::string(text)}}));
}

// ---- page events ---------------------------------------------------------------

void LoadTracker::changed() { ++generation_; }

void LoadTracker::frame_started_loading(double read_deadline) {
  {
    std::lock_guard lock(mutex_);
    document_read_ = false;
    ready_state_ = ReadyState::connecting;
    is_loading_ = true;
    read_deadline_ = read_deadline;
    // Makes every ticket taken earlier stale. A load that both starts and commits counts twice: a
    // ticket holding 4 then meets 6.
    ++starts_;
    changed();
  }
  changed_.notify_all();
}

void LoadTracker::frame_navigated(std::string loader_id) {
  {
    std::lock_guard lock(mutex_);
    // Enough for the commits a page makes of itself between a navigation's
    // command and its look at them.
    constexpr std::size_t kKeptCommits = 32;
    if (commits_.size() == kKeptCommits) commits_.erase(commits_.begin());
    // Copied here because the next line moves the string away; swapping the two would record an
    // emptied one.
    commits_.push_back(loader_id);
    loader_id_ = std::move(loader_id);
    ++starts_;
    document_read_ = false;
    ready_state_ = ReadyState::loading;
    is_loading_ = true;
    changed();
  }
  changed_.notify_all();
}

void LoadTracker::dom_content_loaded(bool read) {
  {
    std::lock_guard lock(mutex_);
    // A failed read leaves the flag as it is, so a document already read at an earlier event still
    // counts as read. The loading flag is not touched here either; `end_read` or `set_loading`
    // clears it.
    if (read) document_read_ = true;
    ready_state_ = ReadyState::interactive;
    changed();
  }
  changed_.notify_all();
}

void LoadTracker::load_event_fired(bool read) {
  {
    std::lock_guard lock(mutex_);
    if (read) document_read_ = true;
    ready_state_ = ReadyState::complete;
    changed();
  }
  changed_.notify_all();
}

void LoadTracker::frame_stopped_loading() { loading_stopped(); }

// ---- what the tab's commands did ------------------------------------------------

void LoadTracker::load_expected() {
  {
    std::lock_guard lock(mutex_);
    is_loading_ = true;
    changed();
  }
  changed_.notify_all();
}

LoadTicket LoadTracker::expect_load() {
  LoadTicket ticket;
  {
    std::lock_guard lock(mutex_);
    // The snapshot must come before the flag is set, or `load_not_started` would always restore
    // true.
    ticket = {is_loading_, starts_};
    is_loading_ = true;
    changed();
  }
  changed_.notify_all();
  return ticket;
}

void LoadTracker::load_not_started(const LoadTicket& ticket) {
  {
    std::lock_guard lock(mutex_);
    // With a ticket of 4 and a count of 5, a load has begun since, and the flag now belongs to it.
    // Nothing changes and nobody is woken.
    if (starts_ != ticket.starts) return;
    is_loading_ = ticket.was_loading;
    changed();
  }
  changed_.notify_all();
}

bool LoadTracker::started_since(const LoadTicket& ticket) const {
  std::lock_guard lock(mutex_);
  return starts_ != ticket.starts;
}

void LoadTracker::loading_stopped() {
  {
    std::lock_guard lock(mutex_);
    // Only the state moves to complete; the loading flag stays until the read ends or it is set
    // directly.
    ready_state_ = ReadyState::complete;
    changed();
  }
  changed_.notify_all();
}

void LoadTracker::attach_started() {
  std::lock_guard lock(mutex_);
  is_reading_ = false;
}

bool LoadTracker::begin_read() {
  std::lock_guard lock(mutex_);
  // Test and claim happen under one lock, so of two threads arriving together just one gets true.
  // The winner has to call `end_read`, or later calls are refused until an attachment or a
  // rebinding resets the claim.
  if (is_reading_) return false;
  is_reading_ = true;
  return true;
}

void LoadTracker::end_read(bool loading_over) {
  {
    std::lock_guard lock(mutex_);
    if (loading_over) is_loading_ = false;
    is_reading_ = false;
    changed();
  }
  changed_.notify_all();
}

void LoadTracker::rebind_started() {
  {
    std::lock_guard lock(mutex_);
    ready_state_ = ReadyState::none;
    document_read_ = false;
    is_loading_ = true;
    is_reading_ = false;
    changed();
  }
  changed_.notify_all();
}

void LoadTracker::set_loading(bool loading) {
  {
    std::lock_guard lock(mutex_);
    is_loading_ = loading;
    changed();
  }
  changed_.notify_all();
}

// ---- answers ---------------------------------------------------------------------

ReadyState LoadTracker::ready_state() const {
  std::lock_guard lock(mutex_);
  return ready_state_;
}

bool LoadTracker::is_loading() const {
  std::lock_guard lock(mutex_);
  return is_loading_;
}

bool LoadTracker::document_read() const {
  std::lock_guard lock(mutex_);
  return document_read_;
}

double LoadTracker::read_deadline() const {
  std::lock_guard lock(mutex_);
  return read_deadline_;
}

std::string LoadTracker::loader_id() const {
  std::lock_guard lock(mutex_);
  return loader_id_;
}

bool LoadTracker::loaded(LoadMode mode, std::string_view loader) const {
  std::lock_guard lock(mutex_);
  // An empty `loader` skips this check and accepts whichever document is current.
  if (!loader.empty() && loader_id_ != loader) return false;
  // Complete is enough in any mode, even while the loading flag is still set.
  if (ready_state_ == ReadyState::complete) return true;
  // Eager at interactive must also wait for the flag to clear. `LoadMode::none` gets no shortcut
  // here: like normal, it is answered true at complete only.
  return mode == LoadMode::eager && ready_state_ == ReadyState::interactive && !is_loading_;
}

bool LoadTracker::navigation_loaded(LoadMode mode, const std::vector<std::string>& loaders) const {
  std::lock_guard lock(mutex_);
  bool committed = false;
  // Searches the kept commits, not just the newest. With commits L1, L2, L3 and `loaders` holding
  // L2, the navigation counts as committed, and the state tested below is that of L3. Empty loader
  // ids match nothing.
  for (const auto& commit : commits_) {
    for (const auto& loader : loaders)
      committed = committed || (!loader.empty() && commit == loader);
  }
  if (!committed) return false;
  if (ready_state_ == ReadyState::complete) return true;
  return mode == LoadMode::eager && ready_state_ == ReadyState::interactive && !is_loading_;
}

std::uint64_t LoadTracker::generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

void LoadTracker::wait_change(std::uint64_t seen, double seconds) const {
  std::unique_lock lock(mutex_);
  // The predicate is checked before sleeping and after each wake-up: with `seen` 7 and the
  // generation already 8 it returns at once, and spurious wake-ups do not end the wait. The caller
  // isn't told whether a change or the timeout ended it.
  changed_.wait_for(lock, std::chrono::duration<double>(seconds),
                    [&] { return generation_ != seen; });
}

}  // namespace automation
