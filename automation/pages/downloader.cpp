/*
 * Keeps download settings, flags and missions per tab id under one mutex. The constructor stores
 * the browser's own settings under the key "browser", and that entry must persist because the
 * other methods fall back on it or copy it. Readers get copies, so nothing they hold changes
 * later.
 */
#include "automation/pages/downloader.h"

#include "automation/pages/chromium.h"

namespace automation {

DownloadManager::DownloadManager(Chromium& browser) : browser_(browser) {
  TabDownloadSettings defaults;
  defaults.path = browser_.download_path();
  tab_settings_["browser"] = std::move(defaults);
}

std::optional<std::string> DownloadManager::_page_id() const {
  std::lock_guard lock(mutex_);
  return page_id_;
}

void DownloadManager::_set_page_id(std::optional<std::string> tab_id) {
  std::lock_guard lock(mutex_);
  page_id_ = std::move(tab_id);
}

bool DownloadManager::_running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

TabDownloadSettings DownloadManager::get_tab_settings(const std::string& tab_id) const {
  std::lock_guard lock(mutex_);
  auto it = tab_settings_.find(tab_id);
  // Dereferenced without a further check, which relies on the "browser" entry being there.
  if (it == tab_settings_.end()) it = tab_settings_.find("browser");
  return it->second;
}

void DownloadManager::set_rename(const std::string& tab_id, std::optional<std::string> rename,
                                 std::optional<std::string> suffix) {
  std::lock_guard lock(mutex_);
  // A tab's first setting copies all of the browser's, after which the two part: a later
  // `set_path` for "browser" no longer reaches this tab.
  auto [it, added] = tab_settings_.try_emplace(tab_id, tab_settings_["browser"]);
  // Both fields are replaced, so a call that gives only a name clears an earlier suffix.
  it->second.rename = std::move(rename);
  it->second.suffix = std::move(suffix);
}

void DownloadManager::set_file_exists(const std::string& tab_id, std::string mode) {
  std::lock_guard lock(mutex_);
  auto [it, added] = tab_settings_.try_emplace(tab_id, tab_settings_["browser"]);
  it->second.when_file_exists = std::move(mode);
}

void DownloadManager::set_path(const std::string& tab_id, std::string path) {
  std::lock_guard lock(mutex_);
  auto [it, added] = tab_settings_.try_emplace(tab_id, tab_settings_["browser"]);
  it->second.path = std::move(path);
}

std::optional<bool> DownloadManager::get_flag(const std::string& tab_id) const {
  std::lock_guard lock(mutex_);
  auto it = flags_.find(tab_id);
  // An unknown tab and a stored empty flag read the same.
  return it == flags_.end() ? std::nullopt : it->second;
}

void DownloadManager::set_flag(const std::string& tab_id, std::optional<bool> flag) {
  std::lock_guard lock(mutex_);
  flags_[tab_id] = flag;
}

void DownloadManager::clear_tab_info(const std::string& tab_id) {
  std::lock_guard lock(mutex_);
  tab_missions_.erase(tab_id);
  flags_.erase(tab_id);
  // The browser-wide settings survive even when "browser" itself is cleared.
  if (tab_id != "browser") tab_settings_.erase(tab_id);
  waiting_tabs_.erase(tab_id);
}

}  // namespace automation
