// The geometry units of a tab and of a frame: where a tab's window, viewport
// and page lie on the screen, and where a frame lies in its page. Every read
// asks the browser again; nothing is cached.
#pragma once

#include <string>

#include "automation/units/rect.h"
#include "common/json.h"

namespace automation {

class ChromiumBase;
class ChromiumFrame;

// The geometry unit of a tab. Window readings go through the browser-level
// connection; a failed window query raises common::KeyError naming "bounds".
class TabRect {
 public:
  explicit TabRect(ChromiumBase& owner) : _owner(owner) {}
  TabRect(const TabRect&) = delete;
  TabRect& operator=(const TabRect&) = delete;

  // "normal", "minimized", "maximized", "fullscreen".
  std::string window_state() const;
  // The window's bounds as the browser reports them, in every state.
  Point window_location() const;
  Point window_size() const;
  // The screen position of the document's top-left corner.
  Point page_location() const;
  // The screen position of the viewport's top-left corner.
  Point viewport_location() const;
  // The size of the page content.
  Point size() const;
  // The viewport without scrollbars.
  Point viewport_size() const;
  // window.innerWidth and innerHeight, whole numbers; std::invalid_argument
  // for script text that is not two whole numbers in range.
  Point viewport_size_with_scrollbar() const;
  // The visual viewport's page offsets.
  Point scroll_position() const;

  // The "Page.getLayoutMetrics" reply, once the document has loaded.
  Json _get_page_rect() const;
  // The "bounds" record of "Browser.getWindowForTarget".
  Json _get_window_rect() const;

 private:
  ChromiumBase& _owner;
};

// The geometry unit of a frame. Where the frame lies and how large its box
// is come from its frame element in the containing page; the size and the
// scroll offsets of its document from scripts run on the frame's document.
// Each reading takes the frame's current element and document.
class FrameRect {
 public:
  explicit FrameRect(ChromiumFrame& frame) : _frame(frame) {}
  FrameRect(const FrameRect&) = delete;
  FrameRect& operator=(const FrameRect&) = delete;

  // The frame element's readings.
  Point location() const;
  Point viewport_location() const;
  Point screen_location() const;
  // The scroll width and height of the frame document's body, as the page
  // gives them.
  Point size() const;
  // The frame element's box size: what of the frame is shown.
  Point viewport_size() const;
  Corners corners() const;
  Corners viewport_corners() const;
  // The scroll offsets of the frame document's root element, whole numbers;
  // std::invalid_argument for script text that is not two whole numbers.
  Point scroll_position() const;

 private:
  ChromiumFrame& _frame;
};

}  // namespace automation
