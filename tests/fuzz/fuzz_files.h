// For the targets that work on files: a folder of their own, made once per process and
// removed at its end, in which each input is written as a file; and a guard that makes
// it the working folder while a writer runs, so that what a failed write leaves beside
// the program (the recorders' failed_data.txt) lands there too.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "tests/fuzz/fuzz_check.h"

namespace fuzzing {

class Scratch {
 public:
  static const std::filesystem::path& folder() {
    static Scratch scratch;
    return scratch.path_;
  }

  // Empties the folder and writes `bytes` as its file `name`.
  static std::filesystem::path put(const std::string& name, std::string_view bytes) {
    for (const auto& entry : std::filesystem::directory_iterator(folder()))
      std::filesystem::remove_all(entry.path());
    const std::filesystem::path path = folder() / name;
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    return path;
  }

  static std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    FUZZ_CHECK(in.good());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

 private:
  Scratch() {
    std::string name = (std::filesystem::temp_directory_path() / "reelharbor-fuzz.XXXXXX").string();
    FUZZ_CHECK(mkdtemp(name.data()) != nullptr);
    path_ = name;
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::filesystem::path path_;
};

class InScratch {
 public:
  InScratch() : back_(std::filesystem::current_path()) {
    std::filesystem::current_path(Scratch::folder());
  }
  ~InScratch() { std::filesystem::current_path(back_); }
  InScratch(const InScratch&) = delete;
  InScratch& operator=(const InScratch&) = delete;

 private:
  std::filesystem::path back_;
};

}  // namespace fuzzing
