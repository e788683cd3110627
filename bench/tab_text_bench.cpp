// A tab element's `text()` beside the page's own `innerText` of the same
// element, measured in the same run against one headless Chromium: an element
// of 32,000 children (target: `text()` within 5 x the time of
// `run_js("return this.innerText")`).
//
//   tab_text_bench [--rounds N] [--children N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "automation/browser/chromium.h"
#include "automation/browser/chromium_tab.h"
#include "automation/configs/chromium_options.h"
#include "automation/dual/mix_tab.h"
#include "automation/elements/chromium_element.h"
#include "tests/support/chromium.h"

namespace {

using Clock = std::chrono::steady_clock;

template <class F>
double seconds_of(F&& call) {
  const auto start = Clock::now();
  call();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5, children = 32000;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
    if (flag == "--children") children = std::max(1, std::atoi(argv[i + 1]));
  }
  testing_support::Chromium chromium;
  auto options = std::make_shared<automation::ChromiumOptions>(false);
  options->set_local_port(chromium.port()).headless().existing_only();
  auto browser = automation::Chromium::create(options);
  auto tab = browser->new_tab();
  // The rows are made in the page: no server, and the page is the same for
  // both readings.
  tab->run_js(
      "const wide = document.createElement('div'); wide.id = 'wide';"
      "for (let i = 0; i < " +
      std::to_string(children) +
      "; ++i) { const p = document.createElement('p'); p.textContent = 'row ' + i;"
      " wide.appendChild(p); }"
      "document.body.appendChild(wide);");
  auto found = tab->ele("#wide");
  auto wide = found.as<automation::ChromiumElement>();
  if (!wide) {
    std::fprintf(stderr, "tab_text_bench: the element was not made\n");
    return 1;
  }
  const std::string last = "row " + std::to_string(children - 1);
  std::vector<double> ours, page, ratios;
  for (int round = 0; round < rounds; ++round) {
    std::string text, inner;
    auto read_ours = [&] { text = wide->text().value_or(""); };
    auto read_page = [&] {
      inner = wide->run_js("return this.innerText").to_json().get<std::string>();
    };
    double a = 0, b = 0;
    if (round % 2 == 0) {
      a = seconds_of(read_ours);
      b = seconds_of(read_page);
    } else {
      b = seconds_of(read_page);
      a = seconds_of(read_ours);
    }
    if (!text.ends_with(last) || inner.find(last) == std::string::npos) {
      std::fprintf(stderr, "tab_text_bench: a reading missed the last row\n");
      return 1;
    }
    ours.push_back(a);
    page.push_back(b);
    ratios.push_back(a / b);
  }
  std::printf("tab text: an element of %d children, %d rounds\n", children, rounds);
  std::printf("  element text()                  %8.3f s\n", median(ours));
  std::printf("  run_js(\"return this.innerText\") %8.3f s\n", median(page));
  std::printf("  text()/innerText time: %.2f (target: at most 5.00)\n", median(ratios));
  return 0;
}
