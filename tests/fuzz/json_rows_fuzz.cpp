// The reader of existing JSON targets on any text: it reads or refuses, and
// what it writes back reads again as the same text, element by element.
#include <stdexcept>
#include <string>

#include "common/errors.h"
#include "recorder/json_rows.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzzing::text_of(data, size);
  std::string normal;
  try {
    normal = recorder::normal_json(text);
  } catch (const std::invalid_argument&) {
    return 0;
  }
  FUZZ_CHECK(recorder::normal_json(normal) == normal);
  try {
    const auto elements = recorder::read_json_array(text);
    std::string joined = "[";
    for (std::size_t i = 0; i < elements.size(); ++i) joined += (i ? ", " : "") + elements[i];
    joined += "]";
    FUZZ_CHECK(joined == normal);
    FUZZ_CHECK(recorder::read_json_array(joined) == elements);
  } catch (const common::TypeError&) {
    FUZZ_CHECK(normal.empty() || normal[0] != '[');
  }
  return 0;
}
