#include "automation/launch/browser_search.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "common/errors.h"
#include "tests/support/work_dir.h"

namespace {

namespace fs = std::filesystem;

// Runs a test with PATH set to folders of its own and puts the old one back.
class BrowserSearch : public ::testing::Test {
 protected:
  BrowserSearch() {
    if (const char* p = std::getenv("PATH")) old_path_ = p;
  }
  ~BrowserSearch() override { setenv("PATH", old_path_.c_str(), 1); }

  void set_path(const std::string& value) { setenv("PATH", value.c_str(), 1); }

  // A fake program: a file with the given permissions.
  fs::path program(const std::string& relative, bool executable = true) {
    const fs::path p = work.write(relative, "#!/bin/sh\nexit 0\n");
    fs::permissions(p, executable ? fs::perms::owner_all : fs::perms::owner_read);
    return p;
  }

  static bool linux_fixed_path_exists() {
    for (const char* p : {"/usr/bin/google-chrome", "/opt/google/chrome/google-chrome",
                          "/usr/lib/chromium-browser/chromium-browser"}) {
      if (fs::exists(p)) return true;
    }
    return false;
  }

  testing_support::WorkDir work;
  std::string old_path_;
};

TEST_F(BrowserSearch, ProgramNamesAreTriedInOrderBeforeTheFoldersOfPath) {
  program("a/google-chrome");
  const fs::path chromium = program("b/chromium");
  set_path((work.path() / "a").string() + ":" + (work.path() / "b").string());
  EXPECT_EQ(automation::get_chrome_path(std::nullopt), chromium.string());

  const fs::path chrome = program("b/chrome");
  EXPECT_EQ(automation::get_chrome_path(std::nullopt), chrome.string());
}

TEST_F(BrowserSearch, OnlyExecutableFilesOnPathCount) {
  program("a/chrome", /*executable=*/false);
  fs::create_directories(work.path() / "a" / "chromium");
  const fs::path beta = program("b/google-chrome-beta");
  set_path((work.path() / "a").string() + ":" + (work.path() / "b").string());
  EXPECT_EQ(automation::get_chrome_path(std::nullopt), beta.string());
}

TEST_F(BrowserSearch, NothingFoundIsNoneNotAnError) {
  fs::create_directories(work.path() / "empty");
  set_path((work.path() / "empty").string());
  if (linux_fixed_path_exists()) GTEST_SKIP() << "a browser is installed at a fixed place";
  EXPECT_EQ(automation::get_chrome_path(std::nullopt), std::nullopt);
  EXPECT_EQ(automation::get_chrome_path(std::string()), std::nullopt);
  for (const char* other : {"darwin", "macos", "freebsd", "windows"}) {
    SCOPED_TRACE(other);
    EXPECT_EQ(automation::get_chrome_path_on(std::nullopt, other), std::nullopt);
  }
}

TEST_F(BrowserSearch, AConfiguredExistingFileComesFirstWhateverItIs) {
  const fs::path on_path = program("bin/chromium");
  set_path((work.path() / "bin").string());
  const fs::path configured = work.write("not-a-browser.txt", "text");
  fs::create_directories(work.path() / "a-folder");

  const struct {
    const char* name;
    std::string browser_path;
    std::string expected;
  } cases[] = {
      {"an existing file", configured.string(), configured.string()},
      {"a folder is passed over", (work.path() / "a-folder").string(), on_path.string()},
      {"a missing file is passed over", (work.path() / "missing").string(), on_path.string()},
      {"an empty value is passed over", "", on_path.string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path ini =
        work.write("configs.ini", "[chromium_options]\nbrowser_path = " + c.browser_path + "\n");
    EXPECT_EQ(automation::get_chrome_path(ini.string()), c.expected);
  }
}

TEST_F(BrowserSearch, TheConfigurationIsOnlyReadWhenItExists) {
  const fs::path on_path = program("bin/chromium");
  set_path((work.path() / "bin").string());
  EXPECT_EQ(automation::get_chrome_path((work.path() / "missing.ini").string()), on_path.string());

  // A file that is read must have the section.
  const fs::path ini = work.write("other.ini", "[paths]\ntmp_path = x\n");
  EXPECT_THROW(automation::get_chrome_path(ini.string()), common::NoSectionError);
}

TEST_F(BrowserSearch, WindowsLooksForChromeExeInEachFolderOfPathEmptyPiecesIncluded) {
  fs::create_directories(work.path() / "a");
  fs::create_directories(work.path() / "b");
  const std::string a = (work.path() / "a").string();
  const std::string b = (work.path() / "b").string();
  set_path(a + ";" + b + ";");
  EXPECT_EQ(automation::get_chrome_path_on(std::nullopt, "windows"), std::nullopt);

  work.write("chrome.exe", "");  // in the working folder: the empty piece
  EXPECT_EQ(automation::get_chrome_path_on(std::nullopt, "windows"), "chrome.exe");

  work.write("b/chrome.exe", "");
  EXPECT_EQ(automation::get_chrome_path_on(std::nullopt, "windows"),
            (fs::path(b) / "chrome.exe").string());
}

}  // namespace
