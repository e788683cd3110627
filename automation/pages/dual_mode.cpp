/*
 * Supports pages that work both through a browser tab and through an HTTP session: it switches
 * between the two modes, picks session options and copies cookies either way. Each cookie passes
 * through a converter, since the browser's JSON records and the HTTP jar's cookies differ in how
 * they hold expiry, SameSite and host.
 */
#include "automation/pages/dual_mode.h"

#include "automation/configs/session_options.h"
#include "automation/pages/chromium.h"
#include "automation/pages/chromium_base.h"
#include "automation/pages/session_page.h"

namespace automation {

std::optional<std::string> usable_url(const std::shared_ptr<SessionResponse>& response) {
  if (!response || !response->ok()) return std::nullopt;
  return response->url();
}

// Lists the arguments that were given, in the fixed order below: `json` and `params` together give
// "params, json".
std::string request_arg_names(const RequestArgs& args) {
  std::string names;
  auto add = [&](bool given, const char* name) {
    if (!given) return;
    if (!names.empty()) names += ", ";
    names += name;
  };
  add(args.headers.has_value(), "headers");
  add(args.timeout.given(), "timeout");
  add(args.params.has_value(), "params");
  add(args.data.has_value(), "data");
  add(args.form.has_value(), "form");
  add(!args.files.empty(), "files");
  add(args.json.has_value(), "json");
  add(args.auth.has_value(), "auth");
  add(args.allow_redirects.has_value(), "allow_redirects");
  add(args.max_redirects.has_value(), "max_redirects");
  return names;
}

// Turning off `read_file` alone already counts as naming a source.
bool is_no_source(const SessionSource& source) {
  return !source.options() && !source.session() && source.read_file();
}

std::shared_ptr<SessionOptions> browser_session_options(const Chromium& browser) {
  if (auto own = browser._session_options()) return own;
  return std::make_shared<SessionOptions>(true);
}

std::string lower_mode(std::string_view mode) {
  std::string out(mode);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Returns the new mode, true for "d", or empty when the wanted mode is already on. No mode, or any
// text other than "d" and "s", toggles: from true, "S" gives false, and a second "S" gives empty.
std::optional<bool> switch_mode(std::atomic<bool>& d_mode, const std::optional<std::string>& mode) {
  const std::string wanted = mode ? lower_mode(*mode) : std::string();
  bool current = d_mode.load();
  for (;;) {
    if ((wanted == "d" && current) || (wanted == "s" && !current)) return std::nullopt;
    // A failed exchange reloads `current`, so the request is checked again against what another
    // thread has just set.
    if (d_mode.compare_exchange_weak(current, !current)) return !current;
  }
}

// ---- cookies across the halves ----

namespace {

// DevTools and the HTTP jar write SameSite differently; the browser takes
// only these three.
std::optional<std::string> same_site_of(std::string_view text) {
  const std::string lower = lower_mode(text);
  if (lower == "lax") return "Lax";
  if (lower == "strict") return "Strict";
  if (lower == "none") return "None";
  return std::nullopt;
}

http::Cookie from_browser(const Json& record) {
  http::Cookie c;
  c.name = record.value("name", "");
  c.value = record.value("value", "");
  c.domain = record.value("domain", "");
  c.path = record.value("path", "/");
  c.secure = record.value("secure", false);
  c.http_only = record.value("httpOnly", false);
  const Json& expires = record.contains("expires") ? record["expires"] : Json();
  // Session cookies and expiries of zero or less keep the jar's default expiry; fractions of a
  // second are cut off.
  if (!record.value("session", false) && expires.is_number() && expires.get<double>() > 0)
    c.expires = static_cast<std::int64_t>(expires.get<double>());
  if (record.contains("sameSite") && record["sameSite"].is_string())
    if (auto same = same_site_of(record["sameSite"].get<std::string>()))
      c.rest.emplace_back("SameSite", *same);
  return c;
}

Json to_browser(const http::Cookie& c) {
  Json record{{"name", c.name},
              {"value", c.value},
              {"path", c.path},
              {"secure", c.secure},
              {"httpOnly", c.http_only}};
  // Left out when not positive, which makes it a session cookie in the browser.
  if (c.expires > 0) record["expires"] = c.expires;
  for (const auto& [name, value] : c.rest)
    if (value && lower_mode(name) == "samesite")
      if (auto same = same_site_of(*value)) record["sameSite"] = *same;
  // A domain makes the browser's cookie one for the subdomains too; an
  // address keeps it for its host alone.
  if (c.domain.starts_with('.'))
    record["domain"] = c.domain;
  else if (!c.domain.empty())
    record["url"] = std::string(c.secure ? "https://" : "http://") + c.domain + c.path;
  return record;
}

}  // namespace

void browser_cookies_to_session(ChromiumBase& tab, SessionPage& page) {
  const std::shared_ptr<http::Session> session = page.session();
  if (!session) return;
  // The qualified call bypasses any override of `cookies` in a derived page, so the records come
  // from the browser half whatever the mode.
  for (const Json& record : tab.ChromiumBase::cookies(false, true))
    session->set_cookie(from_browser(record));
}

void session_cookies_to_browser(SessionPage& page, ChromiumBase& tab) {
  for (const http::Cookie& c : page._site_cookies()) {
    Json record = to_browser(c);
    // Without a domain the record names no host, so it goes through `set_tab_cookies` with the
    // tab; the others are complete enough for the direct command.
    if (c.domain.empty())
      set_tab_cookies(tab, Json::array({std::move(record)}));
    else
      tab._run_cdp_loaded("Network.setCookie", record);
  }
}

}  // namespace automation
