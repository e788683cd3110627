// Our capture for ./dev bench: a network listener on a tab of its own, started
// for the JSON route; the tab loads the page that fetches it N times, and the
// packets are taken with `wait` as they come, each with its decoded body. The
// peers read every response's body from their response events.
#include <stdexcept>
#include <string>

#include "automation/browser/chromium_tab.h"
#include "automation/units/data_packet.h"
#include "automation/units/listener.h"
#include "bench/contest.h"
#include "bench/ours_browser.h"
#include "common/json.h"

int main(int argc, char** argv) {
  return bench::contest_main(argc, argv, [](const bench::Options& options) {
    auto browser = bench::attach_browser(options.browser);
    auto tab = browser->new_tab();
    auto& listen = tab->listen();

    bench::measure(options, [&](int run) {
      const std::string marker = "/data.json?run=" + std::to_string(run) + "&";
      listen.start(marker);
      // get returns at the page's load event; its fetches go on meanwhile.
      tab->get(options.server + "/fetch?count=" + std::to_string(options.n) +
               "&run=" + std::to_string(run));
      for (int captured = 0; captured < options.n;) {
        auto caught = listen.wait({.count = 1, .timeout = 30, .raise_err = true});
        for (const auto& packet : caught.packets()) {
          const Json& body = packet->response().body();
          if (!body.is_object() || !body.contains("i"))
            throw std::runtime_error("unexpected body " + body.dump());
          ++captured;
        }
      }
      listen.stop();
    });

    tab->close();
  });
}
