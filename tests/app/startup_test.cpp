#include "app/startup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "os/process.h"
#include "tests/support/work_dir.h"

namespace reelharbor {
namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Runs a copy of the built program from `folder`, with `folder` as its working
// folder and no display; returns its exit status.
int run_copy(const fs::path& folder) {
  fs::copy_file(REELHARBOR_PROGRAM_PATH, folder / "reelharbor");
  unsetenv("DISPLAY");
  const int pid = os::spawn({(folder / "reelharbor").string()}, {.working_dir = folder});
  return os::wait_for_exit(pid, 60).value_or(-1);
}

TEST(Startup, WithoutItsScriptLibrariesTheProgramWritesTheErrorLogAndEndsQuietly) {
  struct Case {
    const char* name;
    bool ship_tcl;
    const char* phase;
    const char* last_line;
  };
  const Case cases[] = {
      {"nothing shipped", false, "  while loading the Tcl script library\r\n",
       "TclError: Can't find a usable init.tcl in the following directories:"},
      // Tcl is found; the toolkit then fails to start.
      {"no display", true, "  while creating the main window\r\n",
       "TclError: no display name and no $DISPLAY environment variable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::WorkDir dir;
    dir.write("error_log.txt", "an older log that is replaced\n");
    if (c.ship_tcl)
      fs::copy(fs::path(REELHARBOR_PROGRAM_PATH).parent_path() / "tcl", dir.path() / "tcl",
               fs::copy_options::recursive);
    EXPECT_EQ(run_copy(dir.path()), 0);
    const std::string log = read(dir.path() / "error_log.txt");
    EXPECT_THAT(log, StartsWith("Error trace"));
    EXPECT_THAT(log, HasSubstr(c.phase));
    EXPECT_THAT(log, Not(HasSubstr("older log")));
    EXPECT_THAT(log, EndsWith("\r\n"));
    const auto last = log.rfind("\r\n", log.size() - 3);
    EXPECT_THAT(log.substr(last + 2), StartsWith(c.last_line));
    // Every line ends in CR LF.
    for (std::size_t at = log.find('\n'); at != std::string::npos; at = log.find('\n', at + 1))
      EXPECT_EQ(log[at - 1], '\r');
    if (!c.ship_tcl) {
      EXPECT_THAT(log, HasSubstr((dir.path() / "tcl").string()));
    }
  }
}

TEST(Startup, TheProgramShipsWithItsScriptLibraries) {
  const fs::path dir = fs::path(REELHARBOR_PROGRAM_PATH).parent_path();
  EXPECT_TRUE(fs::exists(tcl_library_dir(dir) / "init.tcl"));
  EXPECT_TRUE(fs::exists(tk_library_dir(dir) / "tk.tcl"));
}

TEST(ErrorTrace, EndsWithTheKindAndTheMessageOnOneLine) {
  EXPECT_EQ(error_trace("starting", "first\nsecond\r\n", "TclError", "bad\n  thing\n"),
            "Error trace (most recent step last):\r\n  while starting\r\n    first\r\n"
            "    second\r\nTclError: bad thing\r\n");
}

}  // namespace
}  // namespace reelharbor
