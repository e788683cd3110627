// Top-level windows of other processes (find, show, hide). Only Windows lets
// a program do this to another program's windows; here every call reports
// that it is not supported.
#pragma once

#include <cstdint>
#include <string_view>
#include <system_error>
#include <vector>

namespace os {

// A top-level window as the window system names it.
using WindowHandle = std::uintptr_t;

// Whether the calls below work on this system.
constexpr bool windows_supported() { return false; }

// The top-level windows of process `pid` whose caption contains `title`
// (case-sensitive; an empty title matches every window), in the window
// system's order. Throws std::system_error (errc::not_supported) here.
std::vector<WindowHandle> find_windows(int pid, std::string_view title);

// Shows or hides one window. Throws std::system_error (errc::not_supported) here.
void show_window(WindowHandle window, bool visible);

}  // namespace os
