/*
 * Sets, deletes and clears cookies, with one unit working on the whole browser and one on a tab.
 * Setting takes Json or text and passes it to helper functions, while deleting and clearing are
 * sent as browser commands directly.
 */
#include "automation/units/cookies_setter.h"

#include <stdexcept>

#include "automation/browser/browser_cookies.h"
#include "automation/browser/chromium_object.h"
#include "automation/functions/cookies.h"
#include "automation/functions/settings.h"
#include "automation/functions/texts.h"
#include "automation/functions/texts_keys.h"
#include "automation/tab/chromium_base.h"

namespace automation {

void BrowserCookiesSetter::operator()(const Json& cookies) {
  set_browser_cookies(*browser_, cookies);
}

void BrowserCookiesSetter::operator()(std::string_view cookies) {
  set_browser_cookies(*browser_, cookies);
}

void BrowserCookiesSetter::clear() { browser_->_run_cdp("Storage.clearCookies"); }

void CookiesSetter::operator()(const Json& cookies) { set_tab_cookies(_owner, cookies); }

void CookiesSetter::operator()(std::string_view cookies) { set_tab_cookies(_owner, cookies); }

void CookiesSetter::remove(std::string_view name, const CookieTarget& target) {
  Json args = {{"name", std::string(name)}};
  if (target.url) args["url"] = *target.url;
  if (target.domain) args["domain"] = *target.domain;
  // An empty url or domain does not tell where the cookie belongs, so the tab's own address is
  // used then.
  const bool has_url = target.url && !target.url->empty();
  const bool has_domain = target.domain && !target.domain->empty();
  if (!has_url && !has_domain) {
    const std::string url = _owner.url().value_or("");
    // Covers http and https alike. A tab on about:blank has no site to take, so the caller must
    // name one.
    if (!url.starts_with("http")) {
      const Texts& t = Settings::_lang();
      throw std::invalid_argument(t.join({t.get(txt::NEED_DOMAIN)}));
    }
    args["url"] = url;
  }
  if (target.path) args["path"] = *target.path;
  _owner._run_cdp("Network.deleteCookies", std::move(args));
}

void CookiesSetter::clear() { _owner._run_cdp("Network.clearBrowserCookies"); }

}  // namespace automation
