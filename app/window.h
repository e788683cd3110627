// The program's one window: the three inputs of a download task, the start
// button and the log pane, in Tk. The window's thread is the thread that makes
// the ReelharborApp; a task runs on a worker thread of its own and changes the
// window only through steps carried out on the window's thread, in the order
// it issues them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "app/inputs.h"

struct Tcl_Interp;
struct Tcl_ThreadId_;

namespace reelharbor {

class AuthorScanner;

class ReelharborApp {
 public:
  using ScannerFactory = std::function<std::unique_ptr<AuthorScanner>()>;

  // Builds the window in `root`, an interpreter with Tk loaded whose main
  // window is the root window. `make_scanner` gives each task its browser side;
  // by default the one over the automation library.
  explicit ReelharborApp(Tcl_Interp* root, ScannerFactory make_scanner = {});
  ~ReelharborApp();
  ReelharborApp(const ReelharborApp&) = delete;
  ReelharborApp& operator=(const ReelharborApp&) = delete;

  // Appends `message` and a line feed to the log pane and shows its end. From
  // another thread than the window's, the append is queued to the window's
  // thread behind the changes queued before it.
  void log(const std::string& message);
  // Handler of the folder button: the system's folder chooser; a chosen folder
  // goes to the folder entry, a cancelled chooser changes nothing.
  void select_folder();
  // Handler of the start button: checks the inputs and starts a task.
  void start_thread();
  // Fetches one file of a work; see reelharbor::download_file. `mark`: the
  // work the file holds, empty for none.
  bool download_file(const std::string& url, const std::filesystem::path& filepath,
                     const std::string& mark = {});
  // The task: scan the author page, download its works, return the window to
  // idle. Runs on the worker thread that start_thread starts. A folder that
  // another task holds (app/folder_lock.h) starts nothing, not even the
  // browser.
  void run_task(std::string target_url, std::uint64_t target_count, std::string save_root);

  Tcl_Interp* root() const { return root_; }
  // The busy flag. Read and written on the window's thread only.
  bool is_running() const { return is_running_; }

  // Names of the window's Tcl variables and widgets.
  static constexpr std::string_view url_var = "url_var";
  static constexpr std::string_view count_var = "count_var";
  static constexpr std::string_view save_path_var = "save_path_var";
  static constexpr std::string_view btn_start = ".btn_start";
  static constexpr std::string_view log_text = ".log_text.text";

 private:
  void create_widgets();
  void append_log(const std::string& message);
  void show_box(const MessageBox& box);
  // From the worker: shows `box` on the window's thread and returns once the
  // user has closed it.
  void show_box_and_wait(const MessageBox& box);
  // Clears the busy flag and restores the start button, as one step.
  void end_task();
  // Runs `step` on the window's thread, after every step posted before it.
  void post(std::function<void()> step);
  bool on_window_thread() const { return std::this_thread::get_id() == window_thread_; }

  Tcl_Interp* root_;
  ScannerFactory make_scanner_;
  std::thread::id window_thread_;
  Tcl_ThreadId_* window_thread_id_;  // Tcl's id of the window's thread
  bool is_running_ = false;          // window's thread only
  // False once the controller is destroyed; queued steps read it, on the
  // window's thread only.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace reelharbor
