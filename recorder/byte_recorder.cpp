/*
 * Puts cached byte chunks into one file, opening and closing it once per batch. add_data just
 * queues a chunk under the base's cache lock; the base calls _record when the cache is full, on
 * record() or from the destructor. Chunks are written in the order they were added, so where two
 * overlap the later one wins.
 */
#include "recorder/byte_recorder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "recorder/target_file.h"

namespace recorder {

namespace {

// write() may take fewer bytes than offered: if it takes 4 of 10, the next round offers the other
// 6. A signal before any byte was taken just repeats the call.
void write_all(int fd, const std::string& bytes, const std::string& path) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail_file("write", path, errno);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

// Returns the new absolute position, which for SEEK_END with offset 0 is the file's size.
std::uint64_t seek_to(int fd, off_t offset, int whence, const std::string& path) {
  const off_t at = ::lseek(fd, offset, whence);
  if (at < 0) fail_file("seek", path, errno);
  return static_cast<std::uint64_t>(at);
}

}  // namespace

std::unique_ptr<ByteRecorder> ByteRecorder::create(const std::filesystem::path& path,
                                                   std::optional<std::int64_t> cache_size) {
  return _made(std::unique_ptr<ByteRecorder>(new ByteRecorder(cache_size)), path);
}

ByteRecorder::~ByteRecorder() { _final_record(); }

OriginalSetter& ByteRecorder::set() {
  // Threads that call set() at the same time all get the one setter.
  std::call_once(setter_once_, [&] { setter_ = std::make_unique<OriginalSetter>(*this); });
  return *setter_;
}

void ByteRecorder::add_data(std::string data, std::optional<std::int64_t> seek) {
  _add([&] {
    _require_cache();
    // Checked before the chunk is queued, so a refused one changes neither cache nor count.
    if (seek && *seek < 0) throw std::invalid_argument("seek参数只能接受None或大于等于0的整数。");
    data_.emplace_back(
        std::move(data),
        seek ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(*seek)) : std::nullopt);
    // The count is in chunks, whatever their size in bytes.
    return 1;
  });
}

void ByteRecorder::_cache_clear() {
  // landed_ is matched to data_ by index; a leftover entry would send a new append to an old
  // offset.
  data_.clear();
  landed_.clear();
}

void ByteRecorder::_cache_reset() { _cache_clear(); }

std::string ByteRecorder::_cache_text() const {
  // Offsets and lengths only: the bytes are downloaded content, possibly
  // megabytes of it, and may be private.
  std::string out = "[";
  for (std::size_t i = 0; i < data_.size(); ++i) {
    if (i) out += ", ";
    out += "(<" + std::to_string(data_[i].first.size()) + " bytes>, ";
    out += data_[i].second ? std::to_string(*data_[i].second) : "None";
    out += ")";
  }
  return out + "]";
}

void ByteRecorder::_record(const std::string& path) {
  // One opening per write: a recorder that has not made its file yet creates
  // it in the same call, never truncating one that exists.
  int fd = -1;
  if (!_file_exists()) {
    // O_EXCL makes the open fail with EEXIST when the file is already there, which separates
    // creating it from finding it.
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0)
      _set_file_exists(true);
    else if (errno == EEXIST)
      fd = open_target(path, O_RDWR);
  } else {
    fd = open_target(path, O_RDWR);
  }
  if (fd < 0) fail_file("open", path, errno);

  try {
    // Keeps the offsets of an earlier attempt and adds empty entries for chunks not reached yet.
    landed_.resize(data_.size());
    std::uint64_t pos = 0;
    bool at_end = false;  // the position is the end, where the last append ended
    for (std::size_t i = 0; i < data_.size(); ++i) {
      const auto& [bytes, seek] = data_[i];
      // In a 10-byte file, a 4-byte append lands at 10, a 2-byte chunk for offset 0 then moves the
      // position away, and a 3-byte append seeks the end again and lands at 14.
      if (const auto at = seek ? seek : landed_[i]) {
        pos = seek_to(fd, static_cast<off_t>(*at), SEEK_SET, path);
        at_end = false;
      } else {
        if (!at_end) pos = seek_to(fd, 0, SEEK_END, path);
        // Noted before the write, so an append that fails halfway is repeated over its own partial
        // bytes.
        landed_[i] = pos;
        at_end = true;
      }
      write_all(fd, bytes, path);
      pos += bytes.size();
    }
  } catch (...) {
    ::close(fd);
    throw;
  }
  // close() can report a delayed write error; throwing here keeps the cache.
  if (::close(fd) != 0) fail_file("close", path, errno);
}

}  // namespace recorder
