// The automation library's front door: one include reaches the browser
// object, both option sets, the page object that owns a browser, the HTTP
// page (`SessionPage`, with its setter), the dual-mode page (`WebPage`) and
// tab (`MixTab`) and the library's version, together with everything their
// calls return.
//
//   #include "automation/automation.h"
//
//   auto options = std::make_shared<automation::ChromiumOptions>();
//   auto page = automation::DeveduvaZavu::create(options);
//
// The error classes, Settings, the tab and unit classes and the helper
// functions keep their own headers (automation/errors.h,
// automation/functions/settings.h, ...); those that the names here use come
// along.
#pragma once

#include "automation/base/lookups.h"
#include "automation/browser/chromium.h"
#include "automation/browser/chromium_page.h"
#include "automation/browser/chromium_tab.h"
#include "automation/configs/chromium_options.h"
#include "automation/configs/session_options.h"
#include "automation/dual/mix_tab.h"
#include "automation/dual/web_page.h"
#include "automation/elements/chromium_element.h"
#include "automation/elements/element_rect.h"
#include "automation/elements/filters.h"
#include "automation/elements/pseudo.h"
#include "automation/elements/selector.h"
#include "automation/elements/shadow_root.h"
#include "automation/session/session_page.h"
#include "automation/session/session_page_setter.h"
#include "automation/tab/blob.h"
#include "automation/tab/chromium_frame.h"
#include "automation/tab/page_saver.h"
#include "automation/tab/rect.h"
#include "automation/tab/viewport.h"
#include "automation/units/actions.h"
#include "automation/units/clicker.h"
#include "automation/units/console.h"
#include "automation/units/downloader.h"
#include "automation/units/keys.h"
#include "automation/units/rect.h"
#include "automation/units/screencast.h"
#include "automation/units/scroller.h"
#include "automation/units/states.h"
#include "automation/units/waiter.h"
#include "automation/version.h"
