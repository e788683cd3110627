// The automation library's version, which every composed message names on its
// last line.
#pragma once

#include <string_view>

namespace automation {

inline constexpr std::string_view version = "4.1.1.2";

}  // namespace automation
