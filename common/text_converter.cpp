/*
 * Owns one iconv descriptor: the constructor opens it, a move hands it over and leaves the closed
 * marker behind, and the destructor closes it unless it is marked closed. Shift state stays in the
 * descriptor between calls, so a conversion that stopped early needs a reset before unrelated
 * text.
 */
#include "common/text_converter.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace common {

namespace {

// What iconv_open gives for a conversion it does not know.
const auto kClosed = reinterpret_cast<iconv_t>(-1);

}  // namespace

TextConverter::TextConverter(const std::string& to, const std::string& from)
    : cd_(iconv_open(to.c_str(), from.c_str())) {}

TextConverter::~TextConverter() {
  if (is_open()) iconv_close(static_cast<iconv_t>(cd_));
}

TextConverter::TextConverter(TextConverter&& other) noexcept
    : cd_(std::exchange(other.cd_, kClosed)) {}

TextConverter& TextConverter::operator=(TextConverter&& other) noexcept {
  if (this != &other) {
    if (is_open()) iconv_close(static_cast<iconv_t>(cd_));
    cd_ = std::exchange(other.cd_, kClosed);
  }
  return *this;
}

bool TextConverter::is_open() const { return static_cast<iconv_t>(cd_) != kClosed; }

std::size_t TextConverter::convert(std::string_view in, std::string& out) {
  if (!is_open()) return 0;
  auto* cd = static_cast<iconv_t>(cd_);
  char* src = const_cast<char*>(in.data());
  std::size_t left = in.size();
  std::size_t used = out.size();
  // Written straight into `out`, grown while the target needs more room.
  auto run = [&](char** from, std::size_t* from_left) {
    for (;;) {
      // Room is twice the input still unread, at least 64 bytes: 100 bytes left give 200. On E2BIG
      // iconv has already advanced the source and `left`, so the next round resumes after what was
      // written.
      out.resize(used + std::max<std::size_t>(left * 2, 64));
      char* dst = out.data() + used;
      std::size_t room = out.size() - used;
      const std::size_t r = iconv(cd, from, from_left, &dst, &room);
      used = out.size() - room;
      if (r != static_cast<std::size_t>(-1)) return true;
      if (errno != E2BIG) return false;
    }
  };
  // The null call writes the closing shift sequence; `left` is 0 by then, so the 64-byte minimum
  // gives it room.
  const bool whole = run(&src, &left) && run(nullptr, nullptr);
  out.resize(used);
  return whole ? in.size() : in.size() - left;
}

void TextConverter::reset() {
  if (is_open()) iconv(static_cast<iconv_t>(cd_), nullptr, nullptr, nullptr, nullptr);
}

}  // namespace common
