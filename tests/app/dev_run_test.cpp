// `./dev run` on a machine without a display: it says how to get one and
// fails before it installs, builds or starts anything.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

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

}  // namespace
