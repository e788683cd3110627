// Which browser the downloader drives, and the switches it adds for it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace reelharbor {

// The one browser executable the program uses: Microsoft Edge where it installs
// itself. There is no search for another browser.
#ifdef _WIN32
inline constexpr std::string_view DEFAULT_BROWSER_PATH =
    "C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe";
#else
inline constexpr std::string_view DEFAULT_BROWSER_PATH = "/usr/bin/microsoft-edge";
#endif

// Outside Windows, this environment variable names another Chromium-family
// executable to use in place of DEFAULT_BROWSER_PATH.
inline constexpr std::string_view kBrowserPathVariable = "REELHARBOR_BROWSER_PATH";

// The executable a task starts: DEFAULT_BROWSER_PATH, or on other systems than
// Windows the value of kBrowserPathVariable when it is set and not empty.
std::string browser_path();

// Switches the program adds to the library's option set: "--no-sandbox" when
// it runs as root on Linux, where Chromium refuses to start without it.
std::vector<std::string> browser_arguments();

}  // namespace reelharbor
