// A conversion between two character encodings through iconv, under the
// names iconv knows ("UTF-8", "GB18030", "ISO-8859-1", "UTF-16LE").
//
//   common::TextConverter to_utf8("UTF-8", "GBK");
//   std::string out;
//   if (to_utf8.is_open() && to_utf8.convert(bytes, out) == bytes.size()) use(out);
//
// What to do at a sequence that cannot be converted (stop, mark it, skip it)
// is the caller's: `convert` stops there and says where.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace common {

class TextConverter {
 public:
  // The conversion from `from` into `to`; not open when iconv knows either
  // name not.
  TextConverter(const std::string& to, const std::string& from);
  ~TextConverter();
  TextConverter(TextConverter&& other) noexcept;
  TextConverter& operator=(TextConverter&& other) noexcept;
  TextConverter(const TextConverter&) = delete;
  TextConverter& operator=(const TextConverter&) = delete;

  bool is_open() const;

  // Converts `in`, appending to `out`, up to the first sequence that cannot
  // be converted: bytes that are no text in the source encoding, a sequence
  // cut short at the end, or a character the target cannot hold. Returns how
  // many bytes of `in` were converted. All of them: the target's shift state
  // is closed as well, so that `out` ends in its initial state. Fewer: the
  // offset of that sequence; the caller may step over it and convert the
  // rest, after `reset()` when the source has a shift state.
  std::size_t convert(std::string_view in, std::string& out);

  // Back to the initial shift state, writing nothing.
  void reset();

 private:
  void* cd_;  // an iconv_t; (iconv_t)-1 when not open
};

}  // namespace common
