// The click-and-wait operations of the click unit against a real headless
// Chromium and the local test server: clicks that start a download (in the
// tab, in the page object's tab, in a tab they open), open a tab or nothing,
// change the address or the title, and open a file chooser; a disabled button
// for clicks that raise.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <variant>

#include "automation/browser/chromium.h"
#include "automation/browser/chromium_page.h"
#include "automation/browser/chromium_setter.h"
#include "automation/browser/chromium_tab.h"
#include "automation/dual/mix_tab.h"
#include "automation/dual/web_page.h"
#include "automation/elements/chromium_element.h"
#include "automation/errors.h"
#include "automation/functions/settings.h"
#include "automation/units/clicker.h"
#include "automation/units/downloader.h"
#include "tests/automation/browser_test_options.h"
#include "tests/support/http_server.h"
#include "tests/support/work_dir.h"

namespace {

namespace fs = std::filesystem;
using automation::CanNotClickError;
using automation::Chromium;
using automation::ChromiumBase;
using automation::ChromiumElement;
using automation::ChromiumTab;
using automation::DeveduvaZavu;
using automation::DownloadFlag;
using automation::DownloadManager;
using automation::DownloadMission;
using automation::MixTab;
using automation::Settings;
using automation::WaitTimeoutError;
using automation::WebPage;
using browser_testing::launch_options;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string body_of(const std::string& name) { return "content of " + name + "\n"; }

// No title of its own: the title test starts from an empty one.
constexpr const char* kPage = R"(<!DOCTYPE html><html><head></head><body>
<a id=dl href="/file?name=a.txt">download</a>
<a id=dl_blank target=_blank href="/file?name=b.txt">download in a new tab</a>
<button id=off disabled onclick="location.href='/file?name=c.txt'">disabled</button>
<a id=blank target=_blank href="/plain">new tab</a>
<a id=aux href="#">middle</a>
<button id=nothing>nothing</button>
<button id=next onclick="location.href = location.href + '?p=2'">next</button>
<button id=name onclick="document.title = 'named'">name</button>
<input id=files type=file multiple>
<script>
document.addEventListener('auxclick', e => e.preventDefault());
aux.addEventListener('auxclick', () => window.open('/plain'));
</script></body></html>)";

class ClickAndWait : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new testing_support::HttpServer;
    auto& s = server_->server();
    s.Get("/clicks", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kPage, "text/html");
    });
    s.Get("/plain", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><head><title>plain</title></head><body>plain</body></html>",
                      "text/html");
    });
    s.Get("/file", [](const httplib::Request& req, httplib::Response& res) {
      const std::string name = req.get_param_value("name");
      res.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
      res.set_content(body_of(name), "application/octet-stream");
    });
  }
  static void TearDownTestSuite() { delete server_; }

  void SetUp() override {
    Settings::set_language("en");
    browser_ = Chromium::create(launch_options());
    tab_ = browser_->new_tab(url("/clicks"));
  }
  void TearDown() override {
    Settings::set_raise_when_click_failed(false);
    Settings::set_raise_when_wait_failed(false);
    Settings::set_language(std::nullopt);
    if (browser_) browser_->quit(5, true);
  }

  static std::string url(const std::string& path) { return server_->url(path); }
  fs::path folder(const std::string& name) const { return work_.path() / name; }
  DownloadManager& mgr() { return browser_->_dl_mgr(); }
  static std::shared_ptr<ChromiumElement> ele(ChromiumBase& owner, const std::string& loc) {
    auto found = owner.ele(loc).as<ChromiumElement>();
    EXPECT_TRUE(found) << loc;
    return found;
  }
  bool no_flag(const std::string& key) {
    return std::holds_alternative<std::monostate>(mgr().get_flag(key));
  }
  // The mission landed its file with the server's bytes under `name`.
  static void expect_landed(const std::shared_ptr<DownloadMission>& mission, const fs::path& dir,
                            const std::string& name, const std::string& served) {
    ASSERT_TRUE(mission);
    auto path = mission->wait(false, 10);
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, dir / name);
    EXPECT_EQ(read_file(*path), body_of(served));
  }

  // The page object's tab and the dual-mode page's are the browser's own:
  // both wait on the "browser" row, whose folder is lent and given back.
  void page_downloads(ChromiumBase& page, const std::function<void()>& set_folder) {
    set_folder();
    page.get(url("/clicks"));
    auto mission = ele(page, "#dl")->click().to_download(folder("once"));
    ASSERT_TRUE(mission);
    EXPECT_EQ(mission->tab_id(), page.tab_id());  // where it began
    expect_landed(mission, folder("once"), "a.txt", "a.txt");
    EXPECT_EQ(mgr().get_tab_settings("browser").path, folder("out").string());
    EXPECT_TRUE(no_flag("browser"));
  }

  testing_support::WorkDir work_;
  std::shared_ptr<Chromium> browser_;
  std::shared_ptr<ChromiumTab> tab_;
  static inline testing_support::HttpServer* server_ = nullptr;
};

// ---- to_download -------------------------------------------------------------------

TEST_F(ClickAndWait, ToDownloadOnATabGivesItsMissionAndRestoresTheFolder) {
  browser_->set().download_path(folder("out"));
  const std::string id = tab_->tab_id();
  const auto before = mgr().get_tab_settings(id).path;

  auto mission = ele(*tab_, "#dl")->click().to_download(folder("once"), "renamed");
  EXPECT_EQ(mission->tab_id(), id);
  expect_landed(mission, folder("once"), "renamed.txt", "a.txt");
  EXPECT_EQ(mgr().get_tab_settings(id).path, before);
  EXPECT_FALSE(mgr().get_tab_settings(id).rename);  // used by the download
  EXPECT_TRUE(no_flag(id));

  // Without arguments the tab's folder, and a click whose download never
  // begins gives null and leaves no flag that would catch a later one.
  expect_landed(ele(*tab_, "#dl")->click().to_download(), folder("out"), "a.txt", "a.txt");
  EXPECT_FALSE(ele(*tab_, "#nothing")
                   ->click()
                   .to_download(std::nullopt, "unused", std::nullopt, false, false, 1));
  EXPECT_TRUE(no_flag(id));
  EXPECT_EQ(mgr().get_tab_settings(id).rename, "unused");  // a one-time name nobody used stays
}

TEST_F(ClickAndWait, ToDownloadStartsTheManagerInTheWorkingFolderWhenNoneWasSet) {
  EXPECT_FALSE(mgr()._running());
  auto mission = ele(*tab_, "#dl")->click().to_download();
  EXPECT_TRUE(mgr()._running());
  expect_landed(mission, fs::current_path(), "a.txt", "a.txt");
}

TEST_F(ClickAndWait, ToDownloadOnThePageObjectUsesTheBrowserRow) {
  auto page = DeveduvaZavu::create(browser_->address());
  page_downloads(*page, [&] { page->set().download_path(folder("out")); });
}

TEST_F(ClickAndWait, ToDownloadOnTheDualModePageUsesTheBrowserRow) {
  auto page =
      std::dynamic_pointer_cast<WebPage>(WebPage::create("d", std::nullopt, browser_->address()));
  ASSERT_TRUE(page);
  page_downloads(*page, [&] { page->set().download_path(folder("out")); });
}

// A click that raises gives back the folder, the policy and the flag, so the
// next unrelated download is not swallowed by a wait nobody holds.
TEST_F(ClickAndWait, ToDownloadUndoesItsChangesWhenTheClickRaises) {
  browser_->set().download_path(folder("out"));
  tab_->set().when_download_file_exists("overwrite");
  Settings::set_raise_when_click_failed(true);
  const std::string id = tab_->tab_id();
  struct Case {
    std::string what;
    bool new_tab;
    std::string slot;
  };
  for (const Case& c : {Case{"own tab", false, id}, Case{"new tab", true, "browser"}}) {
    SCOPED_TRACE(c.what);
    const auto slot_path = mgr().get_tab_settings(c.slot).path;
    EXPECT_THROW(ele(*tab_, "#off")
                     ->click()
                     .to_download(folder("once"), std::nullopt, std::nullopt, c.new_tab),
                 CanNotClickError);
    EXPECT_EQ(mgr().get_tab_settings(c.slot).path, slot_path);
    EXPECT_EQ(mgr().get_tab_settings("browser").when_file_exists, "rename");
    EXPECT_TRUE(no_flag(c.slot));
  }
  // The tab's next download is its own again.
  Settings::set_raise_when_click_failed(false);
  expect_landed(ele(*tab_, "#dl")->click().to_download(), folder("out"), "a.txt", "a.txt");
  EXPECT_TRUE(no_flag("browser"));
}

// A download that the click starts in a tab it opens: the browser row takes
// the clicking tab's one-time name for it, and the mission is the tab's.
TEST_F(ClickAndWait, ToDownloadInANewTabIsCreditedToTheClickingTab) {
  browser_->set().download_path(folder("out"));
  tab_->set().download_path(folder("tab"));
  tab_->set().download_file_name("moved");
  const std::string id = tab_->tab_id();

  auto mission =
      ele(*tab_, "#dl_blank")->click().to_download(std::nullopt, std::nullopt, std::nullopt, true);
  ASSERT_TRUE(mission);
  EXPECT_EQ(mission->from_tab(), id);
  // The tab's folder was lent to the browser row for it.
  expect_landed(mission, folder("tab"), "moved.txt", "b.txt");
  EXPECT_EQ(mgr().get_tab_settings("browser").path, folder("out").string());
  EXPECT_FALSE(mgr().get_tab_settings(id).rename);
  EXPECT_FALSE(mgr().get_tab_settings("browser").rename);
  EXPECT_TRUE(no_flag("browser"));
}

// ---- for_new_tab and middle --------------------------------------------------------

TEST_F(ClickAndWait, ForNewTabGivesTheOpenedTabOfTheOwnersKind) {
  auto plain = browser_->_new_tab({.url = url("/clicks")}, false);
  auto page = DeveduvaZavu::create(browser_->address());
  page->get(url("/clicks"));
  struct Case {
    std::string what;
    ChromiumBase* owner;
    bool mix;
  };
  for (const Case& c : {Case{"MixTab", tab_.get(), true}, Case{"ChromiumTab", plain.get(), false},
                        Case{"DeveduvaZavu", page.get(), false}}) {
    SCOPED_TRACE(c.what);
    auto opened = ele(*c.owner, "#blank")->click().for_new_tab();
    ASSERT_TRUE(opened);
    EXPECT_NE(opened->tab_id(), c.owner->tab_id());
    EXPECT_EQ(dynamic_cast<MixTab*>(opened.get()) != nullptr, c.mix);
    EXPECT_EQ(opened->wait().url_change("/plain", false, 10), opened.get());
    // The middle click of an element of any owner kind, the page object's too.
    auto aux = ele(*c.owner, "#aux")->click().middle();
    ASSERT_TRUE(aux);
    EXPECT_EQ(dynamic_cast<MixTab*>(aux.get()) != nullptr, c.mix);
  }
}

TEST_F(ClickAndWait, ForNewTabRaisesNoNewTabWhenTheClickOpensNothing) {
  try {
    ele(*tab_, "#nothing")->click().for_new_tab(false, 1);
    ADD_FAILURE() << "no error";
  } catch (const WaitTimeoutError&) {
    ADD_FAILURE() << "the wait's own error without raise_when_wait_failed";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "\nFailed to wait for new tab.\nVersion: 4.1.1.2");
  }
  Settings::set_raise_when_wait_failed(true);
  EXPECT_THROW(ele(*tab_, "#nothing")->click().for_new_tab(false, 1), WaitTimeoutError);
}

// ---- for_url_change and for_title_change ---------------------------------------------

// Without a text, a change is any value other than the one before the click:
// an address that still holds the old one counts, and so does a title set on a
// page that had none.
TEST_F(ClickAndWait, ChangeWithoutTextMeansDiffersFromBefore) {
  const std::string before = *tab_->url();
  EXPECT_TRUE(ele(*tab_, "#next")->click().for_url_change());
  EXPECT_EQ(*tab_->url(), before + "?p=2");

  EXPECT_TRUE(ele(*tab_, "#name")->click().for_title_change());
  EXPECT_EQ(tab_->title(), "named");

  // A click that changes nothing.
  EXPECT_FALSE(ele(*tab_, "#nothing")->click().for_url_change(std::nullopt, false, false, 0.5));
  EXPECT_FALSE(ele(*tab_, "#nothing")->click().for_title_change(std::nullopt, false, false, 0.5));
  Settings::set_raise_when_wait_failed(true);
  EXPECT_THROW(ele(*tab_, "#nothing")->click().for_title_change(std::nullopt, false, false, 0.5),
               WaitTimeoutError);
}

TEST_F(ClickAndWait, ChangeWithTextTestsContainment) {
  EXPECT_TRUE(ele(*tab_, "#next")->click().for_url_change("p=2"));
  // Already contained: true without any change.
  EXPECT_TRUE(ele(*tab_, "#nothing")->click().for_url_change("/clicks"));
  EXPECT_FALSE(ele(*tab_, "#nothing")->click().for_url_change("/clicks", true, false, 0.5));
  EXPECT_TRUE(ele(*tab_, "#name")->click().for_title_change("name"));
  EXPECT_TRUE(ele(*tab_, "#nothing")->click().for_title_change("other", true));
}

// ---- to_upload ---------------------------------------------------------------------

TEST_F(ClickAndWait, ToUploadFillsTheInterceptedChooserWithBothPaths) {
  const fs::path one = work_.write("one.txt", "1");
  const fs::path two = work_.write("two.txt", "2");
  auto input = ele(*tab_, "#files");
  input->click().to_upload(one.string() + "\n" + two.string());
  EXPECT_FALSE(tab_->upload_list() && !tab_->upload_list()->empty());
  EXPECT_EQ(tab_->run_js("return [...files.files].map(f => f.name).join(',');").value(),
            "one.txt,two.txt");
}

}  // namespace
