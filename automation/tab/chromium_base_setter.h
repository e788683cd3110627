// The setting units of the tab core and of frames, and the scroll settings
// a tab hands out.
//
//   tab->set().headers({{"X-Token", "t"}});
//   tab->set().local_storage("k", "v");
//   tab->set().cookies()("a=1; domain=127.0.0.1");
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "automation/units/chromium_setter.h"
#include "automation/units/cookies_setter.h"
#include "common/json.h"
#include "common/value.h"

namespace automation {

class ChromiumBase;
class ChromiumFrame;
class PageScroller;
class Timeout;

// How a tab's scroll unit scrolls: made anew on every read of `scroll()`.
class PageScrollSetter {
 public:
  PageScrollSetter(PageScroller& scroll, ChromiumBase& owner) : _scroll(scroll), owner_(owner) {}
  // After each scroll, wait (true) or not (false) until the viewport stops.
  void wait_complete(bool on_off = true);
  // Switches the document's smooth scrolling on or off, and waiting with it.
  void smooth(bool on_off = true);

 private:
  PageScroller& _scroll;
  ChromiumBase& owner_;
};

// The setting unit of every tab-like object (tab, page, frame): its DevTools
// commands go through the owner's connection.
class ChromiumBaseSetter : public BrowserBaseSetter {
 public:
  explicit ChromiumBaseSetter(ChromiumBase& owner);

  LoadModeSetter<ChromiumBase> load_mode() { return LoadModeSetter<ChromiumBase>(_owner); }
  // The owner's scroll unit's settings (waits for the owner's document first).
  PageScrollSetter scroll();
  // The dual-mode kinds hand out their own cookie unit.
  virtual CookiesSetter& cookies();
  // Extra headers of every later request of the tab: a mapping or
  // "Name: value" lines.
  void headers(const Json& headers);
  void headers(std::string_view headers);
  void headers(const char* headers) { this->headers(std::string_view(headers)); }
  // `platform` is sent only when given and not empty.
  void user_agent(std::string_view ua, std::optional<std::string> platform = std::nullopt);
  void session_storage(std::string_view item, const StorageValue& value);
  void local_storage(std::string_view item, const StorageValue& value);
  // The files the next file chooser of the page receives (all of them when
  // it takes several, else the first), made absolute. An empty list throws
  // std::invalid_argument and arms nothing.
  void upload_files(const UploadFiles& files);
  // on_off empty: follow the owner's default; true: answer with `accept`;
  // false: never answer automatically on this tab object.
  void auto_handle_alert(std::optional<bool> on_off = true, bool accept = true);
  void blocked_urls(const UrlPatterns& urls = {});

 protected:
  Timeout& _owner_timeouts() override;
  ChromiumBase& _owner;

 private:
  void storage(std::string_view item, const StorageValue& value, bool local);
};

// The setting unit of a frame: every tab setting acts on the frame object
// itself, while `attr`, `property` and `style` change the frame element in
// the containing page (the one the frame holds at the time of the call),
// with the element setter's checks.
class ChromiumFrameSetter : public ChromiumBaseSetter {
 public:
  explicit ChromiumFrameSetter(ChromiumFrame& frame);

  void attr(std::string_view name, const common::Value& value);
  void property(std::string_view name, std::string_view value);
  void style(std::string_view name, const common::Value& value);

 private:
  ChromiumFrame& frame_;
};

}  // namespace automation
