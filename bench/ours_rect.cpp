// Our element geometry for ./dev bench: the element with id "greeting" found
// once in a tab, then its page midpoint read afresh through `rect()`, as a
// user of the library writes it. The peers read the same element's
// boundingBox() through one element handle.
#include <memory>
#include <stdexcept>
#include <string>

#include "automation/browser/chromium_tab.h"
#include "automation/elements/chromium_element.h"
#include "bench/contest.h"
#include "bench/ours_browser.h"

int main(int argc, char** argv) {
  return bench::contest_main(argc, argv, [](const bench::Options& options) {
    // Attached to the browser the runner started, which stays running.
    auto browser = bench::attach_browser(options.browser);
    auto tab = browser->new_tab();
    if (!tab->get(options.server + "/plain?i=rect")) {
      throw std::runtime_error("the page did not load");
    }
    auto greeting = tab->ele("#greeting").as<automation::ChromiumElement>();
    if (!greeting) throw std::runtime_error("no element #greeting");

    bench::measure(options, [&](int) {
      for (int i = 0; i < options.n; ++i) {
        automation::Point middle = greeting->rect().midpoint();
        if (!(middle.y > 0)) throw std::runtime_error("the midpoint read no height");
      }
    });

    tab->close();
  });
}
