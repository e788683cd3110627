// The Windows registry, as far as the browser search reads it. This system
// has no registry, so every lookup finds nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace os {

// The data of the first value of the "App Paths" entry for `exe_name`
// ("SOFTWARE\Microsoft\Windows\CurrentVersion\App Paths\<exe_name>"), the
// current user's entry first, then the machine's. Empty here.
inline std::optional<std::string> read_app_path(std::string_view exe_name) {
  (void)exe_name;
  return std::nullopt;
}

}  // namespace os
