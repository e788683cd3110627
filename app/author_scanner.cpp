#include "app/author_scanner.h"

#include <stdexcept>

namespace reelharbor {

namespace {

[[noreturn]] void not_available() {
  throw std::runtime_error("browser automation is not available in this build");
}

}  // namespace

void BrowserAuthorScanner::open_page(const BrowserSetup&) { not_available(); }
void BrowserAuthorScanner::start_listening(const std::string&) { not_available(); }
void BrowserAuthorScanner::navigate(const std::string&) { not_available(); }
void BrowserAuthorScanner::scroll_to_bottom() { not_available(); }
std::unique_ptr<CapturedPacket> BrowserAuthorScanner::wait_for_packet(double) { not_available(); }
void BrowserAuthorScanner::close_tab() { not_available(); }

}  // namespace reelharbor
