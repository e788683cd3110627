// One task per target folder at a time, across the program's processes: a
// task holds its folder from its first read of the folder's record to its
// last write, and a task that finds the folder held starts nothing there.
#pragma once

#include <filesystem>
#include <optional>

namespace reelharbor {

class FolderLock {
 public:
  // The lock of the existing folder `folder`; none while another task, of
  // this process or another, holds it. Where the folder cannot be locked at
  // all (a file system without locks) the task goes on without one.
  static std::optional<FolderLock> take(const std::filesystem::path& folder);
  // Whether another task holds `folder` now; a folder that does not exist is
  // held by nobody.
  static bool held_elsewhere(const std::filesystem::path& folder);

  FolderLock(FolderLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FolderLock& operator=(FolderLock&& other) noexcept;
  FolderLock(const FolderLock&) = delete;
  ~FolderLock();

 private:
  explicit FolderLock(int fd) : fd_(fd) {}
  int fd_;  // the folder, locked; -1 for none
};

}  // namespace reelharbor
