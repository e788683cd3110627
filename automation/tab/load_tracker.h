// The load state of a tab's main document, fed by the page's events and by
// what the tab's own commands did, and asked by the waits. It talks to no
// browser: the tab reads the document and sends the stops itself, then tells
// the tracker what came of them.
//
//   tracker.frame_started_loading(now + page_load_timeout);
//   tracker.frame_navigated("L2");
//   tracker.dom_content_loaded(/*read=*/true);
//   tracker.loaded(LoadMode::eager, "L2");  // true once it is no longer loading
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace automation {

// Load state of the tab's main document, as the page's events report it.
enum class ReadyState {
  none,         // nothing known yet
  connecting,   // a load of the main frame started
  loading,      // the new document was committed
  interactive,  // DOMContentLoaded
  complete,     // load event, stopped loading, or the load was stopped
};
// "", "connecting", "loading", "interactive", "complete"
std::string_view to_string(ReadyState state);

// Load modes: wait for the load event, for DOMContentLoaded (then stop the
// rest), or not at all.
enum class LoadMode { normal, eager, none };
std::string_view to_string(LoadMode mode);
// "normal", "eager" or "none" in any letter case; std::invalid_argument else.
LoadMode parse_load_mode(std::string_view text);

// What a command that starts a load saw when it was sent, so that a way out
// that started nothing can put the load state back (see `load_not_started`).
struct LoadTicket {
  bool was_loading = false;
  std::uint64_t starts = 0;  // main-frame load starts and commits counted so far
};

// Every member may be called from any thread; each change wakes `wait_change`.
class LoadTracker {
 public:
  // ---- page events of the main frame (the tab drops other frames' events) ----
  // "Page.frameStartedLoading": a new load, whose document is to be read by
  // `read_deadline` (monotonic seconds).
  void frame_started_loading(double read_deadline);
  // "Page.frameNavigated": the main frame committed the document of `loader_id`.
  void frame_navigated(std::string loader_id);
  // "Page.domContentEventFired", once the tab tried to read the document;
  // `read`: it was read.
  void dom_content_loaded(bool read);
  // "Page.loadEventFired", likewise.
  void load_event_fired(bool read);
  // "Page.frameStoppedLoading".
  void frame_stopped_loading();

  // ---- what the tab's commands did ----
  // A command that starts a load was sent, or an attachment began: loading
  // until the document has been read.
  void load_expected();
  // The same, for a command whose way out may have started no load.
  LoadTicket expect_load();
  // The command of `ticket` started no load after all (an error, an error
  // page the browser did not show, an answer without a document): the
  // loading flag goes back to what it was, unless a main-frame load started
  // or committed since, whose own read ends it.
  void load_not_started(const LoadTicket& ticket);
  // Whether a main-frame load started or committed after `ticket` was taken.
  bool started_since(const LoadTicket& ticket) const;
  // The load was stopped, or the attachment found the page complete.
  void loading_stopped();
  // A new attachment: no document read of the old one counts as running.
  void attach_started();
  // Claims the one document read; false while another read runs.
  bool begin_read();
  // Ends the read `begin_read` claimed, however it went: nothing is being
  // read any more, and with `loading_over` nothing loaded.
  void end_read(bool loading_over = true);
  // The object now stands for another document of another target (a frame
  // rebinding): nothing of the old one counts, and it loads until told.
  void rebind_started();
  void set_loading(bool loading);

  // ---- answers ----
  ReadyState ready_state() const;
  bool is_loading() const;
  // The current load's document was read (reset by each new load).
  bool document_read() const;
  // When the current load's document is to have been read.
  double read_deadline() const;
  // The loader of the committed main document; empty before the first.
  std::string loader_id() const;
  // Whether a wait for the load is over in `mode`: complete, or in eager mode
  // DOMContentLoaded with nothing more being loaded. With `loader`, only the
  // document of that loader counts: until it has committed, the state seen is
  // the previous page's.
  bool loaded(LoadMode mode, std::string_view loader = {}) const;
  // Whether a navigation whose commands were answered with `loaders` has
  // loaded in `mode`. The first main-frame commit of one of them marks where
  // the navigation's documents begin in the order of the page's events:
  // commits and states before it are the previous page's and never count;
  // from it on, the newest committed document counts, also one that replaced
  // the navigated one (a script or a meta refresh that navigates again), and
  // the navigation has loaded once that document reached the mode's state.
  bool navigation_loaded(LoadMode mode, const std::vector<std::string>& loaders) const;

  // Counts the changes; `wait_change` returns at the first one after `seen`,
  // or after `seconds`.
  std::uint64_t generation() const;
  void wait_change(std::uint64_t seen, double seconds) const;

 private:
  // Called with `mutex_` held; counts a change. The caller notifies after
  // releasing the lock.
  void changed();

  // Guards ready_state_, is_loading_, document_read_, is_reading_,
  // read_deadline_, loader_id_, generation_, starts_ and commits_; `changed_` is notified
  // after each change of them.
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  ReadyState ready_state_ = ReadyState::none;
  bool is_loading_ = false;
  bool document_read_ = false;
  bool is_reading_ = false;
  double read_deadline_ = 0;
  std::string loader_id_;
  std::uint64_t generation_ = 0;
  // Main-frame load starts and commits, in the order they were fed.
  std::uint64_t starts_ = 0;
  // The loaders of the latest main-frame commits, oldest first (a few only:
  // a navigation looks for its own among the commits that followed it).
  std::vector<std::string> commits_;
};

}  // namespace automation
