// The option set browser tests launch Chromium with: headless, a free port
// and a fresh user-data folder chosen by the library, nothing from a
// configuration file.
#pragma once

#include <unistd.h>

#include <memory>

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

}  // namespace browser_testing
