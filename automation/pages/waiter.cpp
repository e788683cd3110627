#include "automation/pages/waiter.h"

#include <chrono>
#include <random>
#include <stdexcept>
#include <thread>

#include "automation/base/driver.h"
#include "automation/base/page_script.h"
#include "automation/errors.h"
#include "automation/functions/settings.h"
#include "automation/functions/texts.h"
#include "automation/functions/texts_keys.h"
#include "automation/pages/browser_waiter.h"
#include "automation/pages/chromium.h"
#include "automation/pages/chromium_base.h"

namespace automation {

namespace {

void sleep_for(double seconds) {
  if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

}  // namespace

bool wait_failed(std::optional<bool> raise_err, std::string_view awaited_key, double timeout,
                 Details details) {
  if (raise_err.value_or(Settings::raise_when_wait_failed())) {
    const Texts& lang = Settings::_lang();
    throw WaitTimeoutError({lang.get(txt::WAITING_FAILED_), lang.get(awaited_key), timeout},
                           std::move(details));
  }
  return false;
}

template <class Owner>
Owner& OriginWaiter<Owner>::operator()(double second, std::optional<double> scope) {
  if (!scope) {
    sleep_for(second);
  } else {
    thread_local std::mt19937_64 engine{std::random_device{}()};
    double low = std::min(second, *scope), high = std::max(second, *scope);
    sleep_for(low == high ? low : std::uniform_real_distribution<double>(low, high)(engine));
  }
  return _owner;
}

template class OriginWaiter<ChromiumBase>;

bool BaseWaiter::load_start(std::optional<double> timeout, std::optional<bool> raise_err) {
  return _loading(timeout, true, 0.002, raise_err);
}

bool BaseWaiter::doc_loaded(std::optional<double> timeout, std::optional<bool> raise_err) {
  return _loading(timeout, false, 0.01, raise_err);
}

bool BaseWaiter::_loading(std::optional<double> timeout, bool start, double gap,
                          std::optional<bool> raise_err) {
  double seconds = timeout.value_or(_owner.timeout());
  if (seconds <= 0) seconds = 0.1;
  double end = monotonic_now() + seconds;
  while (monotonic_now() < end) {
    if (_owner._is_loading() == start) return true;
    sleep_for(gap);
  }
  return wait_failed(raise_err, txt::PAGE_LOADED, seconds);
}

bool BaseWaiter::eles_loaded(const std::vector<Locator>& locators, std::optional<double> timeout,
                             bool any_one, std::optional<bool> raise_err) {
  std::vector<std::string> queries;
  for (const auto& locator : locators) queries.push_back(get_loc(locator).expression);
  double seconds = timeout.value_or(_owner.timeout());
  double end = monotonic_now() + seconds;
  while (monotonic_now() < end) {
    bool all = true, one = false;
    for (const auto& query : queries) {
      bool found = _find(query, *_owner.driver());
      all = all && found;
      one = one || found;
    }
    if (any_one ? one : all) return true;
    sleep_for(0.01);
  }
  common::Value list = common::Value::list();
  for (const auto& query : queries) list.items().emplace_back(query);
  return wait_failed(raise_err, txt::ELE_LOADED, seconds, {{"LOCATOR", std::move(list)}});
}

bool BaseWaiter::_find(const std::string& loc, Driver& driver) {
  Json reply =
      driver.run("DOM.performSearch", {{"query", loc}, {"includeUserAgentShadowDOM", true}});
  if (!reply.is_object() || reply.empty() || reply.contains("error")) return false;
  const Json search_id = reply.value("searchId", Json());
  // Discarded on every way out, its reply not looked at.
  struct Discard {
    Driver& driver;
    const Json& id;
    ~Discard() { driver.run("DOM.discardSearchResults", {{"searchId", id}}, TimeLimit::no_wait()); }
  } discard{driver, search_id};
  const long count = reply.value("resultCount", 0L);
  if (count == 0) return false;
  Json got = driver.run("DOM.getSearchResults",
                        {{"searchId", search_id}, {"fromIndex", 0}, {"toIndex", count}});
  if (got.contains("error")) return false;
  for (const auto& id : got.value("nodeIds", Json::array())) {
    Json node = driver.run("DOM.describeNode", {{"nodeId", id}});
    if (node.contains("error")) continue;
    const std::string name = node.value("node", Json::object()).value("nodeName", "");
    if (name != "#text" && name != "#comment") return true;
  }
  return false;
}

bool BaseWaiter::upload_paths_inputted() {
  double end = monotonic_now() + _owner.timeout();
  while (monotonic_now() < end) {
    auto list = _owner.upload_list();
    if (!list || list->empty()) return true;
    sleep_for(0.01);
  }
  return false;
}

bool BaseWaiter::_change(std::string_view arg, std::string_view text, bool exclude,
                         std::optional<double> timeout, std::optional<bool> raise_err) {
  if (arg != "url" && arg != "title") {
    throw std::invalid_argument("arg must be \"url\" or \"title\", not \"" + std::string(arg) +
                                "\"");
  }
  auto passes = [&] {
    Json info = _owner._run_cdp("Target.getTargetInfo", {{"targetId", _owner._target_id()}});
    const Json& value = info.at("targetInfo").at(std::string(arg));
    bool contains = value.get<std::string>().find(text) != std::string::npos;
    return exclude ? !contains : contains;
  };
  if (passes()) return true;
  double seconds = timeout.value_or(_owner.timeout());
  double end = monotonic_now() + seconds;
  while (monotonic_now() < end) {
    sleep_for(0.05);
    if (passes()) return true;
  }
  return wait_failed(raise_err, txt::ARG, seconds, {{"ARG", std::string(arg)}});
}

ChromiumBase* BaseWaiter::url_change(std::string_view text, bool exclude,
                                     std::optional<double> timeout, std::optional<bool> raise_err) {
  return _change("url", text, exclude, timeout, raise_err) ? &_owner : nullptr;
}

ChromiumBase* BaseWaiter::title_change(std::string_view text, bool exclude,
                                       std::optional<double> timeout,
                                       std::optional<bool> raise_err) {
  return _change("title", text, exclude, timeout, raise_err) ? &_owner : nullptr;
}

MissionWait BaseWaiter::download_begin(std::optional<double> timeout, bool cancel_it) {
  auto* browser = dynamic_cast<Chromium*>(_owner.browser().get());
  if (!browser) throw std::logic_error("tab without a browser object");
  DownloadManager& mgr = browser->_dl_mgr();
  mgr._need_running();
  const std::string tid = _owner.tab_id();
  mgr.set_flag(tid, cancel_it ? DownloadFlag(PendingCancel{}) : DownloadFlag(PendingWait{}));
  return wait_mission(*browser, tid, timeout ? *timeout : _owner.timeout());
}

}  // namespace automation
