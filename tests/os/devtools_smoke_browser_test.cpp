// The browser fixture and the test server together: Chromium loads a page
// from the local server, and its DevTools target list shows that page.
#include <gtest/gtest.h>
#include <httplib.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "common/json.h"
#include "os/process.h"
#include "tests/support/chromium.h"
#include "tests/support/http_server.h"
#include "tests/support/work_dir.h"

namespace {

using testing_support::Chromium;
using testing_support::HttpServer;

TEST(DevToolsSmoke, BrowserLoadsAPageOfTheTestServer) {
  HttpServer server;
  // Atomic because the handler counts on a server thread while the test reads the value on its
  // own.
  std::atomic<int> page_requests{0};
  server.server().Get("/smoke.html", [&](const httplib::Request&, httplib::Response& response) {
    ++page_requests;
    response.set_content("<html><head><title>Smoke page</title></head><body>hello</body></html>",
                         "text/html");
  });
  Chromium browser;
  ASSERT_GT(browser.port(), 0);
  // 9222 is the customary DevTools port, which another browser on the machine may be using; a port
  // of its own keeps the test from talking to that one.
  EXPECT_NE(browser.port(), 9222);
  // Searching backwards from position 0 can match only at the start, so this checks for a prefix;
  // the browser's id after it varies.
  EXPECT_EQ(browser.browser_ws_url().rfind(
                "ws://127.0.0.1:" + std::to_string(browser.port()) + "/devtools/browser/", 0),
            0u);

  httplib::Client devtools("127.0.0.1", browser.port());
  devtools.set_read_timeout(10, 0);
  const std::string page = server.url("/smoke.html");
  // Everything after the question mark is the address to open. Chromium wants PUT for this
  // endpoint, as it changes the browser's state.
  const auto opened = devtools.Put("/json/new?" + page);
  ASSERT_TRUE(opened) << httplib::to_string(opened.error());
  ASSERT_EQ(opened->status, 200) << opened->body;
  EXPECT_EQ(Json::parse(opened->body).value("url", ""), page);

  // The title is known once the page has loaded.
  bool listed = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!listed && std::chrono::steady_clock::now() < deadline) {
    const auto targets = devtools.Get("/json");
    // A failed or unsuccessful answer counts as "not yet" and is tried again until the deadline.
    if (targets && targets->status == 200) {
      for (const auto& target : Json::parse(targets->body))
        listed |= target.value("type", "") == "page" && target.value("url", "") == page &&
                  target.value("title", "") == "Smoke page";
    }
    if (!listed) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(listed) << "the page is not in the DevTools list";
  // At least one, since the browser is free to request the page more than once.
  EXPECT_GE(page_requests.load(), 1);
}

TEST(DevToolsSmoke, StopLeavesNoBrowserProcessAndNoProfile) {
  Chromium browser;
  const int pid = browser.pid();
  // The process tree and the profile path are noted before the stop, because the descendants can
  // no longer be found from a browser that is gone.
  auto processes = os::descendants(pid);
  processes.push_back(pid);
  const auto profile = browser.user_data_dir();
  ASSERT_TRUE(std::filesystem::exists(profile));
  browser.stop();
  for (int p : processes) EXPECT_FALSE(os::is_alive(p)) << p;
  EXPECT_FALSE(std::filesystem::exists(profile));
  EXPECT_NO_THROW(browser.stop());
}

TEST(DevToolsSmoke, AKilledTestLeavesNoBrowser) {
  testing_support::WorkDir work;  // takes the profile the dead test leaves
  // A test process that dies without running any destructor.
  int report[2];
  // The forked child has its own copy of memory, so the browser's pid can reach this process only
  // through the pipe.
  ASSERT_EQ(::pipe(report), 0);
  const pid_t test = ::fork();
  if (test == 0) {
    ::close(report[0]);
    // Started inside the child, so that the browser belongs to the process that is about to be
    // killed and not to the test runner.
    Chromium browser;
    const int pid = browser.pid();
    (void)!::write(report[1], &pid, sizeof pid);
    ::pause();
    ::_exit(0);
  }
  ::close(report[1]);
  int browser = 0;
  // Blocks until the child has its browser running and has written the pid, so the process list
  // below is taken from a live browser.
  ASSERT_EQ(::read(report[0], &browser, sizeof browser), static_cast<ssize_t>(sizeof browser));
  ::close(report[0]);
  auto processes = os::descendants(browser);
  processes.push_back(browser);
  // Without helper processes the test would show only that the main process ends, not that the
  // whole tree does.
  ASSERT_GT(processes.size(), 1u) << "the browser started no helpers";

  ::kill(test, SIGKILL);
  int status = 0;
  // SIGKILL can't be caught, so no destructor of the child runs; waiting here confirms that it is
  // dead before the browser's end is timed.
  ASSERT_EQ(::waitpid(test, &status, 0), test);
  // One deadline for all the processes together: 20 seconds in total, not for each.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (int p : processes) {
    while (os::is_alive(p) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(os::is_alive(p)) << p << " " << os::process_cmdline(p).front();
  }
}

}  // namespace
