// `./dev run`: on a machine without a display it says how to get one and fails
// before it installs, builds or starts anything; with one it builds the
// program alone and starts it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "os/process.h"
#include "tests/support/work_dir.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

TEST(DevRun, WithoutADisplayItPrintsHowToGetOneAndFails) {
  const fs::path checkout = fs::path(REELHARBOR_TEST_DATA_DIR).parent_path().parent_path();
  testing_support::WorkDir dir;
  const fs::path errors = dir.path() / "stderr.txt";
  std::optional<std::string> display;
  if (const char* value = std::getenv("DISPLAY")) display = value;
  unsetenv("DISPLAY");
  const int pid = os::spawn(
      {"/bin/sh", "-c", "exec \"$0\" run 2>\"$1\"", (checkout / "dev").string(), errors.string()},
      {.working_dir = dir.path()});
  const std::optional<int> status = os::wait_for_exit(pid, 120);
  if (display) setenv("DISPLAY", display->c_str(), 1);
  if (!status) os::kill(pid);

  ASSERT_TRUE(status.has_value()) << "./dev run did not end";
  EXPECT_NE(*status, 0);
  std::stringstream text;
  text << std::ifstream(errors).rdbuf();
  EXPECT_THAT(text.str(), HasSubstr("DISPLAY"));
  EXPECT_THAT(text.str(), HasSubstr("xvfb-run"));
  EXPECT_THAT(text.str(), ::testing::Not(HasSubstr("installing")));
  // The program never ran: it would have left its error log in the checkout.
  EXPECT_FALSE(fs::exists(checkout / "error_log.txt"));
}

fs::path write_script(const fs::path& path, const std::string& body) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "#!/bin/sh\n" << body;
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

std::string read(const fs::path& path) {
  std::stringstream text;
  text << std::ifstream(path).rdbuf();
  return text.str();
}

// The script in a checkout of its own, with stand-ins for the package query,
// CMake and the built program that say how they were called.
TEST(DevRun, BuildsOnlyTheProgramAndStartsItWithItsArguments) {
  const fs::path dev = fs::path(REELHARBOR_TEST_DATA_DIR).parent_path().parent_path() / "dev";
  testing_support::WorkDir dir;
  const fs::path checkout = dir.path() / "checkout";
  const fs::path tools = dir.path() / "tools";
  const fs::path calls = dir.path() / "calls.txt";
  fs::create_directories(checkout);
  fs::copy_file(dev, checkout / "dev");
  write_script(tools / "dpkg-query", "echo 'install ok installed'\n");
  write_script(tools / "cmake", "echo \"cmake $*\" >>'" + calls.string() + "'\n");
  write_script(checkout / "build" / "app" / "reelharbor",
               "echo \"program $* browser=$REELHARBOR_BROWSER_PATH\" >>'" + calls.string() + "'\n");

  const int pid =
      os::spawn({"/usr/bin/env", "-u", "REELHARBOR_BROWSER_PATH", "-u", "REELHARBOR_JOBS",
                 "DISPLAY=:99", "PATH=" + tools.string() + ":/usr/bin:/bin",
                 (checkout / "dev").string(), "run", "--one", "two words"},
                {.working_dir = dir.path()});
  ASSERT_EQ(os::wait_for_exit(pid, 120), std::optional<int>(0)) << read(calls);

  std::istringstream lines(read(calls));
  std::vector<std::string> seen;
  for (std::string line; std::getline(lines, line);) seen.push_back(line);
  ASSERT_EQ(seen.size(), 3u) << read(calls);
  EXPECT_THAT(seen[0], ::testing::StartsWith("cmake -S . -B build -G Ninja"));
  EXPECT_THAT(seen[1],
              ::testing::MatchesRegex("cmake --build build -j [0-9]+ --target reelharbor"));
  const std::string browser =
      fs::exists("/usr/bin/microsoft-edge") ? "" : std::string("/usr/bin/chromium");
  EXPECT_EQ(seen[2], "program --one two words browser=" + browser);
}

}  // namespace
