// The values of the manager's settings that are checked where they are set: the file-exists
// modes and the block size.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace download_manager {

// Every accepted file-exists mode, in table order, with the full mode it stands for.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 8> FILE_EXISTS_MODE{{
    {"rename", "rename"},
    {"overwrite", "overwrite"},
    {"skip", "skip"},
    {"add", "add"},
    {"r", "rename"},
    {"o", "overwrite"},
    {"s", "skip"},
    {"a", "add"},
}};

// The full mode for a key of FILE_EXISTS_MODE (matched exactly); std::invalid_argument
// naming every key and the value for any other text.
std::string get_file_exists_mode(std::string_view mode);

// A block size as a caller gives it: a whole number of bytes, or a number with one unit
// letter B, K, M or G ("50M").
using BlockSize = std::variant<std::int64_t, std::string>;
// The byte count; common::TypeError for a number below 1, std::invalid_argument for a
// text whose number is no whole number, is not above 0 or has no known unit.
std::int64_t block_size_bytes(const BlockSize& size);

}  // namespace download_manager
