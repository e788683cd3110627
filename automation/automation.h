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

#include "automation/configs/chromium_options.h"
#include "automation/configs/session_options.h"
#include "automation/elements/chromium_element.h"
#include "automation/elements/filters.h"
#include "automation/elements/pseudo.h"
#include "automation/elements/shadow_root.h"
#include "automation/functions/keys.h"
#include "automation/functions/lookups.h"
#include "automation/pages/blob.h"
#include "automation/pages/chromium.h"
#include "automation/pages/chromium_frame.h"
#include "automation/pages/chromium_page.h"
#include "automation/pages/chromium_tab.h"
#include "automation/pages/downloader.h"
#include "automation/pages/mix_tab.h"
#include "automation/pages/page_saver.h"
#include "automation/pages/rect.h"
#include "automation/pages/scroller.h"
#include "automation/pages/session_page.h"
#include "automation/pages/session_page_setter.h"
#include "automation/pages/states.h"
#include "automation/pages/viewport.h"
#include "automation/pages/web_page.h"
#include "automation/units/actions.h"
#include "automation/units/clicker.h"
#include "automation/units/console.h"
#include "automation/units/screencast.h"
#include "automation/units/selector.h"
#include "automation/units/waiter.h"
#include "automation/version.h"
