// A tab of a real headless Chromium reached through the recording relay, on a
// page its suite serves, so a test counts at the wire what the tab sends.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "automation/browser/chromium.h"
#include "automation/elements/chromium_element.h"
#include "tests/automation/chromium_base_fixture.h"
#include "tests/support/devtools_relay.h"
#include "tests/support/eventually.h"

namespace testing_support {

class RelayedTabTest : public ::testing::Test {
 protected:
  // The server, the browser and the relay, made once for a suite; `page` is
  // served at `path`, where every test's tab starts.
  static void start_suite(std::string path, std::string page) {
    path_ = std::move(path);
    server_ = new HttpServer;
    chromium_ = new Chromium;
    relay_ = new DevToolsRelay(chromium_->port());
    auto options = std::make_shared<automation::ChromiumOptions>(false);
    options->set_local_port(relay_->port()).headless();
    browser_ = automation::Chromium::create(options);
    server_->server().Get(
        path_, [page = std::move(page)](const httplib::Request&, httplib::Response& res) {
          res.set_content(page, "text/html");
        });
  }

  static void stop_suite() {
    browser_.reset();
    delete relay_;
    delete chromium_;
    delete server_;
    relay_ = nullptr;
    chromium_ = nullptr;
    server_ = nullptr;
  }

  // A new target, made behind the browser object's back so that its own
  // commands are not counted, and a tab on the suite's page.
  void SetUp() override {
    httplib::Client devtools("127.0.0.1", relay_->port());
    devtools.set_read_timeout(10, 0);
    auto r = devtools.Put("/json/new?about:blank");
    ASSERT_TRUE(r && r->status == 200);
    target_ = Json::parse(r->body).at("id").get<std::string>();
    browser_->_wait_maps(10, [&](const automation::Chromium::Maps& maps) {
      return maps.all_drivers.count(target_) > 0;
    });
    tab_ =
        automation::ChromiumBase::create<TestTab>(browser_, target_, automation::LoadMode::normal);
    ASSERT_TRUE(tab_->get(server_->url(path_)));
  }

  void TearDown() override {
    tab_.reset();
    httplib::Client devtools("127.0.0.1", relay_->port());
    devtools.Get("/json/close/" + target_);
  }

  // The browser element the locator finds in the tab; a miss fails the test.
  // A lookup for one element waits for every answer it asked for, so a test
  // that clears the record next counts its own commands alone.
  std::shared_ptr<automation::ChromiumElement> element(const std::string& locator) {
    auto e = tab_->ele(locator).as<automation::ChromiumElement>();
    EXPECT_TRUE(e) << locator;
    return e;
  }

  static inline std::string path_;
  static inline HttpServer* server_ = nullptr;
  static inline Chromium* chromium_ = nullptr;
  static inline DevToolsRelay* relay_ = nullptr;
  static inline std::shared_ptr<automation::Chromium> browser_;
  std::string target_;
  std::shared_ptr<TestTab> tab_;
};

}  // namespace testing_support
