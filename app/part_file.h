// A file written under a temporary name beside its target and renamed into
// place only once complete, so that the target name never holds a partial
// file, whatever ends the writing.
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace reelharbor {

// Our side could not write a file: reported, not tried again. `code` is the
// system's error number, 0 where there is none.
class FileError : public std::runtime_error {
 public:
  explicit FileError(const std::string& what, int code = 0)
      : std::runtime_error(what), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

// The ending of this process's temporary names: ".<process id>.part". Two
// processes writing beside the same file never share a temporary.
std::string temporary_suffix();
// The name `file` is the temporary of, when it is one of this program's (of
// any process, or the plain ".part" of its older versions); none otherwise.
std::optional<std::string> temporary_of(std::string_view file);

// The temporary file is "<target>" + temporary_suffix(), the target's name cut
// at a character end where the whole would pass the name limit of a folder.
// It is opened on the first write (or at `finish`, for an empty file) and
// removed again when the object goes without `finish`. A `mark` (a work's id,
// app/work_mark.h) is set on the temporary file before it has its name.
class PartFile {
 public:
  explicit PartFile(std::filesystem::path target, std::string mark = {});
  ~PartFile();
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  // Throws FileError.
  void write(std::string_view bytes);
  // Flushes the complete file to the disk and gives it its final name.
  // Throws FileError.
  void finish();

 private:
  void open();
  void discard();

  std::filesystem::path target_;
  std::filesystem::path path_;
  std::string mark_;
  std::FILE* file_ = nullptr;
  bool created_ = false;  // the temporary file at `path_` is ours
  bool done_ = false;
};

}  // namespace reelharbor
