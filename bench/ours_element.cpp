// Our element lookup for ./dev bench: the element with id "greeting" found in
// a tab through `ele` and its `text` read, as a user of the library writes it.
// The peers do the same with page.$ and the element's text.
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
    if (!tab->get(options.server + "/plain?i=element")) {
      throw std::runtime_error("the page did not load");
    }

    bench::measure(options, [&](int) {
      for (int i = 0; i < options.n; ++i) {
        std::string text = tab->ele("#greeting")->text().value_or("");
        if (text != "Hello from the bench") throw std::runtime_error("the text read " + text);
      }
    });

    tab->close();
  });
}
