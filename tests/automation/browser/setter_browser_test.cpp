// The setting units of tabs and of the page object on real headless Chromium,
// checked by what the local server receives and what the page reads back.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "automation/browser/chromium.h"
#include "automation/browser/chromium_page.h"
#include "automation/browser/chromium_setter.h"
#include "automation/browser/chromium_tab.h"
#include "automation/errors.h"
#include "automation/functions/settings.h"
#include "automation/units/downloader.h"
#include "tests/automation/browser_test_options.h"
#include "tests/support/eventually.h"
#include "tests/support/http_server.h"
#include "tests/support/work_dir.h"

namespace {

using automation::ChromiumTab;
using automation::DeveduvaZavu;
using automation::Settings;
using testing_support::eventually;

// What the server saw: the headers of the last request of each path, and
// every path asked for.
struct Seen {
  // Guards both containers: the server's handlers write them on its own threads while the test
  // thread reads them.
  std::mutex mutex;
  std::map<std::string, httplib::Headers> headers;
  // Grows for the whole suite and is not cleared between tests, so a check that a path was not
  // asked for needs a path that no earlier test loads.
  std::vector<std::string> paths;

  void record(const httplib::Request& req) {
    std::lock_guard lock(mutex);
    headers[req.path] = req.headers;
    paths.push_back(req.path);
  }
  std::string header(const std::string& path, const std::string& name) {
    std::lock_guard lock(mutex);
    auto& h = headers[path];
    auto it = h.find(name);
    return it == h.end() ? "<none>" : it->second;
  }
  bool asked(const std::string& path) {
    std::lock_guard lock(mutex);
    return std::find(paths.begin(), paths.end(), path) != paths.end();
  }
};

// The browser and the server are shared by the suite, while each test opens its own tab. A value
// set on page_ or its browser therefore outlives the test, and one that later tests would notice,
// such as the load mode, has to be put back.
class Setters : public ::testing::Test {
 protected:
  // The handlers capture nothing and reach the suite's statics directly, so seen_ has to exist
  // before the browser is created and can send a request.
  static void SetUpTestSuite() {
    Settings::set_language("en");
    work_ = new testing_support::WorkDir;
    server_ = new testing_support::HttpServer;
    seen_ = new Seen;
    auto& s = server_->server();
    s.Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
      seen_->record(req);
      res.set_content("<html><head><title>echo</title></head><body>echo</body></html>",
                      "text/html");
    });
    // One route takes both pictures of "/pictures": `\w+` matches "blocked" as well as "free". The
    // body is empty because the tests look at the request alone.
    s.Get(R"(/img/(\w+)\.png)", [](const httplib::Request& req, httplib::Response& res) {
      seen_->record(req);
      res.set_content("", "image/png");
    });
    s.Get("/pictures", [](const httplib::Request& req, httplib::Response& res) {
      seen_->record(req);
      res.set_content(
          "<html><body><img src=\"/img/blocked.png\"><img src=\"/img/free.png\"></body></html>",
          "text/html");
    });
    // A page whose image arrives only when the suite ends.
    s.Get("/never", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><body><p id=t>text</p><img src=\"/hang\"></body></html>", "text/html");
    });
    s.Get("/hang", [](const httplib::Request&, httplib::Response& res) {
      // Holds the image for at most 400 × 25 ms = 10 s, in short sleeps so that setting stopping_
      // lets the handler go within about one step.
      for (int i = 0; i < 400 && !stopping_; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
      // Counted before the response goes out, so a count of 0 means that no held image has been
      // answered yet.
      ++hangs_served_;
      res.set_content("", "image/png");
    });
    page_ = DeveduvaZavu::create(browser_testing::launch_options());
    page_->set().timeouts(10, 10, 10);
  }

  // The order matters: stopping_ first frees a handler still holding an image, the browser quits
  // while its server is up, and seen_ is deleted after the server because the handlers write
  // through it.
  static void TearDownTestSuite() {
    stopping_ = true;
    page_->quit(5, true);
    page_.reset();
    delete server_;
    delete seen_;
    delete work_;
  }

  void SetUp() override { Settings::set_language("en"); }
  void TearDown() override {
    // This setting is process-wide, and this runs even when a test stops at a failed ASSERT, so
    // one test's dialog answer cannot leak into the next.
    Settings::set_auto_handle_alert(std::nullopt);
    if (tab_) tab_->close();
  }

  // Remembers just the latest tab for TearDown to close; a test that needs more tabs makes them
  // through page_ and closes them itself.
  std::shared_ptr<ChromiumTab> open(const std::string& path = "/echo") {
    tab_ = page_->new_tab(url(path));
    return tab_;
  }
  static std::string url(const std::string& path) { return server_->url(path); }

  static inline testing_support::WorkDir* work_ = nullptr;
  static inline testing_support::HttpServer* server_ = nullptr;
  static inline Seen* seen_ = nullptr;
  static inline std::shared_ptr<DeveduvaZavu> page_;
  // Atomic, as are the served count below, because the test thread and the server's handlers both
  // touch them.
  static inline std::atomic<bool> stopping_{false};
  static inline std::atomic<int> hangs_served_{0};
  std::shared_ptr<ChromiumTab> tab_;
};

TEST_F(Setters, HeadersAndUserAgentReachTheServer) {
  auto tab = open();
  // The count is a JSON number, and the server is to see it as the text "5".
  tab->set().headers(Json{{"X-Token", "t1"}, {"X-Count", 5}});
  tab->set().user_agent("Agent/1.0");
  // open() has loaded this path already; loading it again overwrites the recorded headers with
  // those sent after the settings.
  tab->get(url("/echo"));
  EXPECT_EQ(seen_->header("/echo", "X-Token"), "t1");
  EXPECT_EQ(seen_->header("/echo", "X-Count"), "5");
  EXPECT_EQ(seen_->header("/echo", "User-Agent"), "Agent/1.0");

  // Header lines replace the extra headers whole.
  tab->set().headers("X-Other: o");
  tab->get(url("/echo"));
  EXPECT_EQ(seen_->header("/echo", "X-Other"), "o");
  EXPECT_EQ(seen_->header("/echo", "X-Token"), "<none>");

  // An empty platform is not sent: the browser keeps its own.
  const Json platform = tab->run_js("return navigator.platform;").to_json();
  tab->set().user_agent("Agent/2.0", "");
  // Compared with the value read beforehand, since the browser's own platform depends on the
  // machine.
  EXPECT_EQ(tab->run_js("return navigator.platform;").to_json(), platform);
  tab->set().user_agent("Agent/3.0", "Plan9");
  EXPECT_EQ(tab->run_js("return navigator.platform;").to_json(), "Plan9");
  EXPECT_EQ(tab->run_js("return navigator.userAgent;").to_json(), "Agent/3.0");
}

TEST_F(Setters, BlockedUrlsNeverReachTheServerUntilCleared) {
  auto tab = open();
  tab->set().blocked_urls("*blocked.png");
  tab->get(url("/pictures"));
  // Waiting for the free picture first gives the absence check below its meaning: without it, that
  // check could pass merely because the page had not asked for its images yet.
  ASSERT_TRUE(eventually([&] { return seen_->asked("/img/free.png"); }));
  EXPECT_FALSE(seen_->asked("/img/blocked.png"));

  // Exercises the list form with a pattern that matches neither picture; the page is loaded again
  // after the call without arguments.
  tab->set().blocked_urls(std::vector<std::string>{"*nothing*"});
  tab->set().blocked_urls();  // none: nothing is blocked any more
  tab->get(url("/pictures"));
  // The record spans the suite, but the check before this load found the path absent, so a hit
  // here comes from the second load.
  EXPECT_TRUE(eventually([&] { return seen_->asked("/img/blocked.png"); }));
}

TEST_F(Setters, StorageItemsAsThePageReadsThem) {
  auto tab = open();
  for (const bool local : {false, true}) {
    SCOPED_TRACE(local ? "local" : "session");
    const std::string storage = local ? "localStorage" : "sessionStorage";
    auto set = [&](std::string_view key, const automation::StorageValue& value) {
      local ? tab->set().local_storage(key, value) : tab->set().session_storage(key, value);
    };
    // The key goes in as a script argument and needs no quoting. getItem gives null for a missing
    // item, which keeps a removed item apart from one holding the empty text.
    auto read = [&](const std::string& key) {
      return tab->run_js("return " + storage + ".getItem(arguments[0]);", {key}).to_json();
    };
    set("k", "a \"quoted\" \\ value\n");
    EXPECT_EQ(read("k"), "a \"quoted\" \\ value\n");
    set("k", "");
    EXPECT_EQ(read("k"), "");  // the empty text is a value
    set("k", false);
    EXPECT_TRUE(read("k").is_null());  // false removes the item
  }
  // Of the two booleans just false has a meaning here; true is refused rather than stored as text.
  EXPECT_THROW(tab->set().session_storage("k", true), std::invalid_argument);
}

// A chooser takes any name, and its input would then hold one that names no
// file: the whole list is refused by the missing path, and what was armed
// before stays armed.
TEST_F(Setters, UploadFilesRefusesAMissingPathBeforeArming) {
  auto tab = open();
  work_->write("here.txt", "x");
  const std::string here = (std::filesystem::current_path() / "here.txt").string();
  const std::string missing = (std::filesystem::current_path() / "nothere.txt").string();
  const struct {
    const char* what;
    automation::UploadFiles files;
    // The path the error has to name: a relative entry appears joined to the current folder, an
    // absolute one as given.
    std::string missing;
  } rows[] = {
      {"one relative path", "nothere.txt", missing},
      {"the second of two lines", "here.txt\nnothere.txt", missing},
      {"an absolute path in a list", std::vector<std::string>{"here.txt", "/no/such/folder/x.txt"},
       "/no/such/folder/x.txt"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    try {
      tab->set().upload_files(row.files);
      // Reached when nothing was thrown; the row then fails, but the remaining rows still run.
      ADD_FAILURE() << "armed";
    } catch (const std::filesystem::filesystem_error& e) {
      EXPECT_EQ(e.code(), std::make_error_code(std::errc::no_such_file_or_directory));
      EXPECT_EQ(e.path1().string(), row.missing);
      // The expected text is built from an equal exception because the wording of what() is left
      // to the standard library.
      EXPECT_STREQ(e.what(),
                   std::filesystem::filesystem_error(
                       "no file to upload at " + std::string(row.missing), e.path1(), e.code())
                       .what());
    }
    // In two rows "here.txt" exists and comes first, so this also shows that the good part of a
    // list is not armed on its own.
    EXPECT_EQ(tab->upload_list(), std::nullopt);
  }
  tab->set().upload_files("here.txt");
  EXPECT_EQ(tab->upload_list(), (std::vector<std::string>{here}));
  EXPECT_THROW(tab->set().upload_files("nothere.txt"), std::filesystem::filesystem_error);
  EXPECT_EQ(tab->upload_list(), (std::vector<std::string>{here}));
}

TEST_F(Setters, LoadModeOfThePageReachesItsBrowserATabsDoesNot) {
  auto tab = open();
  // The mode is taken in any case and kept in lower case: "EAGER" reads back as "eager".
  tab->set().load_mode()("EAGER");
  EXPECT_EQ(tab->load_mode(), "eager");
  EXPECT_EQ(page_->chromium()->load_mode(), "normal");
  // Eager returns once the document is interactive, while the image is still
  // on its way (the server holds it for seconds).
  tab->timeouts()->page_load = 60;
  EXPECT_TRUE(tab->get(url("/never")));
  // The limit of 60 s set above exceeds the 10 s the server can hold the image, so get() cannot
  // have returned by timing out; a count of 0 shows it did not wait for the image either.
  EXPECT_EQ(hangs_served_.load(), 0);
  EXPECT_TRUE(tab->ele("#t"));
  EXPECT_THROW(tab->set().load_mode()("fast"), std::invalid_argument);
  EXPECT_EQ(tab->load_mode(), "eager");
  // A new tab takes the browser's mode, which the other tab's "eager" must not have changed.
  auto after_tab = page_->new_tab();
  EXPECT_EQ(after_tab->load_mode(), "normal");
  after_tab->close();

  page_->set().load_mode().none();
  EXPECT_EQ(page_->load_mode(), "none");
  EXPECT_EQ(page_->chromium()->load_mode(), "none");
  // Changing the page's mode reaches the browser and tabs made later, but not a tab that already
  // exists.
  EXPECT_EQ(tab->load_mode(), "eager");
  auto after_page = page_->new_tab();
  EXPECT_EQ(after_page->load_mode(), "none");
  after_page->close();
  // Put back because the browser is shared with the tests that follow.
  page_->set().load_mode().normal();
  EXPECT_EQ(page_->chromium()->load_mode(), "normal");
}

TEST_F(Setters, FileExistsPolicyOfTheTabAndOfThePage) {
  auto tab = open();
  struct Case {
    const char* given;
    const char* stored;
  };
  // "overwrite" comes last on purpose for the end of the test: it is the value that both rows must
  // still hold after "Skip" is refused.
  const Case cases[] = {{"r", "rename"},      {"o", "overwrite"}, {"s", "skip"},
                        {"rename", "rename"}, {"skip", "skip"},   {"overwrite", "overwrite"}};
  auto& manager = page_->chromium()->_dl_mgr();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    tab->set().when_download_file_exists(c.given);
    EXPECT_EQ(manager.get_tab_settings(tab->tab_id()).when_file_exists, c.stored);
    page_->set().when_download_file_exists(c.given);
    // The browser-wide settings sit in the same table as the tabs' own, under the key "browser"
    // instead of a tab id.
    EXPECT_EQ(manager.get_tab_settings("browser").when_file_exists, c.stored);
  }
  try {
    // Unlike the load mode, this value is matched with its case, so "Skip" is not taken for
    // "skip".
    tab->set().when_download_file_exists("Skip");
    FAIL() << "Skip was taken";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()),
              "\nThe mode parameter value is incorrect.\nAllow Value: 'rename', 'overwrite', "
              "'skip', 'r', 'o', 's'\nCurrent Value: Skip\nVersion: 4.1.1.2");
  }
  EXPECT_THROW(page_->set().when_download_file_exists("Skip"), std::invalid_argument);
  EXPECT_EQ(manager.get_tab_settings(tab->tab_id()).when_file_exists, "overwrite");
  EXPECT_EQ(manager.get_tab_settings("browser").when_file_exists, "overwrite");
}

TEST_F(Setters, DownloadPathAndNameOfTheTabAndOfThePage) {
  auto tab = open();
  auto& manager = page_->chromium()->_dl_mgr();
  const auto folder = std::filesystem::current_path() / "got";
  // A relative folder is resolved against the current one, so "got" is stored as an absolute path.
  tab->set().download_path("got");
  EXPECT_EQ(tab->download_path(), folder.string());
  EXPECT_EQ(manager.get_tab_settings(tab->tab_id()).path, folder.string());
  tab->set().download_file_name("name", "txt");
  EXPECT_EQ(manager.get_tab_settings(tab->tab_id()).rename, "name");
  tab->set().download_file_name();  // clears the pending name
  EXPECT_EQ(manager.get_tab_settings(tab->tab_id()).rename, std::nullopt);

  page_->set().download_path("page_got");
  const auto page_folder = (std::filesystem::current_path() / "page_got").string();
  EXPECT_EQ(page_->chromium()->download_path(), page_folder);
  EXPECT_EQ(manager.get_tab_settings("browser").path, page_folder);
  page_->set().download_file_name("next");
  EXPECT_EQ(manager.get_tab_settings("browser").rename, "next");

  page_->set().retry_times(5);
  page_->set().retry_interval(0.5);
  page_->set().NoneElement_value("", true);
  // Set through the page, the value has to show both on the page itself and on its browser, from
  // which later tabs take theirs.
  EXPECT_EQ(page_->retry_times, 5);
  EXPECT_EQ(page_->chromium()->retry_times(), 5);
  EXPECT_EQ(page_->chromium()->retry_interval(), 0.5);
  EXPECT_TRUE(page_->chromium()->_none_ele_return_value());
  EXPECT_EQ(page_->chromium()->_none_ele_value(), "");
  // Nothing matches the selector, so the text is the empty value set above instead of an error.
  EXPECT_EQ(page_->ele("#nothing-here", 1, 0)->text(), "");
  EXPECT_EQ(tab->retry_times, 3);  // a tab made before keeps its value
  auto later = page_->new_tab();
  EXPECT_EQ(later->retry_times, 5);
  later->close();
  // The page and browser are shared, so the missing-element value and the retry settings are put
  // back for later tests.
  page_->set().NoneElement_value(nullptr, false);
  page_->set().retry_times(3);
  page_->set().retry_interval(2);
}

TEST_F(Setters, ActivateBringsTheTabToTheFront) {
  auto tab = open();
  auto other = page_->new_tab(url("/echo"));
  tab->set().activate();
  // Polled, since the page may learn of its new visibility a little after activate() returns.
  EXPECT_TRUE(eventually(
      [&] { return tab->run_js("return document.visibilityState;").to_json() == "visible"; }));
  other->close();
}

// What the page's confirm gave; while the dialog is still open (its automatic
// answer is on its way) the page answers no script.
Json result(automation::ChromiumBase& tab) {
  // "dialog open" equals neither true nor false, so a caller polling for an answer keeps trying
  // until the dialog is gone.
  try {
    return tab.run_js("return window.r;").to_json();
  } catch (const automation::AlertExistsError&) {
    return "dialog open";
  }
}

// A page script opens a confirm; what the tab's setting answers is read back.
TEST_F(Setters, AutomaticDialogAnswers) {
  auto tab = open();
  // The marker is written first so that an earlier round's answer cannot satisfy the next check.
  // The confirm runs asynchronously because it blocks its script until the dialog is answered.
  auto confirm = [&] {
    tab->run_js("window.r = 'open';");
    tab->run_async_js("window.r = confirm('sure?');");
  };
  auto answer = [&] { return result(*tab); };

  tab->set().auto_handle_alert();  // accept
  confirm();
  EXPECT_TRUE(eventually([&] { return answer() == true; }));

  tab->set().auto_handle_alert(true, false);  // dismiss
  confirm();
  EXPECT_TRUE(eventually([&] { return answer() == false; }));

  // Following the process-wide setting.
  tab->set().auto_handle_alert(std::nullopt);
  Settings::set_auto_handle_alert(true);
  confirm();
  EXPECT_TRUE(eventually([&] { return answer() == true; }));

  // "close" beats the process-wide setting: the dialog stays for a caller.
  tab->set().auto_handle_alert(false);
  confirm();
  // An ASSERT, because the steps below need an open dialog to answer.
  ASSERT_TRUE(eventually([&] { return tab->_has_alert(); }));
  // Returns the dialog's message and dismisses it, which is why the page's confirm then gives
  // false.
  EXPECT_EQ(tab->handle_alert(false), "sure?");
  EXPECT_FALSE(tab->_has_alert());
  EXPECT_EQ(answer(), false);

  // The browser's setting reaches tabs made afterwards only.
  page_->chromium()->set().auto_handle_alert(true, false);
  auto later = page_->new_tab(url("/echo"));
  // This tab was made after the browser's setting and has none of its own, so the dismissal can
  // come from the browser alone.
  later->run_async_js("window.r = confirm('later');");
  EXPECT_TRUE(eventually([&] { return result(*later) == false; }));
  later->close();
  page_->chromium()->set().auto_handle_alert(std::nullopt);
}

TEST_F(Setters, OneUnitPerOwner) {
  auto tab = open();
  // Addresses are compared: set() has to hand out the same object at each call, not a fresh one.
  EXPECT_EQ(&tab->set(), &tab->set());
  EXPECT_EQ(&tab->set().cookies(), &tab->set().cookies());
  EXPECT_EQ(&page_->chromium()->set().cookies(), &page_->chromium()->set().cookies());
  automation::ChromiumBase& base = *tab;
  // The cast turns the tab's setter into its base type, so both sides compare as the same kind of
  // pointer; reaching the unit through the base class must not yield a second one.
  EXPECT_EQ(&base.set(), static_cast<automation::ChromiumBaseSetter*>(&tab->set()));
}

}  // namespace
