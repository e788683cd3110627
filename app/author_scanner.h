// What the scan task needs of a browser: one page of it, the network listener
// of that page's tab, scrolling and closing. The task is written against this
// seam so that its rules do not depend on how the browser is driven.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/json.h"

namespace automation {
class DeveduvaZavu;
}

namespace reelharbor {

// The browser a task starts or attaches to.
struct BrowserSetup {
  std::string browser_path;
  std::vector<std::string> arguments;  // added to those of the library's configuration
};

// A headless browser lives on after its last tab has closed, with no page for
// a page object to attach to: the library would wait for one and give up. When
// a browser answers at `address` ("host:port") without a page target, this
// opens a blank tab in it, through the browser object of an earlier task when
// this process has one. A browser that does not answer, or has a page, is left
// as it is. Throws when the browser refuses the new tab.
void open_tab_in_pageless_browser(const std::string& address);

// One response the listener captured.
class CapturedPacket {
 public:
  virtual ~CapturedPacket() = default;
  // The decoded response body: a JSON value when the body was JSON; a text
  // (JSON string) for a body that is not; null when there is none. May throw.
  virtual Json body() = 0;
};

// One author page in a browser tab, in the order the task uses it.
class AuthorScanner {
 public:
  virtual ~AuthorScanner() = default;

  // Makes the library's option set (from its configuration file) with the
  // executable and the switches of `setup`, and the page object on it: attaches
  // to a browser already answering at the configured address (opening a tab in
  // it first when it has none), else starts one.
  virtual void open_page(const BrowserSetup& setup) = 0;
  // Captures from now on every response whose URL contains `url_fragment`.
  virtual void start_listening(const std::string& url_fragment) = 0;
  // Opens `url` in the tab; a page that cannot be reached is not an error.
  virtual void navigate(const std::string& url) = 0;
  // Scrolls the page to its bottom, after its document has finished loading.
  virtual void scroll_to_bottom() = 0;
  // The oldest captured packet, taken from the queue, or null when none arrives
  // within `timeout_seconds`.
  virtual std::unique_ptr<CapturedPacket> wait_for_packet(double timeout_seconds) = 0;
  // Closes the page's tab (not the browser). Fails when it is already closed.
  virtual void close_tab() = 0;
};

// The scanner over the automation library: the page object made from the
// library's option set, its tab's network listener and page scroller.
class BrowserAuthorScanner : public AuthorScanner {
 public:
  BrowserAuthorScanner();
  ~BrowserAuthorScanner() override;

  void open_page(const BrowserSetup& setup) override;
  void start_listening(const std::string& url_fragment) override;
  void navigate(const std::string& url) override;
  void scroll_to_bottom() override;
  std::unique_ptr<CapturedPacket> wait_for_packet(double timeout_seconds) override;
  void close_tab() override;

 private:
  // The page object; throws when no page has been opened.
  automation::DeveduvaZavu& page() const;

  std::shared_ptr<automation::DeveduvaZavu> page_;
};

}  // namespace reelharbor
