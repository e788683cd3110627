/*
 * Checks the helpers that hide a browser window, find a browser's process id and poll for a
 * condition. StubTab stands in for a tab and counts the reads of its process id and title, so the
 * tests can prove that a refused call never got that far. The process id tests use a server
 * listening in the test process itself, and the polling tests use lambdas that count their calls.
 */
#include "automation/launch/process_tools.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <system_error>
#include <thread>

#include "automation/functions/settings.h"
#include "common/errors.h"
#include "tests/support/http_server.h"

namespace {

using namespace std::chrono_literals;

// A tab as the window helpers see it, counting what they read.
class StubTab : public automation::BrowserTabView {
 public:
  explicit StubTab(std::string address, std::optional<int> pid = 4242)
      : address_(std::move(address)), pid_(pid) {}
  std::string browser_address() const override { return address_; }
  std::optional<int> browser_process_id() const override {
    ++pid_reads;
    return pid_;
  }
  std::string title() const override {
    ++title_reads;
    return "Example";
  }
  // Mutable, because the overrides that count are const.
  mutable int pid_reads = 0;
  mutable int title_reads = 0;

 private:
  std::string address_;
  std::optional<int> pid_;
};

class ProcessTools : public ::testing::Test {
 protected:
  // The error text compared below depends on the language.
  ProcessTools() { automation::Settings::set_language("en"); }
};

TEST_F(ProcessTools, RemoteBrowsersAreNeverTouched) {
  for (const char* address : {"192.168.0.5:9222", "0.0.0.0:9222", "example.com:9222"}) {
    SCOPED_TRACE(address);
    StubTab tab(address);
    EXPECT_NO_THROW(automation::show_or_hide_browser(tab, true));
    EXPECT_NO_THROW(automation::show_or_hide_browser(tab, false));
    EXPECT_EQ(tab.pid_reads + tab.title_reads, 0);
  }
}

TEST_F(ProcessTools, LocalBrowsersCanOnlyBeHiddenOnWindows) {
  for (const char* address : {"127.0.0.1:9222", "localhost:9222"}) {
    SCOPED_TRACE(address);
    StubTab tab(address);
    try {
      automation::show_or_hide_browser(tab);
      FAIL() << "no error";
    } catch (const std::system_error& e) {
      // Both the text and the code are checked, as callers may tell the error apart by either.
      EXPECT_STREQ(e.what(), "This method can be used only on Windows.");
      EXPECT_EQ(e.code(), std::errc::not_supported);
    }
    // Refused before anything of the browser is looked at.
    EXPECT_EQ(tab.pid_reads + tab.title_reads, 0);
  }
  // The process id is a live one, so the error comes from the platform and not from a failed
  // lookup.
  EXPECT_THROW(automation::get_hwnds_from_pid(getpid(), ""), std::system_error);
}

TEST_F(ProcessTools, TheBrowserProcessIdComesFromTheHandleOrTheListeningPort) {
  // A known process id is returned as it is, whatever the address says.
  EXPECT_EQ(automation::get_browser_progress_id(1234, "127.0.0.1:1"), 1234);

  testing_support::HttpServer server;  // listens in this process
  const std::string port = std::to_string(server.port());
  // Without a known id, the owner of the listening port is looked up, which is this test.
  EXPECT_EQ(automation::get_browser_progress_id(std::nullopt, "127.0.0.1:" + port), getpid());

  // An address without a usable port gives no id instead of an error: the port is empty, not a
  // number, negative, above 65535 or absent.
  for (const char* address :
       {"127.0.0.1:", "127.0.0.1:92a2", "127.0.0.1:-1", "127.0.0.1:99999", "no port"}) {
    SCOPED_TRACE(address);
    EXPECT_EQ(automation::get_browser_progress_id(std::nullopt, address), std::nullopt);
  }
  // A longer port that merely begins with the same digits is another port.
  EXPECT_NE(automation::get_browser_progress_id(std::nullopt, "127.0.0.1:" + port.substr(0, 3)),
            getpid());
}

TEST_F(ProcessTools, WaitUntilReturnsTheFirstTrueValue) {
  int calls = 0;
  // Zero counts as not yet, so the first two calls are repeated and the third returns 3 * 10 = 30.
  EXPECT_EQ(automation::wait_until([&] { return ++calls < 3 ? 0 : calls * 10; }), 30);

  calls = 0;
  // An empty string also means not yet.
  EXPECT_EQ(automation::wait_until([&] { return ++calls < 3 ? std::string() : "found"; }), "found");

  calls = 0;
  const auto found = automation::wait_until([&]() -> std::optional<int> {
    if (++calls < 3) return std::nullopt;
    return 0;  // a set optional counts, whatever it holds
  });
  EXPECT_EQ(found, std::optional<int>(0));

  calls = 0;
  // A null Json keeps the wait going, while a list ends it.
  EXPECT_EQ(automation::wait_until([&] { return ++calls < 2 ? Json(nullptr) : Json({1}); }),
            Json({1}));
}

TEST_F(ProcessTools, WaitUntilTimesOut) {
  int calls = 0;
  // With no time or negative time the condition is not called even once, as the count of zero
  // below shows.
  EXPECT_THROW(automation::wait_until([&] { return ++calls, false; }, 0), common::TimeoutError);
  EXPECT_THROW(automation::wait_until([&] { return ++calls, false; }, -1), common::TimeoutError);
  EXPECT_EQ(calls, 0);

  EXPECT_THROW(automation::wait_until([&] { return ++calls, false; }, 0.05), common::TimeoutError);
  EXPECT_GT(calls, 0);

  // A call that starts before the deadline counts even when it ends after it.
  EXPECT_TRUE(automation::wait_until(
      [] {
        // The sleep of 100 ms outlasts the limit of 10 ms, yet the value is returned instead of a
        // timeout.
        std::this_thread::sleep_for(100ms);
        return true;
      },
      0.01));
}

}  // namespace
