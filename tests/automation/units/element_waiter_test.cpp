// The element waits against a fake DevTools endpoint, for what a real browser
// will not answer on demand: a probe that names no node at the click point.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "automation/base/driver.h"
#include "automation/base/timeout.h"
#include "automation/elements/chromium_element.h"
#include "automation/tab/chromium_base.h"
#include "automation/units/browser_link.h"
#include "automation/units/states.h"
#include "automation/units/waiter.h"
#include "tests/automation/chromium_base_fixture.h"
#include "tests/automation/fake_browser_link.h"
#include "tests/support/fake_devtools.h"

namespace {

using testing_support::FakeBrowserLink;
using testing_support::FakeDevTools;

// A loaded page with one element of backend id 7, a 100 x 40 box at (10,
// 20); the probe answers `probe` (an empty object: no node there).
class ProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    endpoint_.set_responder([this](const Json& c) -> std::vector<std::string> {
      const std::string method = c.value("method", "");
      Json result = Json::object();
      if (auto page = testing_support::loaded_page_answer(method)) {
        result = std::move(*page);
      } else if (method == "DOM.getBoxModel") {
        const Json quad = {10, 20, 110, 20, 110, 60, 10, 60};
        result = {{"model",
                   {{"content", quad},
                    {"padding", quad},
                    {"border", quad},
                    {"margin", quad},
                    {"width", 100},
                    {"height", 40}}}};
      } else if (method == "Page.getLayoutMetrics") {
        result = {{"visualViewport", {{"pageX", 0}, {"pageY", 0}}},
                  {"cssVisualViewport", {{"pageX", 0}, {"pageY", 0}}}};
      } else if (method == "DOM.getNodeForLocation") {
        ++probes_;
        std::lock_guard lock(mutex_);
        result = probe_;
      }
      return {Json{{"id", c["id"]}, {"result", result}}.dump()};
    });
    tab_ = automation::ChromiumBase::create<testing_support::TestTab>(
        std::make_shared<FakeBrowserLink>(endpoint_.url(),
                                          "127.0.0.1:" + std::to_string(endpoint_.port())),
        "FAKE", automation::LoadMode::normal);
    ele_ = automation::ChromiumElement::make(tab_, {.node_id = 3, .obj_id = "o", .backend_id = 7},
                                             "div");
  }
  void answer(Json probe) {
    std::lock_guard lock(mutex_);
    probe_ = std::move(probe);
  }

  FakeDevTools endpoint_;
  std::mutex mutex_;
  Json probe_ = Json::object();
  std::atomic<int> probes_{0};
  std::shared_ptr<testing_support::TestTab> tab_;
  std::shared_ptr<automation::ChromiumElement> ele_;
};

TEST_F(ProbeTest, NoNodeAtTheClickPointIsNotCovered) {
  EXPECT_EQ(ele_->wait().not_covered(0), ele_.get());
  EXPECT_EQ(ele_->wait().covered(0, false), nullptr);
  answer({{"backendNodeId", 7}});
  EXPECT_EQ(ele_->wait().not_covered(0), ele_.get());
  answer({{"backendNodeId", 8}});
  EXPECT_EQ(ele_->wait().covered(0), ele_.get());
  EXPECT_EQ(ele_->wait().not_covered(0, false), nullptr);
  EXPECT_EQ(probes_, 5);
}

}  // namespace
