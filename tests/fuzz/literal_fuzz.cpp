// The literal reader of configuration values: any text is a literal or not (never a
// crash), and the text form of what it reads reads back as the same value.
#include <cmath>

#include "automation/configs/literal.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

// Infinities and NaN have text forms that are names, not literals, in the notation too.
bool finite(const common::Value& v) {
  if (v.is_real()) return std::isfinite(v.as_double());
  if (v.is_sequence())
    for (const auto& item : v.items())
      if (!finite(item)) return false;
  if (v.is_dict())
    for (const auto& [k, item] : v.entries())
      if (!finite(k) || !finite(item)) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto value = automation::parse_literal(fuzzing::text_of(data, size));
  if (!value) return 0;
  const std::string shown = common::repr(*value);
  if (!finite(*value)) return 0;
  const auto again = automation::parse_literal(shown);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *value);
  FUZZ_CHECK(common::repr(*again) == shown);
  // The stored form of a value that is no text is its text form.
  if (!value->is_text()) FUZZ_CHECK(automation::read_value(common::str(*value)) == *value);
  return 0;
}
