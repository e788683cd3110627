// The dual-mode tab: a browser tab that can also work without the browser.
// In browser mode ("d") it is a tab object driving its target over DevTools;
// in session mode ("s") it fetches pages over an HTTP session of its own and
// parses them into static elements. Cookies and the browser's user agent are
// carried across at each switch.
//
//   auto tab = browser->new_tab("http://127.0.0.1:8000/login");
//   tab->ele("#user")->...;                 // the live page
//   tab->change_mode();                     // "s": the session gets the login cookies
//   tab->get("http://127.0.0.1:8000/list"); // over HTTP
//   for (const Found& a : tab->eles("tag:a")) ...;
//
// The object is one `BasePage` with both halves over it: the members that
// depend on the mode (reads, lookups, cookies: `DualMode`) read it once and
// call the half's own implementation, and what the halves call on the
// object (time-out, search, the call form, html, the address) comes back
// there, so a lookup begun in one mode is carried out wholly by that mode's
// half. Members the class does not name answer from
// the browser half, except `session()` and `encoding()`, which are the
// session half's: `session()` gives the session as it stands (null before
// the first switch to "s" or `post`) and makes none.
//
// The mode may be read and switched from any thread; the session half's
// requests run on the caller's thread.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "automation/browser/chromium_tab.h"
#include "automation/dual/dual_mode.h"
// `set()` hands out a complete type.
#include "automation/dual/dual_mode_setter.h"
#include "automation/session/session_page.h"

namespace automation {

class Chromium;
class MixTabSetter;

extern template class DualMode<ChromiumTab>;

class MixTab : public DualMode<ChromiumTab> {
 public:
  // The object of tab `tab_id`: a new dual-mode tab, or (while
  // Settings::singleton_tab_obj() is on) the object registered for the id,
  // whatever its kind, still in the mode it was left in. As
  // ChromiumTab::create otherwise.
  static std::shared_ptr<ChromiumTab> create(std::shared_ptr<Chromium> browser,
                                             const std::string& tab_id);

  // "<MixTab browser_id=... tab_id=...>"
  std::string to_string() const;
  std::string to_string() override { return std::as_const(*this).to_string(); }

  MixTabSetter& set();
  bool _opens_mix_tabs() const override { return true; }

  // ---- navigation ----
  // "d": the tab navigates; any request argument throws std::invalid_argument
  // (S_MODE_ONLY, detail ARGS naming them) before anything is sent. "s": an
  // HTTP GET with the request arguments, the time-out empty becoming
  // `timeouts().page_load`.
  bool get(const UrlArg& url, const GetOptions& options = {}, RequestArgs args = {});
  bool get(const UrlArg& url, bool show_errmsg, std::optional<int> retry,
           std::optional<double> interval, RequestArgs args) override;
  // An HTTP POST in either mode, neither switching nor navigating; in "d"
  // the browser's cookies and user agent go to the session first (the
  // session made before that). The time-out empty becomes
  // `timeouts().page_load`. The last response, or null.
  std::shared_ptr<SessionResponse> post(const UrlArg& url, const GetOptions& options = {},
                                        RequestArgs args = {});
  bool post(const UrlArg& url, bool show_errmsg, std::optional<int> retry,
            std::optional<double> interval, RequestArgs args) override;

  // ---- modes and cookies ----
  // Switches to `mode` ("d" or "s", any letter case), or to the other mode
  // when it is empty or names neither; nothing when it names the current
  // one. The mode changes first; then, to "d": a stopped connection is
  // re-attached and, when the session has a response, its cookies go to the
  // browser (`copy_cookies`) and its address opens in the tab (`go`); to
  // "s": the session is made when there is none, and when the tab has a
  // connection the browser's cookies and user agent go to the session and
  // the tab's http(s) address opens over HTTP. Neither half is closed.
  void change_mode(std::optional<std::string> mode = std::nullopt, bool go = true,
                   bool copy_cookies = true);
  // The tab's cookies (and its user agent as "User-Agent") into the
  // session; nothing without a session.
  void cookies_to_session(bool copy_user_agent = true);
  // The session's cookies of the last response's site into the browser;
  // nothing without a running connection.
  void cookies_to_browser();

  // Closes the tab (with `others`, every other tab instead) and, with
  // `session`, lets the session's connections go. The mode and the session
  // stay. It hides the session half's `close()` on purpose: `tab.close()`
  // closes the tab, while code that holds the tab as a `SessionPage` still
  // drops only the session, as it did.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Woverloaded-virtual"
#endif
  void close(bool others = false, bool session = false);
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

 protected:
  explicit MixTab(std::shared_ptr<Chromium> browser);
  std::unique_ptr<ChromiumBaseSetter> _make_set() override;

 private:
  // Makes the session (from the chosen option set) when there is none.
  void ensure_session();
  // A request's time-out: the one given, else the request arguments' own,
  // else `timeouts().page_load`.
  RequestArgs with_timeout(RequestArgs args, std::optional<double> timeout) const;
};

}  // namespace automation
