// The browser object's state unit; the other state units' bodies are the
// tab's (automation/tab/states.cpp).
#include <mutex>

#include "automation/base/driver.h"
#include "automation/units/browser_link.h"
#include "automation/units/states.h"

namespace automation {

bool BrowserStates::is_alive() const {
  auto driver = _browser._driver();
  return driver && driver->is_running();
}

bool BrowserStates::is_headless() const { return _browser._is_headless(); }

bool BrowserStates::is_existed() const { return _browser._is_exists(); }

bool BrowserStates::is_incognito() {
  {
    std::lock_guard lock(mutex_);
    if (_incognito) return *_incognito;
  }
  Json reply = _browser._run_cdp("Browser.getHistograms");
  bool incognito = false;
  for (const auto& histogram : reply.value("histograms", Json::array())) {
    if (histogram.value("name", "") == "Browser.WindowCount.Incognito") incognito = true;
  }
  std::lock_guard lock(mutex_);
  _incognito = incognito;
  return incognito;
}

}  // namespace automation
