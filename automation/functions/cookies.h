// The one cookie model of the library: every form a cookie arrives in (a
// header-style text, a mapping of one cookie, a mapping of several names with
// shared attributes, a list of single cookies) becomes a sequence of cookie
// records, and `CookiesList` is what every `cookies` operation returns.
//
// A cookie record is a JSON object whose members keep their insertion order
// (`Json` is an ordered JSON): "name", "value", "domain", "path", "expires",
// "HttpOnly", "secure", "sameSite" and whatever else the browser reports.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace http {
struct Cookie;
class Session;
}  // namespace http

namespace automation {

// A list of cookie records in order, with three renderings.
class CookiesList : public std::vector<Json> {
 public:
  CookiesList() = default;
  explicit CookiesList(std::vector<Json> records) : std::vector<Json>(std::move(records)) {}
  // From a JSON array of records (any other JSON value throws std::invalid_argument).
  static CookiesList from_json(const Json& records);

  // name -> value; a repeated name keeps its first place and takes the last
  // value. A record without "name" or "value" throws common::KeyError.
  Json as_dict() const;
  // "a=1; b=2": each value in its display form (True, None, 1.5).
  std::string as_str() const;
  // The list as one line of ASCII-only JSON (", " and ": " as separators).
  std::string as_json() const;
};

// One cookie record made from a record (returned as it is) or a single-cookie
// text such as "name=a; path=/; HttpOnly". Any other JSON kind throws
// std::invalid_argument.
Json cookie_to_dict(const Json& cookie);
Json cookie_to_dict(std::string_view cookie);

// The records of a list of single cookies (each through `cookie_to_dict`), of
// a multi-cookie text ("a=1; b=2; path=/", the attributes shared by all), or of
// a mapping (one cookie when it holds both "name" and "value", else one cookie
// per member that is not a shared attribute). Any other JSON kind throws
// std::invalid_argument.
std::vector<Json> cookies_to_tuple(const Json& cookies);
std::vector<Json> cookies_to_tuple(std::string_view cookies);

// Prepares `cookie` for the browser's cookie commands, in place, and returns
// it: "expiry" becomes "expires", expiry texts (digits, or an HTTP date)
// become numbers, "value" becomes text, the "__Host-"/"__Secure-" prefixes set
// their attributes, invalid "sameSite" is dropped. A "priority" or
// "sourceScheme" outside its values throws std::invalid_argument; a record
// without "name" or "value" throws common::KeyError.
Json& format_cookie(Json& cookie);

// ---- the HTTP client's cookies ----

// A record of a cookie of the HTTP client, its attributes in the order
// version, name, value, port, port_specified, domain, domain_specified,
// domain_initial_dot, path, path_specified, secure, expires (none for a
// session cookie), discard, comment, comment_url.
Json cookie_to_dict(const http::Cookie& cookie);
// One record per cookie of a jar (a session's `cookies()`), in its order.
std::vector<Json> cookies_to_tuple(const std::vector<http::Cookie>& jar);

// Puts the cookies, in any form `cookies_to_tuple` takes, into the session's
// jar, one per record in order: name, value (none becomes "" in the record),
// version, port, domain, path, secure, expires (`expiry` in its place when
// present), discard, comment, comment_url and rest (a mapping of further
// attributes; "HttpOnly" among them makes the cookie HTTP-only) are taken,
// their keys compared without letter case; no other key. A record without a
// domain is bound to `host` alone (the address of the page it is set on), or,
// with no host given, to the host of the session's next request. Throws
// common::KeyError for a record without "name" or "value"; earlier records
// are set by then.
void set_session_cookies(http::Session& session, Json cookies, std::string_view host = {});
void set_session_cookies(http::Session& session, std::string_view cookies,
                         std::string_view host = {});

}  // namespace automation
