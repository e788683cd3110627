// What the two dual-mode kinds (the tab and the page that switch between a
// browser half and an HTTP half) share: reading and switching the mode, the
// session half's address, and the option set the session half is made from.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "automation/base/base.h"

namespace automation {

class Chromium;
class ChromiumBase;
class SessionPage;
class SessionOptions;
class SessionResponse;
struct RequestArgs;

// The final address of `response` when it counts as a response (status not
// 400 to 599); empty otherwise.
std::optional<std::string> usable_url(const std::shared_ptr<SessionResponse>& response);

// The names of the request arguments `args` carries, joined by ", "; empty
// when it carries none.
std::string request_arg_names(const RequestArgs& args);

// Whether `source` is the empty choice (neither an option set, a session,
// nor a false read-file flag).
bool is_no_source(const SessionSource& source);

// The option set a dual-mode object on `browser` takes by default: the
// browser object's own when it has one (that same object), else a new one
// read from the configuration file.
std::shared_ptr<SessionOptions> browser_session_options(const Chromium& browser);

// The mode switch's first step. `mode` lower-cased names "d" or "s": when
// that is the current mode, nothing changes and the result is empty;
// otherwise (any other text or none too) the flag is toggled, in one step
// against a switch on another thread, and the result is the new mode
// (true: "d").
std::optional<bool> switch_mode(std::atomic<bool>& d_mode, const std::optional<std::string>& mode);

// The mode text lower-cased.
std::string lower_mode(std::string_view mode);

// The cookie copies of a mode switch. Each cookie crosses whole: path,
// secure, HTTP-only, expiry (none for a session cookie), SameSite, and
// whether it is for its host alone (a domain without a leading "."), so a
// login made in one half is the same login in the other, still hidden from
// page scripts and still ending when it ended.
//
// The tab's cookies for its page (what `ChromiumBase::cookies` lists) into
// `page`'s session; nothing without a session.
void browser_cookies_to_session(ChromiumBase& tab, SessionPage& page);
// The session cookies `page` lists for its site into the browser for `tab`;
// one without a domain gets the tab's, as `set_tab_cookies` derives it.
void session_cookies_to_browser(SessionPage& page, ChromiumBase& tab);

}  // namespace automation
