// Character sets of HTTP responses: the name a content-type header gives, the
// name a meta tag in the body gives, detection from the bytes, and decoding
// under a leniently matched name.
//
//   content_type_charset("text/html; charset=GBK")  // "gbk;"
//   meta_charset("<meta charset=\"utf-8\">")        // "utf-8"
//   decode_text(body, "gbk;")                      // the body as UTF-8 text
//
// Nothing here keeps state; every function may run on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace automation {

// What follows the first "charset" of the lower-cased content type and the
// run of "=", ":" and blanks after it, up to and with its ";" (one appended at
// the end of the value): "text/html; charset=GBK; x=y" gives "gbk;". Empty
// when the content type has no "charset".
std::optional<std::string> content_type_charset(std::string_view content_type);

// The name in the first "<meta ... charset=..." tag of the body, scanned over
// the raw bytes and across lines, letters matching only in lower case: after
// "charset=" blanks and quotes are skipped, then the name runs to a quote,
// blank, "/" or ">", and a ">" must follow somewhere after it. Empty when no
// tag matches.
std::optional<std::string> meta_charset(std::string_view body);

// The character set uchardet detects in the bytes ("UTF-8" for empty or
// plain ASCII bytes).
std::string detect_charset(std::string_view body);

// The bytes decoded as `encoding` into UTF-8. Names are matched leniently:
// letter case does not count, every run of characters other than letters,
// digits and "." is one separator, and such runs at either end count as
// nothing. A name that still names no known encoding decodes as UTF-8; bytes
// that are not valid in the encoding become U+FFFD.
std::string decode_text(std::string_view body, std::string_view encoding);

}  // namespace automation
