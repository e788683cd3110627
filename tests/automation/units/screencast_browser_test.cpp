// The screen recorder on a real tab whose page paints a counter as a solid
// grey that gets lighter at every step: picture files, videos whose frames
// keep the counter's order, and the ways a recording fails.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "automation/browser/chromium.h"
#include "automation/configs/chromium_options.h"
#include "automation/errors.h"
#include "automation/functions/settings.h"
#include "automation/units/screencast.h"
#include "os/fs.h"
#include "tests/automation/chromium_base_fixture.h"
#include "tests/support/work_dir.h"

#ifdef RH_TEST_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>
#endif

namespace {

namespace fs = std::filesystem;
using automation::Screencast;

// A missing folder counts as no pictures, so callers can ask before the recorder has made it. The
// iterator gives the files in no defined order, and the tests use the list for counts and per-file
// checks, never for the order of capture.
std::vector<fs::path> jpgs(const fs::path& folder) {
  std::vector<fs::path> out;
  if (!fs::is_directory(folder)) return out;
  for (const auto& e : fs::directory_iterator(folder)) {
    if (e.path().extension() == ".jpg") out.push_back(e.path());
  }
  return out;
}

// The buffer starts as three zero bytes, so a missing or shorter file leaves zeros in it and fails
// the comparison with a signature instead of throwing.
std::string head_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string b(3, '\0');
  in.read(b.data(), 3);
  return b;
}

void sleep_s(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

// The mean grey of every frame of a video, in order; empty without the video
// library in the tests.
std::vector<double> frame_greys(const std::string& video) {
  std::vector<double> out;
#ifdef RH_TEST_OPENCV
  // The page paints equal red, green and blue, so the mean of channel 0 stands for the whole grey.
  cv::VideoCapture capture(video);
  cv::Mat frame;
  while (capture.read(frame)) out.push_back(cv::mean(frame)[0]);
#else
  (void)video;
#endif
  return out;
}

// Lighter and lighter frames: each is no darker than the one before, beyond
// what the encoding blurs.
void expect_in_counter_order(const std::vector<double>& greys) {
  // Starting at 1 lets an empty or one-frame list pass, so callers check the number of frames
  // themselves. The page steps by 6 and the slack is 3: after a frame of 62, a 60 passes as blur,
  // while 56, one step back, fails.
  for (std::size_t i = 1; i < greys.size(); ++i) {
    EXPECT_GE(greys[i], greys[i - 1] - 3) << "frame " << i;
  }
}

class ScreencastBrowserTest : public testing_support::TabTest {
 protected:
  // The base set-up has to run first, because the route below is added to the server it provides.
  // The language is fixed since the tests compare whole English messages.
  static void SetUpTestSuite() {
    TabTest::SetUpTestSuite();
    automation::Settings::set_language("en");
    // Step n has the grey 20 + 6n: 20 at once, 26 after 100 ms, 80 after a second. The cap of 250
    // is reached at n = 39, after about 3.9 seconds; a recording that began later would see one
    // constant grey.
    server_->server().Get("/counter", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(
          "<html><head><title>counter</title><style>body{margin:0}</style></head><body>"
          "<canvas id=c width=320 height=240></canvas><script>"
          "let n = 0; const g = document.getElementById('c').getContext('2d');"
          "function paint() { const v = Math.min(20 + n * 6, 250);"
          " g.fillStyle = `rgb(${v},${v},${v})`; g.fillRect(0, 0, 320, 240); n++; }"
          "paint(); setInterval(paint, 100);"
          "</script></body></html>",
          "text/html");
    });
  }

  std::shared_ptr<testing_support::TestTab> counter_tab() {
    auto tab = open_tab();
    tab->get(url("/counter"));
    return tab;
  }

  // A misspelt mode matches no branch and is caught by the final comparison. The assertion leaves
  // this helper but not the test that called it, so the test goes on after the failure.
  static void set_mode(Screencast& s, const std::string& mode) {
    auto setter = s.set_mode();
    if (mode == "video") setter.video_mode();
    if (mode == "frugal_video") setter.frugal_video_mode();
    if (mode == "js_video") setter.js_video_mode();
    if (mode == "frugal_imgs") setter.frugal_imgs_mode();
    if (mode == "imgs") setter.imgs_mode();
    ASSERT_EQ(s._mode(), mode);
  }

  // The switch is static and outlives the test. Resetting it here covers a test that leaves early,
  // for example by an unexpected exception between switching it on and off.
  void TearDown() override {
    Screencast::_pretend_no_video_library(false);
    TabTest::TearDown();
  }
};

TEST_F(ScreencastBrowserTest, SaveFolderRules) {
  testing_support::WorkDir dir;
  auto tab = open_tab();
  Screencast& s = tab->screencast();
  EXPECT_EQ(&s, &tab->screencast());
  EXPECT_EQ(s._mode(), "video");
  EXPECT_FALSE(s._path());
  // The message is compared in full, version line included, which a bare check of the exception
  // type would not do.
  try {
    s.start();
    ADD_FAILURE() << "started without a save folder";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "\nsave_path must be set.\nVersion: 4.1.1.2");
  }
  EXPECT_FALSE(fs::exists(dir.path() / "CorvanePage"));
  EXPECT_FALSE(s._running());

  s.set_save_path("a/b/c");
  EXPECT_TRUE(fs::is_directory(dir.path() / "a/b/c"));
  // Neither a missing value nor an empty string clears the folder; both leave the earlier one in
  // place.
  s.set_save_path(std::nullopt);
  s.set_save_path("");
  EXPECT_EQ(s._path(), fs::path("a/b/c"));
  // A path that names an existing plain file is refused, and the refusal must not disturb the
  // folder already set.
  dir.write("file", "x");
  EXPECT_THROW(s.set_save_path("file"), std::invalid_argument);
  EXPECT_EQ(s._path(), fs::path("a/b/c"));
}

TEST_F(ScreencastBrowserTest, ImageModesLeaveJpegFilesInTheSaveFolder) {
  for (const char* mode : {"imgs", "frugal_imgs"}) {
    SCOPED_TRACE(mode);
    testing_support::WorkDir dir;
    auto tab = counter_tab();
    Screencast& s = tab->screencast();
    set_mode(s, mode);
    s.start("shots");
    sleep_s(1.0);
    EXPECT_EQ(s.stop(), fs::absolute("shots").string());
    EXPECT_FALSE(s._running());
    // Image modes write straight into the save folder, so there is no temporary frame folder to
    // report.
    EXPECT_FALSE(s._tmp_path());
    auto files = jpgs(dir.path() / "shots");
    ASSERT_FALSE(files.empty());
    for (const auto& f : files) EXPECT_EQ(head_of(f), "\xff\xd8\xff") << f;
    // Nothing is written once `stop` returned.
    const auto count = files.size();
    sleep_s(0.5);
    EXPECT_EQ(jpgs(dir.path() / "shots").size(), count);
    // The next recording keeps the save folder.
    s.start();
    // Files are counted by name, so a growing count also shows that the second recording adds new
    // names and doesn't just overwrite the first pictures.
    EXPECT_TRUE(
        testing_support::eventually([&] { return jpgs(dir.path() / "shots").size() > count; }));
    s.stop();
    // The next turn of the loop opens its own tab, so this one is closed and `target_` emptied
    // first.
    close_target(target_);
    target_.clear();
  }
}

TEST_F(ScreencastBrowserTest, FrugalCaptureGoesOnAfterReconnect) {
  testing_support::WorkDir dir;
  auto tab = counter_tab();
  Screencast& s = tab->screencast();
  set_mode(s, "frugal_imgs");
  s.start("shots");
  sleep_s(0.5);
  tab->reconnect();
  // Counted after the reconnect, so pictures taken before it can't satisfy the final check.
  const auto before = jpgs(dir.path() / "shots").size();
  sleep_s(1.0);
  s.stop();
  EXPECT_GT(jpgs(dir.path() / "shots").size(), before);
}

TEST_F(ScreencastBrowserTest, VideoConversionFailuresKeepTheFrames) {
  testing_support::WorkDir dir;
  auto tab = counter_tab();
  Screencast& s = tab->screencast();
  // A save folder outside ASCII is refused after the capture ended.
  s.start("vid\xc3\xa9");
  sleep_s(0.5);
  const auto frames = s._tmp_path();
  ASSERT_TRUE(frames);
  EXPECT_EQ(frames->parent_path(), os::temp_dir() / "CorvanePage");
  // Searching backwards from position 0 can match only at the start, so a result of 0 means the
  // name has this prefix.
  EXPECT_EQ(frames->filename().string().rfind("screencast_tmp_", 0), 0u);
  EXPECT_THROW(s.stop(), std::invalid_argument);
  EXPECT_FALSE(s._running());
  EXPECT_FALSE(jpgs(*frames).empty());

  // So is a missing video library; the frames stay.
  auto fail_without_library = [&] {
    Screencast::_pretend_no_video_library(true);
    s.set_mode().video_mode();
    s.start("videos");
    sleep_s(0.8);
    try {
      s.stop();
      ADD_FAILURE() << "converted without the library";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code(), std::errc::function_not_supported);
      // `std::system_error` joins its own text for the code to the given message, and that text
      // depends on the platform. Building the expected value through the same constructor keeps
      // the comparison exact.
      EXPECT_STREQ(e.what(), std::system_error(e.code(),
                                               "\nPlease install OpenCV first.\nTip: Install the "
                                               "OpenCV development files (Debian: apt install "
                                               "libopencv-dev)\nand build Reelharbor again, so "
                                               "that it finds them.\nVersion: 4.1.1.2")
                                 .what());
    }
    Screencast::_pretend_no_video_library(false);
    EXPECT_FALSE(s._running());
    return s._tmp_path();
  };
  const auto left = fail_without_library();
  ASSERT_TRUE(left);
  // A new recording gets its own frame folder, so the frames kept by the previous failure aren't
  // mixed with the new ones.
  EXPECT_NE(*left, *frames);
  const auto kept = jpgs(*left).size();
  EXPECT_GT(kept, 0u);

  // An image recording after it writes into the save folder, not into them.
  s.set_mode().imgs_mode();
  s.start("pictures");
  sleep_s(0.3);
  s.stop();
  // The image recording makes the recorder forget the kept folder, though its files stay on disk.
  // That is why the conversion below needs a fresh failed recording.
  EXPECT_FALSE(s._tmp_path());
  EXPECT_EQ(jpgs(*left).size(), kept);
  EXPECT_FALSE(jpgs(dir.path() / "pictures").empty());

  if (!Screencast::_has_video_library()) GTEST_SKIP() << "built without the video library";
  // Converting what a failed conversion kept: every frame, the first
  // included, in the order of capture; then the frame folder is gone. An
  // empty name takes the time.
  const auto again = fail_without_library();
  ASSERT_TRUE(again);
  const auto frames_kept = jpgs(*again).size();
  // No `start` comes before this call: a second `stop` takes up the frames that the failed one
  // kept.
  std::string video = s.stop("", "avi", "xvid");
  EXPECT_TRUE(video.starts_with("videos/")) << video;
  EXPECT_TRUE(video.ends_with(".avi")) << video;
  EXPECT_FALSE(fs::exists(*again));
  EXPECT_FALSE(s._tmp_path());
  auto greys = frame_greys(video);
  EXPECT_EQ(greys.size(), frames_kept);
  expect_in_counter_order(greys);
}

TEST_F(ScreencastBrowserTest, VideoModesGiveAVideoInCounterOrder) {
  if (!Screencast::_has_video_library()) GTEST_SKIP() << "built without the video library";
  struct Case {
    const char* mode;
    std::optional<std::string> name;
    const char* file;
  };
  // "clip" gains the suffix and "clip.mp4" is not given a second one. The suffix is matched by
  // case, so "clip.MP4" becomes "clip.MP4.mp4".
  const Case cases[] = {
      {"video", "clip", "clip.mp4"},
      {"frugal_video", "clip.mp4", "clip.mp4"},
      {"video", "clip.MP4", "clip.MP4.mp4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    testing_support::WorkDir dir;
    auto tab = counter_tab();
    Screencast& s = tab->screencast();
    set_mode(s, c.mode);
    s.start("out");
    sleep_s(1.5);
    // Read while recording, because a successful `stop` clears the path and the test still has to
    // see that the folder is gone.
    auto frames = s._tmp_path();
    ASSERT_TRUE(frames);
    EXPECT_EQ(s.stop(c.name), std::string("out/") + c.file);
    EXPECT_FALSE(fs::exists(*frames));
    auto greys = frame_greys(std::string("out/") + c.file);
    EXPECT_GE(greys.size(), 2u);
    expect_in_counter_order(greys);
    // A video of one unchanging grey would pass the order check, so the ends must differ too: 1.5
    // seconds are about fifteen steps, some 90 levels. The guard is needed because the size check
    // above doesn't end the test, and `front` on an empty vector is undefined.
    if (!greys.empty()) {
      EXPECT_LT(greys.front(), greys.back());
    }
    close_target(target_);
    target_.clear();
  }
}

TEST_F(ScreencastBrowserTest, ATabClosedWhileRecordingEndsStopWithAnError) {
  testing_support::WorkDir dir;
  auto tab = counter_tab();
  Screencast& s = tab->screencast();
  s.start("out");
  sleep_s(0.3);
  close_target(target_);
  target_.clear();
  // The capture thread meets the error and ends on its own; `stop` raises it.
  EXPECT_TRUE(testing_support::eventually([&] { return !s._running(); }));
  EXPECT_THAT([&] { s.stop(); }, testing::ThrowsMessage<automation::PageDisconnectedError>(
                                     testing::StrEq("\nThe connection to the page has been "
                                                    "disconnected.\nVersion: 4.1.1.2")));
  EXPECT_FALSE(s._running());
}

// The page recorder needs a capture source picked without a person: the
// browser's fake picker with its fake capture device.
class PageRecorderTest : public ScreencastBrowserTest {
 protected:
  static void SetUpTestSuite() {
    ScreencastBrowserTest::SetUpTestSuite();
    restart_browser({"--use-fake-ui-for-media-stream", "--use-fake-device-for-media-stream"});
  }

  // Replaces the suite's browser by one started with the given switches. The connection is
  // released before the process behind it is deleted, and the new one is aimed at the new
  // process's port. The server and its counter route stay as they are.
  static void restart_browser(std::vector<std::string> args) {
    browser_.reset();
    delete chromium_;
    chromium_ = new testing_support::Chromium(std::move(args));
    auto options = std::make_shared<automation::ChromiumOptions>(false);
    options->set_local_port(chromium_->port()).headless();
    browser_ = automation::Chromium::create(options);
  }
};

TEST_F(PageRecorderTest, TheRecordingIsSavedAsThePageMadeIt) {
  testing_support::WorkDir dir;
  auto tab = counter_tab();
  Screencast& s = tab->screencast();
  set_mode(s, "js_video");
  // The capture is ended before any check, so that the printed text is complete and can be shown
  // in a failure message.
  testing::internal::CaptureStdout();
  s.start("out");
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("Start recording."), std::string::npos) << printed;
  EXPECT_FALSE(s._tmp_path());
  sleep_s(1.0);
  // WebM whatever the suffix says.
  const std::string video = s.stop("clip");
  EXPECT_EQ(video, "out/clip.mp4");
  // WebM files open with the EBML signature, whose first three bytes are compared here; an MP4
  // file would not match.
  EXPECT_EQ(head_of(video), "\x1a\x45\xdf");
  EXPECT_GT(fs::file_size(video), 100u);
  // The page's globals of the recording are reset.
  EXPECT_EQ(tab->run_js("return CorvanePage_Screencast_blob_ok;").to_json(), false);
  EXPECT_EQ(tab->run_js("return CorvanePage_Screencast_blob;").to_json(), nullptr);
}

// Without a device to record, the page's recorder is refused.
class PageRecorderRefusedTest : public PageRecorderTest {
 protected:
  // Calls the set-up of the grandparent class, not of `PageRecorderTest`, which would start a
  // browser with the fake device. The picker switch stays, so the request is answered without a
  // person.
  static void SetUpTestSuite() {
    ScreencastBrowserTest::SetUpTestSuite();
    restart_browser({"--use-fake-ui-for-media-stream"});
  }
};

TEST_F(PageRecorderRefusedTest, WithoutACaptureSourceStartFails) {
  testing_support::WorkDir dir;
  auto tab = counter_tab();
  Screencast& s = tab->screencast();
  set_mode(s, "js_video");
  testing::internal::CaptureStdout();
  // The error is caught and noted in a flag, so that the output capture is ended before anything
  // is checked.
  bool refused = false;
  try {
    s.start("out");
  } catch (const automation::JavaScriptError&) {
    refused = true;
  }
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(refused);
  // The request to select a target is printed before the page's recorder is tried, and "Start
  // recording." only once it runs, so a refused start shows the first without the second.
  EXPECT_NE(printed.find("Manually select the target"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("Start recording."), std::string::npos) << printed;
  // No recorder in the page: `stop` fails in its first script.
  EXPECT_THROW(s.stop(), automation::JavaScriptError);
}

}  // namespace
