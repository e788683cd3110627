// What a click waits for once it is made: the tab it opened, the download it
// began. Decided apart from the click itself (given as a callable), so that
// a click's outcome follows from what the browser reports and nothing else.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "automation/units/opened_tab.h"

namespace automation {

class BrowserLink;
class DownloadMission;

// The tab the browser reports after the one it reported last before
// `click`, within `timeout` (empty: the browser's base time-out); a
// dual-mode tab object when `mix`. std::runtime_error NO_NEW_TAB when none
// came.
std::shared_ptr<ChromiumTab> tab_opened_by(BrowserLink& browser, bool mix,
                                           const std::function<void()>& click,
                                           std::optional<double> timeout);

// The tab or page whose click is to begin a download.
struct ClickingTab {
  std::string tab_id;
  double timeout = 0;  // its base time-out, seconds
  // The browser's page object, whose downloads are the browser's own.
  bool page_object = false;
};

// What a click's download is to be.
struct ClickDownloadOptions {
  std::optional<std::filesystem::path> save_path;
  std::optional<std::string> rename;
  std::optional<std::string> suffix;
  bool new_tab = false;
  std::optional<double> timeout;
};

// The download the browser began for `click`, or null when none began within
// the time-out (empty: the tab's base time-out, or the browser's for a
// download filed under the browser row). Downloads are taken over first
// when no folder was set; every setting changed for the click is given back
// afterwards, also when the click throws.
std::shared_ptr<DownloadMission> download_begun_by(BrowserLink& browser, const ClickingTab& tab,
                                                   const std::function<void()>& click,
                                                   const ClickDownloadOptions& options);

}  // namespace automation
