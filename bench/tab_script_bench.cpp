// Page-script round trips through a tab beside the bare DevTools connection's
// own round trips, measured in the same run against one headless Chromium.
// The tab's figure is printed as a ratio of the connection's (target: 0.9).
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "automation/base/driver.h"
#include "automation/browser/chromium.h"
#include "automation/browser/chromium_tab.h"
#include "automation/configs/chromium_options.h"
#include "automation/dual/mix_tab.h"
#include "tests/support/chromium.h"

namespace {

using Clock = std::chrono::steady_clock;

// Calls per second of `a` and of `b`, measured in alternating short slices so
// that both see the same state of the machine.
template <class A, class B>
std::pair<double, double> per_second(A&& a, B&& b, int slices = 20, double slice = 0.2) {
  for (int i = 0; i < 50; ++i) a(), b();  // warm up
  long na = 0, nb = 0;
  double ta = 0, tb = 0;
  auto run = [slice](auto& call, long& n, double& t) {
    auto start = Clock::now();
    auto end = start + std::chrono::duration<double>(slice);
    while (Clock::now() < end) {
      call();
      ++n;
    }
    t += std::chrono::duration<double>(Clock::now() - start).count();
  };
  for (int i = 0; i < slices; ++i) {
    run(a, na, ta);
    run(b, nb, tb);
  }
  return {na / ta, nb / tb};
}

}  // namespace

int main() {
  testing_support::Chromium chromium;
  auto options = std::make_shared<automation::ChromiumOptions>(false);
  options->set_local_port(chromium.port()).headless().existing_only();
  auto browser = automation::Chromium::create(options);
  auto tab = browser->new_tab();
  // The tab's own connection: a second connection to the target would see
  // the browser's cost apart (domains enabled on one and not the other).
  auto raw = tab->driver();

  // The same command the tab sends, straight on its connection: what remains
  // is the tab's own cost (document id, dialog check, argument and result
  // conversion).
  const Json params = {{"functionDeclaration", "function(){return 1+1;}"},
                       {"objectId", tab->_root_id().value_or("")},
                       {"arguments", Json::array()},
                       {"returnByValue", false},
                       {"awaitPromise", true},
                       {"userGesture", true}};
  auto bare = [&] { raw->run("Runtime.callFunctionOn", params); };
  auto script = [&] { tab->run_js("return 1+1;"); };
  auto [peer, through_tab] = per_second(bare, script);

  std::printf("connection Runtime.callFunctionOn round trips: %.0f/s\n", peer);
  std::printf("tab run_js(\"return 1+1;\") round trips:      %.0f/s\n", through_tab);
  std::printf("ratio tab/connection: %.2f (target >= 0.90)\n", through_tab / peer);
  return 0;
}
