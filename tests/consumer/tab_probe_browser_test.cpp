// A program built against the installed package that includes the browser
// object's header alone, run on a page of the local test server: the
// dual-mode tab it gets from `new_tab` is a complete class it can use.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support/http_server.h"
#include "tests/support/work_dir.h"

namespace {

namespace fs = std::filesystem;

TEST(InstalledBrowserHeader, ItsNewTabIsACompleteDualModeTab) {
  testing_support::WorkDir work;
  testing_support::HttpServer server;
  server.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<html><head><title>Probe page</title></head><body>p</body></html>",
                    "text/html");
  });
  const fs::path probe = fs::path(REELHARBOR_CONSUMER_PREFIX) / "bin" / "tab_probe";
  FILE* pipe = ::popen((probe.string() + " '" + server.url("/") + "' 2>&1").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    output.append(buffer, n);
  EXPECT_EQ(::pclose(pipe), 0) << output;
  // The title, the dual-mode tab's mode ("d": driving the browser), the
  // browser's state and its cookies (none on the page).
  EXPECT_EQ(output, "Probe page\nd\nheadless\n0\n");
}

}  // namespace
