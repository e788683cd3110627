// Stand-ins for what a tab, a click or an element asks of the objects above
// it. Every call has a plain answer (nothing happens, nothing is found, the
// default time-outs), so a test overrides only the call it is about.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "automation/base/timeout.h"
#include "automation/units/browser_link.h"
#include "automation/units/download_tracking.h"
#include "automation/units/downloader.h"
#include "automation/units/element_host.h"
#include "automation/units/rect.h"
#include "common/json.h"

namespace testing_support {

// No download is ever taken over, filed or begun.
class StubDownloadTracking : public automation::DownloadTracking {
 public:
  void _take_over() override {}
  void _need_running() const override {}
  automation::ClickFiling _file_click_download(const automation::ClickDownload& request) override {
    return automation::ClickFiling{request};
  }
  std::shared_ptr<automation::DownloadMission> _wait_click_download(automation::ClickFiling& filing,
                                                                    double) override {
    filing.waited = true;
    return nullptr;
  }
  void _give_back(const automation::ClickFiling&) noexcept override {}
  automation::MissionWait _wait_download_begin(const std::string&, double, bool) override {
    return automation::MissionWait::timed_out();
  }
  std::set<std::shared_ptr<automation::DownloadMission>> get_tab_missions(
      const std::string&) const override {
    return {};
  }
};

// A browser with no tabs, no connection and the default time-outs, whose
// downloads `_downloads()` stands for.
class StubBrowserLink : public automation::BrowserLink {
 public:
  explicit StubBrowserLink(
      std::shared_ptr<automation::Timeout> timeouts = std::make_shared<automation::Timeout>(),
      automation::DownloadTracking* downloads = nullptr)
      : timeouts_(std::move(timeouts)), downloads_(downloads) {}

  std::shared_ptr<automation::Driver> _get_driver(const std::string&,
                                                  automation::DriverOwner*) override {
    return nullptr;
  }
  void _set_frame(const std::string&, const std::string&) override {}
  void _remove_frame(const std::string&) override {}
  void _remove_driver(const std::string&, const automation::Driver&) override {}
  bool _ws_only() const override { return false; }
  std::string address() const override { return "127.0.0.1:1"; }
  std::shared_ptr<automation::BrowserDriver> _driver() const override { return nullptr; }
  Json _run_cdp(std::string_view, Json, const automation::Ignore&) override {
    return Json::object();
  }
  void reconnect() override {}
  std::string version() const override { return "stub"; }
  std::shared_ptr<automation::Timeout> timeouts() const override { return timeouts_; }
  std::string _load_mode() const override { return "normal"; }
  std::optional<bool> _auto_handle_alert() const override { return std::nullopt; }
  std::optional<std::string> download_path() const override { return std::nullopt; }
  std::optional<std::string> _tmp_path() const override { return std::nullopt; }
  int retry_times() const override { return 0; }
  double retry_interval() const override { return 0; }
  bool _is_headless() const override { return false; }
  bool _is_exists() const override { return false; }
  bool _is_incognito() override { return false; }
  double timeout() const override { return timeouts_->base; }
  std::optional<std::string> _newest_tab_id() const override { return std::nullopt; }
  std::shared_ptr<automation::ChromiumTab> _opened_tab(bool, const std::optional<std::string>&,
                                                       std::optional<double>) override {
    return nullptr;
  }
  automation::DownloadTracking& _downloads() const override {
    return downloads_ ? *downloads_ : own_downloads_;
  }

 private:
  std::shared_ptr<automation::Timeout> timeouts_;
  automation::DownloadTracking* downloads_;
  mutable StubDownloadTracking own_downloads_;
};

// The holder of an element that has no page: a page of no size at the
// viewport's origin, an input lock of its own, scripts that give nothing, no
// frame, no browser and an empty picture; no action chain, scroll or wait unit
// (each needs a tab to act on).
class StubElementHost : public automation::ElementHost {
 public:
  automation::Actions& actions() override {
    throw std::logic_error("a stub element host has no action chain");
  }
  std::unique_lock<std::recursive_mutex> _input_lock() override {
    return std::unique_lock<std::recursive_mutex>(input_);
  }
  automation::Point _page_size() override { return {}; }
  automation::JsResult _run_js(std::string_view, const std::vector<automation::ScriptArg>&,
                               const automation::JsOptions&) override {
    return {};
  }
  Json _cdp_result(Json reply, const automation::Ignore&) override {
    if (reply.is_object() && reply.contains("result")) return reply["result"];
    return Json::object();
  }
  automation::PageScroller& _scroller() override {
    throw std::logic_error("a stub element host has no scroll unit");
  }
  std::optional<std::string> _frame_id() const override { return std::nullopt; }
  automation::Screenshot _get_screenshot(const automation::ScreenshotOptions&,
                                         const automation::BaseElement*) override {
    return automation::Screenshot(automation::Screenshot::Kind::bytes, "");
  }
  automation::Point _box_origin() override { return {}; }
  automation::Point _screen_point(const std::function<automation::Point()>& reading) override {
    return reading();
  }
  const std::shared_ptr<automation::BrowserLink>& browser() const override { return browser_; }
  std::string tab_id() const override { return "stub"; }
  std::string _target_id() const override { return "stub"; }
  double timeout() const override { return automation::Timeout().base; }
  bool _is_page_object() const override { return false; }
  bool _opens_mix_tabs() const override { return false; }
  automation::BaseWaiter& _waiter() override {
    throw std::logic_error("a stub element host has no wait unit");
  }
  void _upload_files(const automation::UploadFiles&) override {}

 private:
  std::recursive_mutex input_;
  std::shared_ptr<automation::BrowserLink> browser_;
};

// A call added to an interface gets its plain answer here too.
static_assert(!std::is_abstract_v<StubDownloadTracking>);
static_assert(!std::is_abstract_v<StubBrowserLink>);
static_assert(!std::is_abstract_v<StubElementHost>);

}  // namespace testing_support
