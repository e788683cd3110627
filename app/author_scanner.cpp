#include "app/author_scanner.h"

#include <stdexcept>

#include "automation/configs/chromium_options.h"
#include "automation/pages/chromium_page.h"
#include "automation/pages/scroller.h"
#include "automation/units/data_packet.h"
#include "automation/units/listener.h"

namespace reelharbor {

namespace {

class ListenedPacket : public CapturedPacket {
 public:
  explicit ListenedPacket(std::shared_ptr<automation::DataPacket> packet)
      : packet_(std::move(packet)) {}
  Json body() override { return packet_->response().body(); }

 private:
  std::shared_ptr<automation::DataPacket> packet_;
};

}  // namespace

BrowserAuthorScanner::BrowserAuthorScanner() = default;
BrowserAuthorScanner::~BrowserAuthorScanner() = default;

automation::DeveduvaZavu& BrowserAuthorScanner::page() const {
  if (!page_) throw std::logic_error("no browser page has been opened");
  return *page_;
}

void BrowserAuthorScanner::open_page(const BrowserSetup& setup) {
  // The configuration file of the working folder decides everything else of
  // the launch, as it does for any program built on the library.
  auto options = std::make_shared<automation::ChromiumOptions>();
  options->set_paths({.browser_path = setup.browser_path});
  for (const std::string& argument : setup.arguments) options->set_argument(argument);
  page_ = automation::DeveduvaZavu::create(options);
}

void BrowserAuthorScanner::start_listening(const std::string& url_fragment) {
  page().listen().start(url_fragment);
}

void BrowserAuthorScanner::navigate(const std::string& url) { page().get(url); }

void BrowserAuthorScanner::scroll_to_bottom() { page().scroll().to_bottom(); }

std::unique_ptr<CapturedPacket> BrowserAuthorScanner::wait_for_packet(double timeout_seconds) {
  automation::Packets caught = page().listen().wait({.timeout = timeout_seconds});
  if (!caught) return nullptr;
  return std::make_unique<ListenedPacket>(caught.packet());
}

void BrowserAuthorScanner::close_tab() { page().close(); }

}  // namespace reelharbor
