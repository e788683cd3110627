// A program that launches and quits a browser again and again: what each
// browser object made (its connections, their event loops, the tabs' objects)
// goes with it, so the process's descriptors do not grow round by round.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "automation/browser/chromium.h"
#include "automation/dual/mix_tab.h"
#include "automation/functions/settings.h"
#include "automation/launch/port_finder.h"
#include "tests/automation/browser_test_options.h"
#include "tests/support/eventually.h"
#include "tests/support/http_server.h"
#include "tests/support/proc_self.h"

namespace {

std::size_t open_descriptors() { return testing_support::proc_self_entries("/proc/self/fd"); }

std::string descriptor_names() {
  std::string names;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      char target[256] = {};
      std::string link = std::string("/proc/self/fd/") + entry->d_name;
      if (readlink(link.c_str(), target, sizeof target - 1) > 0) names += std::string(target) + " ";
    }
    closedir(dir);
  }
  return names;
}

// The process ended (a zombie waiting for its parent counts as ended).
bool gone(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  auto close = line.rfind(')');
  return close != std::string::npos && line.compare(close + 2, 1, "Z") == 0;
}

// One round as a program does it: launch, use a tab and the listener, quit.
// Once the program lets go of them, the browser and tab objects are gone.
void round_trip(const std::string& url) {
  std::weak_ptr<automation::Chromium> browser_left;
  std::weak_ptr<automation::MixTab> tab_left;
  {
    auto browser = automation::Chromium::create(browser_testing::launch_options());
    auto tab = browser->get_tab();
    tab->listen().start("/page");
    tab->get(url);
    EXPECT_TRUE(tab->listen().wait({.timeout = 10}));
    EXPECT_EQ(tab->title(), "page");
    browser->quit();
    browser_left = browser;
    tab_left = tab;
  }
  EXPECT_TRUE(
      testing_support::eventually([&] { return browser_left.expired() && tab_left.expired(); }));
}

TEST(Relaunch, FiveRoundsKeepTheDescriptorsOfTheFirst) {
  automation::Settings::set_language("en");
  testing_support::HttpServer server;
  server.server().Get("/page", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<title>page</title>", "text/html");
  });
  // The first round makes what lives for the whole process (the settings,
  // the registries, the threads' pools).
  round_trip(server.url("/page"));
  const std::size_t after_first = open_descriptors();
  for (int i = 0; i < 4; ++i) round_trip(server.url("/page"));
  EXPECT_EQ(open_descriptors(), after_first);
}

// One option set, so one port and one profile, for every round: tabs open,
// then the browser quit or killed in turn. Each relaunch gets the browser up
// on the same port and folder, and nothing of the dead ones stays.
TEST(Relaunch, TheSamePortAndProfileAfterQuitAndKillKeepTheDescriptors) {
  automation::Settings::set_language("en");
  testing_support::HttpServer server;
  server.server().Get("/page", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<title>page</title>", "text/html");
  });
  auto options = browser_testing::launch_options();
  std::optional<int> port;
  std::size_t settled = 0;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    std::weak_ptr<automation::Chromium> left;
    {
      auto browser = automation::Chromium::create(options);
      left = browser;
      if (port) {
        EXPECT_NE(browser->address().find(":" + std::to_string(*port)), std::string::npos);
      }
      port = std::stoi(browser->address().substr(browser->address().rfind(':') + 1));
      auto tab = browser->get_tab();
      tab->get(server.url("/page"));
      ASSERT_EQ(tab->title(), "page");
      for (int i = 0; i < 2; ++i) browser->new_tab(server.url("/page"));
      if (round % 2 == 0) {
        // quit() waits for the port to close only up to its time-out, and on a
        // machine running a whole suite a browser of three tabs can take longer
        // than the default five seconds to end: the next round would then meet
        // the old browser still listening on the same port.
        browser->quit(60);
      } else {
        auto pid = browser->process_id();
        ASSERT_TRUE(pid);
        ::kill(*pid, SIGKILL);
        // A killed process reads as a zombie while its other threads still end
        // and its listening socket still takes connections: the next launch
        // would find a port that answers and take it for a running browser.
        EXPECT_TRUE(testing_support::eventually(
            [&] { return gone(*pid) && !automation::port_is_using("127.0.0.1", *port); }, 60));
      }
    }
    EXPECT_TRUE(testing_support::eventually([&] { return left.expired(); }));
    if (round == 1) settled = open_descriptors();
  }
  // The test server notices the killed browser's sockets closed in its own time.
  EXPECT_TRUE(testing_support::eventually([&] { return open_descriptors() <= settled; }))
      << open_descriptors() << " open, " << settled
      << " after the second round: " << descriptor_names();
}

}  // namespace
