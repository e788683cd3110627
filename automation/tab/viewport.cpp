/*
 * Tests page points against the visible area with scripts run in the page, and scrolls when a
 * point lies outside. offset_scroll chooses a page point and passes it to scroll_into_centre,
 * which asks location_in_viewport first. Only then does it read the element's viewport position,
 * because a scroll changes it.
 */
#include "automation/tab/viewport.h"

#include <cmath>
#include <string>

#include "automation/elements/chromium_element.h"
#include "automation/tab/chromium_base.h"
#include "automation/units/scroller.h"

namespace automation {

bool location_in_viewport(ElementHost& page, double loc_x, double loc_y) {
  std::string script =
      "function(){let x = " + scroll_number(loc_x) + "; let y = " + scroll_number(loc_y) + R"(;
    const view = document.scrollingElement || document.documentElement;
    const scrollLeft = view.scrollLeft;
    const scrollTop = view.scrollTop;
    const vWidth = view.clientWidth;
    const vHeight = view.clientHeight;
    if (x< scrollLeft || y < scrollTop || x > vWidth + scrollLeft || y > vHeight + scrollTop){return false;}
    return true;})";
  return page._run_js(script).value().get<bool>();
}

void scroll_into_centre(ElementHost& page, double x, double y) {
  if (location_in_viewport(page, x, y)) return;
  // The viewport's size, not the document's: with the document's the point
  // lands outside the view on any page taller than two screens. The
  // scrolling element holds it in quirks mode too, where it is the body.
  Json size = page._run_js(R"(const view = document.scrollingElement || document.documentElement;
      return [view.clientWidth, view.clientHeight];)")
                  .to_json();
  // With a 1000 by 701 viewport, page point (1500, 2000) gives a scroll to (1000, 1650), as 701 /
  // 2 is floored to 350. Near a page edge the browser clamps the target, so the point ends up in
  // view but off centre.
  page._scroller().to_location(x - std::floor(size.at(0).get<double>() / 2),
                               y - std::floor(size.at(1).get<double>() / 2));
}

namespace {

bool given(const std::optional<double>& offset) { return offset && *offset != 0; }

}  // namespace

Point offset_scroll(ChromiumElement& ele, std::optional<double> offset_x,
                    std::optional<double> offset_y) {
  Point location = ele.rect().location();
  Point click = ele.rect().click_point();
  // Each axis is decided alone: location (100, 200), click point (150, 220) and offset_x 5 with no
  // offset_y give (105, 220).
  double lx = given(offset_x) ? location.x + *offset_x : click.x;
  double ly = given(offset_y) ? location.y + *offset_y : click.y;
  scroll_into_centre(ele._host(), lx, ly);
  Point viewport = ele.rect().viewport_location();
  Point viewport_click = ele.rect().viewport_click_point();
  return {given(offset_x) ? viewport.x + *offset_x : viewport_click.x,
          given(offset_y) ? viewport.y + *offset_y : viewport_click.y};
}

}  // namespace automation
