// Our capture for ./dev bench: a network listener on a tab of its own, started
// for the JSON route; the tab loads the page that fetches it N times, and the
// packets are taken with `wait` as they come, each with its decoded body. The
// peers read every response's body from their response events.
//
// The tab object hands out no listener of its own yet, so the listener is made
// over the tab through the view it reads of its owner.
#include <memory>
#include <stdexcept>
#include <string>

#include "automation/pages/chromium_tab.h"
#include "automation/units/listener.h"
#include "bench/contest.h"
#include "bench/ours_browser.h"
#include "common/json.h"

namespace {

class TabListenerOwner : public automation::ListenerOwner {
 public:
  explicit TabListenerOwner(automation::ChromiumTab& tab) : tab_(tab) {}
  std::string listen_tab_id() const override { return tab_.tab_id(); }
  std::string listen_target_id() const override { return tab_._target_id(); }
  std::string listen_address() const override { return tab_.chromium()->_ws_address(); }

 private:
  automation::ChromiumTab& tab_;
};

}  // namespace

int main(int argc, char** argv) {
  return bench::contest_main(argc, argv, [](const bench::Options& options) {
    auto browser = bench::attach_browser(options.browser);
    auto tab = browser->new_tab();
    TabListenerOwner owner(*tab);
    automation::Listener listen(owner);

    bench::measure(options, [&](int run) {
      const std::string marker = "/data.json?run=" + std::to_string(run) + "&";
      listen.start(marker);
      // The page is left to fetch on its own: its documents come in as it goes.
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
