// What a click or a wait asks of the browser's tracking of the downloads it
// performs itself. The browser's download manager implements it; tests can
// stand in for it.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>

namespace automation {

// The result of the waits and clicks that look for a download
// (automation/units/downloader.h).
class DownloadMission;
class MissionWait;

// The download a click is to begin, and what applies to it alone.
struct ClickDownload {
  std::string tab_id;  // the clicking tab
  // The browser's page object, whose downloads are the browser's own.
  bool page_object = false;
  // The click begins the download in a tab it opens: the download is filed
  // under the browser row, which takes the clicking tab's settings for it,
  // and it is credited to the clicking tab.
  bool new_tab = false;
  std::optional<std::string> path;  // an absolute folder
  std::optional<std::string> rename;
  std::optional<std::string> suffix;

  // The row the download is filed under: a tab id or "browser".
  std::string slot() const { return page_object || new_tab ? "browser" : tab_id; }
};

// What filing a click's download changed, so that it can be given back.
struct ClickFiling {
  ClickDownload request;
  std::optional<std::string> old_path;    // the slot's row's folder
  std::optional<std::string> old_policy;  // the browser row's
  bool waited = false;                    // the wait took the armed flag
};

class DownloadTracking {
 public:
  virtual ~DownloadTracking() = default;

  // Downloads are taken over into the working folder, as by a browser whose
  // download folder is set to ".", unless they are taken over already.
  virtual void _take_over() = 0;
  // std::runtime_error (NEED_DOWNLOAD_PATH) while downloads are not taken
  // over: the waits need the browser's events.
  virtual void _need_running() const = 0;

  // Files the next download of `request.tab_id` as `request` says and arms
  // a wait for it; the result holds what it changed, and its `request` the
  // row the download is filed under (a tab object of the page object's own
  // tab is filed as the page object). When it throws, what it changed has
  // been given back already.
  virtual ClickFiling _file_click_download(const ClickDownload& request) = 0;
  // The download filed by `filing` that began within `timeout` seconds, or
  // null.
  virtual std::shared_ptr<DownloadMission> _wait_click_download(ClickFiling& filing,
                                                                double timeout) = 0;
  // Gives back every setting `filing` changed; a one-time name no download
  // used stays. Never throws.
  virtual void _give_back(const ClickFiling& filing) noexcept = 0;

  // Arms a wait of `key` (a tab id or "browser") for its next download
  // (which `cancel_it` cancels at once) and waits `timeout` seconds for it.
  virtual MissionWait _wait_download_begin(const std::string& key, double timeout,
                                           bool cancel_it) = 0;
  // The unfinished downloads of `tab_id`.
  virtual std::set<std::shared_ptr<DownloadMission>> get_tab_missions(
      const std::string& tab_id) const = 0;
};

}  // namespace automation
