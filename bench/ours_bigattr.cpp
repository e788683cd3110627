// Our read of one large attribute, for ./dev bench: the div of the bench's
// /bigattr page found in a tab through `ele("#big")` and its 8 MiB attribute
// read with `attr`, as a user of the library writes it. The peers find the
// same element and read the same attribute.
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
    if (!tab->get(options.server + "/bigattr?i=bigattr")) {
      throw std::runtime_error("the page did not load");
    }

    bench::measure(options, [&](int) {
      for (int i = 0; i < options.n; ++i) {
        std::string value = tab->ele("#big")->attr("data-heavy").value_or("");
        if (value.size() != (8u << 20) || !value.ends_with("w0")) {
          throw std::runtime_error("the attribute read " + std::to_string(value.size()) +
                                   " characters");
        }
      }
    });

    tab->close();
  });
}
