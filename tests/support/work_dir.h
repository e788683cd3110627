// A fresh temporary folder that a test works in: it becomes the working folder
// (the library reads "qz_configs.ini" from there) and TMPDIR, and is removed,
// with the previous working folder restored, when the test ends.
#pragma once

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

}  // namespace testing_support
