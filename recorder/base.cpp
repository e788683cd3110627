/*
 * Moves cached items into the target file in batches and keeps adders, the writer and path changes
 * out of each other's way. record() holds lock_ for the whole write but cache_mutex_ just for
 * short checks and state changes. While pause_add_ is set, _add, clear() and _switch_path() wait
 * on cache_cv_, which lets the kind's _record read the cache without the mutex. The cache is
 * emptied after _record returns, so a failed batch stays for the next call.
 */
#include "recorder/base.h"

#include <chrono>
#include <ctime>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "recorder/tools.h"

namespace recorder {

namespace fs = std::filesystem;

namespace {

bool is_permission_error(const std::error_code& code) {
  return code == std::errc::permission_denied || code == std::errc::operation_not_permitted;
}

std::string local_time_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &local);
  return buf;
}

// The last name of `path` as the path setting cleans it, joined to the
// unchanged folder part; a bare name stays bare.
std::string valid_target(const fs::path& path) {
  // A trailing slash leaves no file name, so "out/a.csv/" is cut back to "out/a.csv"; a bare root
  // has no relative part and ends the loop.
  fs::path p = path;
  while (!p.has_filename() && p.has_relative_path() && p.parent_path() != p) p = p.parent_path();
  const fs::path parent = p.parent_path();
  const std::string name = make_valid_name(p.filename().string());
  if (name.empty()) return parent.empty() ? std::string(".") : parent.string();
  return (parent / name).string();
}

}  // namespace

OriginalRecorder::OriginalRecorder(std::optional<std::int64_t> cache_size)
    : cache_(cache_size.value_or(1000)) {}

std::int64_t OriginalRecorder::cache_size() const {
  std::lock_guard lock(cache_mutex_);
  return cache_;
}

std::optional<std::string> OriginalRecorder::path() const {
  std::lock_guard lock(cache_mutex_);
  return path_;
}

std::optional<std::string> OriginalRecorder::type() const {
  std::lock_guard lock(cache_mutex_);
  return type_;
}

void OriginalRecorder::_set_type(std::optional<std::string> type) {
  std::lock_guard lock(cache_mutex_);
  type_ = std::move(type);
}

std::int64_t OriginalRecorder::_data_count() const {
  std::lock_guard lock(cache_mutex_);
  return data_count_;
}

// Reads has_cache_ without locking, because `append` already runs under cache_mutex_, which is not
// recursive.
void OriginalRecorder::_require_cache() const {
  if (!has_cache_) throw std::runtime_error("未设置保存路径，不能添加数据。");
}

std::optional<std::string> OriginalRecorder::record() {
  {
    std::lock_guard lock(cache_mutex_);
    if (!has_cache_ || _cache_empty()) return path_;
    if (!path_ || path_->empty()) throw std::invalid_argument("保存路径为空。");
  }
  std::unique_lock write(lock_);
  std::string target;
  fs::path backup_folder;
  {
    std::lock_guard lock(cache_mutex_);
    // Two adders that both filled the cache both call here; the second finds
    // it written. An empty batch would still open the file, and a text kind
    // would leave a stray empty line in it.
    if (!has_cache_ || _cache_empty()) return path_;
    target = *path_;
    backup_folder = backup_path_;
  }

  const std::int64_t interval = backup_interval_;
  // With an interval of 3, the fourth write first copies the target: three successes have brought
  // the count to 3, _backup sets it to 0, and this write then makes it 1.
  if (interval != 0 && backup_times_ >= interval) {
    std::string name;
    if (backup_new_name_) {
      const std::string last = fs::path(target).filename().string();
      name = path_stem(last) + "_" + local_time_stamp() + path_suffix(last);
      // Keeps just the file name, since _backup joins the folder itself.
      name = get_usable_path(backup_folder / name).filename().string();
    }
    _backup(target, backup_folder, name);
  }

  {
    // The backup ran with cache_mutex_ free, so the state read before it may be stale.
    std::lock_guard lock(cache_mutex_);
    if (!has_cache_ || _cache_empty()) return path_;  // cleared meanwhile
    target = *path_;
    pause_add_ = true;
  }
  // From here the cache belongs to this write until pause_add_ clears.
  bool written = false;
  // Lifts the pause on each exit by exception; otherwise adders would wait forever. After a
  // success `written` is set and the pause has already been lifted under the mutex.
  struct Resume {
    OriginalRecorder& self;
    bool& written;
    ~Resume() {
      if (written) return;
      {
        std::lock_guard lock(self.cache_mutex_);
        self.pause_add_ = false;
      }
      self.cache_cv_.notify_all();
    }
  } resume{*this, written};

  const bool show = show_msg_;
  if (show) std::cout << target << " 开始写入文件，切勿关闭进程。" << std::endl;
  std::optional<std::chrono::steady_clock::time_point> first_refusal;
  bool retry_shown = false;
  for (;;) {
    try {
      // Inside the try, so a refused folder is retried like a refused file.
      if (const fs::path folder = fs::path(target).parent_path(); !folder.empty())
        fs::create_directories(folder);
      pause_write_ = true;
      _record(target);
      pause_write_ = false;
      break;
    } catch (const std::system_error& e) {
      pause_write_ = false;
      if (is_permission_error(e.code())) {
        const auto now = std::chrono::steady_clock::now();
        // The clock starts at the first refusal, not at the start of the write. With a 3 s limit
        // and 0.3 s pauses the batch gets about ten more tries.
        if (!first_refusal) first_refusal = now;
        if (now - *first_refusal < std::chrono::duration<double>(permission_retry_seconds)) {
          if (show_msg_) {
            std::cout << "\r文件被打开，保存失败，请关闭，程序会自动重试。" << std::flush;
            retry_shown = true;
          }
          std::this_thread::sleep_for(std::chrono::duration<double>(permission_retry_interval));
          continue;
        }
      }
      if (retry_shown) std::cout << std::endl;
      // Must run before the exception leaves: pause_add_ is still set here, so the cache text can
      // be read without the mutex.
      _save_failed();
      throw;
    } catch (...) {
      pause_write_ = false;
      if (retry_shown) std::cout << std::endl;
      _save_failed();
      throw;
    }
  }

  if (show_msg_) std::cout << target << " 写入文件结束。" << std::endl;
  {
    // Emptying the cache, zeroing the count and lifting the pause are one step, so no adder can
    // slip an item in between and lose it to the clear.
    std::lock_guard lock(cache_mutex_);
    _cache_clear();
    data_count_ = 0;
    pause_add_ = false;
    written = true;
  }
  cache_cv_.notify_all();
  write.unlock();
  if (backup_interval_ != 0) ++backup_times_;
  return target;
}

void OriginalRecorder::_save_failed() const noexcept {
  if (!save_failed_) return;
  try {
    // Append mode keeps the batches of earlier failures; the relative name puts the file in the
    // process's working directory.
    std::ofstream out("failed_data.txt", std::ios::app | std::ios::binary);
    if (!out) return;
    out << _cache_text() << '\n';
    out.flush();
    if (out) std::cout << "保存失败的数据已保存到failed_data.txt。" << std::endl;
  } catch (...) {
    // The write's own error is what the caller gets.
  }
}

void OriginalRecorder::clear() {
  std::unique_lock lock(cache_mutex_);
  cache_cv_.wait(lock, [&] { return !pause_add_; });
  if (has_cache_) _cache_clear();
}

void OriginalRecorder::backup(const fs::path& path, std::string_view name) {
  std::lock_guard write(lock_);
  std::string target;
  {
    std::lock_guard lock(cache_mutex_);
    if (!path_) return;
    target = *path_;
  }
  _backup(target, path, name);
}

// Expects lock_ to be held. record() calls this rather than backup(), which would lock the same
// non-recursive mutex again.
void OriginalRecorder::_backup(const std::string& target, const fs::path& folder,
                               std::string_view name) {
  if (!file_exists_) return;
  const fs::path dir = folder.empty() ? fs::path(".") : folder;
  fs::create_directories(dir);
  const std::string last = fs::path(target).filename().string();
  std::string copy_name(name);
  if (copy_name.empty()) {
    copy_name = last;
  } else if (const std::string suffix = path_suffix(last); !copy_name.ends_with(suffix)) {
    // For the target "data.csv", the name "old" becomes "old.csv", while "old.csv" stays as it is.
    copy_name += suffix;
  }
  const fs::path copy = dir / make_valid_name(copy_name);
  fs::copy_file(target, copy, fs::copy_options::overwrite_existing);
  fs::permissions(copy, fs::status(target).permissions());
  // Reached only after a complete copy: one that throws leaves the count, so the next record()
  // with cached items tries the backup again.
  backup_times_ = 0;
}

void OriginalRecorder::_switch_path(const fs::path& path) {
  // Worked out before any state changes, so an exception here leaves the old path and cache in
  // place.
  std::string target = valid_target(path);
  std::unique_lock lock(cache_mutex_);
  cache_cv_.wait(lock, [&] { return !pause_add_; });
  path_ = std::move(target);
  // The next write tests for the new target instead of trusting a mark that
  // the old one left.
  file_exists_ = false;
  // Items still cached for the old path are dropped here; a caller that wants them kept has to
  // call record() first.
  _cache_reset();
  has_cache_ = true;
}

// Has to be called from the kind's own destructor, while its cache and its overrides of the hooks
// still exist. Nothing may escape, since an exception leaving a destructor ends the process.
void OriginalRecorder::_final_record() noexcept {
  try {
    record();
  } catch (const std::exception& e) {
    std::cerr << path().value_or("") << " 写入文件失败：" << e.what() << std::endl;
  } catch (...) {
    std::cerr << path().value_or("") << " 写入文件失败。" << std::endl;
  }
}

common::Value BaseRecorder::before() const {
  std::lock_guard lock(cache_mutex_);
  return before_;
}

common::Value BaseRecorder::after() const {
  std::lock_guard lock(cache_mutex_);
  return after_;
}

common::Value BaseRecorder::table() const {
  std::lock_guard lock(cache_mutex_);
  return table_;
}

std::string BaseRecorder::encoding() const {
  std::lock_guard lock(cache_mutex_);
  return encoding_;
}

}  // namespace recorder
