// Our list lookup for ./dev bench: the 999 list items of the bench's large
// page found in a tab through `eles("css:li")`, and each one's text read, as a
// user of the library writes it; one operation is one item. The peers list
// the same items and read each one's text content.
#include <memory>
#include <stdexcept>
#include <string>

#include "automation/browser/chromium_tab.h"
#include "automation/elements/chromium_element.h"
#include "bench/contest.h"
#include "bench/ours_browser.h"

int main(int argc, char** argv) {
  return bench::contest_main(argc, argv, [](const bench::Options& options) {
    auto browser = bench::attach_browser(options.browser);
    auto tab = browser->new_tab();
    if (!tab->get(options.server + "/many?i=list")) {
      throw std::runtime_error("the page did not load");
    }

    // The operations are the items read: a repetition lists the page's
    // items ceil(n / 999) times.
    bench::measure(options, [&](int) {
      for (int i = 0; i < options.n; i += 999) {
        automation::FoundList items = tab->eles("css:li");
        if (items.size() != 999) {
          throw std::runtime_error("the list held " + std::to_string(items.size()) + " items");
        }
        for (std::size_t k = 0; k < items.size(); ++k) {
          std::string text = items[static_cast<long>(k)]->text().value_or("");
          if (text != "item " + std::to_string(k)) throw std::runtime_error("an item read " + text);
        }
      }
    });

    tab->close();
  });
}
