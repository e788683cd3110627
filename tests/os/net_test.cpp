/*
 * Checks os::tcp_connect and os::listening_pid against real sockets on the loopback interface.
 * Listener binds to port 0 and asks the kernel which port it got, so no test depends on a fixed
 * number. A listening, a merely bound and a queue-full socket play the open, the closed and the
 * silent port; the owner of a port is either the test process or a spawned python3. The IPv6
 * checks are skipped where no ::1 socket can be opened.
 */
#include "os/net.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "os/process.h"
#include "tests/support/work_dir.h"

namespace {

// A TCP socket bound to a free local port, listening unless asked otherwise.
class Listener {
 public:
  // A negative backlog skips listen(), which leaves a port that is taken but refuses connections.
  // After any failure fd_ is -1, so ok() has to be checked before port() means anything.
  explicit Listener(int family = AF_INET, int backlog = 16) {
    fd_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    // This type is large enough and suitably aligned for both address families. The braces zero
    // it, and port 0 asks bind for a free one.
    sockaddr_storage address{};
    socklen_t length;
    if (family == AF_INET) {
      auto& in = reinterpret_cast<sockaddr_in&>(address);
      in.sin_family = AF_INET;
      in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof in;
    } else {
      auto& in6 = reinterpret_cast<sockaddr_in6&>(address);
      in6.sin6_family = AF_INET6;
      in6.sin6_addr = in6addr_loopback;
      length = sizeof in6;
    }
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        (backlog >= 0 && ::listen(fd_, backlog) != 0)) {
      close();
      return;
    }
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    // getsockname has replaced port 0 with the chosen one, which is in network byte order.
    port_ = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in&>(address).sin_port
                                    : reinterpret_cast<sockaddr_in6&>(address).sin6_port);
  }
  ~Listener() { close(); }
  // Resetting fd_ lets a test close early and the destructor call this again. port_ is kept, so
  // port() still names the old port afterwards.
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool ok() const { return fd_ >= 0; }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A port on which nothing listens: bound, never listened on, still held.
TEST(TcpConnect, OpenAndClosedPorts) {
  Listener open4;
  Listener open6(AF_INET6);
  Listener closed(AF_INET, -1);
  ASSERT_TRUE(open4.ok() && closed.ok());
  EXPECT_TRUE(os::tcp_connect("127.0.0.1", open4.port(), 1));
  EXPECT_TRUE(os::tcp_connect("localhost", open4.port(), 1));
  EXPECT_FALSE(os::tcp_connect("127.0.0.1", closed.port(), 1));
  EXPECT_FALSE(os::tcp_connect("127.0.0.1", 0, 1));
  EXPECT_FALSE(os::tcp_connect("not an address", open4.port(), 1));
  if (open6.ok()) {
    EXPECT_TRUE(os::tcp_connect("::1", open6.port(), 1));
    EXPECT_FALSE(os::tcp_connect("127.0.0.1", open6.port(), 1));
  }
  // 65536 is the first number past the 16-bit range. Port 0 is within it and above gives a plain
  // false instead of an exception.
  for (int bad : {-1, 65536})
    EXPECT_THROW(os::tcp_connect("127.0.0.1", bad, 1), std::invalid_argument);
}

TEST(TcpConnect, GivesUpAtTheTimeLimit) {
  // A listener whose queue is full drops new handshakes, so a connection
  // attempt would otherwise wait for the kernel's retries (minutes).
  Listener full(AF_INET, 0);
  ASSERT_TRUE(full.ok());
  std::vector<int> queued;
  // Non-blocking sockets let connect() return while the handshake is pending. Nobody accepts, so
  // the attempts fill the queue, and they stay open until the measurement is over.
  for (int i = 0; i < 4; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(full.port());
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    queued.push_back(fd);
  }
  // Gives the kernel time to work through those handshakes before the measured attempt.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(os::tcp_connect("127.0.0.1", full.port(), 0.2));
  // The limit asked for is 0.2 s; 5 s allows for a slow machine and is still far below the
  // kernel's retries.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  for (int fd : queued) ::close(fd);
}

TEST(ListeningPid, FindsTheOwnerOfAListeningSocket) {
  Listener mine;
  Listener mine6(AF_INET6);
  Listener bound_only(AF_INET, -1);
  ASSERT_TRUE(mine.ok());
  EXPECT_EQ(os::listening_pid(mine.port()), ::getpid());
  if (mine6.ok()) {
    EXPECT_EQ(os::listening_pid(mine6.port()), ::getpid());
  }
  // Holding a port is not enough: without listen() the socket has no owner to report.
  EXPECT_EQ(os::listening_pid(bound_only.port()), std::nullopt);
  mine.close();
  EXPECT_EQ(os::listening_pid(mine.port()), std::nullopt);
  for (int bad : {-1, 65536}) EXPECT_THROW(os::listening_pid(bad), std::invalid_argument);
}

TEST(ListeningPid, FindsAnotherProcess) {
  testing_support::WorkDir work;
  const auto port_file = work.path() / "port";
  const int pid = os::spawn({"python3", "-c",
                             "import os, socket, sys, time\n"
                             "s = socket.socket(); s.bind(('127.0.0.1', 0)); s.listen()\n"
                             "open(sys.argv[1] + '.tmp', 'w').write(str(s.getsockname()[1]))\n"
                             "os.rename(sys.argv[1] + '.tmp', sys.argv[1])\n"
                             "time.sleep(60)\n",
                             port_file.string()});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!std::filesystem::exists(port_file) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  int port = 0;
  // The child renames its finished file into place, so a file that exists holds the whole number.
  // If the deadline passed without one, the read fails, port stays 0 and the next line ends the
  // test.
  std::ifstream(port_file) >> port;
  ASSERT_GT(port, 0);
  EXPECT_EQ(os::listening_pid(port), pid);
  os::kill(pid);
  // The child's socket is closed once it has exited, so the last lookup must come after this wait.
  os::wait_for_exit(pid, 10);
  EXPECT_EQ(os::listening_pid(port), std::nullopt);
}

}  // namespace
