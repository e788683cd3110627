#include "app/part_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "app/work_mark.h"
#include "common/file_names.h"

namespace reelharbor {

namespace fs = std::filesystem;

namespace {

// Names the file the user will see, not its temporary.
FileError os_error(const fs::path& path) {
  const int code = errno;
  return FileError(std::strerror(code) + std::string(": '") + path.string() + "'", code);
}

}  // namespace

std::string temporary_suffix() { return "." + std::to_string(::getpid()) + ".part"; }

std::optional<std::string> temporary_of(std::string_view file) {
  constexpr std::string_view part = ".part";
  if (!file.ends_with(part)) return std::nullopt;
  std::string_view base = file.substr(0, file.size() - part.size());
  const auto dot = base.rfind('.');
  if (dot != std::string_view::npos && dot + 1 < base.size() &&
      base.find_first_not_of("0123456789", dot + 1) == std::string_view::npos)
    base = base.substr(0, dot);
  if (base.empty()) return std::nullopt;
  return std::string(base);
}

PartFile::PartFile(fs::path target, std::string mark)
    : target_(std::move(target)),
      path_(target_.parent_path() /
            common::name_beside("", target_.filename().string(), temporary_suffix())),
      mark_(std::move(mark)) {}

PartFile::~PartFile() { discard(); }

void PartFile::write(std::string_view bytes) {
  open();
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size())
    throw os_error(target_);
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
  if (!flushed || !closed) throw os_error(target_);
  std::error_code ec;
  fs::rename(path_, target_, ec);
  if (ec) throw FileError(ec.message() + ": '" + target_.string() + "'", ec.value());
  done_ = true;
}

// The temporary file is always a new regular file of ours: a stale one of our naming
// (left by an earlier process of the same id that ended mid-write) is removed first, a
// link in its place included, which goes without its target being touched; anything
// that appears there meanwhile makes the open fail rather than be written through.
void PartFile::open() {
  if (file_) return;
  if (::unlink(path_.c_str()) != 0 && errno != ENOENT) throw os_error(target_);
  const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) throw os_error(target_);
  created_ = true;
  if (!mark_.empty()) mark_work(fd, mark_);
  file_ = ::fdopen(fd, "wb");
  if (!file_) {
    const int error = errno;
    ::close(fd);
    errno = error;
    throw os_error(target_);
  }
}

void PartFile::discard() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
  if (done_ || !created_) return;
  ::unlink(path_.c_str());
}

}  // namespace reelharbor
