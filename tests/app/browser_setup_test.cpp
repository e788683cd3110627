/*
 * Checks which browser path is chosen with and without the environment variable, and when the
 * sandbox is switched off.
 */
#include "app/browser_setup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace reelharbor {
namespace {

class BrowserPath : public ::testing::Test {
 protected:
  // Runs after a failed expectation too, so the variable cannot leak into later tests.
  void TearDown() override { unsetenv("REELHARBOR_BROWSER_PATH"); }
};

TEST_F(BrowserPath, IsEdgeUnlessTheVariableNamesAnother) {
  unsetenv("REELHARBOR_BROWSER_PATH");
  EXPECT_EQ(browser_path(), "/usr/bin/microsoft-edge");
  // Set but empty counts as unset.
  setenv("REELHARBOR_BROWSER_PATH", "", 1);
  EXPECT_EQ(browser_path(), "/usr/bin/microsoft-edge");
  setenv("REELHARBOR_BROWSER_PATH", "/usr/bin/chromium", 1);
  EXPECT_EQ(browser_path(), "/usr/bin/chromium");
}

TEST(BrowserArguments, NoSandboxOnlyAsRoot) {
  const auto arguments = browser_arguments();
  const bool has = std::find(arguments.begin(), arguments.end(), "--no-sandbox") != arguments.end();
  // Equality checks both directions: root must get the switch, any other user must not.
  EXPECT_EQ(has, geteuid() == 0);
}

}  // namespace
}  // namespace reelharbor
