// A headless Chromium, the local test server and the browser object attached
// to that Chromium, shared by the tests of one program; each test opens its
// own tab.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "automation/browser/chromium.h"
#include "automation/configs/chromium_options.h"
#include "automation/tab/chromium_base.h"
#include "common/json.h"
#include "tests/support/chromium.h"
#include "tests/support/eventually.h"
#include "tests/support/http_server.h"

namespace testing_support {

// A tab object whose settings hook chooses the load mode, as the page kinds'
// hooks do from their browser.
class TestTab : public automation::ChromiumBase {
 public:
  automation::LoadMode mode_at_start() const { return mode_; }

 protected:
  friend class automation::ChromiumBase;
  TestTab(std::shared_ptr<automation::BrowserLink> browser, automation::LoadMode mode)
      : ChromiumBase(std::move(browser)), mode_(mode) {}
  void _d_set_runtime_settings() override {
    _load_mode = mode_;
    _timeouts = std::make_shared<automation::Timeout>(5, 10, 10);
  }

 private:
  automation::LoadMode mode_;
};

class TabTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new HttpServer;
    chromium_ = new Chromium;
    auto options = std::make_shared<automation::ChromiumOptions>(false);
    options->set_local_port(chromium_->port()).headless();
    browser_ = automation::Chromium::create(options);
    auto& s = server_->server();
    s.Get("/page", [](const httplib::Request& req, httplib::Response& res) {
      std::string title = req.has_param("title") ? req.get_param_value("title") : "page";
      res.set_content(
          "<html><head><title>" + title + "</title></head><body><p>" + title + "</p></body></html>",
          "text/html");
    });
    s.Get("/slow", [](const httplib::Request& req, httplib::Response& res) {
      int ms = std::stoi(req.get_param_value("ms"));
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      res.set_content("<html><head><title>slow</title></head><body>slow</body></html>",
                      "text/html");
    });
    s.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("<html><head><title>not here</title></head><body>404</body></html>",
                      "text/html");
    });
    // A page whose image never arrives (until the suite ends).
    s.Get("/never", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(
          "<html><head><title>never</title></head><body><p id=t>text</p>"
          "<img src=\"/hang\"></body></html>",
          "text/html");
    });
    s.Get("/hang", [](const httplib::Request&, httplib::Response& res) {
      for (int i = 0; i < 400 && !stopping_; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
      }
      res.set_content("", "image/png");
    });
  }

  static void TearDownTestSuite() {
    stopping_ = true;
    browser_.reset();
    delete chromium_;
    delete server_;
  }

  // A new page target of the browser, on about:blank.
  static std::string new_target() {
    httplib::Client devtools("127.0.0.1", chromium_->port());
    devtools.set_read_timeout(10, 0);
    auto r = devtools.Put("/json/new?about:blank");
    if (!r || r->status != 200) throw std::runtime_error("cannot open a tab");
    std::string id = Json::parse(r->body).at("id").get<std::string>();
    // Once the browser object has followed the new tab, a tab object takes the
    // connection it opened ahead of time, as with the browser's own new_tab.
    browser_->_wait_maps(
        10, [&](const automation::Chromium::Maps& maps) { return maps.all_drivers.count(id) > 0; });
    return id;
  }

  static void close_target(const std::string& id) {
    httplib::Client devtools("127.0.0.1", chromium_->port());
    devtools.Get("/json/close/" + id);
  }

  std::shared_ptr<TestTab> open_tab(automation::LoadMode mode = automation::LoadMode::normal) {
    target_ = new_target();
    auto tab = automation::ChromiumBase::create<TestTab>(browser_, target_, mode);
    // A background tab gets no animation frames: no scroll events, no smooth
    // scrolling.
    tab->run_cdp("Page.bringToFront");
    return tab;
  }

  void TearDown() override {
    if (!target_.empty()) close_target(target_);
  }

  static std::string url(const std::string& path) { return server_->url(path); }

  // The connections the browser object counts for tab `id`.
  static size_t driver_count(const std::string& id) {
    size_t count = 0;
    browser_->_wait_maps(0, [&](const automation::Chromium::Maps& maps) {
      auto it = maps.all_drivers.find(id);
      count = it == maps.all_drivers.end() ? 0 : it->second.size();
      return true;
    });
    return count;
  }

  static inline HttpServer* server_ = nullptr;
  static inline Chromium* chromium_ = nullptr;
  static inline std::shared_ptr<automation::Chromium> browser_;
  static inline std::atomic<bool> stopping_{false};
  std::string target_;
};

}  // namespace testing_support
