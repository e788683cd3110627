// A WebSocket client connection to one DevTools endpoint. Opening blocks the
// caller; afterwards the reading and every completion happen on whichever
// thread runs `run_one` (one thread at a time: the owner decides whose turn it
// is), one at a time under one lock, while any thread may queue messages or
// ask for the close. A thread that queues a message while no write runs and
// the lock is free writes it itself.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/thread_safety.h"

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

// Lets one thread give up the openings another thread runs with it: `abort`
// makes an opening in progress fail at once, and every later one before it
// starts, with std::system_error (std::errc::operation_canceled). Any thread.
class OpenAbort {
 public:
  void abort();
  bool aborted() const;

  // The opening in progress registers how it is given up, and takes it back
  // before it ends (`cancel` runs under this object's lock). False when
  // aborted already.
  bool enter(std::function<void()> cancel);
  void leave();

 private:
  mutable common::Mutex mutex_;
  bool aborted_ RH_GUARDED_BY(mutex_) = false;
  std::function<void()> cancel_ RH_GUARDED_BY(mutex_);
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
  // With `abort`, another thread may give the opening up (see OpenAbort).
  static std::unique_ptr<WebSocket> connect(std::string_view address, OpenAbort* abort = nullptr);

  virtual ~WebSocket() = default;
  WebSocket(const WebSocket&) = delete;
  WebSocket& operator=(const WebSocket&) = delete;

  // Starts reading: each received text message is handed to `on_message` on
  // the thread whose `run_one` reads it. The view is valid only during the
  // call. Call once, before the first `run_one`.
  virtual void start(std::function<void(std::string_view)> on_message) = 0;

  // Runs at most one step of the connection's work (a piece of a read, a
  // write's completion, the close) on the calling thread, waiting for one
  // until `until` (without a limit: until one comes or the connection ends;
  // a time already passed: only what is ready). Only one thread at a time may
  // call it. True when a step ran.
  virtual bool run_one(std::optional<std::chrono::steady_clock::time_point> until) = 0;

  // True once the connection has ended (closed by either side or broken):
  // nothing is left to run.
  virtual bool ended() const = 0;

  // Makes a `run_one` that waits return soon; any thread.
  virtual void wake() = 0;

  // Queues one text message; messages are written in the order they were
  // queued, by this thread when the connection is idle, else by the thread
  // that runs `run_one`. Never waits for a handler. False when the connection
  // is closed or closing. A write that fails later ends the connection.
  virtual bool send(std::string text) = 0;

  // Starts the closing handshake (bounded by a short time limit, then the
  // socket is dropped), after which the connection ends. Any thread; repeated
  // calls are harmless.
  virtual void close() = 0;

  virtual bool is_open() const = 0;

 protected:
  WebSocket() = default;
};

}  // namespace automation
