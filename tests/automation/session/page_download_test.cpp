// An HTTP page's own download manager, and pages and option sets as drivers of any manager:
// the requests as the local test server sees them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "automation/base/download_driver.h"
#include "automation/configs/session_options.h"
#include "automation/session/session_page.h"
#include "automation/session/session_page_setter.h"
#include "download_manager/fetchwell.h"
#include "tests/support/http_server.h"
#include "tests/support/work_dir.h"

// Turns the example's main into an ordinary function that the README test calls. Under another
// name it loses main's implicit return 0, so each path through the example has to return a value.
#define main page_download_example_main
#include "tests/automation/session/readme/page_download_example.cpp"
#undef main

namespace {

namespace dm = download_manager;
namespace fs = std::filesystem;
using automation::SessionPage;
using testing::HasSubstr;
using testing::Not;
using testing_support::HttpServer;
using testing_support::WorkDir;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that can't be opened reads as an empty string, so a missing download shows as a failed
  // comparison and not as an exception.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The test server, with the headers of every file request kept by path.
class FileServer {
 public:
  FileServer() {
    auto& s = server_.server();
    s.Get("/a/page", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><head><title>list</title></head><body>list</body></html>",
                      "text/html");
    });
    // Matches /file.bin and /a/file1.bin alike. The headers are kept by path, so a test that
    // fetched one path twice would see the last request alone.
    s.Get(R"(/(a/)?file\d*\.bin)", [this](const httplib::Request& req, httplib::Response& res) {
      // The handler runs on a server thread, while header() reads the map on the test's.
      std::lock_guard lock(mutex_);
      seen_[req.path] = req.headers;
      res.set_content("bytes of " + req.path, "application/octet-stream");
    });
  }
  // "http://site.localhost:<port>": a name of the loopback that is no secure context
  // for the HTTP client, unlike "localhost" and 127.0.0.1.
  std::string site(const std::string& path) const {
    return "http://site.localhost:" + std::to_string(server_.port()) + path;
  }
  std::string loopback(const std::string& path) const { return server_.url(path); }
  // The value of header `name` of the request for `path`; "<absent>" when not sent.
  std::string header(const std::string& path, const std::string& name) {
    std::lock_guard lock(mutex_);
    const auto request = seen_.find(path);
    // Kept apart from "<absent>", so a download that never reached the server can't pass a check
    // that a header was not sent.
    if (request == seen_.end()) return "<no request>";
    const auto value = request->second.find(name);
    // httplib compares header names without regard to case, so the case a test asks in does not
    // matter.
    return value == request->second.end() ? "<absent>" : value->second;
  }
  HttpServer& server() { return server_; }

 private:
  HttpServer server_;
  std::mutex mutex_;
  std::map<std::string, httplib::Headers> seen_;
};

// Three cookies of the site: one for every path, a Secure one, one for "/a" only.
Json site_cookies() {
  // Over plain http, /a/file1.bin should get sid and scoped, and /file.bin just sid, since its
  // path is not under /a. sec goes to neither, as neither address is https.
  return Json::array({
      {{"name", "sid"}, {"value", "abc"}, {"domain", "site.localhost"}, {"path", "/"}},
      {{"name", "sec"},
       {"value", "1"},
       {"domain", "site.localhost"},
       {"path", "/"},
       {"secure", true}},
      {{"name", "scoped"}, {"value", "2"}, {"domain", "site.localhost"}, {"path", "/a"}},
  });
}

TEST(PageDownload, MissionsCarryThePagesCookiesWhereTheyBelongAndItsHeaders) {
  WorkDir dir;
  FileServer files;
  auto page = SessionPage::create(false);
  page->set().header("X-Page", "p");
  page->set().user_agent("PageAgent/2");
  page->set().cookies()(site_cookies());
  ASSERT_TRUE(page->get(files.site("/a/page")));

  dm::Fetchwell& manager = page->download();
  EXPECT_EQ(manager.session(), page->session()) << "the manager shares the page's session";
  // Assigned after the manager was made and still seen by it: retry() reads the page's present
  // value, not a copy taken at the start.
  page->retry_times = 6;
  EXPECT_EQ(manager.retry(), 6);
  manager.set().retry(0);
  // The page hands over all three, each with its attributes; the jar decides.
  std::vector<std::string> names;
  for (const Json& cookie : page->_download_cookies()) names.push_back(cookie.value("name", ""));
  EXPECT_THAT(names, testing::UnorderedElementsAre("sid", "sec", "scoped"));
  for (const std::string path : {"/file.bin", "/a/file1.bin"})
    manager.add(files.site(path), {.save_path = dir.path()});
  manager.add(files.loopback("/file2.bin"), {.save_path = dir.path()});
  // The results and the server's records are complete once this returns, so the checks come after
  // it.
  manager.wait();
  for (const auto& [id, mission] : manager.missions())
    EXPECT_EQ(mission->result(), dm::Result::success) << id << " " << mission->info();

  EXPECT_EQ(files.header("/file.bin", "Cookie"), "sid=abc")
      << "neither the Secure cookie over http nor the one of another path";
  EXPECT_THAT(files.header("/a/file1.bin", "Cookie"), HasSubstr("scoped=2"));
  EXPECT_THAT(files.header("/a/file1.bin", "Cookie"), Not(HasSubstr("sec=1")));
  EXPECT_EQ(files.header("/file2.bin", "Cookie"), "<absent>") << "another site gets none";
  EXPECT_EQ(files.header("/file.bin", "User-Agent"), "PageAgent/2");
  EXPECT_EQ(files.header("/file.bin", "X-Page"), "p");
  EXPECT_EQ(files.header("/file.bin", "Referer"), files.site("/a/page"));
  EXPECT_EQ(slurp(dir.path() / "file.bin"), "bytes of /file.bin");
}

TEST(PageDownload, OneManagerPerPageInThePagesFolderThatMovesWithIt) {
  WorkDir dir;
  FileServer files;
  auto page = SessionPage::create(false);
  page->set().download_path(dir.path() / "first");
  // A session is there before the threads start, so what they race for is the manager alone.
  EXPECT_FALSE(page->session() == nullptr);

  std::vector<dm::Fetchwell*> seen(4);
  std::vector<std::thread> threads;
  // slot refers to an element of seen, which is not resized while the threads run. Each thread
  // writes its own element, so no lock is needed, and join makes the values visible to the checks.
  for (auto& slot : seen) threads.emplace_back([&] { slot = &page->download(); });
  for (auto& thread : threads) thread.join();
  for (dm::Fetchwell* manager : seen) EXPECT_EQ(manager, seen[0]);
  EXPECT_EQ(&page->download(), seen[0]);
  dm::Fetchwell& manager = page->download();
  EXPECT_EQ(manager.save_path(), (dir.path() / "first").string());

  page->set().download_path(dir.path() / "moved");
  EXPECT_EQ(manager.save_path(), (dir.path() / "moved").string());
  // No save_path is given, so the file lands in the manager's folder, which by now is the moved
  // one.
  const auto mission = manager.add(files.loopback("/file3.bin"));
  manager.wait();
  EXPECT_EQ(mission->result(), dm::Result::success) << mission->info();
  EXPECT_TRUE(fs::exists(dir.path() / "moved" / "file3.bin"));
}

TEST(PageDownload, APageWithoutASessionGetsOneForItsManager) {
  auto page = SessionPage::create(false);
  dm::Fetchwell& manager = page->download();
  ASSERT_NE(manager.session(), nullptr);
  EXPECT_EQ(manager.session(), page->session());
}

TEST(Drivers, AnOptionSetGivesItsSessionAndHeadersAndAPageGoneLeavesTheDefaults) {
  WorkDir dir;
  FileServer files;
  auto options = std::make_shared<automation::SessionOptions>(false);
  options->set_a_header("X-Options", "o");
  dm::Fetchwell manager({.save_path = dir.path()});
  manager.set().driver(automation::as_driver(options));
  // An option set drives the manager without being a page, so there is no page to report, though
  // its header is still sent.
  EXPECT_EQ(manager.page(), nullptr);
  const auto mission = manager.add(files.loopback("/file4.bin"));
  manager.wait();
  EXPECT_EQ(mission->result(), dm::Result::success) << mission->info();
  EXPECT_EQ(files.header("/file4.bin", "X-Options"), "o");

  auto page = SessionPage::create(false);
  page->retry_times = 8;
  manager.set().driver(automation::as_driver(page));
  EXPECT_EQ(manager.retry(), 8);
  // Drops the test's owning pointer. The driver must not keep the page alive: if it did, retry()
  // would still answer the page's 8 below.
  page.reset();
  // The manager outlives the page: its own defaults again, and missions still run.
  EXPECT_EQ(manager.retry(), 3);
  const auto after = manager.add(files.loopback("/file5.bin"));
  manager.wait();
  EXPECT_EQ(after->result(), dm::Result::success) << after->info();
}

TEST(PageDownloadReadme, TheExampleDownloadsWithThePagesCookie) {
  // The example saves to the relative folder "downloads", and the file is looked for under
  // dir.path(), so the test relies on the work directory being current while the example runs.
  WorkDir dir;
  HttpServer server;
  server.server().Get("/login", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Set-Cookie", "sid=abc; Path=/");
    res.set_content("<html><body>in</body></html>", "text/html");
  });
  server.server().Get("/report.bin", [](const httplib::Request& req, httplib::Response& res) {
    // The report is refused without the login cookie, so the example's exit code 0 shows that the
    // page's cookie went out with the download.
    if (req.get_header_value("Cookie") != "sid=abc") {
      res.status = 403;
      return;
    }
    res.set_content("the report", "application/octet-stream");
  });
  // Named, non-const strings, because the example's main takes char** and the buffers must outlive
  // the call.
  std::string login = server.url("/login"), report = server.url("/report.bin");
  char name[] = "page_download";
  char* argv[] = {name, login.data(), report.data(), nullptr};
  testing::internal::CaptureStdout();
  EXPECT_EQ(page_download_example_main(3, argv), 0);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_THAT(printed, testing::StartsWith("成功 "));
  EXPECT_EQ(slurp(dir.path() / "downloads" / "report.bin"), "the report");

  const std::string readme = slurp(fs::path(REELHARBOR_TEST_DATA_DIR) / "../../README.md");
  const std::string example = slurp(fs::path(REELHARBOR_TEST_DATA_DIR) /
                                    "../automation/session/readme/page_download_example.cpp");
  // Compares the whole example, byte for byte, with a fenced block of the README, so an edit to
  // either has to be made in both.
  EXPECT_NE(readme.find("```cpp\n" + example + "```\n"), std::string::npos)
      << "the README shows this example as it is";
}

}  // namespace
