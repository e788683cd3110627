/*
 * Both calls ignore their arguments and throw the same std::system_error, whose code
 * errc::not_supported lets a caller recognize this case.
 */
#include "os/windows.h"

namespace os {
namespace {

std::system_error not_supported() {
  return {std::make_error_code(std::errc::not_supported),
          "top-level windows of other programs are not supported on this system"};
}

}  // namespace

std::vector<WindowHandle> find_windows(int /*pid*/, std::string_view /*title*/) {
  throw not_supported();
}

void show_window(WindowHandle /*window*/, bool /*visible*/) { throw not_supported(); }

}  // namespace os
