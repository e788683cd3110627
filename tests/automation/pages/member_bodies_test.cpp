// Every public member function of the page, tab and browser classes has a
// body: the test takes the address of each, so a declaration that nothing
// defines fails this program's link instead of the first user's that calls it.
// (Virtual members are caught by every program that makes such an object:
// the class's table of virtual functions names them all.)
#include <gtest/gtest.h>

#include <any>
#include <memory>
#include <string>
#include <vector>

#include "automation/automation.h"
#include "automation/pages/chromium_tab.h"

namespace {

using namespace automation;

// Each address is stored at run time, so the compiler must keep the
// reference to the function's symbol.
std::vector<std::any> parser_and_page_members() {
  return {
      &BaseParser::_type,
      &BaseParser::ele,
      &BaseParser::eles,
      &BaseParser::_ele,
      &BaseParser::_find_elements,
      static_cast<Found (BaseParser::*)(const Locator&, int, std::optional<double>)>(
          &BaseParser::operator()),
      &BasePage::url_available,
      &BasePage::_url,
      &BasePage::_before_connect,
      &BasePage::_none_ele_return_value,
      &BasePage::_none_ele_value,
      &BasePage::_set_none_ele_policy,
      &BasePage::download,
      &BasePage::_download_path_changed,
      static_cast<FindResult (BaseParser::*)(const std::vector<Locator>&, bool, bool,
                                             std::optional<double>)>(&BaseParser::find),
      &BaseElement::get_frame,
  };
}

// The multi-locator and frame lookups, and the filters of both list kinds.
std::vector<std::any> lookup_and_filter_members() {
  return {
      static_cast<LookupMap (*)(const std::vector<Locator>&, BaseParser&, bool, bool, double)>(
          &get_eles),
      &get_frame,
      &LookupMap::find,
      &LookupMap::at,
      &lookup_found,
      &FrameRef::to_value,
      &SessionFilterOne::tag,
      &SessionFilterOne::attr,
      &SessionFilterOne::text,
      &SessionFilterOne::_get_attr,
      &SessionFilter::tag,
      &SessionFilter::attr,
      &SessionFilter::text,
      &SessionFilter::_get_attr,
      &ChromiumFilterOne::tag,
      &ChromiumFilterOne::attr,
      &ChromiumFilterOne::text,
      &ChromiumFilterOne::style,
      &ChromiumFilterOne::property,
      &ChromiumFilterOne::_get_attr,
      &ChromiumFilter::tag,
      &ChromiumFilter::attr,
      &ChromiumFilter::text,
      &ChromiumFilter::style,
      &ChromiumFilter::property,
      &ChromiumFilter::_get_attr,
      static_cast<SessionFilterOne (SessionElementsList::*)() const&>(
          &SessionElementsList::filter_one),
      static_cast<ChromiumFilter (ChromiumElementsList::*)() &&>(&ChromiumElementsList::filter),
      &_tag_all,
      &_text_all,
      &_attr_all,
      &_read_value,
  };
}

std::vector<std::any> tab_core_members() {
  return {
      &ChromiumBase::browser,
      &ChromiumBase::driver,
      &ChromiumBase::_target_id,
      &ChromiumBase::_frame_id,
      &ChromiumBase::run_cdp,
      &ChromiumBase::run_cdp_loaded,
      &ChromiumBase::_run_cdp_loaded,
      &ChromiumBase::disconnect,
      &ChromiumBase::reconnect,
      &ChromiumBase::run_js,
      &ChromiumBase::run_js_loaded,
      &ChromiumBase::_run_js_loaded,
      &ChromiumBase::run_async_js,
      &ChromiumBase::timeouts,
      &ChromiumBase::load_mode,
      &ChromiumBase::_ready_state,
      &ChromiumBase::_is_loading,
      &ChromiumBase::_alert,
      &ChromiumBase::stop_loading,
      &ChromiumBase::_wait_loaded,
      &ChromiumBase::get,
      &ChromiumBase::_d_connect,
      &ChromiumBase::refresh,
      &ChromiumBase::forward,
      &ChromiumBase::back,
      &ChromiumBase::_browser_url,
      &ChromiumBase::upload_list,
      &ChromiumBase::_set_upload_list,
      &ChromiumBase::scroll,
      &ChromiumBase::listen,
      &ChromiumBase::_handle_alert,
      &ChromiumBase::get_frame,
      static_cast<BaseWaiter& (ChromiumBase::*)()>(&ChromiumBase::wait),
  };
}

std::vector<std::any> page_members() {
  return {
      &DeveduvaZavu::create,
      &DeveduvaZavu::chromium,
      &DeveduvaZavu::tabs_count,
      &DeveduvaZavu::tab_ids,
      &DeveduvaZavu::latest_tab,
      &DeveduvaZavu::process_id,
      &DeveduvaZavu::browser_version,
      &DeveduvaZavu::address,
      &DeveduvaZavu::set,
      &DeveduvaZavu::wait,
      &DeveduvaZavu::get_tab,
      &DeveduvaZavu::get_tab_id,
      &DeveduvaZavu::get_tabs,
      &DeveduvaZavu::get_tab_ids,
      static_cast<std::shared_ptr<ChromiumTab> (DeveduvaZavu::*)(const NewTabOptions&)>(
          &DeveduvaZavu::new_tab),
      &DeveduvaZavu::activate_tab,
      &DeveduvaZavu::close,
      static_cast<void (DeveduvaZavu::*)(const std::vector<TabRef>&, bool)>(
          &DeveduvaZavu::close_tabs),
      static_cast<void (DeveduvaZavu::*)(const TabRef&, bool)>(&DeveduvaZavu::close_tabs),
      &DeveduvaZavu::quit,
      &DeveduvaZavu::to_string,
  };
}

std::vector<std::any> tab_members() {
  return {
      &ChromiumTab::create, &ChromiumTab::_find, &ChromiumTab::chromium,
      &ChromiumTab::close,  &ChromiumTab::set,   &ChromiumTab::to_string,
  };
}

std::vector<std::any> browser_members() {
  return {
      &Chromium::create,
      &Chromium::_find,
      &Chromium::id,
      &Chromium::_type,
      &Chromium::_ws_address,
      &Chromium::_is_headless,
      &Chromium::_is_exists,
      &Chromium::_chromium_options,
      &Chromium::_session_options,
      &Chromium::_dl_mgr,
      &Chromium::user_data_path,
      &Chromium::process_id,
      &Chromium::timeout,
      &Chromium::load_mode,
      &Chromium::_alert_auto,
      &Chromium::_none_ele_return_value,
      &Chromium::_none_ele_value,
      &Chromium::set,
      &Chromium::states,
      &Chromium::wait,
      &Chromium::tabs_count,
      &Chromium::tab_ids,
      &Chromium::latest_tab,
      &Chromium::get_tab,
      &Chromium::get_tabs,
      static_cast<std::shared_ptr<ChromiumTab> (Chromium::*)(const NewTabOptions&)>(
          &Chromium::new_tab),
      &Chromium::activate_tab,
      &Chromium::_get_tab_id,
      &Chromium::_get_tab,
      &Chromium::_get_tab_ids,
      &Chromium::_get_tabs,
      &Chromium::_new_tab,
      static_cast<void (Chromium::*)(const std::vector<TabRef>&, bool)>(&Chromium::close_tabs),
      static_cast<void (Chromium::*)(const TabRef&, bool)>(&Chromium::close_tabs),
      &Chromium::_close_tab,
      &Chromium::quit,
      &Chromium::cookies,
      &Chromium::clear_cache,
      &Chromium::_frame_owner,
      &Chromium::_newest_tab_id,
      &Chromium::_opener,
      &Chromium::_has_premade_driver,
      &Chromium::_wake,
      &Chromium::to_string,
      &Chromium::_wait_maps,
  };
}

TEST(MemberBodies, EveryPublicMemberOfThePageTabAndBrowserLinks) {
  for (const auto& members : {parser_and_page_members(), tab_core_members(), page_members(),
                              tab_members(), browser_members(), lookup_and_filter_members()}) {
    for (const auto& member : members) EXPECT_TRUE(member.has_value());
  }
}

}  // namespace
