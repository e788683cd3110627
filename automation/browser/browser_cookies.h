// Cookies put into a browser: all at once through the browser's own
// connection, or one at a time through a tab, in any form the cookie helpers
// of automation/functions/cookies.h take.
#pragma once

#include <string_view>

#include "automation/functions/cookies.h"
#include "common/json.h"

namespace automation {

class Chromium;
class ChromiumBase;

// Every cookie, in any form `cookies_to_tuple` takes, in one
// "Storage.setCookies" of the browser's own connection. A record without a
// "domain" or "url" key throws std::invalid_argument (NEED_DOMAIN2, the
// record's value masked) before anything is sent.
void set_browser_cookies(Chromium& browser, const Json& cookies);
void set_browser_cookies(Chromium& browser, std::string_view cookies);

// The cookies one at a time through the tab: a "__Host-" cookie at once; one
// with a domain under that domain, through the browser when the tab does not
// then list it; one without a domain (or whose domain attempt failed) under
// each tail of the tab's host name in turn, longest first, until the browser
// lists it. DOMAIN_NOT_SET (std::invalid_argument, the value masked) when a
// domain must be derived and the tab's address is not an http(s) one.
void set_tab_cookies(ChromiumBase& page, const Json& cookies);
void set_tab_cookies(ChromiumBase& page, std::string_view cookies);

// Whether the browser holds a cookie of the record's name and value, and of
// its domain when the record has one; compared exactly.
bool is_cookie_in_driver(ChromiumBase& page, const Json& cookie);

}  // namespace automation
