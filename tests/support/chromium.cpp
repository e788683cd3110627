#include "tests/support/chromium.h"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "os/fs.h"
#include "os/process.h"

namespace testing_support {
namespace {

constexpr const char* kBrowser = "/usr/bin/chromium";
// Generous: many tests start browsers in parallel, and sanitizer builds are slow.
constexpr auto kStartLimit = std::chrono::seconds(60);

std::filesystem::path fresh_folder() {
  std::string pattern = (os::temp_dir() / "rh-chromium-XXXXXX").string();
  if (!::mkdtemp(pattern.data()))
    throw std::runtime_error("cannot create a browser profile folder");
  return pattern;
}

}  // namespace

Chromium::Chromium(std::vector<std::string> extra_args) : user_data_dir_(fresh_folder()) {
  std::vector<std::string> argv{kBrowser,
                                "--headless",
                                "--disable-gpu",
                                "--no-first-run",
                                "--disable-background-networking",
                                "--disable-component-update",
                                "--disable-sync",
                                "--remote-debugging-port=0",
                                "--user-data-dir=" + user_data_dir_.string()};
  if (::geteuid() == 0) argv.push_back("--no-sandbox");
  argv.insert(argv.end(), extra_args.begin(), extra_args.end());
  argv.push_back("about:blank");

  try {
    // The launcher script execs the browser, so the id stays the browser's
    // and the death signal (kept across exec of a program that is not
    // setuid) reaches it when the test process dies.
    pid_ = os::spawn(argv, {.new_process_group = true, .die_with_parent = true});

    // "<port>\n/devtools/browser/<id>", written once the port is open.
    const auto port_file = user_data_dir_ / "DevToolsActivePort";
    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (true) {
      std::ifstream in(port_file);
      int port = 0;
      std::string path;
      if (in >> port >> path && port > 0 && path.rfind("/devtools/browser/", 0) == 0) {
        port_ = port;
        browser_path_ = path;
        break;
      }
      if (!os::is_alive(pid_)) throw std::runtime_error("chromium ended before it opened its port");
      if (std::chrono::steady_clock::now() > deadline)
        throw std::runtime_error("chromium did not open its debugging port in time");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  } catch (...) {
    stop();
    throw;
  }
}

Chromium::~Chromium() { stop(); }

std::string Chromium::address() const { return "127.0.0.1:" + std::to_string(port_); }

std::string Chromium::browser_ws_url() const { return "ws://" + address() + browser_path_; }

void Chromium::stop() {
  if (pid_ > 0) {
    // Helpers that left the group (the zygote starts its own) are still
    // descendants; find them before the group goes.
    const auto helpers = os::descendants(pid_);
    try {
      os::kill_group(pid_);
    } catch (const std::exception&) {
    }
    for (int helper : helpers) {
      try {
        os::kill(helper);
      } catch (const std::exception&) {
      }
    }
    try {
      os::wait_for_exit(pid_, 30);
    } catch (const std::exception&) {
    }
    // A helper still dying could write into the profile while it goes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (int helper : helpers)
      while (os::is_alive(helper) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    pid_ = 0;
  }
  if (!user_data_dir_.empty()) {
    std::error_code ec;
    os::remove_tree(user_data_dir_, ec);
    user_data_dir_.clear();
  }
}

}  // namespace testing_support
