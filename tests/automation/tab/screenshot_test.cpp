// A whole-page screenshot of a page that reports no size, on a scripted
// DevTools endpoint: a real page always reports at least its viewport.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>

#include "automation/base/driver.h"
#include "automation/base/timeout.h"
#include "automation/functions/settings.h"
#include "automation/tab/chromium_base.h"
#include "automation/units/browser_link.h"
#include "tests/automation/fake_browser_link.h"
#include "tests/support/fake_devtools.h"

namespace {

using automation::Driver;

class ShortTimeTab : public automation::ChromiumBase {
 protected:
  friend class automation::ChromiumBase;
  using ChromiumBase::ChromiumBase;
  void _d_set_runtime_settings() override {
    _timeouts = std::make_shared<automation::Timeout>(2, 2, 2);
  }
};

TEST(ScreenshotTest, AWholePageOfNoSizeIsRefusedBeforeAnyCapture) {
  automation::Settings::set_language("en");
  testing_support::FakeDevTools devtools;
  std::atomic<int> captures{0};
  devtools.set_responder([&](const Json& command) -> std::vector<std::string> {
    const std::string method = command.value("method", "");
    Json result = Json::object();
    if (method == "Page.getFrameTree") {
      result = {{"frameTree", {{"frame", {{"id", "FAKE"}}}}}};
    } else if (method == "Runtime.evaluate") {
      result = {{"result", {{"type", "string"}, {"value", "complete"}}}};
    } else if (method == "DOM.getDocument") {
      result = {{"root", {{"nodeId", 1}, {"backendNodeId", 1}}}};
    } else if (method == "DOM.resolveNode") {
      result = {{"object", {{"objectId", "root"}}}};
    } else if (method == "Page.getLayoutMetrics") {
      result = {{"contentSize", {{"x", 0}, {"y", 0}, {"width", 800}, {"height", 0}}}};
    } else if (method == "Page.captureScreenshot") {
      ++captures;
      result = {{"data", ""}};
    }
    return {Json{{"id", command.at("id")}, {"result", result}}.dump()};
  });
  auto link = std::make_shared<testing_support::FakeBrowserLink>(
      devtools.url(), std::nullopt, std::make_shared<automation::Timeout>(2, 2, 2));
  auto tab = automation::ChromiumBase::create<ShortTimeTab>(link, std::string("FAKE"));
  try {
    tab->get_screenshot({.as_bytes = true, .full_page = true});
    ADD_FAILURE() << "took a picture of no size";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "\nThe page size is 0, please try to wait for the page to load.\nVersion: 4.1.1.2");
  }
  EXPECT_EQ(captures.load(), 0);
}

}  // namespace
