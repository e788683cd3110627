// The cookie units behind `set().cookies()` of the browser object and of
// tabs: calling one puts cookies into the browser, `remove` deletes one
// cookie of a tab's browser, `clear` deletes them all.
//
//   browser->set().cookies()("a=1; domain=127.0.0.1");
//   tab->set().cookies()(Json{{"name", "a"}, {"value", "1"}});
//   tab->set().cookies().remove("a");
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace automation {

class Chromium;
class ChromiumBase;

// The browser object's unit: one "Storage.setCookies" for all cookies given,
// each of which must name its domain or URL.
class BrowserCookiesSetter {
 public:
  explicit BrowserCookiesSetter(Chromium& owner) : browser_(&owner) {}
  virtual ~BrowserCookiesSetter() = default;
  BrowserCookiesSetter(const BrowserCookiesSetter&) = delete;
  BrowserCookiesSetter& operator=(const BrowserCookiesSetter&) = delete;

  // Cookies in any form the cookie helpers take ("a=1; domain=h", records).
  virtual void operator()(const Json& cookies);
  virtual void operator()(std::string_view cookies);
  void operator()(const char* cookies) { (*this)(std::string_view(cookies)); }
  void operator()(const std::string& cookies) { (*this)(std::string_view(cookies)); }
  // Every cookie of the browser goes.
  virtual void clear();

 protected:
  BrowserCookiesSetter() = default;

 private:
  Chromium* browser_ = nullptr;  // the owner; none in the tab kinds
};

// Which cookies `remove` deletes: empty members are not sent; with neither a
// URL nor a domain that is not empty, the tab's address is the URL.
struct CookieTarget {
  std::optional<std::string> url{};
  std::optional<std::string> domain{};
  std::optional<std::string> path{};
};

// A tab's (or page's, or frame's) unit: cookies one at a time through the
// tab's connection, a cookie without a domain tried under the domains the
// tab's address gives until the browser lists it.
class CookiesSetter : public BrowserCookiesSetter {
 public:
  explicit CookiesSetter(ChromiumBase& owner) : _owner(owner) {}

  void operator()(const Json& cookies) override;
  void operator()(std::string_view cookies) override;
  using BrowserCookiesSetter::operator();
  // NEED_DOMAIN (std::invalid_argument, nothing sent) when the URL is the
  // tab's and that is not an http(s) address.
  virtual void remove(std::string_view name, const CookieTarget& target = {});
  void clear() override;

 protected:
  ChromiumBase& _owner;
};

}  // namespace automation
