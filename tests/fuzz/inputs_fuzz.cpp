// The checks of the start button on any typed texts (three texts cut at NUL bytes): a
// box, or inputs that are trimmed, non-empty and hold a positive count.
#include <variant>

#include "app/inputs.h"
#include "common/unicode.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest = fuzzing::text_of(data, size);
  const auto url = fuzzing::next_piece(rest);
  const auto count = fuzzing::next_piece(rest);
  const auto folder = rest;
  const auto result = reelharbor::check_inputs(url, count, folder, "/");
  if (const auto* inputs = std::get_if<reelharbor::TaskInputs>(&result)) {
    FUZZ_CHECK(!inputs->target_url.empty() && !inputs->save_root.empty());
    FUZZ_CHECK(inputs->target_count > 0);
    FUZZ_CHECK(inputs->target_url == common::trim(url));
    FUZZ_CHECK(inputs->save_root == common::trim(folder));
    FUZZ_CHECK(common::parse_decimal(common::trim(count)) == inputs->target_count);
  } else {
    FUZZ_CHECK(!std::get<reelharbor::MessageBox>(result).text.empty());
  }
  return 0;
}
