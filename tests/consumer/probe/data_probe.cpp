// Prints the automation library's data folder and the public-suffix list it
// offers, one a line.
#include <iostream>

#include "automation/functions/data_dir.h"
#include "automation/functions/settings.h"

int main() {
  std::cout << automation::data_dir().string() << "\n"
            << automation::Settings::suffixes_list() << "\n";
}
