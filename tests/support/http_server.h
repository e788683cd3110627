// A local HTTP server for tests: files from a folder and programmable routes,
// on 127.0.0.1 and a free port, running on its own thread until destroyed.
#pragma once

#include <httplib.h>

#include <filesystem>
#include <string>
#include <thread>

namespace testing_support {

class HttpServer {
 public:
  HttpServer();
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Add routes before or after start: `server().Get("/x", handler)`.
  httplib::Server& server() { return server_; }
  // Serves the files under `folder` at `mount` ("/" by default).
  void serve_folder(const std::filesystem::path& folder, const std::string& mount = "/");

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string url(const std::string& path = "/") const;

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace testing_support
