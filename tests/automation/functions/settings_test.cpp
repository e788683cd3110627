/*
 * Checks the process-wide settings, the language table they select and the search for the data
 * folder. The settings are shared by the whole process and the tests don't restore them, so the
 * tests of start values rely on running before the setters, in the order written here. Where a
 * fresh process is needed, the program runs again: as a death test for the language at start, and
 * as a copy in another folder for data_dir(). Tables are compared by address, since there is one
 * object for each language.
 */
#include "automation/functions/settings.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "automation/functions/data_dir.h"
#include "automation/functions/texts.h"
#include "tests/support/work_dir.h"

extern char** environ;

namespace {

using automation::English;
using automation::Settings;
using automation::Texts;
namespace fs = std::filesystem;

TEST(Settings, StartValues) {
  EXPECT_FALSE(Settings::raise_when_ele_not_found());
  EXPECT_FALSE(Settings::raise_when_click_failed());
  EXPECT_FALSE(Settings::raise_when_wait_failed());
  EXPECT_TRUE(Settings::singleton_tab_obj());
  EXPECT_EQ(Settings::cdp_timeout(), 30.0);
  EXPECT_EQ(Settings::browser_connect_timeout(), 30.0);
  EXPECT_EQ(Settings::auto_handle_alert(), std::nullopt);
}

// The table at start depends on the locale the process starts with, so each
// case runs in a fresh copy of this program.
TEST(Settings, LanguageAtStartFollowsTheLocale) {
  // This style starts the program anew for each case, so the environment set below is in place
  // before the settings come to life. A plain fork would inherit a language that has already been
  // chosen.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* lang;
    bool english;
  } cases[] = {{"en_US.UTF-8", true}, {"zh_CN.UTF-8", false}, {"C", false}, {"fr_FR", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lang);
    // Both variables outrank LANG, and one left over from the shell would decide the result
    // instead of the case.
    unsetenv("LC_ALL");
    unsetenv("LC_CTYPE");
    setenv("LANG", c.lang, 1);
    // The child reports its table through the exit code, 1 for English and 2 for the other one.
    // Zero is left out, so an ordinary successful exit can't pass for an answer.
    EXPECT_EXIT(std::exit(&Settings::_lang() == &English::table() ? 1 : 2),
                ::testing::ExitedWithCode(c.english ? 1 : 2), "");
  }
}

TEST(Settings, SettersStoreTrueByDefaultAndChain) {
  Settings::set_raise_when_ele_not_found();
  Settings::set_raise_when_click_failed();
  Settings::set_singleton_tab_obj(false);
  // Setters can be chained, and a flag setter without an argument stores true.
  Settings::set_cdp_timeout(5).set_raise_when_wait_failed();
  EXPECT_TRUE(Settings::raise_when_ele_not_found());
  EXPECT_TRUE(Settings::raise_when_click_failed());
  EXPECT_TRUE(Settings::raise_when_wait_failed());
  EXPECT_FALSE(Settings::singleton_tab_obj());
  EXPECT_EQ(Settings::cdp_timeout(), 5.0);

  Settings::set_singleton_tab_obj()
      .set_raise_when_wait_failed(false)
      .set_browser_connect_timeout(0.25)
      .set_cdp_timeout(-1);
  EXPECT_TRUE(Settings::singleton_tab_obj());
  EXPECT_FALSE(Settings::raise_when_wait_failed());
  EXPECT_EQ(Settings::browser_connect_timeout(), 0.25);
  EXPECT_EQ(Settings::cdp_timeout(), -1.0);  // stored as given
}

TEST(Settings, AutoHandleAlertHasThreeStates) {
  Settings::set_auto_handle_alert();
  // Comparing an optional with a bool also requires that a value is present, so "not set" can't be
  // taken for false further down.
  EXPECT_EQ(Settings::auto_handle_alert(), true);
  Settings::set_auto_handle_alert(false);
  EXPECT_EQ(Settings::auto_handle_alert(), false);
  Settings::set_auto_handle_alert(std::nullopt);
  EXPECT_EQ(Settings::auto_handle_alert(), std::nullopt);
}

TEST(Settings, SetLanguageSwitchesTablesAndKeepsThemOnABadCode) {
  Settings::set_language("EN");
  EXPECT_EQ(&Settings::_lang(), &English::table());
  Settings::set_language("Cn");
  EXPECT_EQ(&Settings::_lang(), &Texts::table());
  Settings::set_language("en");
  // The code is checked before anything is stored, so a refused name leaves the English table in
  // place.
  EXPECT_THROW(Settings::set_language("english"), std::invalid_argument);
  EXPECT_EQ(&Settings::_lang(), &English::table());

  unsetenv("LC_ALL");
  unsetenv("LC_CTYPE");
  setenv("LANG", "zh_CN.UTF-8", 1);
  // The locale is read when nullopt is passed, so the environment set just above decides, and not
  // the one from program start.
  Settings::set_language(std::nullopt);
  EXPECT_EQ(&Settings::_lang(), &Texts::table());
}

TEST(Settings, SuffixesListStartsInTheDataFolder) {
  const std::string path = Settings::suffixes_list();
  EXPECT_TRUE(fs::path(path).is_absolute()) << path;
  EXPECT_EQ(path.find('\\'), std::string::npos);
  EXPECT_EQ(fs::path(path), fs::absolute(automation::data_dir() / "functions" / "suffixes.dat"));
  // The shipped copy of the public suffix list.
  std::ifstream in(path);
  // The extra parentheses keep this from being read as the declaration of a function.
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The line breaks on both sides make sure that "com" is a whole line and not a piece of a longer
  // entry.
  EXPECT_NE(content.find("\ncom\n"), std::string::npos);
}

TEST(Settings, SetSuffixesListMakesPathsAbsoluteWithSlashes) {
  testing_support::WorkDir work;
  const std::string cwd = fs::current_path().string();
  // A relative path is put behind the current folder without being tidied, so "../x/./list.dat"
  // keeps its dots. Backslashes become slashes, and the file doesn't have to exist.
  const struct {
    fs::path given;
    std::string stored;
  } cases[] = {
      {"data/suffixes.dat", cwd + "/data/suffixes.dat"},
      {"../x/./list.dat", cwd + "/../x/./list.dat"},
      {"/srv/lists\\public\\suffixes.dat", "/srv/lists/public/suffixes.dat"},
      {"/no/such/file.dat", "/no/such/file.dat"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given.string());
    EXPECT_EQ(Settings::set_suffixes_list(c.given).suffixes_list(), c.stored);
  }
}

TEST(Settings, ReadsWhileAnotherThreadSets) {
  // A reader may run before the first write, and an earlier test leaves -1 behind, which would
  // fall outside the range the readers check.
  Settings::set_cdp_timeout(0);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; !stop.load(); ++i) {
      // i % 7 stays between 0 and 6, which is the range the readers accept.
      Settings::set_cdp_timeout(i % 7)
          .set_raise_when_click_failed(i % 2 == 0)
          .set_auto_handle_alert(i % 3 == 0 ? std::optional<bool>() : std::optional<bool>(i % 2))
          .set_language(i % 2 ? "en" : "cn")
          .set_suffixes_list(i % 2 ? "/a/b.dat" : "/c/d.dat");
    }
  });
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([] {
      for (int i = 0; i < 2000; ++i) {
        const double t = Settings::cdp_timeout();
        EXPECT_TRUE(t >= 0 && t < 7);
        (void)Settings::raise_when_click_failed();
        (void)Settings::auto_handle_alert();
        const std::string tip = Settings::_lang().get("TIP");
        EXPECT_TRUE(tip == "Tip" || tip == "提示") << tip;
        const std::string list = Settings::suffixes_list();
        EXPECT_TRUE(list == "/a/b.dat" || list == "/c/d.dat" || list.ends_with("suffixes.dat"));
      }
    });
  }
  // The readers are joined first, so the writer stays active for as long as they read. Only then
  // is it told to stop.
  for (auto& r : readers) r.join();
  stop = true;
  writer.join();
}

// Run as a copy of this program placed elsewhere: writes what data_dir() found
// to the file that REELHARBOR_TEST_REPORT names.
TEST(DataDir, IsAbsoluteAndReportsItself) {
  EXPECT_TRUE(automation::data_dir().is_absolute());
  // Without the variable, as in an ordinary run, only the check above takes place.
  if (const char* report = std::getenv("REELHARBOR_TEST_REPORT")) {
    std::ofstream(report) << automation::data_dir().string();
  }
}

TEST(DataDir, PrefersTheFolderBesideTheProgram) {
  testing_support::WorkDir work;
  const fs::path program = work.path() / "bin" / "program";
  fs::create_directories(program.parent_path());
  // The link names the binary that is running, so the copy contains these same tests but looks for
  // its data beside its own place.
  fs::copy_file(fs::read_symlink("/proc/self/exe"), program);

  const auto run = [&]() -> std::string {
    const fs::path report = work.path() / "report.txt";
    // A report left by the first run would otherwise be read again if the second run wrote none.
    fs::remove(report);
    std::vector<std::string> env_text = {"REELHARBOR_TEST_REPORT=" + report.string()};
    std::vector<char*> env;
    // The pointers lead into env_text, which must stay alive and unchanged until the program has
    // been started.
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    std::string path = program.string(),
                filter = "--gtest_filter=DataDir.IsAbsoluteAndReportsItself";
    char* argv[] = {path.data(), filter.data(), nullptr};
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv, env.data()), 0);
    int status = 0;
    // The report is complete only after the child has ended.
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::ifstream in(report);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };

  // There is no folder beside the copy yet, so the source folder fixed at build time is used.
  EXPECT_EQ(fs::path(run()), fs::absolute(REELHARBOR_SOURCE_DATA_DIR));
  fs::create_directory(program.parent_path() / "automation");
  // An empty folder is enough to win: its existence counts, not its contents.
  EXPECT_EQ(fs::path(run()), program.parent_path() / "automation");
}

}  // namespace
