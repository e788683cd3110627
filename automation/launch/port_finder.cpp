#include "automation/launch/port_finder.h"

#include <algorithm>
#include <mutex>
#include <random>
#include <stdexcept>
#include <system_error>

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

// What every finder of the process shares.
struct Shared {
  // Held for each whole port search and for each first clean-up of a folder.
  std::mutex lock;
  std::set<int> used_port;
  std::optional<std::chrono::steady_clock::time_point> prev_time;  // latest hand-out
  std::set<std::string> checked_paths;  // port-data folders already cleaned
  std::mt19937 random{std::random_device{}()};
  PortFinder::Clock clock;  // empty: the steady clock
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
  // The folders this finder owns are made for this user only. Where the base
  // is ours too (in the shared temporary folder) it is checked the same way;
  // links in the part of the path that the user or the system chose are
  // resolved first, so that they are not mistaken for planted ones.
  if (path && !path->empty()) {
    tmp_dir_ = *path / "autoPortData";
    fs::create_directories(*path);
    os::private_dir(fs::weakly_canonical(*path) / "autoPortData");
  } else {
    const fs::path temp = os::temp_dir();
    tmp_dir_ = temp / "CorvanePage" / "autoPortData";
    const fs::path base = fs::weakly_canonical(temp) / "CorvanePage";
    os::private_dir(base);
    os::private_dir(base / "autoPortData");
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
    std::uniform_int_distribution<int> draw(low, high);
    for (long n = 0; n < tries; ++n) {
      const int port = draw(s.random);
      if (s.used_port.count(port) || port_is_using("127.0.0.1", port)) continue;
      const fs::path folder = tmp_dir_ / std::to_string(port);
      std::error_code ec;
      if (fs::exists(fs::symlink_status(folder, ec))) {
        os::remove_tree(folder, ec);
        if (ec) continue;  // still held, for instance by a running browser
      }
      s.used_port.insert(port);
      s.prev_time = now(s);
      return {port, folder.string()};
    }
  }
  throw BrowserConnectError({Settings::_lang().get(txt::NO_AVAILABLE_PORT_FOUND)});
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
