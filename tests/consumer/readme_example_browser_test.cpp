// The README's example program, built against the installed package by the
// consumer_build test, run on a page of the local test server.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/support/http_server.h"
#include "tests/support/work_dir.h"

namespace {

TEST(ReadmeExample, RunsAgainstTheInstalledPackage) {
  testing_support::WorkDir work;  // its own working and temporary folder
  testing_support::HttpServer server;
  server.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(
        "<html><head><title>Consumer page</title></head>"
        "<body style='height: 3000px'>a tall page</body></html>",
        "text/html");
  });

  const std::string command =
      std::string(REELHARBOR_CONSUMER_PROGRAM) + " '" + server.url("/") + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    output.append(buffer, n);
  const int status = ::pclose(pipe);

  EXPECT_EQ(status, 0) << output;
  // The page's title, then the new tab's.
  EXPECT_EQ(output, "Consumer page\nConsumer page\n");
}

}  // namespace
