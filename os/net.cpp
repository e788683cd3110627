/*
 * Answers two questions about TCP ports. tcp_connect resolves a host and hands its addresses in
 * turn to connect_one until one connects, all under one deadline. listening_pid goes from port to
 * process in two steps: listening_inodes collects socket inodes from the kernel's tables, then
 * socket_holders searches the descriptors of the processes for those inodes.
 */
#include "os/net.h"

#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "os/process.h"

namespace os {
namespace {

void check_port(int port) {
  if (port < 0 || port > 65535)
    throw std::invalid_argument("not a TCP port: " + std::to_string(port));
}

// Connects one socket to `address` with the time that is left; true when the
// connection was established.
bool connect_one(const addrinfo& address, std::chrono::steady_clock::time_point deadline) {
  // Non-blocking, so that connect returns at once and the waiting is left to poll, which can be
  // given a limit.
  const int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                          address.ai_protocol);
  if (fd < 0) return false;
  bool connected = false;
  if (::connect(fd, address.ai_addr, address.ai_addrlen) == 0) {
    connected = true;
  } else if (errno == EINPROGRESS) {
    pollfd pfd{fd, POLLOUT, 0};
    while (true) {
      // Worked out anew in each round, so a signal that interrupts poll does not extend the wait.
      // Once the deadline has passed, poll gets 0 and only looks at the current state.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      const int r = ::poll(&pfd, 1, static_cast<int>(std::max<long long>(0, left.count())));
      if (r < 0 && errno == EINTR) continue;
      if (r == 1) {
        int error = 0;
        socklen_t length = sizeof error;
        // A refused connection makes the socket writable as well, so only SO_ERROR tells success
        // from failure.
        connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
      }
      break;
    }
  }
  ::close(fd);
  return connected;
}

// Inodes of the listening sockets on `port` in one /proc/net table.
void listening_inodes(const char* table, int port, std::set<unsigned long>& inodes) {
  // A table that cannot be opened, such as tcp6 without IPv6, yields no lines and adds nothing.
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // the column titles
  while (std::getline(in, line)) {
    // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
    unsigned long inode = 0;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode))
      continue;
    const auto colon = local.rfind(':');
    if (state != "0A" || colon == std::string::npos) continue;  // 0A: LISTEN
    // The port is the hexadecimal part after the colon: "0100007F:1F90" gives 1F90, which is 8080.
    if (std::stoi(local.substr(colon + 1), nullptr, 16) == port && inode != 0) inodes.insert(inode);
  }
}

// Processes holding a descriptor of one of `inodes`.
std::vector<int> socket_holders(const std::set<unsigned long>& inodes) {
  std::vector<int> holders;
  for (int pid : all_pids()) {
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) continue;  // gone, or not ours to look into
    while (const dirent* entry = ::readdir(dir)) {
      char target[64];
      // readlinkat adds no terminator, so one byte of the buffer is kept for it. The entries "."
      // and ".." are not links and fail here.
      const ssize_t n = ::readlinkat(::dirfd(dir), entry->d_name, target, sizeof target - 1);
      if (n <= 0) continue;
      target[n] = '\0';
      unsigned long inode = 0;
      if (std::sscanf(target, "socket:[%lu]", &inode) == 1 && inodes.count(inode)) {
        holders.push_back(pid);
        // One match is enough, and stopping lists each process once even if it holds several of
        // the sockets.
        break;
      }
    }
    ::closedir(dir);
  }
  return holders;
}

}  // namespace

bool tcp_connect(const std::string& host, int port, double timeout_seconds) {
  check_port(port);
  // Set before the name lookup, so time spent resolving leaves less for connecting, and later
  // addresses get what earlier ones left over.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(std::max(0.0, timeout_seconds)));
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return false;
  bool connected = false;
  for (const addrinfo* a = found; a && !connected; a = a->ai_next)
    connected = connect_one(*a, deadline);
  ::freeaddrinfo(found);
  return connected;
}

std::optional<int> listening_pid(int port) {
  check_port(port);
  std::set<unsigned long> inodes;
  listening_inodes("/proc/net/tcp", port, inodes);
  listening_inodes("/proc/net/tcp6", port, inodes);
  if (inodes.empty()) return std::nullopt;
  const auto holders = socket_holders(inodes);
  if (holders.empty()) return std::nullopt;
  const std::set<int> sharing(holders.begin(), holders.end());
  for (int pid : holders) {
    const auto parent = parent_pid(pid);
    // With holders 101 and 100, where 100 started 101, the first is skipped because its parent is
    // in the set, and 100 is returned.
    if (!parent || !sharing.count(*parent)) return pid;
  }
  // Reached when every holder's parent appeared to be a holder too, which takes a change in the
  // processes between the reads.
  return holders.front();
}

}  // namespace os
