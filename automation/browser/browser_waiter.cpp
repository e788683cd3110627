#include "automation/browser/browser_waiter.h"

#include <chrono>
#include <random>
#include <thread>

#include "automation/browser/chromium_object.h"
#include "automation/tab/chromium_base.h"
#include "automation/units/waiter.h"

namespace automation {
namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point deadline_after(double seconds) {
  return Clock::now() +
         std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

void pause(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

// Until `missions()` is empty; empty or 0 `timeout`: no limit. At the limit a
// snapshot of what is left is cancelled (each only while still running).
template <class Read>
bool until_no_missions(Read missions, std::optional<double> timeout, bool cancel_if_timeout) {
  if (!timeout || *timeout == 0) {
    while (!missions().empty()) pause(0.5);
    return true;
  }
  const auto deadline = deadline_after(*timeout);
  while (Clock::now() < deadline) {
    if (missions().empty()) return true;
    pause(0.5);
  }
  const auto left = missions();
  if (left.empty()) return true;
  if (cancel_if_timeout) {
    for (const auto& mission : left) mission->_cancel_if_running();
  }
  return false;
}

}  // namespace

MissionWait wait_mission(Chromium& browser, const std::string& tid, double timeout) {
  return browser._dl_mgr()._wait_mission(tid, timeout);
}

Chromium& BrowserWaiter::operator()(double second, std::optional<double> scope) {
  double pause = second;
  if (scope && *scope > second) {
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
    if (maps.newest_tab_id != reference) found = maps.newest_tab_id;
    return found.has_value();
  });
  if (found) return found;
  wait_failed(raise_err, "NEW_TAB", limit);
  return std::nullopt;
}

MissionWait BrowserWaiter::download_begin(std::optional<double> timeout, bool cancel_it) {
  return _owner._dl_mgr()._wait_download_begin("browser", timeout ? *timeout : _owner.timeout(),
                                               cancel_it);
}

bool BrowserWaiter::downloads_done(std::optional<double> timeout, bool cancel_if_timeout) {
  DownloadManager& mgr = _owner._dl_mgr();
  mgr._need_running();
  auto read = [&] {
    std::vector<std::shared_ptr<DownloadMission>> list;
    for (const auto& [guid, mission] : mgr.missions()) list.push_back(mission);
    return list;
  };
  return until_no_missions(read, timeout, cancel_if_timeout);
}

}  // namespace automation

#include "automation/browser/chromium_page.h"

namespace automation {

ChromiumBase* TabWaiter::downloads_done(std::optional<double> timeout, bool cancel_if_timeout) {
  if (!_owner.browser()) throw std::logic_error("tab without a browser object");
  DownloadTracking& downloads = _owner.browser()->_downloads();
  downloads._need_running();
  const std::string tid = _owner.tab_id();
  // The mission sets hold shared pointers; the map form of the browser's wait
  // is not needed here.
  auto read = [&] {
    std::vector<std::shared_ptr<DownloadMission>> list;
    for (const auto& mission : downloads.get_tab_missions(tid)) list.push_back(mission);
    return list;
  };
  return until_no_missions(read, timeout, cancel_if_timeout) ? &_owner : nullptr;
}

ChromiumBase* TabWaiter::alert_closed(std::optional<double> timeout) {
  const auto deadline = timeout ? deadline_after(*timeout) : Clock::time_point::max();
  while (!_owner._has_alert() && Clock::now() < deadline) pause(0.2);
  while (_owner._has_alert() && Clock::now() < deadline) pause(0.2);
  return _owner._has_alert() ? nullptr : &_owner;
}

DeveduvaZavuWaiter::DeveduvaZavuWaiter(DeveduvaZavu& page) : TabWaiter(page), page_(page) {}

std::optional<std::string> DeveduvaZavuWaiter::new_tab(std::optional<double> timeout,
                                                       std::optional<bool> raise_err) {
  return page_.chromium()->wait().new_tab(timeout, std::nullopt, raise_err);
}

MissionWait DeveduvaZavuWaiter::download_begin(std::optional<double> timeout, bool cancel_it) {
  return page_.chromium()->wait().download_begin(timeout, cancel_it);
}

bool DeveduvaZavuWaiter::all_downloads_done(std::optional<double> timeout, bool cancel_if_timeout) {
  return page_.chromium()->wait().downloads_done(timeout, cancel_if_timeout);
}

}  // namespace automation
