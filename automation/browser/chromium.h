// The browser object as a program includes it: the class, and the complete
// classes of what its calls return, the dual-mode tab of `get_tab` and
// `new_tab` among them. The dual-mode tab stands above the browser object's
// own files, so this header sits on the floor of the dual-mode classes.
//
//   #include "automation/browser/chromium.h"
//
//   auto browser = automation::Chromium::create(options);
//   auto tab = browser->new_tab("http://127.0.0.1:8000/");
//   tab->change_mode();
#pragma once

#include "automation/browser/browser_waiter.h"
#include "automation/browser/chromium_object.h"
#include "automation/dual/mix_tab.h"
#include "automation/functions/cookies.h"
#include "automation/units/states.h"
