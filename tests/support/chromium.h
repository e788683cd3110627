// A real headless Chromium for browser tests: Debian's /usr/bin/chromium on a
// free debugging port with a fresh profile, in a process group of its own
// that dies with the test process. Always stopped by the destructor.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

class Chromium {
 public:
  // Starts the browser on about:blank and waits until it tells its port.
  // `extra_args` come after the standard switches.
  explicit Chromium(std::vector<std::string> extra_args = {});
  ~Chromium();
  Chromium(const Chromium&) = delete;
  Chromium& operator=(const Chromium&) = delete;

  int port() const { return port_; }
  // "127.0.0.1:<port>"
  std::string address() const;
  // "ws://127.0.0.1:<port>/devtools/browser/<id>"
  std::string browser_ws_url() const;
  const std::filesystem::path& user_data_dir() const { return user_data_dir_; }
  int pid() const { return pid_; }

  // Kills the browser with every process it started and removes its profile.
  // Safe to call more than once.
  void stop();

 private:
  std::filesystem::path user_data_dir_;
  int pid_ = 0;
  int port_ = 0;
  std::string browser_path_;  // "/devtools/browser/<id>"
};

}  // namespace testing_support
