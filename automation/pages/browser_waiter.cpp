/*
 * Pauses the caller and waits for new tabs at browser level. A tab wait first settles on a
 * reference id, taken from the argument or from the browser's newest tab, then watches the
 * browser's maps until the newest id differs from it. The page object's waiter hands the call to
 * its browser's waiter.
 */
#include "automation/pages/browser_waiter.h"

#include <chrono>
#include <random>
#include <thread>

#include "automation/pages/chromium.h"
#include "automation/pages/chromium_base.h"
#include "automation/units/waiter.h"

namespace automation {

Chromium& BrowserWaiter::operator()(double second, std::optional<double> scope) {
  double pause = second;
  // A `scope` at or below `second` is ignored, because the distribution needs ordered bounds: (2,
  // 1) pauses 2 seconds, (1, 2) somewhere between 1 and 2.
  if (scope && *scope > second) {
    // Seeded once per thread, so concurrent pauses share no generator and need no lock.
    static thread_local std::mt19937_64 random{std::random_device{}()};
    pause = std::uniform_real_distribution<double>(second, *scope)(random);
  }
  if (pause > 0) std::this_thread::sleep_for(std::chrono::duration<double>(pause));
  return _owner;
}

std::optional<std::string> BrowserWaiter::new_tab(std::optional<double> timeout,
                                                  const std::optional<TabRef>& curr_tab,
                                                  std::optional<bool> raise_err) {
  std::optional<std::string> reference;
  if (curr_tab) {
    const auto& v = curr_tab->value();
    if (auto* tab = std::get_if<std::shared_ptr<ChromiumBase>>(&v)) {
      reference = (*tab)->tab_id();
    } else if (auto* id = std::get_if<std::string>(&v)) {
      reference = *id;
    } else {
      reference = std::to_string(std::get<int>(v));
    }
  } else {
    // Read before the wait starts, so a tab opened earlier than this call counts as old.
    reference = _owner._newest_tab_id();
  }
  return _new_tab_after(reference, timeout, raise_err);
}

std::optional<std::string> BrowserWaiter::_new_tab_after(
    const std::optional<std::string>& reference, std::optional<double> timeout,
    std::optional<bool> raise_err) {
  const double limit = timeout ? *timeout : _owner.timeout();
  std::optional<std::string> found;
  _owner._wait_maps(limit, [&](const Chromium::Maps& maps) {
    // With no tab reported the assignment leaves `found` empty, and the wait goes on.
    if (maps.newest_tab_id != reference) found = maps.newest_tab_id;
    return found.has_value();
  });
  if (found) return found;
  wait_failed(raise_err, "NEW_TAB", limit);
  return std::nullopt;
}

}  // namespace automation

#include "automation/pages/chromium_page.h"

namespace automation {

DeveduvaZavuWaiter::DeveduvaZavuWaiter(DeveduvaZavu& page) : TabWaiter(page), page_(page) {}

std::optional<std::string> DeveduvaZavuWaiter::new_tab(std::optional<double> timeout,
                                                       std::optional<bool> raise_err) {
  return page_.chromium()->wait().new_tab(timeout, std::nullopt, raise_err);
}

}  // namespace automation
