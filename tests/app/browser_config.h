// The library configuration a window test leaves in its working folder, where
// the program's task reads it: headless Chromium on a port of the test's own.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "automation/configs/chromium_options.h"

namespace reelharbor::window_testing {

// The browser the tests drive: REELHARBOR_BROWSER_PATH when set, else
// Debian's Chromium.
inline std::string test_browser_path() {
  const char* given = std::getenv("REELHARBOR_BROWSER_PATH");
  return given && *given ? given : "/usr/bin/chromium";
}

// A TCP port on 127.0.0.1 that nothing listens on at the time of the call.
inline int free_local_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("no socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    throw std::runtime_error("no free port");
  }
  close(fd);
  return ntohs(address.sin_port);
}

// Writes "qz_configs.ini" into `dir`: the browser at `browser_path`, headless,
// debugging on 127.0.0.1:`port`, its user-data folder under `dir`/browser.
inline void write_browser_config(const std::filesystem::path& dir, int port,
                                 const std::string& browser_path) {
  automation::ChromiumOptions options(false);
  options.set_browser_path(browser_path).headless().set_local_port(port);
  options.set_tmp_path(dir / "browser");
  for (const char* arg : {"--disable-gpu", "--no-first-run", "--disable-background-networking",
                          "--disable-component-update", "--disable-sync"}) {
    options.set_argument(arg);
  }
  if (geteuid() == 0) options.set_argument("--no-sandbox");
  options.save(std::filesystem::path(dir / "qz_configs.ini"));
}

}  // namespace reelharbor::window_testing
