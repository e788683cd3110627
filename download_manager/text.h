// The download manager's text helpers: blanks and whole numbers as its
// headers and settings read them, and the percent escapes of URLs and file names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace download_manager {

bool is_blank(char c);
std::string_view strip_blanks(std::string_view text);

// A decimal whole number as a number conversion reads it: blanks around, an optional sign.
std::optional<std::int64_t> whole_number(std::string_view text);

// `text` with every run of %XX escapes decoded as bytes of `charset` (UTF-8 when empty);
// undecodable bytes become U+FFFD. std::invalid_argument for a charset no decoder knows,
// when there is something to decode. Charset names are matched as codec names are: letter
// case aside, runs of other characters than letters, digits and "." count as one separator
// and such runs at the ends as nothing ("UTF-8;" names UTF-8).
std::string percent_decode(std::string_view text, std::string_view charset);

// `url` with every character outside letters, digits and -_.~!*'"();:@&=+$,/\?#[]% escaped
// as %XX per UTF-8 byte; escapes already present stay as they are.
std::string quote_url(std::string_view url);

}  // namespace download_manager
