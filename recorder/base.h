// The bases of every recorder: a cache of items that a kind adds and writes
// into one target file in batches, under the recorder's own lock, with retries
// while the file is refused, a fall-back file for data whose write failed and
// automatic backups.
//
// A kind supplies its cache (the hooks `_cache_empty`, `_cache_clear`,
// `_cache_reset`, `_cache_text`), its `add_data` (through `_add`) and its
// writer `_record`. Every kind is final, is made by a static `create` (the
// path is set through the kind's own setter once the object is whole) and
// writes what is left in its cache in its own destructor, where an error goes
// to standard error.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/value.h"

namespace recorder {

template <class Self, class Recorder>
class OriginalSetterBase;
template <class Self, class Recorder>
class BaseSetterBase;

// The common base of all recorders.
class OriginalRecorder {
 public:
  // How long a permission error of the writer is retried, every 0.3 s, before
  // it is handled as any other write error. A refusal on this system lasts
  // (a read-only folder, a folder where the file should be), and the retry
  // holds the write lock, every paused adder and a destructor.
  static constexpr double permission_retry_seconds = 3.0;
  static constexpr double permission_retry_interval = 0.3;
  static constexpr std::string_view _SUPPORTS[] = {"any"};

  OriginalRecorder(const OriginalRecorder&) = delete;
  OriginalRecorder& operator=(const OriginalRecorder&) = delete;
  virtual ~OriginalRecorder() = default;

  // The cache size: a write follows as soon as this many items are cached; 0
  // never writes by itself.
  std::int64_t cache_size() const;
  // The target file, none until a path is set.
  std::optional<std::string> path() const;
  // The target's file type; none unless a kind sets one.
  std::optional<std::string> type() const;
  // Whether the start, retry and end notices of writes are printed.
  bool show_msg() const { return show_msg_; }

  // Writes the cache into the target and empties it; returns the path (none
  // when nothing was cached and no path is set). Throws std::invalid_argument
  // "保存路径为空。" when items are cached and no path is set; the writer's
  // error after the cache went to "failed_data.txt" (the cache is kept).
  std::optional<std::string> record();
  // Drops the cache without writing; waits for a write under way to end.
  void clear();
  // Copies the target file into the folder `path` under `name` (given the
  // target's suffix when it lacks it) or the target's own name; nothing while
  // this recorder does not know the target to exist. Waits for a write under
  // way, so the copy never holds a half-written file.
  void backup(const std::filesystem::path& path = "backup", std::string_view name = {});

  // Items added since the last successful write.
  std::int64_t _data_count() const;
  // Whether the target is known to exist (set by a kind's writer).
  bool _file_exists() const { return file_exists_; }
  // Successful writes since the last backup.
  std::int64_t _backup_times() const { return backup_times_; }
  // Whether a failed write leaves the cache's text in "failed_data.txt" and says so; on
  // unless turned off. The download manager's file writer turns it off: a download's bytes
  // are no data to keep, and their placeholders would claim a save that did not happen.
  void _set_save_failed(bool on) { save_failed_ = on; }
  // Whether the target is known to exist; its owner may say so of a file it made itself
  // (the download manager makes its temporary), so that a write opens it without a try to
  // create it first.
  void _set_file_exists(bool exists) { file_exists_ = exists; }

 protected:
  explicit OriginalRecorder(std::optional<std::int64_t> cache_size);

  // Second phase of construction: the kind's own setter takes the first path.
  template <class Kind>
  static std::unique_ptr<Kind> _made(std::unique_ptr<Kind> recorder,
                                     const std::filesystem::path& path) {
    if (!path.empty()) recorder->set().path(path);
    return recorder;
  }

  // The cache hooks run with `cache_mutex_` held, or on the writing thread
  // while adders are paused; `_cache_reset` gives the empty cache of a new path.
  virtual bool _cache_empty() const = 0;
  virtual void _cache_clear() = 0;
  virtual void _cache_reset() = 0;
  // The cache's text for "failed_data.txt": one line.
  virtual std::string _cache_text() const = 0;
  // Writes the whole cache into `path`, whose folder exists; called by
  // `record()` with the write lock held and adders paused, again with the same
  // cache after a permission error. Does not empty the cache. A refused file
  // raises a std::system_error (std::filesystem::filesystem_error) with
  // errc::permission_denied or errc::operation_not_permitted.
  virtual void _record(const std::string& path) = 0;

  // Adding: once no write is under way, runs `append` under the cache lock
  // (it checks and appends its items and returns how many it added; when it
  // throws nothing is counted), so the pause test, the append and the count
  // are one step. A full cache is then written on this thread.
  template <class Append>
  void _add(Append&& append) {
    bool full;
    {
      std::unique_lock lock(cache_mutex_);
      cache_cv_.wait(lock, [&] { return !pause_add_; });
      data_count_ += append();
      full = cache_ > 0 && cache_ <= data_count_;
    }
    if (full) record();
  }
  // For `append`: throws when no path has been set, so there is no cache.
  void _require_cache() const;

  // The path switch without the write of the old cache: the last name made
  // valid, `_file_exists` cleared, a new empty cache. Waits for a write under
  // way to end.
  void _switch_path(const std::filesystem::path& path);

  // Runs `f` holding the write lock, as a setter that switches the target must.
  template <class F>
  void _with_write_lock(F&& f) {
    std::lock_guard write(lock_);
    f();
  }

  // For the kinds' destructors: the last write; an error goes to standard error.
  void _final_record() noexcept;

  void _set_type(std::optional<std::string> type);
  // The type, for a caller that holds `cache_mutex_`.
  const std::optional<std::string>& _type_held() const { return type_; }
  bool _pause_write() const { return pause_write_; }

  // Guards the cache of the kind and every field marked so below.
  mutable std::mutex cache_mutex_;
  std::condition_variable cache_cv_;  // signalled when pause_add_ clears

 private:
  template <class Self, class Recorder>
  friend class OriginalSetterBase;

  void _backup(const std::string& target, const std::filesystem::path& folder,
               std::string_view name);
  void _save_failed() const noexcept;

  // Held for a whole write; never taken while cache_mutex_ is held.
  std::mutex lock_;

  // guarded by cache_mutex_:
  std::optional<std::string> path_;
  std::optional<std::string> type_;
  bool has_cache_ = false;  // a path has given the kind its cache
  bool pause_add_ = false;  // set by the holder of lock_ while its write runs
  std::int64_t data_count_ = 0;
  std::int64_t cache_ = 1000;
  std::filesystem::path backup_path_ = "backup";

  std::atomic<bool> pause_write_{false};  // set around each `_record` call
  std::atomic<bool> show_msg_{true};
  std::atomic<bool> save_failed_{true};
  std::atomic<bool> file_exists_{false};
  std::atomic<std::int64_t> backup_times_{0};
  std::atomic<std::int64_t> backup_interval_{0};
  std::atomic<bool> backup_new_name_{true};
};

// The base of the row recorders: values placed before and after every row,
// the text encoding and the default table.
class BaseRecorder : public OriginalRecorder {
 public:
  static constexpr std::string_view _SUPPORTS[] = {"xlsx", "csv"};

  // Copies of the settings (rows are shaped from their values at adding time).
  common::Value before() const;
  common::Value after() const;
  common::Value table() const;
  std::string encoding() const;

 protected:
  using OriginalRecorder::OriginalRecorder;

  // guarded by cache_mutex_:
  common::Value before_ = common::Value::list();
  common::Value after_ = common::Value::list();
  std::string encoding_ = "utf-8";
  common::Value table_;

 private:
  template <class Self, class Recorder>
  friend class BaseSetterBase;
};

}  // namespace recorder
