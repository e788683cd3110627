#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "automation/configs/chromium_options.h"
#include "automation/errors.h"
#include "automation/functions/settings.h"
#include "automation/launch/browser.h"
#include "common/json_text.h"
#include "os/net.h"
#include "os/process.h"
#include "tests/support/http_server.h"
#include "tests/support/work_dir.h"

namespace {

namespace fs = std::filesystem;
using automation::ChromiumOptions;
using automation::LaunchUserPath;
using Kind = automation::LaunchUserPath::Kind;

std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> lines_of(const fs::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

bool has_text(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A local port on which nothing listens (at the moment of asking).
int free_port() {
  testing_support::HttpServer probe;
  return probe.port();
}

// An option set that reads no configuration file, for a browser on `port`.
ChromiumOptions options_on(int port) {
  ChromiumOptions opts(false);
  opts.set_local_port(port);
  return opts;
}

class Launch : public ::testing::Test {
 protected:
  Launch() {
    automation::Settings::set_language("en");
    automation::Settings::set_browser_connect_timeout(1);
    if (const char* p = std::getenv("PATH")) old_path_ = p;
  }
  ~Launch() override {
    automation::Settings::set_browser_connect_timeout(30);
    setenv("PATH", old_path_.c_str(), 1);
  }

  // The private folder of `port` under the temporary folder.
  fs::path private_folder(int port) const {
    return work.path() / "tmp" / "CorvanePage" / "userData" / std::to_string(port);
  }

  // A fake browser on PATH that writes its arguments, one a line, to `log`.
  fs::path fake_browser(const std::string& name, const fs::path& log) {
    const std::string script = "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '" +
                               log.string() + ".part' && /bin/mv '" + log.string() + ".part' '" +
                               log.string() + "'\n";
    const fs::path p = work.write("fakes/" + name, script);
    fs::permissions(p, fs::perms::owner_all);
    setenv("PATH", (work.path() / "fakes").c_str(), 1);
    return p;
  }

  static void wait_for_file(const fs::path& file) {
    for (int i = 0; i < 500 && !fs::exists(file); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  testing_support::WorkDir work;
  std::string old_path_;
};

// ----- command line and user-data folder -----

TEST_F(Launch, DefaultSetGetsAPrivateFolderPerPort) {
  ChromiumOptions opts(false);
  const std::vector<std::string> own = opts.arguments();
  const auto launch = automation::get_launch_args(opts);
  const fs::path folder = private_folder(9222);

  std::vector<std::string> expected = own;
  expected.push_back("--user-data-dir=" + folder.string());
  EXPECT_EQ(launch.result, expected);
  EXPECT_EQ(launch.user_path.kind, Kind::private_folder);
  EXPECT_EQ(launch.user_path.folder, folder);
  ASSERT_TRUE(fs::is_directory(folder));
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The option set now names the folder, so a second call makes none and
  // gives the same switches.
  EXPECT_EQ(opts.user_data_path(), folder.string());
  EXPECT_TRUE(contains(opts.arguments(), "--user-data-dir=" + folder.string()));
  const auto again = automation::get_launch_args(opts);
  EXPECT_EQ(again.result, expected);
  EXPECT_EQ(again.user_path.folder, folder);
}

TEST_F(Launch, ThePrivateFolderFollowsTheAddressAndTheTemporaryPath) {
  const struct {
    const char* name;
    std::string address;
    std::optional<std::string> tmp_path;
    fs::path folder;
  } cases[] = {
      {"port of the address", "127.0.0.1:9333", std::nullopt, private_folder(9333)},
      {"an address without a colon", "9444", std::nullopt,
       work.path() / "tmp" / "CorvanePage" / "userData" / "9444"},
      {"an empty address", "", std::nullopt,
       work.path() / "tmp" / "CorvanePage" / "userData" / "0"},
      {"a temporary path of the set", "127.0.0.1:9555", "base",
       work.path() / "base" / "userData" / "9555"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChromiumOptions opts(false);
    if (c.address.empty())
      opts.auto_port(false);
    else
      opts.set_address(c.address);
    if (c.tmp_path) opts.set_tmp_path(*c.tmp_path);
    const auto launch = automation::get_launch_args(opts);
    EXPECT_EQ(launch.user_path.folder, c.folder);
    EXPECT_TRUE(fs::is_directory(c.folder));
    EXPECT_TRUE(contains(launch.result, "--user-data-dir=" + c.folder.string()));
  }
}

// A TMPDIR or tmp_path reached through this user's own link is followed; a
// link that another user owns is refused, as is a link in place of the folder.
TEST_F(Launch, ThePrivateFolderMayBeReachedThroughTheUsersOwnLink) {
  const fs::path real = work.path() / "real";
  fs::create_directories(real / "tmp");
  fs::create_directory_symlink(real / "tmp", work.path() / "linked_tmp");
  fs::create_directory_symlink(real, work.path() / "linked_base");
  const std::string saved_tmp = std::getenv("TMPDIR");
  ::setenv("TMPDIR", (work.path() / "linked_tmp").c_str(), 1);
  struct Restore {
    std::string value;
    ~Restore() { ::setenv("TMPDIR", value.c_str(), 1); }
  } restore{saved_tmp};

  const auto launch_with = [](std::optional<std::string> tmp_path) {
    ChromiumOptions opts(false);
    opts.set_address("127.0.0.1:9333");
    if (tmp_path) opts.set_tmp_path(*tmp_path);
    return automation::get_launch_args(opts);
  };
  EXPECT_TRUE(fs::is_directory(launch_with(std::nullopt).user_path.folder));
  EXPECT_TRUE(fs::is_directory(real / "tmp" / "CorvanePage" / "userData" / "9333"));
  const std::string via_base = (work.path() / "linked_base" / "given").string();
  EXPECT_TRUE(fs::is_directory(launch_with(via_base).user_path.folder));
  EXPECT_TRUE(fs::is_directory(real / "given" / "userData" / "9333"));

  // The folder itself a link: refused, whoever owns it.
  fs::create_directories(real / "elsewhere");
  fs::create_directories(real / "tmp2" / "CorvanePage" / "userData");
  fs::create_directory_symlink(real / "elsewhere",
                               real / "tmp2" / "CorvanePage" / "userData" / "9333");
  ::setenv("TMPDIR", (real / "tmp2").c_str(), 1);
  EXPECT_THROW(launch_with(std::nullopt), fs::filesystem_error);

  if (::geteuid() != 0) return;  // handing a link to another user needs root
  ASSERT_EQ(::lchown((work.path() / "linked_base").c_str(), 65534, 65534), 0);
  try {
    launch_with((work.path() / "linked_base" / "other").string());
    ADD_FAILURE() << "followed another user's link";
  } catch (const fs::filesystem_error& e) {
    EXPECT_EQ(e.code(), std::errc::permission_denied);
    EXPECT_STREQ(e.what(), fs::filesystem_error("refusing a folder reached through a symbolic link",
                                                work.path() / "linked_base", e.code())
                               .what());
  }
  EXPECT_FALSE(fs::exists(real / "other"));
}

TEST_F(Launch, SwitchesOfTheSetAreKeptDroppedOrRewritten) {
  const fs::path cwd = work.path();
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    bool system_user_path;
    std::vector<std::string> result;
    Kind kind;
  } cases[] = {
      {"a relative folder of the caller becomes absolute",
       {"--a", "--user-data-dir=prof/./x/", "--b"},
       false,
       {"--a", "--user-data-dir=" + (cwd / "prof" / "x").string(), "--b"},
       Kind::given},
      {"'..' stays as written",
       {"--user-data-dir=../p"},
       false,
       {"--user-data-dir=" + (cwd / ".." / "p").string()},
       Kind::given},
      {"a bare switch names the working folder",
       {"--user-data-dir"},
       false,
       {"--user-data-dir=" + cwd.string()},
       Kind::given},
      {"an empty value names the working folder",
       {"--user-data-dir="},
       false,
       {"--user-data-dir=" + cwd.string()},
       Kind::given},
      {"the system profile keeps the switch as it is",
       {"--user-data-dir=prof"},
       true,
       {"--user-data-dir=prof"},
       Kind::system_profile},
      {"the system profile gets no folder", {"--x"}, true, {"--x"}, Kind::system_profile},
      {"port and extension switches of the set are dropped, duplicates collapse",
       {"--remote-debugging-port=1234", "--x", "--load-extension=/e",
        "--disable-extensions-except=/e", "--x", "--user-data-dir=/p"},
       false,
       {"--x", "--user-data-dir=/p"},
       Kind::given},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChromiumOptions opts(false);
    opts.clear_arguments();
    for (const auto& a : c.arguments) opts.arguments().push_back(a);
    opts.use_system_user_path(c.system_user_path);
    const auto launch = automation::get_launch_args(opts);
    EXPECT_EQ(launch.result, c.result);
    EXPECT_EQ(launch.user_path.kind, c.kind);
    // A folder of the caller is not recorded as the set's own.
    EXPECT_FALSE(opts.user_data_path().has_value());
    EXPECT_FALSE(fs::exists(work.path() / "tmp" / "CorvanePage"));
  }
}

TEST_F(Launch, AUserAgentSwitchIsMarked) {
  ChromiumOptions opts(false);
  EXPECT_FALSE(opts._ua_set);
  opts.set_user_agent("Mozilla/5.0 test agent");
  const auto launch = automation::get_launch_args(opts);
  EXPECT_TRUE(opts._ua_set);
  EXPECT_TRUE(contains(launch.result, "--user-agent=Mozilla/5.0 test agent"));
}

TEST_F(Launch, ExtensionFoldersBecomeTheTwoExtensionSwitches) {
  fs::create_directories(work.path() / "ext1");
  fs::create_directories(work.path() / "ext2");
  ChromiumOptions opts(false);
  opts.add_extension("ext1");
  opts.add_extension((work.path() / "ext1").string());
  opts.add_extension("ext2");
  const auto launch = automation::get_launch_args(opts);
  const std::string exts = (work.path() / "ext1").string() + "," + (work.path() / "ext2").string();
  ASSERT_GE(launch.result.size(), 2u);
  EXPECT_EQ(launch.result[launch.result.size() - 2], "--disable-extensions-except=" + exts);
  EXPECT_EQ(launch.result.back(), "--load-extension=" + exts);
}

TEST_F(Launch, ExtensionsThatAreNotFoldersAreRefused) {
  work.write("packed.crx", "zip");
  {
    ChromiumOptions opts(false);
    opts.add_extension("packed.crx");
    try {
      automation::get_launch_args(opts);
      FAIL() << "no error";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), "\nThe plugin needs to be decompressed into a folder：" +
                                           (work.path() / "packed.crx").string() +
                                           "\nVersion: 4.1.1.2");
    }
  }
  {
    ChromiumOptions opts(false);
    opts.add_extension("missing-ext");
    try {
      automation::get_launch_args(opts);
      FAIL() << "no error";
    } catch (const fs::filesystem_error& e) {
      EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
      EXPECT_EQ(e.path1(), "missing-ext");
      EXPECT_STREQ(e.what(),
                   fs::filesystem_error(
                       "\nThe plug-in path does not exist.\nPath: missing-ext\nVersion: 4.1.1.2",
                       e.path1(), e.code())
                       .what());
    }
  }
}

// ----- attaching -----

TEST_F(Launch, AnAddressMustBeHostAndPort) {
  for (const char* address : {"127.0.0.1", "127.0.0.1:1:2"}) {
    SCOPED_TRACE(address);
    ChromiumOptions opts(false);
    opts.set_address(address);
    EXPECT_THROW(automation::connect_browser(opts), std::invalid_argument);
  }
  ChromiumOptions opts(false);
  opts.set_address("127.0.0.1:port");
  EXPECT_THROW(automation::connect_browser(opts), std::invalid_argument);
}

TEST_F(Launch, AttachingToAnAnsweringBrowserWritesNothing) {
  testing_support::HttpServer server;
  int requests = 0;
  server.server().Get("/json", [&](const httplib::Request& req, httplib::Response& res) {
    ++requests;
    EXPECT_EQ(req.get_header_value("Connection"), "close");
    // Not ready at first: only a worker, then an answer without a type.
    if (requests == 1)
      res.set_content(R"([{"type": "service_worker"}])", "application/json");
    else if (requests == 2)
      res.set_content(R"([{"id": "x"}, {"type": "page"}])", "application/json");
    else
      res.set_content(R"([{"type": "other"}, {"type": "page"}])", "application/json");
  });
  for (const char* host : {"127.0.0.1", "localhost", "http://localhost", "https://127.0.0.1"}) {
    SCOPED_TRACE(host);
    requests = 0;
    ChromiumOptions opts(false);
    opts.set_argument("--no-such-switch");
    opts.set_address(std::string(host) + ":" + std::to_string(server.port()));
    EXPECT_TRUE(automation::connect_browser(opts));
    EXPECT_EQ(requests, 3);
    EXPECT_FALSE(opts.user_data_path().has_value());
  }
  EXPECT_FALSE(fs::exists(work.path() / "tmp" / "CorvanePage"));
}

TEST_F(Launch, APortHeldByAnotherProgramGivesTheBrowserConnectError) {
  testing_support::HttpServer server;  // answers 404 to "/json"
  const std::string port = std::to_string(server.port());
  ChromiumOptions opts = options_on(server.port());
  const auto start = std::chrono::steady_clock::now();
  try {
    automation::connect_browser(opts);
    FAIL() << "no error";
  } catch (const automation::BrowserConnectError& e) {
    EXPECT_EQ(std::string(e.what()), "\nBrowser connect failed, check whether the port " + port +
                                         " is a browser and \"--remote-debugging-port=" + port +
                                         "\" startup item is added.\nAddress: 127.0.0.1:" + port +
                                         "\nVersion: 4.1.1.2");
  }
  // The connect time was shortened to one second, not the default thirty.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  EXPECT_FALSE(fs::exists(work.path() / "tmp" / "CorvanePage"));
}

TEST_F(Launch, NothingAnsweringWithoutALaunchGivesItsOwnError) {
  const int port = free_port();
  const std::string p = std::to_string(port);
  const struct {
    const char* name;
    std::string address;
    bool existing_only;
    std::string text;
  } cases[] = {
      {"another host", "0.0.0.0:" + p, false, "The browser connection fails."},
      {"existing only", "127.0.0.1:" + p, true,
       "The browser connection failed. Please ensure that the browser is started."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChromiumOptions opts(false);
    opts.set_address(c.address);
    opts.existing_only(c.existing_only);
    try {
      automation::connect_browser(opts);
      FAIL() << "no error";
    } catch (const automation::BrowserConnectError& e) {
      EXPECT_EQ(std::string(e.what()),
                "\n" + c.text + "\nAddress: " + c.address + "\nVersion: 4.1.1.2");
    }
    EXPECT_FALSE(fs::exists(work.path() / "tmp" / "CorvanePage"));
  }
}

// ----- launching programs that are not browsers -----

TEST_F(Launch, AMissingBrowserIsSearchedForAndStartedWithTheCommandLine) {
  const fs::path log = work.path() / "args.txt";
  fake_browser("chromium", log);
  automation::Settings::set_browser_connect_timeout(0.5);
  const int port = free_port();
  ChromiumOptions opts = options_on(port);
  opts.set_browser_path((work.path() / "no-such-browser").string());
  opts.set_argument("--headless", "new");
  try {
    automation::connect_browser(opts);
    FAIL() << "no error";
  } catch (const automation::BrowserConnectError& e) {
    // The process id and the time the connection took vary from run to run.
    const std::string p = std::to_string(port);
    const std::string text = std::regex_replace(
        std::regex_replace(e.what(), std::regex("browser process [0-9]+ "), "browser process ? "),
        std::regex("after [0-9]+ ms"), "after ? ms");
    EXPECT_EQ(text, "\nThe browser connection fails.\nAddress: 127.0.0.1:" + p +
                        "\nInformation: browser process ? ended; port " + p +
                        " not listening; /json: Failed to connect to 127.0.0.1 port " + p +
                        " after ? ms: Couldn't connect to server\nTip: \n1, the user folder does "
                        "not conflict with the open browser \n2, if no interface system, please "
                        "add '--headless=new' startup parameter \n3, if the system is Linux, try "
                        "adding '--no-sandbox' boot parameter \nThe port and user folder paths can "
                        "be set using ChromiumOptions.\nVersion: 4.1.1.2");
  }
  wait_for_file(log);
  const auto args = lines_of(log);
  ASSERT_FALSE(args.empty());
  EXPECT_EQ(args[0], "--remote-debugging-port=" + std::to_string(port));
  std::vector<std::string> expected = {"--remote-debugging-port=" + std::to_string(port)};
  for (const auto& a : opts.arguments()) expected.push_back(a);
  EXPECT_EQ(args, expected);
  // The profile was written before the start.
  EXPECT_TRUE(fs::exists(private_folder(port) / "Default" / "Preferences"));
}

TEST_F(Launch, ABrowserFolderStartsTheChromeInsideIt) {
  const fs::path log = work.path() / "args.txt";
  const fs::path fake = fake_browser("chrome", log);
  automation::Settings::set_browser_connect_timeout(0);
  ChromiumOptions opts = options_on(free_port());
  opts.set_browser_path(fake.parent_path().string());
  EXPECT_THROW(automation::connect_browser(opts), automation::BrowserConnectError);
  wait_for_file(log);
  EXPECT_TRUE(fs::exists(log));
}

TEST_F(Launch, NoBrowserAnywhereIsAFileNotFoundError) {
  fs::create_directories(work.path() / "empty");
  setenv("PATH", (work.path() / "empty").c_str(), 1);
  for (const char* fixed : {"/usr/bin/google-chrome", "/opt/google/chrome/google-chrome",
                            "/usr/lib/chromium-browser/chromium-browser"}) {
    if (fs::exists(fixed)) GTEST_SKIP() << "a browser is installed at " << fixed;
  }
  ChromiumOptions opts = options_on(free_port());
  opts.set_browser_path((work.path() / "no-such-browser").string());
  try {
    automation::connect_browser(opts);
    FAIL() << "no error";
  } catch (const fs::filesystem_error& e) {
    EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
    EXPECT_TRUE(has_text(e.what(), "The browser executable file path cannot be found."))
        << e.what();
  }
}

TEST_F(Launch, AFreshEnvironmentRenewsOnlyThePrivateFolder) {
  const fs::path log = work.path() / "args.txt";
  fake_browser("chromium", log);
  automation::Settings::set_browser_connect_timeout(0);
  const int port = free_port();

  work.write("tmp/CorvanePage/userData/" + std::to_string(port) + "/old-profile", "x");
  ChromiumOptions opts = options_on(port);
  opts.set_browser_path("chromium");
  opts.new_env(true);
  EXPECT_THROW(automation::connect_browser(opts), automation::BrowserConnectError);
  EXPECT_FALSE(fs::exists(private_folder(port) / "old-profile"));
  EXPECT_TRUE(fs::exists(private_folder(port) / "Default" / "Preferences"));

  // A folder the caller named is never removed, the working folder least of all.
  const fs::path mine = work.write("mine/keep", "x");
  for (const std::string& folder : {(work.path() / "mine").string(), std::string()}) {
    SCOPED_TRACE(folder);
    ChromiumOptions given = options_on(port);
    given.set_browser_path("chromium");
    given.set_argument("--user-data-dir", folder);
    given.new_env(true);
    EXPECT_THROW(automation::connect_browser(given), automation::BrowserConnectError);
    EXPECT_TRUE(fs::exists(mine));
  }
}

// ----- a real browser -----

class RealBrowser : public Launch {
 protected:
  ~RealBrowser() override {
    if (port_ == 0) return;
    if (const auto pid = os::listening_pid(port_)) {
      os::kill_tree(*pid);
      for (int i = 0; i < 500 && os::is_alive(*pid); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
  }

  // A headless Chromium on this test's port.
  ChromiumOptions browser_options() {
    if (port_ == 0) port_ = free_port();
    ChromiumOptions opts = options_on(port_);
    opts.set_browser_path("/usr/bin/chromium");
    for (const char* a : {"--disable-gpu", "--no-first-run", "--disable-background-networking",
                          "--disable-component-update", "--disable-sync"}) {
      opts.set_argument(a);
    }
    opts.headless();
    if (::geteuid() == 0) opts.set_argument("--no-sandbox");
    return opts;
  }

  int port_ = 0;
};

TEST_F(RealBrowser, LaunchesOnceAndThenAttaches) {
  if (!fs::exists("/usr/bin/chromium")) GTEST_SKIP() << "no chromium";
  automation::Settings::set_browser_connect_timeout(30);
  ChromiumOptions opts = browser_options();
  opts.set_flag("enable-parallel-downloading", 1);
  EXPECT_FALSE(automation::connect_browser(opts));

  const fs::path folder = private_folder(port_);
  EXPECT_EQ(opts.user_data_path(), folder.string());
  const Json prefs = common::parse_lenient(read(folder / "Default" / "Preferences"));
  EXPECT_EQ(prefs["profile"]["default_content_setting_values"]["notifications"], 2);
  const auto pid = os::listening_pid(port_);
  ASSERT_TRUE(pid.has_value());
  const auto cmdline = os::process_cmdline(*pid);
  EXPECT_TRUE(contains(cmdline, "--remote-debugging-port=" + std::to_string(port_)));
  EXPECT_TRUE(contains(cmdline, "--user-data-dir=" + folder.string()));

  // A second set for the same port attaches: no folder, no file, no process.
  ChromiumOptions second = browser_options();
  second.set_tmp_path((work.path() / "second").string());
  EXPECT_TRUE(automation::connect_browser(second));
  EXPECT_FALSE(fs::exists(work.path() / "second"));
  EXPECT_FALSE(second.user_data_path().has_value());
  EXPECT_EQ(os::listening_pid(port_), pid);
}

}  // namespace
