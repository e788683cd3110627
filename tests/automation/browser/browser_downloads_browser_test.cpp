// Downloads the browser performs itself, taken over by the browser object's
// download manager: real headless Chromium downloading files of the local
// test server into a temporary folder, and crafted events handed to the
// manager's handlers for what a browser will not do on demand.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include "automation/browser/browser_waiter.h"
#include "automation/browser/chromium.h"
#include "automation/browser/chromium_page.h"
#include "automation/browser/chromium_setter.h"
#include "automation/browser/chromium_tab.h"
#include "automation/dual/mix_tab.h"
#include "automation/functions/settings.h"
#include "automation/units/downloader.h"
#include "tests/automation/browser_test_options.h"
#include "tests/support/eventually.h"
#include "tests/support/http_server.h"
#include "tests/support/work_dir.h"

namespace {

namespace fs = std::filesystem;
using automation::Chromium;
using automation::ChromiumBase;
using automation::ChromiumTab;
using automation::DeveduvaZavu;
using automation::DownloadManager;
using automation::DownloadMission;
using automation::MissionState;
using automation::Settings;
using browser_testing::launch_options;
using testing_support::eventually;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// The body /file sends for `name` and `v`.
std::string body_of(const std::string& name, const std::string& v) {
  return "content of " + name + " version " + v + "\n";
}

class BrowserDownloads : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new testing_support::HttpServer;
    auto& s = server_->server();
    s.Get("/page", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><head><title>page</title></head><body>page</body></html>",
                      "text/html");
    });
    // An attachment named by Content-Disposition.
    s.Get("/file", [](const httplib::Request& req, httplib::Response& res) {
      const std::string name = req.get_param_value("name");
      const std::string v = req.has_param("v") ? req.get_param_value("v") : "1";
      res.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
      res.set_content(body_of(name, v), "application/octet-stream");
    });
    // A large attachment sent slowly: `ms` milliseconds in all, in 40 parts;
    // it stops when the browser hangs up or the suite ends.
    s.Get("/slow-file", [](const httplib::Request& req, httplib::Response& res) {
      const std::string name = req.get_param_value("name");
      const int ms = std::stoi(req.get_param_value("ms"));
      res.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
      constexpr size_t part = 64 * 1024;
      constexpr size_t parts = 40;
      res.set_content_provider(part * parts, "application/octet-stream",
                               [ms](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (stopping_) return false;
                                 std::this_thread::sleep_for(std::chrono::milliseconds(ms / parts));
                                 std::string chunk(part,
                                                   static_cast<char>('a' + (offset / part) % 26));
                                 return sink.write(chunk.data(), chunk.size());
                               });
    });
  }
  static void TearDownTestSuite() {
    stopping_ = true;
    delete server_;
  }

  void SetUp() override {
    Settings::set_language("en");
    browser_ = Chromium::create(launch_options());
    tab_ = browser_->new_tab(url("/page"));
  }
  void TearDown() override {
    if (browser_) browser_->quit(5, true);
  }

  static std::string url(const std::string& path) { return server_->url(path); }
  static std::string file_url(const std::string& name, const std::string& v = "1") {
    return url("/file?name=" + name + "&v=" + v);
  }
  static std::string slow_url(const std::string& name, int ms) {
    return url("/slow-file?name=" + name + "&ms=" + std::to_string(ms));
  }

  // Starts a download in `tab` by navigating it to `address`.
  static void start(ChromiumBase& tab, const std::string& address) {
    tab.run_js("location.href = arguments[0];", {address});
  }
  // Downloads begin on the browser's event thread: a wait that is to catch
  // one must be pending before the navigation; this starts the navigation
  // from another thread a moment after the wait began.
  static std::thread start_soon(ChromiumBase& tab, const std::string& address) {
    return std::thread([&tab, address] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      start(tab, address);
    });
  }

  fs::path folder(const std::string& name = "out") const { return work_.path() / name; }
  DownloadManager& mgr() { return browser_->_dl_mgr(); }

  // Waits for a download of `tab` that `address` starts: the tab's own wait.
  std::shared_ptr<DownloadMission> download_in(ChromiumTab& tab, const std::string& address,
                                               bool cancel_it = false) {
    auto starter = start_soon(tab, address);
    auto begun = tab.wait().download_begin(10, cancel_it);
    starter.join();
    return begun.mission();
  }

  // A GUID the browser never made, for crafted events.
  static std::string guid(int n) {
    return "00000000-0000-4000-8000-" + std::string(11, '0') + std::to_string(n % 10);
  }
  Json begin_event(const std::string& id, const std::string& suggested) {
    return {{"guid", id},
            {"frameId", tab_->tab_id()},
            {"url", url("/crafted")},
            {"suggestedFilename", suggested}};
  }
  // The browser's GUID file of a crafted download.
  fs::path write_guid_file(const std::string& id, const std::string& content) {
    fs::create_directories(mgr()._tmp_path());
    const fs::path file = fs::path(mgr()._tmp_path()) / id;
    std::ofstream(file, std::ios::binary) << content;
    return file;
  }
  void complete_event(const std::string& id) {
    mgr()._onDownloadProgress(
        {{"guid", id}, {"state", "completed"}, {"receivedBytes", 3}, {"totalBytes", 3}});
  }

  testing_support::WorkDir work_;
  std::shared_ptr<Chromium> browser_;
  std::shared_ptr<ChromiumTab> tab_;
  static inline testing_support::HttpServer* server_ = nullptr;
  static inline std::atomic<bool> stopping_{false};
};

// ---- before any folder is set ----------------------------------------------------

TEST_F(BrowserDownloads, WaitsNeedADownloadFolderFirstAndTouchNoFlag) {
  EXPECT_FALSE(mgr()._running());
  auto page = DeveduvaZavu::create(browser_->address());
  const std::vector<std::pair<std::string, std::function<void()>>> waits = {
      {"browser download_begin", [&] { browser_->wait().download_begin(1); }},
      {"browser downloads_done", [&] { browser_->wait().downloads_done(1); }},
      {"tab download_begin", [&] { tab_->wait().download_begin(1); }},
      {"tab downloads_done", [&] { tab_->wait().downloads_done(1); }},
      {"page download_begin", [&] { page->wait().download_begin(1); }},
      {"page all_downloads_done", [&] { page->wait().all_downloads_done(1); }},
  };
  for (const auto& [what, wait] : waits) {
    SCOPED_TRACE(what);
    try {
      wait();
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()),
                "\nYou need to explicitly set the download path for this function.\nTip: Use the "
                "set.download_path() method, configuration object, or ini file.\nVersion: 4.1.1.2");
    }
    EXPECT_TRUE(std::holds_alternative<std::monostate>(mgr().get_flag("browser")));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(mgr().get_flag(tab_->tab_id())));
  }
  EXPECT_FALSE(mgr()._running());
}

// ---- downloads of a tab ------------------------------------------------------------

TEST_F(BrowserDownloads, ATabsDownloadLandsWithTheServersBytes) {
  browser_->set().download_path(folder());
  EXPECT_TRUE(mgr()._running());
  EXPECT_EQ(mgr()._tmp_path(), folder().string());

  auto mission = download_in(*tab_, file_url("report.txt"));
  ASSERT_TRUE(mission);
  EXPECT_EQ(mission->tab_id(), tab_->tab_id());
  EXPECT_EQ(mission->name(), "report.txt");
  EXPECT_EQ(mission->folder(), folder().string());
  EXPECT_EQ(mission->url(), file_url("report.txt"));
  EXPECT_EQ(mission->_overwrite(), false);
  EXPECT_TRUE(automation::is_guid(mission->id()));
  // The flag is none again.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(mgr().get_flag(tab_->tab_id())));

  const auto path = mission->wait(false, 10);
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, folder() / "report.txt");
  EXPECT_EQ(read_file(*path), body_of("report.txt", "1"));
  EXPECT_EQ(mission->state(), MissionState::completed);
  EXPECT_TRUE(mission->is_done());
  EXPECT_EQ(mission->rate(), 100.0);
  // A waiter is woken once the file has landed, just before the mission leaves
  // the tables; the waits for all downloads end once it has.
  EXPECT_EQ(tab_->wait().downloads_done(), tab_.get());
  EXPECT_TRUE(browser_->wait().downloads_done());
  // Out of the tables; the GUID file moved away.
  EXPECT_TRUE(mgr().missions().empty());
  EXPECT_TRUE(mgr().get_tab_missions(tab_->tab_id()).empty());
  EXPECT_FALSE(fs::exists(folder() / mission->id()));
}

TEST_F(BrowserDownloads, ATabsOwnFolderReceivesItsDownloads) {
  browser_->set().download_path(folder());
  tab_->set().download_path(folder("mine"));
  auto mission = download_in(*tab_, file_url("own.txt"));
  ASSERT_TRUE(mission);
  EXPECT_EQ(mission->wait(false, 10), folder("mine") / "own.txt");
  EXPECT_FALSE(fs::exists(folder() / "own.txt"));
  // Another tab keeps the browser's folder.
  auto other = browser_->new_tab(url("/page"));
  auto second = download_in(*other, file_url("other.txt"));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->wait(false, 10), folder() / "other.txt");
}

TEST_F(BrowserDownloads, TheFileExistsPolicies) {
  browser_->set().download_path(folder());
  fs::create_directories(folder());
  std::ofstream(folder() / "taken.txt") << "old";

  // rename: a numbered final path, the name kept.
  tab_->set().when_download_file_exists("rename");
  auto renamed = download_in(*tab_, file_url("taken.txt", "2"));
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->_overwrite(), std::nullopt);
  EXPECT_EQ(renamed->wait(false, 10), folder() / "taken_1.txt");
  EXPECT_EQ(renamed->name(), "taken.txt");
  EXPECT_EQ(read_file(folder() / "taken.txt"), "old");
  EXPECT_EQ(read_file(folder() / "taken_1.txt"), body_of("taken.txt", "2"));

  // overwrite: the file replaced.
  tab_->set().when_download_file_exists("o");
  auto overwritten = download_in(*tab_, file_url("taken.txt", "3"));
  ASSERT_TRUE(overwritten);
  EXPECT_EQ(overwritten->_overwrite(), true);
  EXPECT_EQ(overwritten->wait(false, 10), folder() / "taken.txt");
  EXPECT_EQ(read_file(folder() / "taken.txt"), body_of("taken.txt", "3"));

  // skip: nothing lands, no GUID file stays.
  tab_->set().when_download_file_exists("s");
  auto skipped = download_in(*tab_, file_url("taken.txt", "4"));
  ASSERT_TRUE(skipped);
  EXPECT_EQ(skipped->state(), MissionState::skipped);
  EXPECT_EQ(skipped->wait(false, 10), std::nullopt);
  EXPECT_TRUE(eventually([&] { return skipped->is_done(); }));
  EXPECT_EQ(skipped->state(), MissionState::skipped);
  EXPECT_FALSE(fs::exists(folder() / skipped->id()));
  EXPECT_EQ(read_file(folder() / "taken.txt"), body_of("taken.txt", "3"));
  EXPECT_FALSE(fs::exists(folder() / "taken_2.txt"));
}

TEST_F(BrowserDownloads, RenameAndSuffixApplyToOneDownload) {
  browser_->set().download_path(folder());
  tab_->set().download_file_name("summary", "dat");
  auto first = download_in(*tab_, file_url("report.txt"));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->name(), "summary.dat");
  EXPECT_EQ(first->wait(false, 10), folder() / "summary.dat");
  const auto row = mgr().get_tab_settings(tab_->tab_id());
  EXPECT_EQ(row.rename, std::nullopt);
  EXPECT_EQ(row.suffix, std::nullopt);

  auto second = download_in(*tab_, file_url("report.txt"));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->name(), "report.txt");
  EXPECT_EQ(second->wait(false, 10), folder() / "report.txt");
}

TEST_F(BrowserDownloads, TwoSameNamedDownloadsAtOnceKeepBoth) {
  browser_->set().download_path(folder());
  auto other = browser_->new_tab(url("/page"));
  auto first = download_in(*tab_, slow_url("same.bin", 800));
  auto second = download_in(*other, slow_url("same.bin", 800));
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  // Nothing existed as both began.
  EXPECT_EQ(first->_overwrite(), false);
  EXPECT_EQ(second->_overwrite(), false);
  const auto a = first->wait(false, 20);
  const auto b = second->wait(false, 20);
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(fs::exists(folder() / "same.bin"));
  EXPECT_TRUE(fs::exists(folder() / "same_1.bin"));
  EXPECT_EQ(fs::file_size(*a), 40u * 64 * 1024);
  EXPECT_EQ(fs::file_size(*b), 40u * 64 * 1024);
}

TEST_F(BrowserDownloads, ATabClosedMidDownloadStillLandsItsFile) {
  browser_->set().download_path(folder());
  auto closing = browser_->new_tab(url("/page"));
  const std::string id = closing->tab_id();
  auto mission = download_in(*closing, slow_url("late.bin", 1500));
  ASSERT_TRUE(mission);
  closing->close();
  EXPECT_TRUE(eventually([&] { return mgr().get_tab_missions(id).empty(); }));
  EXPECT_TRUE(browser_->wait().downloads_done(20));
  EXPECT_EQ(mission->state(), MissionState::completed);
  EXPECT_EQ(mission->final_path(), folder() / "late.bin");
  EXPECT_EQ(fs::file_size(folder() / "late.bin"), 40u * 64 * 1024);
}

TEST_F(BrowserDownloads, AMissionsWaitWithATimeLimit) {
  browser_->set().download_path(folder());
  auto mission = download_in(*tab_, slow_url("long.bin", 20000));
  ASSERT_TRUE(mission);
  // Without cancelling, it goes on.
  EXPECT_EQ(mission->wait(false, 0.5, false), std::nullopt);
  EXPECT_EQ(mission->state(), MissionState::running);
  EXPECT_FALSE(mission->is_done());
  EXPECT_TRUE(eventually([&] { return mission->received_bytes() > 0; }));
  EXPECT_EQ(mission->total_bytes(), 40 * 64 * 1024);
  ASSERT_TRUE(mission->rate());
  EXPECT_GT(*mission->rate(), 0);
  // Cancelling at the limit.
  EXPECT_EQ(mission->wait(false, 0.5), std::nullopt);
  EXPECT_EQ(mission->state(), MissionState::canceled);
  EXPECT_TRUE(eventually([&] { return mission->is_done(); }));
  EXPECT_TRUE(eventually([&] { return mgr().missions().empty(); }));
  EXPECT_FALSE(fs::exists(folder() / "long.bin"));
}

TEST_F(BrowserDownloads, DownloadBeginWithCancelItLeavesNoFile) {
  browser_->set().download_path(folder());
  auto mission = download_in(*tab_, slow_url("unwanted.bin", 20000), /*cancel_it=*/true);
  ASSERT_TRUE(mission);
  EXPECT_EQ(mission->state(), MissionState::canceled);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(mgr().get_flag(tab_->tab_id())));
  EXPECT_TRUE(eventually([&] { return mission->is_done(); }));
  EXPECT_EQ(mission->final_path(), std::nullopt);
  EXPECT_FALSE(fs::exists(folder() / "unwanted.bin"));
  EXPECT_FALSE(fs::exists(folder() / mission->id()));
}

TEST_F(BrowserDownloads, DownloadBeginTimesOutAndClearsTheFlag) {
  browser_->set().download_path(folder());
  auto none = tab_->wait().download_begin(0);
  EXPECT_TRUE(none.is_timed_out());
  EXPECT_FALSE(none);
  auto late = tab_->wait().download_begin(0.3);
  EXPECT_TRUE(late.is_timed_out());
  EXPECT_TRUE(std::holds_alternative<std::monostate>(mgr().get_flag(tab_->tab_id())));
  // A key without a pending wait answers none at once.
  EXPECT_TRUE(automation::wait_mission(*browser_, tab_->tab_id(), 5).is_none());
}

TEST_F(BrowserDownloads, DownloadsDoneCancelsWhatIsLeftAtTheLimit) {
  browser_->set().download_path(folder());
  auto other = browser_->new_tab(url("/page"));
  auto a = download_in(*tab_, slow_url("a.bin", 20000));
  auto b = download_in(*other, slow_url("b.bin", 20000));
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  // The tab's form sees its own mission only.
  EXPECT_EQ(tab_->wait().downloads_done(0.5, false), nullptr);
  EXPECT_EQ(a->state(), MissionState::running);
  EXPECT_EQ(mgr().get_tab_missions(tab_->tab_id()), DownloadManager::Missions{a});
  // The browser's covers every tab.
  EXPECT_FALSE(browser_->wait().downloads_done(1));
  EXPECT_EQ(a->state(), MissionState::canceled);
  EXPECT_EQ(b->state(), MissionState::canceled);
  EXPECT_TRUE(browser_->wait().downloads_done(10));
  EXPECT_FALSE(fs::exists(folder() / "a.bin"));
  EXPECT_FALSE(fs::exists(folder() / "b.bin"));

  auto c = download_in(*tab_, slow_url("c.bin", 20000));
  ASSERT_TRUE(c);
  EXPECT_EQ(tab_->wait().downloads_done(1), nullptr);
  EXPECT_EQ(c->state(), MissionState::canceled);
}

// ---- the page object -----------------------------------------------------------------

TEST_F(BrowserDownloads, ThePageObjectWaitsUnderTheBrowserFlag) {
  auto page = DeveduvaZavu::create(browser_->address());
  page->set().download_path(folder());
  page->get(url("/page"));
  auto starter = start_soon(*page, file_url("page.txt"));
  auto begun = page->wait().download_begin(10);
  starter.join();
  ASSERT_TRUE(begun);
  auto mission = begun.mission();
  EXPECT_EQ(mission->tab_id(), page->tab_id());
  EXPECT_TRUE(std::holds_alternative<std::monostate>(mgr().get_flag("browser")));
  EXPECT_TRUE(page->wait().all_downloads_done(10));
  EXPECT_EQ(mission->final_path(), folder() / "page.txt");

  // The browser flag takes another tab's download too, with the browser's row.
  auto other = browser_->new_tab(url("/page"));
  ASSERT_NE(other->tab_id(), page->tab_id());
  browser_->set().download_file_name("from-tab");
  auto tab_starter = start_soon(*other, file_url("tab.txt"));
  auto from_tab = page->wait().download_begin(10);
  tab_starter.join();
  ASSERT_TRUE(from_tab);
  EXPECT_EQ(from_tab.mission()->tab_id(), other->tab_id());
  EXPECT_EQ(from_tab.mission()->name(), "from-tab.txt");
  EXPECT_TRUE(page->wait().all_downloads_done());
  EXPECT_EQ(read_file(folder() / "from-tab.txt"), body_of("tab.txt", "1"));
}

TEST_F(BrowserDownloads, TabAndPageObjectsSaveTheirDocuments) {
  auto page = DeveduvaZavu::create(browser_->address());
  page->get(url("/page"));
  const auto mhtml = tab_->save(folder(), "tab");
  EXPECT_TRUE(std::holds_alternative<std::string>(mhtml));
  EXPECT_TRUE(fs::exists(folder() / "tab.mhtml"));
  const auto pdf = page->save(folder() / "page.pdf");
  ASSERT_TRUE(std::holds_alternative<automation::PdfBytes>(pdf));
  EXPECT_EQ(read_file(folder() / "page.pdf").rfind("%PDF-", 0), 0u);
}

// ---- dialogs --------------------------------------------------------------------------

TEST_F(BrowserDownloads, AlertClosedWaitsForADialogAnsweredElsewhere) {
  EXPECT_EQ(tab_->wait().alert_closed(0), tab_.get());
  std::thread answer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    tab_->run_async_js("alert('hi')");
    eventually([&] { return tab_->_has_alert(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    tab_->handle_alert(true);
  });
  EXPECT_EQ(tab_->wait().alert_closed(10), tab_.get());
  answer.join();
  EXPECT_FALSE(tab_->_has_alert());

  // A dialog that stays open: null at the limit.
  tab_->run_async_js("alert('stays')");
  ASSERT_TRUE(eventually([&] { return tab_->_has_alert(); }));
  EXPECT_EQ(tab_->wait().alert_closed(0.5), nullptr);
  tab_->handle_alert(true);
}

// ---- crafted events ---------------------------------------------------------------------

TEST_F(BrowserDownloads, CraftedBeginsCannotNameAPath) {
  browser_->set().download_path(folder());
  // A GUID that is no GUID is ignored: it would name the file moved later.
  for (const char* bad : {"../x", "", "00000000-0000-4000-8000-00000000000/", "not a guid"}) {
    mgr()._onDownloadWillBegin(begin_event(bad, "a.txt"));
  }
  EXPECT_TRUE(mgr().missions().empty());

  // A suggested name that climbs stays one plain name in the folder.
  const std::string id = guid(1);
  mgr()._onDownloadWillBegin(begin_event(id, "../../x"));
  auto missions = mgr().missions();
  ASSERT_EQ(missions.count(id), 1u);
  auto mission = missions.at(id);
  EXPECT_EQ(mission->name().find('/'), std::string::npos);
  EXPECT_NE(mission->name(), "..");
  write_guid_file(id, "abc");
  complete_event(id);
  ASSERT_TRUE(mission->final_path());
  EXPECT_EQ(mission->final_path()->parent_path(), folder());
  EXPECT_EQ(read_file(*mission->final_path()), "abc");

  // A name made only of dots takes the GUID.
  const std::string dots = guid(2);
  mgr()._onDownloadWillBegin(begin_event(dots, ".."));
  EXPECT_EQ(mgr().missions().at(dots)->name(), dots);
  mgr()._onDownloadProgress({{"guid", dots}, {"state", "canceled"}});
  EXPECT_TRUE(mgr().missions().empty());
}

TEST_F(BrowserDownloads, CancelAndCompletionExcludeEachOther) {
  browser_->set().download_path(folder());
  // A completion after a cancel still lands the file; the state stays.
  const std::string id = guid(3);
  mgr()._onDownloadWillBegin(begin_event(id, "late.txt"));
  auto mission = mgr().missions().at(id);
  mission->cancel();
  EXPECT_EQ(mission->state(), MissionState::canceled);
  write_guid_file(id, "abc");
  complete_event(id);
  EXPECT_TRUE(mission->is_done());
  EXPECT_EQ(mission->state(), MissionState::canceled);
  EXPECT_EQ(mission->final_path(), folder() / "late.txt");
  EXPECT_TRUE(fs::exists(folder() / "late.txt"));
  // A cancel now deletes the file, and no wait hands out its path.
  mission->cancel();
  EXPECT_FALSE(fs::exists(folder() / "late.txt"));
  EXPECT_EQ(mission->wait(false), std::nullopt);

  // A time-out cancel of a mission that has just completed deletes nothing.
  const std::string done = guid(4);
  mgr()._onDownloadWillBegin(begin_event(done, "kept.txt"));
  auto kept = mgr().missions().at(done);
  write_guid_file(done, "abc");
  complete_event(done);
  EXPECT_FALSE(kept->_cancel_if_running());
  EXPECT_EQ(kept->wait(false, 0), folder() / "kept.txt");
  EXPECT_EQ(kept->state(), MissionState::completed);
  EXPECT_TRUE(fs::exists(folder() / "kept.txt"));

  // A progress event for a finished mission is ignored.
  complete_event(done);
  EXPECT_EQ(kept->final_path(), folder() / "kept.txt");
}

TEST_F(BrowserDownloads, ProgressRatesAndTheEndTextsOfAWait) {
  browser_->set().download_path(folder());
  fs::create_directories(folder());
  std::ofstream(folder() / "shown.txt") << "old";
  const std::string id = guid(6);
  mgr()._onDownloadWillBegin(begin_event(id, "shown.txt"));
  auto mission = mgr().missions().at(id);
  mgr()._onDownloadProgress(
      {{"guid", id}, {"state", "inProgress"}, {"receivedBytes", 1}, {"totalBytes", 3}});
  EXPECT_EQ(mission->rate(), 33.33);
  EXPECT_TRUE(mission->to_string().ends_with(" 33.33>")) << mission->to_string();
  write_guid_file(id, "abc");
  complete_event(id);
  testing::internal::CaptureStdout();
  const auto path = mission->wait(true);
  const std::string shown = testing::internal::GetCapturedStdout();
  EXPECT_EQ(path, folder() / "shown_1.txt");
  EXPECT_TRUE(shown.ends_with("\r100% Renamed " + (folder() / "shown_1.txt").string() + "\n\n"))
      << shown;

  // The tab's row was made with the first download, copying the browser's
  // policy once: the tab's own setter changes it now.
  tab_->set().when_download_file_exists("skip");
  const std::string skipped_id = guid(7);
  mgr()._onDownloadWillBegin(begin_event(skipped_id, "shown.txt"));
  auto skipped = mgr().missions().at(skipped_id);
  EXPECT_EQ(skipped->state(), MissionState::skipped);
  // Skipped at once: in no tab's set.
  EXPECT_TRUE(mgr().get_tab_missions(tab_->tab_id()).empty());
  mgr()._onDownloadProgress({{"guid", skipped_id}, {"state", "canceled"}});
  testing::internal::CaptureStdout();
  EXPECT_EQ(skipped->wait(true), std::nullopt);
  EXPECT_TRUE(testing::internal::GetCapturedStdout().ends_with("Skipped " + folder().string() +
                                                               "/shown.txt\n\n"));
}

TEST_F(BrowserDownloads, AMoveThatFailsEndsTheMissionAndDownloadsGoOn) {
  browser_->set().download_path(folder());
  fs::create_directories(folder());
  // The tab's folder cannot be made: a file stands where its parent should be.
  std::ofstream(folder() / "blocker") << "x";
  tab_->set().download_path(folder() / "blocker" / "sub");
  const std::string id = guid(5);
  mgr()._onDownloadWillBegin(begin_event(id, "lost.txt"));
  auto mission = mgr().missions().at(id);
  const fs::path guid_file = write_guid_file(id, "abc");
  testing::internal::CaptureStderr();
  complete_event(id);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(id), std::string::npos) << err;
  EXPECT_TRUE(mission->is_done());
  EXPECT_EQ(mission->state(), MissionState::canceled);
  EXPECT_EQ(mission->wait(false), std::nullopt);
  EXPECT_TRUE(fs::exists(guid_file));
  EXPECT_TRUE(mgr().missions().empty());

  // The next real download of that tab still lands, in a folder it can make.
  tab_->set().download_path(folder("fine"));
  auto next = download_in(*tab_, file_url("next.txt"));
  ASSERT_TRUE(next);
  EXPECT_EQ(next->wait(false, 10), folder("fine") / "next.txt");
}

// A begin the handler ends at once (a wait that asked for its cancel, a name
// the policy skips) does not wait for the browser's answer to the cancel: the
// handler runs on the browser connection's event thread, where every later
// event, the progress that ends the mission included, would wait behind it.
// The browser is stopped meanwhile, so no answer can come.
TEST_F(BrowserDownloads, ABeginEndedAtOnceWaitsForNoAnswerOfTheBrowser) {
  browser_->set().download_path(folder());
  fs::create_directories(folder());
  std::ofstream(folder() / "taken.txt") << "old";
  ASSERT_TRUE(browser_->process_id());
  const int pid = *browser_->process_id();
  // Longer than the check below waits: a handler that waits for the answer
  // is still waiting when the check looks.
  const double cdp_timeout = Settings::cdp_timeout();
  Settings::set_cdp_timeout(600);
  struct Resume {
    int pid;
    double cdp_timeout;
    ~Resume() {
      ::kill(pid, SIGCONT);
      Settings::set_cdp_timeout(cdp_timeout);
    }
  } resume{pid, cdp_timeout};

  struct Case {
    const char* what;
    std::function<void()> arrange;
    const char* suggested;
    MissionState state;
  };
  const Case cases[] = {
      {"a wait asked for its cancel",
       [&] { mgr().set_flag(tab_->tab_id(), automation::PendingCancel{}); }, "wanted.txt",
       MissionState::canceled},
      {"the policy skips a name that is taken",
       [&] { tab_->set().when_download_file_exists("skip"); }, "taken.txt", MissionState::skipped},
  };
  int n = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string id = guid(n++);
    c.arrange();
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    auto handled = std::async(std::launch::async,
                              [&] { mgr()._onDownloadWillBegin(begin_event(id, c.suggested)); });
    const bool returned = handled.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    ASSERT_EQ(::kill(pid, SIGCONT), 0);
    handled.get();
    EXPECT_TRUE(returned) << "the handler waited for the browser's answer";
    auto mission = mgr().missions().at(id);
    EXPECT_EQ(mission->state(), c.state);
    EXPECT_TRUE(mgr().get_tab_missions(tab_->tab_id()).empty());
    // The browser's end of the download ends the mission and its waits.
    mgr()._onDownloadProgress({{"guid", id}, {"state", "canceled"}});
    EXPECT_TRUE(mission->is_done());
    EXPECT_EQ(mission->state(), c.state);
    EXPECT_EQ(mission->wait(false, 0), std::nullopt);
  }
  EXPECT_TRUE(mgr().missions().empty());
  EXPECT_EQ(read_file(folder() / "taken.txt"), "old");
  // The browser answers again after its stop.
  EXPECT_EQ(tab_->run_js("return 1 + 1;").value(), 2);
}

// A begin the policy skips gets its cancel sent without waiting, so the
// browser may still finish the file; a user's cancel of that mission
// meanwhile must not turn it into a cancelled one, whose completion would
// land the file beside the one the policy kept.
TEST_F(BrowserDownloads, ASkippedMissionCancelledByTheUserStillLandsNoFile) {
  browser_->set().download_path(folder());
  fs::create_directories(folder());
  std::ofstream(folder() / "taken.txt") << "old";
  tab_->set().when_download_file_exists("skip");
  const std::string id = guid(8);
  mgr()._onDownloadWillBegin(begin_event(id, "taken.txt"));
  auto mission = mgr().missions().at(id);
  ASSERT_EQ(mission->state(), MissionState::skipped);
  mission->cancel();
  const fs::path guid_file = write_guid_file(id, "new");
  complete_event(id);
  EXPECT_TRUE(mission->is_done());
  EXPECT_EQ(mission->state(), MissionState::skipped);
  EXPECT_EQ(mission->wait(false, 0), std::nullopt);
  EXPECT_FALSE(fs::exists(guid_file));
  EXPECT_FALSE(fs::exists(folder() / "taken_1.txt"));
  EXPECT_EQ(read_file(folder() / "taken.txt"), "old");
  EXPECT_TRUE(mgr().missions().empty());
}

// A mission credited to the tab whose click opened the tab it runs in joins
// that tab's set while it runs and leaves it with its end; one that has ended
// joins no set.
TEST_F(BrowserDownloads, ACreditedMissionJoinsTheTabsSetWhileItRuns) {
  browser_->set().download_path(folder());
  const std::string id = guid(7);
  mgr()._onDownloadWillBegin(begin_event(id, "credited.txt"));
  auto mission = mgr().missions().at(id);
  mgr()._credit_to_tab(mission, "OPENER");
  EXPECT_EQ(mission->from_tab(), "OPENER");
  EXPECT_EQ(mgr().get_tab_missions("OPENER").count(mission), 1u);
  write_guid_file(id, "abc");
  complete_event(id);
  EXPECT_TRUE(mgr().get_tab_missions("OPENER").empty());

  mgr()._credit_to_tab(mission, "LATE");
  EXPECT_EQ(mission->from_tab(), "LATE");
  EXPECT_TRUE(mgr().get_tab_missions("LATE").empty());
}

}  // namespace
