#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "automation/configs/ini.h"
#include "automation/configs/options_manage.h"
#include "automation/functions/settings.h"
#include "common/errors.h"
#include "tests/support/work_dir.h"

namespace {

namespace fs = std::filesystem;
using automation::IniDocument;
using automation::IniTarget;
using automation::OptionsManager;
using common::Value;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The document as "[section] key='value' ..." lines, DEFAULT's own items first
// and every other section with DEFAULT's items merged in.
std::string dump(const IniDocument& doc) {
  std::string out;
  auto section = [&](const std::string& name) {
    out += "[" + name + "]";
    for (const auto& [k, v] : doc.items(name)) out += " " + k + "=" + common::repr(Value(v));
    out += "\n";
  };
  if (!doc.items("DEFAULT").empty()) section("DEFAULT");
  for (const auto& name : doc.sections()) section(name);
  return out;
}

TEST(IniReader, ReadsTheDialect) {
  const struct {
    const char* what;
    const char* text;
    const char* sections;
  } cases[] = {
      {"items", "[s]\na = 1\nb: two\n", "[s] a='1' b='two'\n"},
      {"first delimiter splits", "[s]\naddress = 127.0.0.1:9222\na:b=c\n",
       "[s] address='127.0.0.1:9222' a='b=c'\n"},
      {"item names lower-cased, section names kept", "[S]\nKey = V\nÄB = 1\n",
       "[S] key='V' äb='1'\n"},
      {"comments only on their own line",
       "# c\n; c\n[s]\n  # indented comment\na = 1 ; not a comment\nb = # value\n",
       "[s] a='1 ; not a comment' b='# value'\n"},
      {"continuation lines with empty lines inside", "[s]\na = one\n  two\n\n  three\n\n\nb = 2\n",
       "[s] a='one\\ntwo\\n\\nthree' b='2'\n"},
      {"comment line inside a value is dropped", "[s]\na = one\n# c\n  two\n",
       "[s] a='one\\ntwo'\n"},
      {"value starting on the next line", "[s]\na =\n  x\n", "[s] a='\\nx'\n"},
      {"indented header continues the value", "[s]\na = 1\n  [t]\n", "[s] a='1\\n[t]'\n"},
      {"indented item right after a header", "[s]\n  a = 1\n", "[s] a='1'\n"},
      {"tab indentation", "[s]\n\ta = 1\n\t\tb\n", "[s] a='1\\nb'\n"},
      {"header spelling", "[a] trailing\n[b]c]\n[ spaced ]\nx=1\n",
       "[a]\n[b]c]\n[ spaced ] x='1'\n"},
      {"DEFAULT items join every section",
       "[DEFAULT]\nd = 0\ne = 1\n[s]\ne = 2\nf = 3\n[DEFAULT]\ng = 4\n",
       "[DEFAULT] d='0' e='1' g='4'\n[s] d='0' e='2' g='4' f='3'\n"},
      {"every kind of line end", "[s]\r\na = 1\rb = 2\r\n  c\r", "[s] a='1' b='2\\nc'\n"},
      {"byte-order mark", "\xef\xbb\xbf[s]\na=1", "[s] a='1'\n"},
      {"no interpolation", "[s]\na = 100% $HOME %(x)s\n", "[s] a='100% $HOME %(x)s'\n"},
      {"empty values", "[s]\na =\nb=\n", "[s] a='' b=''\n"},
      {"blank lines at the end of a value", "[s]\na = x\n   \n\n", "[s] a='x'\n"},
      {"Unicode blanks around values", "[s]\na = \u3000x\u00a0\n", "[s] a='x'\n"},
  };
  for (const auto& c : cases) {
    IniDocument doc;
    doc.read_string(c.text, "t.ini");
    EXPECT_EQ(dump(doc), c.sections) << c.what;
  }
}

TEST(IniReader, MalformedTextsNameTheSourceAndLine) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"a = 1\n[s]\n", "File contains no section headers.\nfile: 'my.ini', line: 1\n'a = 1\\n'"},
      {"[]\n", "File contains no section headers.\nfile: 'my.ini', line: 1\n'[]\\n'"},
      {"[s]\nx=1\n[s]\n", "While reading from 'my.ini' [line  3]: section 's' already exists"},
      {"[s]\na=1\nA=2\n",
       "While reading from 'my.ini' [line  3]: option 'a' in section 's' already exists"},
      {"[s]\njunk\nok=1\n= x\n",
       "Source contains parsing errors: 'my.ini'\n\t[line  2]: 'junk\\n'\n\t[line  4]: '= x\\n'"},
  };
  for (const auto& c : cases) {
    IniDocument doc;
    try {
      doc.read_string(c.text, "my.ini");
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const common::ParsingError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  IniDocument doc;
  EXPECT_THROW(doc.read_string("[s]\na = \xff\n", "my.ini"), std::invalid_argument);
}

TEST(IniReader, LargeSectionsReadWhole) {
  constexpr int kItems = 40000;
  std::string text = "[big]\n";
  for (int i = 0; i < kItems; ++i)
    text += "Item" + std::to_string(i) + " = v" + std::to_string(i) + "\n";
  text += "  continued\n[DEFAULT]\nitem7 = from the defaults\n";
  automation::IniDocument document;
  document.read_string(text);
  const auto items = document.items("big");
  ASSERT_EQ(items.size(), std::size_t{kItems});
  // The defaults' names come first, with the section's own values.
  EXPECT_EQ(items[0], (std::pair<std::string, std::string>{"item7", "v7"}));
  EXPECT_EQ(items[1], (std::pair<std::string, std::string>{"item0", "v0"}));
  EXPECT_EQ(items.back().second, "v" + std::to_string(kItems - 1) + "\ncontinued");
  // A second read of the same section: a repeat within one read is still refused.
  document.read_string("[big]\nitem5 = again\nitem40000 = new\n");
  EXPECT_EQ(document.get("big", "ITEM5"), "again");
  EXPECT_EQ(document.items("big").size(), std::size_t{kItems + 1});
  EXPECT_THROW(document.read_string("[big]\na = 1\nA = 2\n"), common::ParsingError);
}

TEST(IniDocument, SectionsAndItems) {
  IniDocument doc;
  doc.read_string("[DEFAULT]\nd = 0\n[s]\na = 1\n");
  EXPECT_EQ(doc.sections(), std::vector<std::string>{"s"});
  EXPECT_TRUE(doc.has_section("s"));
  EXPECT_FALSE(doc.has_section("DEFAULT"));
  EXPECT_EQ(doc.get("s", "A"), "1");
  EXPECT_EQ(doc.get("s", "d"), "0");
  EXPECT_EQ(doc.get("s", "zz"), std::nullopt);
  EXPECT_THROW(doc.get("t", "a"), common::NoSectionError);
  EXPECT_THROW(doc.set("t", "a", "1"), common::NoSectionError);
  EXPECT_THROW(doc.remove("t", "a"), common::NoSectionError);
  doc.set("s", "B", "2");
  doc.set("s", "A", "3");
  EXPECT_EQ(dump(doc), "[DEFAULT] d='0'\n[s] d='0' a='3' b='2'\n");
  EXPECT_TRUE(doc.remove("s", "a"));
  EXPECT_FALSE(doc.remove("s", "a"));
  doc.set("DEFAULT", "e", "5");
  EXPECT_EQ(doc.get("s", "e"), "5");
}

TEST(IniWriter, WritesEveryValueSoThatItReadsBack) {
  IniDocument doc;
  doc.add_section("s");
  doc.set("DEFAULT", "d", "0");
  doc.set("s", "Empty", "");
  doc.set("s", "lines", "one\n\ntwo");
  doc.set("s", "returns", "a\rb\r\nc");
  doc.set("s", "pct", "50%");
  EXPECT_EQ(doc.write(),
            "[DEFAULT]\nd = 0\n\n"
            "[s]\nempty = \nlines = one\n\t\n\ttwo\nreturns = a\n\tb\n\tc\npct = 50%\n\n");
  IniDocument back;
  back.read_string(doc.write());
  EXPECT_EQ(back.get("s", "lines"), "one\n\ntwo");
  EXPECT_EQ(back.get("s", "returns"), "a\nb\nc");  // still readable, line breaks kept
  EXPECT_EQ(back.get("s", "pct"), "50%");
}

// Each test works in its own folder, with the package default file redirected
// into it, so that no test reads or writes the shipped file.
class ConfigFile : public ::testing::Test {
 protected:
  void SetUp() override {
    automation::Settings::set_language("en");
    OptionsManager::set_package_default_path(package_file);
  }
  void TearDown() override { OptionsManager::set_package_default_path(std::nullopt); }

  testing_support::WorkDir dir;
  fs::path package_file = dir.path() / "package" / "configs.ini";
};

TEST_F(ConfigFile, BuiltInTableWhenThereIsNoFile) {
  OptionsManager om;
  EXPECT_FALSE(om.file_exists());
  EXPECT_EQ(om.ini_path(), package_file);
  EXPECT_EQ(om._conf().sections(),
            (std::vector<std::string>{"paths", "chromium_options", "session_options", "timeouts",
                                      "proxies", "others"}));
  std::size_t items = 0;
  for (const auto& s : om._conf().sections()) items += om._conf().items(s).size();
  EXPECT_EQ(items, 22u);

  const struct {
    const char* section;
    const char* item;
    const char* value;
  } values[] = {
      {"chromium_options", "address", "'127.0.0.1:9222'"},
      {"chromium_options", "browser_path", "'chrome'"},
      {"timeouts", "base", "10"},
      {"chromium_options", "auto_port", "False"},
      {"paths", "download_path", "''"},
      {"chromium_options", "extensions", "[]"},
      {"others", "retry_interval", "2"},
      {"chromium_options", "nothing", "None"},
      {"no_section", "address", "None"},
  };
  for (const auto& v : values)
    EXPECT_EQ(common::repr(om.get_value(v.section, v.item)), v.value) << v.section << "." << v.item;
  EXPECT_EQ(om.get_value("chromium_options", "arguments").items().size(), 7u);
  EXPECT_EQ(common::repr(om.get_value("chromium_options", "prefs")),
            "{'profile.default_content_settings.popups': 0, "
            "'profile.default_content_setting_values': {'notifications': 2}}");

  testing::internal::CaptureStdout();
  const std::string written = om.save();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(written, package_file.string());
  EXPECT_TRUE(om.file_exists());
  EXPECT_EQ(out,
            "The configuration is saved to a file: " + package_file.string() +
                "\nLater the program can automatically load the configuration from the file\n");
}

TEST_F(ConfigFile, ShippedFileHoldsExactlyTheBuiltInTable) {
  OptionsManager::set_package_default_path(std::nullopt);
  const fs::path shipped = OptionsManager::package_default_path();
  ASSERT_TRUE(fs::is_regular_file(shipped)) << shipped;
  EXPECT_TRUE(shipped.is_absolute());
  EXPECT_EQ(read_file(shipped), OptionsManager(automation::no_file)._conf().write());
  OptionsManager om(IniTarget::package_default());
  EXPECT_TRUE(om.file_exists());
}

TEST_F(ConfigFile, EnvironmentRedirectsThePackageFile) {
  OptionsManager::set_package_default_path(std::nullopt);
  setenv("REELHARBOR_CONFIGS_INI", (dir.path() / "env.ini").c_str(), 1);
  EXPECT_EQ(OptionsManager::package_default_path(), dir.path() / "env.ini");
  unsetenv("REELHARBOR_CONFIGS_INI");
}

TEST_F(ConfigFile, ProjectFileInTheWorkingFolderComesFirst) {
  OptionsManager(automation::no_file).set_item("paths", "tmp_path", "package").save(package_file);
  dir.write("qz_configs.ini", "[paths]\ntmp_path = project\n");
  OptionsManager om;
  EXPECT_TRUE(om.file_exists());
  EXPECT_EQ(om.ini_path(), fs::path("qz_configs.ini"));
  EXPECT_EQ(common::repr(om.get_value("paths", "tmp_path")), "'project'");
  // Only one file is read: what it lacks stays missing.
  EXPECT_THROW(om.chromium_options(), common::NoSectionError);
  EXPECT_EQ(common::repr(OptionsManager(IniTarget("default")).get_value("paths", "tmp_path")),
            "'package'");
}

TEST_F(ConfigFile, NoFileAtAll) {
  OptionsManager om(automation::no_file);
  EXPECT_FALSE(om.ini_path());
  EXPECT_FALSE(om.file_exists());
  try {
    om.save();
    ADD_FAILURE() << "saved without a file";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "\nini_path is not set.\nVersion: 4.1.1.2");
  }
  EXPECT_FALSE(fs::exists(package_file));
  testing::internal::CaptureStdout();
  EXPECT_EQ(om.save("x.ini"), (dir.path() / "x.ini").string());
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "The configuration is saved to a file: " + (dir.path() / "x.ini").string() + "\n");
}

TEST_F(ConfigFile, FileInAFolderThatDoesNotExistYet) {
  OptionsManager om(IniTarget("sub/dir/c.ini"));
  EXPECT_FALSE(om.file_exists());
  EXPECT_EQ(om.ini_path(), fs::path("sub/dir/c.ini"));
  testing::internal::CaptureStdout();
  om.save();
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(om.file_exists());
  EXPECT_TRUE(OptionsManager(IniTarget("sub/dir/c.ini")).file_exists());
}

TEST_F(ConfigFile, ValuesAreStoredInTheNotationAndReadBack) {
  OptionsManager om(automation::no_file);
  const struct {
    Value value;
    const char* stored;
    const char* read_back;
  } cases[] = {
      {"10", "10", "10"},
      {Value::list({"a", "b"}), "['a', 'b']", "['a', 'b']"},
      {Value(), "None", "None"},
      {"none", "none", "'none'"},
      {"false", "false", "'false'"},
      {"chrome", "chrome", "'chrome'"},
      {"None", "None", "None"},
      {"False", "False", "False"},
      {"-2.5", "-2.5", "-2.5"},
      {"1+2", "1+2", "'1+2'"},
      {"__import__('os').system('x')", "__import__('os').system('x')",
       "\"__import__('os').system('x')\""},
      {2.0, "2.0", "2.0"},
      {Value::tuple({9600, 59600}), "(9600, 59600)", "(9600, 59600)"},
      {Value::set({1}), "{1}", "{1}"},
  };
  for (const auto& c : cases) {
    om.set_item("paths", "download_path", c.value);
    EXPECT_EQ(om._conf().get("paths", "download_path"), c.stored);
    EXPECT_EQ(common::repr(om.get_value("paths", "download_path")), c.read_back) << c.stored;
  }
}

TEST_F(ConfigFile, ItemsAndSections) {
  OptionsManager om(automation::no_file);
  EXPECT_THROW(om.get_option("nothing"), common::NoSectionError);
  EXPECT_THROW(om.set_item("nothing", "a", 1), common::NoSectionError);
  EXPECT_THROW(om.remove_item("nothing", "a"), common::NoSectionError);
  EXPECT_EQ(&om.remove_item("paths", "absent"), &om);
  om.set_item("paths", "Download_Path", "x");
  EXPECT_EQ(om._conf().items("paths").front(),
            (std::pair<std::string, std::string>{"download_path", "x"}));
  // Every access parses afresh, so a change shows at once.
  EXPECT_EQ(common::repr(om.paths()), "{'download_path': 'x', 'tmp_path': ''}");
  om.remove_item("paths", "tmp_path");
  EXPECT_EQ(common::repr(om.paths()), "{'download_path': 'x'}");
  om.set_item("DEFAULT", "shared", 1);
  EXPECT_EQ(common::repr(om.others()), "{'shared': 1, 'retry_times': 3, 'retry_interval': 2}");
  EXPECT_EQ(common::repr(om.get_value("others", "shared")), "1");
}

TEST_F(ConfigFile, SavingIntoAFolderAndToTheDefault) {
  OptionsManager om(automation::no_file);
  fs::create_directory(dir.path() / "folder");
  testing::internal::CaptureStdout();
  EXPECT_EQ(om.save("folder"), (dir.path() / "folder" / "config.ini").string());
  EXPECT_EQ(om.save(""), (dir.path() / "config.ini").string());  // the working folder
  EXPECT_EQ(om.save_to_default(), package_file.string());
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Later the program can automatically load"), std::string::npos);
  EXPECT_EQ(read_file(dir.path() / "folder" / "config.ini"), om._conf().write());
}

TEST_F(ConfigFile, MultiLineValuesAndPercentSurviveAFile) {
  OptionsManager om(automation::no_file);
  om.set_item("paths", "tmp_path", "first line\nsecond\n\nlast 100%");
  testing::internal::CaptureStdout();
  om.save("m.ini");
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(common::repr(OptionsManager(IniTarget("m.ini")).get_value("paths", "tmp_path")),
            "'first line\\nsecond\\n\\nlast 100%'");
}

TEST_F(ConfigFile, CopyingThePackageDefaultsHere) {
  testing::internal::CaptureStdout();
  automation::configs_to_here();  // no package file yet: the built-in table
  EXPECT_EQ(read_file("qz_configs.ini"), OptionsManager(automation::no_file)._conf().write());
  OptionsManager(automation::no_file).set_item("paths", "tmp_path", "custom").save(package_file);
  automation::configs_to_here("abc");
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(read_file("abc.ini"), read_file(package_file));
}

TEST_F(ConfigFile, FileThatCannotBeOpenedIsSkipped) {
  fs::create_directory(dir.path() / "a_folder.ini");
  OptionsManager om(IniTarget("a_folder.ini"));
  EXPECT_TRUE(om.file_exists());
  EXPECT_TRUE(om._conf().sections().empty());
  if (geteuid() != 0) {  // root reads anything
    const fs::path locked = dir.write("locked.ini", "[paths]\n");
    chmod(locked.c_str(), 0);
    OptionsManager lm{IniTarget(locked)};
    EXPECT_TRUE(lm.file_exists());
    EXPECT_TRUE(lm._conf().sections().empty());
  }
}

TEST_F(ConfigFile, MalformedFileFailsNamingFileAndLine) {
  const fs::path bad = dir.write("bad.ini", "[paths]\ndownload_path = a\nno delimiter here\n");
  try {
    OptionsManager om{IniTarget(bad)};
    ADD_FAILURE() << "read a malformed file";
  } catch (const common::ParsingError& e) {
    EXPECT_EQ(std::string(e.what()), "Source contains parsing errors: '" + bad.string() +
                                         "'\n\t[line  3]: 'no delimiter here\\n'");
  }
  dir.write("latin1.ini", "[paths]\ndownload_path = caf\xe9\n");
  EXPECT_THROW(OptionsManager(IniTarget("latin1.ini")), std::invalid_argument);
}

TEST(MaskCredentials, HidesPasswordsOnly) {
  const struct {
    const char* text;
    const char* masked;
  } cases[] = {
      {"http://user:secret@proxy.example:8080", "http://user:***@proxy.example:8080"},
      {"user:secret@proxy.example", "user:***@proxy.example"},
      {"['--proxy-server=socks5://u:p@h:1', 'x:y@z']",
       "['--proxy-server=socks5://u:***@h:1', 'x:***@z']"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"from: someone@example.com", "from: someone@example.com"},
      {"user@host:22", "user@host:22"},
  };
  for (const auto& c : cases) EXPECT_EQ(automation::mask_credentials(c.text), c.masked);
}

TEST_F(ConfigFile, PasswordsStayPrivate) {
  OptionsManager om(automation::no_file);
  const mode_t old_mask = ::umask(022);
  testing::internal::CaptureStdout();
  const fs::path plain = om.save("plain.ini");
  om.set_item("proxies", "http", "http://user:secret@proxy.example:8080");
  const fs::path secret = om.save("secret.ini");
  testing::internal::GetCapturedStdout();
  ::umask(old_mask);
  struct stat st {};
  ASSERT_EQ(::stat(secret.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(plain.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);  // the usual mode otherwise
  // The file keeps the value itself; only its display hides it.
  EXPECT_EQ(common::repr(OptionsManager(IniTarget(secret)).get_value("proxies", "http")),
            "'http://user:secret@proxy.example:8080'");
  std::ostringstream out;
  om.show(out);
  EXPECT_EQ(out.str().find("secret"), std::string::npos);
  EXPECT_NE(out.str().find("user:***@proxy.example"), std::string::npos);
}

TEST_F(ConfigFile, ShowPrintsSortedSectionsWithinEightyColumns) {
  OptionsManager om(automation::no_file);
  std::ostringstream out;
  om.show(out);
  const std::string text = out.str();
  EXPECT_EQ(text.substr(0, text.find("[chromium_options]")),
            "[paths]\n{'download_path': '', 'tmp_path': ''}\n\n");
  EXPECT_NE(text.find("[timeouts]\n{'base': 10, 'page_load': 30, 'script': 30}\n\n"),
            std::string::npos);
  // Too long for one line: one key per line, sorted, nested values indented.
  EXPECT_NE(text.find("[chromium_options]\n{'address': '127.0.0.1:9222',\n 'arguments': "
                      "['--no-default-browser-check',\n               '--disable-suggestions-ui',"),
            std::string::npos)
      << text;
  EXPECT_NE(
      text.find("\n 'prefs': {'profile.default_content_setting_values': {'notifications': 2},\n"
                "           'profile.default_content_settings.popups': 0},\n"),
      std::string::npos)
      << text;
}

}  // namespace
