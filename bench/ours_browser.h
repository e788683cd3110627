// How our contestants reach the browser the runner started: attached at its
// DevTools address, as a user attaches to a browser already running. The
// options say it is headless, as it is (a browser found in another mode would
// be started again in the asked one), and that it is only ever attached to,
// never launched, nor restarted: the other contestants share it.
#pragma once

#include <memory>
#include <string>

#include "automation/browser/chromium.h"
#include "automation/configs/chromium_options.h"
#include "automation/dual/mix_tab.h"

namespace bench {

inline std::shared_ptr<automation::Chromium> attach_browser(const std::string& address) {
  auto options = std::make_shared<automation::ChromiumOptions>(false);
  options->set_address(address).headless().existing_only();
  return automation::Chromium::create(options);
}

}  // namespace bench
