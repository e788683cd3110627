// The lenient JSON reader: any text either parses or throws its parse error, and what it
// reads survives the writer, the conversion to values and their text forms unchanged.
#include <stdexcept>

#include "common/json_text.h"
#include "common/value.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

// Whole numbers beyond 64-bit signed become doubles as values, so those JSON values do
// not come back from the conversion as they were.
bool fits_values(const Json& j) {
  if (j.is_number_unsigned()) return j.get<std::uint64_t>() <= INT64_MAX;
  if (j.is_array())
    for (const auto& e : j)
      if (!fits_values(e)) return false;
  if (j.is_object())
    for (const auto& [k, v] : j.items())
      if (!fits_values(v)) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Json parsed;
  try {
    parsed = common::parse_lenient(fuzzing::text_of(data, size));
  } catch (const Json::parse_error&) {
    return 0;
  }
  // Where the JSON library's own reader reads the text too, both read the same document.
  try {
    FUZZ_CHECK(Json::parse(fuzzing::text_of(data, size)) == parsed);
  } catch (const Json::exception&) {
  }
  const std::string text = common::dumps(parsed);
  const Json again = common::parse_lenient(text);
  FUZZ_CHECK(again == parsed);
  FUZZ_CHECK(common::dumps(again) == text);
  const Json copy = parsed;  // copies walk the document as well
  FUZZ_CHECK(copy == parsed);
  const common::Value value(parsed);
  if (fits_values(parsed)) FUZZ_CHECK(common::dumps(value.to_json()) == text);
  const std::string shown = common::repr(value);
  FUZZ_CHECK(!shown.empty());
  return 0;
}
