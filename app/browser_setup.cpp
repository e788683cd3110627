#include "app/browser_setup.h"

#include <cstdlib>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace reelharbor {

std::string browser_path() {
#ifndef _WIN32
  const std::string name(kBrowserPathVariable);
  if (const char* value = std::getenv(name.c_str()); value && *value) return value;
#endif
  return std::string(DEFAULT_BROWSER_PATH);
}

std::vector<std::string> browser_arguments() {
  std::vector<std::string> arguments;
#ifdef __linux__
  if (geteuid() == 0) arguments.emplace_back("--no-sandbox");
#endif
  return arguments;
}

}  // namespace reelharbor
