#include "recorder/target_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <random>
#include <set>
#include <system_error>

#include "common/errors.h"
#include "common/file_names.h"

namespace recorder {

namespace fs = std::filesystem;

namespace {

std::mutex hook_mutex;
std::function<void(const std::string&)> before_open_hook;
std::atomic<bool> has_hook{false};

}  // namespace

void before_open(const std::string& path) {
  if (!has_hook.load(std::memory_order_acquire)) return;
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard lock(hook_mutex);
    hook = before_open_hook;
  }
  if (hook) hook(path);
}

namespace {

const char* kind_of(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "no regular file";
}

[[noreturn]] void fail_unusual(const std::string& path, mode_t mode) {
  throw fs::filesystem_error(std::string("open: the target is ") + kind_of(mode) +
                                 ", not a regular file; nothing was written",
                             path, std::make_error_code(std::errc::operation_not_supported));
}

// The temporaries' names: "." + the target's name (cut to fit) + ".rh" + the
// writer's process id + "-" + six random letters + four hex digits that
// check the rest, so that a user's file is never taken for one of them.
constexpr std::string_view kTempMark = ".rh";

std::string temp_check(std::string_view stem, std::string_view pid, std::string_view random) {
  std::uint32_t h = 2166136261u;
  for (std::string_view part : {std::string_view("reelharbor temporary:"), stem, pid, random})
    for (char c : part) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04x", static_cast<unsigned>(h & 0xffff));
  return buf;
}

bool process_gone(long pid) {
  return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// Whether `entry` is a temporary this library made for the file `target` in
// a process that is gone.
bool dead_temporary(std::string_view entry, std::string_view target) {
  if (!entry.starts_with('.')) return false;
  const auto mark = entry.rfind(kTempMark);
  if (mark == std::string_view::npos || mark < 2) return false;
  const std::string_view stem = entry.substr(1, mark - 1);
  // The target's whole name, or its start where the name was cut to fit.
  if (stem != target && !(target.starts_with(stem) && entry.size() + 4 > common::kMaxNameBytes))
    return false;
  const std::string_view tail = entry.substr(mark + kTempMark.size());
  const auto dash = tail.find('-');
  if (dash == std::string_view::npos || dash == 0 || tail.size() != dash + 1 + 6 + 4) return false;
  const std::string_view pid = tail.substr(0, dash), random = tail.substr(dash + 1, 6);
  long n = 0;
  for (char c : pid) {
    if (c < '0' || c > '9' || n > 1'000'000'000) return false;
    n = n * 10 + (c - '0');
  }
  if (tail.substr(dash + 7) != temp_check(stem, pid, random)) return false;
  return process_gone(n);
}

void sweep_dead_temporaries(const fs::path& folder, const std::string& target) {
  static std::mutex mutex;
  static std::set<std::string> swept;
  {
    std::lock_guard lock(mutex);
    if (!swept.insert((folder / target).string()).second) return;
  }
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  const int dfd = ::dirfd(dir);
  while (const dirent* e = ::readdir(dir)) {
    if (!dead_temporary(e->d_name, target)) continue;
    struct stat st {};
    // Only a regular file of this user's: never a link, never another's.
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        st.st_uid == ::geteuid())
      ::unlinkat(dfd, e->d_name, 0);
  }
  ::closedir(dir);
}

}  // namespace

void fail_file(const char* what, const std::string& path, int error) {
  if (error == EACCES || error == EPERM) throw common::permission_denied(what, path);
  // A link at the target is refused, not followed: the rows would land
  // wherever it points, outside the folder they were meant for.
  if (error == ELOOP)
    throw fs::filesystem_error(std::string(what) + ": a symbolic link is never followed", path,
                               std::error_code(error, std::generic_category()));
  throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

void refuse_unusual(const fs::path& path, bool links) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return;
  if (S_ISLNK(st.st_mode)) {
    if (links) fail_file("open", path.string(), ELOOP);
    return;
  }
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) fail_unusual(path.string(), st.st_mode);
}

int open_target(const fs::path& path, int flags, mode_t mode) {
  const std::string name = path.string();
  // The look first, so that a device is not even opened in the common case;
  // the descriptor's own type decides after the open.
  refuse_unusual(path);
  before_open(name);
  // Without O_NONBLOCK the open of a FIFO would wait for a peer for ever.
  const int fd = ::open(name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, mode);
  if (fd < 0) {
    const int e = errno;
    struct stat st {};
    // A FIFO without a reader or a socket, swapped in after the look.
    if (e == ENXIO && ::lstat(name.c_str(), &st) == 0) fail_unusual(name, st.st_mode);
    fail_file("open", name, e);
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    fail_file("stat", name, e);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    if (S_ISDIR(st.st_mode)) fail_file("open", name, EISDIR);
    fail_unusual(name, st.st_mode);
  }
  if (const int fl = ::fcntl(fd, F_GETFL); fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
    const int e = errno;
    ::close(fd);
    fail_file("open", name, e);
  }
  return fd;
}

int make_temp_beside(const fs::path& path, std::string& name) {
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  const std::string target = path.filename().string();
  sweep_dead_temporaries(folder, target);
  thread_local std::mt19937_64 random{std::random_device{}()};
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  const std::string pid = std::to_string(::getpid());
  for (int attempt = 0;; ++attempt) {
    std::string letters(6, 'a');
    for (char& c : letters) c = kLetters[random() % (sizeof kLetters - 1)];
    // The stem is cut first, so that the check covers the name as written.
    const std::string tail = std::string(kTempMark) + pid + "-" + letters + "0000";
    const std::string whole = common::name_beside(".", target, tail);
    const std::string stem = whole.substr(1, whole.size() - 1 - tail.size());
    name = (folder / ("." + stem + std::string(kTempMark) + pid + "-" + letters +
                      temp_check(stem, pid, letters)))
               .string();
    // 0666 under the umask, as any new file gets: the umask is never set to
    // be read, which would give a file another thread makes meanwhile 0666.
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    if (errno != EEXIST || attempt > 100) return -1;
  }
}

namespace testing {
void set_before_open(std::function<void(const std::string&)> hook) {
  std::lock_guard lock(hook_mutex);
  before_open_hook = std::move(hook);
  has_hook.store(static_cast<bool>(before_open_hook), std::memory_order_release);
}
}  // namespace testing

}  // namespace recorder
