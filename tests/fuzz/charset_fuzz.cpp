// The charset rules on bytes from outside: a content-type value and a body either give a
// name or none, never anything else, and decoding under any name gives valid UTF-8.
#include <string>

#include "automation/functions/charset.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

bool valid_utf8(const std::string& s) { return automation::decode_text(s, "utf-8") == s; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest = fuzzing::text_of(data, size);
  const std::string_view content_type = fuzzing::next_piece(rest);
  const std::string_view body = rest;

  if (const auto name = automation::content_type_charset(content_type)) {
    FUZZ_CHECK(!name->empty() && name->back() == ';');
    FUZZ_CHECK(valid_utf8(automation::decode_text(body, *name)));
  }
  if (const auto name = automation::meta_charset(body)) {
    FUZZ_CHECK(!name->empty());
    FUZZ_CHECK(name->find_first_of("\"' />") == std::string::npos);
    FUZZ_CHECK(std::string_view(body).find(*name) != std::string_view::npos);
    FUZZ_CHECK(valid_utf8(automation::decode_text(body, *name)));
  }
  FUZZ_CHECK(valid_utf8(automation::decode_text(body, content_type)));
  return 0;
}
