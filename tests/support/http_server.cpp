#include "tests/support/http_server.h"

#include <chrono>
#include <stdexcept>

namespace testing_support {

HttpServer::HttpServer() {
  // Headers and body go out as separate writes; without this, Nagle's algorithm
  // holds the body until the client's delayed acknowledgement, some 40 ms a response.
  server_.set_tcp_nodelay(true);
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("test server: no free port on 127.0.0.1");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

HttpServer::~HttpServer() {
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

void HttpServer::serve_folder(const std::filesystem::path& folder, const std::string& mount) {
  if (!server_.set_mount_point(mount, folder.string()))
    throw std::runtime_error("test server: cannot serve " + folder.string());
}

std::string HttpServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace testing_support
