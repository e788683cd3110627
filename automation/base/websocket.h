// A WebSocket client connection to one DevTools endpoint. Opening blocks the
// caller; afterwards one I/O thread (the caller of `run`) does every read and
// control frame and runs every completion, one at a time under one lock, while
// any thread may queue messages or ask for the close. A thread that queues a
// message while no write runs and the lock is free writes it itself.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace automation {

// A failure of the WebSocket layer that is neither a refused nor a broken TCP
// connection (those are std::system_error).
class WebSocketError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The opening handshake was answered with an HTTP status other than 101.
// Its text is "Handshake status <code> <reason>".
class WebSocketBadStatusError : public WebSocketError {
 public:
  WebSocketBadStatusError(int status, const std::string& reason);
  int status() const noexcept { return status_; }

 private:
  int status_;
};

class WebSocket {
 public:
  // Connects to a "ws://host[:port][/path]" or "wss://..." address and
  // performs the opening handshake, with no Origin header. Over "wss://" the
  // peer's certificate must chain to an authority OpenSSL trusts by default
  // (SSL_CERT_FILE / SSL_CERT_DIR) and name the host. Throws
  // std::invalid_argument for an address it cannot use, std::system_error for
  // network failures (a refused connection has std::errc::connection_refused),
  // WebSocketError when the TLS handshake fails (a refused certificate names
  // the reason) and WebSocketBadStatusError when the handshake is refused.
  static std::unique_ptr<WebSocket> connect(std::string_view address);

  virtual ~WebSocket() = default;
  WebSocket(const WebSocket&) = delete;
  WebSocket& operator=(const WebSocket&) = delete;

  // Runs the I/O loop on the calling thread until the connection has ended
  // (closed by either side or broken), handing each received text message to
  // `on_message` on this thread. The view is valid only during the call. Call
  // once.
  virtual void run(const std::function<void(std::string_view)>& on_message) = 0;

  // Queues one text message; messages are written in the order they were
  // queued, by this thread when the connection is idle, else by the I/O
  // thread. Never waits for a handler. False when the connection is closed or
  // closing. A write that fails later ends the connection, so `run` returns.
  virtual bool send(std::string text) = 0;

  // Starts the closing handshake (bounded by a short time limit, then the
  // socket is dropped) so that `run` returns. Any thread; repeated calls are
  // harmless.
  virtual void close() = 0;

  virtual bool is_open() const = 0;

 protected:
  WebSocket() = default;
};

}  // namespace automation
