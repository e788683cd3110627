// The setting units of the HTTP page: `page->set()` changes what the page
// sends and how it decodes, and `page->set().cookies()` its session's jar.
//
//   page->set().header("X-Token", "t");
//   page->set().encoding("gbk");
//   page->set().cookies()("a=1; domain=127.0.0.1");
//
// Each operation writes its value as passed and checks nothing; none of them
// is chained.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "automation/units/setter.h"
#include "common/json.h"
#include "http/client.h"

namespace automation {

class SessionPage;

// The cookie jar of an HTTP page's session.
class SessionCookiesSetter {
 public:
  explicit SessionCookiesSetter(SessionPage& owner) : _owner(owner) {}
  virtual ~SessionCookiesSetter() = default;
  // Cookies in any form the cookie helpers take ("a=1; domain=h", records).
  virtual void operator()(const Json& cookies);
  virtual void operator()(std::string_view cookies);
  void operator()(const char* cookies) { (*this)(std::string_view(cookies)); }
  void operator()(const std::string& cookies) { (*this)(std::string_view(cookies)); }
  // Every cookie of that name goes.
  virtual void remove(std::string_view name);
  virtual void clear();

 protected:
  SessionPage& _owner;
};

class SessionPageSetter : public BaseSetter {
 public:
  explicit SessionPageSetter(SessionPage& owner);
  ~SessionPageSetter() override;

  SessionCookiesSetter& cookies();
  void download_path(const std::optional<std::filesystem::path>& path) override;
  // The default time limit of later requests; none: no limit.
  void timeout(std::optional<double> second);
  // With `set_all`, later responses are decoded with `encoding` (empty or none:
  // detected); the current response is re-decoded with it either way unless
  // its status is 400-599.
  void encoding(std::optional<std::string> encoding, bool set_all = true);
  // Replaces the page's headers whole: a mapping or "Name: value" lines.
  void headers(const Json& headers);
  void header(std::string_view name, std::string_view value);
  void user_agent(std::string_view ua);
  // The session's proxies become exactly these two (empty: direct).
  void proxies(std::optional<std::string> http = std::nullopt,
               std::optional<std::string> https = std::nullopt);
  void auth(std::optional<http::Auth> auth);
  void hooks(http::Hooks hooks);
  void params(const Json& params);
  void verify(bool on_off);
  void cert(std::optional<std::string> cert, std::optional<std::string> key = std::nullopt);
  void stream(bool on_off);
  void trust_env(bool on_off);
  void max_redirects(int times);
  void add_adapter(std::string url, std::shared_ptr<http::Adapter> adapter);

 protected:
  SessionPage& page_;
  std::mutex cookies_mutex_;  // guards the first making of _cookies_setter
  std::unique_ptr<SessionCookiesSetter> _cookies_setter;

 private:
  template <class Change>
  void change_settings(Change change);
};

}  // namespace automation
