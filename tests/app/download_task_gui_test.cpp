// The whole download task in the real window under a private X server, with
// real headless Chromium against the fake platform: the window is driven from
// outside through its Tcl interpreter, the browser side is the program's own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <tcl.h>
#include <tk.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "app/folder_lock.h"
#include "app/inputs.h"
#include "app/window.h"
#include "app/work_record.h"
#include "os/net.h"
#include "os/process.h"
#include "tests/app/browser_config.h"
#include "tests/app/window_driver.h"
#include "tests/app/xvfb.h"
#include "tests/support/chromium.h"
#include "tests/support/fake_platform.h"
#include "tests/support/work_dir.h"

// Fontconfig, under Tk's fonts, keeps its caches for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace reelharbor {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing_support::FakePlatform;
using window_testing::kWatcher;
using window_testing::WindowDriver;

constexpr const char* kListPath = "/aweme/v1/web/aweme/post/";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every entry under `root`, relative to it.
std::set<std::string> tree(const fs::path& root) {
  std::set<std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    entries.insert(fs::relative(entry.path(), root).string());
  return entries;
}

Json record_of(const fs::path& folder) {
  return Json::parse(read_file(folder / ".reelharbor-works.json"));
}

// What a task killed part-way leaves behind: the names of the files being
// written.
std::set<std::string> partial_files(const fs::path& root) {
  std::set<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.path().extension() == ".part") found.insert(entry.path().filename().string());
  return found;
}

// In a process of its own, started by a test below with this variable set to
// the link, the count and the folder (one per line): the window, the task
// started in it and the window's events run until the process is killed.
constexpr const char* kChildTaskVariable = "REELHARBOR_TEST_CHILD_TASK";

class ChildTask : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* given = std::getenv(kChildTaskVariable);
    if (!given) return;
    std::istringstream inputs(given);
    std::string url, count, folder;
    std::getline(inputs, url);
    std::getline(inputs, count);
    std::getline(inputs, folder);
    Tcl_FindExecutable(nullptr);
    Tcl_Interp* interp = Tcl_CreateInterp();
    if (Tcl_Init(interp) != TCL_OK || Tk_Init(interp) != TCL_OK) std::_Exit(3);
    ReelharborApp app(interp);
    window_testing::WindowDriver ui(interp);
    // As the tests here do: the window is up, and Tcl's event queue in use,
    // before the task's thread starts.
    ui.tcl("update");
    ui.fill(url, count, folder);
    ui.call({ReelharborApp::btn_start, "invoke"});
    // Pumped as the tests here pump the window, until the process is killed.
    ui.pump_until([] { return false; }, 1e9);
    std::_Exit(4);
  }
};
[[maybe_unused]] ::testing::Environment* const child_task =
    ::testing::AddGlobalTestEnvironment(new ChildTask);

Json video_work(const std::string& id, long long create_time, const std::string& address) {
  return {{"aweme_id", id},
          {"create_time", create_time},
          {"video", {{"play_addr", {{"url_list", {address}}}}}}};
}

class DownloadTask : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { xvfb = new testing_support::Xvfb; }
  static void TearDownTestSuite() {
    delete xvfb;
    xvfb = nullptr;
  }
  static testing_support::Xvfb* xvfb;

  testing_support::WorkDir dir;
  FakePlatform platform;
  int port = window_testing::free_local_port();
  Tcl_Interp* interp = nullptr;
  std::unique_ptr<ReelharborApp> app;
  fs::path save = dir.path() / "works";

  void SetUp() override {
    setenv("TZ", "CST-8", 1);
    setenv("REELHARBOR_BROWSER_PATH", window_testing::test_browser_path().c_str(), 1);
    fs::create_directories(save);
    Tcl_FindExecutable(nullptr);
    interp = Tcl_CreateInterp();
    ASSERT_EQ(Tcl_Init(interp), TCL_OK) << Tcl_GetStringResult(interp);
    ASSERT_EQ(Tk_Init(interp), TCL_OK) << Tcl_GetStringResult(interp);
    ASSERT_EQ(Tcl_Eval(interp, kWatcher), TCL_OK) << Tcl_GetStringResult(interp);
  }

  void TearDown() override {
    app.reset();
    if (interp) Tcl_DeleteInterp(interp);
    // The task leaves the browser it started running, as it does for users.
    if (const auto pid = os::listening_pid(port); pid && *pid != getpid()) os::kill_tree(*pid);
    unsetenv("REELHARBOR_BROWSER_PATH");
    unsetenv("TZ");
  }

  WindowDriver ui() { return WindowDriver(interp); }

  // Builds the window (once), fills it in, presses the start button and runs
  // the window until the task has ended and the window is idle again.
  void run_task(const std::string& count, double seconds = 90) {
    if (!app) app = std::make_unique<ReelharborApp>(interp);
    ui().tcl("update");
    ui().fill(platform.author_page_url(), count, save.string());
    ui().call({ReelharborApp::btn_start, "invoke"});
    ASSERT_TRUE(app->is_running());
    ASSERT_TRUE(ui().pump_until([&] { return ui().idle(*app); }, seconds))
        << testing::PrintToString(ui().log_lines());
  }

  std::vector<std::string> scan_start() {
    return {"正在启动 Edge 浏览器 (" + window_testing::test_browser_path() + ")...",
            "正在访问: " + platform.author_page_url(),
            "正在扫描作品列表 (请不要关闭弹出的浏览器)..."};
  }
};

testing_support::Xvfb* DownloadTask::xvfb = nullptr;

TEST_F(DownloadTask, CollectsTheAuthorsWorksThroughTheBrowserAndDownloadsThem) {
  window_testing::write_browser_config(dir.path(), port, window_testing::test_browser_path());
  const std::string first = std::string(4000, 'a') + "first";  // sent gzip-encoded
  const std::string evening = std::string(2500, 'e') + "evening";
  const std::string picture1 = std::string(700, '1');
  const std::string picture2 = std::string(900, '2');
  // Times in UTC+8: 03-01 12:00, 03-02 12:00, 03-01 08:00, 03-01 18:00.
  const Json a = video_work("7001", 1709265600,
                            platform.add_media("a.mp4", first, FakePlatform::Encoding::gzip));
  const Json b = {{"aweme_id", "7002"},
                  {"create_time", 1709352000},
                  {"images",
                   {{{"url_list", {platform.add_media("b1.png", picture1)}}},
                    {{"url_list", {platform.add_media("b2.png", picture2)}}}}}};
  const Json c = video_work("7003", 1709251200, platform.add_status("c.mp4", 404));
  const Json no_id = {{"create_time", 1709251200}, {"video", c["video"]}};
  // After the record without an id: never collected.
  const Json skipped = video_work("7005", 1709251200, platform.add_media("e.mp4", "skipped"));
  const Json f = video_work("7006", 1709287200, platform.add_media("f.mp4", evening));
  platform.set_batches(
      {Json::array({a, b}), Json::array({a, c, no_id, skipped}), Json::array({f})});

  run_task("4");

  std::vector<std::string> expected = scan_start();
  for (const char* line : {"已获取作品信息: 2/4", "已获取作品信息: 3/4", "已获取作品信息: 4/4",
                           "扫描完成，共获取 4 个作品。", "开始下载...",
                           // Oldest first; the 404 leaves no file.
                           "[1/4] 2024_03_01 | 视频", "  -> 下载失败", "[2/4] 2024_03_01(2) | 视频",
                           "[3/4] 2024_03_01(3) | 视频", "[4/4] 2024_03_02 | 图文",
                           "  -> 图文下载完成", "==============================", "全部任务结束！"})
    expected.push_back(line);
  EXPECT_THAT(ui().log_lines(), ElementsAreArray(expected));
  EXPECT_THAT(ui().boxes(),
              ElementsAre(ElementsAre("完成", "全部下载任务已结束！", "::tk::icons::information",
                                      "disabled", "正在运行...")));

  EXPECT_EQ(tree(save), (std::set<std::string>{".reelharbor-works.json", "2024_03_01(2).mp4",
                                               "2024_03_01(3).mp4", "2024_03_02",
                                               "2024_03_02/1.png", "2024_03_02/2.png"}));
  EXPECT_EQ(read_file(save / "2024_03_01(2).mp4"), first);
  EXPECT_EQ(read_file(save / "2024_03_01(3).mp4"), evening);
  EXPECT_EQ(read_file(save / "2024_03_02" / "1.png"), picture1);
  EXPECT_EQ(read_file(save / "2024_03_02" / "2.png"), picture2);

  // The page asked for the batches in order; the files came with the
  // program's own headers, the skipped work's never.
  const auto lists = platform.requests_for(kListPath);
  ASSERT_GE(lists.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(lists[i].query, "max_cursor=" + std::to_string(i));
  std::vector<std::string> media;
  for (const auto& request : platform.requests()) {
    if (!request.path.starts_with("/media/")) continue;
    media.push_back(request.path);
    EXPECT_EQ(request.header("Referer"), "https://www.douyin.com/");
    EXPECT_EQ(request.header("User-Agent"),
              "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
              "Chrome/120.0.0.0 Safari/537.36");
  }
  EXPECT_THAT(media, ElementsAre("/media/c.mp4", "/media/a.mp4", "/media/f.mp4", "/media/b1.png",
                                 "/media/b2.png"));
}

TEST_F(DownloadTask, StopsInTheNinthPassWithoutNewWorks) {
  window_testing::write_browser_config(dir.path(), port, window_testing::test_browser_path());
  // The page asks again at every scroll; the platform has nothing to give.
  const auto started = std::chrono::steady_clock::now();
  run_task("5");
  const auto elapsed = std::chrono::steady_clock::now() - started;

  std::vector<std::string> expected = scan_start();
  for (int pass = 0; pass < 9; ++pass) expected.push_back("已获取作品信息: 0/5");
  for (const char* line : {"未检测到新数据，可能已到底部。", "扫描完成，共获取 0 个作品。",
                           "开始下载...", "==============================", "全部任务结束！"})
    expected.push_back(line);
  EXPECT_THAT(ui().log_lines(), ElementsAreArray(expected));
  // Each pass without a new work pauses a second.
  EXPECT_GE(elapsed, std::chrono::seconds(9));
  EXPECT_GE(platform.requests_for(kListPath).size(), 9u);
  EXPECT_TRUE(fs::is_empty(save));
}

TEST_F(DownloadTask, AttachesToABrowserAlreadyRunningAtTheAddress) {
  testing_support::Chromium running;
  // Were this started, it would leave its mark and no browser.
  const fs::path marker = dir.path() / "started";
  const fs::path starter = dir.write("edge", "#!/bin/sh\ntouch '" + marker.string() + "'\n");
  fs::permissions(starter, fs::perms::owner_all);
  setenv("REELHARBOR_BROWSER_PATH", starter.c_str(), 1);
  window_testing::write_browser_config(dir.path(), running.port(), starter.string());
  const std::string bytes = std::string(1200, 'v') + "attached";
  platform.set_batches(
      {Json::array({video_work("9001", 1709265600, platform.add_media("v.mp4", bytes))})});

  run_task("1");

  std::vector<std::string> expected = {"正在启动 Edge 浏览器 (" + starter.string() + ")...",
                                       "正在访问: " + platform.author_page_url(),
                                       "正在扫描作品列表 (请不要关闭弹出的浏览器)..."};
  for (const char* line :
       {"已获取作品信息: 1/1", "扫描完成，共获取 1 个作品。", "开始下载...",
        "[1/1] 2024_03_01 | 视频", "==============================", "全部任务结束！"})
    expected.push_back(line);
  EXPECT_THAT(ui().log_lines(), ElementsAreArray(expected));
  EXPECT_EQ(read_file(save / "2024_03_01.mp4"), bytes);
  EXPECT_FALSE(fs::exists(marker));
  // The task closed its tab but left the browser running.
  EXPECT_TRUE(os::is_alive(running.pid()));
  EXPECT_TRUE(os::tcp_connect("127.0.0.1", running.port(), 1));
}

TEST_F(DownloadTask, ASecondTaskIntoTheSameFolderKeepsEveryWorkUnderItsOwnName) {
  window_testing::write_browser_config(dir.path(), port, window_testing::test_browser_path());
  // Times in UTC+8: x 03-01 08:00, y 03-01 12:00, w 03-02 12:00; z 03-01 18:00
  // is published between the two tasks.
  const Json x = video_work("7101", 1709251200, platform.add_media("x.mp4", "bytes of x"));
  const Json y = video_work("7102", 1709265600, platform.add_media("y.mp4", "bytes of y"));
  const Json z = video_work("7103", 1709287200, platform.add_media("z.mp4", "bytes of z"));
  const Json w = {{"aweme_id", "7104"},
                  {"create_time", 1709352000},
                  {"images",
                   {{{"url_list", {platform.add_media("w1.png", "picture 1 of w")}}},
                    {{"url_list", {platform.add_media("w2.png", "picture 2 of w")}}}}}};
  // The platform lists the newest works first.
  platform.set_batches({Json::array({w, y}), Json::array({x})});
  run_task("2");
  const auto first = ui().log_lines();
  EXPECT_THAT(
      std::vector<std::string>(first.end() - 5, first.end() - 2),
      ElementsAre("[1/2] 2024_03_01 | 视频", "[2/2] 2024_03_02 | 图文", "  -> 图文下载完成"));

  platform.set_batches({Json::array({z, w}), Json::array({y, x})});
  run_task("4");

  // The browser is headless: the first task closed its only tab, and the
  // second still found it.
  std::vector<std::string> expected = scan_start();
  for (const char* line :
       {"已获取作品信息: 2/4", "已获取作品信息: 4/4", "扫描完成，共获取 4 个作品。", "开始下载...",
        "[1/4] 2024_03_01(2) | 视频",  // x: its computed name is y's
        "[2/4] 2024_03_01 | 视频", "  -> 文件已存在，跳过", "[3/4] 2024_03_01(3) | 视频",
        "[4/4] 2024_03_02 | 图文", "  -> 图文下载完成",
        "==============================", "全部任务结束！"})
    expected.push_back(line);
  EXPECT_THAT(ui().log_lines(), ElementsAreArray(expected));
  const auto completion = ElementsAre("完成", "全部下载任务已结束！", "::tk::icons::information",
                                      "disabled", "正在运行...");
  EXPECT_THAT(ui().boxes(), ElementsAre(completion, completion));

  EXPECT_EQ(tree(save),
            (std::set<std::string>{".reelharbor-works.json", "2024_03_01.mp4", "2024_03_01(2).mp4",
                                   "2024_03_01(3).mp4", "2024_03_02", "2024_03_02/1.png",
                                   "2024_03_02/2.png"}));
  EXPECT_EQ(read_file(save / "2024_03_01.mp4"), "bytes of y");
  EXPECT_EQ(read_file(save / "2024_03_01(2).mp4"), "bytes of x");
  EXPECT_EQ(read_file(save / "2024_03_01(3).mp4"), "bytes of z");
  EXPECT_EQ(read_file(save / "2024_03_02" / "2.png"), "picture 2 of w");
  EXPECT_EQ(record_of(save), Json::parse(R"json({
    "7102": {"name": "2024_03_01", "kind": "video"},
    "7104": {"name": "2024_03_02", "kind": "images"},
    "7101": {"name": "2024_03_01(2)", "kind": "video"},
    "7103": {"name": "2024_03_01(3)", "kind": "video"}})json"));
  for (const char* media :
       {"/media/x.mp4", "/media/y.mp4", "/media/z.mp4", "/media/w1.png", "/media/w2.png"})
    EXPECT_EQ(platform.requests_for(media).size(), 1u) << media;
}

TEST_F(DownloadTask, ATaskKilledMidDownloadLeavesItsWorkBegunForTheNextToFinish) {
  window_testing::write_browser_config(dir.path(), port, window_testing::test_browser_path());
  const std::string slow = std::string(30000, 's') + "slow";
  // 03-01 08:00, 12:00, 18:00 and 03-02 12:00 (UTC+8); the third one is slow.
  platform.set_batches({Json::array({
      video_work("7201", 1709251200, platform.add_media("a.mp4", "bytes of a")),
      video_work("7202", 1709265600, platform.add_media("b.mp4", "bytes of b")),
      video_work("7203", 1709287200, platform.add_slow_media("c.mp4", slow, 4, 1.0)),
      video_work("7204", 1709352000, platform.add_media("d.mp4", "bytes of d")),
  })});
  setenv(kChildTaskVariable, (platform.author_page_url() + "\n4\n" + save.string() + "\n").c_str(),
         1);
  const int child = os::spawn(
      {fs::read_symlink("/proc/self/exe").string(),
       "--gtest_filter=" +
           std::string(::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name()) +
           "." + ::testing::UnitTest::GetInstance()->current_test_info()->name()},
      {.working_dir = dir.path()});
  unsetenv(kChildTaskVariable);
  const bool mid_download = ui().pump_until(
      [&] {
        return !platform.requests_for("/media/c.mp4").empty() &&
               partial_files(save) ==
                   std::set<std::string>{"2024_03_01(3).mp4." + std::to_string(child) + ".part"};
      },
      90);
  os::kill(child);
  os::wait_for_exit(child, 30);
  ASSERT_TRUE(mid_download);

  EXPECT_EQ(record_of(save), Json::parse(R"json({
    "7201": {"name": "2024_03_01", "kind": "video"},
    "7202": {"name": "2024_03_01(2)", "kind": "video"},
    "7203": {"name": "2024_03_01(3)", "kind": "video", "begun": true}})json"));
  EXPECT_EQ(read_file(save / "2024_03_01.mp4"), "bytes of a");
  EXPECT_EQ(read_file(save / "2024_03_01(2).mp4"), "bytes of b");
  EXPECT_FALSE(fs::exists(save / "2024_03_01(3).mp4"));

  // The next task, in this process, attaches to the headless browser the
  // killed one left without a tab, and saves what is missing.
  run_task("4");
  std::vector<std::string> expected = scan_start();
  for (const char* line :
       {"已获取作品信息: 4/4", "扫描完成，共获取 4 个作品。", "开始下载...",
        "[1/4] 2024_03_01 | 视频", "  -> 文件已存在，跳过", "[2/4] 2024_03_01(2) | 视频",
        "  -> 文件已存在，跳过", "[3/4] 2024_03_01(3) | 视频", "[4/4] 2024_03_02 | 视频",
        "==============================", "全部任务结束！"})
    expected.push_back(line);
  EXPECT_THAT(ui().log_lines(), ElementsAreArray(expected));
  EXPECT_EQ(read_file(save / "2024_03_01(3).mp4"), slow);
  EXPECT_EQ(read_file(save / "2024_03_02.mp4"), "bytes of d");
  EXPECT_TRUE(partial_files(save).empty());
  EXPECT_EQ(record_of(save).size(), 4u);
  const Json finished = record_of(save);
  for (const auto& [id, entry] : finished.items()) EXPECT_FALSE(entry.contains("begun")) << id;
  EXPECT_EQ(platform.requests_for("/media/a.mp4").size(), 1u);
  EXPECT_EQ(platform.requests_for("/media/d.mp4").size(), 1u);
}

TEST_F(DownloadTask, AFolderWrittenWithoutARecordKeepsItsNames) {
  window_testing::write_browser_config(dir.path(), port, window_testing::test_browser_path());
  std::ofstream(save / "2024_03_01.mp4") << "an older download";
  platform.set_batches({Json::array({
      video_work("7302", 1709265600, platform.add_media("b.mp4", "bytes of b")),
      video_work("7301", 1709251200, platform.add_media("a.mp4", "bytes of a")),
  })});
  run_task("2");
  const auto lines = ui().log_lines();
  EXPECT_THAT(std::vector<std::string>(lines.end() - 5, lines.end() - 2),
              ElementsAre("[1/2] 2024_03_01 | 视频", "  -> 文件已存在，跳过",
                          "[2/2] 2024_03_01(2) | 视频"));
  EXPECT_EQ(read_file(save / "2024_03_01.mp4"), "an older download");
  EXPECT_EQ(read_file(save / "2024_03_01(2).mp4"), "bytes of b");
  EXPECT_TRUE(platform.requests_for("/media/a.mp4").empty());
  // The work it counted as done is recorded with the one it wrote, so that no
  // later task fetches it again under another name.
  EXPECT_EQ(record_of(save), Json::parse(R"json({"7301": {"name": "2024_03_01", "kind": "video"},
                                      "7302": {"name": "2024_03_01(2)", "kind": "video"}})json"));
}

TEST_F(DownloadTask, AFolderThatDoesNotExistYetIsMadeWithItsParents) {
  window_testing::write_browser_config(dir.path(), port, window_testing::test_browser_path());
  save = dir.path() / "new" / "deeper" / "works";
  const Json w = {{"aweme_id", "7501"},
                  {"create_time", 1709352000},
                  {"images", {{{"url_list", {platform.add_media("w1.png", "picture of w")}}}}}};
  platform.set_batches({Json::array(
      {w, video_work("7502", 1709265600, platform.add_media("v.mp4", "bytes of v"))})});
  run_task("2");
  const auto lines = ui().log_lines();
  EXPECT_THAT(std::vector<std::string>(lines.end() - 6, lines.end()),
              ElementsAre("开始下载...", "[1/2] 2024_03_01 | 视频", "[2/2] 2024_03_02 | 图文",
                          "  -> 图文下载完成", "==============================", "全部任务结束！"));
  EXPECT_EQ(tree(save), (std::set<std::string>{".reelharbor-works.json", "2024_03_01.mp4",
                                               "2024_03_02", "2024_03_02/1.png"}));
  EXPECT_EQ(read_file(save / "2024_03_01.mp4"), "bytes of v");
  EXPECT_EQ(read_file(save / "2024_03_02" / "1.png"), "picture of w");
}

TEST_F(DownloadTask, ATaskIntoAFolderThatAnotherTaskHoldsStartsNothing) {
  window_testing::write_browser_config(dir.path(), port, window_testing::test_browser_path());
  platform.set_batches(
      {Json::array({video_work("7601", 1709265600, platform.add_media("v.mp4", "bytes of v"))})});
  {
    const auto held = FolderLock::take(save);
    ASSERT_TRUE(held.has_value());
    run_task("1");
    // Not even the browser: the other task has the folder.
    EXPECT_THAT(ui().log_lines(), ElementsAre(std::string(kFolderInUseLine)));
    EXPECT_THAT(ui().boxes(),
                ElementsAre(ElementsAre("提示", "保存文件夹正由另一个任务使用，请等它结束后再试。",
                                        "::tk::icons::warning", "disabled", "正在运行...")));
    EXPECT_TRUE(fs::is_empty(save));
    EXPECT_TRUE(platform.requests().empty());
    EXPECT_FALSE(os::listening_pid(port).has_value());
  }
  // Once the folder is free, the same window's next task runs.
  run_task("1");
  EXPECT_EQ(read_file(save / "2024_03_01.mp4"), "bytes of v");
}

}  // namespace
}  // namespace reelharbor
