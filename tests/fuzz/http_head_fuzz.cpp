// The lines of a response head as the client reads them: a status line gives a status of
// exactly three digits or none, a header line gives a trimmed name and value, and the
// header map keeps what it was given.
#include <cstdio>
#include <string>

#include "http/headers.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

// The blanks the reader drops: spaces and tabs in front, those and line ends behind.
bool has_blank_ends(std::string_view text) {
  if (text.empty()) return false;
  const char front = text.front(), back = text.back();
  return front == ' ' || front == '\t' || back == ' ' || back == '\t' || back == '\r' ||
         back == '\n';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest = fuzzing::text_of(data, size);
  http::Headers headers;
  std::size_t fields = 0;
  while (!rest.empty()) {
    const std::string_view line = fuzzing::next_piece(rest, '\n');
    if (const auto status = http::parse_status_line(line)) {
      FUZZ_CHECK(*status >= 0 && *status <= 999);
      char again[32];
      std::snprintf(again, sizeof again, "HTTP/1.1 %03d x", *status);
      FUZZ_CHECK(http::parse_status_line(again) == *status);
      continue;
    }
    if (auto field = http::parse_field_line(line)) {
      FUZZ_CHECK(!has_blank_ends(field->name) && !has_blank_ends(field->value));
      FUZZ_CHECK(field->name.find(':') == std::string::npos);
      headers.add(field->name, field->value);
      ++fields;
      FUZZ_CHECK(headers.contains(field->name));
    }
  }
  FUZZ_CHECK(headers.size() == fields);
  for (const auto& [name, value] : headers) {
    const auto all = headers.get_all(name);
    FUZZ_CHECK(!all.empty());
    http::Headers copy = headers;
    const std::size_t before = copy.size();
    copy.set(name, "x");
    FUZZ_CHECK(copy.get(name) == "x");
    FUZZ_CHECK(copy.size() == before - all.size() + 1);
  }
  return 0;
}
