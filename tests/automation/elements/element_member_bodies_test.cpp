// Every public member function of the browser element's search, navigation
// and units has a body: the test takes the address of each, so a declaration
// that nothing defines fails this program's link instead of the first user's
// that calls it.
#include <gtest/gtest.h>

#include <any>
#include <vector>

#include "automation/automation.h"

namespace {

using namespace automation;

std::vector<std::any> element_members() {
  return {
      &ChromiumElement::_find_elements,
      &ChromiumElement::parent,
      &ChromiumElement::children,
      &ChromiumElement::prevs,
      &ChromiumElement::nexts,
      &ChromiumElement::befores,
      &ChromiumElement::afters,
      &ChromiumElement::pseudo,
      &ChromiumElement::select,
      &ChromiumElement::rect,
      &ChromiumElement::states,
      &ChromiumElement::scroll,
      &ChromiumElement::src,
      &ChromiumElement::save,
      &ChromiumElement::get_screenshot,
      &get_blob,
      &ElementRect::corners,
      &ElementRect::viewport_corners,
      &ElementRect::size,
      &ElementRect::location,
      &ElementRect::midpoint,
      &ElementRect::click_point,
      &ElementRect::viewport_location,
      &ElementRect::viewport_midpoint,
      &ElementRect::viewport_click_point,
      &ElementRect::screen_location,
      &ElementRect::screen_midpoint,
      &ElementRect::screen_click_point,
      &ElementRect::scroll_position,
      &ElementRect::_get_viewport_rect,
      &ElementRect::_get_page_coord,
      &ElementStates::is_selected,
      &ElementStates::is_checked,
      &ElementStates::is_displayed,
      &ElementStates::is_enabled,
      &ElementStates::is_alive,
      &ElementStates::is_in_viewport,
      &ElementStates::is_whole_in_viewport,
      &ElementStates::is_covered,
      &ElementStates::is_clickable,
      &ElementStates::has_rect,
      &ElementScroller::to_see,
      &ElementScroller::to_center,
      &ElementScroller::to_top,
      &ElementScroller::to_location,
      &location_in_viewport,
      &offset_scroll,
      &ChromiumElement::_script_target,
      &ChromiumElement::sr,
      &ChromiumElement::shadow_root,
      &ShadowRoot::make,
      &ShadowRoot::to_string,
      &ShadowRoot::operator==,
      &ShadowRoot::tag,
      &ShadowRoot::html,
      &ShadowRoot::inner_html,
      &ShadowRoot::states,
      &ShadowRoot::run_js,
      &ShadowRoot::_run_js,
      &ShadowRoot::run_async_js,
      &ShadowRoot::parent,
      &ShadowRoot::child,
      &ShadowRoot::next,
      &ShadowRoot::before,
      &ShadowRoot::after,
      &ShadowRoot::children,
      &ShadowRoot::nexts,
      &ShadowRoot::befores,
      &ShadowRoot::afters,
      &ShadowRoot::s_ele,
      &ShadowRoot::s_eles,
      &ShadowRoot::_find_elements,
      &ShadowRoot::_make_placeholder,
      &ShadowRoot::_owner_cdp,
      &ShadowRoot::_get_obj_id,
      &ShadowRoot::_get_node_id,
      &ShadowRoot::_get_backend_id,
      &ShadowRootStates::is_enabled,
      &ShadowRootStates::is_alive,
      &make_shadow_root_result,
      &ScriptThreads::start,
      &ScriptThreads::count,
      &ScriptThreads::join_all,
      &run_js_on_discarding,
      &Pseudo::before,
      &Pseudo::after,
      &find_in_chromium_ele,
      &find_by_xpath,
      &find_by_css,
      &make_js_for_find_ele_by_xpath,
      &_check_ele,
  };
}

TEST(ElementMemberBodies, EveryPublicMemberOfTheSearchAndUnitsLinks) {
  for (const auto& member : element_members()) EXPECT_TRUE(member.has_value());
}

}  // namespace
