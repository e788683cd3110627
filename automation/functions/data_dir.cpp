#include "automation/functions/data_dir.h"

#include <iostream>
#include <mutex>
#include <set>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

namespace automation {

namespace {

std::filesystem::path program_dir() {
  std::error_code ec;
#ifdef _WIN32
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) {
      buffer.resize(n);
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  std::filesystem::path exe(buffer);
#else
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
#endif
  return exe.parent_path();
}

// Every folder the rule considers, up to the one it takes (the last).
std::vector<std::filesystem::path> find_data_dir() {
  std::error_code ec;
  std::vector<std::filesystem::path> looked;
  const std::filesystem::path program = program_dir();
  if (!program.empty()) {
    looked.push_back(program / "automation");
    if (std::filesystem::is_directory(looked.back(), ec)) return looked;
  }
#if defined(REELHARBOR_SOURCE_DATA_DIR)
  looked.push_back(
      std::filesystem::absolute(std::filesystem::path(REELHARBOR_SOURCE_DATA_DIR), ec));
#elif defined(REELHARBOR_INSTALL_DATA_DIR)
  // A program installed into the package's own prefix finds it there even
  // when the package was moved after it was built.
  if (!program.empty()) {
    looked.push_back(program.parent_path() / "share" / "reelharbor");
    if (std::filesystem::is_directory(looked.back() / "configs", ec)) return looked;
  }
  looked.push_back(std::filesystem::path(REELHARBOR_INSTALL_DATA_DIR));
#else
  if (looked.empty()) looked.push_back(program / "automation");
#endif
  return looked;
}

}  // namespace

const std::vector<std::filesystem::path>& data_dir_candidates() {
  static const std::vector<std::filesystem::path> looked = find_data_dir();
  return looked;
}

const std::filesystem::path& data_dir() { return data_dir_candidates().back(); }

void report_missing_data_file(std::string_view relative, std::string_view instead) {
  // Never destroyed: a thread still running at exit may report too.
  static std::mutex mutex;
  static auto* const reported = new std::set<std::string, std::less<>>;
  std::string line = "reelharbor: the data file \"" + std::string(relative) + "\" is not in " +
                     data_dir().string() + " (folders looked at, in order:";
  const char* separator = " ";
  for (const auto& folder : data_dir_candidates()) {
    line += separator + folder.string();
    separator = ", ";
  }
  line += "); " + std::string(instead) + "\n";
  std::lock_guard lock(mutex);
  if (!reported->emplace(relative).second) return;
  std::cerr << line << std::flush;
}

}  // namespace automation
