// Geometry units: where an element's box lies and how large it is (viewport,
// page and screen coordinates), and where a tab's window, viewport and page
// lie on the screen. Every read asks the browser again; nothing is cached.
#pragma once

#include <array>
#include <string>

#include "common/json.h"

namespace automation {

class ChromiumBase;
class ChromiumElement;
class ChromiumFrame;

// A point (x, y) or a size (x the width, y the height), in CSS pixels unless
// a reading says otherwise; the browser's numbers kept as they come.
struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

// Four corners clockwise from the top-left (top-left, top-right,
// bottom-right, bottom-left for an untransformed box).
using Corners = std::array<Point, 4>;

// The geometry unit of a browser element. Boxes come from "DOM.getBoxModel"
// through the element's owner; an element without a layout box raises
// NoRectError, one whose node is gone ElementLostError.
class ElementRect {
 public:
  explicit ElementRect(ChromiumElement& ele) : _ele(ele) {}
  ElementRect(const ElementRect&) = delete;
  ElementRect& operator=(const ElementRect&) = delete;

  // The border box's corners, page coordinates.
  Corners corners() const;
  // The same in viewport coordinates.
  Corners viewport_corners() const;
  // Width and height of the border box.
  Point size() const;
  Point location() const;
  // The border box's centre, each half floored (a width of 101 gives 50).
  Point midpoint() const;
  // The centre's x, 3 px below the top of the padding box.
  Point click_point() const;
  Point viewport_location() const;
  Point viewport_midpoint() const;
  Point viewport_click_point() const;
  // Device pixels: the viewport point placed on the owner's viewport and
  // scaled by the page's pixel ratio; for an element of a frame with a target
  // of its own, the scaled point is placed on that frame's screen location.
  Point screen_location() const;
  Point screen_midpoint() const;
  Point screen_click_point() const;
  // The element's own scrollLeft and scrollTop, fractions kept.
  // std::invalid_argument for script text that is not two decimal numbers.
  Point scroll_position() const;

  // The eight numbers of quad "border", "padding" or "content".
  std::array<double, 8> _get_viewport_rect(const char* quad) const;
  // A viewport point plus the owner's visual-viewport page offsets.
  Point _get_page_coord(double x, double y) const;

 private:
  ChromiumElement& _ele;
};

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
