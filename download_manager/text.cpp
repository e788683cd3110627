#include "download_manager/text.h"

#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <charconv>
#include <stdexcept>
#include <system_error>

#include "common/ascii.h"

namespace download_manager {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A codec name as codec lookups compare them.
std::string normalise_codec(std::string_view name) {
  std::string out;
  bool pending = false;
  for (char c : name) {
    const char l = common::ascii_lower(c);
    if ((l >= 'a' && l <= 'z') || (l >= '0' && l <= '9') || l == '.') {
      if (pending && !out.empty()) out += '_';
      pending = false;
      out += l;
    } else {
      pending = true;
    }
  }
  return out;
}

std::string decode_bytes(const std::string& bytes, std::string_view charset) {
  const std::string name = charset.empty() ? "utf-8" : normalise_codec(charset);
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = name.empty() ? nullptr : ucnv_open(name.c_str(), &status);
  if (!converter || U_FAILURE(status)) {
    if (converter) ucnv_close(converter);
    throw std::invalid_argument("unknown encoding: " + std::string(charset));
  }
  icu::UnicodeString text(bytes.data(), static_cast<int32_t>(bytes.size()), converter, status);
  ucnv_close(converter);
  if (U_FAILURE(status)) throw std::invalid_argument("cannot decode with " + std::string(charset));
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view strip_blanks(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<std::int64_t> whole_number(std::string_view text) {
  text = strip_blanks(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return negative ? -value : value;
}

std::string percent_decode(std::string_view text, std::string_view charset) {
  if (text.find('%') == std::string_view::npos) return std::string(text);
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '%' && i + 2 < text.size() + 0 && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      std::string bytes;
      while (i + 2 < text.size() && text[i] == '%' && hex_value(text[i + 1]) >= 0 &&
             hex_value(text[i + 2]) >= 0) {
        bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
        i += 3;
      }
      out += decode_bytes(bytes, charset);
    } else {
      out += text[i++];
    }
  }
  return out;
}

std::string quote_url(std::string_view url) {
  constexpr std::string_view safe = "-_.~!*'\"();:@&=+$,/\\?#[]%";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : url) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
        safe.find(c) != std::string_view::npos) {
      out += c;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

}  // namespace download_manager
