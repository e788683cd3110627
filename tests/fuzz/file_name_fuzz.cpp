// The download manager's file naming on arbitrary Content-Disposition headers and URLs:
// the name a mission writes under is one name inside its folder, or the "untitled_" one.
// Input: the header value, a NUL, the final URL, a NUL, the forced charset (may be absent).
#include <cstdint>
#include <stdexcept>
#include <string>

#include "download_manager/naming.h"
#include "recorder/tools.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest = fuzzing::text_of(data, size);
  const std::string disposition(fuzzing::next_piece(rest));
  const std::string url(fuzzing::next_piece(rest));
  const std::string charset(fuzzing::next_piece(rest));
  http::Headers headers;
  if (!disposition.empty()) headers.set("Content-Disposition", disposition);
  std::string name;
  try {
    name = download_manager::file_name_from(
        headers, url, charset.empty() ? std::nullopt : std::optional<std::string>(charset),
        std::nullopt);
  } catch (const std::invalid_argument&) {
    return 0;  // a charset no decoder knows: the mission fails, nothing is named
  }
  for (const std::string& final_name :
       {name, download_manager::final_file_name(name, std::nullopt, std::string()),
        download_manager::final_file_name(name, std::nullopt, std::string("bin"))}) {
    const std::string valid = recorder::make_valid_name(final_name);
    if (valid.find_first_not_of('.') == std::string::npos) continue;  // untitled in its place
    FUZZ_CHECK(valid.find('/') == std::string::npos);
    FUZZ_CHECK(valid.find('\0') == std::string::npos);
    FUZZ_CHECK(valid != "." && valid != "..");
  }
  FUZZ_CHECK(!recorder::make_valid_name(name).empty());
  return 0;
}
