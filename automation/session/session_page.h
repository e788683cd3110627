// The page of HTTP mode: loads addresses and local files through an HTTP
// session instead of a browser, keeps the last response, and answers lookups
// by parsing the response text into static elements.
//
//   auto page = SessionPage::create();
//   if (page->get("http://127.0.0.1:8080/list")) {
//     for (const Found& a : page->eles("tag:a")) std::cout << a->attr("href").value_or("");
//   }
//
// Requests run on the calling thread and block it, pauses between retries
// included. Several threads may send on one page's session at once; the
// page's own last response and address are locked, so reading them while
// another thread sends is safe, though which request they show is not fixed.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "automation/base/base.h"
#include "automation/functions/cookies.h"
#include "common/json.h"
#include "http/client.h"

namespace automation {

class SessionPageSetter;

// A request's time limit: absent (the page's `timeout`), none (no limit), or
// seconds.
class RequestTimeout {
 public:
  RequestTimeout() = default;
  RequestTimeout(std::nullptr_t) : given_(true) {}
  RequestTimeout(double seconds) : given_(true), seconds_(seconds) {}
  bool given() const { return given_; }
  const std::optional<double>& seconds() const { return seconds_; }

 private:
  bool given_ = false;
  std::optional<double> seconds_;
};

// One file part of a multipart body.
struct FormFile {
  std::string name{};      // the form field
  std::string filename{};  // as the server is told it
  std::string content{};   // the bytes
  std::string content_type = "application/octet-stream";
};

// What a request of the page may carry besides its address; every member may
// be left out.
struct RequestArgs {
  // A mapping of names to values (a null or "" value for "Referer" or "Host"
  // keeps that header from being filled in), or raw "Name: value" lines.
  std::optional<Json> headers{};
  RequestTimeout timeout{};
  // Added to the query: name -> value.
  std::optional<Json> params{};
  // Bodies (for `post`), the first present one wins: raw bytes, a form
  // (name -> value, sent url-encoded, or with `files` as multipart), JSON.
  std::optional<std::string> data{};
  std::optional<Json> form{};
  std::vector<FormFile> files{};
  std::optional<Json> json{};
  std::optional<http::Auth> auth{};
  std::optional<bool> allow_redirects{};
  std::optional<int> max_redirects{};
};

// What a request got: the client's response with the encoding its text is
// decoded with.
class SessionResponse {
 public:
  explicit SessionResponse(http::Response raw) : raw_(std::move(raw)) {}
  int status() const { return raw_.status; }
  const std::string& url() const { return raw_.url; }
  const http::Headers& headers() const { return raw_.headers; }
  const std::string& content() const { return raw_.body; }
  // Its truth: the status is not in 400 to 599.
  bool ok() const { return raw_.status < 400 || raw_.status > 599; }
  // Empty: the text is decoded with the detected encoding.
  std::optional<std::string> encoding() const;
  void set_encoding(std::optional<std::string> encoding);
  // The encoding detected from the bytes.
  std::string apparent_encoding() const;
  // The body as UTF-8 text.
  std::string text() const;

 private:
  http::Response raw_;
  mutable std::mutex mutex_;  // guards encoding_
  std::optional<std::string> encoding_;
};

// The encoding a response gets from its headers and body when none is
// forced: the content-type's charset; for HTML without one, the body's meta
// tag, else the detected one; for JSON UTF-8, other text ISO-8859-1;
// otherwise none (detected when the text is read).
std::optional<std::string> response_charset(const SessionResponse& response);

// Whether `name` is a key of `kwargs` or of `headers`, letter case aside.
bool check_headers(const Json& kwargs, const http::Headers& headers, std::string_view name);

class SessionPage;

// The host a cookie set on `page` without a domain belongs to: that of the
// page's address over HTTP; empty while it has none (a local file is none),
// so that the session's next request gives it its host.
std::string session_cookie_host(SessionPage& page);

class SessionPage : public virtual BasePage {
 public:
  // `source`: an option set, a session, or a read-file flag (Part of
  // `SessionSource`); `timeout` in place of the option set's.
  static std::shared_ptr<SessionPage> create(const SessionSource& source = {},
                                             std::optional<double> timeout = std::nullopt);
  ~SessionPage() override;

  // "<SessionPage url=...>"
  virtual std::string to_string();

  double timeout() const override;
  std::optional<std::string> title() override;
  std::optional<std::string> url() override;
  virtual std::optional<std::string> _session_url();
  // The body of an ok response; empty otherwise.
  virtual std::string raw_data();
  // The decoded body of an ok response; empty otherwise.
  std::string html() override;
  // The body parsed as JSON whatever the status; empty when there is none or
  // it does not parse.
  std::optional<Json> json() override;
  // The "user-agent" page header, or "".
  std::optional<std::string> user_agent() override;
  std::shared_ptr<http::Session> session() override;
  virtual std::shared_ptr<SessionResponse> response();
  std::optional<std::string> encoding() const;
  SessionPageSetter& set();

  // Loads `url` ("file:///" at its start dropped; a local file is read
  // whole). With `show_errmsg` a failure after the retries throws; otherwise
  // false. True when an ok response with a body came.
  virtual bool get(const UrlArg& url, bool show_errmsg = false,
                   std::optional<int> retry = std::nullopt,
                   std::optional<double> interval = std::nullopt, RequestArgs args = {});
  virtual bool post(const UrlArg& url, bool show_errmsg = false,
                    std::optional<int> retry = std::nullopt,
                    std::optional<double> interval = std::nullopt, RequestArgs args = {});

  Found ele(const Locator& locator, int index = 1,
            std::optional<double> timeout = std::nullopt) override;
  FoundList eles(const Locator& locator, std::optional<double> timeout = std::nullopt) override;
  // No locator: the root of the parsed page.
  Found s_ele(const Locator& locator = {}, int index = 1,
              std::optional<double> timeout = std::nullopt) override;
  FoundList s_eles(const Locator& locator, std::optional<double> timeout = std::nullopt) override;
  // No defaults here: the public lookups carry them, and a page kind that
  // combines both halves overrides this with one signature.
  Lookup _find_elements(const Locator& locator, double timeout, std::optional<int> index,
                        bool relative, std::optional<bool> raise_err) override;

  // The session's cookies; unless `all_domains` or the page has no address,
  // only those whose domain contains the registrable domain of the address
  // as text (so its sub-domains too) or is empty. `all_info` keeps every
  // field, else name, value and domain.
  virtual CookiesList cookies(bool all_domains = false, bool all_info = false);
  // The session's cookies that `cookies` lists, as the jar holds them.
  std::vector<http::Cookie> _site_cookies(bool all_domains = false);
  // Those of the address' registrable domain, with all their attributes.
  std::vector<Json> _download_cookies() override { return cookies(false, true); }
  // Drops the session; the page makes no new one.
  virtual void close();

  // Request internals, shared with the dual-mode kinds.
  bool _s_connect(const UrlArg& url, std::string_view mode, bool show_errmsg,
                  std::optional<int> retry, std::optional<double> interval, RequestArgs args);
  std::shared_ptr<SessionResponse> _make_response(const std::string& url, std::string_view mode,
                                                  int retry, double interval, bool show_errmsg,
                                                  RequestArgs args);

  // Fields shared with the setter and the dual-mode kinds.
  void _set_timeout(std::optional<double> seconds);
  void _set_encoding(std::optional<std::string> encoding);
  void _set_response(std::shared_ptr<SessionResponse> response);
  // A new header mapping of the page's own.
  void _set_headers(http::Headers headers);
  // Sets one header in the page's mapping, shared or not.
  void _set_header(std::string_view name, std::string_view value);

 protected:
  SessionPage();
  void _init(const SessionSource& source, std::optional<double> timeout);
  void _s_set_runtime_settings();

  mutable std::mutex _page_mutex;  // guards the fields below
  std::shared_ptr<SessionResponse> _response;
  std::unique_ptr<SessionPageSetter> _set;
  std::optional<std::string> _encoding;
  std::optional<double> _timeout = 10;
};

}  // namespace automation
