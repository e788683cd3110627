// Prints the automation library's data folder and the public-suffix list it
// offers, one a line. With "read <address>" it reads the data files as any
// program does, an option set from the configuration and a page's cookies
// sorted by site (the public-suffix list), and says whether a configuration
// file was read.
#include <iostream>
#include <string_view>
#include <thread>
#include <vector>

#include "automation/configs/chromium_options.h"
#include "automation/configs/options_manage.h"
#include "automation/functions/data_dir.h"
#include "automation/functions/settings.h"
#include "automation/session/session_page.h"

int main(int argc, char** argv) {
  if (argc > 2 && std::string_view(argv[1]) == "read") {
    {
      // Option sets made on several threads at once: a missing file is still
      // told of once.
      std::vector<std::jthread> threads;
      for (int i = 0; i < 4; ++i) threads.emplace_back([] { automation::ChromiumOptions made; });
    }
    automation::ChromiumOptions options;
    auto page = automation::SessionPage::create(false);
    if (!page->get(argv[2])) return 1;
    page->cookies();
    // Asked again: a missing file is told of once.
    automation::ChromiumOptions again;
    page->cookies();
    std::cout << (automation::OptionsManager().file_exists() ? "configuration read"
                                                             : "built-in configuration")
              << "\n";
    return 0;
  }
  std::cout << automation::data_dir().string() << "\n"
            << automation::Settings::suffixes_list() << "\n";
}
