// What the two dual-mode kinds (the tab and the page that switch between a
// browser half and an HTTP half) share: the members both answer by mode,
// reading and switching the mode, the session half's address, the option
// set the session half is made from, and the cookie copies between halves.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "automation/base/base.h"
#include "automation/session/session_page.h"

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

// A dual-mode kind over the browser half `Browser` (the tab or the page
// kind) and the HTTP half: one `BasePage` under both. Each member below
// reads the mode once and calls its half's own implementation, so a lookup
// begun in one mode is carried out wholly by that mode's half; the kind
// adds what differs between the tab and the page (navigation, the switch
// itself, closing). Made only for the two browser kinds (dual_mode.cpp).
template <class Browser>
class DualMode : public SessionPage, public Browser {
 public:
  Found operator()(const Locator& locator, int index = 1,
                   std::optional<double> timeout = std::nullopt);
  // `_browser_url()` in "d", `_session_url()` in "s".
  std::optional<std::string> url() override;
  // Both modes: the tab's address, empty while the tab has no connection.
  std::optional<std::string> _browser_url() override;
  std::optional<std::string> title() override;
  // In "d" the page's HTML text, as `html()`: the browser half has no bytes.
  std::string raw_data() override;
  // In "d" "" while the browser half cannot give its HTML.
  std::string html() override;
  std::optional<Json> json() override;
  // Both modes: the session half's last response.
  std::shared_ptr<SessionResponse> response() override;
  // "d" or "s".
  std::string mode() const;
  std::optional<std::string> user_agent() override;
  // Both modes: the final address of the last response, empty when there is
  // none or its status is 400 to 599.
  std::optional<std::string> _session_url() override;
  // The browser half's base time-out in "d", the session half's in "s".
  double timeout() const override;

  // The timeout reaches the browser half only.
  Found ele(const Locator& locator, int index = 1,
            std::optional<double> timeout = std::nullopt) override;
  FoundList eles(const Locator& locator, std::optional<double> timeout = std::nullopt) override;
  Found s_ele(const Locator& locator = {}, int index = 1,
              std::optional<double> timeout = std::nullopt) override;
  FoundList s_eles(const Locator& locator, std::optional<double> timeout = std::nullopt) override;
  Lookup _find_elements(const Locator& locator, double timeout, std::optional<int> index,
                        bool relative, std::optional<bool> raise_err) override;

  CookiesList cookies(bool all_domains = false, bool all_info = false) override;
  std::vector<Json> _download_cookies() override;

  // Empty: the browser object's option set when it has one, else one read
  // from the configuration file.
  void _set_session_options(const SessionSource& source = {}) override;

  bool _d_mode() const { return d_mode_.load(); }

 protected:
  explicit DualMode(std::shared_ptr<Chromium> browser) : Browser(std::move(browser)) {}

  // Whether the browser half can give its HTML in "d".
  virtual bool _browser_html_ready() const { return true; }
  // The browser's cookies (and, with `copy_user_agent`, its user agent as
  // "User-Agent") into the session.
  void _copy_to_session(bool copy_user_agent);
  // The first step of a switch to "d": a stopped connection is attached
  // again (without any connection the tab id cannot be read: that raises),
  // and the page's address becomes the browser's.
  void _attach_browser_half();

  // True: browser mode. Read once by each dispatching member.
  std::atomic<bool> d_mode_{true};
};

}  // namespace automation
