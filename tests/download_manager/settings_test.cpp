// The manager's settings objects: every accepted and refused setting, the road count
// against busy roads, and the log file read back with Python's csv module.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "common/errors.h"
#include "download_manager/fetchwell.h"
#include "recorder/recorder.h"
#include "tests/support/eventually.h"
#include "tests/support/misbehaving_server.h"
#include "tests/support/work_dir.h"

namespace {

namespace dm = download_manager;
namespace fs = std::filesystem;
using dm::Result;
using testing_support::eventually;
using testing_support::MisbehavingServer;
using testing_support::WorkDir;

// The argument types the settings take; any other is a compile error.
template <class T>
concept RetryTakes = requires(dm::Setter& s, T v) {
  s.retry(v);
};
// Each setting gets a concept of its own because the refusals differ: retry turns down double,
// while interval and timeout take it.
template <class T>
concept IntervalTakes = requires(dm::Setter& s, T v) {
  s.interval(v);
};
template <class T>
concept TimeoutTakes = requires(dm::Setter& s, T v) {
  s.timeout(v);
};
static_assert(RetryTakes<int> && RetryTakes<long>);
// A plain int parameter would take a double or a bool by implicit conversion, so these lines hold
// only while the setter itself rules such types out.
static_assert(!RetryTakes<double> && !RetryTakes<bool> && !RetryTakes<const char*>);
static_assert(IntervalTakes<int> && IntervalTakes<double>);
static_assert(!IntervalTakes<const char*> && !IntervalTakes<bool> && !IntervalTakes<std::string>);
static_assert(TimeoutTakes<int> && TimeoutTakes<float>);
// A null pointer must not pass as a time limit of zero, so it is refused at compile time too.
static_assert(!TimeoutTakes<const char*> && !TimeoutTakes<std::nullptr_t>);

// What one setting call gives: accepted, or refused with an error kind and text.
enum class Outcome { accepted, type_error, value_error, runtime_error };

// One row of the table below. `call` acts on the setter while `read` asks the manager, so a row
// passes only if the value really arrived in the manager, or really stayed out of it.
struct SettingCase {
  std::string what;
  std::function<void(dm::Setter&)> call;
  Outcome outcome;
  std::string text;  // the whole message of a refusal; empty: not checked
  // The setting as text after the call: the new value when accepted, the old one kept when
  // refused.
  std::string after;
  std::function<std::string(dm::Fetchwell&)> read;
};

std::string opt(const std::optional<std::string>& s) { return s.value_or("<none>"); }

// Runs each case on a fresh manager whose settings were first given known values, then compares
// both the kind of refusal and the value left behind. A setter that wrote first and checked
// afterwards would throw the right error and still fail on the value.
TEST(Setter, EachSettingIsCheckedBeforeItIsWritten) {
  const std::string times = "times参数只能接受int格式且不能小于0。";
  const std::string seconds = "seconds参数只能接受int或float格式且不能小于0。";
  // A block size has two refusals: a number that is not above 0 is a type error with this text,
  // while a string with a zero count or an unknown unit is a value error with the next one.
  const std::string block_type = "split_size只能传入int或str，数字必须为大于0的整数。";
  const std::string block_value = "单位只支持B、K、M、G，数字必须为大于0的整数。";
  auto retry = [](dm::Fetchwell& m) { return std::to_string(m.retry()); };
  // Times are compared as float text, so an int argument also reads back with a decimal:
  // interval(0) gives "0.0" and the starting timeout(7) gives "7.0".
  auto interval = [](dm::Fetchwell& m) { return common::format_float(m.interval()); };
  auto timeout = [](dm::Fetchwell& m) { return common::format_float(m.timeout()); };
  auto block = [](dm::Fetchwell& m) { return std::to_string(m.block_size()); };
  auto exists = [](dm::Fetchwell& m) { return m.file_exists(); };
  auto encoding = [](dm::Fetchwell& m) { return opt(m.encoding()); };
  auto folder = [](dm::Fetchwell& m) { return opt(m.save_path()); };
  auto split = [](dm::Fetchwell& m) { return std::string(m.split() ? "on" : "off"); };
  // Every ordered comparison with NaN is false, so a check written as "less than 0" would let it
  // through; the case below demands a refusal.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Units count in steps of 1024 and in either case: "50M" is 50 * 1024 * 1024 = 52428800, and
  // "2g" is 2147483648, one more than a signed 32-bit int can hold. The file modes, by contrast,
  // mind the case: "o" is accepted and "O" refused.
  const std::vector<SettingCase> cases = {
      {"retry 0", [](dm::Setter& s) { s.retry(0); }, Outcome::accepted, "", "0", retry},
      {"retry -1", [](dm::Setter& s) { s.retry(-1); }, Outcome::type_error, times, "4", retry},
      {"interval 0.5", [](dm::Setter& s) { s.interval(0.5); }, Outcome::accepted, "", "0.5",
       interval},
      {"interval 0", [](dm::Setter& s) { s.interval(0); }, Outcome::accepted, "", "0.0", interval},
      {"interval -1", [](dm::Setter& s) { s.interval(-1); }, Outcome::type_error, seconds, "1.5",
       interval},
      {"interval nan", [&](dm::Setter& s) { s.interval(nan); }, Outcome::type_error, seconds, "1.5",
       interval},
      {"timeout 0", [](dm::Setter& s) { s.timeout(0); }, Outcome::accepted, "", "0.0", timeout},
      {"timeout -0.5", [](dm::Setter& s) { s.timeout(-0.5); }, Outcome::type_error, seconds, "7.0",
       timeout},
      {"block 50M", [](dm::Setter& s) { s.block_size("50M"); }, Outcome::accepted, "", "52428800",
       block},
      {"block 2g", [](dm::Setter& s) { s.block_size("2g"); }, Outcome::accepted, "", "2147483648",
       block},
      {"block 512k", [](dm::Setter& s) { s.block_size("512k"); }, Outcome::accepted, "", "524288",
       block},
      {"block 100b", [](dm::Setter& s) { s.block_size("100b"); }, Outcome::accepted, "", "100",
       block},
      {"block 1024", [](dm::Setter& s) { s.block_size(1024); }, Outcome::accepted, "", "1024",
       block},
      {"block 0", [](dm::Setter& s) { s.block_size(0); }, Outcome::type_error, block_type, "2048",
       block},
      {"block -5", [](dm::Setter& s) { s.block_size(-5); }, Outcome::type_error, block_type, "2048",
       block},
      {"block 0M", [](dm::Setter& s) { s.block_size("0M"); }, Outcome::value_error, block_value,
       "2048", block},
      {"block 10X", [](dm::Setter& s) { s.block_size("10X"); }, Outcome::value_error, block_value,
       "2048", block},
      {"exists o", [](dm::Setter& s) { s.if_file_exists()("o"); }, Outcome::accepted, "",
       "overwrite", exists},
      {"exists overwrite()", [](dm::Setter& s) { s.if_file_exists().overwrite(); },
       Outcome::accepted, "", "overwrite", exists},
      {"exists add()", [](dm::Setter& s) { s.if_file_exists().add(); }, Outcome::accepted, "",
       "add", exists},
      {"exists rename()", [](dm::Setter& s) { s.if_file_exists().rename(); }, Outcome::accepted, "",
       "rename", exists},
      {"exists O", [](dm::Setter& s) { s.if_file_exists()("O"); }, Outcome::value_error,
       "mode参数只能是 'rename', 'overwrite', 'skip', 'add', 'r', 'o', 's', 'a' 之一，现在是：O",
       "skip", exists},
      {"exists copy", [](dm::Setter& s) { s.if_file_exists()("copy"); }, Outcome::value_error, "",
       "skip", exists},
      {"encoding empty", [](dm::Setter& s) { s.encoding(""); }, Outcome::accepted, "", "<none>",
       encoding},
      {"encoding none", [](dm::Setter& s) { s.encoding(std::nullopt); }, Outcome::accepted, "",
       "<none>", encoding},
      {"encoding gbk", [](dm::Setter& s) { s.encoding("gbk"); }, Outcome::accepted, "", "gbk",
       encoding},
      {"save_path", [](dm::Setter& s) { s.save_path(fs::path("a/b")); }, Outcome::accepted, "",
       "a/b", folder},
      {"goal_path", [](dm::Setter& s) { s.goal_path(fs::path("c")); }, Outcome::accepted, "", "c",
       folder},
      {"save_path none", [](dm::Setter& s) { s.save_path(std::nullopt); }, Outcome::accepted, "",
       "<none>", folder},
      {"split off", [](dm::Setter& s) { s.split(false); }, Outcome::accepted, "", "off", split},
      {"roads 0", [](dm::Setter& s) { s.roads(0); }, Outcome::value_error, "", "3",
       [](dm::Fetchwell& m) { return std::to_string(m.roads()); }},
      {"log_all without a path", [](dm::Setter& s) { s.log().log_all(); }, Outcome::runtime_error,
       "请先用log_path()设置log文件路径。", "none",
       [](dm::Fetchwell& m) {
         // Only none or not none matters here: a refused log_all() must not leave its mode
         // switched on.
         return std::string(m._log_mode() == dm::Mode::none ? "none" : "on");
       }},
      {"log_failed without a path", [](dm::Setter& s) { s.log().log_failed(); },
       Outcome::runtime_error, "请先用log_path()设置log文件路径。", "none",
       [](dm::Fetchwell& m) {
         return std::string(m._log_mode() == dm::Mode::none ? "none" : "on");
       }},
  };
  for (const SettingCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The folder and the road count given here are the old values that the "save_path none" and
    // "roads 0" cases start from.
    dm::Fetchwell manager({.save_path = fs::path("start"), .roads = 3});
    dm::Setter& set = manager.set();
    // These starting values differ from what the accepted cases set, so an unchanged value cannot
    // pass for a written one. The refused cases name the same values as their expected result.
    set.retry(4);
    set.interval(1.5);
    set.timeout(7);
    set.block_size(2048);
    set.if_file_exists().skip();
    // Handlers are tried from top to bottom, so the TypeError one stands first: a type error is
    // then counted as such whatever base class it has. An exception that matches none of the three
    // leaves the loop and fails the test.
    try {
      c.call(set);
      EXPECT_EQ(c.outcome, Outcome::accepted) << "accepted";
    } catch (const common::TypeError& e) {
      EXPECT_EQ(c.outcome, Outcome::type_error) << e.what();
      if (!c.text.empty()) {
        // One side is a std::string, so this compares the characters and not two pointers.
        EXPECT_EQ(e.what(), c.text);
      }
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(c.outcome, Outcome::value_error) << e.what();
      if (!c.text.empty()) {
        EXPECT_EQ(e.what(), c.text);
      }
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(c.outcome, Outcome::runtime_error) << e.what();
      if (!c.text.empty()) {
        EXPECT_EQ(e.what(), c.text);
      }
    }
    // Reached after a refusal as well as after an acceptance, since the handlers above swallow the
    // exception.
    EXPECT_EQ(c.read(manager), c.after);
  }
}

// The setter is one object for the manager's life, while log() and if_file_exists() return small
// objects by value. What such an object sets must land in the manager, however long ago it was
// obtained.
TEST(Setter, OneSetterPerManagerAndFreshLogAndFileObjectsThatShareIt) {
  dm::Fetchwell manager;
  EXPECT_EQ(&manager.set(), &manager.set());
  // Both objects are taken before either is used, so the second one's change shows that neither
  // works on a private copy of the modes.
  dm::LogSet first = manager.set().log();
  dm::LogSet second = manager.set().log();
  first.print_all();
  EXPECT_EQ(manager._print_mode(), dm::Mode::all);
  second.print_failed();
  EXPECT_EQ(manager._print_mode(), dm::Mode::failed);
  manager.set().log().print_nothing();
  EXPECT_EQ(manager._print_mode(), dm::Mode::none);
  dm::FileExists kept = manager.set().if_file_exists();
  kept("a");
  EXPECT_EQ(manager.file_exists(), "add");
  manager.set().if_file_exists()("r");
  EXPECT_EQ(manager.file_exists(), "rename");
}

// Each call replaces the pair as a whole. The addresses are only stored and compared; no request
// is made through them.
TEST(Setter, ProxiesBecomeExactlyTheTwoGiven) {
  dm::Fetchwell manager;
  manager.set().proxies("http://127.0.0.1:1", "http://127.0.0.1:2");
  EXPECT_EQ(manager.session()->settings().proxies.http, "http://127.0.0.1:1");
  EXPECT_EQ(manager.session()->settings().proxies.https, "http://127.0.0.1:2");
  // With the second argument left out, the https proxy from the call before must be cleared, not
  // kept.
  manager.set().proxies("http://127.0.0.1:3");
  EXPECT_EQ(manager.session()->settings().proxies.http, "http://127.0.0.1:3");
  EXPECT_EQ(manager.session()->settings().proxies.https, "");
  manager.set().proxies();
  EXPECT_EQ(manager.session()->settings().proxies.http, "");
}

// An option set as the automation library hands it over: each call a new session.
class FakeMaker : public dm::SessionMaker {
 public:
  // The cookie travels inside the session and the headers beside it, so the test can see that the
  // manager takes over both parts of the pair.
  std::pair<std::shared_ptr<http::Session>, dm::HeaderMap> make_session() override {
    auto session = std::make_shared<http::Session>(http::Headers{});
    session->set_cookie({.name = "made", .value = "1", .domain = "127.0.0.1"});
    return {session, dm::HeaderMap{{"X-Options", "o"}, {"User-Agent", "Maker/1"}}};
  }
};

class FakePage : public dm::PageSource {
 public:
  // The session may be null: that is how the test makes a page that has none of its own.
  explicit FakePage(std::shared_ptr<http::Session> session) : session_(std::move(session)) {}
  std::vector<Json> cookies() override { return {}; }
  std::optional<dm::HeaderMap> headers() override { return std::nullopt; }
  std::string user_agent() override { return "PageAgent/1"; }
  std::string url() override { return ""; }
  // Read back through manager.retry(), which shows that the manager adopts the page's own settings
  // along with its session.
  int retry_times() override { return 1; }
  double retry_interval() override { return 0; }
  double timeout() override { return 3; }
  std::string download_path() override { return "."; }
  std::shared_ptr<http::Session> session() override { return session_; }

 private:
  std::shared_ptr<http::Session> session_;
};

// The steps build on each other: the same manager goes from no driver to a session, a maker, a
// page and back, because what is tested is which parts of the earlier driver survive the next one.
TEST(Setter, DriversChooseTheSessionAndAPageStays) {
  dm::Fetchwell manager;
  // Holding this pointer keeps the first session alive, so a new session cannot reuse its address
  // and make the comparison below misleading.
  const auto first = manager.session();
  manager.set().driver(std::monostate{});
  EXPECT_NE(manager.session(), first) << "none gives a new session on every call";

  const auto shared = std::make_shared<http::Session>();
  manager.set().driver(shared);
  EXPECT_EQ(manager.session(), shared);

  // The pointer is converted to its base type by hand because driver() accepts several kinds of
  // source, and the type tells it which one this is.
  manager.set().driver(std::shared_ptr<dm::SessionMaker>(std::make_shared<FakeMaker>()));
  const http::Headers made = manager.session()->headers();
  EXPECT_EQ(made.get("X-Options"), "o");
  EXPECT_EQ(made.get("User-Agent"), "Maker/1");
  ASSERT_EQ(manager.session()->cookies().size(), 1u);
  EXPECT_EQ(manager.page(), nullptr);

  const auto page_session = std::make_shared<http::Session>();
  const auto page = std::make_shared<FakePage>(page_session);
  manager.set().driver(std::shared_ptr<dm::PageSource>(page));
  EXPECT_EQ(manager.session(), page_session);
  EXPECT_EQ(manager.page(), page);
  EXPECT_EQ(manager.retry(), 1);
  // Proxies set through the manager are the page's own session's.
  manager.set().proxies("http://127.0.0.1:9");
  EXPECT_EQ(page_session->settings().proxies.http, "http://127.0.0.1:9");

  // Giving a plain session changes the session alone; the page from the step before is still
  // reported.
  manager.set().driver(shared);
  EXPECT_EQ(manager.session(), shared);
  EXPECT_EQ(manager.page(), page) << "a page once given stays";
  manager.set().driver(std::shared_ptr<dm::SessionMaker>(std::make_shared<FakeMaker>()));
  EXPECT_EQ(manager.page(), page);

  // A page without a session of its own gets a new one.
  manager.set().driver(std::shared_ptr<dm::PageSource>(std::make_shared<FakePage>(nullptr)));
  EXPECT_NE(manager.session(), nullptr);
}

// A server whose answers wait until the test lets them go.
struct HeldServer {
  // Declared before the server on purpose: members are destroyed in reverse order, so the server,
  // whose handler reads this flag, goes first.
  std::atomic<bool> released{false};
  MisbehavingServer server{[this](MisbehavingServer::Connection& c) {
    // Ends when the test sets the flag or when wait() returns true, so the handler does not depend
    // on the flag alone.
    while (!released && !c.wait(0.01)) {
    }
    c.send_file("body of " + c.path());
  }};
};

// A change of the road count is refused by a printed line and not by an exception, so the test
// captures standard output to tell the two results apart.
TEST(Roads, RefusedWhileAMissionWaitsOrARoadIsBusyThenReplacedWhole) {
  WorkDir dir;
  HeldServer held;
  dm::Fetchwell manager({.save_path = dir.path(), .roads = 1});
  manager.add(held.server.url("/1.bin"));
  manager.add(held.server.url("/2.bin"));
  // With one road, the first mission occupies it on a held answer and the second has to wait,
  // which makes both reasons for a refusal present at once.
  ASSERT_EQ(manager.waiting_list(), 1u);
  testing::internal::CaptureStdout();
  manager.set().roads(3);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "有任务未完成时不能改变roads。\n");
  EXPECT_EQ(manager.roads(), 1);

  held.released = true;
  manager.wait();
  // Right after the last mission a road may still be leaving: refused until it has.
  ASSERT_TRUE(eventually([&] {
    // Each try needs its own capture, because reading the captured text ends it. The call is both
    // the probe and the change: the try that prints nothing is the one that set the count to 3.
    testing::internal::CaptureStdout();
    manager.set().roads(3);
    return testing::internal::GetCapturedStdout().empty();
  }));
  EXPECT_EQ(manager.roads(), 3);

  // The new table hands out exactly three roads.
  held.released = false;
  // Four missions for three roads: three start and are held by the server, and one is left
  // waiting.
  for (int i = 3; i <= 6; ++i) manager.add(held.server.url("/" + std::to_string(i) + ".bin"));
  EXPECT_EQ(manager.waiting_list(), 1u);
  // Two requests came from the first round and three from the roads now busy, 2 + 3 = 5; the
  // waiting mission would make it 6.
  EXPECT_TRUE(eventually([&] { return held.server.requests() == 5; }));
  held.released = true;
  manager.wait();
  for (const auto& [id, mission] : manager.missions())
    EXPECT_EQ(mission->result(), Result::success) << id << " " << mission->info();
}

// The rows of a CSV file as Python's csv module reads them, one line of text per row with
// the cells joined by "|".
std::vector<std::string> csv_rows(const fs::path& file) {
  // The "utf-8-sig" encoding reads a file with or without a byte order mark and drops the mark,
  // which would otherwise stick to the first cell. The empty newline argument leaves line ends to
  // the csv module.
  const std::string command =
      "python3 -c 'import csv,sys\n"
      "for row in csv.reader(open(sys.argv[1], encoding=\"utf-8-sig\", newline=\"\")): "
      "print(\"|\".join(row))' '" +
      file.string() + "'";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return {};
  std::string text;
  char buffer[4096];
  // The buffer has no terminating zero, so exactly the n bytes read are appended; a count of 0
  // ends the loop.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  // Python exits with an error when the file cannot be opened, so a missing log fails here instead
  // of passing as a log without rows.
  EXPECT_EQ(::pclose(pipe), 0) << text;
  std::vector<std::string> rows;
  // "a\nb\n" gives "a" from 0 to 1 and "b" from 2 to 3, then stops at 4, the size, so the last
  // line end adds no empty row.
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    rows.push_back(text.substr(at, end - at));
    // Without a last line end, `end` is npos, and npos + 1 would wrap to 0 and start the text
    // again; jumping to the size ends the loop.
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return rows;
}

// Follows the rows through the recorder's cache: they reach a file when the path changes or when
// the manager is destroyed, which is why the manager lives in an inner block and the second file
// is read after it.
TEST(LogFile, EveryMissionsRowsOnceAndAPathChangeFlushesTheOldFile) {
  WorkDir dir;
  MisbehavingServer server([](MisbehavingServer::Connection& c) {
    if (c.path() == "/missing")
      c.send(MisbehavingServer::response(404, "no"));
    else
      c.send_file("file " + c.path());
  });
  const fs::path first = dir.path() / "first.csv", second = dir.path() / "second.csv";
  {
    dm::Fetchwell manager({.save_path = dir.path() / "out", .roads = 4});
    manager.set().retry(0);
    // The path has to come before log_all(), which throws while no path is set.
    manager.set().log().path(first);
    manager.set().log().log_all();
    // Sixteen missions on four roads finish in no fixed order, so the rows are counted by content
    // below and not compared by position.
    for (int i = 0; i < 16; ++i) manager.add(server.url("/f" + std::to_string(i) + ".bin"));
    manager.wait();
    EXPECT_FALSE(fs::exists(first)) << "the rows wait in the recorder's cache";

    manager.set().log().path(second);
    const std::vector<std::string> rows = csv_rows(first);
    std::map<std::string, int> seen;
    for (const std::string& row : rows) {
      // Finds the second bar, so the key is the first two cells, the kind of row and the address.
      // A row with just two cells has no second bar; the cut is then npos and the whole row is the
      // key.
      const std::size_t cut = row.find('|', row.find('|') + 1);
      ++seen[row.substr(0, cut)];
    }
    // 16 missions with a start row and a result row each.
    EXPECT_EQ(rows.size(), 32u);
    for (int i = 0; i < 16; ++i) {
      const std::string url = server.url("/f" + std::to_string(i) + ".bin");
      // Looking up an absent key in the map creates it with 0, so a missing row fails this check
      // just as a doubled one does.
      EXPECT_EQ(seen["开始下载|" + url], 1) << url;
      EXPECT_EQ(seen["下载结果|" + url], 1) << url;
    }
    // A result row: the address, the folder, the new name, the request arguments.
    const std::string url0 = server.url("/f0.bin");
    for (const std::string& row : rows) {
      if (row.starts_with("下载结果|" + url0 + "|")) {
        EXPECT_THAT(row, testing::StartsWith("下载结果|" + url0 + "|" +
                                             (dir.path() / "out").string() + "||"));
      }
    }

    manager.set().log().log_failed();
    manager.add(server.url("/ok.bin"));
    manager.add(server.url("/missing"));
    // Both missions must end before the mode changes, so that their results are judged under
    // log_failed().
    manager.wait();
    manager.set().log().log_nothing();
    manager.add(server.url("/after.bin"));
    manager.wait();
    manager.set().log().log_all();  // the recorder stayed: no new path needed
  }
  // The second file got the one failed mission's row when the manager went.
  const std::vector<std::string> rows = csv_rows(second);
  // Under log_failed() the failed mission leaves only its result row: no start row, and nothing
  // for the successful one. This is an ASSERT because the next line reads rows[0].
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_THAT(rows[0], testing::StartsWith("下载结果|" + server.url("/missing") + "|"));
  EXPECT_EQ(csv_rows(first).size(), 32u) << "nothing more reached the first file";
}

TEST(LogFile, ALogFileThatCannotBeWrittenNeitherFailsNorHoldsTheMissions) {
  WorkDir dir;
  MisbehavingServer server([](MisbehavingServer::Connection& c) { c.send_file("data"); });
  // A regular file stands where the log's parent folder would have to be, so creating that folder
  // fails, even for root.
  dir.write("blocker", "a file where the log's folder should be");
  dm::Fetchwell manager({.save_path = dir.path() / "out"});
  manager.set().log().path(dir.path() / "blocker" / "log.csv");
  // With a cache of one row, each row is written at once, so the failures happen while the mission
  // runs and not when the manager goes. It comes after path(), which sets up the recorder used
  // here.
  manager._logger()->set().cache_size(1).show_msg(false);
  manager.set().log().log_all();
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const auto mission = manager.add(server.url("/kept.bin"));
  manager.wait();
  // Ends the capture and drops the text; only the error output is compared.
  testing::internal::GetCapturedStdout();
  // One line for each row the log could not take.
  const std::string refused =
      "log file not written: filesystem error: cannot create directories: "
      "Not a directory [" +
      (dir.path() / "blocker").string() + "]\n";
  // Twice the same line: one for the mission's start row and one for its result row.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), refused + refused);
  EXPECT_EQ(mission->result(), Result::success) << mission->info();
  EXPECT_FALSE(manager.is_running());
  EXPECT_THROW(manager.set().log().path(""), std::invalid_argument);
}

// The recorder held from before is compared by pointer, so a refused path must leave the very same
// object in place, not an equal new one. That log_all() then works shows that the first path still
// counts.
TEST(LogFile, APathTheRecorderRefusesKeepsTheOldOne) {
  WorkDir dir;
  dm::Fetchwell manager;
  manager.set().log().path(dir.path() / "log.csv");
  const auto recorder = manager._logger();
  EXPECT_THROW(manager.set().log().path(dir.path() / "log.pdf"), common::TypeError);
  EXPECT_EQ(manager._logger(), recorder);
  manager.set().log().log_all();
  EXPECT_EQ(manager._log_mode(), dm::Mode::all);
}

}  // namespace
