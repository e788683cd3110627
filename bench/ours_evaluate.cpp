// Our page-script round trip for ./dev bench: `1+1` evaluated in a page and its
// value returned, through the library's DevTools connection.
#include <stdexcept>
#include <string>

#include "automation/base/driver.h"
#include "bench/contest.h"
#include "common/json.h"

namespace {

// The connection answers failures with a record carrying "error".
Json checked(Json reply, const char* method) {
  if (reply.is_object() && reply.contains("error"))
    throw std::runtime_error(std::string(method) + " failed: " + reply.dump());
  return reply;
}

}  // namespace

int main(int argc, char** argv) {
  return bench::contest_main(argc, argv, [](const bench::Options& options) {
    auto browser = automation::Driver::create("browser", options.browser);
    std::string target = checked(browser->run("Target.createTarget", {{"url", "about:blank"}}),
                                 "Target.createTarget")["targetId"];
    auto page = automation::Driver::create(target, bench::page_endpoint(options.browser, target));

    bench::measure(options, [&](int) {
      for (int i = 0; i < options.n; ++i) {
        Json result =
            checked(page->run("Runtime.evaluate", {{"expression", "1+1"}, {"returnByValue", true}}),
                    "Runtime.evaluate");
        if (result["result"]["value"] != 2) throw std::runtime_error("1+1 gave " + result.dump());
      }
    });

    page->stop();
    browser->run("Target.closeTarget", {{"targetId", target}});
    browser->stop();
  });
}
