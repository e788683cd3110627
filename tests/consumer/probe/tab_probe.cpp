// A program that includes the browser object's header alone, as its comment
// shows: what the browser's calls return (the dual-mode tab, the state and
// wait units, the cookie list) is complete without another include. Opens
// the address it is given in a new tab and prints the tab's title and mode,
// whether the browser runs headless, and how many cookies it holds.
#include <unistd.h>

#include <iostream>
#include <memory>
#include <string>

#include "automation/browser/chromium.h"
#include "automation/configs/chromium_options.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: tab_probe <address>\n";
    return 2;
  }
  auto options = std::make_shared<automation::ChromiumOptions>();
  options->set_browser_path("/usr/bin/chromium").headless().auto_port();
  // Chromium cannot start its sandbox for root.
  if (::geteuid() == 0) options->set_argument("--no-sandbox");

  auto browser = automation::Chromium::create(options);
  std::shared_ptr<automation::MixTab> tab = browser->new_tab(argv[1]);
  tab->wait().doc_loaded();
  std::cout << tab->title().value_or("") << "\n" << tab->mode() << "\n";
  std::cout << (browser->states().is_headless() ? "headless" : "shown") << "\n";
  std::cout << browser->cookies().size() << "\n";
  browser->quit();
}
