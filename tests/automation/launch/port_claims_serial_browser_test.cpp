// Several processes launching browsers on automatic ports in one port-data folder at
// once, on a loaded machine: every launch connects, no two share a port, and no process
// removes the profile of a browser another one is starting or running.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "automation/browser/chromium.h"
#include "automation/functions/settings.h"
#include "tests/automation/browser_test_options.h"
#include "tests/support/work_dir.h"

// launch_child reads this to hand the parent's whole environment on to each child.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kResultVariable = "REELHARBOR_CLAIM_RESULT";
constexpr const char* kBaseVariable = "REELHARBOR_CLAIM_BASE";
constexpr const char* kScopeVariable = "REELHARBOR_CLAIM_SCOPE";

// One launching process: started by the test below with the variables above set.
TEST(PortClaimsChild, LaunchOnce) {
  const char* result_file = std::getenv(kResultVariable);
  // An ordinary run of the test binary sets no result file, so this body skips there; launch_child
  // sets the variable and a filter to get here.
  if (!result_file) GTEST_SKIP() << "runs only as a launching process of PortClaims";
  automation::Settings::set_language("en");
  std::string result;
  try {
    int low = 0, high = 0;
    // The scope arrives as two numbers with a space between them, such as "20000 20047", which
    // stream extraction splits.
    std::istringstream(std::getenv(kScopeVariable)) >> low >> high;
    auto options = browser_testing::launch_options();
    options->set_tmp_path(std::getenv(kBaseVariable)).auto_port(true, std::pair{low, high});
    auto browser = automation::Chromium::create(options);
    const fs::path profile = browser->user_data_path().value_or("");
    const std::string address = browser->address();
    // Others launch and clean up while this browser runs.
    std::this_thread::sleep_for(1500ms);
    // Checked before quit, while the browser should still be up: both its folder and its open tabs
    // must have survived the other processes.
    const bool kept = fs::is_directory(profile) && !browser->tab_ids().empty();
    browser->quit(5, true);
    result = kept ? "ok " + address.substr(address.rfind(':') + 1) : "profile removed";
  } catch (const std::exception& error) {
    result = std::string("failed: ") + error.what();
  }
  std::ofstream(result_file) << result;
}

std::string assignment(const char* name, const std::string& value) {
  std::string text = name;
  text += '=';
  text += value;
  return text;
}

int launch_child(const std::vector<std::string>& variables) {
  // The test's variables go in front of the inherited ones, so a lookup that scans from the start
  // meets them first.
  std::vector<std::string> environment(variables);
  for (char** e = environ; *e; ++e) environment.emplace_back(*e);
  std::vector<char*> envp;
  // These pointers reach into the strings of environment, which must neither grow nor go away
  // before execve.
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string self = fs::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=PortClaimsChild.LaunchOnce";
  char* argv[] = {self.data(), filter.data(), nullptr};
  // Everything that allocates is done before the fork. The parent runs burner threads, and a child
  // forked from a threaded process may only make async-signal-safe calls until execve, as another
  // thread may have held the heap lock.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execve(argv[0], argv, envp.data());
    ::_exit(127);
  }
  return pid;
}

TEST(PortClaims, EightProcessesLaunchingAtOnceNeverCollide) {
  testing_support::WorkDir work;
  const fs::path base = work.path() / "shared";
  // A narrow scope, so that the processes draw the same ports often.
  const int low = 20000 + static_cast<int>(::getpid() % 150) * 64;
  // The scope spans 48 ports and its start moves in steps of 64 by process id, so two runs get
  // either the same block or blocks that do not overlap.
  const std::string scope = std::to_string(low) + " " + std::to_string(low + 47);

  // The machine is loaded while the browsers start.
  std::atomic<bool> busy{true};
  std::atomic<unsigned long> sink{0};
  std::vector<std::thread> burners;
  // hardware_concurrency may return 0, in which case two threads still run; with 16 hardware
  // threads it is four.
  for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency() / 4); ++i)
    burners.emplace_back([&] {
      unsigned long spin = 0;
      while (busy.load(std::memory_order_relaxed)) spin = spin * 31 + 7;
      sink += spin;
    });

  constexpr int kProcesses = 8, kRounds = 3;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<int> children;
    for (int i = 0; i < kProcesses; ++i) {
      const fs::path result =
          work.path() / ("result-" + std::to_string(round) + "-" + std::to_string(i));
      children.push_back(launch_child({assignment(kResultVariable, result.string()),
                                       assignment(kBaseVariable, base.string()),
                                       assignment(kScopeVariable, scope)}));
    }
    // Each child is waited for before a result is read, so the files are complete and the next
    // round starts with no launcher left.
    for (int pid : children) {
      int status = 0;
      ::waitpid(pid, &status, 0);
    }
    // The set is new for each round, because a port may be used again once its browser has quit.
    std::set<std::string> ports;
    for (int i = 0; i < kProcesses; ++i) {
      std::ifstream in(work.path() / ("result-" + std::to_string(round) + "-" + std::to_string(i)));
      std::string word, port;
      in >> word >> port;
      // Extraction takes two words only, so the remainder of an error message is fetched here for
      // the failure text. A child that wrote no file leaves word empty and fails the check.
      std::stringstream rest;
      rest << in.rdbuf();
      EXPECT_EQ(word, "ok") << "round " << round << ", process " << i << ": " << word << " " << port
                            << rest.str();
      if (word == "ok") {
        EXPECT_TRUE(ports.insert(port).second) << "port " << port << " twice";
      }
    }
  }
  busy = false;
  // Destroying a thread that was not joined would terminate the program, so busy must be cleared
  // first to let the loops end.
  for (auto& t : burners) t.join();
}

}  // namespace
