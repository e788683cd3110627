// The download manager's settings object, and what the manager asks of the things that can
// drive it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/json.h"
#include "download_manager/funcs.h"
#include "http/client.h"

namespace download_manager {

class Fetchwell;

// What a mission reads of a page that drives its manager. The automation library's pages
// implement it; calls come from the thread that adds missions, and `retry_times`,
// `retry_interval` and `timeout` also from the manager's roads.
class PageSource {
 public:
  virtual ~PageSource() = default;
  // The cookies the page's current site sees, each a record with all its attributes
  // (name, value, domain, path, expires, secure, ...).
  virtual std::vector<Json> cookies() = 0;
  // The headers of the page's HTTP mode; none for a page without them.
  virtual std::optional<HeaderMap> headers() = 0;
  virtual std::string user_agent() = 0;
  virtual std::string url() = 0;
  virtual int retry_times() = 0;
  virtual double retry_interval() = 0;
  virtual double timeout() = 0;
  virtual std::string download_path() = 0;
  // The page's own session, which the manager then shares; none when it has none.
  virtual std::shared_ptr<http::Session> session() = 0;
};

// Something that makes a session with its headers (an HTTP option set).
class SessionMaker {
 public:
  virtual ~SessionMaker() = default;
  virtual std::pair<std::shared_ptr<http::Session>, HeaderMap> make_session() = 0;
};

// Where a manager's connection settings come from: none (a new session) or a session that
// the manager then shares.
using Driver = std::variant<std::monostate, std::shared_ptr<http::Session>>;

// The settings object of a manager, reached through `Fetchwell::set()`.
class Setter {
 public:
  explicit Setter(Fetchwell& fetchwell) : _fetchwell(fetchwell) {}
  Setter(const Setter&) = delete;
  Setter& operator=(const Setter&) = delete;

  // The manager's session: a new one for none, else the given one itself.
  void driver(Driver driver);

 private:
  Fetchwell& _fetchwell;
};

}  // namespace download_manager
