// The real window under a private X server, driven from outside through its
// Tcl interpreter: variables set, buttons invoked, message boxes answered.
#include "app/window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <tcl.h>
#include <tk.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "app/author_scanner.h"
#include "app/tcl_words.h"
#include "tests/app/browser_config.h"
#include "tests/app/window_driver.h"
#include "tests/app/xvfb.h"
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

// A scanner whose first wait holds until the test opens the gate, then hands
// out the given batches.
class GatedScanner : public AuthorScanner {
 public:
  GatedScanner(std::shared_future<void> gate, std::vector<Json> batches)
      : gate_(std::move(gate)), batches_(std::move(batches)) {}
  void open_page(const BrowserSetup&) override {}
  void start_listening(const std::string&) override {}
  void navigate(const std::string&) override {}
  void scroll_to_bottom() override {}
  std::unique_ptr<CapturedPacket> wait_for_packet(double) override {
    gate_.wait();
    if (next_ >= batches_.size()) return nullptr;
    return std::make_unique<Body>(Json{{"aweme_list", batches_[next_++]}});
  }
  void close_tab() override {}

 private:
  struct Body : CapturedPacket {
    explicit Body(Json b) : body_(std::move(b)) {}
    Json body() override { return body_; }
    Json body_;
  };
  std::shared_future<void> gate_;
  std::vector<Json> batches_;
  std::size_t next_ = 0;
};

class Window : public ::testing::Test {
 protected:
  // One X server for the whole test program: Tk keeps its connection to the
  // first display it opened.
  static void SetUpTestSuite() { xvfb = new testing_support::Xvfb; }
  static void TearDownTestSuite() {
    delete xvfb;
    xvfb = nullptr;
  }
  static testing_support::Xvfb* xvfb;

  testing_support::WorkDir dir;
  Tcl_Interp* interp = nullptr;
  std::unique_ptr<ReelharborApp> app;
  std::promise<void> gate;
  std::shared_future<void> gate_open = gate.get_future().share();
  std::vector<Json> batches;
  bool browser_scanner = false;

  void SetUp() override {
    setenv("TZ", "CST-8", 1);
    setenv("REELHARBOR_BROWSER_PATH", dir.write("edge", "").c_str(), 1);
    Tcl_FindExecutable(nullptr);
    interp = Tcl_CreateInterp();
    ASSERT_EQ(Tcl_Init(interp), TCL_OK) << Tcl_GetStringResult(interp);
    ASSERT_EQ(Tk_Init(interp), TCL_OK) << Tcl_GetStringResult(interp);
    ASSERT_EQ(Tcl_Eval(interp, kWatcher), TCL_OK) << Tcl_GetStringResult(interp);
  }

  void make_app() {
    ReelharborApp::ScannerFactory factory;
    if (!browser_scanner) {
      factory = [this] { return std::make_unique<GatedScanner>(gate_open, batches); };
    }
    app = std::make_unique<ReelharborApp>(interp, factory);
    tcl("update");
  }

  void TearDown() override {
    app.reset();
    if (interp) Tcl_DeleteInterp(interp);
    unsetenv("REELHARBOR_BROWSER_PATH");
    unsetenv("TZ");
  }

  window_testing::WindowDriver ui() { return window_testing::WindowDriver(interp); }
  std::string tcl(const char* script) { return ui().tcl(script); }
  std::string call(std::initializer_list<std::string_view> words) { return ui().call(words); }
  std::string pack(const std::string& widget, const std::string& option) {
    return call({"dict", "get", call({"pack", "info", widget}), option});
  }
  bool pump_until(const std::function<bool()>& done, double seconds = 30) {
    return ui().pump_until(done, seconds);
  }
  std::vector<std::string> log_lines() { return ui().log_lines(); }
  std::vector<std::vector<std::string>> boxes() { return ui().boxes(); }
  bool idle() { return ui().idle(*app); }
  void fill(const std::string& url, const std::string& count, const std::string& folder) {
    ui().fill(url, count, folder);
  }
};

testing_support::Xvfb* Window::xvfb = nullptr;

TEST_F(Window, IsLaidOutAsDesigned) {
  make_app();
  EXPECT_EQ(call({"wm", "title", "."}), "Reelharbor (GUI版)");
  EXPECT_EQ(call({"winfo", "width", "."}), "600");
  EXPECT_EQ(call({"winfo", "height", "."}), "550");
  EXPECT_EQ(call({"wm", "resizable", "."}), "1 1");
  EXPECT_EQ(call({"pack", "slaves", "."}),
            ".label_url .entry_url .label_count .entry_count .label_path .frame_path .btn_start "
            ".label_log .log_text");
  EXPECT_EQ(call({"pack", "slaves", ".frame_path"}),
            ".frame_path.entry_path .frame_path.btn_browse");
  EXPECT_EQ(tcl::get_var(interp, "count_var"), "10");
  EXPECT_EQ(tcl::get_var(interp, "url_var"), "");

  struct Packing {
    const char* widget;
    const char* anchor;
    const char* fill;
    const char* expand;
    const char* side;
    const char* padx;
    const char* pady;
  };
  const Packing packings[] = {
      {".label_url", "w", "none", "0", "top", "10", "10 0"},
      {".entry_url", "center", "x", "0", "top", "10", "5"},
      {".label_count", "w", "none", "0", "top", "10", "10 0"},
      {".entry_count", "center", "x", "0", "top", "10", "5"},
      {".label_path", "w", "none", "0", "top", "10", "10 0"},
      {".frame_path", "center", "x", "0", "top", "10", "5"},
      {".frame_path.entry_path", "center", "x", "1", "left", "0", "0"},
      {".frame_path.btn_browse", "center", "none", "0", "right", "5 0", "0"},
      {".btn_start", "center", "x", "0", "top", "50", "15"},
      {".label_log", "w", "none", "0", "top", "10", "0"},
      {".log_text", "center", "both", "1", "top", "10", "5"},
      {".log_text.vbar", "center", "y", "0", "right", "0", "0"},
      {".log_text.text", "center", "both", "1", "left", "0", "0"},
  };
  for (const auto& p : packings) {
    SCOPED_TRACE(p.widget);
    EXPECT_EQ(pack(p.widget, "-anchor"), p.anchor);
    EXPECT_EQ(pack(p.widget, "-fill"), p.fill);
    EXPECT_EQ(pack(p.widget, "-expand"), p.expand);
    EXPECT_EQ(pack(p.widget, "-side"), p.side);
    EXPECT_EQ(pack(p.widget, "-padx"), p.padx);
    EXPECT_EQ(pack(p.widget, "-pady"), p.pady);
  }

  struct Option {
    const char* widget;
    const char* option;
    const char* value;
  };
  const Option options[] = {
      {".label_url", "-text", "1. 作者主页链接:"},
      {".entry_url", "-textvariable", "url_var"},
      {".entry_url", "-width", "60"},
      {".label_count", "-text", "2. 爬取视频个数:"},
      {".entry_count", "-textvariable", "count_var"},
      {".entry_count", "-width", "60"},
      {".label_path", "-text", "3. 保存路径:"},
      {".frame_path.entry_path", "-textvariable", "save_path_var"},
      {".frame_path.entry_path", "-state", "readonly"},
      {".frame_path.entry_path", "-width", "20"},
      {".frame_path.btn_browse", "-text", "选择文件夹"},
      {".btn_start", "-text", "开始下载"},
      {".btn_start", "-state", "normal"},
      {".btn_start", "-background", "#4CAF50"},
      {".btn_start", "-foreground", "white"},
      {".btn_start", "-font", "Arial 12 bold"},
      {".label_log", "-text", "运行日志:"},
      {".log_text.text", "-height", "15"},
      {".log_text.text", "-state", "disabled"},
      {".log_text.text", "-yscrollcommand", ".log_text.vbar set"},
      {".log_text.vbar", "-orient", "vertical"},
  };
  for (const auto& o : options) {
    SCOPED_TRACE(std::string(o.widget) + " " + o.option);
    EXPECT_EQ(call({o.widget, "cget", o.option}), o.value);
  }
  EXPECT_EQ(call({"winfo", "class", ".log_text.text"}), "Text");
  EXPECT_EQ(call({"winfo", "class", ".frame_path"}), "Frame");
}

TEST_F(Window, RefusesBadInputsWithTheirBoxAndStaysIdle) {
  make_app();
  app->log("earlier line");
  struct Case {
    const char* url;
    const char* count;
    const char* folder;
    bool browser;
    const char* text;
  };
  const std::string missing = (dir.path() / "no-edge").string();
  const Case cases[] = {
      {"", "", "", true, "请输入主页链接"},           {"\u3000", "10", "f", true, "请输入主页链接"},
      {"u", "\u00b2", "f", true, "请输入正确的数量"}, {"u", "0", "f", true, "请输入正确的数量"},
      {"u", "3", " ", true, "请选择保存路径"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    tcl("set ::test::boxes {}");
    fill(c.url, c.count, c.folder);
    call({".btn_start", "invoke"});
    EXPECT_THAT(boxes(), ElementsAre(ElementsAre("错误", c.text, "::tk::icons::error", "normal",
                                                 "开始下载")));
    EXPECT_TRUE(idle());
    EXPECT_THAT(log_lines(), ElementsAre("earlier line"));
    EXPECT_EQ(tcl::get_var(interp, "count_var"), c.count);  // what the user typed stays
  }
  tcl("set ::test::boxes {}");
  setenv("REELHARBOR_BROWSER_PATH", missing.c_str(), 1);
  fill("u", "3", "f");
  call({".btn_start", "invoke"});
  EXPECT_THAT(boxes(), ElementsAre(ElementsAre("错误",
                                               "未找到浏览器文件：\n" + missing +
                                                   "\n\n请确认已安装Edge或修改代码中的路径配置。",
                                               "::tk::icons::error", "normal", "开始下载")));
  EXPECT_TRUE(idle());
}

TEST_F(Window, RunsATaskToTheEndAndReturnsToIdle) {
  FakePlatform platform;
  const auto first = std::string(3000, 'a') + "first";
  const auto second = std::string(5000, 'b') + "second";
  const auto picture = std::string(700, 'p');
  batches = {Json::array({
      {{"aweme_id", "2"},
       {"create_time", 1709287200},  // 2024-03-01 18:00 here
       {"video", {{"play_addr", {{"url_list", {platform.add_media("2.mp4", second)}}}}}}},
      {{"aweme_id", "1"},
       {"create_time", 1709265600},  // 12:00 the same day
       {"video",
        {{"play_addr",
          {{"url_list", {platform.add_media("1.mp4", first, FakePlatform::Encoding::gzip)}}}}}}},
      {{"aweme_id", "3"},
       {"create_time", 1709335800},  // 23:30 UTC: the next day here
       {"images", {{{"url_list", {platform.add_media("p.png", picture)}}}}}},
  })};
  make_app();
  app->log("line of an earlier task");
  const fs::path save = dir.path() / "saved works";
  fs::create_directories(save);
  fill("  " + platform.author_page_url() + " ", "\uff13", save.string());

  call({".btn_start", "invoke"});
  EXPECT_TRUE(app->is_running());
  EXPECT_EQ(call({".btn_start", "cget", "-state"}), "disabled");
  EXPECT_EQ(call({".btn_start", "cget", "-text"}), "正在运行...");
  EXPECT_TRUE(pump_until([&] { return log_lines().size() >= 3; }));
  EXPECT_EQ(log_lines().front(), "正在启动 Edge 浏览器 (" +
                                     std::string(std::getenv("REELHARBOR_BROWSER_PATH")) + ")...");

  // The button is disabled; its handler, run anyway, only warns.
  EXPECT_EQ(call({".btn_start", "invoke"}), "");
  EXPECT_TRUE(boxes().empty());
  tcl("uplevel #0 [.btn_start cget -command]");
  EXPECT_THAT(boxes(), ElementsAre(ElementsAre("提示", "任务正在进行中，请稍候...",
                                               "::tk::icons::warning", "disabled", "正在运行...")));

  // The completion box holds the task: the window stays busy until it is closed.
  tcl("set ::test::boxes {}; set ::test::hold 15");
  gate.set_value();
  ASSERT_TRUE(pump_until([&] { return idle(); }));
  EXPECT_THAT(boxes(),
              ElementsAre(ElementsAre("完成", "全部下载任务已结束！", "::tk::icons::information",
                                      "disabled", "正在运行...")));
  tcl("set ::test::hold 0");

  const std::string browser = std::getenv("REELHARBOR_BROWSER_PATH");
  EXPECT_THAT(log_lines(), ElementsAreArray(std::vector<std::string>{
                               "正在启动 Edge 浏览器 (" + browser + ")...",
                               "正在访问: " + platform.author_page_url(),
                               "正在扫描作品列表 (请不要关闭弹出的浏览器)...",
                               "已获取作品信息: 3/3",
                               "扫描完成，共获取 3 个作品。",
                               "开始下载...",
                               "[1/3] 2024_03_01 | 视频",
                               "[2/3] 2024_03_01(2) | 视频",
                               "[3/3] 2024_03_02 | 图文",
                               "  -> 图文下载完成",
                               "==============================",
                               "全部任务结束！",
                           }));
  std::ifstream a(save / "2024_03_01.mp4", std::ios::binary), b(save / "2024_03_01(2).mp4"),
      p(save / "2024_03_02" / "1.png");
  std::stringstream sa, sb, sp;
  sa << a.rdbuf();
  sb << b.rdbuf();
  sp << p.rdbuf();
  EXPECT_EQ(sa.str(), first);
  EXPECT_EQ(sb.str(), second);
  EXPECT_EQ(sp.str(), picture);
  for (const auto& request : platform.requests()) {
    EXPECT_EQ(request.header("Referer"), "https://www.douyin.com/");
    EXPECT_THAT(request.header("User-Agent"),
                ::testing::StartsWith("Mozilla/5.0 (Windows NT 10.0"));
  }

  // Idle again: a new start is accepted and clears the pane.
  gate_open.wait();
  batches.clear();
  call({".btn_start", "invoke"});
  EXPECT_TRUE(app->is_running());
  ASSERT_TRUE(pump_until([&] { return idle(); }));
  EXPECT_EQ(log_lines().front(), "正在启动 Edge 浏览器 (" + browser + ")...");
}

TEST_F(Window, ABrowserThatCannotStartEndsTheTaskOnItsErrorLine) {
  // The browser path names a file that is not a program; nothing answers at
  // the configured address.
  window_testing::write_browser_config(dir.path(), window_testing::free_local_port(),
                                       std::getenv("REELHARBOR_BROWSER_PATH"));
  browser_scanner = true;
  make_app();
  fill("https://author", "5", dir.path().string());
  call({".btn_start", "invoke"});
  ASSERT_TRUE(pump_until([&] { return idle(); }));
  const std::string browser = std::getenv("REELHARBOR_BROWSER_PATH");
  EXPECT_THAT(log_lines(), ElementsAre("正在启动 Edge 浏览器 (" + browser + ")...",
                                       ::testing::StartsWith("发生严重错误: ")));
  EXPECT_TRUE(boxes().empty());
}

TEST_F(Window, TheFolderButtonTakesTheChosenFolderAndACancelKeepsIt) {
  make_app();
  const std::string chosen = (dir.path() / "new folder 新").string();
  tcl::set_var(interp, "::test::folder", chosen);
  call({".frame_path.btn_browse", "invoke"});
  EXPECT_EQ(tcl::get_var(interp, "save_path_var"), chosen);
  EXPECT_EQ(call({".frame_path.entry_path", "get"}), chosen);

  tcl::set_var(interp, "::test::folder", "");
  call({".frame_path.btn_browse", "invoke"});
  EXPECT_EQ(tcl::get_var(interp, "save_path_var"), chosen);
  EXPECT_EQ(tcl::get_var(interp, "::test::choosers"), "2");
}

TEST_F(Window, TheLogPaneShowsItsEndAfterEachLine) {
  make_app();
  for (int i = 0; i < 200; ++i) app->log("line " + std::to_string(i));
  call({".log_text.text", "yview", "moveto", "0"});
  app->log("last");
  tcl("update");
  EXPECT_EQ(call({"lindex", call({".log_text.text", "yview"}), "1"}), "1.0");
  EXPECT_EQ(call({".log_text.text", "cget", "-state"}), "disabled");
  // Lines from another thread arrive in the order they were written.
  std::thread worker([this] {
    for (int i = 0; i < 50; ++i) app->log("from worker " + std::to_string(i));
  });
  worker.join();
  ASSERT_TRUE(pump_until([&] { return log_lines().back() == "from worker 49"; }));
  const auto lines = log_lines();
  for (int i = 0; i < 50; ++i)
    EXPECT_EQ(lines[lines.size() - 50 + i], "from worker " + std::to_string(i));
}

}  // namespace
}  // namespace reelharbor
