// Cookies into a running browser: all at once through the browser object, or
// one at a time through a tab, deriving the domain from the tab's address.
#include <exception>
#include <stdexcept>

#include "automation/browser/browser_cookies.h"
#include "automation/browser/chromium_object.h"
#include "automation/browser/chromium_setter.h"
#include "automation/functions/cookies.h"
#include "automation/functions/settings.h"
#include "automation/functions/suffixes.h"
#include "automation/functions/texts.h"
#include "automation/functions/texts_keys.h"
#include "automation/tab/chromium_base.h"
#include "automation/units/browser_link.h"

namespace automation {

namespace {

// A record shown in an error, for finding it: its value is a secret.
common::Value masked(const Json& record) {
  Json shown = record;
  // The caller's record keeps its real value because only this copy is changed. A record with no
  // "value" key gains none, so the error still shows that it was missing.
  if (shown.contains("value")) shown["value"] = "***";
  return common::Value(shown);
}

// Checks and formats the whole list before the single command goes out, so one record that is
// refused means no cookie of the list is set.
void browser_cookies(BrowserLink& browser, const std::vector<Json>& records) {
  Json prepared = Json::array();
  for (Json record : records) {
    // Only the presence of a key counts here: a record whose "domain" is an empty string passes.
    if (!record.contains("domain") && !record.contains("url")) {
      const Texts& t = Settings::_lang();
      throw std::invalid_argument(t.join({t.get(txt::NEED_DOMAIN2)}, {{"cookie", masked(record)}}));
    }
    prepared.push_back(std::move(format_cookie(record)));
  }
  browser._run_cdp("Storage.setCookies", {{"cookies", std::move(prepared)}});
}

// The candidate domains of a host, longest first: for "a.b.x.com" a.b.x.com,
// .b.x.com, b.x.com, .x.com, x.com.
std::vector<std::string> candidate_domains(const std::string& host) {
  const HostParts parts = split_host(host);
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = parts.subdomain.find('.', start);
    // With no further dot, the count is npos minus start, which substr cuts to the rest of the
    // string. An empty subdomain still yields one empty piece.
    pieces.push_back(parts.subdomain.substr(start, dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  pieces.push_back(parts.suffix.empty() ? parts.domain : parts.domain + "." + parts.suffix);
  // The dots become elements of their own, so that a tail can start at a dot or just after it. For
  // a.b.x.com the pieces a, b, x.com become a, ".", b, ".", x.com, whose five tails are the
  // candidates. For plain x.com the empty first piece gives .x.com twice, then x.com.
  std::vector<std::string> joined{pieces.front()};
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    joined.emplace_back(".");
    joined.push_back(pieces[i]);
  }
  std::vector<std::string> candidates;
  for (std::size_t i = 0; i < joined.size(); ++i) {
    std::string tail;
    for (std::size_t j = i; j < joined.size(); ++j) tail += joined[j];
    candidates.push_back(std::move(tail));
  }
  return candidates;
}

// Takes the record by value, since the name, url and domain are rewritten along the way.
void tab_cookie(ChromiumBase& page, Json record) {
  format_cookie(record);
  const std::string name = record.value("name", "");
  // Browsers accept the "__Host-" prefix only on a cookie without a Domain attribute, so this case
  // is settled before any domain is derived.
  if (name.starts_with("__Host-")) {
    const std::string url = page.url().value_or("");
    if (!url.starts_with("http")) {
      // Without an http address to bind the cookie to, the prefix is exchanged: "__Host-id"
      // becomes "__Secure-id".
      record["name"] = "__Secure-" + name.substr(7);
    } else {
      record["url"] = url;
    }
    page._run_cdp_loaded("Network.setCookie", record);
    return;
  }
  if (record.contains("domain") && record["domain"].is_string() &&
      !record["domain"].get_ref<const std::string&>().empty()) {
    try {
      page._run_cdp_loaded("Network.setCookie", record);
      if (!is_cookie_in_driver(page, record)) {
        // The browser-level connection sets what the tab's own refused.
        const std::shared_ptr<BrowserLink>& browser = page.browser();
        if (!browser) throw std::logic_error("tab without a browser object");
        // The domain is already present, so the check in browser_cookies passes. The result is not
        // looked up again; only an exception leads on to the derived domains.
        browser_cookies(*browser, cookies_to_tuple(record));
      }
      return;
    } catch (const std::exception&) {
      // Any ordinary failure falls through to the derived domains.
    }
  }
  const std::string url = page._browser_url().value_or("");
  if (!url.starts_with("http")) {
    const Texts& t = Settings::_lang();
    throw std::invalid_argument(t.join({t.get(txt::DOMAIN_NOT_SET)}, {{"cookie", masked(record)}}));
  }
  for (const std::string& domain : candidate_domains(url_host(url))) {
    // Replaces any domain that failed above, and makes the lookup below compare the domain too.
    record["domain"] = domain;
    page._run_cdp_loaded("Network.setCookie", record);
    if (is_cookie_in_driver(page, record)) return;
  }
}

}  // namespace

void set_browser_cookies(Chromium& browser, const Json& cookies) {
  browser_cookies(browser, cookies_to_tuple(cookies));
}

void set_browser_cookies(Chromium& browser, std::string_view cookies) {
  browser_cookies(browser, cookies_to_tuple(cookies));
}

// The input is converted in full before the first cookie is sent. An exception from one record
// stops the rest, while the cookies set before it stay.
void set_tab_cookies(ChromiumBase& page, const Json& cookies) {
  for (Json& record : cookies_to_tuple(cookies)) tab_cookie(page, std::move(record));
}

void set_tab_cookies(ChromiumBase& page, std::string_view cookies) {
  for (Json& record : cookies_to_tuple(cookies)) tab_cookie(page, std::move(record));
}

bool is_cookie_in_driver(ChromiumBase& page, const Json& cookie) {
  const Json name = cookie.value("name", Json());
  const Json value = cookie.value("value", Json());
  // A "domain" key that holds null or an empty string still takes part in the comparison; only a
  // missing key matches any domain.
  const bool with_domain = cookie.contains("domain");
  const Json domain = cookie.value("domain", Json());
  for (const Json& listed : page.cookies(true)) {
    if (listed.value("name", Json()) != name || listed.value("value", Json()) != value) continue;
    // The leading dot counts: ".x.com" does not match a listed "x.com".
    if (!with_domain || listed.value("domain", Json()) == domain) return true;
  }
  return false;
}

}  // namespace automation
