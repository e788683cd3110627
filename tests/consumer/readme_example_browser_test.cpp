// Programs built against the installed package by the consumer_build test:
// the README's example, run on a page of the local test server, and a probe
// that tells where the installed library finds its data files.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support/http_server.h"
#include "tests/support/work_dir.h"

namespace {

namespace fs = std::filesystem;

const fs::path kPrefix = REELHARBOR_CONSUMER_PREFIX;

// Runs `command` through the shell; its status and what it wrote to standard
// output and error.
std::pair<int, std::string> run(const std::string& command) {
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return {-1, "popen failed"};
  std::string output;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    output.append(buffer, n);
  return {::pclose(pipe), output};
}

TEST(InstalledPackage, TheReadmeExampleRunsAsWritten) {
  testing_support::WorkDir work;  // its own working and temporary folder
  testing_support::HttpServer server;
  server.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(
        "<html><head><title>Consumer page</title></head>"
        "<body style='height: 3000px'><h1>A <b>tall</b> page</h1></body></html>",
        "text/html");
  });

  const auto [status, output] =
      run((kPrefix / "bin" / "readme_example").string() + " '" + server.url("/") + "'");
  EXPECT_EQ(status, 0) << output;
  // The page's title, its heading's text, then the new tab's title.
  EXPECT_EQ(output, "Consumer page\nA tall page\nConsumer page\n");
}

TEST(InstalledPackage, DataComesFromTheSharedFolderOfThePrefix) {
  testing_support::WorkDir work;
  const fs::path data = kPrefix / "share" / "reelharbor";
  // Installed beside the package: its prefix, wherever that was moved.
  auto [status, output] = run((kPrefix / "bin" / "data_probe").string());
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(output, data.string() + "\n" + (data / "functions" / "suffixes.dat").string() + "\n");
  EXPECT_TRUE(fs::is_regular_file(data / "configs" / "configs.ini"));

  // Anywhere else: the prefix the package was built for, never the sources.
  fs::copy_file(kPrefix / "bin" / "data_probe", work.path() / "data_probe");
  std::tie(status, output) = run((work.path() / "data_probe").string());
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(output.substr(0, output.find('\n')), REELHARBOR_INSTALL_DATA_DIR);
}

TEST(InstalledPackage, TheRecorderFrontDoorOffersItsFourRecorders) {
  testing_support::WorkDir work;
  const auto [status, output] = run((kPrefix / "bin" / "recorder_probe").string());
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(output, "3.6.2\n");
  const auto bytes = [&](const char* name) {
    std::string out;
    if (FILE* f = std::fopen((work.path() / name).c_str(), "rb")) {
      char buffer[4096];
      for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) out.append(buffer, n);
      std::fclose(f);
    }
    return out;
  };
  EXPECT_EQ(bytes("bytes.bin"), "HEad");
  EXPECT_EQ(bytes("rows.csv"), "1,one\r\n");
  EXPECT_EQ(bytes("cells.csv"), "\r\n,B2\r\n");
  const auto [db_status, rows] =
      run("/usr/bin/python3 -c \"import sqlite3; "
          "print(sqlite3.connect('rows.db').execute('select id, name from items').fetchall())\"");
  EXPECT_EQ(db_status, 0) << rows;
  EXPECT_EQ(rows, "[(1, 'one')]\n");
}

}  // namespace
