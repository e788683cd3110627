// The setting and cookie units of the dual-mode tab and page: each setting
// goes to the half (or halves) the owner's state names, the browser half
// through the tab's own setter operations, the HTTP half through a
// `SessionPageSetter` over the same owner.
//
//   tab->set().headers({{"X-Token", "t"}});  // the session's and the tab's
//   page->set().cookies()("a=1; domain=127.0.0.1");  // the mode's jar
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "automation/browser/chromium_setter.h"
#include "automation/session/session_page_setter.h"
#include "automation/units/cookies_setter.h"
#include "common/json.h"

namespace automation {

class ChromiumBase;
class MixTab;
class SessionPage;
class WebPage;

// What the cookie units of both dual-mode kinds share: each call goes to the
// browser, to the session's jar, or nowhere, as the kind's `side()` says at
// that call.
class DualModeCookiesSetter : public CookiesSetter {
 public:
  void operator()(const Json& cookies) override;
  void operator()(std::string_view cookies) override;
  using CookiesSetter::operator();
  // In the jar, std::invalid_argument (D_MODE_ONLY) for a non-empty URL,
  // domain or path: the jar loses every cookie of the name.
  void remove(std::string_view name, const CookieTarget& target = {}) override;
  void clear() override;

 protected:
  enum class Side { browser, session, none };
  DualModeCookiesSetter(ChromiumBase& browser_half, SessionPage& session_half)
      : CookiesSetter(browser_half), session_half_(session_half) {}
  virtual Side side() const = 0;

 private:
  SessionPage& session_half_;
};

// The cookie unit of a dual-mode tab: the browser in "d" while the tab's
// connection runs, the session's jar in "s" once the session exists,
// nothing otherwise.
class MixTabCookiesSetter : public DualModeCookiesSetter {
 public:
  explicit MixTabCookiesSetter(MixTab& owner);

 private:
  Side side() const override;
  MixTab& tab_;
};

// The cookie unit of a dual-mode page: the browser in "d" while the browser
// half is present, the session's jar in "s" while the session half is,
// nothing otherwise.
class WebPageCookiesSetter : public DualModeCookiesSetter {
 public:
  explicit WebPageCookiesSetter(WebPage& owner);

 private:
  Side side() const override;
  WebPage& page_;
};

// The setting unit of a dual-mode tab: headers and user agent go to the
// session when it exists, then to the tab while its connection runs (both,
// one or neither); the session gets no `platform`.
class MixTabSetter : public TabSetter {
 public:
  explicit MixTabSetter(MixTab& owner);

  MixTabCookiesSetter& cookies() override;
  void headers(const Json& headers);
  void headers(std::string_view headers);
  void headers(const char* headers) { this->headers(std::string_view(headers)); }
  void user_agent(std::string_view ua, std::optional<std::string> platform = std::nullopt);
  // The tab's time-outs; `base` is the session's request time-out too.
  void timeouts(std::optional<double> base = std::nullopt,
                std::optional<double> page_load = std::nullopt,
                std::optional<double> script = std::nullopt);

 private:
  bool has_session() const;
  bool has_connection() const;
  MixTab& tab_;
  SessionPageSetter _session_setter;
};

// The setting unit of a dual-mode page: headers and user agent go to the
// session in "s", to the browser in "d"; everything else is the browser page
// setter's (its `timeouts` reaches the browser half only).
class WebPageSetter : public DeveduvaZavuSetter {
 public:
  explicit WebPageSetter(WebPage& owner);

  WebPageCookiesSetter& cookies() override;
  void headers(const Json& headers);
  void headers(std::string_view headers);
  void headers(const char* headers) { this->headers(std::string_view(headers)); }
  void user_agent(std::string_view ua, std::optional<std::string> platform = std::nullopt);

 private:
  WebPage& page_;
  SessionPageSetter _session_setter;
};

}  // namespace automation
