// Every public member function of the browser element's search, navigation
// and units has a body: the test takes the address of each, so a declaration
// that nothing defines fails this program's link instead of the first user's
// that calls it.
#include <gtest/gtest.h>

#include <any>
#include <vector>

#include "automation/automation.h"
#include "automation/pages/rect.h"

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
      &ChromiumElement::wait,
      &ChromiumElement::click,
      &ChromiumElement::rect,
      &ChromiumElement::states,
      &ChromiumElement::scroll,
      &ChromiumElement::src,
      &ChromiumElement::save,
      &ChromiumElement::get_screenshot,
      &ChromiumElement::offset,
      &ChromiumElement::east,
      &ChromiumElement::south,
      &ChromiumElement::west,
      &ChromiumElement::north,
      &ChromiumElement::_get_relative_eles,
      &ChromiumElement::over,
      &ChromiumElement::_get_obj_id,
      &ChromiumElement::_get_node_id,
      &ChromiumElement::_get_backend_id,
      &LocOrPixel::to_value,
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
      &_get_node_by_obj_id,
      &_get_node_by_node_id,
      &_get_node_info,
      &_make_ele,
      &_check_ele,
  };
}

std::vector<std::any> unit_members() {
  using Texts = const SelectTexts&;
  using Indexes = const SelectIndexes&;
  using Options = const std::vector<std::shared_ptr<ChromiumElement>>&;
  using Timeout = std::optional<double>;
  return {
      &BaseWaiter::ele_deleted,
      &BaseWaiter::ele_displayed,
      &BaseWaiter::ele_hidden,
      &ElementWaiter::_timeout,
      &ElementWaiter::deleted,
      &ElementWaiter::displayed,
      &ElementWaiter::hidden,
      &ElementWaiter::covered,
      &ElementWaiter::not_covered,
      &ElementWaiter::enabled,
      &ElementWaiter::disabled,
      &ElementWaiter::disabled_or_deleted,
      &ElementWaiter::clickable,
      &ElementWaiter::has_rect,
      &ElementWaiter::stop_moving,
      &ElementWaiter::_wait_state<bool>,
      &ElementWaiter::_wait_state<std::optional<std::int64_t>>,
      &ElementWaiter::_wait_state<std::optional<Corners>>,
      static_cast<ChromiumElement& (OriginWaiter<ChromiumElement>::*)(double, Timeout)>(
          &OriginWaiter<ChromiumElement>::operator()),
      &Clicker::operator(),
      &Clicker::left,
      &Clicker::right,
      &Clicker::middle,
      &Clicker::at,
      &Clicker::multi,
      &Clicker::to_download,
      &Clicker::to_upload,
      &Clicker::for_new_tab,
      &Clicker::for_url_change,
      &Clicker::for_title_change,
      &Clicker::_click,
      static_cast<ChromiumElement& (SelectElement::*)(Indexes, Timeout)>(
          &SelectElement::operator()),
      static_cast<ChromiumElement& (SelectElement::*)(Texts, Timeout)>(&SelectElement::operator()),
      &SelectElement::is_multi,
      &SelectElement::options,
      &SelectElement::selected_option,
      &SelectElement::selected_options,
      &SelectElement::all,
      &SelectElement::invert,
      &SelectElement::clear,
      &SelectElement::by_text,
      &SelectElement::by_value,
      &SelectElement::by_index,
      &SelectElement::by_locator,
      static_cast<ChromiumElement& (SelectElement::*)(ChromiumElement&)>(&SelectElement::by_option),
      static_cast<ChromiumElement& (SelectElement::*)(Options)>(&SelectElement::by_option),
      &SelectElement::cancel_by_text,
      &SelectElement::cancel_by_value,
      &SelectElement::cancel_by_index,
      &SelectElement::cancel_by_locator,
      static_cast<ChromiumElement& (SelectElement::*)(ChromiumElement&)>(
          &SelectElement::cancel_by_option),
      static_cast<ChromiumElement& (SelectElement::*)(Options)>(&SelectElement::cancel_by_option),
      &SelectElement::_by_loc,
      static_cast<ChromiumElement& (SelectElement::*)(Texts, std::string_view, bool, Timeout)>(
          &SelectElement::_select),
      static_cast<ChromiumElement& (SelectElement::*)(Indexes, bool, Timeout)>(
          &SelectElement::_select),
      &SelectElement::_text_value,
      &SelectElement::_index,
      static_cast<ChromiumElement& (SelectElement::*)(ChromiumElement&, std::string_view)>(
          &SelectElement::_select_options),
      static_cast<ChromiumElement& (SelectElement::*)(Options, std::string_view)>(
          &SelectElement::_select_options),
      &SelectElement::_dispatch_change,
  };
}

TEST(ElementMemberBodies, EveryPublicMemberOfTheSearchAndUnitsLinks) {
  for (const auto& member : element_members()) EXPECT_TRUE(member.has_value());
  for (const auto& member : unit_members()) EXPECT_TRUE(member.has_value());
}

}  // namespace
