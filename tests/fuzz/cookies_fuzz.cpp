// The cookie helpers on texts and records from outside: every form either becomes cookie
// records or fails with one of the documented errors, and a record that was prepared once
// is prepared again to the same record.
#include <stdexcept>

#include "automation/functions/cookies.h"
#include "automation/functions/settings.h"
#include "common/errors.h"
#include "common/json_text.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

void prepare(Json record) {
  try {
    Json& once = automation::format_cookie(record);
    Json twice = once;
    automation::format_cookie(twice);
    FUZZ_CHECK(twice == once);
  } catch (const std::invalid_argument&) {
  } catch (const common::KeyError&) {
  } catch (const common::TypeError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool language = (automation::Settings::set_language("en"), true);
  (void)language;
  const std::string_view text = fuzzing::text_of(data, size);
  for (const auto& record : automation::cookies_to_tuple(text)) prepare(record);
  prepare(automation::cookie_to_dict(text));
  // The same text as a record from a browser or a file.
  try {
    const Json json = common::parse_lenient(text);
    try {
      for (const auto& record : automation::cookies_to_tuple(json)) prepare(record);
    } catch (const std::invalid_argument&) {
    } catch (const common::TypeError&) {
    }
    if (json.is_object()) prepare(json);
    if (json.is_array()) {
      const auto list = automation::CookiesList::from_json(json);
      try {
        list.as_dict();
        list.as_str();
      } catch (const common::KeyError&) {
      }
      FUZZ_CHECK(common::parse_lenient(list.as_json()) == json);
    }
  } catch (const Json::parse_error&) {
  }
  return 0;
}
