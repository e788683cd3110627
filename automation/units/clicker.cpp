/*
 * Clicks an element either with a mouse press and release at a viewport point or by running a
 * script on it. The left click waits for the element to be ready, scrolls it into view, checks
 * whether it can be hit there and then picks mouse or script. The right, middle and offset clicks
 * make no such checks: they scroll, then measure, then press. Measuring comes after scrolling
 * because scrolling moves the element's viewport coordinates. Every mouse path ends in `_click`,
 * which sends both events through the element's script target.
 */
#include "automation/units/clicker.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <thread>

#include "automation/base/page_script.h"
#include "automation/elements/chromium_element.h"
#include "automation/errors.h"
#include "automation/functions/error_mapping.h"
#include "automation/functions/settings.h"
#include "automation/functions/texts.h"
#include "automation/functions/texts_keys.h"
#include "automation/pages/browser_waiter.h"
#include "automation/pages/chromium.h"
#include "automation/pages/chromium_base.h"
#include "automation/pages/chromium_tab.h"
#include "automation/pages/rect.h"
#include "automation/pages/scroller.h"
#include "automation/pages/states.h"
#include "automation/pages/viewport.h"
#include "common/value.h"

namespace automation {

namespace {

void pause() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

// The select that holds `option`; what its placeholder raises when there is
// none.
std::shared_ptr<ChromiumElement> select_of(ChromiumElement& option) {
  Found found = option.parent("t:select");
  auto select = found.as<ChromiumElement>();
  if (!select) {
    throw ElementNotFoundError(
        {}, {{"METHOD", found.method().empty() ? common::Value() : common::Value(found.method())},
             {"ARGS", found.args()}});
  }
  return select;
}

}  // namespace

ChromiumElement* Clicker::operator()(std::optional<bool> by_js, std::optional<double> timeout,
                                     bool wait_stop) {
  return left(by_js, timeout, wait_stop);
}

ChromiumElement* Clicker::left(std::optional<bool> by_js, std::optional<double> timeout,
                               bool wait_stop) {
  // This branch returns before `by_js`, `timeout` and `wait_stop` are read, so they have no effect
  // on an option.
  if (_ele.tag() == "option") {
    ElementStates& states = _ele.states();
    // An unselected option is chosen, a selected one is cancelled on a multiple select, and a
    // selected one on a single select stays as it is. An option without a select raises
    // ElementNotFoundError from `select_of`.
    if (!common::truthy(states.is_selected())) {
      auto select = select_of(_ele);
      select->select()->by_option(_ele);
    } else if (auto select = select_of(_ele); select->select()->is_multi()) {
      select_of(_ele)->select()->cancel_by_option(_ele);
    }
    return &_ele;
  }

  // Exactly false: the mouse only; empty: the mouse with the script as the
  // fallback; true: the script only.
  const bool mouse_only = by_js.has_value() && !*by_js;
  bool script = by_js.value_or(false);
  if (!script) {
    ElementStates& states = _ele.states();
    ElementRect& rect = _ele.rect();
    const double seconds = timeout.value_or(_ele.timeout());
    bool clickable = false;
    // The probe asks in page coordinates, as DOM.getNodeForLocation takes
    // them, whichever way readiness was found.
    Corners corners{};
    // With zero seconds there is one attempt and no polling. A missing box leaves `clickable`
    // false, so an empty `by_js` goes on to the script click below.
    if (seconds == 0) {
      try {
        _ele.scroll().to_see();
        if (states.is_enabled() && states.is_displayed()) {
          corners = rect.corners();
          clickable = true;
        }
      } catch (const NoRectError&) {
        if (mouse_only) throw;
      }
    } else {
      std::optional<Corners> has_rect = states.has_rect();
      // One deadline serves all the waits. With 1.5 seconds, a box that appears after 1.0 leaves
      // about 0.5 for the movement to stop and for the element to become enabled and displayed.
      const double end = monotonic_now() + seconds;
      while (!has_rect && monotonic_now() < end) {
        has_rect = states.has_rect();
        pause();
      }
      if (wait_stop && has_rect) _ele.wait().stop_moving(end - monotonic_now());
      if (has_rect) {
        _ele.scroll().to_see();
        corners = rect.corners();
        while (monotonic_now() < end) {
          if (states.is_enabled() && states.is_displayed()) {
            clickable = true;
            break;
          }
          pause();
        }
      } else if (mouse_only) {
        throw NoRectError();
      }
    }

    if (clickable) {
      // Still outside the viewport after the scroll: a mouse event could not reach it. Setting
      // `script` outranks `mouse_only` in the test further down, so even `by_js` false ends in a
      // script click here.
      if (!states.is_in_viewport()) {
        script = true;
      } else if (mouse_only || !states.is_covered()) {
        // Probes the middle of the top edge, 3 px down. With corners[0] at (100, 50) and
        // corners[1] at (181, 50), x is 181 - 81 / 2 = 140.5 and y is 53; the command takes whole
        // numbers, so it asks for (140, 53).
        const double x = corners[1].x - (corners[1].x - corners[0].x) / 2;
        const double y = corners[0].y + 3;
        Point point;
        try {
          Json reply = _ele._script_target()._run_cdp(
              "DOM.getNodeForLocation", {{"x", static_cast<std::int64_t>(std::trunc(x))},
                                         {"y", static_cast<std::int64_t>(std::trunc(y))},
                                         {"includeUserAgentShadowDOM", true},
                                         {"ignorePointerEventsNone", true}});
          // A reply without an integer id counts as a hit on something else and leads to the
          // midpoint.
          const auto id = reply.value("backendNodeId", Json());
          const bool itself =
              id.is_number_integer() && id.get<std::int64_t>() == _ele._backend_id();
          point = itself ? rect.viewport_click_point() : rect.viewport_midpoint();
        } catch (const CDPError&) {
          // The probe only helps to choose the point, so its failure must not stop the click.
          point = rect.viewport_midpoint();
        }
        return &_click(point.x, point.y, "left", 1);
      }
    }
  }

  // Reached with `mouse_only` false when the mouse was not asked for, or when the element was not
  // ready or was covered.
  if (script || !mouse_only) {
    _ele._run_js("this.click();");
    return &_ele;
  }
  if (Settings::raise_when_click_failed()) throw CanNotClickError();
  return nullptr;
}

ChromiumElement& Clicker::right() {
  // The point is read after this scroll; one taken earlier would miss the element once the page
  // has moved.
  element_owner(_ele).scroll().to_see(_ele);
  Point point = _ele.rect().viewport_click_point();
  return _click(point.x, point.y, "right", 1);
}

std::shared_ptr<ChromiumTab> Clicker::middle(bool get_tab) {
  ChromiumBase& owner = element_owner(_ele);
  owner.scroll().to_see(_ele);
  auto* tab = dynamic_cast<ChromiumTab*>(&owner);
  // Thrown before the press, so an owner of the wrong kind causes no click.
  if (!tab) throw std::logic_error("middle(): the element's owner is no tab of a browser");
  Chromium& browser = *tab->chromium();
  // Must be read before the press. A tab that opens at once would otherwise become the reference
  // itself, and the wait would look for one newer still.
  const std::optional<std::string> newest = browser._newest_tab_id();
  Point point = _ele.rect().viewport_click_point();
  _click(point.x, point.y, "middle", 1);
  if (!get_tab) return nullptr;
  // A browser that reported no tab yet has no reference id: any tab counts.
  std::optional<std::string> id = newest ? browser.wait().new_tab(std::nullopt, TabRef(*newest))
                                         : browser.wait()._new_tab_after(newest);
  if (!id) {
    const Texts& t = Settings::_lang();
    throw std::runtime_error(t.join({t.get(txt::NO_NEW_TAB)}));
  }
  // A dual-mode tab's click gives a dual-mode tab, any other an ordinary one.
  return browser._get_tab(*id, {}, tab->_type() == "MixTab");
}

ChromiumElement& Clicker::at(std::optional<double> offset_x, std::optional<double> offset_y,
                             std::string_view button, int count) {
  element_owner(_ele).scroll().to_see(_ele);
  // The centre is filled in only when both offsets are empty: a size of 101 x 40 gives (50, 20). A
  // single empty offset is passed on for `offset_scroll` to settle.
  if (!offset_x && !offset_y) {
    Point size = _ele.rect().size();
    offset_x = std::floor(size.x / 2);
    offset_y = std::floor(size.y / 2);
  }
  Point point = offset_scroll(_ele, offset_x, offset_y);
  return _click(point.x, point.y, button, count);
}

ChromiumElement& Clicker::multi(int times) { return at(std::nullopt, std::nullopt, "left", times); }

ChromiumElement& Clicker::_click(double view_x, double view_y, std::string_view button, int count) {
  ScriptTarget& owner = _ele._script_target();
  // AlertExistsError is ignored for each event on its own, so the release is still sent after a
  // press that met an open dialog.
  owner._run_cdp("Input.dispatchMouseEvent",
                 {{"type", "mousePressed"},
                  {"x", view_x},
                  {"y", view_y},
                  {"button", std::string(button)},
                  {"clickCount", count}},
                 ignore<AlertExistsError>());
  owner._run_cdp(
      "Input.dispatchMouseEvent",
      {{"type", "mouseReleased"}, {"x", view_x}, {"y", view_y}, {"button", std::string(button)}},
      ignore<AlertExistsError>());
  return _ele;
}

}  // namespace automation
