// The download manager beside aria2c and the curl command-line tool on the same files from
// one loopback server, onto the same disk, every file checked byte for byte against what
// the server sent:
//
//   ranges  one 512 MiB file from a server with byte ranges: ours on 16 roads with 32 MiB
//           blocks, aria2c -x16 -s16, one curl transfer;
//   plain   the same file from a server without ranges (no Accept-Ranges, 200 to a Range);
//   small   2,000 files of 20 KB: ours on 16 roads (and on 4 and 1, which must not be faster),
//           curl -Z --parallel-max 16, aria2c -j16 -i.
//
// Each contestant runs as a process of its own, ours too (this program started again with
// --ours), so that its peak resident memory and CPU time are its own (wait4). Prints each
// scenario's settings and commands, the median rate over the rounds, CPU seconds and peak
// memory per contestant, and the ratios of ours to each peer with the targets.
//
//   idle    a server that stops sending: when a read limit of 1 s and of 20 s ends the
//           transfer, and how long a cancel of 16 missions stalled mid-body takes.
//
//   build/bench/download_bench [--rounds N] [--mib M] [--files N]
//                              [--only ranges,plain,small,idle]
//   build/bench/download_bench --serve SECONDS   (the server alone, to profile one contestant)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "download_manager/fetchwell.h"
#include "http/client.h"

// Times downloads of generated files from a loopback server and compares the rates, CPU time and
// memory of several programs. main makes the Launcher first, then the file bodies, the FileServer
// that serves them and the list files on disk. It fills a Scenario for each chosen test;
// run_scenario has the Launcher start each contestant in turn and compares the files it left with
// the bodies in memory. Ours is this same binary, which main hands to run_ours before doing
// anything else. print_table then turns the collected runs into medians, ratios and verdicts. The
// idle tests differ: they call the library inside this process.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The peers' commands and the printed texts below spell out 16 by themselves (-x16, -s16,
// --parallel-max 16, -j16, roads=16), so a change here has to be made there too, or the
// contestants no longer run with equal parallelism.
constexpr int kRoads = 16;
// Also goes into aria2c's -k and --min-split-size, so both sides split the big file by the same
// unit. run_ours falls back on it in list mode, where no block size is passed.
constexpr int kBlockMiB = 32;
constexpr std::size_t kSmallSize = 20000;

// Fills the string with a xorshift sequence, eight bytes a step. The same size and seed give the
// same bytes on every call, and different seeds keep the files apart, so one file delivered under
// another's name fails the comparison.
std::string pattern(std::size_t size, std::uint64_t seed) {
  std::string out(size, '\0');
  std::uint64_t x = 88172645463325252ull ^ (seed * 0x9E3779B97F4A7C15ull);
  for (std::size_t i = 0; i < size; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    // The last step copies only what is left: with a size of 20 the steps write 8, 8 and 4 bytes.
    std::memcpy(&out[i], &x, std::min<std::size_t>(8, size - i));
  }
  return out;
}

// The number is padded to four digits, so names up to 9999 have one length. answer() relies on
// this: "/small/f0007.bin" is 16 characters, with the number at offset 8.
std::string small_name(int k) {
  char name[32];
  std::snprintf(name, sizeof name, "f%04d.bin", k);
  return name;
}

// A keep-alive HTTP/1.1 file server on 127.0.0.1, one thread a connection:
//   /ranges/big.bin  the big file with Accept-Ranges and real ranges;
//   /plain/big.bin   the big file, always whole with 200 and no Accept-Ranges;
//   /small/<name>    the small files, with ranges.
class FileServer {
 public:
  // Keeps references to the bodies and copies nothing, so both must outlive the server and stay
  // unchanged while it runs. main declares them before it for this reason.
  FileServer(const std::string& big, const std::vector<std::string>& small)
      : big_(big), small_(small) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // The port stays zero, which lets the kernel pick a free one; getsockname reads it back for
    // url().
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(fd_, 512) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      throw std::runtime_error("file server: cannot listen on 127.0.0.1");
    port_ = ntohs(address.sin_port);
    // Started last, once the socket listens and the port is known, since the thread uses this
    // object's members at once.
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  // The order matters. The acceptor is joined first, so no connection thread can be added after
  // the list is taken.
  ~FileServer() {
    stopping_ = true;
    acceptor_.join();
    std::vector<std::thread> threads;
    {
      // The threads are moved out under the lock but joined without it: each one takes mutex_ at
      // its end to report itself in done_, and joining with the lock held would wait forever.
      std::lock_guard lock(mutex_);
      threads.swap(threads_);
    }
    for (auto& thread : threads) thread.join();
    ::close(fd_);
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  void accept_loop() {
    while (!stopping_) {
      // Waits at most 50 ms at a time, so that the loop notices stopping_ even when no client
      // connects.
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::lock_guard lock(mutex_);
      // Threads of connections that ended are joined here, so that thousands of short
      // connections do not pile up.
      for (auto it = threads_.begin(); it != threads_.end();) {
        // A thread listed in done_ has nothing left to do but return, so the join below is short
        // even though the lock is held.
        if (done_.contains(it->get_id())) {
          // Removed before the join, because get_id() no longer names the thread afterwards, and
          // because the system may give the id to a later thread, which a leftover entry would
          // mark as finished while it still serves.
          done_.erase(it->get_id());
          it->join();
          it = threads_.erase(it);
        } else {
          ++it;
        }
      }
      const int yes = 1;
      ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
      // The lock is still held here, so even a connection that ends at once cannot enter done_
      // before its thread is in threads_.
      threads_.emplace_back([this, client] {
        serve(client);
        std::lock_guard lock(mutex_);
        done_.insert(std::this_thread::get_id());
      });
    }
  }

  // Repeats until everything is sent, since send may take only a part. MSG_NOSIGNAL turns a client
  // that has hung up into a false result; without it the SIGPIPE would end the whole benchmark.
  static bool send_all(int fd, const char* data, std::size_t size, int flags = 0) {
    while (size > 0) {
      const ssize_t n =
          ::send(fd, data, std::min<std::size_t>(size, 1 << 20), MSG_NOSIGNAL | flags);
      if (n <= 0) return false;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  // Returns the value of a request header, or an empty string when it is absent. Names are matched
  // without regard to case, but lower_name must be given in lower case; the value keeps the case
  // it was sent in.
  static std::string header(const std::string& request, const std::string& lower_name) {
    std::string lower = request;
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Searching from the line break on keeps a name from matching inside another header's name or
    // value.
    const auto at = lower.find("\r\n" + lower_name + ":");
    if (at == std::string::npos) return {};
    // Skips the line break (2), the name and the colon (1). For "range" that is 8 characters,
    // which leads to the space before "bytes=0-99".
    std::size_t start = at + 3 + lower_name.size();
    while (start < request.size() && request[start] == ' ') ++start;
    return request.substr(start, request.find("\r\n", start) - start);
  }

  // Serves one connection until the client closes it, the server stops or answer() returns false.
  // It owns the descriptor and closes it on each of these ways out.
  void serve(int fd) {
    std::string buffer;
    char in[8192];
    for (;;) {
      std::size_t end;
      // Each pass searches the buffer again, so a request may arrive in pieces. Both breaks inside
      // leave end at npos, which the check after the loop takes as the end of the connection.
      while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        if (stopping_) break;
        if (::poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = ::recv(fd, in, sizeof in, 0);
        if (n <= 0) break;
        buffer.append(in, static_cast<std::size_t>(n));
      }
      if (end == std::string::npos) break;
      // Keeps the line break of the last header, so that header() finds an end for every value.
      // The erase below also drops the blank line and leaves the bytes of a following request in
      // the buffer.
      const std::string request = buffer.substr(0, end + 2);
      buffer.erase(0, end + 4);
      if (!answer(fd, request)) break;
    }
    ::close(fd);
  }

  // Answers one request. True means the connection can carry another; false makes serve() close
  // it.
  bool answer(int fd, const std::string& request) {
    const auto first = request.find(' ');
    const std::string path = request.substr(first + 1, request.find(' ', first + 1) - first - 1);
    const std::string_view* body = nullptr;
    std::string_view view;
    bool ranges = true;
    if (path.starts_with("/stall/")) {
      // Headers of a 1 MiB body and 1000 bytes of it, then nothing until the client gives
      // up or the server stops.
      const std::string head =
          "HTTP/1.1 200 OK\r\nContent-Length: 1048576\r\n\r\n" + std::string(1000, 'x');
      if (!send_all(fd, head.data(), head.size())) return false;
      // Stored only after the send has returned, so idle_end measures the silence and not the time
      // taken to connect and send.
      stalls_sent_ = Clock::now();
      char byte;
      while (!stopping_) {
        // Looks for the client's hang-up every 50 ms without consuming anything. Returning false
        // is the only way out of this branch, because the promised body is never completed and the
        // connection cannot be reused.
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0 && ::recv(fd, &byte, 1, MSG_PEEK) <= 0) break;
      }
      return false;
    }
    if (path == "/ranges/big.bin") {
      view = big_;
    } else if (path == "/plain/big.bin") {
      view = big_;
      ranges = false;
    } else if (path.starts_with("/small/f") && path.size() == 16) {
      // The length check above guarantees four characters here. A number past the last file leaves
      // view unset and ends in the 404 below.
      const int k = std::atoi(path.substr(8, 4).c_str());
      if (k >= 0 && k < static_cast<int>(small_.size())) view = small_[k];
    }
    // A null data pointer means that no path matched; a default string_view has one, while a view
    // of a string does not.
    if (!view.data()) {
      const std::string missing = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
      return send_all(fd, missing.data(), missing.size());
    }
    body = &view;
    // The range is kept half open, from begin up to but not including stop. "bytes=100-199" gives
    // 100 and 200, thus 200 - 100 = 100 bytes; "bytes=100-" leaves stop at the body's size. An end
    // beyond the body is cut to it.
    std::size_t begin = 0, stop = body->size();
    std::string head;
    const std::string range = header(request, "range");
    if (ranges && range.starts_with("bytes=")) {
      const std::size_t dash = range.find('-');
      begin = std::stoull(range.substr(6, dash - 6));
      if (dash + 1 < range.size())
        stop = std::min<std::size_t>(std::stoull(range.substr(dash + 1)) + 1, body->size());
      // A start at or past the end gets a 416 that names the full size. The connection stays
      // usable, as its Content-Length is 0.
      if (begin >= stop) {
        head = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" +
               std::to_string(body->size()) + "\r\nContent-Length: 0\r\n\r\n";
        return send_all(fd, head.data(), head.size());
      }
      head = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(begin) + "-" +
             std::to_string(stop - 1) + "/" + std::to_string(body->size()) + "\r\n";
    } else {
      head = "HTTP/1.1 200 OK\r\n";
    }
    if (ranges) head += "Accept-Ranges: bytes\r\n";
    head += "Content-Type: application/octet-stream\r\nContent-Length: " +
            std::to_string(stop - begin) + "\r\n\r\n";
    // A HEAD gets the same headers as a GET, the length included, but no body.
    if (request.starts_with("HEAD ")) return send_all(fd, head.data(), head.size());
    // The head goes out with the body's first bytes, not in a packet of its own.
    if (!send_all(fd, head.data(), head.size(), MSG_MORE)) return false;
    return send_all(fd, body->data() + begin, stop - begin);
  }

 public:
  // When a stalling answer last sent its bytes.
  std::atomic<Clock::time_point> stalls_sent_{};

 private:
  const std::string& big_;
  const std::vector<std::string>& small_;
  int fd_ = -1;
  int port_ = 0;
  // Set by the destructor and polled by the acceptor and the connection threads, which is why it
  // is atomic and not guarded by mutex_.
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<std::thread> threads_;  // guarded by mutex_
  std::set<std::thread::id> done_;    // guarded by mutex_
  std::thread acceptor_;
};

// --- Time-outs and cancels against a server that stops sending ---

// How long after the server's last byte a silence ends a transfer with a read limit of
// `limit` seconds, and with what message.
std::pair<double, std::string> idle_end(FileServer& server, double limit) {
  http::Session session;
  try {
    // The limit in the path only makes the address distinct; the server treats everything under
    // /stall/ alike.
    session.get(server.url("/stall/" + std::to_string(limit)), {.read_timeout = limit});
    // Reached only if the request returns normally. The -1 lies below any limit, so main reports
    // it as missed.
    return {-1, "no time-out"};
  } catch (const std::exception& e) {
    // Whatever exception ends the request lands here, so the printed message is what tells a
    // time-out from another failure.
    const Clock::time_point sent = server.stalls_sent_;
    return {std::chrono::duration<double>(Clock::now() - sent).count(), e.what()};
  }
}

// Seconds a cancel of `count` missions stalled mid-body takes, with the default read limit,
// and whether each ended canceled and left no file.
std::pair<double, bool> cancel_stalled(FileServer& server, const fs::path& folder, int count) {
  fs::create_directories(folder);
  // Declared outside the manager's block, so that the missions' results can still be read after
  // the manager is gone.
  std::vector<std::shared_ptr<download_manager::Mission>> missions;
  double took;
  {
    download_manager::Fetchwell manager({.save_path = folder, .roads = count});
    for (int i = 0; i < count; ++i)
      missions.push_back(manager.add(server.url("/stall/m" + std::to_string(i) + ".bin")));
    // Every mission has its target and is waiting for the rest of the body.
    const auto until = Clock::now() + std::chrono::seconds(10);
    // A mission counts as started once it has both a path and a task.
    auto all_running = [&] {
      for (const auto& m : missions)
        if (!m->path() || m->tasks().empty()) return false;
      return true;
    };
    // Gives up after 10 s, so missions that never start cannot hang the benchmark; the cancel is
    // then measured all the same.
    while (!all_running() && Clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Only the call to cancel() is timed, not the manager's destruction at the end of this block.
    const auto start = Clock::now();
    manager.cancel();
    took = std::chrono::duration<double>(Clock::now() - start).count();
  }
  // Looked at only after the manager is destroyed. The folder must have been empty at the start,
  // because any entry counts as a file left behind.
  bool clean = fs::is_empty(folder);
  for (const auto& m : missions) clean = clean && m->result() == download_manager::Result::canceled;
  fs::remove_all(folder);
  return {took, clean};
}

// --- Ours, in a process of its own ---

// --ours <folder> <roads> <block MiB> <url>...  |  --ours-list <folder> <roads> <list file>
int run_ours(int argc, char** argv) {
  const bool list = std::string(argv[1]) == "--ours-list";
  const fs::path folder = argv[2];
  const int roads = std::atoi(argv[3]);
  std::vector<std::string> urls;
  int block_mib = kBlockMiB;
  // The list form reads the addresses from a file, one a line, so that thousands of them need not
  // fit on a command line.
  if (list) {
    std::ifstream in(argv[4]);
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) urls.push_back(line);
  } else {
    block_mib = std::atoi(argv[4]);
    for (int i = 5; i < argc; ++i) urls.emplace_back(argv[i]);
  }
  download_manager::Fetchwell manager({.save_path = folder, .roads = roads});
  // Widened before the shift, which turns MiB into bytes: 32 becomes 33,554,432.
  manager.set_block_size(static_cast<std::int64_t>(block_mib) << 20);
  std::vector<std::shared_ptr<download_manager::Mission>> missions;
  missions.reserve(urls.size());
  for (const auto& url : urls) missions.push_back(manager.add(url));
  manager.wait();
  int failed = 0;
  for (const auto& mission : missions)
    if (mission->result() != download_manager::Result::success) {
      // Every failure is counted, but only the first three are described, so that a broken run of
      // thousands of files does not flood the terminal.
      if (++failed <= 3)
        std::cerr << "ours: " << mission->data().url << ": " << mission->info() << "\n";
    }
  return failed == 0 ? 0 : 1;
}

// --- Contestants ---

struct Run {
  // Launcher::run sets this only for a command that started and exited with 0, so the initial
  // value already stands for failure. run_scenario puts -1 back when a file turns out wrong.
  double seconds = -1;  // below 0: failed
  double cpu = 0;       // user + system seconds
  double peak_mb = 0;   // peak resident memory, MB (10^6 bytes)
  std::string error;
};

// Starts the contestants. A child's peak resident memory counts what its parent held when
// it was made (exec keeps the larger of the two), so they are made by a small process forked
// before the server's files exist, which gets each command on a pipe and answers with the
// time, CPU seconds, peak memory and exit status.
class Launcher {
 public:
  // Two pipes join the processes: down carries commands to the child, up carries answers back.
  Launcher() {
    int down[2], up[2];
    if (::pipe(down) != 0 || ::pipe(up) != 0) throw std::runtime_error("launcher: no pipe");
    pid_ = ::fork();
    // The child closes its copies of the parent's ends. If it kept the write end of its own
    // command pipe, it would never see that pipe end and would not exit.
    if (pid_ == 0) {
      ::close(down[1]);
      ::close(up[0]);
      serve(down[0], up[1]);
      ::_exit(0);
    }
    ::close(down[0]);
    ::close(up[1]);
    to_ = down[1];
    from_ = up[0];
  }
  // Closing the command pipe is the signal to stop: the child's next read finds the end, serve()
  // returns and the process exits. It therefore has to happen before the wait.
  ~Launcher() {
    ::close(to_);
    ::close(from_);
    int status;
    ::waitpid(pid_, &status, 0);
  }

  // Blocks until the command has ended. One command is sent and one answer read at a time, so the
  // two stay in step without numbering.
  Run run(const std::vector<std::string>& args) {
    std::string message;
    // Each argument is followed by a zero byte, and the length goes ahead of the whole. {"curl",
    // "-s"} becomes 5 + 3 = 8 bytes.
    for (const auto& arg : args) message += arg + '\0';
    const std::uint64_t size = message.size();
    write_all(to_, &size, sizeof size);
    write_all(to_, message.data(), message.size());
    Answer answer{};
    read_all(from_, &answer, sizeof answer);
    Run out;
    out.cpu = answer.cpu;
    // Linux reports the peak in KiB, while the table and its limit use MB of 10^6 bytes: 50,000
    // KiB are 51.2 MB.
    out.peak_mb = answer.peak_kib * 1024 / 1e6;
    if (answer.spawn_failed)
      out.error = args[0] + " is not installed";
    else if (answer.exit_code != 0)
      out.error = args[0] + " exited with " + std::to_string(answer.exit_code);
    else
      out.seconds = answer.seconds;
    return out;
  }

 private:
  // Travels through the pipe as raw bytes. That works because both ends are the same program and
  // it holds plain numbers only; a string or pointer here would mean nothing to the other process.
  struct Answer {
    double seconds, cpu, peak_kib;
    int exit_code;
    bool spawn_failed;
  };
  static void write_all(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
      const ssize_t n = ::write(fd, p, size);
      if (n <= 0) throw std::runtime_error("launcher: pipe broke");
      p += n;
      size -= static_cast<std::size_t>(n);
    }
  }
  // False on an error and also when the pipe ends, which is how serve() learns that the launcher
  // is being destroyed.
  static bool read_all(int fd, void* data, std::size_t size) {
    char* p = static_cast<char*>(data);
    while (size > 0) {
      const ssize_t n = ::read(fd, p, size);
      if (n <= 0) return false;
      p += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }
  static void serve(int in, int out) {
    for (;;) {
      std::uint64_t size;
      if (!read_all(in, &size, sizeof size)) return;
      std::string message(size, '\0');
      if (!read_all(in, message.data(), size)) return;
      std::vector<char*> argv;
      // The pointers lead into message itself, whose zero bytes end each argument, so message must
      // stay untouched until the spawn. For the 8 bytes of "curl" and "-s", at takes the values 0
      // and 5 and stops at 8.
      for (std::size_t at = 0; at < message.size(); at = message.find('\0', at) + 1)
        argv.push_back(&message[at]);
      argv.push_back(nullptr);
      Answer answer{};
      // Taken before the spawn, so the time includes the program's start and exit, for ours as for
      // the peers.
      const auto start = Clock::now();
      pid_t pid;
      if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        answer.spawn_failed = true;
      } else {
        int status = 0;
        rusage usage{};
        // wait4 reports the usage of this one child, where getrusage would add up or mix the
        // children run so far. An interrupted wait is repeated.
        while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
        }
        answer.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        answer.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        answer.peak_kib = static_cast<double>(usage.ru_maxrss);
        // A command ended by a signal gets 128 plus the signal's number, as in a shell: signal 9
        // gives 137. It therefore never looks like success.
        answer.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      write_all(out, &answer, sizeof answer);
    }
  }

  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
};

// Comparing the sizes first rejects a missing, short or overlong file without reading it. The
// contents are then compared in pieces of at most 4 MiB, so a big file is never held in memory a
// second time.
bool same_file(const fs::path& path, std::string_view body) {
  std::error_code error;
  if (fs::file_size(path, error) != body.size() || error) return false;
  std::ifstream in(path, std::ios::binary);
  std::string buffer(std::min<std::size_t>(body.size(), 1 << 22), '\0');
  for (std::size_t at = 0; at < body.size(); at += buffer.size()) {
    const std::size_t n = std::min(buffer.size(), body.size() - at);
    in.read(buffer.data(), static_cast<std::streamsize>(n));
    if (!in || std::memcmp(buffer.data(), body.data() + at, n) != 0) return false;
  }
  return true;
}

// Once failure is set, run_scenario skips the contestant for the remaining rounds. Runs that
// succeeded earlier stay in runs and still count in the table.
struct Contestant {
  std::string name;
  std::string command;  // as printed
  // Runs into the empty folder; the files are checked afterwards.
  std::function<std::vector<std::string>(const fs::path& folder)> args;
  std::vector<Run> runs;
  std::string failure;
};

// The first entry of field must be ours, because print_table measures all the others against it.
// The bodies in files are views, so the strings behind them must outlive the scenario.
struct Scenario {
  std::string key, title, settings, unit;
  double amount;  // MiB or files, per run
  // (file name, body) of every file the run must leave in its folder.
  std::vector<std::pair<std::string, std::string_view>> files;
  std::vector<Contestant> field;
  // Ours at least `ratio` x the peer named, for the verdict line.
  std::vector<std::pair<std::string, double>> targets;
};

// Takes its own copy to sort. With an even count it returns the upper of the two middle values: 1,
// 2, 3, 4 gives 3.
double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::string join(const std::vector<std::string>& args, std::size_t shown = 40) {
  std::string out;
  for (std::size_t i = 0; i < args.size() && i < shown; ++i) out += (i ? " " : "") + args[i];
  if (args.size() > shown) out += " ...";
  return out;
}

void run_scenario(Scenario& s, const fs::path& root, int rounds, const std::string& self,
                  Launcher& launcher) {
  std::cout << "\n== " << s.title << "\n   " << s.settings << "\n";
  for (auto& c : s.field) std::cout << "   " << c.name << ": " << c.command << "\n";
  std::cout << std::flush;
  for (int round = 0; round < rounds; ++round) {
    // Every round goes through all contestants, so a slow spell of the machine is spread over them
    // and does not hit one alone.
    for (auto& c : s.field) {
      if (!c.failure.empty()) continue;
      const fs::path folder = root / "run";
      // Each run begins with an empty folder, so no file of the contestant before can pass for
      // this one's.
      fs::remove_all(folder);
      fs::create_directories(folder);
      std::vector<std::string> args = c.args(folder);
      // The word "ours" is a placeholder for the path of this program, which the argument builders
      // do not know.
      if (args.front() == "ours") args.front() = self;
      Run run = launcher.run(args);
      if (run.seconds >= 0) {
        // The check comes after the clock has stopped, so reading the files back costs no
        // contestant any time.
        for (const auto& [name, body] : s.files)
          if (!same_file(folder / name, body)) {
            run.seconds = -1;
            run.error = "wrong or missing file " + name;
            break;
          }
      }
      fs::remove_all(folder);
      if (run.seconds < 0) {
        c.failure = run.error;
        std::cout << "   " << c.name << ": FAILED (" << run.error << ")\n";
        continue;
      }
      c.runs.push_back(run);
    }
  }
}

// Prints the table and a line per target; true when every target was met.
bool print_table(const std::vector<Scenario>& scenarios) {
  std::cout << "\n| scenario | contestant | rate (median) | CPU s | peak RSS MB | ours / it |\n"
            << "|---|---|---|---|---|---|\n";
  for (const auto& s : scenarios) {
    if (s.field.empty()) continue;
    // Each run becomes a rate first and the median is taken of the rates: 512 MiB in 2 s counts as
    // 256 MiB/s.
    auto rate_of = [&](const Contestant& c) {
      std::vector<double> rates;
      for (const auto& run : c.runs) rates.push_back(s.amount / run.seconds);
      return median(rates);
    };
    const double ours = s.field[0].runs.empty() ? 0 : rate_of(s.field[0]);
    for (const auto& c : s.field) {
      std::vector<double> cpu, peak;
      for (const auto& run : c.runs) {
        cpu.push_back(run.cpu);
        peak.push_back(run.peak_mb);
      }
      char line[512];
      if (c.runs.empty()) {
        std::snprintf(line, sizeof line, "| %s | %s | failed: %s | | | |\n", s.key.c_str(),
                      c.name.c_str(), c.failure.c_str());
      } else {
        const double rate = rate_of(c);
        // Memory is shown as the highest peak of all runs, while rate and CPU time are medians.
        const double peak_max = *std::max_element(peak.begin(), peak.end());
        const std::string ratio =
            &c == &s.field[0] ? std::string("-") : std::to_string(ours / rate).substr(0, 4);
        std::snprintf(line, sizeof line, "| %s | %s | %.0f %s | %.2f | %.1f | %s |\n",
                      s.key.c_str(), c.name.c_str(), rate, s.unit.c_str(), median(cpu), peak_max,
                      ratio.c_str());
      }
      std::cout << line;
    }
  }
  std::cout << "\n";
  bool all = true;
  for (const auto& s : scenarios) {
    if (s.field.empty()) continue;
    const Contestant& ours = s.field[0];
    // Without a single good run of ours nothing can be compared, so the whole scenario counts as
    // missed.
    if (ours.runs.empty()) {
      std::cout << s.key << ": ours failed: " << ours.failure << "\n";
      all = false;
      continue;
    }
    auto rate_of = [&](const Contestant& c) {
      std::vector<double> rates;
      for (const auto& run : c.runs) rates.push_back(s.amount / run.seconds);
      return median(rates);
    };
    // A peer without a good run, for instance one that is not installed, gets no verdict line and
    // does not count as a missed target.
    for (const auto& [peer, ratio] : s.targets)
      for (const auto& c : s.field)
        if (c.name == peer && !c.runs.empty()) {
          const double got = rate_of(ours) / rate_of(c);
          const bool ok = got >= ratio;
          all = all && ok;
          std::printf("%s: ours / %s = %.2f (target: at least %.2f) %s\n", s.key.c_str(),
                      peer.c_str(), got, ratio, ok ? "met" : "MISSED");
        }
    double peak = 0;
    // The limit applies to the worst run, so one run above 64 MB is enough to miss it.
    for (const auto& run : ours.runs) peak = std::max(peak, run.peak_mb);
    std::printf("%s: ours peak RSS %.1f MB (target: at most 64) %s\n", s.key.c_str(), peak,
                peak <= 64 ? "met" : "MISSED");
    all = all && peak <= 64;
  }
  return all;
}

}  // namespace

int main(int argc, char** argv) {
  // Has to come before everything else: the child must not start a launcher and server of its own
  // or build the big file, which would also spoil its measured memory.
  if (argc >= 5 && (std::string(argv[1]) == "--ours" || std::string(argv[1]) == "--ours-list"))
    return run_ours(argc, argv);
  int rounds = 3;
  std::size_t mib = 512;
  int files = 2000;
  std::string only = "ranges,plain,small,idle";
  int serve_seconds = 0;
  // Arguments are read in pairs of flag and value. An unknown flag is skipped together with its
  // value, and a last flag without a value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
    if (flag == "--mib") mib = static_cast<std::size_t>(std::max(1, std::atoi(argv[i + 1])));
    // The upper bound keeps the file numbers within the four digits that small_name and the
    // server's path check expect.
    if (flag == "--files") files = std::clamp(std::atoi(argv[i + 1]), 1, 9999);
    if (flag == "--only") only = argv[i + 1];
    if (flag == "--serve") serve_seconds = std::atoi(argv[i + 1]);
  }
  // The resolved path of the running binary, so that it can be started again whatever the working
  // directory or the name it was called by.
  const std::string self = fs::canonical("/proc/self/exe").string();
  // Must stay above the file bodies and the server. Forked later, the launcher would hold the big
  // file's memory, which would then show up in each contestant's peak, and it would be forked from
  // a process that already has threads.
  Launcher launcher;
  const std::string big = pattern(mib << 20, 1);
  std::vector<std::string> small;
  for (int k = 0; k < files; ++k) small.push_back(pattern(kSmallSize, 100 + k));
  FileServer server(big, small);
  const fs::path root =
      fs::temp_directory_path() / ("rh-download-bench-" + std::to_string(getpid()));
  fs::create_directories(root);

  // The lists the many-file contestants read.
  const fs::path url_list = root / "urls.txt", curl_list = root / "curl.cfg",
                 aria_list = root / "aria2.txt";
  {
    // The streams live in a block of their own, so the lists are flushed and closed before any
    // contestant reads them.
    std::ofstream urls(url_list), curl(curl_list), aria(aria_list);
    for (int k = 0; k < files; ++k) {
      const std::string url = server.url("/small/" + small_name(k));
      urls << url << "\n";
      curl << "url = \"" << url << "\"\noutput = \"" << small_name(k) << "\"\n";
      // aria2c reads an indented line as an option of the address above it.
      aria << url << "\n  out=" << small_name(k) << "\n";
    }
  }

  const std::string big_label = std::to_string(mib) + " MiB";
  const std::string block = std::to_string(kBlockMiB);
  auto big_scenario = [&](const std::string& key, const std::string& path, bool ranged) {
    Scenario s;
    s.key = key;
    const std::string url = server.url(path);
    s.title = "one " + big_label + " file " +
              (ranged ? "from a server with byte ranges" : "from a server without ranges");
    s.settings = "ours: " + std::to_string(kRoads) + " roads, " + block + " MiB blocks; " + url;
    s.unit = "MiB/s";
    s.amount = static_cast<double>(mib);
    s.files = {{"big.bin", big}};
    s.field.push_back({"ours", "Fetchwell(roads=16) block_size=" + block + "M, add, wait",
                       [=](const fs::path& folder) {
                         // Called later from run_scenario, when big_scenario has long returned, so
                         // url and block are captured by copy.
                         return std::vector<std::string>{
                             "ours", "--ours", folder.string(), std::to_string(kRoads), block, url};
                       }});
    const std::vector<std::string> aria_flags = {"aria2c",
                                                 "-q",
                                                 "-x16",
                                                 "-s16",
                                                 "-k" + block + "M",
                                                 "--min-split-size=" + block + "M",
                                                 "--file-allocation=none",
                                                 "--allow-overwrite=true",
                                                 "--auto-file-renaming=false"};
    s.field.push_back(
        {"aria2c", join(aria_flags) + " -d DIR -o big.bin URL", [=](const fs::path& folder) {
           auto args = aria_flags;
           for (const std::string& a : {std::string("-d"), folder.string(), std::string("-o"),
                                        std::string("big.bin"), url})
             args.push_back(a);
           return args;
         }});
    s.field.push_back(
        {"curl", "curl -s -f -o DIR/big.bin URL (one transfer)", [=](const fs::path& folder) {
           return std::vector<std::string>{"curl", "-s", "-f", "-o", (folder / "big.bin").string(),
                                           url};
         }});
    if (ranged)
      s.targets = {{"aria2c", 1.0}, {"curl", 1.0}};
    else
      s.targets = {{"curl", 0.9}};
    return s;
  };

  std::vector<Scenario> scenarios;
  // A plain substring search, so the names may come in any order and with any separator.
  if (only.find("ranges") != std::string::npos)
    scenarios.push_back(big_scenario("ranges", "/ranges/big.bin", true));
  if (only.find("plain") != std::string::npos)
    scenarios.push_back(big_scenario("plain", "/plain/big.bin", false));
  if (only.find("small") != std::string::npos) {
    Scenario s;
    s.key = "small";
    s.title = std::to_string(files) + " files of " + std::to_string(kSmallSize) + " bytes";
    s.settings = "ours: " + std::to_string(kRoads) + " roads, one mission a file; " +
                 server.url("/small/f0000.bin") + " ...";
    s.unit = "files/s";
    s.amount = files;
    for (int k = 0; k < files; ++k) s.files.emplace_back(small_name(k), small[k]);
    s.field.push_back(
        {"ours", "Fetchwell(roads=16), add per URL, wait", [&](const fs::path& folder) {
           return std::vector<std::string>{"ours", "--ours-list", folder.string(),
                                           std::to_string(kRoads), url_list.string()};
         }});
    // Fewer roads, to see that more of them never cost.
    for (const int roads : {4, 1})
      s.field.push_back({"ours, " + std::to_string(roads) + (roads == 1 ? " road" : " roads"),
                         "Fetchwell(roads=" + std::to_string(roads) + "), add per URL, wait",
                         [&, roads](const fs::path& folder) {
                           // roads is captured by copy, since the loop variable is gone when this
                           // runs; the other names belong to main and are still alive then.
                           return std::vector<std::string>{"ours", "--ours-list", folder.string(),
                                                           std::to_string(roads),
                                                           url_list.string()};
                         }});
    s.field.push_back(
        {"curl", "curl -s --no-progress-meter -f -Z --parallel-max 16 --output-dir DIR -K LIST",
         [&](const fs::path& folder) {
           return std::vector<std::string>{"curl",
                                           "-s",
                                           "--no-progress-meter",
                                           "-f",
                                           "-Z",
                                           "--parallel-max",
                                           "16",
                                           "--output-dir",
                                           folder.string(),
                                           "-K",
                                           curl_list.string()};
         }});
    s.field.push_back({"aria2c", "aria2c -q -j16 --file-allocation=none -d DIR -i LIST",
                       [&](const fs::path& folder) {
                         return std::vector<std::string>{"aria2c",
                                                         "-q",
                                                         "-j16",
                                                         "--file-allocation=none",
                                                         "--allow-overwrite=true",
                                                         "--auto-file-renaming=false",
                                                         "-d",
                                                         folder.string(),
                                                         "-i",
                                                         aria_list.string()};
                       }});
    // The names must equal those in field letter for letter, because print_table silently skips a
    // target whose peer it cannot find.
    s.targets = {{"curl", 1.0}, {"ours, 4 roads", 1.0}, {"ours, 1 road", 1.0}};
    scenarios.push_back(std::move(s));
  }

  // Stands after the lists are written, so a command started by hand can use them. The folder is
  // removed when the time is up.
  if (serve_seconds > 0) {  // for a profiler run of one contestant by hand
    std::cout << "serving " << server.url("/") << " for " << serve_seconds << " s; lists in "
              << root << std::endl;
    std::this_thread::sleep_for(std::chrono::seconds(serve_seconds));
    fs::remove_all(root);
    return 0;
  }
  std::cout << "download bench: " << rounds << " rounds, loopback server 127.0.0.1 (keep-alive), "
            << "files under " << root << "\n";
  // Empty when the idle tests were not asked for. Otherwise it keeps their lines, which are
  // printed again below the table with the other verdicts.
  std::optional<std::vector<std::string>> idle_lines;
  if (only.find("idle") != std::string::npos) {
    std::cout << "\n== a server that stops sending after 1000 body bytes\n" << std::flush;
    std::vector<std::string> lines;
    for (const double limit : {1.0, 20.0}) {
      // The transfer must end no sooner than the limit and at most 0.2 s after it: for 1 s,
      // between 1.0 and 1.2 s after the last byte.
      const auto [after, message] = idle_end(server, limit);
      char line[256];
      std::snprintf(line, sizeof line,
                    "read limit %g s: ended %.3f s after the last byte (target: within %.1f s) "
                    "%s: \"%s\"",
                    limit, after, limit + 0.2,
                    after >= limit && after <= limit + 0.2 ? "met" : "MISSED", message.c_str());
      lines.push_back(line);
      std::cout << "   " << line << "\n" << std::flush;
    }
    const auto [took, clean] = cancel_stalled(server, root / "stalled", 16);
    char line[256];
    std::snprintf(line, sizeof line,
                  "cancel of 16 missions stalled mid-body (read limit 20 s): returned after %.3f s "
                  "(target: within 0.5 s) %s; %s",
                  took, took <= 0.5 ? "met" : "MISSED",
                  clean ? "each ended canceled, no file left" : "NOT all canceled or a file left");
    lines.push_back(line);
    std::cout << "   " << line << "\n" << std::flush;
    idle_lines = lines;
  }
  for (auto& s : scenarios) run_scenario(s, root, rounds, self, launcher);
  fs::remove_all(root);
  bool all = print_table(scenarios);
  if (idle_lines)
    for (const auto& line : *idle_lines) {
      std::cout << line << "\n";
      // The verdicts are read back from the printed text, so the words MISSED and NOT all must
      // stay the same here and where the lines are made.
      all = all && line.find("MISSED") == std::string::npos &&
            line.find("NOT all") == std::string::npos;
    }
  std::cout << (all ? "every target met\n" : "some target missed\n");
  // The exit status is 1 only when ours had no good run in some scenario. A missed target is
  // printed but still exits with 0.
  for (const auto& s : scenarios)
    if (!s.field.empty() && s.field[0].runs.empty()) return 1;
  return 0;
}
