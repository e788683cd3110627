// Our lookup of elements whose attributes are large, for ./dev bench: the 100
// divs of the bench's /wide page, each with an attribute of 100 KB, listed in a
// tab through `eles("css:.wide")`, as a user of the library writes it; one
// operation is one listing. The peers list the same elements as handles.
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
    if (!tab->get(options.server + "/wide?i=wide")) {
      throw std::runtime_error("the page did not load");
    }

    bench::measure(options, [&](int) {
      for (int i = 0; i < options.n; ++i) {
        automation::FoundList all = tab->eles("css:.wide");
        if (all.size() != 100) {
          throw std::runtime_error("the list held " + std::to_string(all.size()) + " elements");
        }
      }
    });

    tab->close();
  });
}
