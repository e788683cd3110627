// Our navigation of a large page for ./dev bench: as the navigate workload,
// to a page of some 2,000 elements, whose document is bigger to read.
#include <memory>
#include <stdexcept>
#include <string>

#include "automation/browser/chromium_tab.h"
#include "bench/contest.h"
#include "bench/ours_browser.h"

int main(int argc, char** argv) {
  return bench::contest_main(argc, argv, [](const bench::Options& options) {
    auto browser = bench::attach_browser(options.browser);
    auto tab = browser->new_tab();

    long k = 0;
    bench::measure(options, [&](int) {
      for (int i = 0; i < options.n; ++i) {
        std::string url = options.server + "/many?i=" + std::to_string(k++);
        if (!tab->get(url)) throw std::runtime_error("the page did not load: " + url);
      }
    });

    tab->close();
  });
}
