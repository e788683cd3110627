/*
 * Converts between UTF-8 text and the bytes of a file's codec, accepting Python's codec names.
 * Encoding and decoding first map the name with iconv_name: an empty result means UTF-8, which is
 * checked and copied directly, and any other name opens a converter for that one call. No state
 * lasts between calls, so the caller must say through `at_start` whether the text begins a file
 * and may carry a byte-order mark. Errors give byte positions in the input and are thrown as
 * std::invalid_argument.
 */
#include "recorder/codec.h"

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <utility>

#include "common/ascii.h"
#include "common/text_converter.h"
#include "common/unicode.h"

namespace recorder {

namespace {

// "UTF_8 SIG" becomes "utf-8-sig", so the comparisons below need just one spelling.
std::string normal_name(std::string_view codec) {
  std::string out;
  for (char c : codec) {
    if (c == '_' || c == ' ') c = '-';
    out += common::ascii_lower(c);
  }
  return out;
}

bool is_utf8(const std::string& n) {
  return n == "utf-8" || n == "utf8" || n == "u8" || n == "utf" || n == "cp65001";
}

bool is_utf8_sig(const std::string& n) { return n == "utf-8-sig" || n == "utf8-sig"; }

// The UTF-16 and UTF-32 codecs under every name Python's codecs give them
// (any case, words joined by "-", "_", spaces or nothing, and the short
// aliases), as their iconv names; empty for other names.
std::string wide_name(std::string_view codec) {
  // Runs of other characters but "." are one separator, as Python reads them.
  std::string n;
  // A separator is held back until the next letter, digit or dot, which drops leading and trailing
  // ones: "--UTF--16 LE " gives "utf_16_le".
  bool gap = false;
  for (char c : codec) {
    const char l = common::ascii_lower(c);
    if ((l >= 'a' && l <= 'z') || (l >= '0' && l <= '9') || c == '.') {
      if (gap && !n.empty()) n += '_';
      gap = false;
      n += l;
    } else {
      gap = true;
    }
  }
  // Names mapped to plain UTF-16 or UTF-32 leave the byte order to a mark; those ending in LE or
  // BE fix it and get no mark.
  static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
      {"utf_16", "UTF-16"},      {"utf16", "UTF-16"},      {"u16", "UTF-16"},
      {"utf_16_le", "UTF-16LE"}, {"utf_16le", "UTF-16LE"}, {"unicodelittleunmarked", "UTF-16LE"},
      {"utf_16_be", "UTF-16BE"}, {"utf_16be", "UTF-16BE"}, {"unicodebigunmarked", "UTF-16BE"},
      {"utf_32", "UTF-32"},      {"utf32", "UTF-32"},      {"u32", "UTF-32"},
      {"utf_32_le", "UTF-32LE"}, {"utf_32le", "UTF-32LE"}, {"utf_32_be", "UTF-32BE"},
      {"utf_32be", "UTF-32BE"},
  };
  for (const auto& [alias, name] : kNames)
    if (n == alias) return std::string(name);
  return {};
}

// The iconv name of a codec name; empty for the UTF-8 ones, handled without it.
std::string iconv_name(const std::string& codec) {
  // Asked first because its matching is looser about separators than normal_name.
  if (std::string wide = wide_name(codec); !wide.empty()) return wide;
  const std::string n = normal_name(codec);
  if (is_utf8(n) || is_utf8_sig(n)) return {};
  if (n == "latin-1" || n == "latin1" || n == "iso-8859-1" || n == "iso8859-1" || n == "l1")
    return "ISO-8859-1";
  if (n == "ascii" || n == "us-ascii" || n == "646") return "ASCII";
  if (n == "gb2312" || n == "gbk" || n == "gb18030" || n == "big5" || n == "shift-jis" ||
      n == "euc-jp" || n == "euc-kr")
    return n == "shift-jis" ? "SHIFT_JIS" : n;
  // "cp1252" becomes "CP1252"; "windows-1252" passes unchanged.
  if (n.starts_with("cp") || n.starts_with("windows-") || n.starts_with("iso-8859-") ||
      n.starts_with("koi8-"))
    return n.starts_with("cp") ? "CP" + n.substr(2) : n;
  // An unknown name goes through as it is; the converter then fails to open and the caller reports
  // the encoding.
  return n;
}

// The code point at `at` of UTF-8 `s`, for messages.
std::string char_at(std::string_view s, std::size_t at) {
  if (at >= s.size()) return "?";
  const auto c = static_cast<unsigned char>(s[at]);
  const std::size_t len = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
  unsigned cp = len == 1 ? c : c & (0xff >> (len + 1));
  for (std::size_t k = 1; k < len && at + k < s.size(); ++k)
    cp = (cp << 6) | (static_cast<unsigned char>(s[at + k]) & 0x3f);
  char buf[16];
  std::snprintf(buf, sizeof buf, cp < 0x10000 ? "\\u%04x" : "\\U%08x", cp);
  return buf;
}

constexpr std::string_view kBom = "\xef\xbb\xbf";

// The length of the byte-order mark that `out`, converted to the iconv
// codec `name` (as `iconv_name` gives it), begins with: 0 for the codecs that
// write none.
std::size_t marked_width(const std::string& name, std::string_view out) {
  if (name == "UTF-16" && (out.starts_with("\xff\xfe") || out.starts_with("\xfe\xff"))) return 2;
  // The explicit length 4 is needed because the marks contain zero bytes, where a plain C string
  // would end. The codec name decides the width, as the little-endian UTF-32 mark begins with the
  // UTF-16 one.
  if (name == "UTF-32" && (out.starts_with(std::string_view("\xff\xfe\0\0", 4)) ||
                           out.starts_with(std::string_view("\0\0\xfe\xff", 4))))
    return 4;
  return 0;
}

}  // namespace

bool is_mark(std::string_view bytes, const std::string& codec) {
  // Without this test an empty input would pass for UTF-16 and UTF-32, since a mark width of 0
  // equals its size.
  if (bytes.empty()) return false;
  if (is_utf8_sig(normal_name(codec))) return bytes == kBom;
  const std::string wide = wide_name(codec);
  return (wide == "UTF-16" || wide == "UTF-32") && marked_width(wide, bytes) == bytes.size();
}

// `head` is the start of the file and serves just to find the byte order; `tail` holds its last
// bytes and must include one whole code unit.
bool ends_line(std::string_view head, std::string_view tail, const std::string& codec) {
  if (tail.empty()) return false;
  const std::string wide = wide_name(codec);
  // The other codecs are judged by their last byte alone.
  if (wide.empty()) return tail.back() == '\n' || tail.back() == '\r';
  const std::size_t width = wide.starts_with("UTF-16") ? 2 : 4;
  if (tail.size() < width) return false;
  bool big = wide.ends_with("BE");
  // Without a big-endian mark the units are read as little-endian.
  if (wide == "UTF-16") big = head.starts_with("\xfe\xff");
  if (wide == "UTF-32") big = head.starts_with(std::string_view("\0\0\xfe\xff", 4));
  std::uint32_t unit = 0;
  for (std::size_t k = 0; k < width; ++k) {
    // Takes the bytes from most to least significant: a little-endian tail 0a 00 is read as 00,
    // then 0a, giving 0x000a. Looking at the last byte alone would mistake little-endian U+0A00
    // for a line end.
    const auto b =
        static_cast<unsigned char>(tail[tail.size() - width + (big ? k : width - 1 - k)]);
    unit = (unit << 8) | b;
  }
  return unit == '\n' || unit == '\r';
}

std::string encode_text(std::string_view text, const std::string& codec, bool at_start) {
  const std::string name = iconv_name(codec);
  if (name.empty()) {
    if (const std::size_t bad = common::valid_utf8_prefix(text); bad < text.size())
      throw std::invalid_argument("'" + codec + "' codec can't encode the text at position " +
                                  std::to_string(bad) + ": not valid UTF-8");
    // Empty text at the start of a file still yields the mark.
    if (at_start && is_utf8_sig(normal_name(codec))) return std::string(kBom).append(text);
    return std::string(text);
  }
  common::TextConverter conv(name, "UTF-8");
  if (!conv.is_open()) throw std::invalid_argument("unknown encoding: " + codec);
  std::string out;
  // The converter returns how many input bytes it consumed; stopping short marks the first
  // character the codec can't hold.
  const std::size_t at = conv.convert(text, out);
  if (at < text.size())
    throw std::invalid_argument("'" + codec + "' codec can't encode character '" +
                                char_at(text, at) + "' in position " + std::to_string(at));
  // UTF-16 and UTF-32 without a stated byte order mark every conversion;
  // only the start of a file takes the mark, as an append would write it.
  if (!at_start) out.erase(0, marked_width(name, out));
  return out;
}

// Spares UTF-8 text the copy that encode_text makes. `known_utf8` skips the validity check on the
// caller's word and has no effect for other codecs. When an error is thrown, `text` is unchanged.
void encode_in_place(std::string& text, const std::string& codec, bool at_start, bool known_utf8) {
  if (!iconv_name(codec).empty()) {
    text = encode_text(text, codec, at_start);
    return;
  }
  const std::size_t bad = known_utf8 ? text.size() : common::valid_utf8_prefix(text);
  if (bad < text.size())
    throw std::invalid_argument("'" + codec + "' codec can't encode the text at position " +
                                std::to_string(bad) + ": not valid UTF-8");
  if (at_start && is_utf8_sig(normal_name(codec))) text.insert(0, kBom);
}

std::invalid_argument decode_error(const std::string& codec, std::size_t position) {
  return std::invalid_argument("'" + codec + "' codec can't decode byte at position " +
                               std::to_string(position));
}

// Appends what decodes to `out` and returns the number of input bytes used, leaving the caller to
// judge the rest. With "utf-8-sig", ef bb bf 61 e4 appends "a" and returns 4: three for the mark
// and one for the letter.
std::size_t decode_prefix(std::string_view bytes, const std::string& codec, std::string& out) {
  const std::string name = iconv_name(codec);
  if (name.empty()) {
    std::size_t skipped = 0;
    if (is_utf8_sig(normal_name(codec)) && bytes.starts_with(kBom)) {
      bytes.remove_prefix(3);
      skipped = 3;
    }
    const std::size_t good = common::valid_utf8_prefix(bytes);
    out.append(bytes.substr(0, good));
    return skipped + good;
  }
  common::TextConverter conv("UTF-8", name);
  if (!conv.is_open()) throw std::invalid_argument("unknown encoding: " + codec);
  return conv.convert(bytes, out);
}

std::string decode_text(std::string_view bytes, const std::string& codec) {
  std::string out;
  // The input is taken as complete, so a character cut off at its end is an error too.
  if (const std::size_t at = decode_prefix(bytes, codec, out); at < bytes.size())
    throw decode_error(codec, at);
  return out;
}

}  // namespace recorder
