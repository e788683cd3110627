#include "automation/tab/load_tracker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace automation {
namespace {

using namespace std::chrono_literals;

// One step of a sequence, as the tab feeds it: a page event or what one of
// its commands did, with what the tracker answers afterwards.
struct Step {
  std::string what;
  std::function<void(LoadTracker&)> feed;
  ReadyState state;
  bool loaded_normal;
  bool loaded_eager;
};

void replay(const std::vector<Step>& steps, LoadTracker& tracker) {
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.feed(tracker);
    EXPECT_EQ(tracker.ready_state(), step.state);
    EXPECT_EQ(tracker.loaded(LoadMode::normal), step.loaded_normal);
    EXPECT_EQ(tracker.loaded(LoadMode::eager), step.loaded_eager);
  }
}

// The document read the tab makes at DOMContentLoaded and at the load event.
bool read_document(LoadTracker& tracker) {
  if (!tracker.begin_read()) return false;
  tracker.end_read();
  return true;
}

TEST(LoadTrackerTest, AnOrdinaryNavigation) {
  LoadTracker tracker;
  EXPECT_EQ(tracker.ready_state(), ReadyState::none);
  EXPECT_FALSE(tracker.is_loading());
  replay(
      {
          {"navigate sent", [](auto& t) { t.load_expected(); }, ReadyState::none, false, false},
          {"frameStartedLoading", [](auto& t) { t.frame_started_loading(100); },
           ReadyState::connecting, false, false},
          {"frameNavigated", [](auto& t) { t.frame_navigated("L1"); }, ReadyState::loading, false,
           false},
          // Eager mode is done once the document has been read at
          // DOMContentLoaded: the read ends the loading.
          {"domContentEventFired", [](auto& t) { t.dom_content_loaded(read_document(t)); },
           ReadyState::interactive, false, true},
          {"loadEventFired", [](auto& t) { t.load_event_fired(!t.document_read()); },
           ReadyState::complete, true, true},
          {"frameStoppedLoading", [](auto& t) { t.frame_stopped_loading(); }, ReadyState::complete,
           true, true},
      },
      tracker);
  EXPECT_EQ(tracker.loader_id(), "L1");
  EXPECT_TRUE(tracker.document_read());
  EXPECT_EQ(tracker.read_deadline(), 100);
}

TEST(LoadTrackerTest, DomContentLoadedWhileTheDocumentIsStillLoadingIsNotEagerlyLoaded) {
  LoadTracker tracker;
  replay(
      {
          {"frameStartedLoading", [](auto& t) { t.frame_started_loading(5); },
           ReadyState::connecting, false, false},
          {"frameNavigated", [](auto& t) { t.frame_navigated("L1"); }, ReadyState::loading, false,
           false},
          // The read failed (the page was busy): still loading.
          {"domContentEventFired", [](auto& t) { t.dom_content_loaded(false); },
           ReadyState::interactive, false, false},
          {"stopped by the eager stopper", [](auto& t) { t.loading_stopped(); },
           ReadyState::complete, true, true},
      },
      tracker);
  EXPECT_FALSE(tracker.document_read());
}

TEST(LoadTrackerTest, TwoStartsWithOneLoadEventEndWithThatEvent) {
  // The browser can report frameStartedLoading twice for one navigation (a
  // redirect, or a same-document step before the real load) and fire only a
  // single loadEventFired: the second start must not leave the first one's
  // state behind, and the one load event completes the load.
  LoadTracker tracker;
  replay(
      {
          {"frameStartedLoading", [](auto& t) { t.frame_started_loading(10); },
           ReadyState::connecting, false, false},
          {"frameNavigated", [](auto& t) { t.frame_navigated("L1"); }, ReadyState::loading, false,
           false},
          {"domContentEventFired", [](auto& t) { t.dom_content_loaded(read_document(t)); },
           ReadyState::interactive, false, true},
          {"frameStartedLoading again", [](auto& t) { t.frame_started_loading(20); },
           ReadyState::connecting, false, false},
          {"frameNavigated again", [](auto& t) { t.frame_navigated("L2"); }, ReadyState::loading,
           false, false},
          {"the one loadEventFired",
           [](auto& t) { t.load_event_fired(!t.document_read() && read_document(t)); },
           ReadyState::complete, true, true},
      },
      tracker);
  EXPECT_EQ(tracker.loader_id(), "L2");
  EXPECT_EQ(tracker.read_deadline(), 20);
  EXPECT_TRUE(tracker.document_read());
}

TEST(LoadTrackerTest, EachNewLoadForgetsThatTheLastDocumentWasRead) {
  LoadTracker tracker;
  tracker.frame_started_loading(1);
  tracker.dom_content_loaded(true);
  EXPECT_TRUE(tracker.document_read());
  tracker.frame_started_loading(2);
  EXPECT_FALSE(tracker.document_read());
  tracker.dom_content_loaded(true);
  tracker.frame_navigated("L3");  // a commit after DOMContentLoaded: a new document
  EXPECT_FALSE(tracker.document_read());
  tracker.load_event_fired(false);
  EXPECT_FALSE(tracker.document_read());
}

TEST(LoadTrackerTest, OnlyTheLoadOfTheGivenLoaderCounts) {
  LoadTracker tracker;
  tracker.frame_navigated("L0");
  tracker.load_event_fired(true);
  ASSERT_TRUE(tracker.loaded(LoadMode::normal));

  // A navigation answered with loader L1: the previous page is complete, but
  // that is not the load the navigation waits for.
  tracker.load_expected();
  EXPECT_TRUE(tracker.loaded(LoadMode::normal));
  EXPECT_FALSE(tracker.loaded(LoadMode::normal, "L1"));
  EXPECT_TRUE(tracker.loaded(LoadMode::normal, "L0"));

  tracker.frame_started_loading(1);
  tracker.frame_navigated("L1");
  EXPECT_FALSE(tracker.loaded(LoadMode::normal, "L1"));
  tracker.load_event_fired(true);
  EXPECT_TRUE(tracker.loaded(LoadMode::normal, "L1"));
  EXPECT_FALSE(tracker.loaded(LoadMode::normal, "L0"));
}

// One step of the events that follow a navigation answered with loader "N1",
// and whether that navigation counts as loaded afterwards in each mode.
struct NavStep {
  std::string what;
  std::function<void(LoadTracker&)> feed;
  bool loaded_normal;
  bool loaded_eager;
};

void replay_navigation(const std::vector<NavStep>& steps, LoadTracker& tracker,
                       const std::vector<std::string>& loaders = {"N1"}) {
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.feed(tracker);
    EXPECT_EQ(tracker.navigation_loaded(LoadMode::normal, loaders), step.loaded_normal);
    EXPECT_EQ(tracker.navigation_loaded(LoadMode::eager, loaders), step.loaded_eager);
  }
}

// The previous page, P0, completely loaded; then the navigation's command.
LoadTracker& after_previous_page(LoadTracker& tracker) {
  tracker.frame_started_loading(1);
  tracker.frame_navigated("P0");
  tracker.dom_content_loaded(read_document(tracker));
  tracker.load_event_fired(false);
  tracker.frame_stopped_loading();
  tracker.expect_load();
  return tracker;
}

auto start = [](LoadTracker& t) { t.frame_started_loading(50); };
auto commit = [](std::string loader) {
  return [loader](LoadTracker& t) { t.frame_navigated(loader); };
};
auto dom_read = [](LoadTracker& t) { t.dom_content_loaded(read_document(t)); };
auto load_event = [](LoadTracker& t) { t.load_event_fired(!t.document_read()); };

TEST(LoadTrackerTest, ANavigationCountsItsOwnDocumentAndThoseThatReplacedIt) {
  struct Case {
    std::string name;
    std::vector<NavStep> steps;
  };
  const std::vector<Case> cases = {
      {"the previous page's late events do not count",
       {
           {"previous page still complete", [](auto&) {}, false, false},
           {"late loadEventFired of P0", [](auto& t) { t.load_event_fired(false); }, false, false},
           {"late domContentEventFired of P0", dom_read, false, false},
           {"stale commit of another loader", commit("P1"), false, false},
           {"P1 complete", load_event, false, false},
           {"start", start, false, false},
           {"commit N1", commit("N1"), false, false},
           {"DOMContentLoaded of N1", dom_read, false, true},
           {"load event of N1", load_event, true, true},
       }},
      {"a script or meta refresh navigates again: the newest document counts",
       {
           {"start", start, false, false},
           {"commit N1", commit("N1"), false, false},
           {"the page navigates itself: start", start, false, false},
           {"commit S1", commit("S1"), false, false},
           {"and once more: commit S2", commit("S2"), false, false},
           {"DOMContentLoaded of S2", dom_read, false, true},
           {"the one load event", load_event, true, true},
       }},
      {"two commits before the one load event, without a read at DOMContentLoaded",
       {
           {"commit N1", commit("N1"), false, false},
           {"commit S1", commit("S1"), false, false},
           {"DOMContentLoaded, read refused", [](auto& t) { t.dom_content_loaded(false); }, false,
            false},
           {"load event", [](auto& t) { t.load_event_fired(read_document(t)); }, true, true},
       }},
      {"N1 loaded, then the page starts another document: no longer loaded",
       {
           {"commit N1", commit("N1"), false, false},
           {"load event", load_event, true, true},
           {"commit S1 by a late script", commit("S1"), false, false},
           {"its read", dom_read, false, true},
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoadTracker tracker;
    replay_navigation(c.steps, after_previous_page(tracker));
  }
}

TEST(LoadTrackerTest, ACommitHandledBeforeTheCommandsAnswerWasLookedAtCounts) {
  // The event thread may handle the commit of the navigated document before
  // the caller has read the command's reply: the commit still counts.
  LoadTracker tracker;
  after_previous_page(tracker);
  tracker.frame_navigated("N2");
  tracker.load_event_fired(read_document(tracker));
  EXPECT_TRUE(tracker.navigation_loaded(LoadMode::normal, {"N1", "N2"}))
      << "the commit of a later attempt's loader";
  EXPECT_FALSE(tracker.navigation_loaded(LoadMode::normal, {"N1"}));
  EXPECT_FALSE(tracker.navigation_loaded(LoadMode::normal, {}));
  EXPECT_FALSE(tracker.navigation_loaded(LoadMode::normal, {""})) << "no loader is no commit";
}

TEST(LoadTrackerTest, ACommandThatStartedNoLoadPutsTheLoadingFlagBack) {
  LoadTracker tracker;
  after_previous_page(tracker);
  ASSERT_TRUE(tracker.is_loading()) << "the command marks the tab loading";
  // Once the previous page's document has been read, the tab is idle.
  tracker.end_read();
  LoadTicket idle = tracker.expect_load();
  EXPECT_FALSE(idle.was_loading);
  tracker.load_not_started(idle);
  EXPECT_FALSE(tracker.is_loading()) << "nothing started: back to idle";

  struct Case {
    std::string name;
    std::function<void(LoadTracker&)> meanwhile;
    bool loading_after;
  };
  for (const Case& c : std::vector<Case>{
           {"nothing happened", [](auto&) {}, false},
           {"a main-frame load started", start, true},
           {"a main-frame document committed", commit("N9"), true},
           {"only the state moved", [](auto& t) { t.loading_stopped(); }, false},
       }) {
    SCOPED_TRACE(c.name);
    LoadTicket ticket = tracker.expect_load();
    c.meanwhile(tracker);
    tracker.load_not_started(ticket);
    EXPECT_EQ(tracker.is_loading(), c.loading_after);
    tracker.end_read();
  }

  // A command sent while a load was running leaves it running.
  tracker.frame_started_loading(9);
  LoadTicket busy = tracker.expect_load();
  EXPECT_TRUE(busy.was_loading);
  tracker.load_not_started(busy);
  EXPECT_TRUE(tracker.is_loading());
}

TEST(LoadTrackerTest, OneDocumentReadAtATime) {
  LoadTracker tracker;
  tracker.load_expected();
  ASSERT_TRUE(tracker.begin_read());
  EXPECT_FALSE(tracker.begin_read()) << "a second read while one runs";
  tracker.end_read();
  EXPECT_FALSE(tracker.is_loading());
  EXPECT_TRUE(tracker.begin_read());

  // A read left running by an attachment that went away does not block the
  // next attachment's reads.
  tracker.attach_started();
  EXPECT_TRUE(tracker.begin_read());
  tracker.end_read();
}

TEST(LoadTrackerTest, AWaitWakesAtTheNextChangeAndNotBefore) {
  LoadTracker tracker;
  auto seen = tracker.generation();
  const auto start = std::chrono::steady_clock::now();
  tracker.wait_change(seen, 0.05);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms) << "woke without a change";

  seen = tracker.generation();
  auto waiter = std::async(std::launch::async, [&] {
    const auto begin = std::chrono::steady_clock::now();
    tracker.wait_change(seen, 30);
    return std::chrono::steady_clock::now() - begin;
  });
  std::this_thread::sleep_for(20ms);
  tracker.load_event_fired(false);
  ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready) << "the change did not wake it";
  EXPECT_LT(waiter.get(), 5s);

  // A change made before the wait began counts too.
  seen = tracker.generation();
  tracker.frame_started_loading(1);
  const auto again = std::chrono::steady_clock::now();
  tracker.wait_change(seen, 30);
  EXPECT_LT(std::chrono::steady_clock::now() - again, 5s);
}

TEST(LoadTrackerTest, TextForms) {
  EXPECT_EQ(to_string(ReadyState::none), "");
  EXPECT_EQ(to_string(ReadyState::interactive), "interactive");
  EXPECT_EQ(to_string(LoadMode::eager), "eager");
  EXPECT_EQ(parse_load_mode("EaGeR"), LoadMode::eager);
  EXPECT_THROW(parse_load_mode("fast"), std::invalid_argument);
}

}  // namespace
}  // namespace automation
