// A headless Chromium that puts every site in a process of its own, the local
// test server and the browser object, shared by the tests of one program. The
// parent page comes from 127.0.0.1 and holds a same-origin frame and a
// cross-origin frame from "localhost" (the same server), which holds a frame
// of its own origin. Each test opens its own tab on the parent page; a
// watchdog ends the program when a test hangs.
//
//   auto tab = open_parent();
//   auto same = frame_of(tab, "#same");     // same process as the tab
//   auto cross = frame_of(tab, "#cross");   // a target of its own
//   auto nested = frame_of(cross, "#nested");
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "automation/browser/chromium.h"
#include "automation/browser/chromium_tab.h"
#include "automation/configs/chromium_options.h"
#include "automation/elements/chromium_element.h"
#include "automation/tab/chromium_base.h"
#include "automation/tab/chromium_frame.h"
#include "common/json.h"
#include "tests/support/chromium.h"
#include "tests/support/eventually.h"
#include "tests/support/http_server.h"

namespace testing_support {

// How long a test may run before it counts as hung: a sanitizer build runs
// the library several times slower, and a long but live test must not look
// hung there.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
inline constexpr double kHungAfterSeconds = 480;
#else
inline constexpr double kHungAfterSeconds = 120;
#endif

// Ends the program when the test that started it has not finished within
// `seconds`: a hung browser exchange fails one run instead of stalling it.
class Watchdog {
 public:
  explicit Watchdog(double seconds) : thread_([this, seconds] { watch(seconds); }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  void watch(double seconds) {
    std::unique_lock lock(mutex_);
    if (cv_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return done_; })) return;
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::fprintf(stderr, "watchdog: %s.%s hung\n", test ? test->test_suite_name() : "?",
                 test ? test->name() : "?");
    std::fflush(stderr);
    std::abort();
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;  // guarded by mutex_
  std::thread thread_;
};

class FrameTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new HttpServer;
    chromium_ = new Chromium({"--site-per-process"});
    auto options = std::make_shared<automation::ChromiumOptions>(false);
    options->set_local_port(chromium_->port()).headless();
    browser_ = automation::Chromium::create(options);
    auto& s = server_->server();
    const std::string cross = cross_url("/cross");
    s.Get("/parent", [cross](const httplib::Request&, httplib::Response& res) {
      res.set_content(
          "<html><head><title>parent</title></head><body><p id=top>top</p>"
          "<iframe id=same name=same_name src=\"/same\"></iframe>"
          "<iframe id=cross name=cross_name src=\"" +
              cross + "\"></iframe><div id=after>after</div></body></html>",
          "text/html");
    });
    s.Get("/same", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(
          "<html><head><title>same</title></head><body><p id=inside>same text</p></body></html>",
          "text/html");
    });
    s.Get("/cross", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(
          "<html><head><title>cross</title></head><body><p id=inside>cross text</p>"
          "<iframe id=nested src=\"/nested\"></iframe></body></html>",
          "text/html");
    });
    s.Get("/nested", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(
          "<html><head><title>nested</title></head><body><p id=inside>nested text</p>"
          "</body></html>",
          "text/html");
    });
    // A page that logs its `msg` to the console once loaded.
    s.Get("/log", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(
          "<html><head><title>log</title></head><body><p id=inside>log</p><script>"
          "addEventListener('load', () => console.log(" +
              Json(req.get_param_value("msg")).dump() + "));</script></body></html>",
          "text/html");
    });
    s.Get("/plain", [](const httplib::Request& req, httplib::Response& res) {
      std::string title = req.has_param("title") ? req.get_param_value("title") : "plain";
      res.set_content("<html><head><title>" + title + "</title></head><body><p id=inside>" + title +
                          "</p></body></html>",
                      "text/html");
    });
  }

  static void TearDownTestSuite() {
    // The browser's teardown stops every frame connection: a hang there
    // fails the run as one in a test would.
    Watchdog watchdog(kHungAfterSeconds);
    // Every connection ends, and its threads with it, before the program
    // does.
    if (browser_) browser_->quit(5, true);
    browser_.reset();
    delete chromium_;
    delete server_;
  }

  void SetUp() override { watchdog_ = std::make_unique<Watchdog>(kHungAfterSeconds); }

  void TearDown() override {
    if (tab_) {
      try {
        tab_->close();
      } catch (const std::exception&) {
      }
      tab_.reset();
    }
    watchdog_.reset();
  }

  // "http://127.0.0.1:<port><path>"
  static std::string url(const std::string& path) { return server_->url(path); }
  // The same server under another site: "http://localhost:<port><path>".
  static std::string cross_url(const std::string& path) {
    return "http://localhost:" + std::to_string(server_->port()) + path;
  }

  // A new tab of the test's own on `path`, loaded.
  std::shared_ptr<automation::ChromiumTab> open_parent(const std::string& path = "/parent") {
    tab_ = browser_->_new_tab({.url = url(path)}, false);
    tab_->run_cdp("Page.bringToFront");
    tab_->wait().doc_loaded();
    return tab_;
  }

  // The frame object of the frame element `locator` finds in `owner`, the
  // lookup's own when it makes one, else made here.
  static std::shared_ptr<automation::ChromiumFrame> frame_of(
      const std::shared_ptr<automation::ChromiumBase>& owner, const automation::Locator& locator) {
    automation::Found found = owner->ele(locator);
    if (auto frame = found.as<automation::ChromiumFrame>()) return frame;
    auto ele = found.as<automation::ChromiumElement>();
    if (!ele) throw std::runtime_error("no frame element");
    return automation::ChromiumFrame::create(owner, ele);
  }

  static inline HttpServer* server_ = nullptr;
  static inline Chromium* chromium_ = nullptr;
  static inline std::shared_ptr<automation::Chromium> browser_;
  std::shared_ptr<automation::ChromiumTab> tab_;
  std::unique_ptr<Watchdog> watchdog_;
};

}  // namespace testing_support
