// One file download (`Mission`) and the byte blocks it is split into (`Task`), with their
// states, results, progress, request data and the protocol by which finished blocks end
// their mission and a mission reports to its manager exactly once.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/thread_safety.h"
#include "download_manager/headers.h"
#include "download_manager/response.h"
#include "download_manager/target.h"

namespace recorder {
class ByteRecorder;
}

namespace download_manager {

class Fetchwell;
class Mission;

// The outcome of a mission or task.
enum class Result {
  none,      // no outcome yet (or a wait that ran out)
  success,   // the file, or the block, was written whole
  skipped,   // the file existed under "skip"
  canceled,  // stopped by a cancel or by a failed sibling block
  failed,    // the request, the stream or the size check failed
};
// The display text: "成功", "跳过", "取消", "失败", "未知".
std::string_view result_text(Result result);
// The text form: "success", "skipped", "canceled", "False", "None".
std::string_view result_name(Result result);

// Where a mission or task stands.
enum class State {
  waiting,  // made, not yet on a road
  running,  // on a road
  done,     // finished
  cancel,   // a task told to stop; counts as finished
};
std::string_view state_name(State state);  // "waiting", "running", "done", "cancel"

// The request arguments a caller adds to a mission, beyond the manager's own parameters.
struct RequestArgs {
  std::optional<HeaderMap> headers{};
  // Seconds for the connection and for each wait for data; the outer none means "the
  // manager's timeout", the inner none "no limit".
  std::optional<std::optional<double>> timeout{};
  std::optional<std::string> data{};  // a body: the mission sends POST
  std::optional<Json> json{};         // a JSON body: the mission sends POST
  // The arguments as the log row shows them, secrets masked.
  Json to_log_json() const;
};

// The request data of one mission.
struct MissionData {
  MissionData(std::string_view url, std::string save_path, std::optional<std::string> rename,
              std::optional<std::string> suffix, std::string file_exists, bool split,
              RequestArgs kwargs);
  std::string url;  // percent-quoted (quote_url)
  std::string save_path;
  std::optional<std::string> rename;
  std::optional<std::string> suffix;
  std::string file_exists;
  bool split;
  RequestArgs kwargs;
  // Where the downloaded data starts in the file: the old size under "add". Written by the
  // mission's road before any block is handed on.
  std::atomic<std::int64_t> offset{0};
};

// What missions and tasks share.
class BaseTask {
 public:
  static constexpr std::string_view _DONE = "done";

  virtual ~BaseTask() = default;
  BaseTask(const BaseTask&) = delete;
  BaseTask& operator=(const BaseTask&) = delete;

  State state() const { return state_; }
  Result result() const { return result_; }
  std::string info() const;
  bool is_done() const {
    const State s = state_;
    return s == State::done || s == State::cancel;
  }
  void set_states(Result result = Result::none, std::string info = "None",
                  State state = State::done);

  virtual const MissionData& data() const = 0;
  virtual std::optional<std::filesystem::path> path() const = 0;
  virtual std::optional<std::string> file_name() const = 0;
  virtual std::optional<double> rate() const = 0;
  virtual std::string to_string() const = 0;
  virtual void _set_done(Result result, const std::string& info) = 0;
  virtual bool is_mission() const = 0;

 protected:
  BaseTask() = default;

  std::atomic<State> state_{State::waiting};
  std::atomic<Result> result_{Result::none};
  mutable common::Mutex info_mutex_;
  std::string info_ RH_GUARDED_BY(info_mutex_) = "等待下载";
};

// One block of a mission, or its whole file.
class Task final : public BaseTask {
 public:
  // [begin, end] inclusive; an end of none runs to the end of the file.
  using Range = std::pair<std::int64_t, std::optional<std::int64_t>>;

  Task(Mission& mission, std::optional<Range> range, std::string id,
       std::optional<std::int64_t> size);

  Mission& mission() const { return mission_; }
  int mid() const;
  const std::string& id() const { return id_; }
  const std::optional<Range>& range() const { return range_; }
  std::optional<std::int64_t> size() const { return size_; }
  std::int64_t _downloaded_size() const { return downloaded_; }

  const MissionData& data() const override;
  std::optional<std::filesystem::path> path() const override;
  std::optional<std::string> file_name() const override;
  std::optional<double> rate() const override;
  // "<Task M3 T2/4 50.0% 下载中 a.zip>"
  std::string to_string() const override;
  bool is_mission() const override { return false; }

  // Hands one chunk to the mission's file at `seek` (none: appended).
  void add_data(std::string data, std::optional<std::int64_t> seek);
  // Drops the unwritten chunks of every block of the mission.
  void clear_cache();
  void _set_done(Result result, const std::string& info) override;

  // A begun stream of a block: counted among the mission's running streams, which a break
  // waits for, until it ends (`end`, or however the block's code is left).
  class Stream {
   public:
    Stream() = default;
    explicit Stream(Task& task) : task_(&task) {}
    Stream(Stream&& other) noexcept : task_(std::exchange(other.task_, nullptr)) {}
    Stream& operator=(Stream&& other) noexcept {
      if (this != &other) {
        end();
        task_ = std::exchange(other.task_, nullptr);
      }
      return *this;
    }
    ~Stream() { end(); }
    explicit operator bool() const { return task_ != nullptr; }
    void end() {
      if (task_) std::exchange(task_, nullptr)->_end_stream();
    }

   private:
    Task* task_ = nullptr;
  };

  // The start of this block's stream, one step with the test that it may still run: none
  // when the task or its mission has ended.
  Stream _begin_stream();
  // The response this block's begun stream reads: a cancel or a failed sibling ends its
  // transfer at once, so that a read waiting for a silent server returns. Let go of it by
  // the end of the stream, before the response is destroyed.
  void _watch(Response& response);

 private:
  friend class Mission;
  void _end_stream();
  Mission& mission_;
  // Guarded by the mission's mutex_ (Mission is not yet complete here, so the
  // compiler cannot be told).
  Response* watched_ = nullptr;
  const std::optional<Range> range_;
  const std::string id_;
  const std::optional<std::int64_t> size_;
  std::atomic<std::int64_t> downloaded_{0};
};

// One file download.
class Mission final : public BaseTask, public std::enable_shared_from_this<Mission> {
 public:
  // Made by the manager's `add` on the caller's thread: copies the manager's session (and
  // the page's cookies, headers and user agent), completes the request arguments.
  Mission(int id, Fetchwell& fetch_well, std::string_view file_url, std::string save_path,
          std::optional<std::string> rename, std::optional<std::string> suffix,
          std::string file_exists, bool split, std::optional<std::string> encoding,
          RequestArgs kwargs);
  ~Mission() override;

  int id() const { return id_; }
  Fetchwell& fetch_well() const { return fetch_well_; }
  const MissionData& data() const override { return *data_; }
  std::optional<std::filesystem::path> path() const override;
  std::optional<std::string> file_name() const override;
  std::optional<std::int64_t> size() const;
  std::vector<std::shared_ptr<Task>> tasks() const;
  int tasks_count() const;
  int done_tasks_count() const;
  bool _overwrote() const;
  const std::optional<std::string>& encoding() const { return encoding_; }
  const std::string& method() const { return method_; }
  // The mission's own session; none once the mission has ended.
  std::shared_ptr<http::Session> session() const;
  const HeaderMap& headers() const { return headers_; }
  std::optional<double> rate() const override;
  // "<Mission 3 等待下载 None>"
  std::string to_string() const override;
  bool is_mission() const override { return true; }

  // Stops the mission ("canceled", "已取消") and returns once its blocks have stopped.
  void cancel();
  // Deletes the target file if there is one; errors are ignored.
  void del_file();
  // Blocks until the mission ends or `timeout` seconds pass (0: no limit); with `show` it
  // prints the address, the names and the progress. Returns (result, info).
  std::pair<Result, std::string> wait(bool show = true, double timeout = 0);

  void _set_done(Result result, const std::string& info) override;
  void _a_task_done(Result result, const std::string& info);
  void _break_mission(Result result, const std::string& info);
  // Blocks until the manager has been told of the end.
  void _wait_reported() const;

  // For the mission's road (mission execution). Fixes the target unless the mission has
  // already ended; false then.
  // Before and after the target is chosen: a cancel in between waits for the choice, so
  // that the file it makes is gone by the time the cancel returns. `_enter_target` is
  // false when the mission has ended; `_take_target` false when it ended meanwhile.
  bool _enter_target();
  bool _take_target(const FileInfo& info);
  void _leave_target();
  // Marks the mission running unless it has ended.
  bool _start();
  void _set_path(const std::filesystem::path& path);
  // Makes the tasks over the block plan (none: one whole-file task) and begins the first
  // one's stream, one step with the test that the mission still runs; none when it ended.
  std::pair<std::shared_ptr<Task>, Task::Stream> _make_tasks(const std::vector<Task::Range>& plan,
                                                             std::int64_t block_size);
  bool _ended() const;  // the end has been claimed (it may still be under way)

 private:
  friend class Task;
  friend class Fetchwell;

  void _set_session();
  RequestArgs _handle_kwargs(std::string_view url, RequestArgs kwargs);
  recorder::ByteRecorder& recorder();
  bool _claim();  // test-and-set of the end, under mutex_
  void _finish(Result result, const std::string& info);
  void _write(std::string data, std::optional<std::int64_t> seek);
  // Undoes what a failed or cancelled mission wrote: its temporary file goes; the file at its
  // final name stays as it was.
  void _drop_written();
  // Gives the complete temporary file its final name (a free numbered one when a file took
  // the name meanwhile, unless under "overwrite").
  void _publish();
  // Lets the manager's hold on the target's names go, once.
  void _release_target();
  // The file the data goes to: the temporary while the mission writes a new file.
  std::optional<std::filesystem::path> _written_path() const;

  const int id_;
  Fetchwell& fetch_well_;
  const std::optional<std::string> encoding_;
  std::shared_ptr<http::Session> session_ RH_GUARDED_BY(mutex_);
  HeaderMap headers_;  // fixed at construction
  std::unique_ptr<MissionData> data_;
  std::string method_;

  mutable common::Mutex mutex_;
  mutable common::CondVar changed_;
  // Somebody is ending the mission.
  bool claimed_ RH_GUARDED_BY(mutex_) = false;
  // The recorder takes no more chunks.
  bool closed_ RH_GUARDED_BY(mutex_) = false;
  // The manager has been told.
  bool reported_ RH_GUARDED_BY(mutex_) = false;
  // Blocks between _begin_stream and _end_stream.
  int active_streams_ RH_GUARDED_BY(mutex_) = 0;
  // The road is choosing and making the target.
  bool choosing_ RH_GUARDED_BY(mutex_) = false;
  std::optional<std::int64_t> size_ RH_GUARDED_BY(mutex_);
  std::optional<std::string> file_name_ RH_GUARDED_BY(mutex_);
  std::optional<std::filesystem::path> path_ RH_GUARDED_BY(mutex_);
  std::vector<std::shared_ptr<Task>> tasks_ RH_GUARDED_BY(mutex_);
  int tasks_count_ RH_GUARDED_BY(mutex_) = 1;
  int done_tasks_count_ RH_GUARDED_BY(mutex_) = 0;
  bool overwrote_ RH_GUARDED_BY(mutex_) = false;
  // The chosen target while the manager holds it.
  std::optional<FileInfo> target_ RH_GUARDED_BY(mutex_);
  std::once_flag recorder_once_;
  std::unique_ptr<recorder::ByteRecorder> recorder_;
};

}  // namespace download_manager
