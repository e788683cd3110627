// The screen recorder of a tab: JPEG pictures in a folder, or one video, in
// one of five modes that differ in where the pictures come from.
//
//   tab.screencast().set_mode().frugal_imgs_mode();
//   tab.screencast().start("shots");
//   ...
//   std::string folder = tab.screencast().stop();
#pragma once

#include <atomic>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "automation/units/capture_owner.h"
#include "common/json.h"

namespace automation {

class Screencast;

// Sets the recorder's mode; it starts or stops nothing.
class ScreencastMode {
 public:
  explicit ScreencastMode(Screencast& screencast) : _screencast(screencast) {}
  // Screenshots taken again and again, encoded into a video at `stop`.
  void video_mode();
  // The browser's own screencast frames, encoded into a video at `stop`.
  void frugal_video_mode();
  // A media recorder in the page on a screen, window or tab the user picks;
  // its data saved as it comes (WebM).
  void js_video_mode();
  // The browser's screencast frames as picture files.
  void frugal_imgs_mode();
  // Screenshots taken again and again, as picture files.
  void imgs_mode();

 private:
  Screencast& _screencast;
};

class Screencast {
 public:
  explicit Screencast(CaptureOwner& owner);
  // Stops a running capture: joins its thread, removes the frame handler.
  ~Screencast();
  Screencast(const Screencast&) = delete;
  Screencast& operator=(const Screencast&) = delete;

  ScreencastMode set_mode() { return ScreencastMode(*this); }
  // Makes the folder (with its parents) and keeps it; none or empty changes
  // nothing. Throws std::invalid_argument (`SAVE_PATH_MUST_BE_FOLDER`) when a
  // file is there.
  void set_save_path(const std::optional<std::filesystem::path>& save_path = std::nullopt);
  // Starts recording in the current mode. Throws std::runtime_error
  // (`NEED_ARG_`) without a save folder, and what the owner's commands and
  // scripts throw ("js_video": `JavaScriptError` when no capture source was
  // picked).
  void start(const std::optional<std::filesystem::path>& save_path = std::nullopt);
  // Ends the recording and returns the video's path, or the save folder made
  // absolute in the image modes. Throws what the capture thread met (after
  // it ended), std::invalid_argument (`ONLY_ENGLISH`) for a save folder
  // outside ASCII and std::system_error (`NEED_LIB_`) without the video
  // library, both after the capture stopped and with the frames kept.
  std::string stop(const std::optional<std::string>& video_name = std::nullopt,
                   const std::string& suffix = "mp4", const std::string& coding = "mp4v");

  std::string _mode() const;
  std::optional<std::filesystem::path> _path() const;
  std::optional<std::filesystem::path> _tmp_path() const;
  bool _running() const { return running_.load(); }
  bool _enable() const { return enable_.load(); }

  // The owner moved to a new connection: a running frugal capture goes on
  // there. `timeout` bounds the command.
  void _reattach(const std::shared_ptr<Driver>& driver, double timeout);

  // Whether this build can encode videos.
  static bool _has_video_library();
  // For tests: act as if the video library were missing.
  static void _pretend_no_video_library(bool missing);

 private:
  friend class ScreencastMode;

  // What the frame handler reaches on the dispatch thread.
  struct Frames {
    std::mutex mutex;
    CaptureOwner* owner = nullptr;  // null once the handler must do nothing
    std::filesystem::path folder;   // guarded by mutex
  };

  void set_mode_text(const char* mode);
  void run(std::filesystem::path folder);
  void register_frames(Driver& driver);
  void stop_frames();
  void stop_thread();
  void make_frame_folder();
  std::string stop_js(const std::string& video_path);
  void encode(const std::filesystem::path& frames, const std::string& video_path,
              const std::string& coding);

  CaptureOwner& owner_;
  std::atomic<bool> running_{false};
  std::atomic<bool> enable_{false};

  // Guards path_, tmp_path_, mode_, thread_, error_, frames_on_.
  mutable std::mutex mutex_;
  std::optional<std::filesystem::path> path_;
  std::optional<std::filesystem::path> tmp_path_;
  std::string mode_ = "video";
  std::thread thread_;
  std::exception_ptr error_;  // what the capture thread met
  std::shared_ptr<Frames> frames_;
  std::weak_ptr<Driver> frames_on_;  // the connection holding the frame handler
};

}  // namespace automation
