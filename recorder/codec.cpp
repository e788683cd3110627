#include "recorder/codec.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace recorder {

namespace {

std::string normal_name(std::string_view codec) {
  std::string out;
  for (char c : codec) {
    if (c == '_' || c == ' ') c = '-';
    out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return out;
}

bool is_utf8(const std::string& n) {
  return n == "utf-8" || n == "utf8" || n == "u8" || n == "utf" || n == "cp65001";
}

bool is_utf8_sig(const std::string& n) { return n == "utf-8-sig" || n == "utf8-sig"; }

// The iconv name of a codec name; empty for the UTF-8 ones, handled without it.
std::string iconv_name(const std::string& codec) {
  const std::string n = normal_name(codec);
  if (is_utf8(n) || is_utf8_sig(n)) return {};
  if (n == "latin-1" || n == "latin1" || n == "iso-8859-1" || n == "iso8859-1" || n == "l1")
    return "ISO-8859-1";
  if (n == "ascii" || n == "us-ascii" || n == "646") return "ASCII";
  if (n == "utf-16") return "UTF-16";
  if (n == "utf-16-le" || n == "utf-16le") return "UTF-16LE";
  if (n == "utf-16-be" || n == "utf-16be") return "UTF-16BE";
  if (n == "gb2312" || n == "gbk" || n == "gb18030" || n == "big5" || n == "shift-jis" ||
      n == "euc-jp" || n == "euc-kr")
    return n == "shift-jis" ? "SHIFT_JIS" : n;
  if (n.starts_with("cp") || n.starts_with("windows-") || n.starts_with("iso-8859-") ||
      n.starts_with("koi8-"))
    return n.starts_with("cp") ? "CP" + n.substr(2) : n;
  return n;
}

class Converter {
 public:
  Converter(const std::string& to, const std::string& from, const std::string& codec) {
    cd_ = iconv_open(to.c_str(), from.c_str());
    if (cd_ == reinterpret_cast<iconv_t>(-1))
      throw std::invalid_argument("unknown encoding: " + codec);
  }
  ~Converter() { iconv_close(cd_); }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // Converts all of `in`; on a character it cannot take, returns the offset
  // of that character in `in`.
  std::size_t run(std::string_view in, std::string& out, bool& failed) {
    char* src = const_cast<char*>(in.data());
    std::size_t left = in.size();
    failed = false;
    std::string buf(in.size() * 2 + 16, '\0');
    while (left > 0) {
      char* dst = buf.data();
      std::size_t room = buf.size();
      const std::size_t r = iconv(cd_, &src, &left, &dst, &room);
      out.append(buf.data(), buf.size() - room);
      if (r == static_cast<std::size_t>(-1)) {
        if (errno == E2BIG) continue;
        failed = true;
        return in.size() - left;
      }
    }
    char* dst = buf.data();
    std::size_t room = buf.size();
    iconv(cd_, nullptr, nullptr, &dst, &room);
    out.append(buf.data(), buf.size() - room);
    return in.size();
  }

 private:
  iconv_t cd_;
};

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

bool valid_utf8(std::string_view s, std::size_t& bad) {
  for (std::size_t i = 0; i < s.size();) {
    // Runs of ASCII, most of what is written, are passed eight bytes at a time.
    std::uint64_t word;
    while (i + sizeof word <= s.size()) {
      std::memcpy(&word, s.data() + i, sizeof word);
      if (word & 0x8080808080808080ull) break;
      i += sizeof word;
    }
    if (i >= s.size()) break;
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80         ? 1
                      : (c >> 5) == 6  ? 2
                      : (c >> 4) == 14 ? 3
                      : (c >> 3) == 30 ? 4
                                       : 0;
    if (len == 0 || i + len > s.size()) {
      bad = i;
      return false;
    }
    unsigned cp = len == 1 ? c : c & (0xff >> (len + 1));
    for (std::size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xc0) != 0x80) {
        bad = i;
        return false;
      }
      cp = (cp << 6) | (cc & 0x3f);
    }
    // Overlong forms, surrogates and values past U+10FFFF are no UTF-8.
    static constexpr unsigned kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || (cp >= 0xd800 && cp <= 0xdfff) || cp > 0x10ffff) {
      bad = i;
      return false;
    }
    i += len;
  }
  return true;
}

constexpr std::string_view kBom = "\xef\xbb\xbf";

// The length of the byte-order mark that `out`, converted to the iconv
// codec `name`, begins with: 0 for the codecs that write none.
std::size_t marked_width(const std::string& name, std::string_view out) {
  const std::string n = normal_name(name);
  if (n == "utf-16" && (out.starts_with("\xff\xfe") || out.starts_with("\xfe\xff"))) return 2;
  if (n == "utf-32" && (out.starts_with(std::string_view("\xff\xfe\0\0", 4)) ||
                        out.starts_with(std::string_view("\0\0\xfe\xff", 4))))
    return 4;
  return 0;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  std::size_t bad = 0;
  return valid_utf8(text, bad);
}

bool ascii_compatible(const std::string& codec) {
  const std::string n = normal_name(iconv_name(codec));
  return !n.starts_with("utf-16") && !n.starts_with("utf-32");
}

std::string encode_text(std::string_view text, const std::string& codec, bool at_start) {
  const std::string name = iconv_name(codec);
  if (name.empty()) {
    std::size_t bad = 0;
    if (!valid_utf8(text, bad))
      throw std::invalid_argument("'" + codec + "' codec can't encode the text at position " +
                                  std::to_string(bad) + ": not valid UTF-8");
    if (at_start && is_utf8_sig(normal_name(codec))) return std::string(kBom).append(text);
    return std::string(text);
  }
  Converter conv(name, "UTF-8", codec);
  std::string out;
  bool failed = false;
  const std::size_t at = conv.run(text, out, failed);
  if (failed)
    throw std::invalid_argument("'" + codec + "' codec can't encode character '" +
                                char_at(text, at) + "' in position " + std::to_string(at));
  // UTF-16 and UTF-32 without a stated byte order mark every conversion;
  // only the start of a file takes the mark, as an append would write it.
  if (!at_start) out.erase(0, marked_width(name, out));
  return out;
}

void encode_in_place(std::string& text, const std::string& codec, bool at_start, bool known_utf8) {
  if (!iconv_name(codec).empty()) {
    text = encode_text(text, codec, at_start);
    return;
  }
  std::size_t bad = 0;
  if (!known_utf8 && !valid_utf8(text, bad))
    throw std::invalid_argument("'" + codec + "' codec can't encode the text at position " +
                                std::to_string(bad) + ": not valid UTF-8");
  if (at_start && is_utf8_sig(normal_name(codec))) text.insert(0, kBom);
}

std::string decode_text(std::string_view bytes, const std::string& codec) {
  const std::string name = iconv_name(codec);
  if (name.empty()) {
    if (is_utf8_sig(normal_name(codec)) && bytes.starts_with(kBom)) bytes.remove_prefix(3);
    std::size_t bad = 0;
    if (!valid_utf8(bytes, bad))
      throw std::invalid_argument("'" + codec + "' codec can't decode byte at position " +
                                  std::to_string(bad));
    return std::string(bytes);
  }
  Converter conv("UTF-8", name, codec);
  std::string out;
  bool failed = false;
  const std::size_t at = conv.run(bytes, out, failed);
  if (failed)
    throw std::invalid_argument("'" + codec + "' codec can't decode byte at position " +
                                std::to_string(at));
  return out;
}

}  // namespace recorder
