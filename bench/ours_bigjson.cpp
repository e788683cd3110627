// Our capture of one 8 MiB JSON body for ./dev bench, N times: the listener
// on a tab of its own takes the one packet of the page's fetch and decodes its
// body. Besides the rate it answers the process's peak resident memory above
// its level before the first capture, divided by the body's size
// ("peak_per_body"), read from /proc/self/status (VmHWM).
#include <fstream>
#include <stdexcept>
#include <string>

#include "automation/browser/chromium_tab.h"
#include "automation/units/data_packet.h"
#include "automation/units/listener.h"
#include "bench/contest.h"
#include "bench/ours_browser.h"
#include "common/json.h"

namespace {

constexpr double kBodySize = 8u << 20;

// The peak resident set so far, in bytes.
double peak_resident() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) * 1024;
  }
  throw std::runtime_error("no VmHWM in /proc/self/status");
}

}  // namespace

int main(int argc, char** argv) {
  return bench::contest_main(argc, argv, [](const bench::Options& options) {
    auto browser = bench::attach_browser(options.browser);
    auto tab = browser->new_tab();
    auto& listen = tab->listen();
    const double idle = peak_resident();

    bench::measure(
        options,
        [&](int run) {
          const std::string marker = "/big.json?run=" + std::to_string(run);
          for (int i = 0; i < options.n; ++i) {
            listen.start(marker);
            tab->get(options.server + "/big?run=" + std::to_string(run));
            auto caught = listen.wait({.count = 1, .timeout = 60, .raise_err = true});
            const Json& body = caught.packet()->response().body();
            if (!body.is_object() || !body.contains("items"))
              throw std::runtime_error("unexpected body");
            listen.stop();
          }
        },
        [&] {
          return "\"peak_per_body\":" + std::to_string((peak_resident() - idle) / kBodySize);
        });

    tab->close();
  });
}
