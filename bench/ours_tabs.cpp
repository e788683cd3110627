// Eight tabs of one browser driven at once for ./dev bench: each on its own
// thread evaluates `1+1` with `run_js`, N/8 times; the rate is the total of
// operations per second. It shows whether the tabs' connections scale or
// serialise on something shared. The peers run eight pages concurrently.
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "automation/browser/chromium_tab.h"
#include "bench/contest.h"
#include "bench/ours_browser.h"
#include "common/json.h"

int main(int argc, char** argv) {
  return bench::contest_main(argc, argv, [](const bench::Options& options) {
    constexpr int kTabs = 8;
    auto browser = bench::attach_browser(options.browser);
    std::vector<std::shared_ptr<automation::ChromiumTab>> tabs;
    for (int t = 0; t < kTabs; ++t) tabs.push_back(browser->new_tab());
    const int each = (options.n + kTabs - 1) / kTabs;

    bench::measure(options, [&](int) {
      std::mutex mutex;
      std::exception_ptr failure;
      std::vector<std::thread> threads;
      for (auto& tab : tabs) {
        threads.emplace_back([&, tab] {
          try {
            for (int i = 0; i < each; ++i) {
              Json value = tab->run_js("1+1", {}, {.as_expr = true}).value();
              if (value != 2) throw std::runtime_error("1+1 gave " + value.dump());
            }
          } catch (...) {
            std::lock_guard lock(mutex);
            failure = std::current_exception();
          }
        });
      }
      for (auto& thread : threads) thread.join();
      if (failure) std::rethrow_exception(failure);
    });

    for (auto& tab : tabs) tab->close();
  });
}
