// The cookie helpers on texts and records from outside: every form either becomes cookie
// records or fails with one of the documented errors, and a prepared record has a text
// name and value and no expiry text left.
#include <stdexcept>

#include "automation/functions/cookies.h"
#include "automation/functions/settings.h"
#include "common/errors.h"
#include "common/json_text.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

void prepare(Json record) {
  try {
    const bool text_expiry = record.contains("expires") && record["expires"].is_string();
    Json& once = automation::format_cookie(record);
    FUZZ_CHECK(once["value"].is_string() && once["name"].is_string());
    // An expiry text becomes a number or goes.
    if (text_expiry) FUZZ_CHECK(!once.contains("expires") || once["expires"].is_number());
    // What is prepared can be prepared again (an expiry of 0 then goes, as any false one).
    Json twice = once;
    automation::format_cookie(twice);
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
