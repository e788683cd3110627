/*
 * Checks session options from construction to saving and conversion, using ini files inside a
 * temporary folder. A fixture points the static package default path at a file in that folder
 * before a test and clears it afterwards, so the tests share no saved options. Options are built
 * either with false, which reads no file, or from an ini file, then changed through chained
 * setters and compared through getters, a second read or the exported dictionary. The last tests
 * pass options to http sessions and back, and pin down when headers and cookies are shared and
 * when they are separate.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "automation/configs/options_manage.h"
#include "automation/configs/session_options.h"
#include "automation/functions/settings.h"
#include "common/errors.h"
#include "tests/support/work_dir.h"

namespace {

namespace fs = std::filesystem;
using automation::IniTarget;
using automation::OptionsManager;
using automation::SessionOptions;

// Relative names are expected to resolve inside dir: saving to "qz_configs.ini" must give a path
// under dir.path().
class SessionOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The missing-file test compares a whole message, so the language has to be fixed first.
    automation::Settings::set_language("en");
    OptionsManager::set_package_default_path(package_file);
  }
  void TearDown() override { OptionsManager::set_package_default_path(std::nullopt); }

  // Hides what saving prints and returns the path that was written. With no path given, the
  // options choose the target themselves.
  std::string save(SessionOptions& o, const std::optional<IniTarget>& path = std::nullopt) {
    testing::internal::CaptureStdout();
    std::string written;
    try {
      written = o.save(path);
    } catch (...) {
      // The capture must end on the error path too. Otherwise stdout stays redirected and the next
      // CaptureStdout() fails, because only one capture may be active.
      testing::internal::GetCapturedStdout();
      throw;
    }
    testing::internal::GetCapturedStdout();
    return written;
  }

  testing_support::WorkDir dir;
  // Must stay below dir: members are initialised in declaration order, and this one reads
  // dir.path().
  fs::path package_file = dir.path() / "package" / "configs.ini";
};

TEST_F(SessionOptionsTest, BuiltInDefaults) {
  SessionOptions o(false);
  EXPECT_FALSE(o.ini_path());
  EXPECT_EQ(o.headers().size(), 4u);
  EXPECT_TRUE(o.headers().contains("user-agent"));
  EXPECT_TRUE(o.headers().contains("accept-charset"));
  // An untouched set holds empty strings for both proxies. Calling set_proxies() without arguments
  // gives nulls instead, as a later test shows.
  EXPECT_EQ(o.proxies(), (Json{{"http", ""}, {"https", ""}}));
  EXPECT_EQ(o.timeout(), 10);
  EXPECT_EQ(o.download_path(), ".");
  EXPECT_EQ(o.retry_times(), 3);
  EXPECT_EQ(o.retry_interval(), 2);
  EXPECT_TRUE(o.verify().is_null());
  // One check for four getters: a single one that converts to true would make the whole condition
  // true.
  EXPECT_FALSE(o.stream() || o.trust_env() || o.max_redirects() || o.auth());
  EXPECT_TRUE(o._del_set().empty());
  EXPECT_TRUE(o.to_string().starts_with("<SessionOptions at "));
  // Reading with no file found also names the package file.
  EXPECT_EQ(SessionOptions().ini_path(), package_file.string());
}

// The working folder's "qz_configs.ini", when it is the file read, is the
// one saved; "default" and save_to_default() still write the shared file.
TEST_F(SessionOptionsTest, SavingASetReadFromTheWorkingFoldersFile) {
  // Both files start with a time-out of 7, so any later difference shows which file a save
  // reached.
  SessionOptions seed(false);
  seed.set_timeout(7);
  save(seed, IniTarget(package_file));
  save(seed, IniTarget("qz_configs.ini"));

  SessionOptions o;
  EXPECT_EQ(o.ini_path(), (dir.path() / "qz_configs.ini").string());
  o.set_timeout(3);
  // After this save the working folder's file holds 3 and the package file still holds 7.
  EXPECT_EQ(save(o), (dir.path() / "qz_configs.ini").string());
  EXPECT_EQ(SessionOptions().timeout(), 3);
  EXPECT_EQ(SessionOptions(true, package_file).timeout(), 7);

  // Use a new number for each target: 4 goes out through "default" and 5 through
  // save_to_default(), while the working folder's file must stay at 3 to the end.
  o.set_timeout(4);
  EXPECT_EQ(save(o, IniTarget("default")), package_file.string());
  EXPECT_EQ(SessionOptions(true, package_file).timeout(), 4);
  o.set_timeout(5);
  // The fixture's helper wraps save() alone, so this call needs its own capture.
  testing::internal::CaptureStdout();
  EXPECT_EQ(o.save_to_default(), package_file.string());
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(SessionOptions(true, package_file).timeout(), 5);
  EXPECT_EQ(SessionOptions().timeout(), 3);
}

TEST_F(SessionOptionsTest, MissingNamedFileFails) {
  try {
    SessionOptions o(true, "nowhere.ini");
    FAIL() << "no error";
  } catch (const fs::filesystem_error& e) {
    const fs::path missing = dir.path() / "nowhere.ini";
    EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
    // The bare name was given, but the error carries the full path in the working folder.
    EXPECT_EQ(e.path1(), missing);
    // The file system's own frame around the library's text.
    EXPECT_STREQ(e.what(), fs::filesystem_error("\nThe ini file does not exist.\nPath: " +
                                                    missing.string() + "\nVersion: 4.1.1.2",
                                                missing, e.code())
                               .what());
  }
}

TEST_F(SessionOptionsTest, SettersAndTheRemovalSet) {
  SessionOptions o(false);
  o.set_a_header("X-Mixed", 5).remove_a_header("USER-AGENT");
  EXPECT_EQ(o.headers()["x-mixed"], 5);  // name lower-cased, value kept
  EXPECT_FALSE(o.headers().contains("user-agent"));
  // "A" and "a" become one key once lower-cased, and the later value "2" wins. The name starting
  // with a colon is dropped.
  o.set_headers(Json{{"A", "1"}, {"a", "2"}, {":path", "/"}});
  EXPECT_EQ(o.headers(), (Json{{"a", "2"}}));
  // Text is accepted as well, with one "name: value" pair on each line.
  o.set_headers(Json("B: x\nC: y"));
  EXPECT_EQ(o.headers(), (Json{{"b", "x"}, {"c", "y"}}));

  // Clearing marks the key for removal. Reading the headers does not lift the mark, but setting a
  // header does.
  o.clear_headers();
  EXPECT_TRUE(o._del_set().count("headers"));
  EXPECT_TRUE(o.headers().empty());  // filled on read, still marked
  EXPECT_TRUE(o._del_set().count("headers"));
  o.set_a_header("d", "1");
  EXPECT_FALSE(o._del_set().count("headers"));

  // A null or empty value marks the key for removal, and a real value given later takes the mark
  // away again.
  o.set_cookies(nullptr).set_auth(std::nullopt);
  EXPECT_TRUE(o._del_set().count("cookies") && o._del_set().count("auth"));
  // The text holds two cookies, a and b. "path=/" is an attribute and not a third cookie, and it
  // is applied to b as well.
  o.set_cookies(Json("a=1; b=2; path=/")).set_auth(http::Auth{"u", "p"});
  EXPECT_FALSE(o._del_set().count("cookies") || o._del_set().count("auth"));
  ASSERT_EQ(o.cookies().size(), 2u);
  EXPECT_EQ(o.cookies()[1]["path"], "/");

  // Without arguments both proxies become null, yet no removal mark is made. Empty hooks leave no
  // mark either.
  o.set_proxies();
  EXPECT_EQ(o.proxies(), (Json{{"http", nullptr}, {"https", nullptr}}));
  EXPECT_FALSE(o._del_set().count("proxies"));
  o.set_hooks(std::nullopt);
  EXPECT_FALSE(o._del_set().count("hooks"));

  // Leaving out the interval keeps the old one, here the default 2.
  o.set_retry(7);
  EXPECT_EQ(o.retry_times(), 7);
  EXPECT_EQ(o.retry_interval(), 2);
  // Zero is a real value for both and must not be taken as "not given".
  o.set_retry(0, 0);
  EXPECT_EQ(o.retry_times(), 0);
  EXPECT_EQ(o.retry_interval(), 0);
  // An empty path is kept as it is; only the absent value below brings back ".".
  o.set_download_path("").set_timeout(3.5);
  EXPECT_EQ(o.download_path(), "");
  o.set_download_path(std::nullopt);
  EXPECT_EQ(o.download_path(), ".");

  // Adapters keep the order in which they were added, and a null adapter is still listed.
  o.add_adapter("http://a/", nullptr).add_adapter("http://b/", nullptr);
  ASSERT_EQ(o.adapters().size(), 2u);
  EXPECT_EQ(o.adapters()[1].first, "http://b/");
}

TEST_F(SessionOptionsTest, SavedAndReadBack) {
  SessionOptions o(false);
  // The values differ from the built-in ones (2.5 against 10 for the time-out, 5 against 3 for the
  // retries), so a field lost on the way would show.
  o.set_a_header("X-Test", "yes")
      .set_verify(false)
      .set_stream(true)
      .set_max_redirects(4)
      .set_params(Json{{"q", "1"}})
      .set_proxies("http://127.0.0.1:1", nullptr)
      .set_timeout(2.5)
      .set_retry(5, 0.5)
      .set_download_path("out");
  const std::string written = save(o, IniTarget(dir.path().string()));  // a folder
  // A folder as the target is completed with "config.ini", not with the package file's
  // "configs.ini".
  EXPECT_EQ(written, (dir.path() / "config.ini").string());

  SessionOptions back(true, written);
  EXPECT_EQ(back.ini_path(), written);
  EXPECT_EQ(back.headers()["x-test"], "yes");
  EXPECT_EQ(back.verify(), false);  // a false value survives the file
  EXPECT_EQ(back.stream(), true);
  EXPECT_EQ(back.max_redirects(), 4);
  EXPECT_EQ(back.params(), (Json{{"q", "1"}}));
  EXPECT_EQ(back.proxies()["http"], "http://127.0.0.1:1");
  EXPECT_EQ(back.timeout(), 2.5);
  EXPECT_EQ(back.retry_times(), 5);
  EXPECT_EQ(back.retry_interval(), 0.5);
  EXPECT_EQ(back.download_path(), "out");

  // Removal marks take the keys out; a proxies mark writes both empty.
  back.clear_headers();
  // Null and the absent value act as removal marks here, unlike the false that was saved above.
  back.set_verify(nullptr).set_stream(std::nullopt);
  save(back);
  // Looks at the stored keys directly, so a removed key cannot be hidden by a default that
  // SessionOptions supplies.
  OptionsManager om{IniTarget(fs::path(written))};
  EXPECT_TRUE(om.get_value("session_options", "headers").is_none());
  EXPECT_TRUE(om.get_value("session_options", "verify").is_none());
  EXPECT_TRUE(om.get_value("session_options", "stream").is_none());
  // Nothing marked this key, so the second save must leave its 4 in place.
  EXPECT_EQ(om.get_value("session_options", "max_redirects"), common::Value(4));
  // The saved file also has the browser section, although only session options were set.
  EXPECT_EQ(om.get_value("chromium_options", "address"), common::Value("127.0.0.1:9222"));
}

TEST_F(SessionOptionsTest, ExportOrderAndNoneLeftOut) {
  SessionOptions o(false);
  // False has to appear in the export: only values that are not set are left out.
  o.set_verify(false);
  Json d = o.as_dict();
  std::string keys;
  // Joins the keys in iteration order, so the comparison checks the order as well as the names.
  for (const auto& [k, v] : d.items()) keys += k + " ";
  EXPECT_EQ(keys, "headers proxies verify timeout download_path ");
  EXPECT_EQ(d["verify"], false);
  // A null pointer stands for the built-in set.
  EXPECT_EQ(automation::session_options_to_dict(nullptr), SessionOptions(false).as_dict());
}

TEST_F(SessionOptionsTest, SessionsMadeAndTakenBack) {
  SessionOptions o(false);
  o.set_cookies(Json("a=1; domain=127.0.0.1"))
      .set_params(Json{{"k", "v"}})
      .set_auth(http::Auth{"u", "p"})
      .set_max_redirects(2)
      .set_verify(false);
  // The options' headers come back beside the session and are not put into it, so a caller has to
  // send them with its requests.
  auto [session, headers] = o.make_session();
  EXPECT_EQ(session->headers(), http::Session::default_headers());  // the options' stay apart
  EXPECT_EQ(headers.get("user-agent"), o.headers()["user-agent"].get<std::string>());
  EXPECT_TRUE(session->verify());  // a false verify does not reach it
  ASSERT_EQ(session->cookies().size(), 1u);
  EXPECT_EQ(session->cookies()[0].name, "a");
  const http::SessionSettings s = session->settings();
  EXPECT_EQ(s.max_redirects, 2);
  EXPECT_EQ(s.auth, (http::Auth{"u", "p"}));
  ASSERT_EQ(s.params.size(), 1u);

  session->set_headers({{"X-Own", "1"}});  // replaces the defaults
  SessionOptions taken(false);
  // The given header is merged with the session's own into a separate set, so the session still
  // has one header afterwards.
  taken.from_session(*session, http::Headers{{"X-Given", "2"}});
  EXPECT_EQ(taken.headers(), (Json{{"x-own", "1"}, {"x-given", "2"}}));
  EXPECT_EQ(session->headers().size(), 1u);
  EXPECT_EQ(taken.max_redirects(), 2);
  ASSERT_EQ(taken.cookies().size(), 1u);
  EXPECT_EQ(taken.cookies()[0]["value"], "1");
  EXPECT_EQ(taken.retry_times(), 3);  // not touched
}

TEST_F(SessionOptionsTest, FromSessionSharesItsHeaderMappingUntilGivenHeadersOfItsOwn) {
  http::Session session({{"X-Own", "1"}});
  SessionOptions o(false);
  o.from_session(session);
  EXPECT_EQ(o.headers(), (Json{{"x-own", "1"}}));

  o.set_a_header("X-Late", 5);  // reaches the session; the set keeps the number
  EXPECT_EQ(session.headers().get("x-late"), "5");
  // The session holds the text "5" while the options still return the number 5.
  EXPECT_EQ(o.headers()["x-late"], 5);
  session.header_map()->set("X-Side", "s");  // and the session's changes show here
  EXPECT_EQ(o.headers(), (Json{{"x-own", "1"}, {"x-late", 5}, {"x-side", "s"}}));
  EXPECT_EQ(o.as_dict()["headers"], o.headers());
  o.remove_a_header("X-OWN");
  EXPECT_FALSE(session.headers().contains("X-Own"));
  o.set_a_header("X-Side", nullptr);  // none: the session does not send it
  EXPECT_FALSE(session.headers().contains("X-Side"));
  o.set_a_header("X-Side", "s");
  // A session made from linked options receives the current headers but gets a mapping of its own,
  // so changing one does not change the other.
  auto [made, made_headers] = o.make_session();
  EXPECT_EQ(made_headers.get("x-side"), "s");
  EXPECT_NE(made->header_map(), session.header_map()) << "a made session has its own";

  o.set_headers(Json{{"A", "b"}});  // headers of its own: the link ends
  o.set_a_header("X-After", "1");
  EXPECT_FALSE(session.headers().contains("X-After"));
  // The two left are x-late and x-side: x-own was removed through the link, and neither "A" nor
  // "X-After" arrived.
  EXPECT_EQ(session.headers().size(), 2u);

  // Headers laid over a copy never reach the session.
  SessionOptions laid(false);
  laid.from_session(session, http::Headers{{"X-Given", "2"}});
  laid.set_a_header("X-Mine", "3");
  EXPECT_FALSE(session.headers().contains("X-Mine"));
  // The set's cookies are the session's jar, until it is given cookies of its own.
  session.set_cookie({.name = "later", .value = "1", .domain = "127.0.0.1"});
  // These options were never given cookies, so the one listed can only come from the session they
  // were taken from.
  ASSERT_EQ(o.cookies().size(), 1u);
  EXPECT_EQ(o.cookies()[0]["name"], "later");
  EXPECT_EQ(o.as_dict()["cookies"].size(), 1u);
  const std::shared_ptr<http::Session> with_jar = o.make_session().session;
  EXPECT_EQ(with_jar->cookies().size(), 1u);
  with_jar->clear_cookies();  // a made session's jar is its own
  EXPECT_EQ(session.cookies().size(), 1u);
  o.set_cookies(Json("own=1; domain=127.0.0.1"));
  session.set_cookie({.name = "after", .value = "1", .domain = "127.0.0.1"});
  // The session's jar has gained "after", but the options list just "own" now that the link has
  // ended.
  ASSERT_EQ(o.cookies().size(), 1u);
  EXPECT_EQ(o.cookies()[0]["name"], "own");
  // A session without a header mapping leaves the set without headers.
  session.set_header_map(nullptr);
  SessionOptions none(false);
  none.from_session(session);
  // A fresh set exports built-in headers, so their absence shows that from_session() replaced them
  // with nothing.
  EXPECT_FALSE(none.as_dict().contains("headers"));
}

}  // namespace
