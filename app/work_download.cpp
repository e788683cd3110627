#include "app/work_download.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

#include "app/folder_lock.h"
#include "app/inputs.h"
#include "app/part_file.h"
#include "app/work_mark.h"
#include "app/work_record.h"
#include "common/errors.h"
#include "common/value.h"
#include "http/client.h"

namespace reelharbor {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// One file over HTTP

namespace {

constexpr int kAttempts = 3;
constexpr auto kRetryPause = std::chrono::seconds(1);

enum class Outcome { written, refused };

Outcome attempt(http::Session& session, const std::string& url, const fs::path& filepath,
                const DownloadSettings& settings) {
  PartFile part(filepath, settings.work_mark);
  bool refused = false;
  http::RequestOptions options{
      .headers = {{"User-Agent", std::string(kDownloadUserAgent)}, {"Referer", settings.referer}},
      .connect_timeout = settings.timeout_seconds,
      .read_timeout = settings.timeout_seconds,
      .on_chunk =
          [&](const http::Response& response, std::string_view chunk) {
            // Only a 200 answer is written; any other ends the transfer unread.
            if (response.status != 200) {
              refused = true;
              return false;
            }
            part.write(chunk);
            return true;
          },
  };
  const http::Response response = session.get(url, options);
  if (refused || response.status != 200) return Outcome::refused;
  part.finish();
  return Outcome::written;
}

}  // namespace

bool download_file(const std::string& url, const fs::path& filepath,
                   const std::function<void(const std::string&)>& log,
                   const DownloadSettings& settings) {
  try {
    // One session for this file alone: nothing carries over to the next one.
    http::Session session;
    for (int i = 0; i < kAttempts; ++i) {
      try {
        return attempt(session, url, filepath, settings) == Outcome::written;
      } catch (const http::RequestError&) {
        // Also a transfer broken off while its body was being written: the next
        // attempt writes the file again from its start.
        std::this_thread::sleep_for(kRetryPause);
      }
    }
  } catch (const std::exception& error) {
    log(std::string("下载出错: ") + error.what());
  }
  return false;
}

// ---------------------------------------------------------------------------
// The phase

namespace {

fs::path utf8_path(const std::string& text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

bool something_at(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

const Json& member(const Json& value, const char* key) {
  if (!value.is_object())
    throw common::TypeError(std::string("cannot read '") + key + "' of " +
                            std::string(value.type_name()));
  const auto it = value.find(key);
  if (it == value.end()) throw common::KeyError(std::string("'") + key + "'");
  return *it;
}

const std::string& first_address(const Json& url_list) {
  if (!url_list.is_array()) throw common::TypeError("url_list is not a list");
  if (url_list.empty()) throw std::out_of_range("url_list is empty");
  const Json& first = url_list.front();
  if (!first.is_string()) throw common::TypeError("the address is not a text");
  return first.get_ref<const std::string&>();
}

// Orders two `create_time` values as the sort does: numbers by value, texts as
// texts; anything else cannot be ordered.
bool earlier(const Json& a, const Json& b) {
  if (a.is_number() && b.is_number()) return a < b;
  if (a.is_string() && b.is_string()) return a < b;
  throw common::TypeError(std::string("cannot order create_time values of kinds ") + a.type_name() +
                          " and " + b.type_name());
}

std::vector<Json> oldest_first(std::vector<Json> works) {
  std::vector<Json> keys;
  keys.reserve(works.size());
  for (const Json& work : works) keys.push_back(member(work, "create_time"));
  std::vector<std::size_t> order(works.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return earlier(keys[a], keys[b]); });
  std::vector<Json> sorted;
  sorted.reserve(works.size());
  for (std::size_t i : order) sorted.push_back(std::move(works[i]));
  return sorted;
}

}  // namespace

std::string date_text(const Json& create_time) {
  std::time_t seconds = 0;
  if (create_time.is_number_integer() || create_time.is_boolean()) {
    const auto value =
        create_time.is_boolean() ? std::int64_t{create_time.get<bool>()}
        : create_time.is_number_unsigned()
            ? static_cast<std::int64_t>(std::min<std::uint64_t>(
                  create_time.get<std::uint64_t>(), std::numeric_limits<std::int64_t>::max()))
            : create_time.get<std::int64_t>();
    seconds = static_cast<std::time_t>(value);
  } else if (create_time.is_number_float()) {
    const double value = std::floor(create_time.get<double>());
    if (!std::isfinite(value) || std::fabs(value) > 1e17)
      throw std::out_of_range("timestamp out of range");
    seconds = static_cast<std::time_t>(value);
  } else {
    throw common::TypeError(std::string("create_time is not a number but ") +
                            create_time.type_name());
  }
  std::tm local{};
  if (!localtime_r(&seconds, &local) || local.tm_year + 1900 < 1 || local.tm_year + 1900 > 9999)
    throw std::out_of_range("timestamp out of range");
  char text[32];
  const auto length = std::strftime(text, sizeof text, "%Y_%m_%d", &local);
  return std::string(text, length);
}

namespace {

// The folder's record could not be written before a work began: no work can
// begin there.
class RecordNotWritten : public std::runtime_error {
 public:
  explicit RecordNotWritten(const FileError& error)
      : std::runtime_error(error.what()), code(error.code()) {}
  int code;
};

// Removes the temporary files a task that ended mid-picture left in a work's
// folder ("<p>.png" and a temporary ending); a folder that is a link is not
// looked into.
void remove_leftovers(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(folder, ec))) return;
  std::vector<fs::path> leftovers;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const auto base = temporary_of(it->path().filename().string());
    constexpr std::string_view suffix = ".png";
    if (!base || base->size() <= suffix.size() || !base->ends_with(suffix)) continue;
    const std::string_view number(base->data(), base->size() - suffix.size());
    if (number.find_first_not_of("0123456789") == std::string_view::npos)
      leftovers.push_back(it->path());
  }
  for (const fs::path& leftover : leftovers) fs::remove(leftover, ec);
}

// Removes what tasks that ended early left at the folder's top: temporaries
// of the record and of videos, and folders of works that never took their
// name. The task holds the folder, so no other task is writing any of them.
void remove_stale_temporaries(const fs::path& root) {
  std::error_code ec;
  std::vector<fs::path> stale;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const auto base = temporary_of(it->path().filename().string());
    if (!base) continue;
    std::error_code status_ec;
    const bool folder = fs::is_directory(it->symlink_status(status_ec));
    if (folder ? is_work_name(*base) : *base == kWorkRecordFile || work_name_of(*base, false))
      stale.push_back(it->path());
  }
  // A folder goes only while empty: one with anything in it is not ours.
  for (const fs::path& path : stale) fs::remove(path, ec);
}

// How the names of a task are given out in one folder, and what the folder's
// record learns of them.
class Naming {
 public:
  Naming(const fs::path& root, const std::function<void(const std::string&)>& log)
      : root_(root), record_(WorkRecord::load(root)) {
    // Marks read back into a lost record: the file learns them with its next
    // write.
    dirty_ = record_.rebuilt();
    remove_stale_temporaries(root_);
    for (const auto& [key, work] : record_.works())
      if (work.kind == WorkKind::images && !work.complete)
        remove_leftovers(root_ / utf8_path(work.name));
    if (!unreadable()) return;
    const std::string& error = record_.set_aside_error();
    log(error.empty() ? "作品记录无法读取，已另存为 " + std::string(kSetAsideRecordFile)
                      : "作品记录无法读取，也无法另存: " + error);
  }

  // The name the work recorded as `key` is saved or skipped under, given the
  // name its place in this task computes (`date` and its number `k` of that
  // day). A recorded work keeps its recorded name. Any other work takes the
  // computed name, or else the first number of its day that no recorded work
  // holds and no work of this task took. Where the folder has a readable
  // record, a name that holds something already is not free either: the
  // record lists what the program wrote there. Where it has none, or an
  // unreadable one, a work found under its name is taken to be there, as
  // before there was a record.
  std::string name_of(const std::optional<std::string>& key, const std::string& date, int k) {
    if (key)
      if (const auto recorded = record_.find(*key)) return recorded->name;
    std::string name = numbered(date, k);
    for (int next = 2; !is_free(name); ++next) name = numbered(date, next);
    given_.insert(name);
    return name;
  }

  // Whether the files under the work's name are the program's own, so that
  // its leftovers there may go.
  bool owned(const std::optional<std::string>& key) const {
    return unreadable() || (key && record_.find(*key));
  }

  // Notes a work about to write the first thing under `name`, and writes
  // the record: from here on a later task finishes the work in place,
  // whatever ends this one. Throws RecordNotWritten.
  void begin(const std::optional<std::string>& key, const std::string& name, WorkKind kind) {
    if (!key || record_.find(*key)) return;
    keep(*key, {name, kind, false});
    begun_.insert(*key);
    if (unreadable()) return;
    try {
      flush();
    } catch (const FileError& error) {
      // Nothing of the work was written: it is not begun.
      record_.drop(*key);
      begun_.erase(*key);
      throw RecordNotWritten(error);
    }
  }

  // Notes that a work begun by this task left nothing under its name (its
  // only file failed): later tasks may give its name to another work.
  void left_nothing(const std::optional<std::string>& key) {
    if (!key || !begun_.erase(*key)) return;
    record_.drop(*key);
    dirty_ = true;
  }

  // Notes a work that is now complete under `name`, also one found there
  // under a name the record does not list (only a folder without a readable
  // record gives a work such a name): the work counted as done there, and the
  // next task would otherwise fetch it again under a new name.
  //
  // The record learns of it with the next write (the next work's begin, or
  // `settle`): a work recorded as begun whose files are all there is only
  // marked complete by the next task, so the write can wait.
  void finished(const std::optional<std::string>& key, const std::string& name, WorkKind kind) {
    if (key) keep(*key, {name, kind, true});
  }

  // Writes what the record learned since its last write. Where the record
  // was unreadable this is its only write: until then the set-aside record
  // alone stands, so a task that ends early leaves the folder as unreadable
  // as it found it. Throws FileError.
  void settle() { flush(); }

 private:
  static std::string numbered(const std::string& date, int k) {
    return k == 1 ? date : date + "(" + std::to_string(k) + ")";
  }
  bool unreadable() const { return record_.source() == WorkRecord::Source::unreadable; }
  bool is_free(const std::string& name) const {
    if (record_.holds(name) || given_.contains(name)) return false;
    if (record_.source() != WorkRecord::Source::file) return true;
    return !something_at(root_ / utf8_path(name)) &&
           !something_at(root_ / utf8_path(name + ".mp4"));
  }
  void keep(const std::string& key, const RecordedWork& work) {
    if (record_.find(key) == work) return;
    record_.note(key, work);
    dirty_ = true;
  }
  void flush() {
    if (!dirty_) return;
    record_.write();
    dirty_ = false;
  }

  fs::path root_;
  WorkRecord record_;
  std::set<std::string> given_;  // names given to works of this task
  std::set<std::string> begun_;  // works this task recorded as begun
  bool dirty_ = false;           // the record holds what its file does not yet
};

// The line of a target folder that cannot be written.
std::string unwritable(const fs::path& root, int code, const std::string& reason) {
  return "保存文件夹无法写入: " + (code ? std::string(std::strerror(code)) : reason) + ": '" +
         root.string() + "'";
}

}  // namespace

void run_download_phase(std::vector<Json> collected_works, std::uint64_t target_count,
                        const std::string& save_root, const DownloadPhaseHooks& hooks) {
  // The works kept are the first ones the scan saw, not the oldest ones.
  if (collected_works.size() > target_count) collected_works.resize(target_count);
  const std::vector<Json> works = oldest_first(std::move(collected_works));
  const fs::path root = utf8_path(save_root);
  std::optional<FolderLock> lock;
  std::string folder_failure;
  if (!works.empty()) {
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec) folder_failure = "保存文件夹无法创建: " + ec.message() + ": '" + root.string() + "'";
    lock = FolderLock::take(root);
    if (!lock) {
      hooks.log(std::string(kFolderInUseLine));
      if (hooks.show_folder_in_use) hooks.show_folder_in_use();
      return;
    }
  }
  hooks.log("开始下载...");
  tzset();  // names follow the time zone the process has now

  if (folder_failure.empty() && !works.empty()) {
    // A folder that takes no file says so here once, not at each work.
    try {
      PartFile probe(root / kWorkRecordFile);
      probe.write("");
    } catch (const FileError& error) {
      folder_failure = unwritable(root, error.code(), error.what());
    }
  }
  std::optional<Naming> naming;
  if (!folder_failure.empty())
    hooks.log(folder_failure);
  else if (!works.empty())
    naming.emplace(root, hooks.log);
  bool said_unwritable = false;
  std::map<std::string, int> date_counter;
  const std::string n = std::to_string(works.size());
  for (std::size_t i = 0; naming && i < works.size(); ++i) {
    const Json& work = works[i];
    try {
      const std::string date = date_text(member(work, "create_time"));
      // A work takes its number before anything of it can fail, so the numbers
      // of a date keep their places.
      const int k = ++date_counter[date];
      const auto key = work_key(work);
      const std::string name = naming->name_of(key, date, k);
      const auto images = work.find("images");
      const bool image_work = images != work.end() && common::truthy(*images);
      hooks.log("[" + std::to_string(i + 1) + "/" + n + "] " + name + " | " +
                (image_work ? "图文" : "视频"));
      if (!image_work) {
        const std::string& address =
            first_address(member(member(member(work, "video"), "play_addr"), "url_list"));
        const fs::path target = root / utf8_path(name + ".mp4");
        if (something_at(target)) {
          hooks.log("  -> 文件已存在，跳过");
          naming->finished(key, name, WorkKind::video);
        } else {
          // The file takes its name only once whole (download_file), so an
          // existing one is always complete.
          naming->begin(key, name, WorkKind::video);
          if (hooks.download_file(address, target, key.value_or(""))) {
            naming->finished(key, name, WorkKind::video);
          } else {
            hooks.log("  -> 下载失败");
            naming->left_nothing(key);
          }
        }
      } else {
        if (!images->is_array()) throw common::TypeError("images is not a list");
        const fs::path folder = root / utf8_path(name);
        const bool had_folder = something_at(folder);
        if (!had_folder) {
          naming->begin(key, name, WorkKind::images);
          if (key)
            make_work_folder(folder, *key);
          else
            fs::create_directory(folder);
        } else if (naming->owned(key)) {
          remove_leftovers(folder);
        }
        bool all_written = true;
        for (std::size_t p = 0; p < images->size(); ++p) {
          const std::string& address = first_address(member((*images)[p], "url_list"));
          const fs::path target = folder / (std::to_string(p + 1) + ".png");
          if (!something_at(target) && !hooks.download_file(address, target, ""))
            all_written = false;
        }
        hooks.log(all_written ? "  -> 图文下载完成" : "  -> 图文下载失败");
        if (all_written) naming->finished(key, name, WorkKind::images);
      }
    } catch (const RecordNotWritten& error) {
      hooks.log(unwritable(root, error.code, error.what()));
      said_unwritable = true;
      break;
    } catch (const std::exception& error) {
      hooks.log(std::string("  -> 处理出错: ") + error.what());
    }
  }
  try {
    if (naming) naming->settle();
  } catch (const FileError& error) {
    if (!said_unwritable) hooks.log(std::string("作品记录无法写入: ") + error.what());
  }
  // Free for the next task while the box waits for the user.
  lock.reset();
  hooks.log(std::string(30, '='));
  hooks.log("全部任务结束！");
  hooks.show_completion();
}

}  // namespace reelharbor
