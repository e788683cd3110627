#include "automation/launch/port_finder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "automation/errors.h"
#include "automation/functions/settings.h"
#include "automation/functions/texts.h"
#include "automation/functions/texts_keys.h"
#include "os/fs.h"
#include "os/net.h"

namespace automation {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// An advisory lock on "<port-data folder>/.claims/<port>": the port folder belongs to the
// holder. flock() locks belong to one open file, so a second claim from this process
// fails as well, and the lock goes with the descriptor when a process ends.
class Claim {
 public:
  // Takes the claim; empty when another holder has it (or it cannot be made).
  static std::optional<Claim> take(const fs::path& port_data, int port) {
    const fs::path claims = port_data / ".claims";
    if (::mkdir(claims.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    const fs::path file = claims / std::to_string(port);
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::nullopt;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      return std::nullopt;
    }
    return Claim(fd);
  }
  Claim(Claim&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Claim& operator=(Claim&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Claim() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  explicit Claim(int fd) : fd_(fd) {}
  int fd_;
};

// A running browser holds its profile through the link "SingletonLock" -> "<host>-<pid>".
bool profile_in_use(const fs::path& folder) {
  std::error_code ec;
  const fs::path target = fs::read_symlink(folder / "SingletonLock", ec);
  if (ec) return false;
  const std::string text = target.string();
  const auto dash = text.rfind('-');
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  // The lock of another machine sharing the folder cannot be checked: it holds.
  if (dash == std::string::npos || text.substr(0, dash) != host) return true;
  const std::string pid = text.substr(dash + 1);
  if (pid.empty() || pid.size() > 9 || pid.find_first_not_of("0123456789") != std::string::npos)
    return true;
  return ::kill(std::stoi(pid), 0) == 0 || errno == EPERM;
}

// True when any socket of this machine is bound to the local TCP port, whatever its
// state: a port that only a closed connection holds (TIME_WAIT) looks free to a probe,
// yet a browser cannot listen on it for the next minute.
bool port_has_sockets(int port) {
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the column titles
    while (std::getline(in, line)) {
      // "  0: 0100007F:2580 00000000:0000 0A ...": the local address, then its port in hex.
      std::istringstream fields(line);
      std::string slot, local;
      if (!(fields >> slot >> local)) continue;
      const auto colon = local.rfind(':');
      if (colon != std::string::npos && std::strtol(local.c_str() + colon + 1, nullptr, 16) == port)
        return true;
    }
  }
  return false;
}

// The ports the kernel hands to outgoing connections (ip_local_port_range). A port in
// this range may be taken by any connection between our check and the browser's bind,
// and stays blocked for a minute after; elsewhere no one gets it without asking.
std::pair<int, int> ephemeral_ports() {
  static const std::pair<int, int> range = [] {
    std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 0, high = -1;
    if (!(in >> low >> high) || low > high) return std::pair{0, -1};
    return std::pair{low, high};
  }();
  return range;
}

// What every finder of the process shares.
struct Shared {
  // Held for each whole port search and for each first clean-up of a folder.
  std::mutex lock;
  std::set<int> used_port;
  std::optional<std::chrono::steady_clock::time_point> prev_time;  // latest hand-out
  std::set<std::string> checked_paths;  // port-data folders already cleaned
  std::mt19937 random{std::random_device{}()};
  std::map<std::string, Claim> claims;  // by the folder handed out
  PortFinder::Clock clock;              // empty: the steady clock
};

Shared& shared() {
  static Shared s;
  return s;
}

std::chrono::steady_clock::time_point now(const Shared& s) {
  return s.clock ? s.clock() : std::chrono::steady_clock::now();
}

// The port a folder name stands for, when it is one.
std::optional<int> port_of(const std::string& name) {
  if (name.empty() || name.size() > 5) return std::nullopt;
  int port = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + (c - '0');
  }
  if (port < 1 || port > 65535) return std::nullopt;
  return port;
}

void check_port(long long port) {
  if (port < 0 || port > 65535) throw std::invalid_argument("port must be 0-65535");
}

}  // namespace

PortFinder::PortFinder(const std::optional<fs::path>& path) {
  // The folders this finder owns are made for this user only, by the rule of
  // os::private_dir: links that root or this user made on the way (a linked
  // TMPDIR or tmp_path) are followed, any other link is refused.
  if (path && !path->empty()) {
    tmp_dir_ = *path / "autoPortData";
    os::private_dir(tmp_dir_);
  } else {
    tmp_dir_ = os::temp_dir() / "CorvanePage" / "autoPortData";
    os::private_dir(tmp_dir_.parent_path());
    os::private_dir(tmp_dir_);
  }

  Shared& s = shared();
  const std::string key = fs::absolute(tmp_dir_).string();
  std::lock_guard lock(s.lock);
  if (s.checked_paths.count(key)) return;
  for (const auto& entry : fs::directory_iterator(tmp_dir_)) {
    std::error_code ec;
    // Only real folders named by a port; files and links stay.
    if (!entry.is_directory(ec) || entry.is_symlink(ec)) continue;
    const auto port = port_of(entry.path().filename().string());
    // A port handed out moments ago: its browser may not listen yet.
    if (!port || s.used_port.count(*port) || port_is_using("127.0.0.1", *port)) continue;
    // Held by a launch of any process, or by the browser that runs on it.
    const auto claim = Claim::take(tmp_dir_, *port);
    if (!claim || profile_in_use(entry.path())) continue;
    // Whatever cannot go now is tried again by the next process.
    std::error_code ignored;
    os::remove_tree(entry.path(), ignored);
  }
  s.checked_paths.insert(key);
}

std::pair<int, std::string> PortFinder::get_port(std::optional<std::pair<int, int>> scope) {
  const auto [low, high] = scope.value_or(std::pair{9600, 59600});
  check_port(low);
  check_port(high);
  Shared& s = shared();
  std::lock_guard lock(s.lock);
  if (s.prev_time && now(s) - *s.prev_time > 60s) s.used_port.clear();
  const long tries = static_cast<long>(high) - low;
  if (tries > 0) {
    // Drawn from the part of the scope outside the kernel's range for outgoing
    // connections when there is one.
    const auto [busy_low, busy_high] = ephemeral_ports();
    const int below = std::max(0, std::min(high, busy_low - 1) - low + 1);
    const int above = std::max(0, high - std::max(low, busy_high + 1) + 1);
    const bool avoid = below + above > 0 && busy_low <= busy_high;
    std::uniform_int_distribution<int> draw(avoid ? 0 : low, avoid ? below + above - 1 : high);
    for (long n = 0; n < tries; ++n) {
      int port = draw(s.random);
      if (avoid) port = port < below ? low + port : std::max(low, busy_high + 1) + port - below;
      if (s.used_port.count(port) || port_is_using("127.0.0.1", port) || port_has_sockets(port))
        continue;
      auto claim = Claim::take(tmp_dir_, port);
      if (!claim) continue;  // another process is starting a browser on it
      const fs::path folder = tmp_dir_ / std::to_string(port);
      std::error_code ec;
      if (fs::exists(fs::symlink_status(folder, ec))) {
        if (profile_in_use(folder)) continue;
        os::remove_tree(folder, ec);
        if (ec) continue;  // still held
      }
      s.used_port.insert(port);
      s.prev_time = now(s);
      s.claims.insert_or_assign(folder.string(), std::move(*claim));
      return {port, folder.string()};
    }
  }
  throw BrowserConnectError({Settings::_lang().get(txt::NO_AVAILABLE_PORT_FOUND)});
}

void PortFinder::release(const std::string& folder) {
  Shared& s = shared();
  std::lock_guard lock(s.lock);
  s.claims.erase(folder);
}

std::set<int> PortFinder::used_port() {
  Shared& s = shared();
  std::lock_guard lock(s.lock);
  return s.used_port;
}

void PortFinder::_set_clock_for_testing(Clock clock) {
  Shared& s = shared();
  std::lock_guard lock(s.lock);
  s.clock = std::move(clock);
}

void PortFinder::_reset_for_testing() {
  Shared& s = shared();
  std::lock_guard lock(s.lock);
  s.used_port.clear();
  s.prev_time.reset();
  s.checked_paths.clear();
  s.claims.clear();
}

bool port_is_using(const std::string& ip, int port) {
  check_port(port);
  return os::tcp_connect(ip, port, 0.1);
}

bool port_is_using(const std::string& ip, std::string_view port) {
  std::string_view t = port;
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
  std::size_t k = !t.empty() && (t[0] == '+' || t[0] == '-') ? 1 : 0;
  if (k == t.size() || t.size() - k > 9 ||
      t.find_first_not_of("0123456789", k) != std::string_view::npos)
    throw std::invalid_argument("invalid literal for int() with base 10: '" + std::string(port) +
                                "'");
  return port_is_using(ip, std::stoi(std::string(t)));
}

void clean_folder(const fs::path& folder_path, const std::vector<std::string>& ignore) {
  for (const auto& entry : fs::directory_iterator(folder_path)) {
    const std::string name = entry.path().filename().string();
    if (std::find(ignore.begin(), ignore.end(), name) != ignore.end()) continue;
    std::error_code ec;
    if (entry.is_regular_file(ec)) {
      fs::remove(entry.path());  // a link to a file goes, its target stays
    } else if (entry.is_directory(ec) && !entry.is_symlink(ec)) {
      std::error_code ignored;
      os::remove_tree(entry.path(), ignored);
    }
  }
}

}  // namespace automation
