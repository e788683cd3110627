// The manager of the downloads that the browser itself performs, one per
// browser object. Once a download folder is set it tells the browser to write
// every download under its GUID into the browser's folder and to report it;
// for each download it decides the tab, the target folder and name and what
// happens to an existing file, hands the mission to a pending wait, and moves
// the finished file to its target:
//
//   browser->set().download_path("out");
//   auto begun = browser->wait().download_begin(10);
//   if (begun) begun.mission()->wait(false);   // the final path, or empty
//
// Threads: both event handlers, and the moves of a completion, run on the
// browser-level connection's event thread; every other member may be called
// from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <variant>

#include "automation/units/download_tracking.h"
#include "common/json.h"

namespace automation {

class Chromium;
class DownloadManager;

// The download settings of one tab, or of the browser under the key "browser".
struct TabDownloadSettings {
  std::optional<std::string> path;          // folder; empty: the browser's
  std::optional<std::string> rename;        // name of the next download, used once
  std::optional<std::string> suffix;        // its suffix, used once
  std::string when_file_exists = "rename";  // "rename", "overwrite" or "skip"
};

// Where one download stands.
enum class MissionState {
  running,    // begun, not yet reported complete
  completed,  // complete and moved to its target
  canceled,   // cancelled by a caller, by a cancelling wait, or by the browser
  skipped,    // its target existed under the policy "skip"
};
// "running", "completed", "canceled" or "skipped".
std::string_view to_string(MissionState state);

// One download the browser performs. Made by the manager only; a mission that
// ended stays valid for whoever holds it.
class DownloadMission {
 public:
  DownloadMission(std::weak_ptr<DownloadManager> mgr, std::string tab_id, std::string id,
                  std::string folder, std::string name, std::string url, std::string tmp_path,
                  std::optional<bool> overwrite, MissionState state = MissionState::running);
  DownloadMission(const DownloadMission&) = delete;
  DownloadMission& operator=(const DownloadMission&) = delete;

  // Constant after construction.
  const std::string& url() const { return url_; }
  const std::string& tab_id() const { return tab_id_; }  // where it began, or "browser"
  const std::string& id() const { return id_; }          // the browser's GUID
  const std::string& folder() const { return folder_; }
  const std::string& name() const { return name_; }
  const std::string& tmp_path() const { return tmp_path_; }  // where the GUID file is written
  // False: no target existed at the begin; true: it existed and is replaced;
  // empty: it existed and the file takes a free numbered name.
  std::optional<bool> _overwrite() const { return overwrite_; }

  std::optional<std::string> from_tab() const;
  MissionState state() const;
  std::int64_t received_bytes() const;
  std::optional<std::int64_t> total_bytes() const;
  std::optional<std::filesystem::path> final_path() const;
  bool is_done() const;
  // Percent received, rounded to two places (ties to even); empty while the
  // total is unknown or zero.
  std::optional<double> rate() const;

  // The state becomes canceled (a skipped one stays skipped) and the browser is
  // told to cancel; a file the mission already completed is deleted (and its
  // final path forgotten).
  // After the manager is gone it does nothing.
  void cancel();
  // Until the mission has ended or `timeout` seconds (empty: no limit) have
  // passed; at the limit an unfinished mission is cancelled when
  // `cancel_if_timeout` (one that has just completed is left alone). With
  // `show` it writes the address, name, folder, progress and end texts to
  // standard output. The final path, or empty.
  std::optional<std::filesystem::path> wait(bool show = true,
                                            std::optional<double> timeout = std::nullopt,
                                            bool cancel_if_timeout = true);

  // "<DownloadMission <address> <rate or None>>"
  std::string to_string() const;

  // Cancels only when the mission is neither done nor completed (a time-out
  // must not delete a file that has just landed); true when it did.
  bool _cancel_if_running();

 private:
  // The manager changes the fields below under mutex_.
  friend class DownloadManager;

  const std::weak_ptr<DownloadManager> mgr_;
  const std::string url_;
  const std::string tab_id_;
  const std::string id_;
  const std::string folder_;
  const std::string name_;
  const std::string tmp_path_;
  const std::optional<bool> overwrite_;

  // Guards everything below; never held while sleeping or while a command
  // waits for its reply, and never taken with the manager's lock held (the
  // manager's lock may be taken inside it).
  // Written by the manager on the event thread and by cancel on callers'
  // threads; the completion's move of the file happens under it, so that a
  // cancel never deletes a file half moved nor misses one just recorded.
  mutable std::mutex mutex_;
  std::condition_variable done_cv_;
  std::optional<std::string> from_tab_;
  MissionState state_;
  std::int64_t received_bytes_ = 0;
  std::optional<std::int64_t> total_bytes_;
  std::optional<std::filesystem::path> final_path_;
  bool is_done_ = false;
};

std::ostream& operator<<(std::ostream& out, const DownloadMission& mission);

// The rate as the dynamic language writes a float ("12.5", "100.0"), "None"
// when empty.
std::string rate_text(std::optional<double> rate);

// A pending wait of one key, for the next download.
struct PendingWait {};
// A pending wait that wants the next download cancelled at once.
struct PendingCancel {};
// The wait flag of a key (a tab id or "browser"): nobody waits, a pending
// wait, a pending cancel, or the mission that began while one was pending.
using DownloadFlag =
    std::variant<std::monostate, PendingWait, PendingCancel, std::shared_ptr<DownloadMission>>;

// What a wait for a mission gives: the mission; none (no wait was pending for
// the key, e.g. its tab closed meanwhile); or a time-out.
class MissionWait {
 public:
  enum class Kind { mission, none, timed_out };
  MissionWait(std::shared_ptr<DownloadMission> mission)  // NOLINT: implicit
      : kind_(mission ? Kind::mission : Kind::none), mission_(std::move(mission)) {}
  static MissionWait none() { return MissionWait(nullptr); }
  static MissionWait timed_out() {
    MissionWait w(nullptr);
    w.kind_ = Kind::timed_out;
    return w;
  }
  Kind kind() const { return kind_; }
  bool is_none() const { return kind_ == Kind::none; }
  bool is_timed_out() const { return kind_ == Kind::timed_out; }
  // True only with a mission.
  explicit operator bool() const { return kind_ == Kind::mission; }
  const std::shared_ptr<DownloadMission>& mission() const { return mission_; }

 private:
  Kind kind_;
  std::shared_ptr<DownloadMission> mission_;
};

class DownloadManager : public DownloadTracking,
                        public std::enable_shared_from_this<DownloadManager> {
 public:
  using Missions = std::set<std::shared_ptr<DownloadMission>>;

  // Sends no DevTools command and registers no handler; the browser's
  // download folder becomes the browser-wide default.
  explicit DownloadManager(Chromium& browser);
  DownloadManager(const DownloadManager&) = delete;
  DownloadManager& operator=(const DownloadManager&) = delete;

  // The page object's own tab, whose downloads count as the browser's.
  std::optional<std::string> _page_id() const;
  void _set_page_id(std::optional<std::string> tab_id);

  // True once downloads are being taken over (after the first set_path).
  bool _running() const;
  // Throws std::runtime_error (NEED_DOWNLOAD_PATH with its TIP) while not
  // running: the download waits need the browser's events.
  void _need_running() const override;
  // The folder the browser writes GUID files into: "." until running.
  std::string _tmp_path() const;

  // Snapshots: every unfinished mission by GUID; the unfinished missions of
  // one tab (empty, and nothing stored, for a tab without any).
  std::map<std::string, std::shared_ptr<DownloadMission>> missions() const;
  Missions get_tab_missions(const std::string& tab_id) const override;

  // The settings of `tab_id` ("browser" for the browser-wide ones); a tab
  // without its own settings reads the browser's.
  TabDownloadSettings get_tab_settings(const std::string& tab_id) const;
  void set_rename(const std::string& tab_id, std::optional<std::string> rename = std::nullopt,
                  std::optional<std::string> suffix = std::nullopt);
  void set_file_exists(const std::string& tab_id, std::string mode);
  // The row of `tab_id` takes `path`. The first call, and every call for
  // "browser", registers the event handlers and sends
  // "Browser.setDownloadBehavior" with the browser's own download folder; a
  // browser that refuses it gets the NOT_SUPPORT_DOWNLOAD text printed and
  // the call goes on.
  void set_path(const std::string& tab_id, std::string path);

  DownloadFlag get_flag(const std::string& tab_id) const;
  void set_flag(const std::string& tab_id, DownloadFlag flag);
  // The flag's value, leaving none behind, in one step.
  DownloadFlag _take_flag(const std::string& tab_id);
  // Polls the wait flag of `tid` (a tab id or "browser") every 0.005 s until
  // it holds a mission, or none (no wait is pending, e.g. the tab closed), or
  // `timeout` seconds have passed; the flag is none afterwards. A mission
  // stored while the deadline passes is still returned: the last read and
  // the clearing are one step.
  MissionWait _wait_mission(const std::string& tid, double timeout);

  // Tabs whose click waits for a download of their own, so that a download
  // in a tab they open counts as theirs.
  void _add_waiting_tab(const std::string& tab_id);
  void _discard_waiting_tab(const std::string& tab_id);
  // `mission` counts as begun from `tab_id` too (its `from_tab`), and joins
  // that tab's set while it is unfinished.
  void _credit_to_tab(const std::shared_ptr<DownloadMission>& mission, const std::string& tab_id);

  // Ends `mission` with `state` (a canceled or skipped one keeps its own)
  // and takes it out of the tables.
  void set_done(const std::shared_ptr<DownloadMission>& mission, MissionState state,
                std::optional<std::filesystem::path> final_path = std::nullopt);
  // State canceled (a skipped one stays skipped), "Browser.cancelDownload" (a
  // refusal ignored), and a file already completed deleted. The mission stays in the tables until
  // the browser reports its end.
  void cancel(DownloadMission& mission);
  // `cancel`; with `keep_completed` nothing happens to a mission that is done
  // or has landed its file.
  void _cancel(DownloadMission& mission, bool keep_completed);
  // State skipped and "Browser.cancelDownload"; nothing deleted.
  void skip(DownloadMission& mission);

  // ---- what clicks and waits ask ----
  // As the browser's setter does for the folder ".", unless running.
  void _take_over() override;
  // The row a click's download is filed under takes the request's folder
  // and one-time name; a download in a tab the click opens is filed under
  // the browser row, which takes the clicking tab's settings for it.
  ClickFiling _file_click_download(const ClickDownload& request) override;
  std::shared_ptr<DownloadMission> _wait_click_download(ClickFiling& filing,
                                                        double timeout) override;
  void _give_back(const ClickFiling& filing) noexcept override;
  MissionWait _wait_download_begin(const std::string& key, double timeout, bool cancel_it) override;

  // Forgets the set, flag, settings row and waiting mark of `tab_id`; its
  // missions go on and still land in their folders.
  void clear_tab_info(const std::string& tab_id);

  // The handlers of "Browser.downloadWillBegin" and "Browser.downloadProgress".
  void _onDownloadWillBegin(const Json& params);
  void _onDownloadProgress(const Json& params);

 private:
  TabDownloadSettings& row_locked(const std::string& tab_id);
  void send_cancel(const std::string& guid);
  // Moves a completed download to its target and ends the mission.
  void complete(const std::shared_ptr<DownloadMission>& mission);
  // With the mission's lock held.
  static void finish_locked(DownloadMission& mission, MissionState state,
                            std::optional<std::filesystem::path> final_path);
  // Out of _missions and the tab sets; with the mission's lock held, so that
  // whoever sees the mission ended also finds it gone from the tables.
  void drop_locked(const std::shared_ptr<DownloadMission>& mission);

  Chromium& browser_;  // owns this manager
  // The same, for the event handlers and the missions' cancels, which may
  // outlive the browser object by a moment.
  const std::weak_ptr<Chromium> browser_weak_;
  // Guards every field below; never held while sleeping or while a command
  // waits for its reply.
  mutable std::mutex mutex_;
  std::optional<std::string> page_id_;
  bool running_ = false;
  std::string tmp_path_ = ".";
  std::map<std::string, TabDownloadSettings> tab_settings_;
  std::map<std::string, std::shared_ptr<DownloadMission>> missions_;  // by GUID
  std::map<std::string, Missions> tab_missions_;
  std::map<std::string, DownloadFlag> flags_;
  std::set<std::string> waiting_tabs_;
};

// True for the 8-4-4-4-12 hexadecimal form of a GUID.
bool is_guid(std::string_view text);
// The target name of a download from the suggested name and a row's one-time
// `rename` and `suffix`, before it is made a valid file name.
std::string download_name(std::string_view suggested, const std::optional<std::string>& rename,
                          const std::optional<std::string>& suffix);

}  // namespace automation
