// The packet helpers that read what pages send: base64 bodies and the query of a URL.
#include <stdexcept>

#include "automation/units/data_packet.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

// Padded base64 in the standard alphabet, kept apart from the decoder so that the round trip below
// has a second opinion.
std::string base64_encode(std::string_view bytes) {
  static const char* const alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Written as i + 2 < size because size() - 2 would wrap for inputs under two bytes; it leaves i
  // at a tail of zero to two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                       static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    // "Man" is 0x4D616E, which splits into 19, 22, 5, 46 and gives "TWFu".
    for (int shift : {18, 12, 6, 0}) out += alphabet[(v >> shift) & 63];
  }
  if (i + 1 == bytes.size()) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    // Two bytes fill 16 of 18 bits, so "Ma" gives "TWE=".
    const unsigned v =
        static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8;
    for (int shift : {18, 12, 6}) out += alphabet[(v >> shift) & 63];
    out += '=';
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace detail = automation::listener_detail;
  const std::string_view text = fuzzing::text_of(data, size);
  try {
    detail::base64_decode(text);
  } catch (const std::invalid_argument&) {
  }
  // Outside the try on purpose: a refusal of well-formed base64 escapes and counts as a failure.
  FUZZ_CHECK(detail::base64_decode(base64_encode(text)) == text);
  const Json query = detail::query_params(text);
  FUZZ_CHECK(query.is_object());
  for (const auto& [name, value] : query.items()) FUZZ_CHECK(value.is_string());
  return 0;
}
