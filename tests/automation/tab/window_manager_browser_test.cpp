// Screen geometry of a Chromium window that a real window manager (openbox)
// places, under a private X server: where the library puts the viewport and
// elements against where the X pointer lands in the page, in each window
// state.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "automation/browser/chromium_page.h"
#include "automation/browser/chromium_setter.h"
#include "automation/configs/chromium_options.h"
#include "automation/elements/chromium_element.h"
#include "automation/functions/settings.h"
#include "automation/tab/chromium_frame.h"
#include "automation/units/rect.h"
#include "tests/app/xvfb.h"
#include "tests/support/eventually.h"
#include "tests/support/http_server.h"

extern char** environ;

namespace {

using automation::ChromiumElement;
using automation::DeveduvaZavu;
using automation::Point;
using testing_support::eventually;

// Starts `argv`; its pid.
pid_t spawn(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int failed = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed) throw std::runtime_error("cannot start " + argv[0]);
  return pid;
}

// Runs `argv` to its end; true when it exited with 0.
bool run(const std::vector<std::string>& argv) {
  const pid_t pid = spawn(argv);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Every frame notes the pointer moves it sees: the element under the
// pointer and the pointer's viewport point.
constexpr const char* kNote = R"(<script>window.moves = [];
document.addEventListener('mousemove',
    (e) => moves.push({id: e.target.id, x: e.clientX, y: e.clientY}), true);</script>)";

class WindowManager : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    xvfb_ = new testing_support::Xvfb;
    openbox_ = spawn({"openbox", "--sm-disable"});
    // The window manager is up once it has claimed the screen.
    ASSERT_TRUE(eventually(
        [] {
          return run({"sh", "-c", "xprop -root _NET_SUPPORTING_WM_CHECK | grep -q window"});
        },
        10));
    server_ = new testing_support::HttpServer;
    const std::string page =
        std::string("<!DOCTYPE html><html><body style='margin:0'>") + kNote +
        "<div id=box style='position:absolute;left:40px;top:30px;width:120px;height:80px;"
        "background:teal'></div>"
        "<iframe id=same style='position:absolute;left:200px;top:30px;width:200px;height:150px;"
        "border:3px solid black' srcdoc=\"" +
        "<body style='margin:0'>" + kNote +
        "<div id=inner style='position:absolute;left:20px;top:10px;width:100px;height:60px;"
        "background:olive'></div></body>\"></iframe>"
        "<iframe id=cross style='position:absolute;left:40px;top:220px;width:200px;"
        "height:150px;border:5px solid black' src='http://localhost:" +
        std::to_string(server_->port()) + "/cross'></iframe></body></html>";
    server_->server().Get("/page", [page](const httplib::Request&, httplib::Response& res) {
      res.set_content(page, "text/html");
    });
    server_->server().Get("/cross", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string("<!DOCTYPE html><html><body style='margin:0'>") + kNote +
                          "<div id=far style='position:absolute;left:30px;top:40px;width:80px;"
                          "height:50px;background:maroon'></div></body></html>",
                      "text/html");
    });
    auto options = std::make_shared<automation::ChromiumOptions>(false);
    options->set_browser_path("/usr/bin/chromium").auto_port();
    for (const char* arg : {"--disable-gpu", "--no-first-run", "--disable-background-networking",
                            "--disable-component-update", "--disable-sync", "--site-per-process",
                            "--window-position=100,50", "--window-size=800,600"}) {
      options->set_argument(arg);
    }
    if (geteuid() == 0) options->set_argument("--no-sandbox");
    page_ = DeveduvaZavu::create(options);
  }
  static void TearDownTestSuite() {
    if (page_) page_->quit(5, true);
    page_.reset();
    delete server_;
    if (openbox_ > 0) {
      kill(openbox_, SIGTERM);
      waitpid(openbox_, nullptr, 0);
    }
    delete xvfb_;
  }
  void SetUp() override { automation::Settings::set_language("en"); }

  static std::string state() {
    return page_->run_cdp("Browser.getWindowForTarget").at("bounds").value("windowState", "");
  }

  // Puts the X pointer on `screen` (whole pixels) and gives the move the
  // frame `where` saw last: the element's id and the viewport point.
  static Json point_at(automation::ChromiumBase& where, Point screen) {
    where.run_js("window.moves = [];");
    // From a point off every element first, so that the pointer moves.
    run({"xdotool", "mousemove", "0", "0"});
    EXPECT_TRUE(run({"xdotool", "mousemove", std::to_string(static_cast<int>(screen.x)),
                     std::to_string(static_cast<int>(screen.y))}));
    Json last;
    eventually([&] {
      Json moves = where.run_js("return window.moves;").to_json();
      if (moves.empty()) return false;
      last = moves.back();
      return true;
    });
    return last;
  }

  static inline testing_support::Xvfb* xvfb_ = nullptr;
  static inline pid_t openbox_ = -1;
  static inline testing_support::HttpServer* server_ = nullptr;
  static inline std::shared_ptr<DeveduvaZavu> page_;
};

TEST_F(WindowManager, ThePointerLandsWhereTheLibraryPutsTheViewportAndElements) {
  ASSERT_TRUE(page_->get(server_->url("/page")));
  auto same = page_->get_frame("#same").as<automation::ChromiumFrame>();
  auto cross = page_->get_frame("#cross").as<automation::ChromiumFrame>();
  ASSERT_TRUE(same && cross);
  ASSERT_TRUE(cross->_is_diff_domain());
  auto window = page_->set().window();
  const struct {
    const char* state;
    std::function<void()> enter;
  } states[] = {
      {"normal",
       [&] {
         window.normal();
         window.size(800, 600);
         window.location(100, 50);
       }},
      {"maximized", [&] { window.max(); }},
      {"fullscreen", [&] { window.full(); }},
  };
  for (const auto& s : states) {
    SCOPED_TRACE(s.state);
    s.enter();
    ASSERT_TRUE(eventually([&] { return state() == s.state; })) << state();
    // Settled: two readings apart give the same place.
    Point viewport;
    ASSERT_TRUE(eventually([&] {
      Point before = page_->rect().viewport_location();
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      viewport = page_->rect().viewport_location();
      return before == viewport;
    }));

    // The pointer put at a screen point reaches the page at that point less
    // the viewport's screen origin.
    const Point probe{viewport.x + 20, viewport.y + 15};
    Json seen = point_at(*page_, probe);
    ASSERT_FALSE(seen.is_null());
    EXPECT_EQ(seen.at("x"), 20) << seen;
    EXPECT_EQ(seen.at("y"), 15) << seen;

    // An element's screen midpoint is the middle of that element, in the
    // page, in a frame of the same process and in one of its own.
    const struct {
      const char* id;
      automation::ChromiumBase* frame;
      Point middle;  // in that frame's viewport
    } elements[] = {
        {"box", page_.get(), {100, 70}},
        {"inner", same.get(), {70, 40}},
        {"far", cross.get(), {70, 65}},
    };
    for (const auto& e : elements) {
      SCOPED_TRACE(e.id);
      auto ele = e.frame->ele(std::string("#") + e.id).as<ChromiumElement>();
      ASSERT_TRUE(ele);
      Json hit = point_at(*e.frame, ele->rect().screen_midpoint());
      ASSERT_FALSE(hit.is_null());
      EXPECT_EQ(hit.at("id"), e.id) << hit;
      EXPECT_EQ(hit.at("x"), e.middle.x) << hit;
      EXPECT_EQ(hit.at("y"), e.middle.y) << hit;
    }
  }
}

// Full screen entered from another state leaves back to that state first;
// each operation still ends in its own state, and stays there.
TEST_F(WindowManager, EachStateIsReachedFromFullScreenWhateverCameBefore) {
  auto window = page_->set().window();
  const struct {
    const char* name;
    std::function<void()> before;
    std::function<void()> leave;
    const char* ends;
  } rows[] = {
      {"normal after maximised", [&] { window.max(); }, [&] { window.normal(); }, "normal"},
      {"maximised after normal", [&] { window.normal(); }, [&] { window.max(); }, "maximized"},
      {"normal after normal", [&] { window.normal(); }, [&] { window.normal(); }, "normal"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(round);
      row.before();
      window.full();
      ASSERT_TRUE(eventually([&] { return state() == "fullscreen"; })) << state();
      row.leave();
      ASSERT_TRUE(eventually([&] { return state() == row.ends; })) << state();
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      EXPECT_EQ(state(), row.ends);
    }
  }
  window.normal();
}

}  // namespace
