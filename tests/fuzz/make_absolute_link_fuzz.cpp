// A link and a base (separated by a NUL byte) through make_absolute_link: a
// text result or its value error, nothing else.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "automation/base/web.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest = fuzzing::text_of(data, size);
  const std::string link(fuzzing::next_piece(rest));
  const std::string base(fuzzing::next_piece(rest));
  try {
    const std::string out = automation::make_absolute_link(link, base);
    if (link.empty()) FUZZ_CHECK(out.empty());
  } catch (const std::invalid_argument&) {
  }
  return 0;
}
