#include <cstdlib>

#include "app/startup.h"

int main(int /*argc*/, char** argv) {
  // Ends at once: a task still running on its worker thread is abandoned, and
  // nothing it uses is torn down under it.
  std::_Exit(reelharbor::run_program(argv[0]));
}
