// The download manager's settings objects, and what the manager asks of the things that can
// drive it.
//
//   manager.set().roads(5);
//   manager.set().log().path("log.csv");
//   manager.set().log().log_failed();
//   manager.set().if_file_exists()("s");  // or .skip()
//
// Every operation checks its argument before it writes, and returns nothing.
#pragma once

#include <concepts>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/json.h"
#include "download_manager/headers.h"
#include "download_manager/modes.h"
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

// Where a manager's connection settings come from: none (a new session), a session that the
// manager then shares, an option set that makes one, or a page whose session the manager
// shares and whose cookies, headers and address its missions take.
using Driver = std::variant<std::monostate, std::shared_ptr<http::Session>,
                            std::shared_ptr<SessionMaker>, std::shared_ptr<PageSource>>;

class Setter;

// Which mission lines are printed and which rows go to the log file, and which file that
// is. Made anew on every read of `Setter::log()`; keeps nothing of its own.
class LogSet {
 public:
  explicit LogSet(Setter& setter) : _setter(setter) {}

  // Writes the rows the current log recorder still caches to its file, then makes a new
  // recorder of `path` (its type from the suffix; an empty path is std::invalid_argument).
  // When either step fails, the old recorder stays.
  void path(const std::filesystem::path& path);
  void print_all();
  void print_failed();
  void print_nothing();
  // std::runtime_error "请先用log_path()设置log文件路径。" while no path is set.
  void log_all();
  void log_failed();
  // Rows stop; the recorder stays.
  void log_nothing();

 private:
  Setter& _setter;
};

// What a mission does when its target file exists. Made anew on every read of
// `Setter::if_file_exists()`.
class FileExists {
 public:
  explicit FileExists(Setter& setter) : _setter(setter) {}

  // Any key of FILE_EXISTS_MODE; std::invalid_argument otherwise, the policy unchanged.
  void operator()(std::string_view mode);
  void skip();
  void rename();
  void overwrite();
  void add();

 private:
  Setter& _setter;
};

// The settings object of a manager, reached through `Fetchwell::set()`.
class Setter {
 public:
  explicit Setter(Fetchwell& fetchwell) : _fetchwell(fetchwell) {}
  Setter(const Setter&) = delete;
  Setter& operator=(const Setter&) = delete;

  FileExists if_file_exists() { return FileExists(*this); }
  LogSet log() { return LogSet(*this); }

  // The manager's session: a new one for none, the given one itself, the one an option set
  // makes (its headers put on it), or a page's own (a new one when it has none); a page
  // also becomes the manager's page. A page once given stays when the session changes.
  void driver(Driver driver);
  // The number of roads, with a new table of free roads. While a mission is unfinished or
  // a road still busy it prints "有任务未完成时不能改变roads。" and changes nothing; a
  // count below 1 is std::invalid_argument.
  void roads(int num);
  // Retries after a failed connection: an integer, 0 or more; common::TypeError
  // "times参数只能接受int格式且不能小于0。" below 0.
  template <std::integral T>
  requires(!std::same_as<T, bool>) void retry(T times) { _retry(static_cast<long long>(times)); }
  template <class T>
  void retry(T) = delete;
  // Seconds between retries, and the connection timeout: an integer or a floating number,
  // 0 or more; common::TypeError "seconds参数只能接受int或float格式且不能小于0。" below 0
  // (and for a number that is not finite).
  template <class T>
  requires(std::is_arithmetic_v<T> && !std::same_as<T, bool>) void interval(T seconds) {
    _interval(static_cast<double>(seconds));
  }
  template <class T>
  void interval(T) = delete;
  template <class T>
  requires(std::is_arithmetic_v<T> && !std::same_as<T, bool>) void timeout(T seconds) {
    _timeout(static_cast<double>(seconds));
  }
  template <class T>
  void timeout(T) = delete;
  // The default save folder of new missions (a path is stored as its text).
  void save_path(const std::optional<std::filesystem::path>& path);
  void goal_path(const std::optional<std::filesystem::path>& path) { save_path(path); }
  void split(bool on_off);
  // Bytes, or a number with a unit letter ("50M"); the manager's errors otherwise.
  void block_size(const BlockSize& size);
  // The session's proxies become exactly these two (none: direct).
  void proxies(std::optional<std::string> http = std::nullopt,
               std::optional<std::string> https = std::nullopt);
  // The forced encoding of responses; none or empty: detected.
  void encoding(std::optional<std::string> encoding);

  Fetchwell& _fetchwell_() const { return _fetchwell; }

 private:
  void _retry(long long times);
  void _interval(double seconds);
  void _timeout(double seconds);

  Fetchwell& _fetchwell;
};

}  // namespace download_manager
