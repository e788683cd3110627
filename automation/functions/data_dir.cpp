#include "automation/functions/data_dir.h"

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

std::filesystem::path find_data_dir() {
  std::error_code ec;
  const std::filesystem::path program = program_dir();
  if (!program.empty()) {
    const std::filesystem::path beside = program / "automation";
    if (std::filesystem::is_directory(beside, ec)) return beside;
  }
#if defined(REELHARBOR_SOURCE_DATA_DIR)
  return std::filesystem::absolute(std::filesystem::path(REELHARBOR_SOURCE_DATA_DIR), ec);
#elif defined(REELHARBOR_INSTALL_DATA_DIR)
  // A program installed into the package's own prefix finds it there even
  // when the package was moved after it was built.
  if (!program.empty()) {
    const std::filesystem::path prefix_data = program.parent_path() / "share" / "reelharbor";
    if (std::filesystem::is_directory(prefix_data / "configs", ec)) return prefix_data;
  }
  return std::filesystem::path(REELHARBOR_INSTALL_DATA_DIR);
#else
  return program / "automation";
#endif
}

}  // namespace

const std::filesystem::path& data_dir() {
  static const std::filesystem::path dir = find_data_dir();
  return dir;
}

}  // namespace automation
