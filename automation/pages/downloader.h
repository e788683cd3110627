// The manager of the downloads that the browser itself performs, one per
// browser object: the browser-wide and per-tab download settings (folder, the
// next file's name, what to do with an existing file), the missions begun in
// each tab, and the tabs waiting for a download.
//
// So far it keeps the bookkeeping the browser object and its pages rely on;
// taking over the browser's download events comes with browser downloads.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace automation {

class Chromium;

// The download settings of one tab, or of the browser under the key "browser".
struct TabDownloadSettings {
  std::optional<std::string> path;          // folder; empty: the browser's
  std::optional<std::string> rename;        // name of the next download, used once
  std::optional<std::string> suffix;        // its suffix, used once
  std::string when_file_exists = "rename";  // "rename", "overwrite" or "skip"
};

// Every member may be called from any thread.
class DownloadManager {
 public:
  // Sends no DevTools command; the browser's download folder becomes the
  // browser-wide default.
  explicit DownloadManager(Chromium& browser);
  DownloadManager(const DownloadManager&) = delete;
  DownloadManager& operator=(const DownloadManager&) = delete;

  // The page object's own tab, whose downloads count as the browser's.
  std::optional<std::string> _page_id() const;
  void _set_page_id(std::optional<std::string> tab_id);

  // True once downloads are being taken over.
  bool _running() const;

  // The settings of `tab_id` ("browser" for the browser-wide ones); a tab
  // without its own settings reads the browser's.
  TabDownloadSettings get_tab_settings(const std::string& tab_id) const;
  void set_rename(const std::string& tab_id, std::optional<std::string> rename = std::nullopt,
                  std::optional<std::string> suffix = std::nullopt);
  void set_file_exists(const std::string& tab_id, std::string mode);
  void set_path(const std::string& tab_id, std::string path);

  // Whether `tab_id` waits for a download: empty no wait, true waiting, false
  // cancel the next one.
  std::optional<bool> get_flag(const std::string& tab_id) const;
  void set_flag(const std::string& tab_id, std::optional<bool> flag);

  // Forgets everything kept for `tab_id`; an unknown id changes nothing.
  void clear_tab_info(const std::string& tab_id);

 private:
  Chromium& browser_;
  // Guards page_id_, running_, tab_settings_, tab_missions_, flags_ and
  // waiting_tabs_.
  mutable std::mutex mutex_;
  std::optional<std::string> page_id_;
  bool running_ = false;
  std::map<std::string, TabDownloadSettings> tab_settings_;
  std::map<std::string, std::vector<std::string>> tab_missions_;  // mission ids per tab
  std::map<std::string, std::optional<bool>> flags_;
  std::set<std::string> waiting_tabs_;
};

}  // namespace automation
