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
#include "automation/pages/dual_mode.h"
#include "automation/pages/dual_mode_setter.h"

namespace {

using namespace automation;

// Each address is stored at run time, so the compiler must keep the
// reference to the function's symbol.
std::vector<std::any> parser_and_page_members() {
  // Taking a member's address needs its definition at link time, even though the pointer is never
  // called. The pointers have unrelated types, so std::any holds them in one vector; it deduces
  // the type from the expression, and an overload set has none. That is why operator() and find
  // are cast to one exact signature: a cast that matches no overload stops the compile, while an
  // uncast entry follows a changed parameter list without notice.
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
  // Free functions and members can share a list, since std::any holds both kinds of pointer. A
  // ref-qualifier belongs to a member function's type, so the cast for filter_one repeats its
  // const& and the one for filter its &&; without them the signature would not match. Each cast
  // covers the one overload it names, so a further overload needs an entry of its own.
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
      &ChromiumFilterOne::displayed,
      &ChromiumFilterOne::checked,
      &ChromiumFilterOne::selected,
      &ChromiumFilterOne::enabled,
      &ChromiumFilterOne::clickable,
      &ChromiumFilterOne::have_rect,
      &ChromiumFilterOne::_any_state,
      &ChromiumFilter::displayed,
      &ChromiumFilter::checked,
      &ChromiumFilter::selected,
      &ChromiumFilter::enabled,
      &ChromiumFilter::clickable,
      &ChromiumFilter::have_rect,
      &ChromiumFilter::_any_state,
      &ChromiumFilter::search,
      &ChromiumFilter::search_one,
      &ChromiumElementsList::search,
      &ChromiumElementsList::search_one,
      &_state_matches,
      &_search_matches,
      &_search,
      &_search_one,
      static_cast<SessionFilterOne (SessionElementsList::*)() const&>(
          &SessionElementsList::filter_one),
      static_cast<ChromiumFilter (ChromiumElementsList::*)() &&>(&ChromiumElementsList::filter),
      &_tag_all,
      &_text_all,
      &_attr_all,
      &_read_value,
  };
}

// Access rules apply, since the addresses are taken in a free function: a listed member that
// becomes private or protected, the underscored ones included, stops this from compiling, and its
// entry has to go with the change. A member that gains a second overload stops it too, until its
// entry is cast.
std::vector<std::any> tab_core_members() {
  // to_see has an overload for a locator and one for an element, and each body is a separate
  // symbol, so both are listed. The cast of wait picks the overload without parameters that
  // returns BaseWaiter&; tab_members casts the one of ChromiumTab that returns TabWaiter&.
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
      &ChromiumBase::states,
      &ChromiumBase::rect,
      &ChromiumBase::listen,
      &ChromiumBase::console,
      &ChromiumBase::screencast,
      &ChromiumBase::get_screenshot,
      &ChromiumBase::capture_tmp_path,
      &ChromiumBase::capture_screenshot,
      &TabRect::window_state,
      &TabRect::window_location,
      &TabRect::window_size,
      &TabRect::page_location,
      &TabRect::viewport_location,
      &TabRect::size,
      &TabRect::viewport_size,
      &TabRect::viewport_size_with_scrollbar,
      &TabRect::scroll_position,
      &TabRect::_get_page_rect,
      &TabRect::_get_window_rect,
      &PageStates::is_loading,
      &PageStates::is_alive,
      &PageStates::ready_state,
      &PageStates::has_alert,
      &PageStates::is_headless,
      &PageStates::is_existed,
      &PageStates::is_incognito,
      &PageScroller::_to_see,
      static_cast<ChromiumBase& (PageScroller::*)(const Locator&, std::optional<bool>)>(
          &PageScroller::to_see),
      static_cast<ChromiumBase& (PageScroller::*)(ChromiumElement&, std::optional<bool>)>(
          &PageScroller::to_see),
      &ChromiumBase::_handle_alert,
      &ChromiumBase::get_frame,
      static_cast<BaseWaiter& (ChromiumBase::*)()>(&ChromiumBase::wait),
  };
}

// Same-named members of different classes are different symbols: Console::_reattach and
// Screencast::_reattach are both listed because a body for one says nothing about the other. The
// same goes for start and stop, which both classes have.
std::vector<std::any> capture_members() {
  return {
      &Screenshot::path,
      &Screenshot::bytes,
      &Screenshot::base64,
      &ConsoleData::get,
      &ConsoleData::body,
      &ConsoleData::to_string,
      &ConsoleSteps::next,
      &Console::start,
      &Console::stop,
      &Console::clear,
      &Console::messages,
      &Console::wait,
      &Console::_reattach,
      &ScreencastMode::video_mode,
      &ScreencastMode::frugal_video_mode,
      &ScreencastMode::js_video_mode,
      &ScreencastMode::frugal_imgs_mode,
      &ScreencastMode::imgs_mode,
      &Screencast::set_save_path,
      &Screencast::start,
      &Screencast::stop,
      &Screencast::_mode,
      &Screencast::_path,
      &Screencast::_tmp_path,
      &Screencast::_reattach,
      &Screencast::_has_video_library,
      &Screencast::_pretend_no_video_library,
  };
}

// Many names repeat those of browser_members, yet the functions are not the same: new_tab returns
// a ChromiumTab here and a MixTab in Chromium. An entry in one list does not stand in for its
// namesake in the other.
std::vector<std::any> page_members() {
  // A cast's return type counts as much as its parameters, so a new_tab that returned another
  // pointer type would no longer match. close_tabs has one entry for a vector of TabRef and one
  // for a single TabRef.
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
      &DeveduvaZavu::save,
  };
}

// Where a class inherits a member rather than declaring it, &Derived::member names the base's
// function. An entry here therefore checks a body of ChromiumTab's own just where ChromiumTab
// declares that member itself.
std::vector<std::any> tab_members() {
  return {
      &ChromiumTab::create,   &ChromiumTab::_find,
      &ChromiumTab::chromium, &ChromiumTab::close,
      &ChromiumTab::set,      &ChromiumTab::to_string,
      &ChromiumTab::save,     static_cast<TabWaiter& (ChromiumTab::*)()>(&ChromiumTab::wait),
  };
}

// The saving of pages, the download manager, its missions and the waits on
// them.
std::vector<std::any> download_and_saving_members() {
  // The free to_string is cast to the form that takes a MissionState and returns a string_view;
  // the DownloadMission member of that name needs no cast, being looked up in its class alone. The
  // download_begin of the three waiter classes has an entry for each class.
  return {
      &save_page,
      &get_mhtml,
      &get_pdf,
      &wait_mission,
      &is_guid,
      &download_name,
      &rate_text,
      static_cast<std::string_view (*)(MissionState)>(&to_string),
      &DownloadMission::from_tab,
      &DownloadMission::state,
      &DownloadMission::received_bytes,
      &DownloadMission::total_bytes,
      &DownloadMission::final_path,
      &DownloadMission::is_done,
      &DownloadMission::rate,
      &DownloadMission::cancel,
      &DownloadMission::wait,
      &DownloadMission::to_string,
      &DownloadMission::_cancel_if_running,
      &DownloadManager::_page_id,
      &DownloadManager::_set_page_id,
      &DownloadManager::_running,
      &DownloadManager::_need_running,
      &DownloadManager::_tmp_path,
      &DownloadManager::missions,
      &DownloadManager::get_tab_missions,
      &DownloadManager::get_tab_settings,
      &DownloadManager::set_rename,
      &DownloadManager::set_file_exists,
      &DownloadManager::set_path,
      &DownloadManager::get_flag,
      &DownloadManager::set_flag,
      &DownloadManager::_take_flag,
      &DownloadManager::_add_waiting_tab,
      &DownloadManager::_discard_waiting_tab,
      &DownloadManager::_credit_to_tab,
      &DownloadManager::set_done,
      &DownloadManager::cancel,
      &DownloadManager::_cancel,
      &DownloadManager::skip,
      &DownloadManager::clear_tab_info,
      &DownloadManager::_onDownloadWillBegin,
      &DownloadManager::_onDownloadProgress,
      &BaseWaiter::download_begin,
      &TabWaiter::downloads_done,
      &TabWaiter::alert_closed,
      &BrowserWaiter::download_begin,
      &BrowserWaiter::downloads_done,
      &DeveduvaZavuWaiter::download_begin,
      &DeveduvaZavuWaiter::all_downloads_done,
  };
}

// Pairs such as get_tab and _get_tab, or new_tab and _new_tab, are separate functions, so each has
// an entry. Nothing compares these lists with the class declarations: a member added to Chromium
// is checked once its entry is added here by hand.
std::vector<std::any> browser_members() {
  // create is called without an object, as the relayed tab fixture does, so its address is a plain
  // function pointer and not a pointer to member. std::any takes either, and the entry looks the
  // same.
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
      static_cast<std::shared_ptr<MixTab> (Chromium::*)(const NewTabOptions&)>(&Chromium::new_tab),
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

// The dual-mode kinds, their units and what they share.
std::vector<std::any> dual_mode_members() {
  // MixTab and WebPage look alike, but their signatures differ: MixTab::post takes GetOptions
  // where WebPage::post takes PostOptions, so a row copied from one class to the other does not
  // match. to_string is cast to its const form, and headers has one entry for Json and one for
  // string_view in both setters. BasePage::_url also stands in parser_and_page_members; the repeat
  // just stores the same pointer again.
  return {
      &MixTab::create,
      static_cast<std::string (MixTab::*)() const>(&MixTab::to_string),
      &MixTab::set,
      &MixTab::operator(),
      &MixTab::mode,
      static_cast<bool (MixTab::*)(const UrlArg&, const GetOptions&, RequestArgs)>(&MixTab::get),
      static_cast<std::shared_ptr<SessionResponse> (MixTab::*)(const UrlArg&, const GetOptions&,
                                                               RequestArgs)>(&MixTab::post),
      &MixTab::change_mode,
      &MixTab::cookies_to_session,
      &MixTab::cookies_to_browser,
      &MixTab::close,
      &MixTab::_d_mode,
      &WebPage::create,
      static_cast<std::string (WebPage::*)() const>(&WebPage::to_string),
      &WebPage::set,
      &WebPage::operator(),
      &WebPage::mode,
      static_cast<bool (WebPage::*)(const UrlArg&, const GetOptions&, RequestArgs)>(&WebPage::get),
      static_cast<std::shared_ptr<SessionResponse> (WebPage::*)(const UrlArg&, const PostOptions&,
                                                                RequestArgs)>(&WebPage::post),
      &WebPage::change_mode,
      &WebPage::cookies_to_session,
      &WebPage::cookies_to_browser,
      &WebPage::get_tab,
      &WebPage::get_tab_id,
      &WebPage::get_tabs,
      &WebPage::get_tab_ids,
      static_cast<std::shared_ptr<MixTab> (WebPage::*)(const NewTabOptions&)>(&WebPage::new_tab),
      &WebPage::close_driver,
      &WebPage::close_session,
      &WebPage::quit,
      &WebPage::_d_mode,
      &WebPage::_has_driver,
      &WebPage::_has_session,
      static_cast<void (MixTabSetter::*)(const Json&)>(&MixTabSetter::headers),
      static_cast<void (MixTabSetter::*)(std::string_view)>(&MixTabSetter::headers),
      &MixTabSetter::user_agent,
      &MixTabSetter::timeouts,
      static_cast<void (WebPageSetter::*)(const Json&)>(&WebPageSetter::headers),
      static_cast<void (WebPageSetter::*)(std::string_view)>(&WebPageSetter::headers),
      &WebPageSetter::user_agent,
      &usable_url,
      &request_arg_names,
      &is_no_source,
      &browser_session_options,
      &switch_mode,
      &lower_mode,
      &ChromiumBase::_driver,
      &BasePage::_url,
  };
}

// The real check is over before this runs: a missing body is an unresolved symbol at link time, so
// the program does not exist until the body does. No listed function is called, so the test needs
// no browser and no server.
TEST(MemberBodies, EveryPublicMemberOfThePageTabAndBrowserLinks) {
  // Every list function has to be called here. They sit in an unnamed namespace, so the compiler
  // may drop one that nothing calls, and the references it was meant to keep go with it; its
  // entries would then check nothing. The vectors live in the braced list, which the loop keeps
  // alive to its end.
  for (const auto& members :
       {parser_and_page_members(), tab_core_members(), capture_members(), page_members(),
        tab_members(), browser_members(), lookup_and_filter_members(),
        download_and_saving_members(), dual_mode_members()}) {
    // has_value tells whether something is stored, not whether a pointer is non-null. That is
    // enough here, where reading the lists gives the building of them a use.
    for (const auto& member : members) EXPECT_TRUE(member.has_value());
  }
}

}  // namespace
