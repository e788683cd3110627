#include "automation/units/downloader.h"

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "automation/browser/chromium_object.h"
#include "automation/functions/settings.h"
#include "automation/functions/texts.h"
#include "automation/units/chromium_setter.h"
#include "common/value.h"
#include "recorder/tools.h"

namespace automation {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The text after a name's last dot, and the text before it (the whole name
// without a dot).
std::string extension(std::string_view name) {
  const auto dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string() : std::string(name.substr(dot + 1));
}
std::string without_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  return std::string(dot == std::string_view::npos ? name : name.substr(0, dot));
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::optional<std::int64_t> as_count(const Json& value) {
  if (!value.is_number()) return std::nullopt;
  return static_cast<std::int64_t>(value.get<double>());
}

// Moves `from` to `to`, replacing a file there; across file systems as a copy
// and a removal. Permission errors are the caller's to retry.
void move_file(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (!ec) return;
  if (ec != std::errc::cross_device_link) throw fs::filesystem_error("cannot move", from, to, ec);
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  fs::remove(from);
}

bool is_permission_error(const fs::filesystem_error& e) {
  return e.code() == std::errc::permission_denied || e.code() == std::errc::operation_not_permitted;
}

}  // namespace

std::string_view to_string(MissionState state) {
  switch (state) {
    case MissionState::running:
      return "running";
    case MissionState::completed:
      return "completed";
    case MissionState::canceled:
      return "canceled";
    case MissionState::skipped:
      return "skipped";
  }
  return "running";
}

bool is_guid(std::string_view text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !is_hex(text[i])) return false;
  }
  return true;
}

std::string download_name(std::string_view suggested, const std::optional<std::string>& rename,
                          const std::optional<std::string>& suffix) {
  if (rename && !rename->empty()) {
    if (suffix && !suffix->empty()) return *rename + "." + *suffix;
    if (suffix) return *rename;
    if (extension(*rename) == extension(suggested)) return *rename;
    return *rename + "." + extension(suggested);
  }
  if (suffix && !suffix->empty()) return without_extension(suggested) + "." + *suffix;
  if (suffix) return without_extension(suggested);
  return std::string(suggested);
}

std::string rate_text(std::optional<double> rate) {
  return rate ? common::format_float(*rate) : "None";
}

// ---- DownloadMission ----------------------------------------------------------------

DownloadMission::DownloadMission(std::weak_ptr<DownloadManager> mgr, std::string tab_id,
                                 std::string id, std::string folder, std::string name,
                                 std::string url, std::string tmp_path,
                                 std::optional<bool> overwrite, MissionState state)
    : mgr_(std::move(mgr)),
      url_(std::move(url)),
      tab_id_(std::move(tab_id)),
      id_(std::move(id)),
      folder_(std::move(folder)),
      name_(std::move(name)),
      tmp_path_(std::move(tmp_path)),
      overwrite_(overwrite),
      state_(state) {}

std::optional<std::string> DownloadMission::from_tab() const {
  std::lock_guard lock(mutex_);
  return from_tab_;
}

MissionState DownloadMission::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

std::int64_t DownloadMission::received_bytes() const {
  std::lock_guard lock(mutex_);
  return received_bytes_;
}

std::optional<std::int64_t> DownloadMission::total_bytes() const {
  std::lock_guard lock(mutex_);
  return total_bytes_;
}

std::optional<fs::path> DownloadMission::final_path() const {
  std::lock_guard lock(mutex_);
  return final_path_;
}

bool DownloadMission::is_done() const {
  std::lock_guard lock(mutex_);
  return is_done_;
}

std::optional<double> DownloadMission::rate() const {
  std::int64_t received = 0;
  std::optional<std::int64_t> total;
  {
    std::lock_guard lock(mutex_);
    received = received_bytes_;
    total = total_bytes_;
  }
  if (!total || *total == 0) return std::nullopt;
  const double share = static_cast<double>(received) / static_cast<double>(*total) * 100;
  // Printing rounds the binary value exactly, ties to even, as the dynamic
  // language's round(x, 2) does.
  return std::strtod(fmt::format("{:.2f}", share).c_str(), nullptr);
}

void DownloadMission::cancel() {
  if (auto mgr = mgr_.lock()) mgr->cancel(*this);
}

bool DownloadMission::_cancel_if_running() {
  {
    std::lock_guard lock(mutex_);
    if (is_done_ || final_path_) return false;
  }
  // A completion between the test and the cancel is excluded inside the
  // manager's cancel, which reads the final path under the same lock.
  auto mgr = mgr_.lock();
  if (!mgr) return false;
  mgr->_cancel(*this, /*keep_completed=*/true);
  return true;
}

std::optional<fs::path> DownloadMission::wait(bool show, std::optional<double> timeout,
                                              bool cancel_if_timeout) {
  const Texts& t = Settings::_lang();
  if (show) {
    std::cout << "url: " << url_ << "\n"
              << t.get(txt::FILE_NAME) << ": " << (name_.empty() ? t.get(txt::UNKNOWN) : name_)
              << "\n"
              << t.get(txt::FOLDER_PATH) << ": " << folder_ << std::endl;
  }
  const auto deadline = timeout ? Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                     std::chrono::duration<double>(*timeout))
                                : Clock::time_point::max();
  {
    std::unique_lock lock(mutex_);
    while (!is_done_ && Clock::now() < deadline) {
      if (show) {
        lock.unlock();
        std::cout << "\r" << rate_text(rate()) << "% " << std::flush;
        lock.lock();
        if (is_done_) break;
      }
      // Woken at once when the mission ends.
      done_cv_.wait_until(lock, std::min(deadline, Clock::now() + std::chrono::milliseconds(200)));
    }
  }
  if (timeout && !is_done() && cancel_if_timeout) _cancel_if_running();

  MissionState state;
  std::optional<fs::path> path;
  {
    std::lock_guard lock(mutex_);
    state = state_;
    path = final_path_;
  }
  if (show) {
    switch (state) {
      case MissionState::completed: {
        const auto key = !overwrite_   ? txt::COMPLETED_AND_RENAME
                         : *overwrite_ ? txt::OVERWROTE
                                       : txt::DOWNLOAD_COMPLETED;
        std::cout << "\r100% " << t.get(key) << " " << (path ? path->string() : "") << "\n";
        break;
      }
      case MissionState::canceled:
        std::cout << t.get(txt::DOWNLOAD_CANCELED) << "\n";
        break;
      case MissionState::skipped:
        std::cout << t.get(txt::SKIPPED) << " " << folder_ << "/" << name_ << "\n";
        break;
      case MissionState::running:
        break;
    }
    std::cout << std::endl;
  }
  if (path && path->empty()) return std::nullopt;
  return path;
}

std::string DownloadMission::to_string() const {
  return "<DownloadMission " + std::to_string(reinterpret_cast<std::uintptr_t>(this)) + " " +
         rate_text(rate()) + ">";
}

std::ostream& operator<<(std::ostream& out, const DownloadMission& mission) {
  return out << mission.to_string();
}

// ---- DownloadManager ----------------------------------------------------------------

DownloadManager::DownloadManager(Chromium& browser)
    : browser_(browser), browser_weak_(browser.weak_from_this()) {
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

void DownloadManager::_need_running() const {
  if (_running()) return;
  const Texts& t = Settings::_lang();
  throw std::runtime_error(
      t.join({t.get(txt::NEED_DOWNLOAD_PATH)}, {{"TIP", t.get(txt::SET_DOWNLOAD_PATH)}}));
}

std::string DownloadManager::_tmp_path() const {
  std::lock_guard lock(mutex_);
  return tmp_path_;
}

std::map<std::string, std::shared_ptr<DownloadMission>> DownloadManager::missions() const {
  std::lock_guard lock(mutex_);
  return missions_;
}

DownloadManager::Missions DownloadManager::get_tab_missions(const std::string& tab_id) const {
  std::lock_guard lock(mutex_);
  auto it = tab_missions_.find(tab_id);
  return it == tab_missions_.end() ? Missions{} : it->second;
}

TabDownloadSettings& DownloadManager::row_locked(const std::string& tab_id) {
  auto it = tab_settings_.find(tab_id);
  if (it != tab_settings_.end()) return it->second;
  // A new row takes the browser row's folder and policy, never its one-time
  // name and suffix.
  const TabDownloadSettings& browser_row = tab_settings_["browser"];
  TabDownloadSettings row;
  row.path = browser_row.path;
  row.when_file_exists = browser_row.when_file_exists;
  return tab_settings_.emplace(tab_id, std::move(row)).first->second;
}

TabDownloadSettings DownloadManager::get_tab_settings(const std::string& tab_id) const {
  std::lock_guard lock(mutex_);
  auto it = tab_settings_.find(tab_id);
  if (it == tab_settings_.end()) it = tab_settings_.find("browser");
  return it->second;
}

void DownloadManager::set_rename(const std::string& tab_id, std::optional<std::string> rename,
                                 std::optional<std::string> suffix) {
  std::lock_guard lock(mutex_);
  auto& row = row_locked(tab_id);
  row.rename = std::move(rename);
  row.suffix = std::move(suffix);
}

void DownloadManager::set_file_exists(const std::string& tab_id, std::string mode) {
  std::lock_guard lock(mutex_);
  row_locked(tab_id).when_file_exists = std::move(mode);
}

void DownloadManager::set_path(const std::string& tab_id, std::string path) {
  bool take_over = false;
  {
    std::lock_guard lock(mutex_);
    row_locked(tab_id).path = std::move(path);
    take_over = !running_ || tab_id == "browser";
  }
  if (!take_over) return;
  const std::string folder = browser_.download_path().value_or(".");
  if (auto driver = browser_._driver()) {
    std::weak_ptr<DownloadManager> self = weak_from_this();
    std::weak_ptr<Chromium> owner = browser_weak_;
    driver->set_callback("Browser.downloadProgress", [self, owner](const Json& params) {
      auto browser = owner.lock();
      if (auto mgr = self.lock(); mgr && browser) mgr->_onDownloadProgress(params);
    });
    driver->set_callback("Browser.downloadWillBegin", [self, owner](const Json& params) {
      auto browser = owner.lock();
      if (auto mgr = self.lock(); mgr && browser) mgr->_onDownloadWillBegin(params);
    });
  }
  bool refused = false;
  try {
    browser_._run_cdp(
        "Browser.setDownloadBehavior",
        {{"downloadPath", folder}, {"behavior", "allowAndName"}, {"eventsEnabled", true}});
  } catch (const std::exception&) {
    refused = true;
  }
  {
    std::lock_guard lock(mutex_);
    tmp_path_ = folder;
    running_ = true;
  }
  if (refused) std::cout << Settings::_lang().get(txt::NOT_SUPPORT_DOWNLOAD) << std::endl;
}

DownloadFlag DownloadManager::get_flag(const std::string& tab_id) const {
  std::lock_guard lock(mutex_);
  auto it = flags_.find(tab_id);
  return it == flags_.end() ? DownloadFlag{} : it->second;
}

void DownloadManager::set_flag(const std::string& tab_id, DownloadFlag flag) {
  std::lock_guard lock(mutex_);
  flags_[tab_id] = std::move(flag);
}

DownloadFlag DownloadManager::_take_flag(const std::string& tab_id) {
  std::lock_guard lock(mutex_);
  auto it = flags_.find(tab_id);
  if (it == flags_.end()) return {};
  DownloadFlag flag = std::move(it->second);
  it->second = std::monostate{};
  return flag;
}

void DownloadManager::_add_waiting_tab(const std::string& tab_id) {
  std::lock_guard lock(mutex_);
  waiting_tabs_.insert(tab_id);
}

void DownloadManager::_discard_waiting_tab(const std::string& tab_id) {
  std::lock_guard lock(mutex_);
  waiting_tabs_.erase(tab_id);
}

void DownloadManager::_credit_to_tab(const std::shared_ptr<DownloadMission>& mission,
                                     const std::string& tab_id) {
  // Under the mission's lock, as its end and its removal from the tables
  // are: the mission joins the set only while it runs.
  std::lock_guard mission_lock(mission->mutex_);
  mission->from_tab_ = tab_id;
  if (mission->is_done_ || mission->state_ != MissionState::running) return;
  std::lock_guard lock(mutex_);
  auto it = missions_.find(mission->id());
  if (it != missions_.end() && it->second == mission) tab_missions_[tab_id].insert(mission);
}

void DownloadManager::_take_over() {
  if (!_running()) browser_.set().download_path(".");
}

ClickFiling DownloadManager::_file_click_download(const ClickDownload& asked) {
  ClickFiling filing{asked};
  // Any other tab object of the page object's own tab: the browser's
  // downloads there are filed under the browser row, so its click waits
  // there too, as the page object's does. (A download in a tab the click
  // opens is filed there already.)
  if (!asked.page_object && !asked.new_tab && asked.tab_id == _page_id()) {
    filing.request.page_object = true;
  }
  const ClickDownload& request = filing.request;
  const std::string& tab_id = request.tab_id;
  const std::string slot = request.slot();
  try {
    if (!request.page_object && request.new_tab) {
      const TabDownloadSettings t = get_tab_settings(tab_id);
      const TabDownloadSettings b = get_tab_settings("browser");
      filing.old_policy = b.when_file_exists;
      set_file_exists("browser", t.when_file_exists);
      set_rename("browser", t.rename, t.suffix);
      set_rename(tab_id, std::nullopt, std::nullopt);
      // What is given back is the folder of the row as it was (what its
      // downloads used), not the tab object's own field, which is empty for
      // a tab made before any folder was set and would leave the one-time
      // folder in place.
      if (!request.path && b.path != t.path) {
        filing.old_path = b.path.value_or("");
        set_path("browser", t.path.value_or(""));
      }
    } else if (!request.page_object) {
      _add_waiting_tab(tab_id);
    }
    if (request.path) {
      filing.old_path = get_tab_settings(slot).path.value_or("");
      set_path(slot, *request.path);
    }
    if (request.rename || request.suffix) set_rename(slot, request.rename, request.suffix);
    set_flag(slot, PendingWait{});
  } catch (...) {
    _give_back(filing);
    throw;
  }
  return filing;
}

std::shared_ptr<DownloadMission> DownloadManager::_wait_click_download(ClickFiling& filing,
                                                                       double timeout) {
  MissionWait begun = _wait_mission(filing.request.slot(), timeout);
  filing.waited = true;
  std::shared_ptr<DownloadMission> mission = begun.mission();
  if (mission && filing.request.new_tab) _credit_to_tab(mission, filing.request.tab_id);
  return mission;
}

void DownloadManager::_give_back(const ClickFiling& filing) noexcept {
  try {
    const std::string slot = filing.request.slot();
    if (!filing.waited) _take_flag(slot);
    if (filing.old_path) set_path(slot, *filing.old_path);
    if (filing.old_policy) set_file_exists("browser", *filing.old_policy);
    _discard_waiting_tab(filing.request.tab_id);
  } catch (const std::exception& e) {
    std::cerr << "to_download: the download settings could not be given back: " << e.what()
              << std::endl;
  }
}

MissionWait DownloadManager::_wait_download_begin(const std::string& key, double timeout,
                                                  bool cancel_it) {
  _need_running();
  set_flag(key, cancel_it ? DownloadFlag(PendingCancel{}) : DownloadFlag(PendingWait{}));
  return _wait_mission(key, timeout);
}

void DownloadManager::set_done(const std::shared_ptr<DownloadMission>& mission, MissionState state,
                               std::optional<fs::path> final_path) {
  {
    std::lock_guard lock(mission->mutex_);
    finish_locked(*mission, state, std::move(final_path));
    drop_locked(mission);
  }
}

void DownloadManager::finish_locked(DownloadMission& mission, MissionState state,
                                    std::optional<fs::path> final_path) {
  if (mission.state_ != MissionState::canceled && mission.state_ != MissionState::skipped)
    mission.state_ = state;
  mission.final_path_ = std::move(final_path);
  mission.is_done_ = true;
  mission.done_cv_.notify_all();
}

void DownloadManager::drop_locked(const std::shared_ptr<DownloadMission>& mission) {
  const std::optional<std::string>& from_tab = mission->from_tab_;
  std::lock_guard lock(mutex_);
  auto drop_from = [&](const std::string& tab) {
    if (auto it = tab_missions_.find(tab); it != tab_missions_.end()) it->second.erase(mission);
  };
  drop_from(mission->tab_id());
  if (from_tab) drop_from(*from_tab);
  missions_.erase(mission->id());
}

namespace {

// The cancel a handler of the browser's connection sends: the handler runs on
// that connection's event thread, which must not wait for one of its replies
// (every later event, the progress that ends the mission included, would wait
// behind it). The mission's state is settled already; the browser's answer
// changes nothing, and a download it had already ended is reported by its own
// progress event.
void cancel_without_waiting(const std::shared_ptr<Chromium>& browser, const std::string& guid) {
  if (!browser) return;
  if (auto driver = browser->_driver())
    driver->send("Browser.cancelDownload", {{"guid", guid}}, [](Json) {});
}

}  // namespace

void DownloadManager::send_cancel(const std::string& guid) {
  auto browser = browser_weak_.lock();
  if (!browser) return;
  try {
    browser->_run_cdp("Browser.cancelDownload", {{"guid", guid}});
  } catch (const std::exception&) {
    // A download the browser already ended cannot be cancelled; nothing to do.
  }
}

void DownloadManager::cancel(DownloadMission& mission) { _cancel(mission, false); }

void DownloadManager::_cancel(DownloadMission& mission, bool keep_completed) {
  {
    std::lock_guard lock(mission.mutex_);
    if (keep_completed && (mission.is_done_ || mission.final_path_)) return;
    // A skipped download stays skipped: the browser may still finish it (its
    // cancel is sent without waiting), and a cancelled mission's completion
    // would land the file the policy kept out.
    if (mission.state_ != MissionState::skipped) mission.state_ = MissionState::canceled;
  }
  send_cancel(mission.id());
  std::lock_guard lock(mission.mutex_);
  if (mission.final_path_) {
    fs::remove(*mission.final_path_);
    // The file is gone: no wait may hand out its path.
    mission.final_path_.reset();
  }
}

void DownloadManager::skip(DownloadMission& mission) {
  {
    std::lock_guard lock(mission.mutex_);
    mission.state_ = MissionState::skipped;
  }
  send_cancel(mission.id());
}

void DownloadManager::clear_tab_info(const std::string& tab_id) {
  std::lock_guard lock(mutex_);
  tab_missions_.erase(tab_id);
  flags_.erase(tab_id);
  if (tab_id != "browser") tab_settings_.erase(tab_id);
  waiting_tabs_.erase(tab_id);
}

void DownloadManager::_onDownloadWillBegin(const Json& params) {
  const std::string guid = params.value("guid", "");
  // The GUID names the browser's file, which is moved or deleted later: a
  // text of another form could point anywhere.
  if (!is_guid(guid)) return;
  const std::string origin = browser_._frame_owner(params.value("frameId", "")).value_or("browser");
  const std::optional<std::string> opener =
      origin == "browser" ? std::nullopt : browser_._opener(origin);
  const std::string suggested = params.value("suggestedFilename", "");
  const std::string url = params.value("url", "");

  std::shared_ptr<DownloadMission> mission;
  enum class Then { cancel, skip, list } then = Then::list;
  {
    std::lock_guard lock(mutex_);
    auto flag_of = [&](const std::string& key) {
      auto it = flags_.find(key);
      return it == flags_.end() ? DownloadFlag{} : it->second;
    };
    const bool browser_flag_set = !std::holds_alternative<std::monostate>(flag_of("browser"));
    std::string key =
        origin == "browser" || origin == page_id_ || browser_flag_set ? "browser" : origin;
    std::optional<std::string> from_tab;
    if (opener && !opener->empty() && waiting_tabs_.count(*opener)) {
      key = *opener;
      from_tab = opener;
    }
    TabDownloadSettings& row = row_locked(key);
    std::string name = download_name(suggested, row.rename, row.suffix);
    if (row.rename && !row.rename->empty()) row.rename.reset();
    row.suffix.reset();
    // The name comes from the page: it is made one plain file name, never a
    // path of its own.
    name = recorder::make_valid_name(name);
    if (name.empty()) name = guid;
    const std::string folder = row.path && !row.path->empty() ? *row.path : tmp_path_;

    std::optional<bool> overwrite = false;
    bool to_skip = false;
    std::error_code ec;
    if (fs::exists(fs::path(folder) / name, ec)) {
      if (row.when_file_exists == "skip") {
        to_skip = true;
        overwrite = std::nullopt;
      } else if (row.when_file_exists == "overwrite") {
        overwrite = true;
      } else {
        overwrite = std::nullopt;
      }
    }
    if (std::holds_alternative<PendingCancel>(flag_of("browser")) ||
        std::holds_alternative<PendingCancel>(flag_of(key)))
      then = Then::cancel;
    else if (to_skip)
      then = Then::skip;
    // The state is settled before the mission is handed over, so a waiter
    // never sees a mission that is about to be cancelled as running.
    const MissionState state = then == Then::cancel ? MissionState::canceled
                               : then == Then::skip ? MissionState::skipped
                                                    : MissionState::running;
    mission = std::make_shared<DownloadMission>(weak_from_this(), origin, guid, folder, name, url,
                                                tmp_path_, overwrite, state);
    if (from_tab) {
      mission->from_tab_ = from_tab;  // not yet shared with any other thread
      tab_missions_[*from_tab].insert(mission);
    }
    missions_[guid] = mission;
    if (then == Then::list) tab_missions_[origin].insert(mission);

    if (browser_flag_set)
      flags_["browser"] = mission;
    else if (!std::holds_alternative<std::monostate>(flag_of(key)))
      flags_[key] = mission;
  }
  if (then != Then::list) cancel_without_waiting(browser_weak_.lock(), guid);
}

void DownloadManager::_onDownloadProgress(const Json& params) {
  std::shared_ptr<DownloadMission> mission;
  {
    std::lock_guard lock(mutex_);
    auto it = missions_.find(params.value("guid", ""));
    if (it == missions_.end()) return;
    mission = it->second;
  }
  const std::string state = params.value("state", "");
  auto update_bytes = [&] {
    std::lock_guard lock(mission->mutex_);
    mission->received_bytes_ = as_count(params.value("receivedBytes", Json())).value_or(0);
    mission->total_bytes_ = as_count(params.value("totalBytes", Json()));
  };
  if (state == "inProgress") {
    update_bytes();
  } else if (state == "completed") {
    if (mission->state() == MissionState::skipped) {
      std::error_code ec;
      fs::remove(fs::path(mission->tmp_path()) / mission->id(), ec);
      set_done(mission, MissionState::skipped);
      return;
    }
    update_bytes();
    complete(mission);
  } else {
    set_done(mission, MissionState::canceled);
  }
}

void DownloadManager::complete(const std::shared_ptr<DownloadMission>& mission) {
  const fs::path source = fs::path(mission->tmp_path()) / mission->id();
  const fs::path planned = fs::path(mission->folder()) / mission->name();
  // The move and the record of its end are one step under the mission's lock:
  // a cancel comes before it (and the file is moved all the same) or after it
  // (and deletes the file it finds recorded).
  auto land = [&](bool copy) {
    std::lock_guard lock(mission->mutex_);
    // Only an overwrite replaces a file: one that came into being after the
    // begin (another download of the same name) keeps its place, and this
    // file takes a free numbered name.
    fs::path target = planned;
    if (mission->overwrite_ != true && fs::exists(planned))
      target = recorder::get_usable_path(planned);
    if (copy) {
      fs::copy_file(source, target, fs::copy_options::overwrite_existing);
    } else {
      try {
        move_file(source, target);
      } catch (const fs::filesystem_error& e) {
        if (is_permission_error(e)) return false;
        throw;
      }
    }
    finish_locked(*mission, MissionState::completed, target);
    drop_locked(mission);
    return true;
  };
  try {
    fs::create_directories(mission->folder());
    bool landed = false;
    for (int attempt = 0; attempt < 10 && !landed; ++attempt) {
      if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(500));
      landed = land(false);
    }
    if (!landed) land(true);
  } catch (const std::exception& e) {
    // The file stays where the browser wrote it; the mission ends without a
    // path so that its waiters do, and the connection's events go on.
    std::cerr << "download " << mission->id() << " could not be moved to " << planned.string()
              << ": " << e.what() << std::endl;
    std::lock_guard lock(mission->mutex_);
    mission->state_ = MissionState::canceled;
    finish_locked(*mission, MissionState::canceled, std::nullopt);
    drop_locked(mission);
  }
}

MissionWait DownloadManager::_wait_mission(const std::string& tid, double timeout) {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(timeout));
  while (std::chrono::steady_clock::now() < deadline) {
    DownloadFlag flag = get_flag(tid);
    if (!std::holds_alternative<PendingWait>(flag) &&
        !std::holds_alternative<PendingCancel>(flag)) {
      // The same value unless the handler stored a mission meanwhile.
      flag = _take_flag(tid);
      if (auto* mission = std::get_if<std::shared_ptr<DownloadMission>>(&flag)) return *mission;
      return MissionWait::none();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  DownloadFlag last = _take_flag(tid);
  if (auto* mission = std::get_if<std::shared_ptr<DownloadMission>>(&last)) return *mission;
  return MissionWait::timed_out();
}

}  // namespace automation
