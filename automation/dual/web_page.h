// The dual-mode page: the page object that owns a browser (as DeveduvaZavu)
// and can also work without it, fetching pages over an HTTP session of its
// own. Both halves are live from construction; the mode decides which one
// answers. A login made in the browser carries over to HTTP mode and back:
//
//   auto made = WebPage::create("d", std::nullopt, options);
//   auto page = std::dynamic_pointer_cast<WebPage>(made);  // null: the browser has a DeveduvaZavu
//   page->get(server + "/login");                          // in the browser
//   page->change_mode();                                   // "s": cookies and user agent go along
//   page->get(server + "/account");                        // over HTTP, logged in
//   page->close_driver();                                  // the browser closes, HTTP goes on
//
// As in MixTab, each member that depends on the mode (`DualMode`) reads it
// once and calls its half's own implementation, and what the halves call on
// the page comes back there.
// Members the class does not name answer from the browser page, except
// `encoding()` and the request steps, which are the session half's.
#pragma once

#include <atomic>
#include <concepts>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "automation/browser/chromium_page.h"
#include "automation/dual/dual_mode.h"
// `set()` hands out a complete type.
#include "automation/dual/dual_mode_setter.h"
#include "automation/dual/mix_tab.h"
#include "automation/session/session_page.h"

namespace automation {

class WebPageSetter;

// Options of WebPage::post.
struct PostOptions {
  bool show_errmsg = false;          // raise the failure instead of giving it
  std::optional<int> retry{};        // empty: `retry_times`
  std::optional<double> interval{};  // empty: `retry_interval`
};

extern template class DualMode<DeveduvaZavu>;

class WebPage : public DualMode<DeveduvaZavu> {
 public:
  // The page object of the browser `chromium_options` leads to: the one
  // registered for that browser, whatever its kind (the arguments then
  // change nothing), else a new dual-mode page in `mode` ("d" or "s", any
  // letter case) with both halves, whose browser base time-out (shared with
  // the browser) becomes `timeout` when given and whose session comes from
  // `session_or_options` (empty: the browser object's option set, else one
  // read from the configuration file). A bad mode throws
  // std::invalid_argument (INCORRECT_VAL_) before any browser is reached or
  // anything registered.
  static std::shared_ptr<DeveduvaZavu> create(std::string_view mode = "d",
                                              std::optional<double> timeout = std::nullopt,
                                              const AddrOrOpts& chromium_options = {},
                                              const SessionSource& session_or_options = {});

  // "<WebPage browser_id=... tab_id=...>"; BrowserConnectError once the
  // browser half is closed.
  std::string to_string() const;
  std::string to_string() override { return std::as_const(*this).to_string(); }

  WebPageSetter& set();

  // The session, made first when there is none.
  std::shared_ptr<http::Session> session() override;

  // ---- navigation ----
  // "d": the browser page navigates (request arguments are not used). "s":
  // an HTTP GET, the time-out empty becoming `timeouts().page_load` while
  // the browser half is present, else the session's time-out.
  bool get(const UrlArg& url, const GetOptions& options = {}, RequestArgs args = {});
  bool get(const UrlArg& url, bool show_errmsg, std::optional<int> retry,
           std::optional<double> interval, RequestArgs args) override;
  // An HTTP POST in either mode; in "d" the browser's cookies and user agent
  // go to the session first. The last response, or null.
  std::shared_ptr<SessionResponse> post(const UrlArg& url, const PostOptions& options = {},
                                        RequestArgs args = {});
  bool post(const UrlArg& url, bool show_errmsg, std::optional<int> retry,
            std::optional<double> interval, RequestArgs args) override;

  // ---- modes and cookies ----
  // As MixTab::change_mode, with the presence flags: a switch to "d" marks
  // the browser half present (and needs a connection, else
  // BrowserConnectError), a switch to "s" the session half; to "s" with
  // `go`, a running browser half's address is fetched over HTTP and a failed
  // fetch throws common::ConnectionError (S_MODE_GET_FAILED), the mode being
  // "s" by then.
  void change_mode(std::optional<std::string> mode = std::nullopt, bool go = true,
                   bool copy_cookies = true);
  // Nothing while the session half is absent.
  void cookies_to_session(bool copy_user_agent = true);
  // Nothing while the browser half is absent.
  void cookies_to_browser();

  // ---- tabs: the dual-mode kind ----
  std::shared_ptr<ChromiumTab> get_tab(std::optional<TabRef> id_or_num = std::nullopt,
                                       const TabQuery& query = {});
  std::string get_tab_id(std::optional<TabRef> id_or_num = std::nullopt,
                         const TabQuery& query = {});
  std::vector<std::shared_ptr<ChromiumTab>> get_tabs(const TabQuery& query = {});
  std::vector<std::string> get_tab_ids(const TabQuery& query = {});
  std::shared_ptr<MixTab> new_tab(const NewTabOptions& options = {});
  template <class Url>
  requires std::convertible_to<const Url&, std::string_view> std::shared_ptr<MixTab> new_tab(
      const Url& url) {
    return new_tab(NewTabOptions{.url = std::string(std::string_view(url))});
  }

  // ---- closing ----
  // Goes on in "s" without the browser: switches (cookies along; the
  // browser's http(s) address fetched, an error of that leaving the browser
  // open), then closes the browser. A second call does nothing.
  void close_driver();
  // Goes on in "d" without the session: switches (cookies along, the last
  // response's address opened), then drops the session. A second call does
  // nothing.
  void close_session();
  // Closes the page's tab (while the browser half is present) and lets the
  // session's connections go; flags and mode stay.
  void close() override;
  // Drops the session, then quits the browser (forcing by default); a
  // second call does nothing.
  void quit(double timeout = 5, bool force = true, bool del_data = false);

  bool _has_driver() const { return has_driver_.load(); }
  bool _has_session() const { return has_session_.load(); }

 protected:
  explicit WebPage(std::shared_ptr<Chromium> browser);
  std::unique_ptr<ChromiumBaseSetter> _make_set() override;
  // In "d" "" while the browser half is closed.
  bool _browser_html_ready() const override;

 private:
  bool browser_half_running() const;

  // Whether each half may be used; cleared when it is closed.
  std::atomic<bool> has_driver_{false};
  std::atomic<bool> has_session_{false};
};

}  // namespace automation
