// Unicode-aware text helpers: what users type, and well-formed UTF-8.
#pragma once

#include <cstddef>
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

// The length of the well-formed UTF-8 sequence at s[at] (1 for ASCII), or 0
// for none: a stray continuation byte, a sequence cut short, an overlong
// form, a surrogate or a code point past U+10FFFF.
std::size_t utf8_sequence_length(std::string_view s, std::size_t at);

// How many bytes at the start of `s` are well-formed UTF-8 (as above):
// `s.size()` when all are, else the offset of the first sequence that is not.
std::size_t valid_utf8_prefix(std::string_view s);

// Whether all of `s` is well-formed UTF-8.
inline bool is_valid_utf8(std::string_view s) { return valid_utf8_prefix(s) == s.size(); }

// Appends the UTF-8 encoding of the code point `cp` to `out`.
void append_utf8(std::string& out, char32_t cp);

// `s` converted from modified UTF-8 or CESU-8 (as Tcl hands out U+0000 and
// characters above U+FFFF) to real UTF-8; valid UTF-8 passes unchanged.
std::string to_utf8(std::string_view s);

}  // namespace common
