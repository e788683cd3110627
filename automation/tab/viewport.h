// Viewport helpers of tabs and elements: whether a page point is visible, and
// bringing a point at an offset from an element into view.
#pragma once

#include <optional>

#include "automation/units/rect.h"

namespace automation {

class ElementHost;
class ChromiumElement;

// True when page point (loc_x, loc_y) lies inside `page`'s viewport, all four
// edges included (the client box and scroll offsets of the document's
// scrolling element: the root in standards mode, the body in quirks mode;
// without scrollbars).
// std::invalid_argument for NaN or an infinity, before anything is sent.
bool location_in_viewport(ElementHost& page, double loc_x, double loc_y);

// Scrolls `page` so that page point (x, y) comes to the viewport's centre
// when it is out of view; nothing when it is in view.
void scroll_into_centre(ElementHost& page, double x, double y);

// Makes the point at (offset_x, offset_y) from the element's top-left corner
// visible, scrolling its owner so that the point comes to the viewport's
// centre when it is out of view, and returns it in viewport coordinates. An
// axis whose offset is empty or 0 takes the click point's coordinate.
Point offset_scroll(ChromiumElement& ele, std::optional<double> offset_x = std::nullopt,
                    std::optional<double> offset_y = std::nullopt);

}  // namespace automation
