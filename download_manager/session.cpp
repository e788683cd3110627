#include "download_manager/session.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "common/ascii.h"
#include "common/errors.h"
#include "common/value.h"
#include "download_manager/text.h"

namespace download_manager {

std::shared_ptr<http::Session> copy_session(const http::Session& session) {
  auto copy = std::make_shared<http::Session>(session.copy());
  // A mission's requests go to the network: an adapter would answer in place of the file's
  // server, and the hooks belong to the caller's own requests.
  copy->change_settings([](http::SessionSettings& settings) {
    settings.hooks.clear();
    settings.adapters.clear();
    settings.stream = true;
  });
  return copy;
}

void set_session_cookies(http::Session& session, std::vector<Json>& cookies) {
  static constexpr std::string_view kAttributes[] = {"version",     "port",    "domain",  "path",
                                                     "secure",      "expires", "discard", "comment",
                                                     "comment_url", "rest"};
  for (Json& record : cookies) {
    if (!record.is_object()) throw common::TypeError("a cookie record must be a mapping");
    if (!record.contains("value")) throw common::KeyError("'value'");
    if (!record.contains("name")) throw common::KeyError("'name'");
    if (record["value"].is_null()) record["value"] = "";
    http::Cookie cookie;
    auto text = [](const Json& value) {
      return value.is_string() ? value.get<std::string>() : common::str(common::Value(value));
    };
    cookie.name = text(record["name"]);
    cookie.value = text(record["value"]);
    std::optional<Json> expires;
    for (const auto& [key, value] : record.items()) {
      const std::string low = common::ascii_lower(key);
      if (std::find(std::begin(kAttributes), std::end(kAttributes), low) == std::end(kAttributes))
        continue;
      if (low != key)
        throw common::TypeError("create_cookie() got unexpected keyword arguments: ['" + key +
                                "']");
      if (key == "domain" && value.is_string()) cookie.domain = value.get<std::string>();
      if (key == "path" && value.is_string()) cookie.path = value.get<std::string>();
      if (key == "secure") cookie.secure = common::truthy(value);
      if (key == "expires") expires = value;
    }
    if (record.contains("expiry")) expires = record["expiry"];
    // A browser gives -1 for a cookie of the session: that is no point in time.
    if (expires && expires->is_number() && expires->get<double>() > 0)
      cookie.expires = static_cast<std::int64_t>(expires->get<double>());
    session.set_cookie(cookie);
  }
}

}  // namespace download_manager
