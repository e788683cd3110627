// A fresh temporary folder that a test works in: it becomes the working folder
// (the library reads "qz_configs.ini" from there) and TMPDIR, and is removed,
// with the previous working folder restored, when the test ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace testing_support {

class WorkDir {
 public:
  WorkDir();
  ~WorkDir();
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Writes `content` to `name` inside the folder and returns its path.
  std::filesystem::path write(const std::string& name, const std::string& content) const;

 private:
  std::filesystem::path path_;
  std::filesystem::path previous_;
  std::string previous_tmpdir_;
  bool had_tmpdir_ = false;
};

// The whole content of the file at `path` (empty when it cannot be read).
std::string read_file(const std::filesystem::path& path);

// `size` bytes of a fixed pseudo-random pattern: a body whose every byte
// counts, the same for the same `seed`.
std::string byte_pattern(std::size_t size, std::uint32_t seed = 7);

}  // namespace testing_support
