// A TCP server on 127.0.0.1 that lets a test write each response byte by byte: bodies cut
// short, chunked streams never ended, bad status lines, stalls. Each connection is read up
// to the end of its request headers and handed to the handler on a thread of its own, then
// closed. The destructor wakes handlers that wait and joins every thread. `send_file` answers
// like a file server with real byte ranges, or with one of its faults.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace testing_support {

// How `Connection::send_file` answers.
struct FileAnswer {
  bool honour_range = true;             // false: the whole file with 200, whatever the Range says
  std::string accept_ranges = "bytes";  // the Accept-Ranges value; empty sends none
  std::string extra_headers{};          // more header lines, each ending in CR LF
  double head_delay = 0;                // seconds before the status line
  // Sends the body in pieces of this many bytes with `trickle_gap` seconds between them.
  std::size_t trickle_piece = 0;
  double trickle_gap = 0;
  std::optional<std::size_t> drop_after{};  // closes after this many body bytes
};

class MisbehavingServer {
 public:
  class Connection {
   public:
    // The request line and headers as received, and the target of the request line.
    const std::string& request() const { return request_; }
    std::string path() const;
    // Writes `bytes` at once; false when the peer is gone.
    bool send(std::string_view bytes);
    // Waits up to `seconds` or until the server is stopping; true when it is stopping.
    bool wait(double seconds);
    // The value of request header `name` (any letter case), empty when absent.
    std::string header(std::string_view name) const;
    // Answers with `body` as a file: a "Range: bytes=<b>-<e>" or "bytes=<b>-" gets 206 with
    // its Content-Range, other requests 200; both with Content-Length.
    void send_file(std::string_view body, const FileAnswer& how = {});

   private:
    friend class MisbehavingServer;
    Connection(MisbehavingServer& server, int fd) : server_(server), fd_(fd) {}
    MisbehavingServer& server_;
    int fd_;
    std::string request_;
  };
  using Handler = std::function<void(Connection&)>;

  explicit MisbehavingServer(Handler handler);
  ~MisbehavingServer();
  MisbehavingServer(const MisbehavingServer&) = delete;
  MisbehavingServer& operator=(const MisbehavingServer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path = "/") const;
  // The number of requests answered or being answered so far.
  int requests() const { return requests_; }
  // The request line and headers of every request so far, in arrival order.
  std::vector<std::string> request_log() const;

  // A complete response with "Connection: close" and a matching Content-Length, unless
  // `extra_headers` (lines ending in CR LF) brings its own.
  static std::string response(int status, std::string_view body,
                              std::string_view extra_headers = {});

 private:
  void accept_loop();
  void serve(int fd);

  Handler handler_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> requests_{0};
  mutable std::mutex mutex_;
  std::condition_variable stopped_;
  std::vector<std::string> log_;          // guarded by mutex_
  std::vector<std::thread> connections_;  // guarded by mutex_
  std::thread acceptor_;
};

}  // namespace testing_support
