// What the geometry units give: points, sizes and the corners of a box. The
// units themselves are those of an element (automation/elements/element_rect.h)
// and of a tab or frame (automation/tab/rect.h).
#pragma once

#include <array>

namespace automation {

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

}  // namespace automation
