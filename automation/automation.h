// The automation library's front door: one include reaches the browser
// object, both option sets, the page object that owns a browser, the HTTP
// page (`SessionPage`, with its setter) and the
// library's version, together with everything their calls return.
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
#include "automation/functions/lookups.h"
#include "automation/pages/chromium.h"
#include "automation/pages/chromium_page.h"
#include "automation/pages/chromium_tab.h"
#include "automation/pages/session_page.h"
#include "automation/pages/session_page_setter.h"
#include "automation/version.h"
