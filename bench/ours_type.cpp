// Our typing for ./dev bench: the action chain of a tab types the text key by
// key into the page's focused input, as a user of the library writes it. The
// peers type the same text with their `keyboard.type`.
#include <stdexcept>
#include <string>

#include "automation/browser/chromium_tab.h"
#include "automation/units/actions.h"
#include "bench/contest.h"
#include "bench/ours_browser.h"

int main(int argc, char** argv) {
  return bench::contest_main(argc, argv, [](const bench::Options& options) {
    // Attached to the browser the runner started, which stays running.
    auto browser = bench::attach_browser(options.browser);
    auto tab = browser->new_tab();
    if (!tab->get(options.server + "/input")) throw std::runtime_error("the page did not load");
    tab->run_js("document.getElementById('field').focus();");
    const std::string text = bench::typing_text(options.n);
    automation::Actions& chain = tab->actions();

    bench::measure(options, [&](int) { chain.type(text); });

    std::string typed =
        tab->run_js("return document.getElementById('field').value;").value().get<std::string>();
    if (typed.size() < text.size() ||
        typed.compare(typed.size() - text.size(), text.size(), text)) {
      throw std::runtime_error("the field holds " + typed);
    }
    tab->close();
  });
}
