// What a browser element asks of the tab or frame that holds it: the action
// chain its typing and pointer gestures run on, the lock that keeps one input
// sequence whole, the size of the page its positional search walks, and what
// its units need of the holder's document: scripts, scrolling, where the
// holder's viewport lies, its frame id and its picture taker; and what a
// click needs of the holder's tab: its browser, ids, time-out and kind, its
// waits and its file chooser. `ChromiumBase`
// implements it (a frame replaces the calls that differ for it); tests can
// stand in for it.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "automation/base/page_script.h"
#include "automation/base/screenshot.h"
#include "automation/units/rect.h"

namespace automation {

class Actions;
class BaseElement;
class BaseWaiter;
class BrowserLink;
class PageScroller;
class UploadFiles;

class ElementHost {
 public:
  virtual ~ElementHost() = default;

  // The holder's action chain (made once; each read waits for the document).
  virtual Actions& actions() = 0;
  // Held for a whole input sequence (focus, then the keys typed), so that
  // another thread's input never lands between its steps.
  virtual std::unique_lock<std::recursive_mutex> _input_lock() = 0;
  // The size of the holder's page content, as its tab geometry reads it.
  virtual Point _page_size() = 0;

  // A page script on the holder's document (a frame's own document for a
  // frame).
  virtual JsResult _run_js(std::string_view script, const std::vector<ScriptArg>& args = {},
                           const JsOptions& options = {}) = 0;
  // A reply that the holder's `_run_raw` or `_send_raw` gave: its result,
  // or its error raised as `_run_cdp` raises it (null when `ignore` takes
  // it).
  virtual Json _cdp_result(Json reply, const Ignore& ignore = {}) = 0;
  // The holder's scroll unit, of the holder's own kind.
  virtual PageScroller& _scroller() = 0;
  // The id of the frame whose document the holder shows; empty when not
  // known.
  virtual std::optional<std::string> _frame_id() const = 0;
  // The holder's picture taker; `ele` is the element a picture is taken for.
  virtual Screenshot _get_screenshot(const ScreenshotOptions& options,
                                     const BaseElement* ele = nullptr) = 0;
  // Where, in the tab's viewport, the viewport that the box models of the
  // holder's elements are measured in begins.
  virtual Point _box_origin() = 0;
  // A point of the holder's viewport placed on the screen, in device
  // pixels. `reading` gives the point; it is called after the holder's own
  // position has been read.
  virtual Point _screen_point(const std::function<Point()>& reading) = 0;

  // ---- what a click of one of the holder's elements asks ----
  // The browser object whose tab the holder is (or is a frame of); null for
  // none.
  virtual const std::shared_ptr<BrowserLink>& browser() const = 0;
  // The id of the tab whose downloads the holder's clicks begin; raises as
  // reading the holder's connection does.
  virtual std::string tab_id() const = 0;
  // The holder's target, whose url and title a click may change.
  virtual std::string _target_id() const = 0;
  // The holder's base time-out, seconds.
  virtual double timeout() const = 0;
  // The browser's page object, whose downloads are the browser's own.
  virtual bool _is_page_object() const = 0;
  // The tabs its clicks open are dual-mode tab objects.
  virtual bool _opens_mix_tabs() const = 0;
  // The holder's wait unit.
  virtual BaseWaiter& _waiter() = 0;
  // The files the next file chooser of the holder's page is answered with.
  virtual void _upload_files(const UploadFiles& files) = 0;
};

}  // namespace automation
