/*
 * Walks folder trees through open descriptors, so that a step acts on the folder already reached
 * and not on a path looked up again. private_dir goes from / down to the wanted folder, creating
 * what is missing and checking what is there. Both remove_tree overloads run remove_tree_impl,
 * which opens the parent folder and lets remove_entry work through the tree below. That recursion
 * carries on after a failure and shares one optional Failure, which the overloads turn into an
 * exception or an error code.
 */
#include "os/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/errors.h"

namespace os {
namespace {

namespace fs = std::filesystem;

// Owns one open descriptor.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  // Swaps instead of closing: the descriptor held so far moves to `other` and is closed by its
  // destructor. In private_dir that releases the previous folder at the end of each round.
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

fs::filesystem_error fs_error(const std::string& what, const fs::path& path, int err) {
  return {what, path, std::error_code(err, std::generic_category())};
}

// The path is that of the entry that failed, which may lie deep below the folder being removed.
struct Failure {
  std::error_code code;
  fs::path path;
};

// Keeps the first failure and drops later ones: an entry that cannot be removed makes the folders
// above it fail too, and those errors would hide the cause.
void note(std::optional<Failure>& first, int err, const fs::path& path) {
  if (!first) first = Failure{std::error_code(err, std::generic_category()), path};
}

// Removes the entry `name` of the folder `parent` (whose path is the parent of
// `path`), and everything below it when it is a folder.
void remove_entry(int parent, const std::string& name, const fs::path& path,
                  std::optional<Failure>& first) {
  struct stat st {};
  if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) note(first, errno, path);
    return;
  }
  if (S_ISDIR(st.st_mode)) {
    Fd dir(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) {
      if (errno == ENOENT) return;
      // ELOOP or ENOTDIR: replaced by a link or a file since the check.
      if (errno != ELOOP && errno != ENOTDIR) {
        note(first, errno, path);
        return;
      }
    } else {
      // The names are collected before anything is removed, because deleting entries during
      // readdir can change what it still returns.
      std::vector<std::string> names;
      if (DIR* stream = ::fdopendir(dir.get())) {
        dir.release();  // the stream owns the descriptor now
        while (const dirent* entry = ::readdir(stream)) {
          const std::string child = entry->d_name;
          if (child != "." && child != "..") names.push_back(child);
        }
        // The stream stays open during the recursion, since the children are looked up relative to
        // its descriptor. Each level of nesting therefore holds one descriptor.
        const int fd = ::dirfd(stream);
        for (const auto& child : names) remove_entry(fd, child, path / child, first);
        ::closedir(stream);
      } else {
        note(first, errno, path);
      }
      // When a child could not be removed this fails as not empty, but `first` already holds the
      // child's own error.
      if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
        note(first, errno, path);
      return;
    }
  }
  // Reached by files, links and folders replaced since the check. With flags 0 a link is removed
  // itself, and a folder is refused.
  if (::unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT) note(first, errno, path);
}

std::optional<Failure> remove_tree_impl(const fs::path& dir) {
  fs::path target = dir;
  if (!target.has_filename()) target = target.parent_path();  // "a/b/" names "a/b"
  const std::string name = target.filename().string();
  // For "/" the filename is empty, so the root is refused here before anything is opened.
  if (name.empty() || name == "." || name == "..")
    return Failure{std::make_error_code(std::errc::invalid_argument), dir};
  const fs::path parent = target.has_parent_path() ? target.parent_path() : fs::path(".");
  Fd parent_fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent_fd) {
    // Without the parent folder the target cannot exist either, which counts as success.
    if (errno == ENOENT) return std::nullopt;
    return Failure{std::error_code(errno, std::generic_category()), parent};
  }
  std::optional<Failure> first;
  remove_entry(parent_fd.get(), name, target, first);
  return first;
}

}  // namespace

fs::path temp_dir() {
  const char* tmp = std::getenv("TMPDIR");
  if (tmp && *tmp) return tmp;
  return "/tmp";
}

fs::path private_dir(const fs::path& dir) {
  if (dir.empty()) throw std::invalid_argument("private_dir: empty path");
  std::vector<std::string> parts;
  const fs::path full = fs::absolute(dir);
  for (const auto& part : full.relative_path()) {
    const std::string text = part.string();
    if (!text.empty() && text != ".") parts.push_back(text);
  }

  // Each name is opened relative to `current`, so replacing a folder already passed cannot divert
  // the rest of the walk. `walked` serves the error messages only.
  Fd current(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!current) throw fs_error("cannot open folder", "/", errno);
  fs::path walked = "/";
  const uid_t me = ::geteuid();
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const char* name = parts[i].c_str();
    const bool last = i + 1 == parts.size();
    walked /= parts[i];

    struct stat st {};
    bool created = false;
    if (::fstatat(current.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) throw fs_error("cannot read folder", walked, errno);
      if (::mkdirat(current.get(), name, 0700) == 0)
        created = true;
      else if (errno != EEXIST)
        throw fs_error("cannot create folder", walked, errno);
      // Also needed after EEXIST: another process made the entry first, so it has to pass the same
      // checks as one found at the start, and `created` stays false.
      if (::fstatat(current.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        throw fs_error("cannot read folder", walked, errno);
    }

    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    if (S_ISLNK(st.st_mode)) {
      // Links that root or this user made (/var/run, a linked TMPDIR) are
      // followed; a link that someone else planted, or one in place of the
      // folder itself, is not.
      if (last || (st.st_uid != 0 && st.st_uid != me))
        throw common::permission_denied("refusing a folder reached through a symbolic link",
                                        walked);
    } else if (!S_ISDIR(st.st_mode)) {
      throw fs_error("not a folder", walked, ENOTDIR);
    } else {
      flags |= O_NOFOLLOW;
    }
    Fd next(::openat(current.get(), name, flags));
    if (!next) {
      // ELOOP: the folder was swapped for a link since it was checked.
      if (errno == ELOOP)
        throw common::permission_denied("refusing a folder reached through a symbolic link",
                                        walked);
      throw fs_error("cannot open folder", walked, errno);
    }
    if (last) {
      // Read from the open descriptor, so owner and mode belong to the folder really opened,
      // whatever the name pointed to earlier.
      if (::fstat(next.get(), &st) != 0) throw fs_error("cannot read folder", walked, errno);
      if (st.st_uid != me)
        throw common::permission_denied("refusing a folder owned by another user", walked);
    }
    // The umask can narrow the mode given to mkdirat, and a setgid parent can add its bit, so new
    // folders are corrected too. Existing parents keep their mode, while an existing last folder
    // with 0755 becomes 0700.
    if ((created || last) && (st.st_mode & 07777) != 0700 && ::fchmod(next.get(), 0700) != 0)
      throw fs_error("cannot make the folder private", walked, errno);
    current = std::move(next);
  }
  return dir;
}

void remove_tree(const fs::path& dir) {
  if (auto failure = remove_tree_impl(dir))
    throw fs::filesystem_error("cannot remove", failure->path, failure->code);
}

void remove_tree(const fs::path& dir, std::error_code& ec) noexcept {
  ec.clear();
  try {
    // Only the code is passed on; the path of the failed entry is dropped.
    if (auto failure = remove_tree_impl(dir)) ec = failure->code;
  } catch (const std::bad_alloc&) {
    ec = std::make_error_code(std::errc::not_enough_memory);
  }
}

}  // namespace os
