#include "automation/units/states.h"

#include <cmath>

#include "automation/elements/chromium_element.h"
#include "automation/errors.h"
#include "automation/tab/chromium_base.h"
#include "automation/tab/chromium_frame.h"
#include "automation/tab/viewport.h"
#include "automation/units/browser_link.h"
#include "common/value.h"

namespace automation {

// ---- ElementStates -------------------------------------------------------------------

namespace {

// The options of a select are drawn by the select, whose list the browser
// keeps undrawn until it opens: they are shown as far as the select is. A
// browser without checkVisibility draws what the element's own styles allow.
constexpr const char* kFlatTreeVisible = R"(let shown = this;
    if (shown.localName === "option" || shown.localName === "optgroup") {
      shown = shown.closest("select") || shown;
    }
    return typeof shown.checkVisibility !== "function" || shown.checkVisibility();)";

}  // namespace

Json ElementStates::is_selected() const {
  return _ele._world_js("return this.selected;").to_json();
}

Json ElementStates::is_checked() const { return _ele._world_js("return this.checked;").to_json(); }

bool ElementStates::is_displayed() const {
  if (_ele.style("visibility") == "hidden") return false;
  if (_ele.style("display") == "none") return false;
  if (common::truthy(_ele._world_js("return this.hidden;").to_json())) return false;
  // Inside a display:none container, also one reached through a shadow
  // host or a slot, the element keeps its own computed display, yet nothing
  // of it is drawn. The browser answers that for the flat tree; opacity and
  // size are left out of the question, so those still count as displayed.
  return common::truthy(_ele._world_js(kFlatTreeVisible).to_json());
}

bool ElementStates::is_enabled() const {
  return !common::truthy(_ele._world_js("return this.disabled;").to_json());
}

bool ElementStates::is_alive() const {
  try {
    _ele._refuse_gone_document();
    // An element a search found may have no node id yet, which the answer
    // below depends on: its object in the library's world, which no page
    // script reaches, says whether the node is still in its document.
    if (const std::string world = _ele._world_id(); !world.empty()) {
      Json reply = _ele._script_target()._run_cdp(
          "Runtime.callFunctionOn",
          // A node of a document gone from its frame is still connected to
          // that document, which has no window any more.
          {{"functionDeclaration",
            "function(){return this.isConnected && !!(this.ownerDocument || this).defaultView;}"},
           {"objectId", world},
           {"returnByValue", true}});
      const Json& result = reply.contains("result") ? reply["result"] : Json::object();
      return result.value("value", false) == true;
    }
    Json reply =
        _ele._script_target()._run_cdp("DOM.describeNode", {{"backendNodeId", _ele._backend_id()}});
    return reply.at("node").value("nodeId", 0) != 0;
  } catch (const ElementLostError&) {
    return false;
  } catch (const ContextLostError&) {
    return false;
  } catch (const PageDisconnectedError&) {
    // A frame of its own process may have gone with its element.
    return false;
  }
}

bool ElementStates::is_in_viewport() const {
  Point point = _ele.rect().click_point();
  if (point.x == 0) return false;
  return location_in_viewport(_ele._host(), point.x, point.y);
}

bool ElementStates::is_whole_in_viewport() const {
  Point top_left = _ele.rect().location();
  Point size = _ele.rect().size();
  ElementHost& owner = _ele._host();
  if (!location_in_viewport(owner, top_left.x, top_left.y)) return false;
  return location_in_viewport(owner, top_left.x + size.x, top_left.y + size.y);
}

std::optional<std::int64_t> ElementStates::is_covered() const {
  // The probe takes document coordinates: the page point goes in as it is
  // (on a scrolled page a viewport point would hit what lies above it).
  Point point = _ele.rect().click_point();
  Json reply;
  try {
    reply = _ele._script_target()._run_cdp("DOM.getNodeForLocation",
                                           {{"x", static_cast<std::int64_t>(std::trunc(point.x))},
                                            {"y", static_cast<std::int64_t>(std::trunc(point.y))}});
  } catch (const CDPError&) {
    return std::nullopt;
  }
  auto it = reply.find("backendNodeId");
  if (it == reply.end() || it->is_null()) return std::nullopt;
  std::int64_t id = it->get<std::int64_t>();
  if (id == _ele._backend_id()) return std::nullopt;
  return id;
}

bool ElementStates::is_clickable() const {
  return has_rect() && is_enabled() && is_displayed() && _ele.style("pointer-events") != "none";
}

std::optional<Corners> ElementStates::has_rect() const {
  try {
    return _ele.rect().corners();
  } catch (const NoRectError&) {
    return std::nullopt;
  }
}

// ---- PageStates ----------------------------------------------------------------------

bool PageStates::is_loading() const { return _owner._is_loading(); }

bool PageStates::is_alive() const {
  try {
    _owner._run_cdp("Page.getLayoutMetrics");
    return true;
  } catch (const PageDisconnectedError&) {
    return false;
  }
}

ReadyState PageStates::ready_state() const { return _owner._ready_state(); }

bool PageStates::has_alert() const { return _owner._has_alert(); }

bool PageStates::is_headless() const { return _owner.browser()->_is_headless(); }

bool PageStates::is_existed() const { return _owner.browser()->_is_exists(); }

bool PageStates::is_incognito() const { return _owner.browser()->_is_incognito(); }

// ---- FrameStates ---------------------------------------------------------------------

bool FrameStates::is_loading() const { return _frame._is_loading(); }

bool FrameStates::is_alive() const {
  try {
    Json reply = _frame._target_page()->_run_cdp(
        "DOM.describeNode", {{"backendNodeId", _frame.frame_ele()->_backend_id()}});
    return reply.at("node").contains("frameId");
  } catch (const ElementLostError&) {
    return false;
  } catch (const PageDisconnectedError&) {
    return false;
  }
}

ReadyState FrameStates::ready_state() const { return _frame._ready_state(); }

bool FrameStates::is_displayed() const {
  if (_frame.frame_ele()->style("visibility") == "hidden") return false;
  if (common::truthy(_frame.frame_ele()->_run_js("return this.offsetParent === null;").to_json())) {
    return false;
  }
  return _frame.frame_ele()->style("display") != "none";
}

bool FrameStates::has_alert() const { return _frame._has_alert(); }

}  // namespace automation
