/*
 * Turns two settings given as text or numbers into their checked form, a full file-exists mode or
 * a positive byte count, and throws on anything else instead of falling back to a default.
 */
#include "download_manager/modes.h"

#include <cstdint>
#include <stdexcept>

#include "common/ascii.h"
#include "common/errors.h"
#include "download_manager/text.h"

namespace download_manager {

std::string get_file_exists_mode(std::string_view mode) {
  for (const auto& [key, full] : FILE_EXISTS_MODE)
    if (key == mode) return std::string(full);
  std::string keys;
  for (const auto& [key, full] : FILE_EXISTS_MODE) {
    if (!keys.empty()) keys += "', '";
    keys += key;
  }
  throw std::invalid_argument("mode参数只能是 '" + keys + "' 之一，现在是：" + std::string(mode));
}

std::int64_t block_size_bytes(const BlockSize& size) {
  if (const auto* number = std::get_if<std::int64_t>(&size)) {
    if (*number > 0) return *number;
    throw common::TypeError("split_size只能传入int或str，数字必须为大于0的整数。");
  }
  const std::string& text = std::get<std::string>(size);
  // The last character is always taken as the unit, so "50" reads as the number 5 with unit "0"
  // and is refused.
  const std::string_view number_text =
      text.empty() ? std::string_view() : std::string_view(text).substr(0, text.size() - 1);
  const auto number = whole_number(number_text);
  if (!number)
    throw std::invalid_argument("invalid literal for int() with base 10: '" +
                                std::string(number_text) + "'");
  const char unit = text.empty() ? '\0' : common::ascii_lower(text.back());
  const std::int64_t factor = unit == 'b'   ? 1
                              : unit == 'k' ? 1024
                              : unit == 'm' ? 1048576
                              : unit == 'g' ? 1073741824
                                            : 0;
  // The zero test must come first, since the division uses factor. Dividing the limit keeps the
  // product below from overflowing: "50M" passes and gives 50 * 1048576 = 52428800.
  if (factor == 0 || *number <= 0 || *number > INT64_MAX / factor)
    throw std::invalid_argument("单位只支持B、K、M、G，数字必须为大于0的整数。");
  return *number * factor;
}

}  // namespace download_manager
