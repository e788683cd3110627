// The only source that includes Beast: it takes long to compile, and nothing
// outside needs to know which WebSocket library carries the connection.
#include "automation/base/websocket.h"

#include <atomic>
#include <concepts>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <type_traits>
#include <utility>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace automation {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

// How long a closing handshake may take before the socket is simply dropped.
constexpr auto kCloseTimeLimit = std::chrono::seconds(1);
// A browser that is stopped (or hung) still completes TCP connections from its
// listening backlog but never answers the upgrade: without a limit, opening a
// connection to it would block its caller for ever.
constexpr auto kOpenTimeLimit = std::chrono::seconds(10);
// The read buffer keeps its room between messages up to this size; the room a
// larger message (a response body of megabytes) took is given back once it has
// been handed on, so that one big body does not stay resident for the life of
// the connection.
constexpr std::size_t kKeptReadBuffer = 1u << 20;

// The allocator keeps what a thread freed in that thread's own arena, where
// the caller's thread, which decodes the body, never takes it again: without
// handing it back, each big message would add its room to what the process
// holds.
void give_back_freed_memory() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

struct Address {
  bool secure = false;  // "wss://": TLS under the WebSocket
  std::string host;     // without brackets
  std::string port;
  std::string target;
  std::string host_header;
};

Address parse_address(std::string_view address) {
  Address out;
  std::string_view rest;
  if (address.starts_with("ws://")) {
    rest = address.substr(5);
  } else if (address.starts_with("wss://")) {
    rest = address.substr(6);
    out.secure = true;
  } else {
    throw std::invalid_argument("not a ws:// or wss:// address: " + std::string(address));
  }
  const auto slash = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, slash);
  out.target = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  if (out.target.front() == '?') out.target.insert(0, "/");
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos)
      throw std::invalid_argument("bad host in address: " + std::string(address));
    out.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':')
        throw std::invalid_argument("bad host in address: " + std::string(address));
      port = after.substr(1);
    }
  } else {
    const auto colon = authority.rfind(':');
    out.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (out.host.empty()) throw std::invalid_argument("no host in address: " + std::string(address));
  if (port.empty()) port = out.secure ? "443" : "80";
  for (char c : port)
    if (c < '0' || c > '9')
      throw std::invalid_argument("bad port in address: " + std::string(address));
  out.port = std::string(port);
  out.host_header = std::string(authority);
  return out;
}

[[noreturn]] void throw_network_error(const beast::error_code& ec, const std::string& what) {
  if (ec == net::error::connection_refused)
    throw std::system_error(std::make_error_code(std::errc::connection_refused), what);
  throw std::system_error(static_cast<std::error_code>(ec), what);
}

// The TLS side of a "wss://" connection: the peer's certificate must chain to
// a certificate authority that OpenSSL trusts by default (its default paths,
// which SSL_CERT_FILE and SSL_CERT_DIR change) and name the host.
ssl::context client_context() {
  ssl::context context(ssl::context::tls_client);
  context.set_default_verify_paths();
  context.set_verify_mode(ssl::verify_peer);
  return context;
}

// The executor every handler of one connection runs on: the I/O context's,
// with each handler run under one lock. It serialises the stream's work as a
// strand would, and lets a thread that is not running the context take the
// lock and start a write itself (see `send`) instead of waking the thread that
// runs it.
template <class Inner>
class LockedExecutor {
 public:
  LockedExecutor(Inner inner, std::recursive_mutex* lock) noexcept
      : inner_(std::move(inner)), lock_(lock) {}

  template <class Property>
  auto query(const Property& property) const noexcept
      -> std::enable_if_t<net::can_query<const Inner&, Property>::value,
                          typename net::query_result<const Inner&, Property>::type> {
    return net::query(inner_, property);
  }

  template <class Property>
  auto require(const Property& property) const -> std::enable_if_t<
      net::can_require<const Inner&, Property>::value,
      LockedExecutor<std::decay_t<typename net::require_result<const Inner&, Property>::type>>> {
    return {net::require(inner_, property), lock_};
  }

  template <class Property>
  auto prefer(const Property& property) const -> std::enable_if_t<
      net::can_prefer<const Inner&, Property>::value,
      LockedExecutor<std::decay_t<typename net::prefer_result<const Inner&, Property>::type>>> {
    return {net::prefer(inner_, property), lock_};
  }

  template <class Function>
  void execute(Function&& function) const {
    net::execution::execute(inner_,
                            [lock = lock_, function = std::forward<Function>(function)]() mutable {
                              // Recursive: a handler may complete another one in place.
                              std::lock_guard guard(*lock);
                              std::move(function)();
                            });
  }

  friend bool operator==(const LockedExecutor& a, const LockedExecutor& b) noexcept {
    return a.inner_ == b.inner_ && a.lock_ == b.lock_;
  }
  friend bool operator!=(const LockedExecutor& a, const LockedExecutor& b) noexcept {
    return !(a == b);
  }

 private:
  template <class>
  friend class LockedExecutor;
  Inner inner_;
  std::recursive_mutex* lock_;
};

using PlainStream = websocket::stream<beast::tcp_stream>;
using SecureStream = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

template <class Stream>
class BeastWebSocket final : public WebSocket {
 public:
  BeastWebSocket() requires std::same_as<Stream, PlainStream> : ws_(executor()) {}
  BeastWebSocket() requires std::same_as<Stream, SecureStream> : context_(client_context()),
                                                                 ws_(executor(), *context_) {}

  void open(const Address& address, OpenAbort* abort) {
    // Given up from another thread: the work in progress is cancelled on
    // this thread, which runs it, and the step fails.
    struct Registration {
      OpenAbort* abort;
      ~Registration() {
        if (abort) abort->leave();
      }
    } registration{nullptr};
    if (abort) {
      if (!abort->enter([this] {
            net::post(ws_.get_executor(), [this] { beast::get_lowest_layer(ws_).cancel(); });
          })) {
        throw std::system_error(std::make_error_code(std::errc::operation_canceled),
                                "opening given up");
      }
      registration.abort = abort;
    }
    auto given_up = [&] {
      if (abort && abort->aborted()) {
        throw std::system_error(std::make_error_code(std::errc::operation_canceled),
                                "opening given up");
      }
    };
    beast::error_code ec;
    tcp::resolver resolver(io_);
    const auto endpoints = resolver.resolve(address.host, address.port, ec);
    if (ec) throw_network_error(ec, "cannot resolve " + address.host);
    auto& stream = beast::get_lowest_layer(ws_);
    stream.expires_after(kOpenTimeLimit);
    bool done = false;
    stream.async_connect(endpoints, [&](beast::error_code result, const tcp::endpoint&) {
      ec = result;
      done = true;
    });
    run_until(done);
    given_up();
    if (ec) throw_network_error(ec, "cannot connect to " + address.host_header);
    stream.socket().set_option(tcp::no_delay(true), ec);
    if constexpr (std::same_as<Stream, SecureStream>) {
      tls_handshake(address);
      given_up();
    }
    stream.expires_never();  // from here the WebSocket's own time limits apply

    // Beast's blocking handshake drops the refusing response; the
    // asynchronous one keeps it, so run that here on the caller's thread.
    websocket::stream_base::timeout opening{};
    opening.handshake_timeout = kOpenTimeLimit;
    opening.idle_timeout = websocket::stream_base::none();
    opening.keep_alive_pings = false;
    ws_.set_option(opening);
    websocket::response_type response;
    done = false;
    ws_.async_handshake(response, address.host_header, address.target,
                        [&](beast::error_code result) {
                          ec = result;
                          done = true;
                        });
    run_until(done);
    given_up();
    if (ec == websocket::error::upgrade_declined || (!ec && response.result_int() != 101))
      throw WebSocketBadStatusError(response.result_int(), std::string(response.reason()));
    if (ec) throw_network_error(ec, "WebSocket handshake with " + address.host_header);

    ws_.text(true);
    // Chromium reads whole messages; fragments would only cost extra frames.
    ws_.auto_fragment(false);
    // Screenshots and response bodies easily pass Beast's default of 16 MB.
    ws_.read_message_max(0);
    websocket::stream_base::timeout limits{};
    limits.handshake_timeout = kCloseTimeLimit;
    limits.idle_timeout = websocket::stream_base::none();
    limits.keep_alive_pings = false;
    ws_.set_option(limits);
    open_ = true;
  }

  void start(std::function<void(std::string_view)> on_message) override {
    on_message_ = std::move(on_message);
    net::post(ws_.get_executor(), [this] { read_next(); });
  }

  bool run_one(std::optional<std::chrono::steady_clock::time_point> until) override {
    std::size_t ran = 0;
    if (!until) {
      ran = io_.run_one();
    } else if (*until <= std::chrono::steady_clock::now()) {
      ran = io_.poll_one();
    } else {
      ran = io_.run_one_until(*until);
    }
    // The context stops when nothing is left to run (the close is done or the
    // socket is gone), or when the read ended.
    if (io_.stopped()) open_ = false;
    return ran != 0;
  }

  bool ended() const override { return io_.stopped(); }

  void wake() override {
    net::post(io_.get_executor(), [] {});
  }

  bool send(std::string text) override {
    if (!open_) return false;
    {
      common::MutexLock guard(writes_mutex_);
      if (closing_ || read_ended_) return true;
      writes_.push_back(std::move(text));
      if (writing_) return true;  // the running writer takes it in turn
      writing_ = true;
    }
    // This thread starts the writer. While no handler runs, it writes the
    // message itself: the command leaves without waiting for the reading
    // thread to wake. Otherwise it never waits for the handler either: the
    // reading thread starts the write after it.
    std::unique_lock stream(stream_lock_, std::try_to_lock);
    if (stream.owns_lock()) {
      write_next();
    } else {
      net::post(ws_.get_executor(), [this] { write_next(); });
    }
    return true;
  }

  void close() override {
    open_ = false;
    net::post(ws_.get_executor(), [this] {
      {
        common::MutexLock guard(writes_mutex_);
        if (closing_) return;
        closing_ = true;
        drop_queued_writes();
        // A write in progress, or one about to start, finishes or stops
        // first; that starts the close.
        if (writing_) return;
      }
      start_close();
    });
  }

  bool is_open() const override { return open_; }

 private:
  // Runs the opening's work on this thread until the step that sets `done`
  // has completed. Not until all work is done: a step given up from another
  // thread leaves the stream's own timer behind, running to its limit.
  void run_until(const bool& done) {
    while (!done && io_.run_one() > 0) {
    }
    io_.restart();
  }

  // Checks the certificate against the host name (or address) and hands the
  // name to the server for its choice of certificate.
  void tls_handshake(const Address& address) {
    auto& tls = ws_.next_layer();
    SSL* handle = tls.native_handle();
    beast::error_code ec;
    net::ip::make_address(address.host, ec);  // only: is the host an address?
    const bool is_ip = !ec;
    const bool name_set =
        !is_ip ? SSL_set_tlsext_host_name(handle, address.host.c_str()) == 1 &&
                     SSL_set1_host(handle, address.host.c_str()) == 1
               : X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(handle), address.host.c_str()) == 1;
    if (!name_set) throw WebSocketError("cannot check certificates for " + address.host);
    bool done = false;
    tls.async_handshake(ssl::stream_base::client, [&](beast::error_code result) {
      ec = result;
      done = true;
    });
    run_until(done);
    if (!ec) return;
    const long verify = SSL_get_verify_result(handle);
    if (verify != X509_V_OK) {
      throw WebSocketError("TLS handshake with " + address.host_header +
                           " failed: the certificate was refused (" +
                           X509_verify_cert_error_string(verify) + ")");
    }
    throw WebSocketError("TLS handshake with " + address.host_header + " failed: " + ec.message());
  }

  LockedExecutor<net::io_context::executor_type> executor() {
    return {io_.get_executor(), &stream_lock_};
  }

  // Everything below runs with stream_lock_ held: on the thread in `run_one`,
  // or (a write) on the thread of `send`.

  void read_next() {
    ws_.async_read(buffer_, [this](beast::error_code ec, std::size_t) { on_read(ec); });
  }

  void on_read(beast::error_code ec) {
    if (ec) {
      {
        common::MutexLock guard(writes_mutex_);
        read_ended_ = true;
        drop_queued_writes();
      }
      open_ = false;
      drop_socket();
      // Nothing is left to do on a connection that can no longer be read;
      // operations still pending (a close waiting for its turn) are dropped.
      io_.stop();
      return;
    }
    const auto data = buffer_.cdata();
    on_message_(std::string_view(static_cast<const char*>(data.data()), data.size()));
    buffer_.consume(buffer_.size());
    if (buffer_.capacity() > kKeptReadBuffer) {
      buffer_.shrink_to_fit();
      give_back_freed_memory();
    }
    // The next read starts in a step of its own, so that the thread that read
    // this message returns to its caller first: a reply's caller goes on
    // without the read's first attempt, which finds nothing yet, in its way.
    net::post(ws_.get_executor(), [this] { read_next(); });
  }

  // Writes the first queued message, or, when the connection is closing,
  // ends the writer and starts the close.
  void write_next() {
    const std::string* message = nullptr;
    {
      common::MutexLock guard(writes_mutex_);
      if (closing_ || writes_.empty()) {
        writing_ = false;
      } else {
        in_flight_ = true;
        // A deque keeps its elements in place while others are added.
        message = &writes_.front();
      }
    }
    if (!message) {
      if (closing_now()) start_close();
      return;
    }
    ws_.async_write(net::buffer(*message),
                    [this](beast::error_code ec, std::size_t) { on_write(ec); });
  }

  void on_write(beast::error_code ec) {
    bool next = false;
    bool close_now = false;
    {
      common::MutexLock guard(writes_mutex_);
      in_flight_ = false;
      if (ec) {
        writes_.clear();
        writing_ = false;
      } else {
        if (!writes_.empty()) writes_.pop_front();
        close_now = closing_;
        next = !closing_ && !writes_.empty();
        if (!next) writing_ = false;
      }
    }
    if (ec) {
      // The stream is unusable after a failed write: end the connection so
      // that the reader learns of it and `run` returns.
      open_ = false;
      drop_socket();
      return;
    }
    if (close_now) {
      start_close();
    } else if (next) {
      write_next();
    }
  }

  bool closing_now() {
    common::MutexLock guard(writes_mutex_);
    return closing_;
  }

  void start_close() {
    bool read_ended = false;
    {
      common::MutexLock guard(writes_mutex_);
      read_ended = read_ended_;
    }
    if (read_ended) {
      drop_socket();
      return;
    }
    ws_.async_close(websocket::close_code::normal, [this](beast::error_code ec) {
      if (ec) drop_socket();
    });
  }

  // The message being written must live until its write completes.
  void drop_queued_writes() RH_REQUIRES(writes_mutex_) {
    writes_.erase(in_flight_ ? writes_.begin() + 1 : writes_.begin(), writes_.end());
  }

  void drop_socket() {
    beast::error_code ignored;
    auto& socket = beast::get_lowest_layer(ws_).socket();
    if (socket.is_open()) {
      socket.shutdown(tcp::socket::shutdown_both, ignored);
      socket.close(ignored);
    }
  }

  // Declared before the stream, whose executor refers to it.
  std::recursive_mutex stream_lock_;
  net::io_context io_{1};
  std::optional<ssl::context> context_;  // wss only; outlives the stream
  Stream ws_;
  beast::flat_buffer buffer_;
  std::atomic<bool> open_{false};
  std::function<void(std::string_view)> on_message_;
  // Never held while waiting for stream_lock_.
  common::Mutex writes_mutex_;
  std::deque<std::string> writes_ RH_GUARDED_BY(writes_mutex_);
  // A writer owns the queue: a write runs or is about to start.
  bool writing_ RH_GUARDED_BY(writes_mutex_) = false;
  // The first message of the queue is being written.
  bool in_flight_ RH_GUARDED_BY(writes_mutex_) = false;
  bool closing_ RH_GUARDED_BY(writes_mutex_) = false;
  bool read_ended_ RH_GUARDED_BY(writes_mutex_) = false;
};

}  // namespace

WebSocketBadStatusError::WebSocketBadStatusError(int status, const std::string& reason)
    : WebSocketError("Handshake status " + std::to_string(status) +
                     (reason.empty() ? "" : " " + reason)),
      status_(status) {}

void OpenAbort::abort() {
  common::MutexLock lock(mutex_);
  aborted_ = true;
  if (cancel_) cancel_();
}

bool OpenAbort::aborted() const {
  common::MutexLock lock(mutex_);
  return aborted_;
}

bool OpenAbort::enter(std::function<void()> cancel) {
  common::MutexLock lock(mutex_);
  if (aborted_) return false;
  cancel_ = std::move(cancel);
  return true;
}

void OpenAbort::leave() {
  common::MutexLock lock(mutex_);
  cancel_ = nullptr;
}

std::unique_ptr<WebSocket> WebSocket::connect(std::string_view address, OpenAbort* abort) {
  const Address parsed = parse_address(address);
  if (parsed.secure) {
    auto socket = std::make_unique<BeastWebSocket<SecureStream>>();
    socket->open(parsed, abort);
    return socket;
  }
  auto socket = std::make_unique<BeastWebSocket<PlainStream>>();
  socket->open(parsed, abort);
  return socket;
}

}  // namespace automation
