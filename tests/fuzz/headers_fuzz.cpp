// Request headers as a user hands them over: "Name: value" lines, and a JSON
// mapping. The lines give exactly their names (a repeated one in its first place
// with its last value, no pseudo-header) or, with a non-empty line lacking ": ",
// the parser's error; a mapping keeps its names in order less the pseudo-headers,
// its texts and its none/false/true/0/1 as they are, every other value as its
// text; normalising twice changes nothing more, and the download manager's
// header map comes to the same entries.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "automation/functions/headers.h"
#include "download_manager/headers.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

bool is_pseudo(std::string_view name) {
  return name == ":method" || name == ":scheme" || name == ":authority" || name == ":path";
}

bool kept_as_is(const Json& value) {
  if (value.is_null() || value.is_boolean() || value.is_string()) return true;
  return value.is_number() && (value.get<double>() == 0 || value.get<double>() == 1);
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

void lines(std::string_view text) {
  // What the lines promise: names in the order they first come, each with
  // the value of its last line.
  std::vector<std::pair<std::string, std::string>> expected;
  bool malformed = false;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    const std::size_t sep = line.find(": ");
    if (sep == std::string_view::npos) {
      malformed = true;
      break;
    }
    const std::string name(line.substr(0, sep));
    if (is_pseudo(name)) continue;
    std::string value(line.substr(sep + 2));
    bool seen = false;
    for (auto& [n, v] : expected)
      if (n == name) {
        v = value;
        seen = true;
      }
    if (!seen) expected.emplace_back(name, std::move(value));
  }

  Json out;
  try {
    out = automation::format_headers(text);
  } catch (const std::invalid_argument&) {
    FUZZ_CHECK(malformed);
    return;
  }
  FUZZ_CHECK(!malformed);
  FUZZ_CHECK(out.is_object() && out.size() == expected.size());
  std::size_t i = 0;
  for (const auto& [name, value] : out.items()) {
    FUZZ_CHECK(name == expected[i].first);
    FUZZ_CHECK(value.is_string() && value.get<std::string>() == expected[i].second);
    ++i;
  }
  // Texts only: the mapping form leaves them alone.
  Json again = out;
  FUZZ_CHECK(automation::format_headers(again) == out);
}

void mapping(const Json& given) {
  Json once = given;
  automation::format_headers(once);
  std::vector<std::string> names;
  for (const auto& [name, value] : given.items())
    if (!is_pseudo(name)) names.push_back(name);
  FUZZ_CHECK(once.size() == names.size());
  std::size_t i = 0;
  for (const auto& [name, value] : once.items()) {
    FUZZ_CHECK(name == names[i++]);
    const Json& before = given.at(name);
    if (kept_as_is(before))
      FUZZ_CHECK(value == before);
    else
      FUZZ_CHECK(value.is_string());
  }
  Json twice = once;
  automation::format_headers(twice);
  FUZZ_CHECK(twice == once);

  // The manager's map folds names that differ in ASCII case; compare only
  // mappings where none do.
  download_manager::HeaderMap map;
  for (const auto& [name, value] : given.items()) map.set(name, value);
  if (map.entries().size() != given.size()) return;
  download_manager::format_headers(map);
  FUZZ_CHECK(map.entries().size() == once.size());
  i = 0;
  for (const auto& [name, value] : once.items()) {
    const auto& entry = map.entries()[i++];
    FUZZ_CHECK(ascii_lower(entry.name) == ascii_lower(name));
    FUZZ_CHECK(entry.value == value);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzzing::text_of(data, size);
  lines(text);
  const Json given = Json::parse(text, nullptr, false);
  if (given.is_object()) mapping(given);
  try {
    Json not_a_mapping = given.is_object() ? Json::array() : given;
    automation::format_headers(not_a_mapping);
    FUZZ_CHECK(false);
  } catch (const std::invalid_argument&) {
  }
  return 0;
}
