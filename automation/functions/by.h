// The type names that may stand first in a locator pair, so that code can write
// `By::XPATH` instead of the bare text. A pair written with the text itself is
// the same locator.
#pragma once

#include <string_view>

namespace automation {

struct By {
  By() = delete;

  static constexpr std::string_view ID = "id";
  static constexpr std::string_view XPATH = "xpath";
  static constexpr std::string_view LINK_TEXT = "link text";
  static constexpr std::string_view PARTIAL_LINK_TEXT = "partial link text";
  static constexpr std::string_view NAME = "name";
  static constexpr std::string_view TAG_NAME = "tag name";
  static constexpr std::string_view CLASS_NAME = "class name";
  static constexpr std::string_view CSS_SELECTOR = "css selector";
};

}  // namespace automation
