/*
 * Looks for a browser executable through a chain of sources and returns the first one that exists.
 * The configured path is tried first, then program names on the search path, then places
 * particular to the system. The system is a parameter of the inner search, so each branch can be
 * run on any platform.
 */
#include "automation/launch/browser_search.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "automation/configs/options_manage.h"
#include "common/value.h"
#include "os/process.h"
#include "os/registry.h"

namespace automation {

namespace fs = std::filesystem;

namespace {

// Fixed when compiling; any platform that is neither Windows nor Apple is treated as Linux.
constexpr std::string_view kSystemName =
#if defined(_WIN32)
    "windows";
#elif defined(__APPLE__)
    "darwin";
#else
    "linux";
#endif

// Uses the overload that does not throw: a path that cannot be examined counts as absent, and the
// search goes on.
bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// The configured browser, when it names an existing regular file.
std::optional<std::string> configured_browser(const std::string& ini_path) {
  const OptionsManager manager{IniTarget(fs::path(ini_path))};
  const common::Value section = manager.chromium_options();
  const common::Value* value = section.find(common::Value("browser_path"));
  // An entry that is absent or has an empty value gives no result, so the caller moves on to the
  // next source.
  if (!value || !*value) return std::nullopt;
  const std::string text = common::str(*value);
  std::error_code ec;
  if (!fs::is_regular_file(text, ec)) return std::nullopt;
  return text;
}

}  // namespace

std::optional<std::string> get_chrome_path_on(const std::optional<std::string>& ini_path,
                                              std::string_view system_name) {
  // The file is tested first because its absence is no error here. A configured path that is
  // unusable does not end the search either.
  if (ini_path && !ini_path->empty() && path_exists(*ini_path)) {
    if (auto configured = configured_browser(*ini_path)) return configured;
  }

  for (std::string_view name : {"chrome", "chromium", "google-chrome", "google-chrome-stable",
                                "google-chrome-unstable", "google-chrome-beta"}) {
    if (auto found = os::find_executable(name); found && !found->empty()) return found->string();
  }

  if (system_name == "macos" || system_name == "darwin") {
    const std::string app = "/Applications/Google Chrome.app/Contents/MacOS/Google Chrome";
    if (path_exists(app)) return app;
    return std::nullopt;
  }
  if (system_name == "linux") {
    for (const char* p : {"/usr/bin/google-chrome", "/opt/google/chrome/google-chrome",
                          "/usr/lib/chromium-browser/chromium-browser"}) {
      if (path_exists(p)) return p;
    }
    return std::nullopt;
  }
  // An unknown system name gets only the configured path and the search path.
  if (system_name != "windows") return std::nullopt;

  if (auto registered = os::read_app_path("chrome.exe"); registered && !registered->empty()) {
    return registered;
  }
  const char* path_env = std::getenv("PATH");
  const std::string path = path_env ? path_env : "";
  for (std::size_t start = 0;;) {
    const auto end = path.find(';', start);
    // For "C:\a;C:\b" the first round takes characters 0 to 3 and the next starts at 5. With no
    // further separator the length is npos, which takes the rest; that last folder is still tested
    // before the loop gives up.
    const std::string piece = path.substr(start, end == std::string::npos ? end : end - start);
    const fs::path candidate = fs::path(piece) / "chrome.exe";
    if (path_exists(candidate)) return candidate.string();
    if (end == std::string::npos) return std::nullopt;
    start = end + 1;
  }
}

std::optional<std::string> get_chrome_path(const std::optional<std::string>& ini_path) {
  return get_chrome_path_on(ini_path, kSystemName);
}

}  // namespace automation
