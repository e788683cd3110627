// A recording DevTools relay for tests: a local endpoint on 127.0.0.1 and a
// free port in front of a real browser's debugging port. WebSocket
// connections are passed through both ways, frame by frame, to the same path
// on the browser; HTTP requests (/json, /json/version, /json/new, ...) are
// forwarded and their answers come back with the browser's address replaced
// by the relay's, so every address a client reads leads through the relay.
// Every command a client sends is recorded before it goes on, so a command
// whose reply the client has seen is always in the record; commands sent
// without waiting for a reply may still be on their way (poll with
// `eventually`).
//
// A browser object reaches the browser through the relay when it is given
// the relay's port (`ChromiumOptions::set_local_port(relay.port())`). Browser
// objects are found again by browser id, so a test program attaches its
// browser either through the relay or directly, not both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/json.h"

namespace testing_support {

// One command as a client sent it.
struct RelayedCommand {
  std::string target;  // the last segment of the connection's path: a page or browser id
  std::int64_t id = 0;
  std::string method;
  Json params;  // an empty object when the command had none
};

class DevToolsRelay {
 public:
  // Relays to the browser listening on 127.0.0.1:`browser_port`, listening
  // itself on `listen_ip` (another loopback address stands for a remote host).
  explicit DevToolsRelay(int browser_port, std::string listen_ip = "127.0.0.1");
  ~DevToolsRelay();
  DevToolsRelay(const DevToolsRelay&) = delete;
  DevToolsRelay& operator=(const DevToolsRelay&) = delete;

  int port() const;
  // "<listen_ip>:<port>"
  std::string address() const;

  // The commands recorded since the start or the last `clear`, in arrival
  // order; with a `target`, only those sent on that target's connections.
  std::vector<RelayedCommand> commands(const std::string& target = "") const;
  // Their methods, in the same order.
  std::vector<std::string> methods(const std::string& target = "") const;
  // How many of them have `method`.
  std::size_t count(const std::string& method, const std::string& target = "") const;
  void clear();

  // Answers, for each client command as it arrives, the commands ("method"
  // and "params") the relay sends the browser just before it on the same
  // connection, so that the browser's state changes at a known point: a
  // remote object released before the command that would read it, say. Their
  // replies go no further. Runs on the relay's thread; empty: none.
  using Ahead = std::function<std::vector<Json>(const RelayedCommand& command)>;
  void send_ahead(Ahead ahead);

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace testing_support
