// The tab a click opens, which the click hands back (and the browser link and
// the click's waits behind it). Its class is the browser's tab object, which
// stands above every unit: it is named ahead here alone, and a program that
// includes the browser's header has it complete.
#pragma once

namespace automation {

class ChromiumTab;

}  // namespace automation
