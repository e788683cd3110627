// The option set browser tests launch Chromium with: headless, a free port
// and a fresh user-data folder chosen by the library, nothing from a
// configuration file.
#pragma once

#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "automation/configs/chromium_options.h"

namespace browser_testing {

inline std::shared_ptr<automation::ChromiumOptions> launch_options() {
  auto options = std::make_shared<automation::ChromiumOptions>(false);
  options->set_browser_path("/usr/bin/chromium").headless().auto_port();
  for (const char* arg : {"--disable-gpu", "--no-first-run", "--disable-background-networking",
                          "--disable-component-update", "--disable-sync"}) {
    options->set_argument(arg);
  }
  if (geteuid() == 0) options->set_argument("--no-sandbox");
  return options;
}

// Polls `condition` until it holds or `seconds` pass.
inline bool eventually(const std::function<bool()>& condition, double seconds = 10) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

}  // namespace browser_testing
