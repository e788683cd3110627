#include "automation/units/screencast.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <random>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "automation/functions/settings.h"
#include "automation/functions/texts.h"
#include "automation/units/data_packet.h"
#include "common/ascii.h"
#include "common/errors.h"
#include "common/value.h"
#include "os/fs.h"

namespace automation {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFrameEvent = "Page.screencastFrame";

void pause(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

// The wall clock in seconds since the epoch, in the text form of a number:
// "1700000000.0" for a whole second.
std::string wall_clock_text() {
  const double now =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  return common::str(common::Value(now));
}

void notice(std::string_view key) { std::cout << Settings::_lang().get(key) << std::endl; }

void write_bytes(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    throw fs::filesystem_error("cannot write the file", file,
                               std::make_error_code(std::errc::io_error));
  }
}

bool truthy(const JsResult& r) {
  const Json& v = r.value();
  return v.is_boolean() ? v.get<bool>() : !v.is_null();
}

std::atomic<bool> pretend_no_library{false};

// The browser's frames come as PNG unless told otherwise; they are written as
// ".jpg" files, so JPEG is asked for.
Json screencast_args() { return {{"format", "jpeg"}, {"everyNthFrame", 1}, {"quality", 100}}; }

const char* const kRecorderScript = R"(async function() {
  stream = await navigator.mediaDevices.getDisplayMedia({video: true, audio: true});
  mime = MediaRecorder.isTypeSupported("video/webm; codecs=vp9") ? "video/webm; codecs=vp9"
                                                                 : "video/webm";
  mediaRecorder = new MediaRecorder(stream, {mimeType: mime});
  CorvanePage_Screencast_chunks = [];
  mediaRecorder.addEventListener("dataavailable", function(e) {
    CorvanePage_Screencast_blob_ok = false;
    CorvanePage_Screencast_chunks.push(e.data);
    CorvanePage_Screencast_blob_ok = true;
  });
  mediaRecorder.start();
  mediaRecorder.addEventListener("stop", function() {
    while (CorvanePage_Screencast_blob_ok == false) {}
    CorvanePage_Screencast_blob = new Blob(CorvanePage_Screencast_chunks,
                                           {type: CorvanePage_Screencast_chunks[0].type});
  });
})";

}  // namespace

// Encodes `files` (in this order) into the video; defined with the video
// library, or failing without it.
void encode_video(const std::vector<fs::path>& files, const std::string& video_path,
                  const std::string& coding);
bool video_library_built();

// ---- ScreencastMode ---------------------------------------------------------

void ScreencastMode::video_mode() { _screencast.set_mode_text("video"); }
void ScreencastMode::frugal_video_mode() { _screencast.set_mode_text("frugal_video"); }
void ScreencastMode::js_video_mode() { _screencast.set_mode_text("js_video"); }
void ScreencastMode::frugal_imgs_mode() { _screencast.set_mode_text("frugal_imgs"); }
void ScreencastMode::imgs_mode() { _screencast.set_mode_text("imgs"); }

// ---- Screencast -------------------------------------------------------------

Screencast::Screencast(CaptureOwner& owner) : owner_(owner) {}

Screencast::~Screencast() {
  try {
    stop_frames();
  } catch (...) {
    // The connection is gone: so is its handler.
  }
  enable_ = false;
  std::thread thread;
  {
    std::lock_guard lock(mutex_);
    thread = std::move(thread_);
  }
  if (thread.joinable()) thread.join();
}

bool Screencast::_has_video_library() { return video_library_built() && !pretend_no_library; }
void Screencast::_pretend_no_video_library(bool missing) { pretend_no_library = missing; }

void Screencast::set_mode_text(const char* mode) {
  std::lock_guard lock(mutex_);
  mode_ = mode;
}

std::string Screencast::_mode() const {
  std::lock_guard lock(mutex_);
  return mode_;
}

std::optional<fs::path> Screencast::_path() const {
  std::lock_guard lock(mutex_);
  return path_;
}

std::optional<fs::path> Screencast::_tmp_path() const {
  std::lock_guard lock(mutex_);
  return tmp_path_;
}

void Screencast::set_save_path(const std::optional<fs::path>& save_path) {
  if (!save_path || save_path->empty()) return;
  if (fs::exists(*save_path) && !fs::is_directory(*save_path)) {
    const Texts& t = Settings::_lang();
    throw std::invalid_argument(t.join({t.get(txt::SAVE_PATH_MUST_BE_FOLDER)}));
  }
  fs::create_directories(*save_path);
  std::lock_guard lock(mutex_);
  path_ = *save_path;
}

void Screencast::make_frame_folder() {
  std::string tmp = owner_.capture_tmp_path();
  fs::path base = tmp.empty() ? os::temp_dir() / "CorvanePage" : fs::path(tmp);
  fs::create_directories(base);
  static thread_local std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<int> pick(0, 100);
  // A folder of that name left by an earlier recording is not reused: its
  // pictures would join this video, and `stop` deletes what it made.
  for (;;) {
    fs::path folder =
        base / ("screencast_tmp_" + wall_clock_text() + "_" + std::to_string(pick(random)));
    if (fs::create_directory(folder)) {
      std::lock_guard lock(mutex_);
      tmp_path_ = folder;
      return;
    }
  }
}

void Screencast::register_frames(Driver& driver) {
  std::weak_ptr<Frames> weak = frames_;
  driver.set_callback(kFrameEvent, [weak](const Json& params) {
    auto frames = weak.lock();
    if (!frames) return;
    std::lock_guard lock(frames->mutex);
    if (!frames->owner) return;
    Json stamp = params.at("metadata").at("timestamp");
    fs::path file = frames->folder / (common::str(common::Value(stamp)) + ".jpg");
    write_bytes(file, listener_detail::base64_decode(params.at("data").get<std::string>()));
    // Acknowledged once its file is written and closed.
    frames->owner->capture_cdp("Page.screencastFrameAck", {{"sessionId", params.at("sessionId")}});
  });
}

void Screencast::start(const std::optional<fs::path>& save_path) {
  set_save_path(save_path);
  std::optional<fs::path> path = _path();
  if (!path) {
    const Texts& t = Settings::_lang();
    throw std::runtime_error(t.join({t.get(txt::NEED_ARG_), "save_path"}));
  }
  const std::string mode = _mode();
  if (mode == "frugal_video" || mode == "video") {
    make_frame_folder();
  } else {
    // A frame folder left by a failed conversion is not this recording's.
    std::lock_guard lock(mutex_);
    tmp_path_.reset();
  }
  const fs::path folder = _tmp_path().value_or(*path);

  if (mode.starts_with("frugal")) {
    auto driver = owner_.capture_driver();
    {
      std::lock_guard lock(mutex_);
      if (frames_) {
        std::lock_guard frames_lock(frames_->mutex);
        frames_->owner = nullptr;
      }
      frames_ = std::make_shared<Frames>();
      frames_->owner = &owner_;
      frames_->folder = folder;
      frames_on_ = driver;
      register_frames(*driver);
    }
    owner_.capture_cdp("Page.startScreencast", screencast_args());
  } else if (mode.starts_with("js")) {
    notice(txt::CHOOSE_RECORD_TARGET);
    owner_.capture_js("var CorvanePage_Screencast_blob;var CorvanePage_Screencast_blob_ok=false;");
    owner_.capture_js(kRecorderScript);
  } else {
    stop_thread();
    std::lock_guard lock(mutex_);
    error_ = nullptr;
    running_ = true;
    enable_ = true;
    thread_ = std::thread(&Screencast::run, this, folder);
  }
  notice(txt::START_RECORD);
}

void Screencast::run(fs::path folder) {
  // Whatever ends the thread, `stop` must see it ended: it waits for this.
  struct Done {
    std::atomic<bool>& running;
    ~Done() { running = false; }
  } done{running_};
  running_ = true;
  try {
    while (enable_) {
      owner_.capture_screenshot(folder.string(), wall_clock_text() + ".jpg");
      pause(0.04);
    }
  } catch (...) {
    std::lock_guard lock(mutex_);
    error_ = std::current_exception();
  }
}

void Screencast::stop_frames() {
  std::shared_ptr<Driver> driver;
  {
    std::lock_guard lock(mutex_);
    if (!frames_) return;
    {
      std::lock_guard frames_lock(frames_->mutex);
      frames_->owner = nullptr;
    }
    frames_.reset();
    driver = frames_on_.lock();
    frames_on_.reset();
  }
  if (driver) driver->set_callback(kFrameEvent, {});
}

void Screencast::stop_thread() {
  enable_ = false;
  std::thread thread;
  std::exception_ptr error;
  {
    std::lock_guard lock(mutex_);
    thread = std::move(thread_);
  }
  if (thread.joinable()) thread.join();
  {
    std::lock_guard lock(mutex_);
    error = std::exchange(error_, nullptr);
  }
  if (error) std::rethrow_exception(error);
}

void Screencast::_reattach(const std::shared_ptr<Driver>& driver, double timeout) {
  {
    std::lock_guard lock(mutex_);
    if (!frames_ || frames_on_.lock() == driver) return;
    frames_on_ = driver;
    register_frames(*driver);
  }
  Json args = screencast_args();
  args["_timeout"] = timeout;
  owner_.capture_cdp("Page.startScreencast", std::move(args));
}

std::string Screencast::stop_js(const std::string& video_path) {
  owner_.capture_js("mediaRecorder.stop();", true);
  // Bounded by the script time-out: a page whose recorder never delivers
  // must not hold the caller for ever.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(owner_.capture_script_timeout()));
  while (!truthy(owner_.capture_js("return CorvanePage_Screencast_blob_ok;"))) {
    if (std::chrono::steady_clock::now() >= deadline) {
      throw common::TimeoutError("the page's recorder gave no data in time");
    }
    pause(0.05);
  }
  JsResult blob = owner_.capture_js("return CorvanePage_Screencast_blob;");
  const Json& data = blob.value();
  std::string bytes =
      listener_detail::base64_decode(data.is_string() ? data.get<std::string>() : "");
  write_bytes(video_path, bytes);
  owner_.capture_js(
      "CorvanePage_Screencast_blob_ok = false;CorvanePage_Screencast_chunks = [];"
      "CorvanePage_Screencast_blob = null",
      true);
  notice(txt::STOP_RECORDING);
  return video_path;
}

std::string Screencast::stop(const std::optional<std::string>& video_name,
                             const std::string& suffix, const std::string& coding) {
  const std::string ending = "." + suffix;
  std::string name = video_name.value_or("");
  if (name.empty()) name = wall_clock_text() + ending;
  if (!name.ends_with(ending)) name += ending;
  const std::optional<fs::path> path = _path();
  const std::string folder_text = path ? path->string() : "";
  const std::string video_path = folder_text + std::string(1, fs::path::preferred_separator) + name;

  const std::string mode = _mode();
  if (mode.starts_with("js")) return stop_js(video_path);
  if (mode.starts_with("frugal")) {
    stop_frames();
    owner_.capture_cdp("Page.stopScreencast");
  } else {
    stop_thread();
  }
  if (mode.ends_with("imgs")) {
    notice(txt::STOP_RECORDING);
    return fs::absolute(path.value_or(fs::path("."))).string();
  }

  const Texts& t = Settings::_lang();
  if (std::any_of(folder_text.begin(), folder_text.end(),
                  [](char c) { return static_cast<unsigned char>(c) > 0x7f; })) {
    throw std::invalid_argument(
        t.join({t.get(txt::ONLY_ENGLISH)}, {{std::string(txt::CURR_VAL), folder_text}}));
  }
  if (!_has_video_library()) {
    throw std::system_error(
        std::make_error_code(std::errc::function_not_supported),
        t.join({t.get(txt::NEED_LIB_), "OpenCV"},
               {{std::string(txt::TIP),
                 "Install the OpenCV development files (Debian: apt install libopencv-dev)\n"
                 "and build Reelharbor again, so that it finds them."}}));
  }
  const fs::path frames = _tmp_path().value_or(path.value_or(fs::path(".")));
  encode(frames, video_path, coding);
  {
    std::lock_guard lock(mutex_);
    if (tmp_path_) fs::remove_all(*tmp_path_);
    tmp_path_.reset();
  }
  notice(txt::STOP_RECORDING);
  return video_path;
}

void Screencast::encode(const fs::path& frames, const std::string& video_path,
                        const std::string& coding) {
  // By the number in their names, which is the order of capture: a folder's
  // listing order is not.
  std::vector<std::pair<double, fs::path>> files;
  for (const auto& entry : fs::directory_iterator(frames)) {
    const std::string file_name = entry.path().filename().string();
    if (!file_name.ends_with(".jpg")) continue;
    double number = 0;
    try {
      number = std::stod(entry.path().stem().string());
    } catch (const std::exception&) {
      number = 0;
    }
    files.emplace_back(number, entry.path());
  }
  std::stable_sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : a.second < b.second;
  });
  std::vector<fs::path> ordered;
  for (auto& [number, file] : files) ordered.push_back(std::move(file));
  encode_video(ordered, video_path, common::ascii_upper(coding));
}

}  // namespace automation
