// The PNG, JPEG and GIF header readers on any bytes: they never read past
// the bytes, and a size they report is positive and fits the header's fields.
#include <string_view>

#include "recorder/xlsx/image.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (const auto info = xlsx::read_image_info(bytes)) {
    FUZZ_CHECK(info->width > 0 && info->height > 0);
    FUZZ_CHECK(info->width <= 0xFFFFFFFFll && info->height <= 0xFFFFFFFFll);
    FUZZ_CHECK(info->format == "png" || info->format == "jpeg" || info->format == "gif");
  }
  return 0;
}
