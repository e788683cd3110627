// The project's HTTP client: sessions over libcurl that speak http and https only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "http/headers.h"

namespace http {

enum class ErrorKind {
  connect,             // no connection: refused, unreachable, host name not resolved
  timeout,             // the connect limit or the per-read limit passed
  too_many_redirects,  // more redirects than `max_redirects`
  bad_scheme,          // the URL, or a redirect, is not http or https
  other,               // anything else: TLS failure, broken transfer, bad URL or header text
};

// A request that got no complete response.
class RequestError : public std::runtime_error {
 public:
  RequestError(ErrorKind kind, const std::string& message)
      : std::runtime_error(message), kind_(kind) {}
  ErrorKind kind() const noexcept { return kind_; }

 private:
  ErrorKind kind_;
};

// What a request got back.
struct Response {
  int status = 0;
  std::string url;   // after redirects
  Headers headers;   // of the last response only
  std::string body;  // content encodings removed; empty when streamed to `on_chunk`
};

// Proxy per URL scheme ("http://host:port", "socks5://host:port", ...); empty goes direct.
struct Proxies {
  std::string http{};
  std::string https{};
};

// Basic authentication, sent as an Authorization header to the request's own origin.
struct Auth {
  std::string user{};
  std::string password{};
  bool operator==(const Auth&) const = default;
};

// Every member has an initializer so that designated initializers may leave any of them
// out without a warning from GCC 12.
struct RequestOptions {
  // Laid over the session's headers: a name given here replaces the session's entry.
  // An Accept-Encoding header (the default headers have one) is sent as it is, and the body
  // is decoded from whichever of gzip, deflate, br and zstd the server used, also one the
  // header did not ask for; without one, no encoding is asked for and none removed. A body
  // is decoded a bounded piece at a time, however far it expands. A compressed body whose
  // stream does not reach its end (cut short, however the transfer was framed), holds
  // data that is not of its encoding, or names an encoding not listed here fails with
  // RequestError, as does running out of memory while receiving a body.
  Headers headers{};
  std::string body{};  // sent by `post`
  // Seconds; empty leaves libcurl's connect limit (300 s) and no read limit.
  std::optional<double> connect_timeout{};
  // The longest wait for the next byte once connected, not for the whole transfer.
  std::optional<double> read_timeout{};
  bool allow_redirects = true;
  // Empty: the session's limit (30 unless set).
  std::optional<int> max_redirects{};
  Proxies proxies{};
  // Also take proxies (and no_proxy) from the environment for a scheme `proxies` leaves empty.
  bool proxies_from_environment = false;
  // Streams the body: called with each piece as it arrives, `response` holding the status,
  // URL and headers. Returning false ends the transfer early; the request then returns
  // normally. An exception thrown here ends the transfer and leaves the request.
  std::function<bool(const Response& response, std::string_view chunk)> on_chunk{};
  // Added to the query after the session's parameters, percent-encoded.
  std::vector<std::pair<std::string, std::string>> params{};
  // Basic authentication in place of the session's; an Authorization header wins.
  std::optional<Auth> auth{};
  // Session headers not to send with this request, in any letter case.
  std::vector<std::string> remove_headers{};
};

// A cookie as the session's jar holds it.
struct Cookie {
  std::string name{};
  std::string value{};
  // A leading "." also matches the subdomains, a host alone that host only; empty: the
  // host of the session's next request, bound to it then.
  std::string domain{};
  std::string path = "/";
  bool secure = false;
  bool http_only = false;
  std::int64_t expires = 0;  // Unix time; 0 ends with the session
  // Fields the jar keeps beside the ones it matches on, for the cookies set through
  // `set_cookie`; a cookie that a server sets has their starting values. A cookie set again
  // with another value, by a server or by `set_cookie`, keeps only what that setting says.
  int version = 0;
  std::optional<std::string> port{};
  std::optional<std::string> comment{};
  std::optional<std::string> comment_url{};
  // Empty: discarded at the session's end exactly when it has no expiry.
  std::optional<bool> discard{};
  // Further attributes by name ("HttpOnly" among them marks the cookie HTTP-only).
  std::vector<std::pair<std::string, std::optional<std::string>>> rest{};
  bool operator==(const Cookie&) const = default;
};

// --- Session settings of HTTP mode ---

// Hooks by event name. The one event is "response": each hook is called in order with
// the final response of a request (never a redirect hop) and may change it.
// Hooks of any other name are kept and never called.
using Hook = std::function<void(Response& response)>;
using Hooks = std::map<std::string, std::vector<Hook>>;

// A transport for every URL that starts with a prefix it is mounted for: it answers the
// request in place of the network. `method` is "GET", "POST" or "HEAD"; `options.headers`
// hold the session's headers with the request's laid over them.
class Adapter {
 public:
  virtual ~Adapter() = default;
  virtual Response send(std::string_view method, std::string_view url,
                        const RequestOptions& options) = 0;
};

// What a session adds to each of its requests.
struct SessionSettings {
  std::optional<Auth> auth{};
  // Used for a scheme the request leaves empty.
  Proxies proxies{};
  // Also take proxies from the environment (http_proxy, https_proxy, no_proxy).
  bool trust_env = false;
  // Appended to every request's query, in order, percent-encoded.
  std::vector<std::pair<std::string, std::string>> params{};
  // Certificate bundle in place of the system's, when not empty.
  std::string ca_bundle{};
  // Client certificate and its key (the key may sit in the certificate file).
  std::string cert{};
  std::string cert_key{};
  // Kept for the callers that read bodies in pieces; the session's own requests read
  // whole bodies either way.
  bool stream = false;
  int max_redirects = 30;
  Hooks hooks{};
  // Longest matching prefix first; mounting a prefix again replaces its adapter. The
  // session's table of them, which its shallow copies share: `set_settings` replaces the
  // table's content for all of them.
  std::vector<std::pair<std::string, std::shared_ptr<Adapter>>> adapters{};
};

// An HTTP client with its own cookies and default headers. Several threads may send on one
// session at once; its settings are meant to be made before that, but they are locked.
class StreamedResponse;

class Session {
 public:
  // User-Agent, Accept "*/*", Accept-Encoding "gzip, deflate", Connection "keep-alive".
  static Headers default_headers();

  explicit Session(Headers headers = default_headers());
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  // A moved-from session may only be destroyed or assigned to.
  Session(Session&&) noexcept;
  Session& operator=(Session&&) noexcept;

  // The session's headers; empty when it has no header mapping.
  Headers headers() const;
  // Gives the session a header mapping of its own with these headers; shallow copies that
  // shared the old one keep it.
  void set_headers(Headers headers);
  // The header mapping itself, shared with whoever else holds it; null when the session
  // has none (it then sends no headers of its own). Setting null takes it away.
  std::shared_ptr<SharedHeaders> header_map() const;
  void set_header_map(std::shared_ptr<SharedHeaders> headers);
  // Certificate checks; on unless turned off here.
  bool verify() const;
  void set_verify(bool verify);

  std::vector<Cookie> cookies() const;
  void set_cookie(const Cookie& cookie);
  void clear_cookies();

  // Throw RequestError when no response comes, never for an HTTP status; a status line
  // whose status is not three digits is no response.
  Response get(std::string_view url, const RequestOptions& options = {});
  Response post(std::string_view url, const RequestOptions& options = {});
  Response head(std::string_view url, const RequestOptions& options = {});

  // --- Streamed bodies and copies ---

  // Return once the final response's status line and headers are in; the body is then
  // pulled from the result. Throw RequestError as `get` and `post` do when no response
  // comes. `options.on_chunk` must be empty. The session must outlive the result.
  StreamedResponse get_stream(std::string_view url, RequestOptions options = {});
  StreamedResponse post_stream(std::string_view url, RequestOptions options = {});

  // A new session with this one's headers, cookies, certificate setting and session
  // settings, sharing nothing with it but the adapters: what is set on either
  // afterwards stays there.
  Session copy() const;
  // A new session that shares this one's cookie jar, header mapping and adapter table:
  // a cookie stored, a header set in the mapping or an adapter mounted through either
  // shows on both. The other settings and the certificate setting are copied, and
  // setting them later on either stays there, as does `set_headers`. The two may be used
  // from different threads at once and destroyed in any order.
  Session shallow_copy() const;

  // --- Session settings of HTTP mode ---

  SessionSettings settings() const;
  void set_settings(SessionSettings settings);
  // Changes the settings in one step, so that two threads changing different ones lose
  // neither change.
  void change_settings(const std::function<void(SessionSettings&)>& change);
  // Mounts `adapter` for URLs starting with `prefix`.
  void mount(std::string prefix, std::shared_ptr<Adapter> adapter);
  // Removes every cookie of that name, whatever its domain and path. A request that
  // runs meanwhile may still send or store one.
  void remove_cookies(std::string_view name);
  // Lets go of the connections kept open for later requests; the session stays usable
  // and opens new ones as it needs them. Requests running meanwhile keep theirs. With
  // shared connections, those of every session that shares them go.
  void close();
  // Keeps this session's idle connections with those of `other` from now on (and of every
  // session sharing them): a request may go out on a kept-alive connection another of them
  // opened, to the same origin and with the same connection settings (proxy, certificates);
  // cookies, headers and settings stay each session's own.
  void share_connections(const Session& other);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The body of a response, pulled by its reader in pieces of the size it asks for. The reader's
// own thread runs the transfer while it reads: what comes beyond the size asked for is kept
// in a bounded buffer, and the transfer pauses while that is full. Only `interrupt` may be
// called from another thread.
class StreamedResponse {
 public:
  StreamedResponse(StreamedResponse&&) noexcept;
  StreamedResponse& operator=(StreamedResponse&&) noexcept;
  // Drops what is unread, ending the transfer and freeing its connection.
  ~StreamedResponse();

  int status() const;
  // The response's truth value: its status is not in 400 to 599.
  bool ok() const;
  const std::string& url() const;  // after redirects
  const Headers& headers() const;

  // The next `size` bytes of the body, fewer only at its end, empty after it. Throws
  // RequestError when the transfer breaks: a cut connection, a time limit, a compressed
  // stream that does not reach its end. `size` must be above 0.
  std::string read(std::size_t size);
  // Ends the transfer now, also one that waits for a silent server; reading afterwards
  // gives the empty text.
  void close();
  // Ends the transfer as `close` does, from any thread, also while another thread waits in
  // `read`: that read returns the empty text at once, as every later one does. The
  // response must still be closed or destroyed by its reader.
  void interrupt();

  struct State;

 private:
  friend class Session;
  explicit StreamedResponse(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace http
