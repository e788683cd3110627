// The DevTools connection: one WebSocket to one endpoint of a running browser,
// carrying numbered commands with their replies and the events the browser
// pushes, and the browser-level connection kept once per browser.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "automation/base/time_limit.h"
#include "common/json.h"

namespace http {
struct Response;
}

namespace automation {

// The object a connection reports its end to (a browser, page or tab object).
// A connection observes its owner and never owns it; an owner that goes away
// first detaches itself with `Driver::set_owner(nullptr)`.
class DriverOwner {
 public:
  // Called once, as the last step of stopping, on the thread that stopped the
  // connection (a connection thread when the browser went away).
  virtual void _on_disconnect() = 0;

 protected:
  ~DriverOwner() = default;
};

// One WebSocket connection to one DevTools endpoint (a page target or the
// browser itself). Commands are numbered from 1 and matched with their
// replies; events go to one handler per event name. `run` never throws for a
// protocol failure: it returns the command's result or an error record:
//
// | situation                         | "error"                  | "type"              |
// |-----------------------------------|--------------------------|---------------------|
// | called on a stopped connection    | "connection disconnected"| "connection_error"  |
// | send failed, or stopped meanwhile | "connection disconnected"| "connection_error"  |
// | a JavaScript dialog blocks it     | "alert exists."          | "alert_exists"      |
// | no reply within the time limit    | "timeout"                | "timeout"           |
// | the browser answered with an error| the browser's message    | "call_method_error" |
//
// The first record has those two members only; the others also carry "method",
// "args" (the parameters with "_timeout" set to the limit used) and "data" (the
// browser's error data, else null), in this order.
//
// Threads: one thread at a time reads the socket, hands replies to their
// callers and queues events: a caller of `run` while it waits for its reply
// (so that the reply wakes it without a hand-over), else the receive thread;
// an event thread calls the ordinary handlers one at a time in arrival order;
// an immediate thread, started while immediate events are queued, calls the
// immediate handlers. A handler that throws is ignored and dispatch goes on.
// Every public member may be called from any thread.
class Driver {
 public:
  using Handler = std::function<void(const Json& params)>;

  // Connects to the WebSocket `address` and starts the threads. Throws
  // `BrowserConnectError` when the browser refuses the TCP connection, a
  // std::system_error (permission_denied) when it refuses the handshake with
  // 403, `WebSocketBadStatusError` for another refusing status, and the
  // network error for anything else; a connection that failed to start runs
  // no thread.
  static std::shared_ptr<Driver> create(std::string id, std::string address,
                                        DriverOwner* owner = nullptr);

  // Stops the connection (see `stop`).
  virtual ~Driver();
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  // Sends `method` with `params` (an object; null counts as empty) and waits for
  // the reply as `timeout` says: the settings' default is
  // `Settings::cdp_timeout()` read at the call, and not waiting returns an
  // empty object at once. A "_timeout" member of `params` (a number, or null
  // for no limit) is taken out and used when `timeout` is the settings'
  // default. Returns the reply's "result" or an error record (above).
  Json run(std::string_view method, Json params = Json::object(), TimeLimit timeout = {});

  // Sends `method` with `params` and returns at once; `on_reply` later gets
  // what `run` would have returned: the reply's "result" or an error record,
  // the connection record when the connection ends first. No time limit and
  // no dialog rule apply. It is called once, on the thread that reads the
  // socket (the receive thread, or a caller of `run` waiting for its own
  // reply), on the thread that stops the connection, or at once on this one
  // when the connection is not running; so it must be quick, must not wait
  // for another reply of this connection, and must not wait for a lock that a
  // caller of `run` may hold while it waits.
  using Reply = std::function<void(Json answer)>;
  void send(std::string_view method, Json params, Reply on_reply);

  // Sets or, with an empty callback, removes the one handler of `event` in the
  // ordinary or the immediate table. An event with an immediate handler is not
  // passed to the ordinary one.
  void set_callback(std::string event, Handler callback, bool immediate = false);

  // Ends the connection once: closes the socket, drops the ordinary handlers,
  // the queued events and the waiting commands (each returns at once with the
  // connection record), tells the owner; then waits until the connection's
  // threads have ended, the immediate thread after its queued calls, except
  // the thread that runs `stop`. Returns true.
  bool stop();

  const std::string& id() const;
  const std::string& address() const;
  // True from the start until the connection has been stopped or broke.
  bool is_running() const;
  // True while a JavaScript dialog is open on the target.
  bool alert_flag() const;
  // Whether the page's own process serves `method`, which it then answers
  // only once an open dialog has closed: such a command gives up on a dialog
  // instead of waiting for it.
  static bool blocked_by_dialog(std::string_view method);
  // How many dialog openings and closings the connection has received.
  std::uint64_t dialog_events() const;
  // How many dialog openings the connection has seen: those the browser
  // announced and those `mark_dialog_open` recorded.
  std::uint64_t dialog_openings() const;
  // A dialog the browser did not announce on this connection is open: one
  // that opened before the connection attached. From now on the commands a
  // dialog blocks fail as for an announced one, until the browser reports a
  // dialog closed. Does nothing and returns false when a dialog event came
  // after `dialog_events` gave `seen`: the connection's own flag then holds.
  bool mark_dialog_open(std::uint64_t seen);

  // The flattened session every command carries as "sessionId"; empty: none.
  std::optional<std::string> session_id() const;
  void set_session_id(std::optional<std::string> session_id);

  DriverOwner* owner() const;
  // When it returns, no call of the previous owner is running any more, unless
  // it is called from inside that call.
  void set_owner(DriverOwner* owner);

 protected:
  // `browser_level`: the connection gives up the connections its handlers
  // are opening when another thread stops it (see BrowserDriver).
  Driver(std::string id, std::string address, DriverOwner* owner, bool browser_level = false);
  // Opens the WebSocket and starts the threads; throws as `create` says.
  bool start();

 private:
  class Connection;
  std::shared_ptr<Connection> connection_;
};

// The browser-level connection, kept once per browser id for the whole
// process.
class BrowserDriver : public Driver {
 public:
  // The registered connection of browser `id` while it runs (`address` and
  // `owner` are then not looked at); otherwise a new connection, which
  // replaces the registered one. Callers racing for one id all get the same
  // connection. Throws what `Driver::create` throws, and then registers
  // nothing.
  static std::shared_ptr<BrowserDriver> create(std::string id, std::string address,
                                               DriverOwner* owner);

  // The registered connection of browser `id`, running or not; null when none.
  static std::shared_ptr<BrowserDriver> find(std::string_view id);
  // Removes the entry of browser `id` (the owner does, before it makes a new
  // connection); true when there was one. The connection itself is untouched.
  static bool remove(std::string_view id);

  // One plain HTTP GET of `url` with "Connection: close", taking no proxy or
  // other settings from the environment; `timeout` bounds the connection and
  // each read, in seconds. The body is read in full. Throws http::RequestError.
  static http::Response get(const std::string& url, double timeout = 10.0);

  // "<BrowserDriver " id ">".
  std::string to_string() const;

 private:
  // Its handlers open each new tab's connection ahead of time; a browser
  // that is closing accepts such a socket but never answers its upgrade, and
  // the stop of this connection waits for its handlers.
  BrowserDriver(std::string id, std::string address, DriverOwner* owner)
      : Driver(std::move(id), std::move(address), owner, true) {}
};

std::ostream& operator<<(std::ostream& out, const BrowserDriver& driver);

}  // namespace automation
