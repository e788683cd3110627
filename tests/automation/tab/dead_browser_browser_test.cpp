// A browser that dies while its tab loads a page that never answers: the
// load in flight fails, and every later call on the tab raises the lost
// connection's error at once instead of waiting out its time-out. A real
// headless Chromium of its own, killed with SIGKILL, and a local server that
// takes the connection and never replies.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "automation/errors.h"
#include "automation/functions/cookies.h"
#include "automation/units/states.h"
#include "automation/units/waiter.h"
#include "tests/automation/chromium_base_fixture.h"

namespace {

using testing_support::seconds_since;
using testing_support::TestTab;
using Clock = std::chrono::steady_clock;

// A listening socket on 127.0.0.1 that takes connections and never answers;
// `accepted` is ready once the browser's request has arrived.
class SilentServer {
 public:
  SilentServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    listen(fd_, 16);
    thread_ = std::thread([this] {
      const int peer = accept(fd_, nullptr, nullptr);
      if (peer >= 0) peer_ = peer;
      accepted_.set_value();
    });
  }
  ~SilentServer() {
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    if (peer_ >= 0) close(peer_);
    close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/never"; }
  bool wait_accepted(double seconds) {
    return accepted_.get_future().wait_for(std::chrono::duration<double>(seconds)) ==
           std::future_status::ready;
  }

 private:
  int fd_ = -1, peer_ = -1, port_ = 0;
  std::promise<void> accepted_;
  std::thread thread_;
};

TEST(DeadBrowserTest, EveryCallOnTheTabRaisesAtOnceAfterTheBrowserDiedDuringALoad) {
  SilentServer server;
  testing_support::Chromium chromium;
  auto options = std::make_shared<automation::ChromiumOptions>(false);
  options->set_local_port(chromium.port()).headless();
  auto browser = automation::Chromium::create(options);
  httplib::Client devtools("127.0.0.1", chromium.port());
  auto opened = devtools.Put("/json/new?about:blank");
  ASSERT_TRUE(opened && opened->status == 200);
  const std::string target = Json::parse(opened->body).at("id").get<std::string>();
  browser->_wait_maps(10, [&](const automation::Chromium::Maps& maps) {
    return maps.all_drivers.count(target) > 0;
  });
  auto tab =
      automation::ChromiumBase::create<TestTab>(browser, target, automation::LoadMode::normal);
  // Long limits, so that a call that waits them out cannot pass.
  tab->timeouts()->base = 20;
  tab->timeouts()->script = 20;

  auto load = std::async(std::launch::async, [&] {
    try {
      return tab->get(server.url(), {.retry = 0, .timeout = 30});
    } catch (const std::exception&) {
      return false;
    }
  });
  ASSERT_TRUE(server.wait_accepted(10));
  ASSERT_EQ(::kill(chromium.pid(), SIGKILL), 0);
  ASSERT_EQ(load.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_FALSE(load.get());

  struct Row {
    const char* call;
    std::function<void()> run;
  };
  const Row rows[] = {
      {"title", [&] { tab->title(); }},
      {"html", [&] { tab->html(); }},
      {"url", [&] { tab->url(); }},
      {"run_js", [&] { tab->run_js("return 1;"); }},
      {"run_cdp", [&] { tab->run_cdp("Page.getNavigationHistory"); }},
      {"ele", [&] { tab->ele("#x"); }},
      {"s_ele", [&] { tab->s_ele("#x"); }},
      {"s_eles", [&] { tab->s_eles("#x"); }},
      {"wait().doc_loaded", [&] { tab->wait().doc_loaded(10); }},
      {"wait().load_start", [&] { tab->wait().load_start(10); }},
      {"cookies", [&] { tab->cookies(); }},
      {"get_screenshot", [&] { tab->get_screenshot({.as_bytes = true}); }},
      {"refresh", [&] { tab->refresh(); }},
      {"get", [&] { tab->get("about:blank", {.retry = 0, .timeout = 10}); }},
      {"actions().move", [&] { tab->actions().move(1, 1); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.call);
    const auto start = Clock::now();
    EXPECT_THROW(row.run(), automation::PageDisconnectedError);
    EXPECT_LT(seconds_since(start), 1.0);
  }
  // The one state that answers for a gone connection says so.
  const auto start = Clock::now();
  EXPECT_FALSE(tab->states().is_alive());
  EXPECT_LT(seconds_since(start), 1.0);

  tab.reset();
  browser.reset();
}

}  // namespace
