#include "app/author_scanner.h"

#include <optional>
#include <stdexcept>
#include <string_view>

#include "automation/base/driver.h"
#include "automation/browser/chromium.h"
#include "automation/browser/chromium_page.h"
#include "automation/configs/chromium_options.h"
#include "automation/launch/browser.h"
#include "automation/units/data_packet.h"
#include "automation/units/listener.h"
#include "automation/units/scroller.h"
#include "common/json_text.h"
#include "http/client.h"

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

// The browser's DevTools answer at `base` ("http://host:port") for `path`,
// read as JSON; none when nothing readable answers.
std::optional<Json> devtools_listing(const std::string& base, const std::string& path) {
  try {
    const http::Response reply = automation::BrowserDriver::get(base + path, 2.0);
    if (reply.status != 200) return std::nullopt;
    return common::parse_lenient(reply.body);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

void open_tab_in_pageless_browser(const std::string& address) {
  std::string host_port = address;
  for (std::string_view scheme : {"http://", "https://"})
    if (host_port.starts_with(scheme)) host_port.erase(0, scheme.size());
  const std::string base = "http://" + host_port;
  const auto version = devtools_listing(base, "/json/version");
  if (!version || !version->is_object()) return;
  const auto listing = devtools_listing(base, "/json");
  if (!listing || !listing->is_array()) return;
  for (const Json& target : *listing) {
    if (!target.is_object()) continue;
    const Json type = target.value("type", Json());
    if (type == "page" || type == "webview") return;
  }
  const auto ws_url = version->find("webSocketDebuggerUrl");
  if (ws_url == version->end() || !ws_url->is_string()) return;
  std::string browser_id;
  try {
    browser_id = automation::browser_id_from(ws_url->get<std::string>());
  } catch (const std::exception&) {
    return;  // no browser the library can drive; it says so itself
  }

  const Json blank = {{"url", "about:blank"}};
  // The browser object of an earlier task of this program, when there is one:
  // it follows the new tab as it follows every other.
  if (const auto browser = automation::Chromium::_find(browser_id)) {
    try {
      browser->_run_cdp("Target.createTarget", blank);
      return;
    } catch (const std::exception&) {
      // Its connection is gone: as for a browser this process never drove.
    }
  }
  // The browser's own connection at the configured address (never another
  // host the listing might name), for this one command.
  const auto driver =
      automation::Driver::create("", "ws://" + host_port + "/devtools/browser/" + browser_id);
  const Json reply = driver->run("Target.createTarget", blank);
  driver->stop();
  if (reply.contains("error") && reply.contains("type"))
    throw std::runtime_error("cannot open a tab in the browser at " + host_port + ": " +
                             reply["error"].dump());
}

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
  open_tab_in_pageless_browser(options->address());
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
