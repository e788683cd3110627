// A file written under a temporary name beside its target and renamed into
// place only once complete, so that the target name never holds a partial
// file, whatever ends the writing.
#pragma once

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string_view>

namespace reelharbor {

// Our side could not write a file: reported, not tried again.
class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The temporary file is "<target>.part", the target's name cut at a character
// end where the whole would pass the name limit of a folder. It is opened on
// the first write (or at `finish`, for an empty file) and removed again when
// the object goes without `finish`.
class PartFile {
 public:
  explicit PartFile(std::filesystem::path target);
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
  std::FILE* file_ = nullptr;
  bool created_ = false;  // the temporary file at `path_` is ours
  bool done_ = false;
};

}  // namespace reelharbor
