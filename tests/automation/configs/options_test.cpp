/*
 * Exercises ChromiumOptions from its built-in values through its setters to loading from and
 * saving to ini files. The fixture gives each test a working folder and points the package default
 * file into it, so file lookups and saves stay there. Setter tests build a set without reading a
 * file and compare its resulting state; file tests write an ini through OptionsManager, load a set
 * from it and check what arrives. The saving tests then follow which file a set writes to, what
 * survives a round trip and what content of the target is left alone.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>

#include "automation/configs/chromium_options.h"
#include "automation/functions/settings.h"
#include "common/errors.h"
#include "tests/support/work_dir.h"

namespace {

namespace fs = std::filesystem;
using automation::ChromiumOptions;
using automation::IniTarget;
using automation::OptionsManager;
using common::Value;

// Compared as a whole vector, so the order counts as well as the content.
const std::vector<std::string> kDefaultArguments = {
    "--no-default-browser-check",
    "--disable-suggestions-ui",
    "--no-first-run",
    "--disable-infobars",
    "--disable-popup-blocking",
    "--hide-crash-restore-bubble",
    "--disable-features=PrivacySandboxSettings4",
};

// Binary mode keeps line endings untranslated, so two reads can be compared byte for byte. A file
// that cannot be opened reads as an empty text.
std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The separator goes in only once something has been written, so {"--a", "--b"} becomes "--a |
// --b" and an empty list becomes an empty text.
std::string joined(const std::vector<std::string>& list) {
  std::string out;
  for (const auto& s : list) out += (out.empty() ? "" : " | ") + s;
  return out;
}

// The fields that the argument and address setters keep consistent.
std::string state(const ChromiumOptions& o) {
  // The arguments are always shown; other fields appear only when they differ from their starting
  // value. A row's expected text therefore also proves that the fields it leaves out were not
  // touched.
  std::string out = "args[" + joined(o.arguments()) + "]";
  if (o.is_headless()) out += " headless";
  // An emptied address differs from the default too, so it shows as " address=" with nothing after
  // it, as the automatic port rows expect.
  if (o.address() != "127.0.0.1:9222") out += " address=" + o.address();
  if (!o.ws_address.empty()) out += " ws=" + o.ws_address;
  if (o.is_auto_port())
    out += " auto=" + std::to_string(o.is_auto_port()->first) + "-" +
           std::to_string(o.is_auto_port()->second);
  if (o.user() != "Default") out += " user=" + o.user();
  if (o.user_data_path()) out += " data=" + *o.user_data_path();
  return out;
}

class Options : public ::testing::Test {
 protected:
  // The language is fixed because the tests compare English message texts. The package default is
  // redirected before a test body can build a set, so default loading and saving use package_file.
  void SetUp() override {
    automation::Settings::set_language("en");
    OptionsManager::set_package_default_path(package_file);
  }
  // The override is set through a static call and would outlast the fixture, so it is cleared for
  // whatever runs next.
  void TearDown() override { OptionsManager::set_package_default_path(std::nullopt); }

  // A configuration file holding the built-in table with `changes` applied.
  fs::path config(const std::string& name,
                  const std::function<void(OptionsManager&)>& changes = nullptr) {
    // Starting from no_file gives the complete built-in table, so a test states only what it
    // changes or removes, and the sections and keys a set needs are otherwise present.
    OptionsManager om(automation::no_file);
    // An empty std::function tests false, so passing nullptr or nothing writes the table as it is.
    if (changes) changes(om);
    testing::internal::CaptureStdout();
    const fs::path file = om.save(name);
    testing::internal::GetCapturedStdout();
    return file;
  }

  // Saves without the notice on the test's output, also when saving fails.
  std::string save(ChromiumOptions& o, const std::optional<IniTarget>& path = std::nullopt) {
    // A guard object rather than two plain calls: its destructor ends the capture when save
    // throws, as it does for a target lacking a section. GoogleTest allows one stdout capture at a
    // time, so this helper must not be called while a test holds its own.
    struct Quiet {
      Quiet() { testing::internal::CaptureStdout(); }
      ~Quiet() { testing::internal::GetCapturedStdout(); }
    } quiet;
    // An absent path is passed on as it is, leaving the choice of file to the set.
    return o.save(path);
  }

  // Must stay declared before package_file, whose initializer calls dir.path(); members are
  // initialized in declaration order.
  testing_support::WorkDir dir;
  // Only the path is made here. The file does not exist until a test saves to it, which is what
  // lets the first test read with no file present.
  fs::path package_file = dir.path() / "package" / "configs.ini";
};

// Running the same checks with reading on and off shows that a missing default file is no error
// and gives the same values as the built-in table.
TEST_F(Options, BuiltInValuesWithoutAFile) {
  for (bool read_file : {false, true}) {  // reading finds no file here either
    ChromiumOptions o(read_file);
    EXPECT_EQ(o.arguments(), kDefaultArguments);
    EXPECT_EQ(o.address(), "127.0.0.1:9222");
    EXPECT_EQ(o.browser_path(), "chrome");
    EXPECT_TRUE(o.extensions().empty());
    // The two entries are wrapped in a dict so that one repr text checks keys, values and order
    // together.
    EXPECT_EQ(common::repr(Value::dict({o.preferences()[0], o.preferences()[1]})),
              "{'profile.default_content_settings.popups': 0, "
              "'profile.default_content_setting_values': {'notifications': 2}}");
    EXPECT_TRUE(o.flags().empty());
    EXPECT_EQ(o.load_mode(), "normal");
    EXPECT_EQ(o.user(), "Default");
    EXPECT_FALSE(o.user_data_path());
    EXPECT_FALSE(o.is_headless());
    EXPECT_FALSE(o.is_auto_port());
    EXPECT_FALSE(o.system_user_path());
    EXPECT_FALSE(o.is_existing_only());
    EXPECT_FALSE(o._new_env);
    EXPECT_FALSE(o._ua_set);
    EXPECT_FALSE(o.clear_file_flags);
    EXPECT_TRUE(o._prefs_to_del.empty());
    EXPECT_EQ(o.download_path(), ".");
    EXPECT_FALSE(o.tmp_path());
    EXPECT_EQ(o.proxy(), "");
    EXPECT_EQ(o.timeouts().base, 10);
    EXPECT_EQ(o.timeouts().page_load, 30);
    EXPECT_EQ(o.timeouts().script, 30);
    EXPECT_EQ(o.retry_times(), 3);
    EXPECT_EQ(o.retry_interval(), 2);
    EXPECT_EQ(o.ws_address, "");
    // The one difference between the two runs: with reading on, the set belongs to the package
    // default path even though no file is there yet.
    EXPECT_EQ(o.ini_path, read_file ? std::optional(package_file.string()) : std::nullopt);
  }
}

TEST_F(Options, ArgumentAndAddressSetters) {
  using Step = std::function<void(ChromiumOptions&)>;
  // Rows are independent, each run on a fresh set. Together they pin down that the headless mark,
  // the profile name and the user-data path are kept beside the argument list: remove_argument
  // takes out the switch but leaves the mark, and "--headless=new" passed as a name adds the text
  // without setting it.
  const struct {
    const char* what;
    // Takes the set by reference, so a chain of setters works on the set that is examined
    // afterwards.
    Step steps;
    const char* state;
  } cases[] = {
      {"a name set twice stands once, last value, at the end",
       [](auto& o) { o.set_argument("--a", 1).set_argument("--b").set_argument("--a", "two"); },
       "args[--b | --a=two]"},
      {"a value, then none, then false",
       [](auto& o) { o.set_argument("--a", "1").set_argument("--a"); }, "args[--a]"},
      {"false removes and adds nothing",
       [](auto& o) { o.set_argument("--a", "1").set_argument("--a", false); }, "args[]"},
      {"0 and the empty text are values",
       [](auto& o) { o.set_argument("--a", 0).set_argument("--b", ""); }, "args[--a=0 | --b=]"},
      {"other values in their text form",
       [](auto& o) { o.set_argument("--t", true).set_argument("--f", 1.5); },
       "args[--t=True | --f=1.5]"},
      {"removing matches the name only",
       [](auto& o) {
         // Assigned directly through the reference, because set_argument would not let "--a" and
         // "--a=1" stand side by side.
         o.arguments() = {"--a", "--a=1", "--ab", "--ab=1", "--a-b", "x--a"};
         o.remove_argument("--a").remove_argument("--absent");
       },
       "args[--ab | --ab=1 | --a-b | x--a]"},
      {"a value with = matches entries that begin with all of it",
       [](auto& o) {
         // Removing "--x=1" takes the exact entry and the one continuing with "=", here "--x=1=2".
         // "--x=12" continues with another character and stays.
         o.arguments() = {"--x=1", "--x=1=2", "--x=12"};
         o.remove_argument("--x=1");
       },
       "args[--x=12]"},
      {"headless", [](auto& o) { o.headless().headless(); }, "args[--headless=new] headless"},
      {"headless off", [](auto& o) { o.headless().headless(false); }, "args[]"},
      {"headless with another value", [](auto& o) { o.set_argument("--headless", "old"); },
       "args[--headless=old] headless"},
      {"headless with the text false",
       [](auto& o) { o.headless().set_argument("--headless", "false"); }, "args[]"},
      {"only the lower-case text false is special",
       [](auto& o) { o.set_argument("--headless", "False"); }, "args[--headless=False] headless"},
      {"a longer name is no headless switch", [](auto& o) { o.set_argument("--headless=new"); },
       "args[--headless=new]"},
      {"removing the argument leaves the mark",
       [](auto& o) { o.headless().remove_argument("--headless"); }, "args[] headless"},
      {"incognito", [](auto& o) { o.incognito(); }, "args[--incognito | --inprivate]"},
      {"incognito off", [](auto& o) { o.incognito().incognito(false); }, "args[]"},
      {"no images once", [](auto& o) { o.no_imgs().no_imgs(); },
       "args[--blink-settings=imagesEnabled=false]"},
      {"switches", [](auto& o) { o.no_js().mute().ignore_certificate_errors(); },
       "args[--disable-javascript | --mute-audio | --ignore-certificate-errors]"},
      {"switches off",
       [](auto& o) {
         // Everything is switched on first, so the second chain has real entries to remove and an
         // empty list means that each switch found its own argument.
         o.no_js().mute().ignore_certificate_errors().no_imgs();
         o.no_js(false).mute(false).ignore_certificate_errors(false).no_imgs(false);
       },
       "args[]"},
      {"user agent unquoted", [](auto& o) { o.set_user_agent("Mozilla/5.0 (X11; Linux)"); },
       "args[--user-agent=Mozilla/5.0 (X11; Linux)]"},
      {"profile", [](auto& o) { o.set_user("Profile 1"); },
       "args[--profile-directory=Profile 1] user=Profile 1"},
      {"profile back to Default", [](auto& o) { o.set_user("Profile 1").set_user(); },
       "args[--profile-directory=Default]"},
      {"cache folder", [](auto& o) { o.set_cache_path("/tmp/cache"); },
       "args[--disk-cache-dir=/tmp/cache]"},
      {"localhost address", [](auto& o) { o.set_address("localhost:9333"); },
       "args[] address=127.0.0.1:9333"},
      {"http prefix dropped", [](auto& o) { o.set_address("http://localhost:9333"); },
       "args[] address=127.0.0.1:9333"},
      {"https prefix dropped, the rest kept",
       [](auto& o) { o.set_address("https://example.com:9444/x"); },
       "args[] address=example.com:9444/x"},
      {"WebSocket address",
       [](auto& o) { o.set_address("ws://localhost:9333/devtools/browser/ab-12"); },
       "args[] address=127.0.0.1:9333 ws=ws://127.0.0.1:9333/devtools/browser/ab-12"},
      {"only a whole host localhost is replaced",
       [](auto& o) { o.set_address("ws://mylocalhost.lan:9333/devtools/browser/localhost"); },
       "args[] address=mylocalhost.lan:9333 "
       "ws=ws://mylocalhost.lan:9333/devtools/browser/localhost"},
      {"a host that starts with localhost stays",
       [](auto& o) { o.set_address("localhost.example:9333"); },
       "args[] address=localhost.example:9333"},
      {"secure WebSocket address on localhost",
       [](auto& o) { o.set_address("wss://localhost/devtools/browser/ab"); },
       "args[] address=127.0.0.1 ws=wss://127.0.0.1/devtools/browser/ab"},
      {"a local port empties the WebSocket address",
       [](auto& o) { o.set_address("wss://h:1/devtools/browser/x").set_local_port(9333); },
       "args[] address=127.0.0.1:9333"},
      {"automatic port", [](auto& o) { o.set_address("wss://h:1/x").auto_port(); },
       "args[] address= auto=9600-59600"},
      {"automatic port in a range",
       [](auto& o) {
         // An explicit range replaces the 9600-59600 that the row above gets by default; the
         // address is emptied in both.
         o.auto_port(true, std::pair{20000, 20100});
       },
       "args[] address= auto=20000-20100"},
      {"automatic port off leaves no address", [](auto& o) { o.auto_port().auto_port(false); },
       "args[] address="},
      {"an address switches automatic ports off",
       [](auto& o) { o.auto_port().set_address("127.0.0.1:9444"); },
       "args[] address=127.0.0.1:9444"},
      {"a user-data folder switches automatic ports off",
       [](auto& o) { o.auto_port().set_user_data_path("/tmp/u").set_user_data_path("/tmp/v"); },
       "args[--user-data-dir=/tmp/v] address= data=/tmp/v"},
      {"paths: only the browser", [](auto& o) { o.set_paths({.browser_path = "/usr/bin/b"}); },
       "args[]"},
      {"paths: the address wins over the port",
       [](auto& o) { o.set_paths({.local_port = 9333, .address = "127.0.0.1:9444"}); },
       "args[] address=127.0.0.1:9444"},
      {"paths: folders",
       [](auto& o) { o.set_paths({.user_data_path = "/tmp/u", .cache_path = "/tmp/c"}); },
       "args[--user-data-dir=/tmp/u | --disk-cache-dir=/tmp/c] data=/tmp/u"},
  };
  for (const auto& c : cases) {
    ChromiumOptions o(false);
    // Drops the built-in arguments, so the expected texts list only what the steps added.
    o.clear_arguments();
    c.steps(o);
    EXPECT_EQ(state(o), c.state) << c.what;
  }
}

TEST_F(Options, FieldSetters) {
  ChromiumOptions o(false);
  // One long chain also checks that each setter returns the same set. set_timeouts gives only
  // page_load and the second set_retry only the interval, to show that omitted parts keep their
  // earlier values.
  o.set_browser_path("/usr/bin/chromium")
      .set_download_path("/tmp/d")
      .set_tmp_path("/tmp/t")
      .use_system_user_path()
      .existing_only()
      .new_env()
      .set_timeouts({.page_load = 60})
      .set_retry(5)
      .set_retry(std::nullopt, 0.5)
      .set_load_mode("Eager")
      .add_extension("/ext/a")
      .add_extension("/ext/b");
  EXPECT_EQ(o.browser_path(), "/usr/bin/chromium");
  EXPECT_EQ(o.download_path(), "/tmp/d");
  EXPECT_EQ(o.tmp_path(), "/tmp/t");
  EXPECT_TRUE(o.system_user_path());
  EXPECT_TRUE(o.is_existing_only());
  EXPECT_TRUE(o._new_env);
  // base and script were left out of set_timeouts and stay at 10 and 30.
  EXPECT_EQ(o.timeouts().base, 10);
  EXPECT_EQ(o.timeouts().page_load, 60);
  EXPECT_EQ(o.timeouts().script, 30);
  // The later set_retry(std::nullopt, 0.5) must not disturb the 5 set before it.
  EXPECT_EQ(o.retry_times(), 5);
  EXPECT_EQ(o.retry_interval(), 0.5);
  // Load modes are lower-cased on setting, so "Eager" is accepted and stored as "eager".
  EXPECT_EQ(o.load_mode(), "eager");
  EXPECT_EQ(o.extensions(), (std::vector<std::string>{"/ext/a", "/ext/b"}));
  // Clearing the download path with nullopt returns it to ".", not to an absent value.
  o.remove_extensions().set_download_path(std::nullopt).use_system_user_path(false);
  EXPECT_TRUE(o.extensions().empty());
  EXPECT_EQ(o.download_path(), ".");
  EXPECT_FALSE(o.system_user_path());

  // A try block instead of EXPECT_THROW, since the message text is part of what is checked.
  try {
    o.set_load_mode("fast");
    ADD_FAILURE() << "accepted a load mode";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()),
              "\nThe value parameter value is incorrect.\nAllow Value: 'normal', 'eager', "
              "'none'\nCurrent Value: fast\nVersion: 4.1.1.2");
  }
  // The check comes before the assignment, so a refused mode leaves the previous one in place.
  EXPECT_EQ(o.load_mode(), "eager");
}

TEST_F(Options, PreferencesAndFlags) {
  ChromiumOptions o(false);
  // The built-in preferences are cleared first. Setting "a.b" a second time replaces 1 with [2]
  // instead of adding a second entry.
  o.clear_prefs().set_pref("a.b", 1).set_pref("c", "x").set_pref("a.b", Value::list({2}));
  // Removing an absent preference does nothing. remove_pref_from_file only records a name for
  // later: "a.b" stays among the preferences.
  o.remove_pref("absent").remove_pref("c").remove_pref_from_file("a.b").remove_pref_from_file(
      "a.b");
  EXPECT_EQ(common::repr(Value::dict({o.preferences().begin(), o.preferences().end()})),
            "{'a.b': [2]}");
  // Names are appended without a check for duplicates, so asking twice records two.
  EXPECT_EQ(o._prefs_to_del, (std::vector<std::string>{"a.b", "a.b"}));

  // A flag without a value is stored as None. Zero and the empty text count as values, and only
  // false removes the entry, so "gone" disappears.
  o.set_flag("x")
      .set_flag("zero", 0)
      .set_flag("empty", "")
      .set_flag("gone", 1)
      .set_flag("gone", false);
  // Removing a flag that was never set must be harmless.
  o.set_flag("absent", false);
  EXPECT_EQ(common::repr(Value::dict({o.flags().begin(), o.flags().end()})),
            "{'x': None, 'zero': 0, 'empty': ''}");
  // Two separate effects: clear_flags empties this set's own list, clear_flags_in_file raises the
  // clear_file_flags mark.
  o.clear_flags().clear_flags_in_file();
  EXPECT_TRUE(o.flags().empty());
  EXPECT_TRUE(o.clear_file_flags);
  // The properties hand out the set's own containers.
  o.flags().emplace_back("y", 1);
  // The entry added through flags() is seen by the next call, so the accessor returns a reference
  // and not a copy.
  EXPECT_EQ(o.flags().size(), 1u);
}

// The two notices are independent: credentials in the proxy trigger one, a socks scheme in either
// letter case the other, and the last row expects both.
TEST_F(Options, ProxyNotices) {
  const struct {
    const char* proxy;
    bool user_notice;
    bool socks_notice;
  } cases[] = {
      {"http://127.0.0.1:8080", false, false},
      {"user:secret@proxy.example:8080", true, false},
      {"SOCKS5://127.0.0.1:1080", false, true},
      {"socks5://user:pw@proxy.example", true, true},
  };
  for (const auto& c : cases) {
    ChromiumOptions o(false);
    // The capture covers set_proxy alone, so the searches below see only what that call printed.
    testing::internal::CaptureStdout();
    o.set_proxy(c.proxy);
    const std::string out = testing::internal::GetCapturedStdout();
    // Each find result is compared with the expected flag, so a notice that appears when it should
    // not fails just like a missing one.
    EXPECT_EQ(out.find("account password") != std::string::npos, c.user_notice) << c.proxy;
    EXPECT_EQ(out.find("socks proxy") != std::string::npos, c.socks_notice) << c.proxy;
    // A notice does not change the outcome: the proxy is stored exactly as given, letter case and
    // credentials included.
    EXPECT_EQ(o.proxy(), c.proxy);
    // The proxy is also put into the argument list, at the end because it was set last.
    EXPECT_EQ(o.arguments().back(), std::string("--proxy-server=") + c.proxy);
  }
}

TEST_F(Options, TextFormTellsLiveSetsApart) {
  // Both sets are alive at once on purpose. Had one been destroyed first, the other could take its
  // address and print the same text.
  ChromiumOptions a(false), b(false);
  // The number in this text is an address that changes between runs, so only the frame around it
  // and the presence of a digit are checked.
  const std::string ta = a.to_string();
  EXPECT_EQ(ta.rfind("<ChromiumOptions at ", 0), 0u);
  EXPECT_EQ(ta.back(), '>');
  EXPECT_NE(ta.find_first_of("0123456789"), std::string::npos);
  EXPECT_NE(ta, b.to_string());
  std::ostringstream out;
  // The stream operator must give the same text as to_string.
  out << a;
  EXPECT_EQ(out.str(), ta);
}

TEST_F(Options, ChoosingTheFile) {
  // Reading switched off ignores even a path that does not exist.
  ChromiumOptions off(false, "missing.ini");
  EXPECT_FALSE(off.ini_path);

  // Unlike the missing package default, a file named explicitly has to exist.
  try {
    ChromiumOptions o(true, "missing.ini");
    ADD_FAILURE() << "read a missing file";
  } catch (const fs::filesystem_error& e) {
    EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
    // The relative name is expected back as an absolute path in the working folder, both in path1
    // and in the message.
    const fs::path missing = dir.path() / "missing.ini";
    EXPECT_EQ(e.path1(), missing);
    // The file system's own frame around the library's text.
    EXPECT_STREQ(e.what(), fs::filesystem_error("\nThe ini file does not exist.\nPath: " +
                                                    missing.string() + "\nVersion: 4.1.1.2",
                                                missing, e.code())
                               .what());
  }

  // The empty path is no path.
  EXPECT_EQ(ChromiumOptions(true, "").ini_path, package_file.string());

  // config saves under a relative name and returns the full path, which the set's ini_path is
  // compared with below.
  const fs::path named = config(
      "named.ini", [](auto& om) { om.set_item("chromium_options", "address", "10.0.0.1:1"); });
  ChromiumOptions o(true, "named.ini");
  EXPECT_EQ(o.ini_path, named.string());  // absolute
  EXPECT_EQ(o.address(), "10.0.0.1:1");

  // With "qz_configs.ini" here, it is read, and the set belongs to it.
  config("qz_configs.ini", [](auto& om) { om.set_item("chromium_options", "address", "q:1"); });
  // No arguments at all: the file is found by its name in the working folder, and the set
  // remembers its absolute path, so a later save goes back there.
  ChromiumOptions q;
  EXPECT_EQ(q.address(), "q:1");
  EXPECT_EQ(q.ini_path, (dir.path() / "qz_configs.ini").string());
}

// A set read from the working folder's "qz_configs.ini" saves there, so the
// next set read in that folder sees the change, and the shared default of the
// installation stays untouched; "default" still names that shared file.
TEST_F(Options, SavingASetReadFromTheWorkingFoldersFile) {
  // Both candidate files exist with different addresses, pkg:1 and q:1, so each later read shows
  // which file was used.
  config(package_file.string(),
         [](auto& om) { om.set_item("chromium_options", "address", "pkg:1"); });
  // Taken before any save, to show afterwards that the shared file did not change by a single
  // byte.
  const std::string package_before = read_text(package_file);
  config("qz_configs.ini", [](auto& om) { om.set_item("chromium_options", "address", "q:1"); });

  ChromiumOptions o;
  o.set_address("127.0.0.1:9555");
  EXPECT_EQ(save(o), (dir.path() / "qz_configs.ini").string());
  EXPECT_EQ(read_text(package_file), package_before);
  // A fresh set reads from disk, which proves that the change was written and not just held in
  // memory.
  EXPECT_EQ(ChromiumOptions().address(), "127.0.0.1:9555");

  // The text "default" is a keyword for the package file here, not a file name in the working
  // folder.
  EXPECT_EQ(save(o, "default"), package_file.string());
  EXPECT_EQ(ChromiumOptions(true, package_file).address(), "127.0.0.1:9555");
  // Another address is set before each further target is tried, so the reads below cannot pass on
  // the strength of an earlier save.
  o.set_address("127.0.0.1:9556");
  EXPECT_EQ(save(o, IniTarget::package_default()), package_file.string());
  // save_to_default is not covered by the quiet helper, so its notice is captured by hand.
  testing::internal::CaptureStdout();
  EXPECT_EQ(o.save_to_default(), package_file.string());
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(ChromiumOptions(true, package_file).address(), "127.0.0.1:9556");
  // Saving to the package file leaves the working folder's file at 9555, and that file still wins
  // when both exist.
  EXPECT_EQ(ChromiumOptions().address(), "127.0.0.1:9555");

  // Without the working folder's file the package default is read and saved.
  fs::remove("qz_configs.ini");
  // With the working folder's file gone, the same default constructor falls through to the package
  // file, which still exists from the saves above.
  ChromiumOptions p;
  EXPECT_EQ(p.ini_path, package_file.string());
  p.set_address("127.0.0.1:9557");
  EXPECT_EQ(save(p), package_file.string());
  EXPECT_EQ(ChromiumOptions().address(), "127.0.0.1:9557");
}

// The rows mark where loading differs from the setters: an address of localhost:9222 stays as
// written, "--headless=false" still counts as headless, and a user-data folder does not cancel a
// stored automatic port range.
TEST_F(Options, LoadingTakesTheFileAsStored) {
  const struct {
    const char* what;
    std::function<void(OptionsManager&)> changes;
    // Gets the loaded set as const, so a check cannot alter what it examines.
    std::function<void(const ChromiumOptions&)> check;
  } cases[] = {
      {"empty paths", nullptr,
       [](auto& o) {
         EXPECT_EQ(o.download_path(), ".");
         EXPECT_FALSE(o.tmp_path());
       }},
      {"proxy from https when http is empty",
       [](auto& om) { om.set_item("proxies", "https", "http://p:1"); },
       [](auto& o) { EXPECT_EQ(o.proxy(), "http://p:1"); }},
      {"no proxy keys at all",
       [](auto& om) { om.remove_item("proxies", "http").remove_item("proxies", "https"); },
       [](auto& o) { EXPECT_FALSE(o.proxy()); }},
      {"address not normalised",
       [](auto& om) { om.set_item("chromium_options", "address", "localhost:9222"); },
       [](auto& o) { EXPECT_EQ(o.address(), "localhost:9222"); }},
      {"load mode not validated, default when missing",
       [](auto& om) { om.remove_item("chromium_options", "load_mode"); },
       [](auto& o) { EXPECT_EQ(o.load_mode(), "normal"); }},
      {"any headless argument counts",
       [](auto& om) {
         // Only the beginning of the argument is looked at. Through set_argument, the value
         // "false" would have removed it.
         om.set_item("chromium_options", "arguments", Value::list({"--headless=false"}));
       },
       [](auto& o) { EXPECT_TRUE(o.is_headless()); }},
      {"folder then profile",
       [](auto& om) {
         // Folder and profile are recognized among the arguments and set again, which moves them
         // behind the others. "--a" stays in front, and the two keep their order relative to each
         // other.
         om.set_item("chromium_options", "arguments",
                     Value::list({"--a", "--user-data-dir=/u", "--profile-directory=P"}));
       },
       [](auto& o) {
         EXPECT_EQ(o.user_data_path(), "/u");
         EXPECT_EQ(o.user(), "P");
         EXPECT_EQ(joined(o.arguments()), "--a | --user-data-dir=/u | --profile-directory=P");
       }},
      {"profile then folder",
       [](auto& om) {
         // The same replay in the opposite order: "--b" was last in the file and comes out first,
         // with the profile still ahead of the folder.
         om.set_item("chromium_options", "arguments",
                     Value::list({"--profile-directory=P", "--user-data-dir=/u", "--b"}));
       },
       [](auto& o) {
         EXPECT_EQ(o.user_data_path(), "/u");
         EXPECT_EQ(o.user(), "P");
         EXPECT_EQ(joined(o.arguments()), "--b | --profile-directory=P | --user-data-dir=/u");
       }},
      {"two folders: the second wins and alone remains",
       [](auto& om) {
         // Replaying the second folder replaces the first, since an argument name stands once in
         // the list.
         om.set_item("chromium_options", "arguments",
                     Value::list({"--user-data-dir=/1", "--x", "--user-data-dir=/2"}));
       },
       [](auto& o) {
         EXPECT_EQ(o.user_data_path(), "/2");
         EXPECT_EQ(joined(o.arguments()), "--x | --user-data-dir=/2");
       }},
      {"the user key is not read",
       [](auto& om) { om.set_item("chromium_options", "user", "Other"); },
       [](auto& o) { EXPECT_EQ(o.user(), "Default"); }},
      {"an automatic port range survives a user-data folder",
       [](auto& om) {
         // With setters, set_user_data_path would switch automatic ports off; a set loaded from a
         // file has to keep both.
         om.set_item("chromium_options", "auto_port", Value::tuple({9600, 59600}))
             .set_item("chromium_options", "arguments", Value::list({"--user-data-dir=/u"}));
       },
       [](auto& o) {
         EXPECT_EQ(o.is_auto_port(), (std::pair{9600, 59600}));
         EXPECT_EQ(o.user_data_path(), "/u");
       }},
      {"numbers in other forms",
       [](auto& om) {
         // The timeout keeps its fraction, while the retry count 4.0 is taken as the integer 4.
         om.set_item("timeouts", "base", 2.5).set_item("others", "retry_times", 4.0);
         // A bare 2024 in the file reads as a number, so the path has to be turned back into text.
         om.set_item("paths", "download_path", 2024);
       },
       [](auto& o) {
         EXPECT_EQ(o.timeouts().base, 2.5);
         EXPECT_EQ(o.retry_times(), 4);
         EXPECT_EQ(o.download_path(), "2024");
       }},
  };
  for (const auto& c : cases) {
    // Names the row in failures raised inside its check function, where c.what is out of reach.
    SCOPED_TRACE(c.what);
    // Rows share one file name, so each depends on this save replacing what the row before it
    // left.
    config("c.ini", c.changes);
    ChromiumOptions o(true, "c.ini");
    c.check(o);
  }
}

TEST_F(Options, FilesThatCannotFillTheSet) {
  // Written as raw text, because config would supply the complete table. With only
  // chromium_options present, paths is the missing section that gets reported.
  dir.write("only.ini", "[chromium_options]\naddress = a:1\n");
  try {
    ChromiumOptions o(true, "only.ini");
    ADD_FAILURE();
  } catch (const common::NoSectionError& e) {
    EXPECT_EQ(e.section(), "paths");
  }
  // A missing timeout is an error, in contrast to a missing load_mode, which falls back to
  // "normal". The message is the key in quotes.
  config("no_script.ini", [](auto& om) { om.remove_item("timeouts", "script"); });
  try {
    ChromiumOptions o(true, "no_script.ini");
    ADD_FAILURE();
  } catch (const common::KeyError& e) {
    EXPECT_EQ(std::string(e.what()), "'script'");
  }
  // "--x" is a valid text but not a list, and it must be refused rather than wrapped into one.
  config("text_list.ini", [](auto& om) { om.set_item("chromium_options", "arguments", "--x"); });
  EXPECT_THROW(ChromiumOptions(true, "text_list.ini"), common::TypeError);
  // "soon" is no literal, so it is read back as a text where a number is needed.
  config("text_number.ini", [](auto& om) { om.set_item("timeouts", "base", "soon"); });
  EXPECT_THROW(ChromiumOptions(true, "text_number.ini"), common::TypeError);
  // A folder holds no sections.
  fs::create_directory("folder.ini");
  // The path exists, so this is not the missing-file error; the load fails at the first section it
  // looks for.
  EXPECT_THROW(ChromiumOptions(true, "folder.ini"), common::NoSectionError);
}

TEST_F(Options, SaveThenLoadGivesEveryWrittenFieldBack) {
  // The order in this chain matters: set_user_data_path switches automatic ports off, so auto_port
  // has to come after it for the range to be there when the set is saved.
  ChromiumOptions o(false);
  o.set_browser_path("/usr/bin/chromium")
      .set_user_data_path(dir.path() / "profile")
      .set_user("Work")
      .headless()
      .set_argument("--lang", "de")
      .add_extension("/ext/one")
      .set_load_mode("none")
      .auto_port(true, std::pair{20000, 20100})
      .use_system_user_path()
      .existing_only()
      .set_flag("f", "2")
      .set_flag("g")
      .new_env()
      .set_download_path("dl")
      .set_tmp_path("tmp")
      .set_timeouts({.base = 1.5, .page_load = 60, .script = 5})
      .set_retry(7, 0.25)
      .set_pref("a.b", Value::list({1, Value::tuple({2}), Value::dict({{"k", Value()}})}))
      .set_pref("t", "it's \"quoted\"\n");
  // set_proxy can print a notice, so it stands outside the chain with its output captured.
  testing::internal::CaptureStdout();
  o.set_proxy("http://p:1");
  testing::internal::GetCapturedStdout();
  // Fields that act only on the launch made from this very set.
  o.remove_pref_from_file("x.y").clear_flags_in_file();
  // Set directly, like the two marks before it, so that their absence after loading is a real loss
  // and not just the default.
  o._ua_set = true;

  const std::string file = save(o, "round.ini");
  EXPECT_EQ(file, (dir.path() / "round.ini").string());
  ChromiumOptions back(true, file);
  // auto_port has emptied the address, so this checks that an empty address comes back empty and
  // not as the default.
  EXPECT_EQ(back.address(), o.address());
  EXPECT_EQ(back.browser_path(), o.browser_path());
  EXPECT_EQ(back.user_data_path(), o.user_data_path());  // carried by the arguments
  EXPECT_EQ(back.user(), "Work");
  // The mark is rebuilt from the headless argument on loading.
  EXPECT_TRUE(back.is_headless());
  EXPECT_EQ(back.extensions(), o.extensions());
  EXPECT_EQ(back.load_mode(), "none");
  EXPECT_EQ(back.is_auto_port(), (std::pair{20000, 20100}));
  EXPECT_TRUE(back.system_user_path());
  EXPECT_TRUE(back.is_existing_only());
  EXPECT_TRUE(back._new_env);
  // None and the text '2' must stay apart: a flag without a value may not return as an empty text,
  // nor '2' as a number.
  EXPECT_EQ(common::repr(Value::dict({back.flags().begin(), back.flags().end()})),
            "{'f': '2', 'g': None}");
  EXPECT_EQ(back.proxy(), "http://p:1");
  EXPECT_EQ(back.download_path(), "dl");
  EXPECT_EQ(back.tmp_path(), "tmp");
  EXPECT_EQ(back.timeouts().base, 1.5);
  EXPECT_EQ(back.timeouts().page_load, 60);
  EXPECT_EQ(back.timeouts().script, 5);
  EXPECT_EQ(back.retry_times(), 7);
  EXPECT_EQ(back.retry_interval(), 0.25);
  // Comparing reprs covers the nested list, tuple, dict and None, as well as the quotes and line
  // break in "t", including the kind of each value.
  EXPECT_EQ(common::repr(Value::dict({back.preferences().begin(), back.preferences().end()})),
            common::repr(Value::dict({o.preferences().begin(), o.preferences().end()})));
  // The arguments come back as they were, except that the folder and profile
  // replayed on loading now stand at the end.
  auto sorted = [](std::vector<std::string> v) {
    // The parameter is a copy, so sorting leaves both sets' own order intact for the check on the
    // last argument.
    std::sort(v.begin(), v.end());
    return v;
  };
  EXPECT_EQ(sorted(back.arguments()), sorted(o.arguments()));
  // The folder was set before the profile, and the replay keeps that order, so the profile ends up
  // last.
  EXPECT_EQ(back.arguments().back(), "--profile-directory=Work");
  // Lost by design.
  EXPECT_TRUE(back._prefs_to_del.empty());
  // Neither mark has a place in the file. The set just loaded starts with them off, although the
  // one that was saved had them on.
  EXPECT_FALSE(back.clear_file_flags);
  EXPECT_FALSE(back._ua_set);
  EXPECT_EQ(back.ini_path, file);
}

// Loading turns stored texts into typed fields; this checks the raw text that saving makes of
// them, starting from an unchanged table.
TEST_F(Options, SaveWritesBackWhatItTook) {
  config("c.ini");
  ChromiumOptions o(true, "c.ini");
  EXPECT_EQ(save(o), (dir.path() / "c.ini").string());
  OptionsManager om(IniTarget("c.ini"));
  // _conf() gives the stored text without reading it as a literal, so the expected values are
  // strings.
  EXPECT_EQ(om._conf().get("paths", "download_path"), ".");
  // An absent temporary path is stored as the empty text, and loading turns that back into no
  // path.
  EXPECT_EQ(om._conf().get("paths", "tmp_path"), "");
  // A whole number is written without a fraction, "10" and not "10.0", so saving does not alter
  // the form of untouched values.
  EXPECT_EQ(om._conf().get("timeouts", "base"), "10");
  EXPECT_EQ(om._conf().get("others", "retry_interval"), "2");
  EXPECT_EQ(om._conf().get("chromium_options", "auto_port"), "False");

  // No proxy is saved as the empty text, which reads back as the empty text.
  config("none.ini",
         [](auto& om) { om.remove_item("proxies", "http").remove_item("proxies", "https"); });
  // With both proxy keys removed the field is empty, which differs from the empty text the
  // built-in table gives. One save and load turns the first state into the second.
  ChromiumOptions n(true, "none.ini");
  EXPECT_FALSE(n.proxy());
  save(n);
  EXPECT_EQ(ChromiumOptions(true, "none.ini").proxy(), "");
}

TEST_F(Options, WhereSaveWrites) {
  ChromiumOptions o(false);
  // A set built without reading a file has no ini_path, so the package default is the fallback
  // target.
  EXPECT_EQ(save(o), package_file.string());  // no file of its own
  EXPECT_TRUE(fs::exists(package_file));
  // An empty path means config.ini in the working folder here, whereas the constructor treats an
  // empty path as none given.
  EXPECT_EQ(save(o, ""), (dir.path() / "config.ini").string());
  // The folder has to exist before the save: that is how the target is recognized as a folder that
  // should receive a config.ini.
  fs::create_directory("folder");
  EXPECT_EQ(save(o, "folder"), (dir.path() / "folder" / "config.ini").string());
  // Neither new nor new/dir exists, so saving has to create the parent folders.
  EXPECT_EQ(save(o, "new/dir/x.ini"), (dir.path() / "new" / "dir" / "x.ini").string());
  // Captured directly and not through the helper, because the notice itself is examined.
  testing::internal::CaptureStdout();
  EXPECT_EQ(o.save_to_default(), package_file.string());
  EXPECT_NE(testing::internal::GetCapturedStdout().find("automatically load"), std::string::npos);
  // Saving moves nothing: the set still belongs to no file.
  EXPECT_FALSE(o.ini_path);
}

TEST_F(Options, SaveKeepsWhatTheSetDoesNotOwn) {
  // A new file starts as a copy of the file the set came from.
  config("source.ini", [](auto& om) {
    // Neither entry is a field of the set: one lies in another section, the other is an unknown
    // key inside a section the set does write.
    om.set_item("session_options", "headers", Value::dict({{"x", "1"}}))
        .set_item("chromium_options", "custom", "kept");
  });
  ChromiumOptions o(true, "source.ini");
  // One changed field and one emptied one, to tell values written by the set from those copied out
  // of source.ini.
  o.set_local_port(9444).clear_prefs();
  save(o, "new.ini");
  // Opened separately through OptionsManager, since a ChromiumOptions would not show entries it
  // has no field for.
  OptionsManager fresh(IniTarget("new.ini"));
  EXPECT_EQ(common::repr(fresh.get_value("session_options", "headers")), "{'x': '1'}");
  EXPECT_EQ(common::repr(fresh.get_value("chromium_options", "custom")), "'kept'");
  EXPECT_EQ(common::repr(fresh.get_value("chromium_options", "address")), "'127.0.0.1:9444'");
  // Cleared preferences are written as an empty dict, so the copy of source.ini does not bring the
  // old ones back.
  EXPECT_EQ(common::repr(fresh.get_value("chromium_options", "prefs")), "{}");

  // An existing target keeps its own other content.
  config("target.ini", [](auto& om) { om.set_item("others", "note", "mine"); });
  // target.ini exists already, so it is updated in place: its own note remains, and it is not
  // started over from source.ini.
  save(o, "target.ini");
  EXPECT_EQ(common::repr(OptionsManager(IniTarget("target.ini")).get_value("others", "note")),
            "'mine'");

  // A target that lacks a section written fails and stays as it was.
  dir.write("partial.ini", "[chromium_options]\n");
  // The file holds chromium_options alone, while the set also writes to sections such as paths.
  // Saving reports the missing section instead of adding it.
  EXPECT_THROW(save(o, "partial.ini"), common::NoSectionError);
}

}  // namespace
