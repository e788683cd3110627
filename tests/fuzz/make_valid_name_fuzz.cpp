// make_valid_name on arbitrary bytes: the result must stay one name inside
// its folder and within the name limit.
#include <unicode/utf8.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "recorder/tools.h"

namespace {

// Characters as the name functions count them: a byte that starts no valid
// UTF-8 sequence is one character.
std::int64_t count_chars(std::string_view s) {
  std::int64_t n = 0;
  for (std::int32_t i = 0, size = static_cast<std::int32_t>(s.size()); i < size; ++n) {
    const std::int32_t start = i;
    UChar32 c;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(s.data()), i, size, c);
    if (c < 0) i = start + 1;
  }
  return n;
}

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string name = recorder::make_valid_name(input);

  // Nothing that leaves the folder or splits the name.
  check(name.find_first_of("/\\\n\"") == std::string::npos);
  check(name != "." && name != "..");
  check(name.empty() || name.back() != '.');

  // The stem's display length and the extension's characters fit in 255,
  // unless the extension alone is longer (then the stem is empty).
  std::string_view stem = name, ext;
  if (const auto dot = name.rfind('.'); dot != std::string::npos && dot + 1 < name.size()) {
    stem = std::string_view(name).substr(0, dot);
    ext = std::string_view(name).substr(dot);
  }
  const std::int64_t ext_chars = count_chars(ext);
  if (ext_chars > 255)
    check(stem.empty());
  else
    check(recorder::get_long(stem) + ext_chars <= 255);
  return 0;
}
