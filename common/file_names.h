// The byte limit of one name in a folder, and names cut to it without
// splitting a character.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace common {

// Bytes one name in a folder may hold (a path component on Linux file systems).
inline constexpr std::size_t kMaxNameBytes = 255;

// The longest start of `s` of at most `max_bytes` bytes that does not end
// inside a UTF-8 character. Bytes that belong to no valid character are units
// of their own and may be cut after.
std::string_view utf8_prefix(std::string_view s, std::size_t max_bytes);

// `prefix` + `name` + `suffix`, with `name` cut at a character end so that the
// whole stays within kMaxNameBytes: the name of a temporary file beside the
// file `name`, which works for every name the folder allows. Names that share
// their first bytes may give the same result, so the caller makes it unique
// (a counter, a random part in `suffix`).
std::string name_beside(std::string_view prefix, std::string_view name, std::string_view suffix);

}  // namespace common
