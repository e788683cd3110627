#include "app/part_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "common/file_names.h"

namespace reelharbor {

namespace fs = std::filesystem;

namespace {

std::string os_error(const fs::path& path) {
  return std::strerror(errno) + std::string(": '") + path.string() + "'";
}

}  // namespace

PartFile::PartFile(fs::path target)
    : target_(std::move(target)),
      path_(target_.parent_path() / common::name_beside("", target_.filename().string(), ".part")) {
}

PartFile::~PartFile() { discard(); }

void PartFile::write(std::string_view bytes) {
  open();
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size())
    throw FileError(os_error(path_));
}

void PartFile::finish() {
  open();  // an empty body still makes a file
  // On the disk before it has its name: a name never stands for less than the
  // whole file, also after the machine stops.
  const bool flushed = std::fflush(file_) == 0 && ::fsync(::fileno(file_)) == 0;
  const int error = errno;
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  if (!flushed) errno = error;
  if (!flushed || !closed) throw FileError(os_error(path_));
  std::error_code ec;
  fs::rename(path_, target_, ec);
  if (ec) throw FileError(ec.message() + ": '" + target_.string() + "'");
  done_ = true;
}

// The temporary file is always a new regular file of ours: a stale one of our naming
// (left by a process that ended mid-write) is removed first, a link in its place
// included, which goes without its target being touched; anything that appears there
// meanwhile makes the open fail rather than be written through.
void PartFile::open() {
  if (file_) return;
  if (::unlink(path_.c_str()) != 0 && errno != ENOENT) throw FileError(os_error(path_));
  const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) throw FileError(os_error(path_));
  created_ = true;
  file_ = ::fdopen(fd, "wb");
  if (!file_) {
    const int error = errno;
    ::close(fd);
    errno = error;
    throw FileError(os_error(path_));
  }
}

void PartFile::discard() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
  if (done_ || !created_) return;
  ::unlink(path_.c_str());
}

}  // namespace reelharbor
