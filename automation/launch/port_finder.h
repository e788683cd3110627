// Automatic debugging ports: a local port on which nothing listens and that no
// other browser object of this process was given in the last minute, with a
// fresh user-data folder named after it.
//
// Folders: <base>/autoPortData/<port>, where <base> is the folder the finder is
// given, else "CorvanePage" in the temporary folder. The temporary folder is
// shared by all users, so there the base and "autoPortData" are made for this
// user only and refused when they belong to someone else or are symbolic
// links; clean-up never follows a link.
//
// Several processes may share the folders: a port folder is claimed across processes by
// an advisory lock on "<port-data folder>/.claims/<port>", which the process that handed
// the port out holds until its browser answers (`release`), and from then on by the
// browser's own profile lock ("SingletonLock") while the browser runs. A claimed folder is
// never removed and its port never handed out; only unclaimed folders are cleaned.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace automation {

class PortFinder {
 public:
  // Makes the port-data folder and, the first time per folder in this process,
  // removes its sub-folders whose port nothing listens on and that no process claims.
  explicit PortFinder(const std::optional<std::filesystem::path>& path = std::nullopt);

  // A free port in `scope` (low, high), both ends included; 9600..59600 when
  // empty. Ports are drawn at random, high minus low times at most. Returns the
  // port and its user-data folder, which does not exist at that moment and stays claimed
  // by this process until `release`. Throws BrowserConnectError when none is found. Safe
  // to call from any thread.
  std::pair<int, std::string> get_port(std::optional<std::pair<int, int>> scope = std::nullopt);

  // Gives up this process's claim on the port folder `folder` (as `get_port` returned
  // it), once its browser answers or will not; nothing happens for another folder.
  static void release(const std::string& folder);

  // The port-data folder of this finder.
  const std::filesystem::path& tmp_dir() const { return tmp_dir_; }

  // The ports handed out since the list was last cleared (it is cleared by the
  // first search that comes more than 60 seconds after the latest hand-out).
  static std::set<int> used_port();

  // Test seams: the monotonic clock that times the 60 seconds, and a reset of
  // the process-wide state (ports handed out, folders already cleaned).
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static void _set_clock_for_testing(Clock clock);
  static void _reset_for_testing();

 private:
  std::filesystem::path tmp_dir_;
};

// True when something accepts a TCP connection at `ip` and `port` within 0.1 s.
bool port_is_using(const std::string& ip, int port);
// The same with the port as decimal text; std::invalid_argument when it is not
// a whole number.
bool port_is_using(const std::string& ip, std::string_view port);

// Empties a folder except for the entries named in `ignore`. Folders are
// removed with their content (errors ignored, links never followed); a missing
// folder is a file-not-found error.
void clean_folder(const std::filesystem::path& folder_path,
                  const std::vector<std::string>& ignore = {});

}  // namespace automation
