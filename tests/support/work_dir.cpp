/*
 * Gives a test its own folder by changing process-wide state, the working folder and TMPDIR, and
 * putting both back on destruction. Because each object restores what it found, overlapping ones
 * must end in reverse order of creation.
 */
#include "tests/support/work_dir.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace testing_support {

WorkDir::WorkDir() {
  const char* tmp = std::getenv("TMPDIR");
  had_tmpdir_ = tmp != nullptr;
  if (tmp) previous_tmpdir_ = tmp;
  std::string pattern = (std::filesystem::temp_directory_path() / "rh-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so `pattern` then holds the real name.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a test folder");
  path_ = pattern;
  previous_ = std::filesystem::current_path();
  std::filesystem::create_directory(path_ / "tmp");
  setenv("TMPDIR", (path_ / "tmp").c_str(), 1);
  std::filesystem::current_path(path_);
}

WorkDir::~WorkDir() {
  std::error_code ec;
  // Leaves the folder before it is removed. The error_code overloads keep a failed step from
  // throwing out of the destructor.
  std::filesystem::current_path(previous_, ec);
  if (had_tmpdir_)
    setenv("TMPDIR", previous_tmpdir_.c_str(), 1);
  else
    unsetenv("TMPDIR");
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path WorkDir::write(const std::string& name, const std::string& content) const {
  const auto file = path_ / name;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + file.string());
  return file;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string byte_pattern(std::size_t size, std::uint32_t seed) {
  std::string out(size, '\0');
  for (char& c : out) {
    // Unsigned arithmetic wraps at 32 bits; the top byte is kept, so seed 7 starts with 0xCC.
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 24);
  }
  return out;
}

}  // namespace testing_support
