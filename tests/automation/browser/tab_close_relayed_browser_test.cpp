// Closing a tab races the browser: the target may go down, and its connection
// with it, before the close command's reply comes back.
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "automation/browser/chromium.h"
#include "automation/errors.h"
#include "tests/automation/relayed_tab_fixture.h"

namespace {

using testing_support::RelayedCommand;

class TabCloseRelayed : public testing_support::RelayedTabTest {
 protected:
  static void SetUpTestSuite() { start_suite("/close", "<html><body>close</body></html>"); }
  static void TearDownTestSuite() { stop_suite(); }
  void TearDown() override {
    relay_->send_ahead({});
    RelayedTabTest::TearDown();
  }
};

TEST_F(TabCloseRelayed, ATabWhoseConnectionEndsBeforeTheReplyIsClosed) {
  // The browser's connection may report the target destroyed, which stops the
  // tab's connection, before the reply arrives on the tab's own: here the
  // connection is stopped as the command passes the relay, before the browser
  // has it.
  auto driver = tab_->driver();
  auto go = std::make_shared<std::promise<void>>();
  auto fired = std::make_shared<std::atomic<bool>>(false);
  std::thread stopper([driver, gone = go->get_future()] {
    gone.wait();
    driver->stop();
  });
  relay_->send_ahead(
      [go, fired, driver, target = target_](const RelayedCommand& c) -> std::vector<Json> {
        if (c.method != "Target.closeTarget" || c.target != target || fired->exchange(true)) {
          return {};
        }
        go->set_value();
        while (driver->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return {};
      });
  EXPECT_NO_THROW(browser_->_close_tab(automation::TabRef(tab_)));
  relay_->send_ahead({});
  // The stopper is let go either way, so that it can be joined.
  const bool came = fired->exchange(true);
  EXPECT_TRUE(came) << "the close never reached the relay";
  if (!came) go->set_value();
  stopper.join();
  EXPECT_FALSE(driver->is_running());
  // Closing it again finds the connection gone, and says so.
  EXPECT_THROW(browser_->_close_tab(automation::TabRef(tab_)), automation::PageDisconnectedError);
}

}  // namespace
