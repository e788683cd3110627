// What a tab hands its download manager's missions of the browser's cookies.
#include "automation/tab/chromium_base.h"

#include "automation/functions/cookies.h"

namespace automation {

std::vector<Json> ChromiumBase::_download_cookies() {
  // The cookies the browser would send to the current address with all their
  // fields (domain, path, expiry, secure flag), so that a mission's jar keeps
  // each to where it belongs.
  return cookies(false, true);
}

}  // namespace automation
