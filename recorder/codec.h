// Text encodings by the codec names users give ("utf-8", "utf-8-sig", "gbk",
// "gb18030", "latin-1", "ascii", "utf-16", ...), through iconv, with strict
// errors both ways: a character the encoding cannot hold, or bytes that are
// no text in it, are a std::invalid_argument naming the codec.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace recorder {

// The line end of text-mode files on this platform.
#ifdef _WIN32
inline constexpr std::string_view kLineEnd = "\r\n";
#else
inline constexpr std::string_view kLineEnd = "\n";
#endif

// `text` (UTF-8) in `codec`. `at_start` says the bytes begin a file, where
// "utf-8-sig", "utf-16" and "utf-32" put their byte-order mark; elsewhere
// they carry none. An unknown codec is a
// std::invalid_argument "unknown encoding: NAME".
std::string encode_text(std::string_view text, const std::string& codec, bool at_start = true);

// The same, turning `text` itself into its bytes (no copy for the UTF-8
// codecs). `known_utf8` says the caller made sure `text` is well-formed
// UTF-8, so the UTF-8 codecs need not check it again.
void encode_in_place(std::string& text, const std::string& codec, bool at_start = true,
                     bool known_utf8 = false);

// `bytes` of `codec` as UTF-8; "utf-8-sig" drops a leading byte-order mark,
// "utf-8" keeps it as U+FEFF.
std::string decode_text(std::string_view bytes, const std::string& codec);

// As much of `bytes` of `codec` as is text, appended to `out` as UTF-8;
// returns how many bytes that took: all of them, or the offset of the first
// sequence that is no text in `codec` or is cut short at the end.
// "utf-8-sig" drops a leading byte-order mark.
std::size_t decode_prefix(std::string_view bytes, const std::string& codec, std::string& out);

// The error of bytes at `position` that are no text in `codec`.
std::invalid_argument decode_error(const std::string& codec, std::size_t position);

// Whether text in `codec` whose first bytes are `head` and last bytes `tail`
// (four of each, or as many as it has) ends with a line feed or a carriage
// return: for UTF-16 and UTF-32 the last code unit in the byte order the
// codec or the file's byte-order mark gives (little-endian without a mark).
bool ends_line(std::string_view head, std::string_view tail, const std::string& codec);

// Whether `bytes` are a byte-order mark that `codec` reads as no text at the
// start of a file ("utf-8-sig", "utf-16", "utf-32" under any of their names).
bool is_mark(std::string_view bytes, const std::string& codec);

}  // namespace recorder
