#include "app/work_mark.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/part_file.h"

namespace reelharbor {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxMarkBytes = 128;

FileError folder_error(int code, const fs::path& path) {
  return FileError(std::strerror(code) + std::string(": '") + path.string() + "'", code);
}

}  // namespace

bool is_work_mark(std::string_view key) {
  if (key.empty() || key.size() > kMaxMarkBytes) return false;
  for (const char c : key)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  return true;
}

void mark_work(int fd, std::string_view key) {
  // A file system without these marks (or one that refuses them) leaves the
  // name to the record alone.
  if (is_work_mark(key)) ::fsetxattr(fd, kWorkMarkAttribute, key.data(), key.size(), 0);
}

std::optional<std::string> work_mark(const fs::path& path) {
  char value[kMaxMarkBytes];
  const ssize_t size = ::lgetxattr(path.c_str(), kWorkMarkAttribute, value, sizeof value);
  if (size <= 0) return std::nullopt;
  std::string key(value, static_cast<std::size_t>(size));
  if (!is_work_mark(key)) return std::nullopt;
  return key;
}

void make_work_folder(const fs::path& folder, const std::string& key) {
  const fs::path temporary =
      folder.parent_path() / (folder.filename().string() + temporary_suffix());
  // Left empty by a process of this id that ended here.
  ::rmdir(temporary.c_str());
  if (::mkdir(temporary.c_str(), 0755) != 0) throw folder_error(errno, temporary);
  const int fd = ::open(temporary.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    mark_work(fd, key);
    ::close(fd);
  }
  // A plain rename would replace an empty folder that took the name meanwhile.
  int renamed =
      ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, folder.c_str(), RENAME_NOREPLACE);
  if (renamed != 0 && (errno == EINVAL || errno == ENOSYS)) {
    // A file system without it: the task holds the folder, so only what
    // stood there before could be in the way.
    struct stat there {};
    if (::lstat(folder.c_str(), &there) == 0)
      errno = EEXIST;
    else
      renamed = ::rename(temporary.c_str(), folder.c_str());
  }
  if (renamed != 0) {
    const int code = errno;
    ::rmdir(temporary.c_str());
    throw folder_error(code, folder);
  }
}

}  // namespace reelharbor
