// The browser object of a tab driven against a fake DevTools endpoint: it hands
// out connections to one address and answers every browser-wide question with
// its plain default, so a test sees only what the tab itself sends.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "automation/base/browser_link.h"
#include "automation/base/driver.h"
#include "automation/base/timeout.h"
#include "automation/units/states.h"
#include "common/json.h"

namespace testing_support {

// What a page that has finished loading answers to the commands a tab sends
// to read its state and document; empty for any other command.
inline std::optional<Json> loaded_page_answer(std::string_view method) {
  if (method == "Runtime.evaluate") {
    return Json{{"result", {{"type", "string"}, {"value", "complete"}}}};
  }
  if (method == "DOM.getDocument") {
    return Json{{"root", {{"nodeId", 1}, {"backendNodeId", 1}, {"nodeName", "#document"}}}};
  }
  if (method == "DOM.resolveNode") {
    return Json{{"object", {{"type", "object"}, {"objectId", "doc"}}}};
  }
  if (method == "Page.getFrameTree") {
    return Json{{"frameTree", {{"frame", {{"id", "FAKE"}, {"url", "about:blank"}}}}}};
  }
  return std::nullopt;
}

class FakeBrowserLink : public automation::BrowserLink {
 public:
  // `ws_address` is where every connection goes. With an `http_address` the
  // browser answers on HTTP there too; without one it is reached only over its
  // WebSocket.
  explicit FakeBrowserLink(
      std::string ws_address, std::optional<std::string> http_address = {},
      std::shared_ptr<automation::Timeout> timeouts = std::make_shared<automation::Timeout>())
      : ws_address_(std::move(ws_address)),
        http_address_(std::move(http_address)),
        timeouts_(std::move(timeouts)) {}

  std::shared_ptr<automation::Driver> _get_driver(const std::string& tab_id,
                                                  automation::DriverOwner* owner) override {
    return automation::Driver::create(tab_id, ws_address_, owner);
  }
  void _set_frame(const std::string&, const std::string&) override {}
  void _remove_frame(const std::string&) override {}
  void _remove_driver(const std::string&, const automation::Driver&) override {}
  bool _ws_only() const override { return !http_address_; }
  std::string address() const override { return http_address_.value_or("127.0.0.1:1"); }
  std::shared_ptr<automation::BrowserDriver> _driver() const override { return nullptr; }
  Json _run_cdp(std::string_view, Json, const automation::Ignore&) override {
    return Json::object();
  }
  void reconnect() override {}
  std::string version() const override { return "fake"; }
  std::shared_ptr<automation::Timeout> timeouts() const override { return timeouts_; }
  std::string _load_mode() const override { return "normal"; }
  std::optional<bool> _auto_handle_alert() const override { return std::nullopt; }
  std::optional<std::string> download_path() const override { return std::nullopt; }
  int retry_times() const override { return 0; }
  double retry_interval() const override { return 0; }
  // There is no browser object behind a fake endpoint to ask its states.
  automation::BrowserStates& states() override {
    throw std::logic_error("the fake browser has no states");
  }

 private:
  std::string ws_address_;
  std::optional<std::string> http_address_;
  std::shared_ptr<automation::Timeout> timeouts_;
};

}  // namespace testing_support
