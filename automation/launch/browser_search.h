// Finding a Chromium-family browser (Google Chrome or Chromium) installed on
// this machine, for a launch whose configured executable does not exist.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace automation {

// The path of a browser executable, or none. Sources, first hit wins: the
// `browser_path` of the section `chromium_options` of the configuration file
// `ini_path` (when that file exists and the value names an existing regular
// file); the program names "chrome", "chromium", "google-chrome",
// "google-chrome-stable", "google-chrome-unstable" and "google-chrome-beta" on
// the search path; then the system's usual installation places (on Linux
// "/usr/bin/google-chrome", "/opt/google/chrome/google-chrome" and
// "/usr/lib/chromium-browser/chromium-browser"; on Windows the registry's App
// Paths entry and "chrome.exe" in the folders of PATH). Only reads; the
// configuration reader's errors (a file without the section) are thrown.
std::optional<std::string> get_chrome_path(const std::optional<std::string>& ini_path);

// The same search as it runs on the system `system_name` ("linux", "darwin",
// "macos", "windows", lower case); `get_chrome_path` passes this system's name.
std::optional<std::string> get_chrome_path_on(const std::optional<std::string>& ini_path,
                                              std::string_view system_name);

}  // namespace automation
