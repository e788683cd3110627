/*
 * Serves hand-written HTTP over a loopback socket, with one accepting thread and one thread for
 * each connection. The accepting thread passes each client to `serve`, which gathers the request
 * until its blank line, logs it and runs the handler; the handler answers through `Connection`.
 * `stopping_` ends the polling loops, while `stopped_` wakes handlers blocked in `wait`. `mutex_`
 * guards the log, the thread list and that wake-up, so it must not be held while threads are
 * joined.
 */
#include "tests/support/misbehaving_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace testing_support {

namespace {

bool readable(int fd, int milliseconds) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, milliseconds) > 0;
}

}  // namespace

// For "GET /a HTTP/1.1" the spaces are at 3 and 6, so this takes 2 characters from 4: "/a".
// Without a second space the rest of the request is returned.
std::string MisbehavingServer::Connection::path() const {
  const auto first = request_.find(' ');
  if (first == std::string::npos) return {};
  const auto second = request_.find(' ', first + 1);
  return request_.substr(first + 1, second == std::string::npos ? second : second - first - 1);
}

bool MisbehavingServer::Connection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // The kernel may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
    // closed peer into an error; otherwise SIGPIPE could end the whole test process.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool MisbehavingServer::Connection::wait(double seconds) {
  std::unique_lock lock(server_.mutex_);
  return server_.stopped_.wait_for(lock, std::chrono::duration<double>(seconds),
                                   [&] { return server_.stopping_.load(); });
}

std::string MisbehavingServer::Connection::header(std::string_view name) const {
  auto lower = [](std::string_view text) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  };
  const std::string wanted = lower(name) + ":";
  // Starts at the end of the request line, so that line is never matched as a header.
  std::size_t start = request_.find("\r\n");
  while (start != std::string::npos) {
    start += 2;
    const std::size_t end = request_.find("\r\n", start);
    if (end == std::string::npos || end == start) break;
    const std::string line = request_.substr(start, end - start);
    if (lower(line).starts_with(wanted)) {
      std::string value = line.substr(wanted.size());
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      return value;
    }
    start = end;
  }
  return {};
}

void MisbehavingServer::Connection::send_file(std::string_view body, const FileAnswer& how) {
  if (how.head_delay > 0 && wait(how.head_delay)) return;
  std::size_t begin = 0, end = body.size();  // [begin, end)
  int status = 200;
  const std::string range = header("Range");
  std::string extra = how.extra_headers;
  if (!how.accept_ranges.empty()) extra += "Accept-Ranges: " + how.accept_ranges + "\r\n";
  // With a 10-byte body, "bytes=2-5" gives begin 2 and end 6, so 4 bytes and "bytes 2-5/10".
  // "bytes=10-" leaves begin equal to end and gets 416.
  if (how.honour_range && range.starts_with("bytes=")) {
    const std::size_t dash = range.find('-');
    begin = std::stoull(range.substr(6, dash - 6));
    if (dash + 1 < range.size())
      end = std::min<std::size_t>(std::stoull(range.substr(dash + 1)) + 1, body.size());
    if (begin >= end) {
      send(response(416, "", "Content-Range: bytes */" + std::to_string(body.size()) + "\r\n"));
      return;
    }
    status = 206;
    extra += "Content-Range: bytes " + std::to_string(begin) + "-" + std::to_string(end - 1) + "/" +
             std::to_string(body.size()) + "\r\n";
  }
  const std::string_view part = body.substr(begin, end - begin);
  std::string head =
      response(status, "", extra + "Content-Length: " + std::to_string(part.size()) + "\r\n");
  if (!send(head)) return;
  // Content-Length above already states the full part, so a smaller limit makes the client see a
  // body cut short.
  const std::size_t limit = how.drop_after ? std::min(*how.drop_after, part.size()) : part.size();
  const std::size_t piece = how.trickle_piece ? how.trickle_piece : std::size_t{1} << 20;
  for (std::size_t at = 0; at < limit; at += piece) {
    // The first piece goes out without a gap. A limit of 10 with pieces of 4 sends 4, 4 and 2,
    // pausing twice.
    if (at > 0 && how.trickle_gap > 0 && wait(how.trickle_gap)) return;
    if (!send(part.substr(at, std::min(piece, limit - at)))) return;
  }
}

std::vector<std::string> MisbehavingServer::request_log() const {
  std::lock_guard lock(mutex_);
  return log_;
}

MisbehavingServer::MisbehavingServer(Handler handler) : handler_(std::move(handler)) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is left at 0, so the system picks a free one and getsockname reads it back.
  socklen_t size = sizeof address;
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::listen(fd_, 16) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    // The destructor does not run when a constructor throws, so the socket is closed here.
    if (fd_ >= 0) ::close(fd_);
    throw std::runtime_error("misbehaving server: cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

MisbehavingServer::~MisbehavingServer() {
  {
    // Set under the mutex although atomic: otherwise a handler in `wait` could check the flag,
    // miss the notification and sleep its full time.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopped_.notify_all();
  // Once the acceptor has ended nothing adds to `connections_`, so the swap below takes every
  // thread.
  acceptor_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    threads.swap(connections_);
  }
  // Joined without the lock, since `serve` and `wait` need it to finish.
  for (auto& thread : threads) thread.join();
  ::close(fd_);
}

std::string MisbehavingServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::string MisbehavingServer::response(int status, std::string_view body,
                                        std::string_view extra_headers) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " Test\r\nConnection: close\r\n";
  out += extra_headers;
  // The search is case-sensitive, so a caller bringing its own length must spell the name exactly
  // this way.
  if (extra_headers.find("Content-Length") == std::string_view::npos &&
      extra_headers.find("Transfer-Encoding") == std::string_view::npos)
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "\r\n";
  out += body;
  return out;
}

void MisbehavingServer::accept_loop() {
  while (!stopping_) {
    // The 50 ms timeout lets the loop notice `stopping_` even when no client connects.
    if (!readable(fd_, 50)) continue;
    const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::lock_guard lock(mutex_);
    connections_.emplace_back([this, client] { serve(client); });
  }
}

void MisbehavingServer::serve(int fd) {
  Connection connection(*this, fd);
  char buffer[4096];
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!stopping_ && connection.request_.find("\r\n\r\n") == std::string::npos &&
         std::chrono::steady_clock::now() < give_up) {
    if (!readable(fd, 50)) continue;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    connection.request_.append(buffer, static_cast<std::size_t>(n));
  }
  // A request cut off by the peer, the ten-second limit or shutdown is neither counted nor
  // handled.
  if (connection.request_.find("\r\n\r\n") != std::string::npos) {
    ++requests_;
    {
      std::lock_guard lock(mutex_);
      // The + 2 keeps the CR LF of the last header line and drops the blank line.
      log_.push_back(connection.request_.substr(0, connection.request_.find("\r\n\r\n") + 2));
    }
    try {
      handler_(connection);
    } catch (...) {
      // A failing handler only ends its own connection.
    }
  }
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

}  // namespace testing_support
