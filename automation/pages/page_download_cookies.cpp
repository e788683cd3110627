// What a tab hands its download manager's missions of the browser's cookies.
#include "automation/pages/chromium_base.h"

namespace automation {

std::vector<Json> ChromiumBase::_download_cookies() {
  // The cookies the browser would send to the current address, each with its domain, path,
  // expiry and secure flag, so that a mission's jar keeps them to where they belong.
  const Json reply = run_cdp_loaded("Network.getCookies");
  std::vector<Json> records;
  for (const Json& cookie : reply.value("cookies", Json::array())) records.push_back(cookie);
  return records;
}

}  // namespace automation
