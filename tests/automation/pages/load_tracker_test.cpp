#include "automation/pages/load_tracker.h"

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
