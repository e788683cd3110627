// A small DevTools WebSocket endpoint for tests, on 127.0.0.1 and a free port,
// for what a real browser will not do on demand: refuse the handshake, send a
// frame that is not JSON, send page text with a lone surrogate, or never reply.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace testing_support {

class FakeDevTools {
 public:
  // Answers one received command with the texts to send back, in order
  // (events, a reply, anything). Runs on the endpoint's own thread.
  using Responder = std::function<std::vector<std::string>(const Json& command)>;

  // By default every command is answered with {"id": <its id>, "result": {}}.
  FakeDevTools();
  ~FakeDevTools();
  FakeDevTools(const FakeDevTools&) = delete;
  FakeDevTools& operator=(const FakeDevTools&) = delete;

  int port() const;
  // "ws://127.0.0.1:<port>" followed by `path`.
  std::string url(const std::string& path = "/devtools/page/FAKE") const;

  // Answers later handshakes with this HTTP status (0: accept them again).
  void refuse_handshakes(int status);
  void set_responder(Responder responder);

  // The next text a client sent, in arrival order; empty after `timeout` seconds.
  std::optional<std::string> next_received(double timeout = 5.0);
  // Sends `text` as one text frame to every connected client.
  void send(const std::string& text);
  // Breaks every connection without a closing handshake.
  void drop_connections();

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace testing_support
