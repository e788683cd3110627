// The literal notation of configuration values: the reader that turns a stored
// text back into a value. The writer is `common::str` (a text stands bare at
// the top level, everything else in `common::repr` form), so that
// `parse_literal(common::repr(v)) == v` for every value made of none, booleans,
// whole and fractional numbers, texts, lists, tuples, sets and mappings.
//
// Only literals are recognised; no name is looked up and nothing is computed,
// so no file content can run anything:
//   None  True  False
//   whole numbers in decimal digits (64 bits; a larger one is not a literal)
//   fractional numbers: 1.5  .5  1.  1e5  2.5E-3  (too large: inf, too small: 0.0)
//   one "+" or "-" before a number: -2.5  - 5  -(5)
//   texts in single or double quotes with the escapes \\ \' \" \a \b \f \n \r
//     \t \v, \xhh, \uhhhh, \Uhhhhhhhh and octal \ooo; any other backslash stays
//     in the text with the character after it
//   [lists], (tuples), {mappings: ...}, {sets} and set(), nested up to 200
//     levels deep, with an optional trailing comma; (x) is x itself
//   blanks between the parts, line breaks and "#" comments inside brackets,
//     and a "#" comment or blank lines after the value.
// Not literals here (they read back as plain text): other number bases, digit
// separators, complex numbers, byte texts and prefixed or triple-quoted texts,
// texts written side by side, bare tuples without parentheses, and lists,
// mappings or sets as mapping keys or set elements.
#pragma once

#include <optional>
#include <string_view>

#include "common/value.h"

namespace automation {

// The value written in `text`, or empty when the whole text is not one literal.
std::optional<common::Value> parse_literal(std::string_view text);

// The value of a stored configuration text: the literal it holds, else the text
// itself, unchanged.
common::Value read_value(std::string_view text);

}  // namespace automation
