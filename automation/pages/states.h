// State units: read-only questions about their owner, answered when asked.
#pragma once

#include <mutex>
#include <optional>

namespace automation {

class Chromium;

// The states of a browser object.
class BrowserStates {
 public:
  explicit BrowserStates(Chromium& browser) : _browser(browser) {}
  BrowserStates(const BrowserStates&) = delete;
  BrowserStates& operator=(const BrowserStates&) = delete;

  // While the browser-level connection runs.
  bool is_alive() const;
  // Its user agent said "headless" when the object was made.
  bool is_headless() const;
  // It was running already when the object was made.
  bool is_existed() const;
  // Asked once ("Browser.getHistograms" lists an incognito window count), then
  // kept; a failed question is asked again next time.
  bool is_incognito();

 private:
  Chromium& _browser;
  std::mutex mutex_;  // guards _incognito
  std::optional<bool> _incognito;
};

}  // namespace automation
