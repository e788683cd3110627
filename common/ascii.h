// Letter case of ASCII text, the same under every locale.
//
// Protocol words, names and suffixes (URL schemes, HTTP methods and header
// names, charset names, SQL keywords, file suffixes) differ in case only over
// A-Z. The C functions tolower and toupper follow the locale the program runs
// under instead: Turkish leaves "I" and "i" as they are (their pairs are
// dotless "ı" and dotted "İ", no single bytes), and ISO-8859-1 turns the
// UTF-8 lead byte C3 into E3. Text that users write in their own script is
// folded through ICU (common/unicode.h), never here.
#pragma once

#include <string>
#include <string_view>

namespace common {

constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr char ascii_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// `text` with A-Z as a-z (a-z as A-Z); every other byte, those of UTF-8
// sequences included, stays as it is.
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);
// The same over code points: only U+0041-U+005A change.
std::u32string ascii_lower(std::u32string_view text);

// Whether `a` and `b` differ at most in the case of ASCII letters.
bool ascii_iequals(std::string_view a, std::string_view b);
// Whether `text` starts with `prefix` but for the case of ASCII letters.
bool ascii_istarts_with(std::string_view text, std::string_view prefix);

}  // namespace common
