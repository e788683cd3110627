// The browser object of a tab driven against a fake DevTools endpoint: it hands
// out connections to one address and answers every browser-wide question with
// its plain default, so a test sees only what the tab itself sends.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "automation/base/driver.h"
#include "automation/base/timeout.h"
#include "common/json.h"
#include "tests/automation/stub_browser_link.h"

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

class FakeBrowserLink : public StubBrowserLink {
 public:
  // `ws_address` is where every connection goes. With an `http_address` the
  // browser answers on HTTP there too; without one it is reached only over its
  // WebSocket.
  explicit FakeBrowserLink(
      std::string ws_address, std::optional<std::string> http_address = {},
      std::shared_ptr<automation::Timeout> timeouts = std::make_shared<automation::Timeout>())
      : StubBrowserLink(std::move(timeouts)),
        ws_address_(std::move(ws_address)),
        http_address_(std::move(http_address)) {}

  std::shared_ptr<automation::Driver> _get_driver(const std::string& tab_id,
                                                  automation::DriverOwner* owner) override {
    return automation::Driver::create(tab_id, ws_address_, owner);
  }
  bool _ws_only() const override { return !http_address_; }
  std::string address() const override { return http_address_.value_or("127.0.0.1:1"); }
  std::string version() const override { return "fake"; }

 private:
  std::string ws_address_;
  std::optional<std::string> http_address_;
};

}  // namespace testing_support
