// The option set of HTTP mode: what an HTTP client session and an HTTP page
// are made from. A plain value holder; copying it gives an independent set.
//
// So far it holds its starting values only; reading them from the
// configuration file, the setters and making a session come with HTTP mode.
#pragma once

#include <optional>
#include <string>

#include "common/json.h"

namespace automation {

class SessionOptions {
 public:
  // `read_file` false keeps the built-in defaults.
  explicit SessionOptions(bool read_file = true,
                          std::optional<std::string> ini_path = std::nullopt);

  const std::optional<std::string>& ini_path() const { return ini_path_; }
  const std::string& download_path() const { return download_path_; }
  double timeout() const { return timeout_; }
  int retry_times() const { return retry_times_; }
  double retry_interval() const { return retry_interval_; }
  // Lower-case header name -> value; empty: none set.
  const std::optional<Json>& headers() const { return headers_; }
  // Cookie records; empty: none set.
  const std::optional<Json>& cookies() const { return cookies_; }
  // {"http": ..., "https": ...}; empty: none set.
  const std::optional<Json>& proxies() const { return proxies_; }

  // "<SessionOptions at 0x...>"
  std::string to_string() const;

 private:
  std::optional<std::string> ini_path_;
  std::string download_path_ = ".";
  double timeout_ = 10;
  std::optional<Json> headers_;
  std::optional<Json> cookies_;
  std::optional<Json> proxies_;
  int retry_times_ = 3;
  double retry_interval_ = 2;
};

}  // namespace automation
