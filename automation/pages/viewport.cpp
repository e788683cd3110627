#include "automation/pages/viewport.h"

#include <cmath>
#include <string>

#include "automation/elements/chromium_element.h"
#include "automation/pages/chromium_base.h"
#include "automation/pages/scroller.h"

namespace automation {

bool location_in_viewport(ChromiumBase& page, double loc_x, double loc_y) {
  std::string script = "function(){let x = " + scroll_number(loc_x) +
                       "; let y = " + scroll_number(loc_y) + R"(;
    const scrollLeft = document.documentElement.scrollLeft;
    const scrollTop = document.documentElement.scrollTop;
    const vWidth = document.documentElement.clientWidth;
    const vHeight = document.documentElement.clientHeight;
    if (x< scrollLeft || y < scrollTop || x > vWidth + scrollLeft || y > vHeight + scrollTop){return false;}
    return true;})";
  return page._run_js(script).value().get<bool>();
}

namespace {

bool given(const std::optional<double>& offset) { return offset && *offset != 0; }

}  // namespace

Point offset_scroll(ChromiumElement& ele, std::optional<double> offset_x,
                    std::optional<double> offset_y) {
  Point location = ele.rect().location();
  Point click = ele.rect().click_point();
  double lx = given(offset_x) ? location.x + *offset_x : click.x;
  double ly = given(offset_y) ? location.y + *offset_y : click.y;
  ChromiumBase& owner = element_owner(ele);
  if (!location_in_viewport(owner, lx, ly)) {
    // The viewport's size, not the body's: with the body's the point lands
    // outside the view on any page taller than two screens.
    double width = owner._run_js("return document.documentElement.clientWidth;").value().get<double>();
    double height =
        owner._run_js("return document.documentElement.clientHeight;").value().get<double>();
    owner.scroll().to_location(lx - std::floor(width / 2), ly - std::floor(height / 2));
  }
  Point viewport = ele.rect().viewport_location();
  Point viewport_click = ele.rect().viewport_click_point();
  return {given(offset_x) ? viewport.x + *offset_x : viewport_click.x,
          given(offset_y) ? viewport.y + *offset_y : viewport_click.y};
}

}  // namespace automation
