#include "download_manager/target.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "common/errors.h"
#include "common/file_names.h"
#include "download_manager/headers.h"
#include "download_manager/naming.h"
#include "recorder/tools.h"

namespace download_manager {

namespace fs = std::filesystem;

namespace {

bool lexists(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() != fs::file_type::not_found;
}

[[noreturn]] void fail(const char* what, const fs::path& path, int error) {
  if (error == EACCES || error == EPERM) throw common::permission_denied(what, path);
  throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// A name is in use while something stands there, while the temporary of a run writing it
// stands beside it, or while a running mission of ours holds it.
bool taken(const fs::path& path, const TargetFiles& targets) {
  return lexists(path) || targets.held.count(path) > 0 || lexists(temporary_path(path));
}

// A free numbered path beside `path`: the library's numbering first, then further numbers
// while links, temporaries or held paths still stand in the way.
fs::path free_path(const fs::path& path, const TargetFiles& targets) {
  fs::path candidate = recorder::get_usable_path(path);
  if (!taken(candidate, targets)) return candidate;
  const std::string name = path.filename().string();
  const std::string stem = recorder::path_stem(name), suffix = recorder::path_suffix(name);
  for (int n = 1;; ++n) {
    candidate = path.parent_path() / (stem + "_" + std::to_string(n) + suffix);
    if (!taken(candidate, targets)) return candidate;
  }
}

// Makes the temporary file of `path` as a new empty file of ours: never through a link,
// never over a file, so that a temporary another run still writes is left to it.
fs::path create_temporary(const fs::path& path, const TargetFiles& targets) {
  for (unsigned n = 0;; ++n) {
    const fs::path candidate = temporary_path(path, n);
    if (targets.held.count(candidate) > 0) continue;
    const int fd =
        ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      return candidate;
    }
    if (errno != EEXIST) fail("create", candidate, errno);
  }
}

// Renames `from` to `to` unless something stands at `to`: 0, or the error number (EEXIST
// when the name is in use).
int rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
  // A file system without that rename: a second link is refused alike on a name in use.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return 0;
  }
  if (errno != EPERM && errno != EOPNOTSUPP) return errno;
  // Nor links (FAT): the name is tested just before, under the manager's lock.
  if (lexists(to)) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// The file's bytes on the disk, before its name replaces a file whose bytes would go.
void sync_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail("open", path, errno);
  const bool synced = ::fsync(fd) == 0;
  const int error = errno;
  ::close(fd);
  if (!synced) fail("sync", path, error);
}

}  // namespace

fs::path temporary_path(const fs::path& path, unsigned n) {
  const std::string suffix = n == 0 ? ".part" : "." + std::to_string(n) + ".part";
  return path.parent_path() / common::name_beside("", path.filename().string(), suffix);
}

FileInfo get_file_info(const Response& response, const std::string& save_path,
                       const std::optional<std::string>& rename,
                       const std::optional<std::string>& suffix, const std::string& file_exists,
                       const std::optional<std::string>& encoding, TargetFiles& targets) {
  FileInfo info;
  info.size = content_length(response.headers());
  const std::string server_name = _get_file_name(response, encoding);
  const fs::path folder = fs::absolute(clean_folder(save_path));
  fs::create_directories(folder);
  std::string name = recorder::make_valid_name(final_file_name(server_name, rename, suffix));
  // Never the folder itself.
  if (name.find_first_not_of('.') == std::string::npos) name = untitled_name();
  fs::path path = folder / name;

  std::lock_guard lock(targets.lock);
  std::error_code ignored;
  const fs::file_type kind = fs::symlink_status(path, ignored).type();
  const bool exists = kind != fs::file_type::not_found;
  bool in_place = false;
  if (file_exists == "rename") {
    if (taken(path, targets)) path = free_path(path, targets);
  } else if (targets.held.count(path) > 0) {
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
      in_place = true;
    else if (exists)
      path = free_path(path, targets);
  }
  // Refused now, not once the whole file has come.
  if (path.filename().string().size() > common::kMaxNameBytes)
    throw fs::filesystem_error("create", path, std::make_error_code(std::errc::filename_too_long));
  if (!info.skip && !in_place) info.temporary = create_temporary(path, targets);
  if (!info.skip) {
    targets.held.insert(path);
    if (info.temporary) targets.held.insert(*info.temporary);
  }
  info.path = path;
  return info;
}

fs::path finish_target(const FileInfo& info, bool replace, TargetFiles& targets, bool& replaced) {
  const fs::path& temporary = *info.temporary;
  std::lock_guard lock(targets.lock);
  fs::path target = info.path;
  if (replace) {
    struct stat old {};
    replaced = ::lstat(target.c_str(), &old) == 0;
    // The permission bits only: set-user and set-group bits never pass to downloaded bytes.
    if (replaced && S_ISREG(old.st_mode) && ::chmod(temporary.c_str(), old.st_mode & 0777) != 0)
      fail("chmod", temporary, errno);
    if (replaced) sync_file(temporary);
    if (::rename(temporary.c_str(), target.c_str()) != 0) fail("rename", target, errno);
    return target;
  }
  replaced = false;
  for (;;) {
    const int error = rename_no_replace(temporary, target);
    if (error == 0) return target;
    if (error != EEXIST) fail("rename", target, error);
    // A file took the name meanwhile: it stays, and the new one takes the next free name.
    target = free_path(info.path, targets);
  }
}

void release_target(const FileInfo& info, TargetFiles& targets) {
  if (info.skip) return;  // a skipped mission held nothing
  std::lock_guard lock(targets.lock);
  targets.held.erase(info.path);
  if (info.temporary) targets.held.erase(*info.temporary);
}

}  // namespace download_manager
