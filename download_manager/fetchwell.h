// The download manager: missions added by URL run on a fixed number of worker roads, a
// file larger than the block size in byte-range blocks at once, all into one target file.
//
//   download_manager::Fetchwell manager({.save_path = "downloads", .roads = 4});
//   auto mission = manager.add("https://example.org/file.zip");
//   manager.wait();
//   mission->result();  // Result::success
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "download_manager/headers.h"
#include "download_manager/mission.h"
#include "download_manager/modes.h"
#include "download_manager/response.h"
#include "download_manager/setter.h"
#include "download_manager/target.h"

namespace recorder {
class Recorder;
}

namespace download_manager {

inline constexpr std::string_view version = "2.0.7";

struct FetchwellOptions {
  std::optional<std::filesystem::path> save_path{};
  int roads = 10;  // at least 1
  Driver driver{};
  std::string file_exists = "rename";                // any key of FILE_EXISTS_MODE
  std::shared_ptr<http::Session> session{};          // used instead of `driver` when given
  std::optional<std::filesystem::path> goal_path{};  // used instead of `save_path` when given
};

struct AddOptions {
  std::optional<std::filesystem::path> save_path{};
  std::optional<std::string> rename{};
  std::optional<std::string> suffix{};
  std::optional<std::string> file_exists{};
  std::optional<bool> split{};
  std::optional<std::filesystem::path> goal_path{};
  RequestArgs kwargs{};
};

struct DownloadOptions {
  std::optional<std::filesystem::path> save_path{};
  std::optional<std::string> rename{};
  std::optional<std::string> suffix{};
  std::optional<std::string> file_exists{};
  bool show_msg = true;
  std::optional<std::filesystem::path> goal_path{};
  RequestArgs kwargs{};
};

// Which mission results are printed or logged.
enum class Mode {
  none,    // nothing
  all,     // every mission's start and end
  failed,  // the end of missions whose result is failed
};

// What `_connect` got: a usable response and "Success", or the failure (a response with a
// bad status and "状态码：<status>", none and "连接失败", or none and the last error's text).
struct Connected {
  std::unique_ptr<Response> response;
  std::string info;
  bool ok() const { return response && response->ok(); }
};

// The download manager.
class Fetchwell {
 public:
  explicit Fetchwell(FetchwellOptions options = {});
  // Waits until every mission has ended and every road is free, and joins the roads: a
  // running download holds its owner.
  ~Fetchwell();
  Fetchwell(const Fetchwell&) = delete;
  Fetchwell& operator=(const Fetchwell&) = delete;

  // `download`.
  std::pair<Result, std::string> operator()(std::string_view file_url,
                                            DownloadOptions options = {});

  Setter& set();
  int roads() const;
  int retry() const;
  double interval() const;
  double timeout() const;
  std::size_t waiting_list() const;  // items waiting for a road
  std::shared_ptr<http::Session> session() const;
  bool is_running() const;
  std::map<int, std::shared_ptr<Mission>> missions() const;
  std::optional<std::string> encoding() const;
  std::shared_ptr<PageSource> page() const;

  // The validated settings; a refused value leaves the old one.
  std::optional<std::string> save_path() const;
  void set_save_path(std::optional<std::filesystem::path> path);
  std::string file_exists() const;
  void set_file_exists(std::string_view mode);  // std::invalid_argument
  std::int64_t block_size() const;
  void set_block_size(const BlockSize& size);  // common::TypeError, std::invalid_argument
  bool split() const { return split_; }
  void set_split(bool on_off) { split_ = on_off; }

  // Adds a mission and starts it on a free road or queues it; returns at once.
  std::shared_ptr<Mission> add(std::string_view file_url, AddOptions options = {});
  // Adds a mission that is never split and waits for it; with `show_msg` its progress is
  // printed and no result line while it waits.
  std::pair<Result, std::string> download(std::string_view file_url, DownloadOptions options = {});
  std::shared_ptr<Mission> get_mission(int id) const;  // common::KeyError
  std::vector<std::shared_ptr<Mission>> get_failed_missions() const;
  // Waits for one mission and returns its (result, info).
  std::pair<Result, std::string> wait(const std::shared_ptr<Mission>& mission, bool show = false,
                                      double timeout = 0);
  // A mission number; 0, which names no mission, waits for every mission as
  // `wait(timeout, show)` does and gives none. common::KeyError for an unknown number.
  std::optional<std::pair<Result, std::string>> wait(int mission_id, bool show = false,
                                                     double timeout = 0);
  // Waits for every mission, `timeout` seconds at most (0: no limit); with `show` it draws
  // the progress display on this thread instead, until no mission runs, whatever `timeout`.
  void wait(double timeout = 0, bool show = false);
  void cancel();

  // The progress of every road on standard output, redrawn in place every 0.4 s: on a new
  // thread (`asyn`, returns at once; the manager joins it) or on this one. Without `keep`
  // it ends once no mission runs and a grace time (2 s on its thread, 0.1 s here) is over;
  // with `keep` when a line, or the end of input, comes on standard input.
  void show(bool asyn = true, bool keep = false);
  void _show(double wait, bool keep = false);
  // Waits for one line on standard input (its end counts as one), then stops the display.
  void _stop_show();

  // --- Used by missions, the settings and the roads ---

  void _run_or_wait(std::shared_ptr<BaseTask> item);
  std::optional<int> _get_usable_thread() const RH_REQUIRES(mutex_);
  Connected _connect(const std::string& url, http::Session& session, const HeaderMap& headers,
                     const std::string& method, const std::optional<std::string>& encoding,
                     const RequestArgs& kwargs);
  void _when_mission_done(Mission& mission);
  void _download(BaseTask& item, int thread_id);

  Mode _print_mode() const { return mute_count_ > 0 ? Mode::none : print_mode_.load(); }
  void _set_print_mode(Mode mode) { print_mode_ = mode; }
  Mode _log_mode() const { return log_mode_; }
  // The log file's row writer: the log mode applies only while one is set.
  void _set_logger(std::function<void(const std::vector<Json>&)> logger);
  // The log file's row recorder, made by `set().log().path`: rows go to it from then on.
  std::shared_ptr<recorder::Recorder> _logger() const;
  void _set_log_recorder(std::shared_ptr<recorder::Recorder> recorder);
  bool _has_logger() const;
  void _set_session(std::shared_ptr<http::Session> session);
  void _set_log_mode(Mode mode) { log_mode_ = mode; }
  void _set_encoding(std::optional<std::string> encoding);
  // A new table of `num` free roads; false, and nothing changes, while a mission is
  // unfinished or a road still busy (a worker lingers on the queue after its last item).
  bool _set_roads(int num);
  void _set_page(std::shared_ptr<PageSource> page);
  void _set_retry(std::optional<int> times) { retry_ = times.value_or(-1); }
  void _set_interval(std::optional<double> seconds) { interval_ = seconds.value_or(-1); }
  void _set_timeout(std::optional<double> seconds) { timeout_ = seconds.value_or(-1); }
  TargetFiles& _lock() { return targets_; }

 private:
  struct Road {
    bool busy = false;
    std::thread thread;
    std::shared_ptr<BaseTask> mission;  // the item the road works on
  };

  void _run(int id, std::shared_ptr<BaseTask> first);
  void _download_task(Task& task);
  void _download_mission(Mission& mission, int thread_id);
  void _print(const std::string& line) const;
  void _log(const std::vector<Json>& row);

  // Road table, queue, mission table and counters: one step under mutex_.
  mutable common::Mutex mutex_;
  common::CondVar queue_changed_;
  mutable common::CondVar idle_;
  std::vector<Road> threads_ RH_GUARDED_BY(mutex_);
  std::deque<std::shared_ptr<BaseTask>> waiting_list_ RH_GUARDED_BY(mutex_);
  std::map<int, std::shared_ptr<Mission>> missions_ RH_GUARDED_BY(mutex_);
  int missions_num_ RH_GUARDED_BY(mutex_) = 0;
  int running_count_ RH_GUARDED_BY(mutex_) = 0;
  // Threads of freed roads, joined later.
  std::vector<std::thread> retired_ RH_GUARDED_BY(mutex_);
  // Display threads of `show()`, joined at the end.
  std::vector<std::thread> displays_ RH_GUARDED_BY(mutex_);

  // Settings: written by the caller's thread, read by the roads.
  std::atomic<int> retry_{-1};        // below 0: none
  std::atomic<double> interval_{-1};  // below 0: none
  std::atomic<double> timeout_{-1};   // below 0: none
  std::atomic<bool> split_{true};
  std::atomic<std::int64_t> block_size_{52428800};
  std::atomic<Mode> print_mode_{Mode::none};
  std::atomic<Mode> log_mode_{Mode::none};
  std::atomic<int> mute_count_{0};  // downloads waiting with their own display
  mutable common::Mutex settings_mutex_;
  std::optional<std::string> save_path_ RH_GUARDED_BY(settings_mutex_);
  std::string file_exists_ RH_GUARDED_BY(settings_mutex_) = "rename";
  std::optional<std::string> encoding_ RH_GUARDED_BY(settings_mutex_);
  std::shared_ptr<http::Session> session_ RH_GUARDED_BY(settings_mutex_);
  std::shared_ptr<PageSource> page_ RH_GUARDED_BY(settings_mutex_);
  std::function<void(const std::vector<Json>&)> logger_ RH_GUARDED_BY(settings_mutex_);
  std::shared_ptr<recorder::Recorder> log_recorder_ RH_GUARDED_BY(settings_mutex_);
  std::atomic<bool> stop_printing_{false};

  TargetFiles targets_;
  // Keeps the lines of the roads and the display whole; taken after mutex_
  // and settings_mutex_ are given up.
  mutable common::Mutex print_mutex_;
  std::once_flag setter_once_;
  std::unique_ptr<Setter> setter_;
};

}  // namespace download_manager
