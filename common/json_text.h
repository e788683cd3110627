// The JSON text that DevTools commands and profile files are written in, and
// the lenient reader for what browsers send.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/json.h"

namespace common {

// One line of JSON with ", " and ": " between items, members in their stored
// order, only ASCII in the output (other characters as lower-case `\uXXXX`,
// surrogate pairs above U+FFFF) and doubles in their shortest round-trip form
// with a "." or an exponent kept (`10.0`, `1e-05`). NaN and infinities become
// `NaN`, `Infinity` and `-Infinity`, as the browser's own reader accepts. A value
// nested deeper than `kMaxNesting` throws std::invalid_argument.
std::string dumps(const Json& value);

// Parses `text` as JSON, except that a `\uXXXX` escape of a lone UTF-16
// surrogate, which page text can hold, becomes U+FFFD instead of failing the
// whole message. Other malformed input throws `Json::parse_error`, and so do a
// document nested deeper than `kMaxNesting` and a number too large for a double
// (`1e400`).
Json parse_lenient(std::string_view text);

// Empties `value`, which becomes null, from its deepest members up, one
// member at a time, needing no room beyond one entry per level of nesting. A
// tree's own destructor first moves all of a container's members, and then
// theirs, into one new list, which for a decoded document of megabytes takes
// megabytes more just as the document is let go.
void dispose(Json& value);

// What `decode_json_escape` read: the escape's length, 0 when it is malformed,
// and then where it goes wrong (the backslash of an escape JSON does not
// have, or the digits of a `\u` without four hex digits).
struct JsonEscape {
  std::size_t length = 0;
  std::size_t fault = 0;
};

// Decodes the escape at text[at], a backslash inside a JSON string, appending
// its character to `out` as UTF-8. A pair of `\uXXXX` surrogates is one
// character; a lone surrogate, which page text can hold, becomes U+FFFD.
JsonEscape decode_json_escape(std::string_view text, std::size_t at, std::string& out);

// Appends `text` as a quoted JSON string in the ASCII-only form `dumps` writes;
// bytes that are not UTF-8 become U+FFFD.
void append_json_string(std::string& out, std::string_view text);

}  // namespace common
