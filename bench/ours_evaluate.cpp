// Our page-script round trip for ./dev bench: `1+1` evaluated in a tab of its
// own and its value returned, through the tab object's `run_js`, as a user of
// the library writes it. The peers do the same with page.evaluate.
#include <memory>
#include <stdexcept>
#include <string>

#include "automation/browser/chromium_tab.h"
#include "bench/contest.h"
#include "bench/ours_browser.h"
#include "common/json.h"

int main(int argc, char** argv) {
  return bench::contest_main(argc, argv, [](const bench::Options& options) {
    // Attached to the browser the runner started, which stays running.
    auto browser = bench::attach_browser(options.browser);
    auto tab = browser->new_tab();

    bench::measure(options, [&](int) {
      for (int i = 0; i < options.n; ++i) {
        Json value = tab->run_js("1+1", {}, {.as_expr = true}).value();
        if (value != 2) throw std::runtime_error("1+1 gave " + value.dump());
      }
    });

    tab->close();
  });
}
