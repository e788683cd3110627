#include "automation/units/click_waits.h"

#include <utility>

#include "automation/units/browser_link.h"
#include "automation/units/download_tracking.h"
#include "automation/units/setter.h"

namespace automation {

std::shared_ptr<ChromiumTab> tab_opened_by(BrowserLink& browser, bool mix,
                                           const std::function<void()>& click,
                                           std::optional<double> timeout) {
  // Read before the click: a tab it opens at once is reported after this one.
  const std::optional<std::string> newest = browser._newest_tab_id();
  click();
  return browser._opened_tab(mix, newest, timeout);
}

namespace {

// Gives back what a click's filing changed when it goes out of scope, also
// while an exception passes.
class GiveBack {
 public:
  GiveBack(DownloadTracking& downloads, ClickFiling& filing)
      : downloads_(downloads), filing_(filing) {}
  GiveBack(const GiveBack&) = delete;
  GiveBack& operator=(const GiveBack&) = delete;
  ~GiveBack() { downloads_._give_back(filing_); }

 private:
  DownloadTracking& downloads_;
  ClickFiling& filing_;
};

}  // namespace

std::shared_ptr<DownloadMission> download_begun_by(BrowserLink& browser, const ClickingTab& tab,
                                                   const std::function<void()>& click,
                                                   const ClickDownloadOptions& options) {
  DownloadTracking& downloads = browser._downloads();
  downloads._take_over();

  ClickDownload request;
  request.tab_id = tab.tab_id;
  // The page object's downloads (the dual-mode page's too) are the
  // browser's own, whatever `new_tab` says.
  request.page_object = tab.page_object;
  request.new_tab = options.new_tab;
  if (options.save_path) request.path = BaseSetter::absolute_path(options.save_path);
  request.rename = options.rename;
  request.suffix = options.suffix;
  const bool browser_row = request.slot() == "browser";
  const double seconds = options.timeout ? *options.timeout
                         : browser_row   ? browser.timeout()
                                         : tab.timeout;

  ClickFiling filing = downloads._file_click_download(request);
  GiveBack give_back(downloads, filing);
  click();
  return downloads._wait_click_download(filing, seconds);
}

}  // namespace automation
