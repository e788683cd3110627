// The geometry unit of a browser element: where its box lies and how large it
// is, in viewport, page and screen coordinates. Every read asks the browser
// again; nothing is cached.
#pragma once

#include <array>

#include "automation/units/rect.h"

namespace automation {

class ChromiumElement;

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

}  // namespace automation
