/*
 * Reads byte strings as UTF-8 by two routes. Trimming and number reading let ICU's macros decode
 * each code point and then ask for its character properties, while the well-formedness checks
 * compare raw bytes with fixed ranges and pass ASCII quickly. The encoder writes one code point's
 * bytes and also serves the converter, which joins surrogate pairs. No state is kept between
 * calls.
 */
#include "common/unicode.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstring>
#include <limits>

namespace common {

std::string trim(std::string_view s) {
  const auto* data = reinterpret_cast<const uint8_t*>(s.data());
  const auto n = static_cast<int32_t>(s.size());
  int32_t begin = 0;
  while (begin < n) {
    int32_t i = begin;
    UChar32 c;
    U8_NEXT(data, i, n, c);
    // ICU gives a negative `c` for ill-formed bytes, so a bad byte stops the trimming and stays in
    // the result.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = i;
  }
  int32_t end = n;
  // The backward scan is bounded by `begin`, so a text of white space alone, where `begin` has
  // reached `n`, gives an empty string.
  while (end > begin) {
    int32_t i = end;
    UChar32 c;
    U8_PREV(data, begin, i, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = i;
  }
  return std::string(s.substr(begin, end - begin));
}

std::optional<std::uint64_t> parse_decimal(std::string_view s) {
  if (s.empty()) return std::nullopt;
  const auto* data = reinterpret_cast<const uint8_t*>(s.data());
  const auto n = static_cast<int32_t>(s.size());
  std::uint64_t value = 0;
  bool overflow = false;
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    U8_NEXT(data, i, n, c);
    if (c < 0 || u_charType(c) != U_DECIMAL_DIGIT_NUMBER) return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(u_charDigitValue(c));
    // Tests before multiplying, so `value` never wraps: after 1844674407370955161 a 5 still fits
    // and gives the maximum, a 6 does not. The loop goes on after an overflow because a later
    // character that is no digit must still give an empty result.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
      overflow = true;
    else
      value = value * 10 + digit;
  }
  return overflow ? std::numeric_limits<std::uint64_t>::max() : value;
}

namespace {

// The length of the well-formed sequence at `p`, of `left` bytes, that
// starts with a byte of 0x80 or above; 0 for none. The range of the second
// byte after E0, ED, F0 and F4 leaves out the overlong forms, the surrogates
// and what lies past U+10FFFF.
inline std::size_t multibyte_length(const unsigned char* p, std::size_t left) {
  std::size_t length = 0;
  unsigned low = 0x80, high = 0xbf;
  if (p[0] >= 0xc2 && p[0] <= 0xdf) {
    length = 2;
  } else if (p[0] >= 0xe0 && p[0] <= 0xef) {
    length = 3;
    if (p[0] == 0xe0) low = 0xa0;
    if (p[0] == 0xed) high = 0x9f;
  } else if (p[0] >= 0xf0 && p[0] <= 0xf4) {
    length = 4;
    if (p[0] == 0xf0) low = 0x90;
    if (p[0] == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  // The length test comes first, so a sequence cut short is refused before `p[1]` or a later byte
  // is read.
  if (left < length || p[1] < low || p[1] > high) return 0;
  for (std::size_t k = 2; k < length; ++k)
    if ((p[k] & 0xc0) != 0x80) return 0;
  return length;
}

}  // namespace

std::size_t utf8_sequence_length(std::string_view s, std::size_t at) {
  if (at >= s.size()) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + at;
  return p[0] < 0x80 ? 1 : multibyte_length(p, s.size() - at);
}

std::size_t valid_utf8_prefix(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    // Runs of ASCII, most of what is checked, are passed eight bytes at a time.
    std::uint64_t word;
    while (i + sizeof word <= s.size()) {
      std::memcpy(&word, s.data() + i, sizeof word);
      // The mask picks the top bit of all eight bytes, so byte order does not matter. A word with
      // a non-ASCII byte is left to the single steps below.
      if (word & 0x8080808080808080ull) break;
      i += sizeof word;
    }
    if (i >= s.size()) break;
    const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + i;
    if (p[0] < 0x80) {
      ++i;
      continue;
    }
    const std::size_t length = multibyte_length(p, s.size() - i);
    if (length == 0) return i;
    i += length;
  }
  return s.size();
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    // U+20AC gives E2 82 AC: the top 4 bits, then 6 and 6.
    out += static_cast<char>(0xe0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
}

std::string to_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  // A three-byte sequence encoding a UTF-16 surrogate, or 0 when there is none.
  auto surrogate = [&](std::size_t i) -> unsigned {
    if (i + 3 > s.size() || byte(i) != 0xed || (byte(i + 1) & 0xe0) != 0xa0 ||
        (byte(i + 2) & 0xc0) != 0x80)
      return 0;
    return 0xd000 | ((byte(i + 1) & 0x3f) << 6) | (byte(i + 2) & 0x3f);
  };
  for (std::size_t i = 0; i < s.size();) {
    if (byte(i) == 0xc0 && i + 1 < s.size() && byte(i + 1) == 0x80) {  // modified UTF-8 NUL
      out += '\0';
      i += 2;
      continue;
    }
    if (const unsigned hi = surrogate(i); hi) {
      const unsigned lo = surrogate(i + 3);
      // ED A0 BD ED B8 80 gives 0xd83d and 0xde00, which join as U+1F600. A half without its
      // partner becomes U+FFFD and only its own three bytes are passed, so what follows is
      // examined afresh.
      if (hi <= 0xdbff && lo >= 0xdc00) {
        append_utf8(out, 0x10000 + ((hi - 0xd800) << 10) + (lo - 0xdc00));
        i += 6;
      } else {
        append_utf8(out, 0xfffd);
        i += 3;
      }
      continue;
    }
    out += s[i++];
  }
  return out;
}

}  // namespace common
