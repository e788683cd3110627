// The option set of HTTP mode: what an HTTP client session and an HTTP page
// are made from. A plain value holder; copying it gives an independent set
// (hooks and adapters are shared, being the objects they name, and so is a
// session's header mapping taken over by `from_session`).
//
//   SessionOptions so(false);
//   so.set_a_header("Accept-Language", "en").set_retry(1, 0.5).set_params({{"q", "x"}});
//   auto [session, headers] = so.make_session();
//
// Values are stored as given; nothing checks types or ranges. Options set to
// none after construction are remembered in a removal set, so that `save`
// takes them out of the configuration file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "automation/configs/options_manage.h"
#include "common/json.h"
#include "http/client.h"

namespace automation {

// The one session and its page headers that `make_session` gives: the
// headers are never put on the session; pages send them with each request.
struct SessionPair {
  std::shared_ptr<http::Session> session;
  http::Headers headers;
};

class SessionOptions {
 public:
  // `read_file` false keeps the built-in defaults; otherwise `ini_path` (or,
  // without one, "qz_configs.ini" here or the package default file) is read.
  // A named file that does not exist throws the file-not-found error.
  explicit SessionOptions(bool read_file = true,
                          std::optional<std::filesystem::path> ini_path = std::nullopt);

  // The configuration file the set was read from and belongs to, absolute;
  // empty without one.
  const std::optional<std::string>& ini_path() const { return ini_path_; }

  const std::string& download_path() const { return download_path_; }
  // None: ".".
  SessionOptions& set_download_path(std::optional<std::string> path);

  const std::optional<double>& timeout() const { return timeout_; }
  SessionOptions& set_timeout(std::optional<double> second);

  // {"http": ..., "https": ...}; a none field becomes an empty mapping first.
  Json& proxies();
  SessionOptions& set_proxies(Json http = nullptr, Json https = nullptr);

  const std::optional<int>& retry_times() const { return retry_times_; }
  const std::optional<double>& retry_interval() const { return retry_interval_; }
  // An empty argument leaves its setting; zero counts as given.
  SessionOptions& set_retry(std::optional<int> times = std::nullopt,
                            std::optional<double> interval = std::nullopt);

  // Lower-case header name -> value; a none field becomes an empty mapping.
  // After `from_session` without headers, the set's headers are the
  // session's header mapping: `set_a_header` and `remove_a_header` change
  // that mapping, and what is changed in it shows here, until `set_headers`
  // or `clear_headers` gives the set headers of its own. A value changed
  // directly in the returned object stays in the set only.
  Json& headers();
  // Null: no headers at all (marked for removal). A mapping or raw header
  // text: the names lower-cased, later duplicates winning.
  SessionOptions& set_headers(const Json& headers);
  SessionOptions& set_a_header(std::string_view name, Json value);
  SessionOptions& remove_a_header(std::string_view name);
  void clear_headers();

  // Cookie records or any form the cookie helpers take; a none field
  // becomes an empty list. After `from_session`, the records of that
  // session's jar as it is now, until `set_cookies` gives the set cookies of
  // its own; a record changed directly in the returned list stays in the set
  // only, and only until the jar changes.
  Json& cookies();
  SessionOptions& set_cookies(Json cookies);

  const std::optional<http::Auth>& auth() const { return auth_; }
  SessionOptions& set_auth(std::optional<http::Auth> auth);

  http::Hooks& hooks();
  // None stores none without a removal mark (hooks are never saved).
  SessionOptions& set_hooks(std::optional<http::Hooks> hooks);

  // Query parameters of every request; a none field becomes an empty mapping.
  Json& params();
  SessionOptions& set_params(Json params);

  // True, false or the path of a certificate bundle; null: not set.
  const Json& verify() const { return verify_; }
  SessionOptions& set_verify(Json on_off);

  // A certificate path, or a [certificate, key] pair; null: not set.
  const Json& cert() const { return cert_; }
  SessionOptions& set_cert(Json cert);

  std::vector<std::pair<std::string, std::shared_ptr<http::Adapter>>>& adapters();
  SessionOptions& add_adapter(std::string url, std::shared_ptr<http::Adapter> adapter);

  const std::optional<bool>& stream() const { return stream_; }
  SessionOptions& set_stream(std::optional<bool> on_off);
  const std::optional<bool>& trust_env() const { return trust_env_; }
  SessionOptions& set_trust_env(std::optional<bool> on_off);
  const std::optional<int>& max_redirects() const { return max_redirects_; }
  SessionOptions& set_max_redirects(std::optional<int> times);

  // Sets the option `arg` (one of the exported names) to `value`; null marks
  // it for removal, anything else unmarks it.
  void _sets(std::string_view arg, Json value);
  const std::set<std::string>& _del_set() const { return del_set_; }

  // Writes the HTTP keys into a configuration file and returns its absolute
  // path: `path` a file or folder ("config.ini" inside), "default" the
  // package default file, empty the set's own file (else the package
  // default). Everything else in the file is kept.
  std::string save(const std::optional<IniTarget>& path = std::nullopt);
  std::string save_to_default();

  // The exported options that are set, in a fixed order: headers, cookies,
  // proxies, params, verify, stream, trust_env, cert, max_redirects,
  // timeout, download_path.
  Json as_dict() const;

  // A new, independent session and the header mapping apart from it. Reads
  // the filling getters, so empty mappings are stored afterwards. A false
  // `verify`, `stream` or `trust_env` leaves the session's default.
  SessionPair make_session();

  // Takes the session's settings into the set: its header mapping itself
  // (see `headers`), or a copy of its headers with `headers` laid over them
  // when those are given and not empty; its cookie jar itself (see
  // `cookies`); its adapters when it has any.
  SessionOptions& from_session(const http::Session& session,
                               const std::optional<http::Headers>& headers = std::nullopt);

  // "<SessionOptions at N>"
  std::string to_string() const;

 private:
  // `headers_` as the linked mapping now has it, the values of unchanged
  // entries kept as they were given.
  std::optional<Json> linked_headers() const;
  void pull_headers();
  Json jar_records() const;
  void pull_cookies();

  std::optional<std::string> ini_path_;
  std::string download_path_ = ".";
  std::optional<double> timeout_ = 10;
  std::set<std::string> del_set_;
  std::optional<Json> headers_;
  // The session header mapping the set's headers are, and the number of its
  // changes that `headers_` shows; null: the headers are the set's own.
  std::shared_ptr<http::SharedHeaders> headers_link_;
  std::uint64_t headers_seen_ = 0;
  // A shallow copy of the session whose jar the set's cookies are, and the
  // jar's records as `cookies_` last took them; null: the set's own cookies.
  std::shared_ptr<http::Session> cookies_link_;
  Json cookies_seen_;
  std::optional<Json> cookies_;
  std::optional<http::Auth> auth_;
  std::optional<Json> proxies_;
  std::optional<http::Hooks> hooks_;
  std::optional<Json> params_;
  Json verify_;
  Json cert_;
  std::optional<std::vector<std::pair<std::string, std::shared_ptr<http::Adapter>>>> adapters_;
  std::optional<bool> stream_;
  std::optional<bool> trust_env_;
  std::optional<int> max_redirects_;
  std::optional<int> retry_times_ = 3;
  std::optional<double> retry_interval_ = 2;
};

// `as_dict` of the set; of none, the built-in defaults' mapping.
Json session_options_to_dict(const SessionOptions* options);

}  // namespace automation
