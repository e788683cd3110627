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
#include <thread>
#include <variant>
#include <vector>

#include "automation/browser/chromium.h"
#include "automation/browser/chromium_page.h"
#include "automation/browser/chromium_setter.h"
#include "automation/browser/chromium_tab.h"
#include "automation/dual/mix_tab.h"
#include "automation/dual/web_page.h"
#include "automation/elements/chromium_element.h"
#include "automation/errors.h"
#include "automation/functions/settings.h"
#include "automation/tab/chromium_frame.h"
#include "automation/units/clicker.h"
#include "automation/units/downloader.h"
#include "tests/automation/browser_test_options.h"
#include "tests/support/eventually.h"
#include "tests/support/http_server.h"
#include "tests/support/work_dir.h"

namespace {

namespace fs = std::filesystem;
using automation::CanNotClickError;
using automation::Chromium;
using automation::ChromiumBase;
using automation::ChromiumElement;
using automation::ChromiumFrame;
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
    // The click page twice: in a frame of the same site and in one of
    // another site ("localhost"), which runs in a process of its own.
    s.Get("/framed", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(
          "<html><body><iframe id=same src=\"/clicks\"></iframe>"
          "<iframe id=cross src=\"http://localhost:" +
              std::to_string(server_->port()) + "/clicks\"></iframe></body></html>",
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

// ---- owners of every kind, frames and threads ----------------------------------------

// A click's download of a tab that finds the file there already follows the
// tab's policy, also when it is filed under the browser row for a tab the
// click opens; the tab keeps its policy and the browser row gets its own back.
TEST_F(ClickAndWait, ToDownloadFollowsAndKeepsTheTabsPolicyForAnExistingFile) {
  browser_->set().download_path(folder("out"));
  tab_->set().download_path(folder("tab"));
  tab_->set().when_download_file_exists("overwrite");
  const std::string id = tab_->tab_id();
  struct Case {
    std::string what;
    std::string link;
    bool new_tab;
    std::string file;
  };
  for (const Case& c : {Case{"in the tab", "#dl", false, "a.txt"},
                        Case{"in a tab it opens", "#dl_blank", true, "b.txt"}}) {
    SCOPED_TRACE(c.what);
    work_.write("tab/" + c.file, "old");
    auto mission = ele(*tab_, c.link)
                       ->click()
                       .to_download(std::nullopt, std::nullopt, std::nullopt, c.new_tab);
    ASSERT_TRUE(mission);
    EXPECT_EQ(mission->_overwrite(), std::optional<bool>(true));
    expect_landed(mission, folder("tab"), c.file, c.file);
    EXPECT_EQ(mgr().get_tab_settings(id).when_file_exists, "overwrite");
    EXPECT_EQ(mgr().get_tab_settings("browser").when_file_exists, "rename");
    EXPECT_EQ(mgr().get_tab_settings("browser").path, folder("out").string());
    EXPECT_TRUE(no_flag(id));
    EXPECT_TRUE(no_flag("browser"));
  }
}

// The tab's claim on downloads in the tabs it opens lasts for its own click:
// afterwards a download in a tab it opens is the browser's, in the browser
// row's folder, and credited to no tab.
TEST_F(ClickAndWait, AfterAClickToDownloadTheTabNoLongerClaimsTheTabsItOpens) {
  browser_->set().download_path(folder("out"));
  tab_->set().download_path(folder("tab"));
  expect_landed(ele(*tab_, "#dl")->click().to_download(), folder("tab"), "a.txt", "a.txt");

  automation::MissionWait begun = automation::MissionWait::timed_out();
  std::thread waiter([&] { begun = browser_->wait().download_begin(10); });
  EXPECT_TRUE(testing_support::eventually([&] { return !no_flag("browser"); }));
  ele(*tab_, "#dl_blank")->click().left();
  waiter.join();
  ASSERT_TRUE(begun);
  EXPECT_EQ(begun.mission()->from_tab(), std::nullopt);
  expect_landed(begun.mission(), folder("out"), "b.txt", "b.txt");
}

// A tab object of the page object's own tab: the browser files that tab's
// downloads under the browser row, and its click waits there for them.
TEST_F(ClickAndWait, ATabObjectOfThePageObjectsTabGetsTheDownloadOfItsClick) {
  auto page = DeveduvaZavu::create(browser_->address());
  page->set().download_path(folder("out"));
  page->get(url("/clicks"));
  std::shared_ptr<ChromiumTab> same = browser_->get_tab(page->tab_id());
  ASSERT_TRUE(same);
  auto mission = ele(*same, "#dl")
                     ->click()
                     .to_download(folder("once"), std::nullopt, std::nullopt, false, false, 10);
  expect_landed(mission, folder("once"), "a.txt", "a.txt");
  EXPECT_EQ(mgr().get_tab_settings("browser").path, folder("out").string());
  EXPECT_TRUE(no_flag("browser"));
  EXPECT_TRUE(no_flag(page->tab_id()));

  // Its download in a tab it opens is the browser row's, as any tab's is.
  auto opened = ele(*same, "#dl_blank")
                    ->click()
                    .to_download(std::nullopt, std::nullopt, std::nullopt, true, false, 10);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->from_tab(), page->tab_id());
  expect_landed(opened, folder("out"), "b.txt", "b.txt");
}

// Two threads click to download in two tabs at once: each download lands in
// the folder and under the name its own click gave, and is its own tab's.
TEST_F(ClickAndWait, TwoTabsClickingToDownloadAtOnceKeepTheirOwnSettings) {
  browser_->set().download_path(folder("out"));
  auto other = browser_->new_tab(url("/clicks"));
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    struct Side {
      std::shared_ptr<ChromiumTab> tab;
      std::string name;
      std::shared_ptr<DownloadMission> mission;
    };
    std::vector<Side> sides{{tab_, "first" + std::to_string(round), nullptr},
                            {other, "second" + std::to_string(round), nullptr}};
    std::vector<std::thread> threads;
    for (Side& side : sides) {
      threads.emplace_back([&side, this] {
        auto link = side.tab->ele("#dl").as<ChromiumElement>();
        if (link) side.mission = link->click().to_download(folder(side.name), side.name);
      });
    }
    for (auto& t : threads) t.join();
    for (const Side& side : sides) {
      SCOPED_TRACE(side.name);
      ASSERT_TRUE(side.mission);
      EXPECT_EQ(side.mission->tab_id(), side.tab->tab_id());
      expect_landed(side.mission, folder(side.name), side.name + ".txt", "a.txt");
      const auto row = mgr().get_tab_settings(side.tab->tab_id());
      EXPECT_EQ(row.path, folder("out").string());
      EXPECT_FALSE(row.rename);
      EXPECT_TRUE(no_flag(side.tab->tab_id()));
    }
  }
}

// The tabs, the page object and the dual-mode page, with a frame of their own
// site and one of another site that runs in a process of its own.
class ClickAndWaitInFrames : public ClickAndWait {
 protected:
  void SetUp() override {
    Settings::set_language("en");
    auto options = launch_options();
    options->set_argument("--site-per-process");
    browser_ = Chromium::create(options);
    tab_ = browser_->new_tab(url("/framed"));
  }

  std::shared_ptr<ChromiumFrame> frame_in(ChromiumBase& owner, const std::string& which) {
    auto frame = owner.get_frame(which, 10).as<ChromiumFrame>();
    EXPECT_TRUE(frame) << which;
    if (frame) {
      EXPECT_EQ(frame->_is_diff_domain(), which == "#cross") << which;
    }
    return frame;
  }

  // A click in either frame downloads as a click of the frame's tab does:
  // under the browser row for a page, under the tab's own row for a tab.
  void frame_downloads(ChromiumBase& owner) {
    owner.get(url("/framed"));
    const std::string slot = owner._is_page_object() ? "browser" : owner.tab_id();
    const auto before = mgr().get_tab_settings(slot).path;
    for (const std::string& which : {std::string("#same"), std::string("#cross")}) {
      SCOPED_TRACE(which);
      auto frame = frame_in(owner, which);
      ASSERT_TRUE(frame);
      const std::string once = owner.tab_id() + "_" + which.substr(1);
      auto mission = ele(*frame, "#dl")
                         ->click()
                         .to_download(folder(once), std::nullopt, std::nullopt, false, false, 10);
      expect_landed(mission, folder(once), "a.txt", "a.txt");
      EXPECT_EQ(mgr().get_tab_settings(slot).path, before);
      EXPECT_TRUE(no_flag(slot));
      EXPECT_TRUE(no_flag("browser"));
    }
  }

  // The tab a click in either frame opens is of the kind the frame's tab
  // opens.
  void frame_opens(ChromiumBase& owner, bool mix) {
    owner.get(url("/framed"));
    for (const std::string& which : {std::string("#same"), std::string("#cross")}) {
      SCOPED_TRACE(which);
      auto frame = frame_in(owner, which);
      ASSERT_TRUE(frame);
      auto opened = ele(*frame, "#blank")->click().for_new_tab();
      ASSERT_TRUE(opened);
      EXPECT_EQ(dynamic_cast<MixTab*>(opened.get()) != nullptr, mix);
      EXPECT_EQ(opened->wait().url_change("/plain", false, 10), opened.get());
      auto aux = ele(*frame, "#aux")->click().middle();
      ASSERT_TRUE(aux);
      EXPECT_EQ(dynamic_cast<MixTab*>(aux.get()) != nullptr, mix);
    }
  }
};

TEST_F(ClickAndWaitInFrames, ATabsFramesDownloadAndOpenTabsAsTheTabDoes) {
  browser_->set().download_path(folder("out"));
  auto plain = browser_->_new_tab({.url = url("/framed")}, false);
  frame_downloads(*tab_);
  frame_downloads(*plain);
  frame_opens(*tab_, true);
  frame_opens(*plain, false);
}

TEST_F(ClickAndWaitInFrames, ThePageObjectsFramesDownloadUnderTheBrowserRow) {
  auto page = DeveduvaZavu::create(browser_->address());
  page->set().download_path(folder("out"));
  frame_downloads(*page);
  frame_opens(*page, false);
}

TEST_F(ClickAndWaitInFrames, TheDualModePagesFramesDownloadUnderTheBrowserRow) {
  auto page =
      std::dynamic_pointer_cast<WebPage>(WebPage::create("d", std::nullopt, browser_->address()));
  ASSERT_TRUE(page);
  page->set().download_path(folder("out"));
  frame_downloads(*page);
  // The dual-mode page opens plain tabs, from its frames as from itself.
  frame_opens(*page, false);
  ChromiumBase& base = *page;
  base.get(url("/clicks"));
  auto opened = ele(base, "#blank")->click().for_new_tab();
  ASSERT_TRUE(opened);
  EXPECT_EQ(dynamic_cast<MixTab*>(opened.get()), nullptr);
}

}  // namespace
