#include "download_manager/target.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>

#include "common/errors.h"
#include "common/file_names.h"
#include "download_manager/headers.h"
#include "download_manager/naming.h"
#include "recorder/tools.h"

namespace download_manager {

namespace fs = std::filesystem;

namespace {

// Room for the longest mark: a name and two numbers.
constexpr std::size_t kMarkBytes = common::kMaxNameBytes + 48;

// One folder step: waits while the manager's missions run as many as it lets through.
class FolderStep {
 public:
  explicit FolderStep(TargetFiles& targets) : steps_(targets.steps) { steps_.acquire(); }
  ~FolderStep() { steps_.release(); }
  FolderStep(const FolderStep&) = delete;
  FolderStep& operator=(const FolderStep&) = delete;

 private:
  std::counting_semaphore<TargetFiles::kFolderSteps>& steps_;
};

bool lexists(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() != fs::file_type::not_found;
}

[[noreturn]] void fail(const char* what, const fs::path& path, int error) {
  if (error == EACCES || error == EPERM) throw common::permission_denied(what, path);
  throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// What stands at `path` as lstat sees it: none when nothing does.
std::optional<struct stat> entry_at(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

// Whether the mark read into `value` (`size` bytes, or -1) is the one of the file `st` at
// `path`.
bool names(const char* value, ssize_t size, const fs::path& path, const struct stat& st) {
  return size >= 0 &&
         std::string_view(value, static_cast<std::size_t>(size)) == temporary_mark(path, st);
}

// Whether the file open at `fd` carries our mark for the name `path`. A file system without
// extended attributes marks nothing: its temporaries are never taken over, only left.
bool marked(int fd, const fs::path& path) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  char value[kMarkBytes];
  return names(value, ::fgetxattr(fd, kTemporaryMark, value, sizeof value), path, st);
}
void mark(int fd, const fs::path& path) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return;
  const std::string value = temporary_mark(path, st);
  (void)::fsetxattr(fd, kTemporaryMark, value.data(), value.size(), 0);
}

// Whether a running mission, of this process or another, writes the temporary `path`: it
// holds a lock on it. A killed run's temporary is held by nobody, and what is no regular
// file is nobody's temporary. A file that cannot be opened counts as in use.
bool temporary_in_use(const fs::path& path) {
  const auto st = entry_at(path);
  if (!st || !S_ISREG(st->st_mode)) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return true;
  const bool free = ::flock(fd, LOCK_SH | LOCK_NB) == 0;
  ::close(fd);
  return !free;
}

// A name is in use while something stands there, while a running mission writes the
// temporary of that name beside it, or while a running mission of ours holds it.
bool taken(const fs::path& path, const TargetFiles& targets) {
  return lexists(path) || targets.held.count(path) > 0 || temporary_in_use(temporary_path(path));
}

// The free numbered paths beside `path`: "<stem>_<n><suffix>", the stem cut at a character
// end so that a name at the limit still takes its number; `targets.lock` held.
fs::path free_path(const fs::path& path, const TargetFiles& targets) {
  const std::string name = path.filename().string();
  const std::string stem = recorder::path_stem(name), suffix = recorder::path_suffix(name);
  for (int n = 1;; ++n) {
    const fs::path candidate =
        path.parent_path() / common::name_beside("", stem, "_" + std::to_string(n) + suffix);
    if (!taken(candidate, targets)) return candidate;
  }
}

// Whether `st` is a file this process may take over as a temporary of its own: a regular
// file of the process's user with no other name (a hard link would carry the download into
// the file it names).
bool ours(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == ::geteuid();
}

// The mode a new file of this process gets: 0666 less its file mode mask, read without
// setting it (the mask is the process's, and other threads make files meanwhile).
mode_t usual_mode() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("Umask:"))
      return 0666 & ~static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
  return 0644;
}

// Takes over the temporary at `path` when it is a killed run's of ours: marked, ours (see
// above) and held by no running mission. Locked, checked to be still the file at that name,
// and emptied. None otherwise: the file stays as it is.
std::shared_ptr<const HeldFile> take_over(const fs::path& path) {
  // Nothing is opened that is not ours: the open of a device or a pipe may act on it.
  const auto seen = entry_at(path);
  if (!seen || !ours(*seen)) return nullptr;
  const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  auto hold = std::make_shared<const HeldFile>(fd);
  struct stat own {};
  if (::fstat(fd, &own) != 0 || !ours(own) || !marked(fd, path) ||
      ::flock(fd, LOCK_EX | LOCK_NB) != 0)
    return nullptr;
  // Its writer may have given it its final name, or removed it, before letting the lock go.
  const auto now = entry_at(path);
  if (!now || now->st_dev != own.st_dev || now->st_ino != own.st_ino) return nullptr;
  // A run killed as it gave the file the mode of the one it was to replace left that mode.
  if (::ftruncate(fd, 0) != 0 || ::fchmod(fd, usual_mode()) != 0) return nullptr;
  return hold;
}

// How a new temporary came to its name: linked in, or not because an entry stands there
// (`taken`), or not because the file system cannot make a file without a name first or
// link it (`unsupported`: the caller makes it by name instead).
enum class Linked { linked, taken, unsupported };

// Makes a new empty file without a name in `candidate`'s folder, locks it and links it in
// under `candidate`, refused (`taken`) on any entry standing there, a link too, as an
// exclusive creation is. The inode is made outside the folder's lock, which then covers
// only the new entry: the missions of one folder wait less on each other. Nobody else can
// reach the file before its name appears, so the lock is ours before anybody looks at it.
Linked link_new_temporary(const fs::path& candidate, std::shared_ptr<const HeldFile>& hold,
                          TargetFiles& targets) {
  const fs::path parent = candidate.has_parent_path() ? candidate.parent_path() : fs::path(".");
  const int fd = ::open(parent.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (fd < 0) return Linked::unsupported;
  auto held = std::make_shared<const HeldFile>(fd);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return Linked::unsupported;
  mark(fd, candidate);
  // The descriptor's own entry in /proc names the file: linking it needs no privilege.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  int error = 0;
  {
    FolderStep step(targets);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) != 0)
      error = errno;
  }
  if (error == 0) {
    hold = std::move(held);
    return Linked::linked;
  }
  return error == EEXIST ? Linked::taken : Linked::unsupported;
}

// Makes the temporary file `candidate` as a new empty file of ours, locked while we write
// it: never through a link, never over a file another run still writes, never at a final
// name a mission of ours holds (none then). A killed run's temporary is taken over.
std::shared_ptr<const HeldFile> make_temporary(const fs::path& candidate, TargetFiles& targets) {
  {
    std::lock_guard lock(targets.lock);
    if (targets.held.count(candidate) > 0) return nullptr;
  }
  std::shared_ptr<const HeldFile> linked;
  switch (link_new_temporary(candidate, linked, targets)) {
    case Linked::linked:
      return linked;
    case Linked::taken:
      return take_over(candidate);
    case Linked::unsupported:
      break;
  }
  // Any failure of the way above, a folder that cannot be written to as much as a file
  // system without unnamed files, is asked again of the exclusive creation, which reports it.
  int fd;
  int error = 0;
  {
    FolderStep step(targets);
    fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) error = errno;
  }
  if (fd >= 0) {
    auto hold = std::make_shared<const HeldFile>(fd);
    // Nobody takes over a file without our mark: the lock is ours unless it fails.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      mark(fd, candidate);
      return hold;
    }
    if (errno == EWOULDBLOCK) return nullptr;
    // A file system that locks nothing: every next name would fail the same way, and the
    // search for a free one would never end.
    const int lock_error = errno;
    ::unlink(candidate.c_str());
    fail("lock", candidate, lock_error);
  }
  if (error != EEXIST) fail("create", candidate, error);
  return take_over(candidate);
}

// The first of the temporaries of `path` that is made or taken over.
std::pair<fs::path, std::shared_ptr<const HeldFile>> create_temporary(const fs::path& path,
                                                                      TargetFiles& targets) {
  for (unsigned n = 0;; ++n) {
    const fs::path candidate = temporary_path(path, n);
    if (auto hold = make_temporary(candidate, targets)) return {candidate, std::move(hold)};
  }
}

// Opens and locks the old file of an "add" at `path`, waiting while another "add" holds it:
// that one replaces it, and the lock then taken is on a file that has no name any more, so
// the file now at `path` is locked in its turn. None when `stop` says so or nothing regular
// stands there any more.
std::shared_ptr<const HeldFile> hold_old_file(const fs::path& path,
                                              const std::function<bool()>& stop) {
  for (;;) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT || errno == ELOOP) return nullptr;
      fail("open", path, errno);
    }
    auto hold = std::make_shared<const HeldFile>(fd);
    struct stat own {};
    if (::fstat(fd, &own) != 0) fail("stat", path, errno);
    if (!S_ISREG(own.st_mode)) return nullptr;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) fail("lock", path, errno);
      if (stop && stop()) return nullptr;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const auto now = entry_at(path);
    if (now && now->st_dev == own.st_dev && now->st_ino == own.st_ino) return hold;
  }
}

// Renames `from` to `to` unless something stands at `to`: 0, or the error number (EEXIST
// when the name is in use).
int rename_no_replace(const fs::path& from, const fs::path& to, TargetFiles& targets) {
  int error = 0;
  {
    FolderStep step(targets);
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
      error = errno;
  }
  if (error == 0) return 0;
  if (error != EINVAL && error != ENOSYS && error != ENOTSUP) return error;
  // A file system without that rename: a second link is refused alike on a name in use.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return 0;
  }
  if (errno != EPERM && errno != EOPNOTSUPP) return errno;
  // Nor links (FAT): the name is tested just before, under the manager's lock.
  std::lock_guard lock(targets.lock);
  if (lexists(to)) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace

HeldFile::~HeldFile() { ::close(fd_); }

std::string temporary_mark(const fs::path& path, const struct stat& st) {
  // The file's own number beside its name: a copy (cp -a, rsync -X, a backup brought back)
  // carries the attribute along but is another file, the user's, and is never taken over.
  return path.filename().native() + "/" + std::to_string(st.st_dev) + ":" +
         std::to_string(st.st_ino);
}

bool temporary_at(const fs::path& path) {
  const auto st = entry_at(path);
  if (!st) return false;
  char value[kMarkBytes];
  const ssize_t size = ::lgetxattr(path.c_str(), kTemporaryMark, value, sizeof value);
  if (size >= 0 || errno != ENOTSUP) return names(value, size, path, *st);
  // A file system that keeps no marks: a running temporary still shows by its writer's lock.
  // Only a name a temporary can have counts, so that the old file an "add" holds locked is
  // waited for, not passed by.
  return path.filename().native().ends_with(".part") && temporary_in_use(path);
}

fs::path temporary_path(const fs::path& path, unsigned n) {
  const std::string suffix = n == 0 ? ".part" : "." + std::to_string(n) + ".part";
  return path.parent_path() / common::name_beside("", path.filename().string(), suffix);
}

FileInfo get_file_info(const Response& response, const std::string& save_path,
                       const std::optional<std::string>& rename,
                       const std::optional<std::string>& suffix, const std::string& file_exists,
                       const std::optional<std::string>& encoding, TargetFiles& targets,
                       const std::function<bool()>& stop) {
  FileInfo info;
  info.size = content_length(response.headers());
  const std::string server_name = _get_file_name(response, encoding);
  const fs::path folder = fs::absolute(clean_folder(save_path));
  fs::create_directories(folder);
  std::string name =
      recorder::make_valid_name(clean_name_text(final_file_name(server_name, rename, suffix)));
  // Never the folder itself.
  if (name.find_first_not_of('.') == std::string::npos) name = untitled_name();
  fs::path path = folder / name;

  // The file system is asked before the lock: missions of other names never wait on it.
  std::error_code ignored;
  fs::file_type kind;
  {
    FolderStep step(targets);
    kind = fs::symlink_status(path, ignored).type();
  }
  const bool exists = kind != fs::file_type::not_found;
  // The temporary of another mission's file, a server's name for its own file as it may be:
  // neither a file to skip for nor one to replace or add to.
  const bool temporary = kind == fs::file_type::regular && temporary_at(path);
  {
    std::lock_guard lock(targets.lock);
    if (file_exists == "rename") {
      if (exists || targets.held.count(path) > 0) path = free_path(path, targets);
    } else if (targets.held.count(path) > 0 || temporary) {
      // A running mission's file, complete or not, is neither replaced nor shared.
      path = free_path(path, targets);
    } else if (file_exists == "skip") {
      info.skip = exists;
    } else if (file_exists == "overwrite") {
      if (kind == fs::file_type::directory)
        throw fs::filesystem_error("overwrite", path,
                                   std::make_error_code(std::errc::is_a_directory));
      info.overwrite = exists;
    } else if (file_exists == "add") {
      if (kind == fs::file_type::regular)
        info.append = true;
      else if (exists)
        path = free_path(path, targets);
    }
    // Refused now, not once the whole file has come.
    if (path.filename().string().size() > common::kMaxNameBytes)
      throw fs::filesystem_error("create", path,
                                 std::make_error_code(std::errc::filename_too_long));
    if (!info.skip) targets.held.insert(path);
  }
  info.path = path;
  if (info.skip) return info;
  try {
    if (info.append) {
      info.old = hold_old_file(path, stop);
      // Gone meanwhile: there is nothing to add to, and nothing to replace.
      if (!info.old) info.append = false;
    } else if (info.overwrite && kind == fs::file_type::regular) {
      // Held too, so that an "add" of another process running on it ends before this
      // replaces its result, and one begun meanwhile adds to this one's. A file that cannot
      // be read for the lock is still replaced, as its folder allows.
      try {
        info.old = hold_old_file(path, stop);
      } catch (const std::exception&) {
      }
    }
    if (file_exists == "rename") {
      // Whether another run writes the temporary of a free name shows as it is made, which
      // asks the folder once where a look beside the name first would ask twice: the name is
      // then taken after all. Anything else there is no writer's: the name stays free, and
      // the temporary takes the next number.
      for (;;) {
        const fs::path candidate = temporary_path(info.path);
        auto hold = make_temporary(candidate, targets);
        if (!hold && !temporary_in_use(candidate))
          std::tie(info.temporary, hold) = create_temporary(info.path, targets);
        else if (hold)
          info.temporary = candidate;
        if (hold) {
          info.hold = std::move(hold);
          break;
        }
        std::lock_guard lock(targets.lock);
        targets.held.erase(info.path);
        info.path = free_path(info.path, targets);
        targets.held.insert(info.path);
      }
    } else {
      auto [temporary, hold] = create_temporary(path, targets);
      info.temporary = std::move(temporary);
      info.hold = std::move(hold);
    }
  } catch (...) {
    release_target(info, targets);
    throw;
  }
  return info;
}

std::int64_t copy_old_bytes(const FileInfo& info, const std::function<bool()>& stop) {
  const int from = info.old->fd();
  const int to = info.hold->fd();
  constexpr std::size_t kPiece = std::size_t{64} << 20;
  std::int64_t copied = 0;
  bool in_kernel = true;
  std::string buffer;
  for (;;) {
    if (stop()) return copied;
    ssize_t n = -1;
    if (in_kernel) {
      // Shares the blocks where the file system can, copies them in the kernel otherwise.
      n = ::copy_file_range(from, nullptr, to, nullptr, kPiece, 0);
      if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
        in_kernel = false;
        buffer.resize(std::size_t{1} << 20);
        continue;
      }
    } else {
      n = ::read(from, buffer.data(), buffer.size());
      if (n > 0) {
        for (ssize_t at = 0; at < n;) {
          const ssize_t w = ::write(to, buffer.data() + at, static_cast<std::size_t>(n - at));
          if (w < 0 && errno == EINTR) continue;
          if (w < 0) fail("write", *info.temporary, errno);
          at += w;
        }
      }
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("copy", info.path, errno);
    if (n == 0) return copied;
    copied += n;
  }
}

fs::path finish_target(const FileInfo& info, bool replace, TargetFiles& targets, bool& replaced) {
  const fs::path& temporary = *info.temporary;
  const int fd = info.hold->fd();
  // Once complete, it is no temporary any more. The mark goes once the file has its name: a
  // kill before that leaves a file whose mark names its temporary, not itself, which is
  // never taken for one; a kill before the rename, a temporary the next run takes over.
  struct Unmark {
    int fd;
    ~Unmark() { (void)::fremovexattr(fd, kTemporaryMark); }
  } unmark{fd};
  fs::path target = info.path;
  // Another process's temporary may have come to the name meanwhile: it is not replaced.
  if (replace && temporary_at(target)) replace = false;
  if (replace) {
    // The path is this mission's alone (held): no lock needed while it replaces the file.
    const auto old = entry_at(target);
    replaced = old.has_value();
    // The permission bits only: set-user and set-group bits never pass to downloaded bytes.
    if (replaced && S_ISREG(old->st_mode) && ::fchmod(fd, old->st_mode & 0777) != 0)
      fail("chmod", temporary, errno);
    // The new bytes on the disk before their name replaces a file whose bytes would go.
    if (replaced && ::fsync(fd) != 0) fail("sync", temporary, errno);
    int error = 0;
    {
      FolderStep step(targets);
      if (::rename(temporary.c_str(), target.c_str()) != 0) error = errno;
    }
    if (error != 0) fail("rename", target, error);
    return target;
  }
  replaced = false;
  for (;;) {
    const int error = rename_no_replace(temporary, target, targets);
    if (error == 0) return target;
    if (error != EEXIST) fail("rename", target, error);
    // A file took the name meanwhile: it stays, and the new one takes the next free name.
    std::lock_guard lock(targets.lock);
    target = free_path(info.path, targets);
  }
}

void drop_temporary(const FileInfo& info) {
  if (!info.temporary || !info.hold) return;
  // Only the file we made: something else may have come to the name since.
  struct stat own {};
  const auto now = entry_at(*info.temporary);
  if (::fstat(info.hold->fd(), &own) == 0 && now && now->st_dev == own.st_dev &&
      now->st_ino == own.st_ino)
    ::unlink(info.temporary->c_str());
}

void release_target(const FileInfo& info, TargetFiles& targets) {
  if (info.skip) return;  // a skipped mission held nothing
  std::lock_guard lock(targets.lock);
  targets.held.erase(info.path);
}

}  // namespace download_manager
