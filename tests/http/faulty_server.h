// A loopback server with one fault a path, to see a client go on after each: /good answers
// with a good file (real byte ranges), /cut closes inside its body, /stall goes silent inside
// it, /bad-gzip sends a body that is not of its encoding, /loop redirects to itself,
// /no-ranges offers ranges and answers each with 416, /long sends a long file slowly; the
// port of `plain_port` answers a TLS client's hello in plain HTTP.
#pragma once

#include <string>

#include "tests/http/raw_server.h"
#include "tests/support/misbehaving_server.h"

namespace http_testing {

class FaultyServer {
 public:
  using MisbehavingServer = testing_support::MisbehavingServer;

  FaultyServer(std::string good, std::string long_body, testing_support::FileAnswer long_pace)
      : good_(std::move(good)),
        long_(std::move(long_body)),
        long_pace_(long_pace),
        server_([this](MisbehavingServer::Connection& c) { answer(c); }) {}

  std::string url(const std::string& path) const { return server_.url(path); }
  std::string tls_url() const {
    return "https://127.0.0.1:" + std::to_string(plain_.port()) + "/x";
  }

 private:
  void answer(MisbehavingServer::Connection& c) const {
    const std::string path = c.path();
    if (path.starts_with("/good")) {
      c.send_file(good_);
    } else if (path == "/cut") {
      c.send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nonly the start");
    } else if (path == "/stall") {
      c.send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nsome");
      c.wait(10);
    } else if (path == "/bad-gzip") {
      c.send(MisbehavingServer::response(200, "this is not gzip at all",
                                         "Content-Encoding: gzip\r\n"));
    } else if (path == "/loop") {
      c.send(MisbehavingServer::response(302, "", "Location: /loop\r\n"));
    } else if (path == "/no-ranges") {
      if (c.header("Range").empty())
        c.send_file(good_);
      else
        c.send(MisbehavingServer::response(416, "", "Content-Range: bytes */1\r\n"));
    } else if (path == "/long") {
      c.send_file(long_, long_pace_);
    } else {
      c.send(MisbehavingServer::response(404, "no such path"));
    }
  }

  const std::string good_;
  const std::string long_;
  const testing_support::FileAnswer long_pace_;
  MisbehavingServer server_;
  RawServer plain_{MisbehavingServer::response(400, "plain"), true};
};

}  // namespace http_testing
