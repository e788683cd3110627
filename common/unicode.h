// Unicode-aware text helpers for what users type.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace common {

// `s` without Unicode white space (ideographic space, no-break space, line
// separators, ...) at either end. Invalid UTF-8 is kept as it is.
std::string trim(std::string_view s);

// The whole number written in `s` with Unicode decimal digits only (ASCII or
// full-width or any other script's digits); empty for an empty text, a sign, a
// point, superscripts or any other character. A number too large for 64 bits
// gives the largest value.
std::optional<std::uint64_t> parse_decimal(std::string_view s);

// Appends the UTF-8 encoding of the code point `cp` to `out`.
void append_utf8(std::string& out, char32_t cp);

// `s` converted from modified UTF-8 or CESU-8 (as Tcl hands out U+0000 and
// characters above U+FFFF) to real UTF-8; valid UTF-8 passes unchanged.
std::string to_utf8(std::string_view s);

}  // namespace common
