// A browser tab's own download manager: its missions take the browser's cookies for the
// tab's address, with their attributes, and the tab's user agent and address.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "download_manager/fetchwell.h"
#include "tests/automation/chromium_base_fixture.h"
#include "tests/support/work_dir.h"

namespace {

namespace dm = download_manager;
using testing::HasSubstr;
using testing::Not;
using testing_support::TabTest;
using testing_support::WorkDir;

class TabDownloadTest : public TabTest {
 protected:
  void SetUp() override {
    server_->server().Get("/dl/a/page", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><head><title>list</title></head><body>list</body></html>",
                      "text/html");
    });
    server_->server().Get(R"(/dl/(a/)?file\d*\.bin)",
                          [this](const httplib::Request& req, httplib::Response& res) {
                            std::lock_guard lock(mutex_);
                            seen_[req.path] = req.headers;
                            res.set_content("bytes", "application/octet-stream");
                          });
  }
  // A loopback name that the browser takes for a secure context and the HTTP client not.
  static std::string site(const std::string& path) {
    return "http://site.localhost:" + std::to_string(server_->port()) + path;
  }
  std::string header(const std::string& path, const std::string& name) {
    std::lock_guard lock(mutex_);
    const auto request = seen_.find(path);
    if (request == seen_.end()) return "<no request>";
    const auto value = request->second.find(name);
    return value == request->second.end() ? "<absent>" : value->second;
  }

  std::mutex mutex_;
  std::map<std::string, httplib::Headers> seen_;
};

TEST_F(TabDownloadTest, MissionsCarryTheBrowsersCookiesWhereTheyBelongAndTheTabsAgent) {
  WorkDir dir;
  auto tab = open_tab();
  for (const Json& cookie : Json::array({
           {{"name", "sid"}, {"value", "abc"}, {"domain", "site.localhost"}, {"path", "/"}},
           {{"name", "sec"},
            {"value", "1"},
            {"domain", "site.localhost"},
            {"path", "/"},
            {"secure", true}},
           {{"name", "scoped"}, {"value", "2"}, {"domain", "site.localhost"}, {"path", "/dl/a"}},
       }))
    tab->run_cdp("Network.setCookie", cookie);
  tab->get(site("/dl/a/page"));

  // The browser hands over all three for the tab's address, each with its attributes.
  std::vector<std::string> names;
  for (const Json& cookie : tab->_download_cookies()) names.push_back(cookie.value("name", ""));
  EXPECT_THAT(names, testing::UnorderedElementsAre("sid", "sec", "scoped"));

  dm::Fetchwell& manager = tab->download();
  EXPECT_EQ(&tab->download(), &manager);
  EXPECT_EQ(manager.session(), tab->session());
  manager.set().retry(0);
  for (const std::string path : {"/dl/file.bin", "/dl/a/file.bin"})
    manager.add(site(path), {.save_path = dir.path()});
  manager.add(url("/dl/file2.bin"), {.save_path = dir.path()});
  manager.wait();
  for (const auto& [id, mission] : manager.missions())
    EXPECT_EQ(mission->result(), dm::Result::success) << id << " " << mission->info();

  EXPECT_EQ(header("/dl/file.bin", "Cookie"), "sid=abc")
      << "neither the Secure cookie over http nor the one of another path";
  EXPECT_THAT(header("/dl/a/file.bin", "Cookie"), HasSubstr("scoped=2"));
  EXPECT_THAT(header("/dl/a/file.bin", "Cookie"), Not(HasSubstr("sec=1")));
  EXPECT_EQ(header("/dl/file2.bin", "Cookie"), "<absent>") << "another site gets none";
  EXPECT_EQ(header("/dl/file.bin", "User-Agent"), tab->user_agent().value_or("?"));
  EXPECT_EQ(header("/dl/file.bin", "Referer"), site("/dl/a/page"));
}

}  // namespace
