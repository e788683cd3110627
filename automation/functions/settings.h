// The library's process-wide switches. Every part of the library reads the
// switch it needs at the moment of use, so a change holds for every operation
// that starts afterwards, in every page, tab, element and connection.
//
//   Settings::set_cdp_timeout(5).set_raise_when_wait_failed().set_language("en");
//
// Every reader and setter may be called from any thread while another sets;
// a change is seen by reads that follow it, with no order promised between two
// switches. Nothing here is read from or saved to the configuration file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace automation {

class Texts;

class Settings {
 public:
  Settings(const Settings&) = delete;
  Settings& operator=(const Settings&) = delete;

  // A failed element lookup raises ElementNotFoundError instead of giving the
  // empty element (a caller's own raise_err wins). Off at start.
  static bool raise_when_ele_not_found();
  // A left click that cannot be performed raises CanNotClickError instead of
  // returning false. Off at start.
  static bool raise_when_click_failed();
  // Condition waits and the network listener's wait raise WaitTimeoutError when
  // their time runs out instead of returning false (a caller's own raise_err
  // wins; download waits ignore this). Off at start.
  static bool raise_when_wait_failed();
  // One tab object per tab id and one frame object per frame id. On at start.
  static bool singleton_tab_obj();
  // Seconds a DevTools command waits for its reply when its caller gives no
  // time of its own. 30 at start.
  static double cdp_timeout();
  // Seconds within which a browser being connected to or launched must list a
  // page. 30 at start.
  static double browser_connect_timeout();
  // Answer every JavaScript dialog at once: accept (true) or dismiss (false),
  // unless the tab has an answer of its own; empty: answer none. Empty at start.
  static std::optional<bool> auto_handle_alert();
  // The active message table; at start the one the user's locale chooses.
  static const Texts& _lang();
  // Absolute path, written with "/" only, of the local public-suffix list that
  // the cookie code offers after the published list. At start
  // "<data_dir()>/functions/suffixes.dat".
  static std::string suffixes_list();

  // Each setter stores its value unchanged (no range check: a timeout of 0
  // is stored as such) and returns the settings, so that calls chain.
  static Settings& set_raise_when_ele_not_found(bool on_off = true);
  static Settings& set_raise_when_click_failed(bool on_off = true);
  static Settings& set_raise_when_wait_failed(bool on_off = true);
  static Settings& set_singleton_tab_obj(bool on_off = true);
  static Settings& set_cdp_timeout(double second);
  static Settings& set_browser_connect_timeout(double second);
  static Settings& set_auto_handle_alert(std::optional<bool> accept = true);
  // The table of `code` as get_txt_class gives it ("zh_cn", "cn", "en" in any
  // case; empty: from the locale again). An unknown code throws
  // std::invalid_argument and the active table stays.
  static Settings& set_language(std::optional<std::string_view> code);
  // `path` made absolute against the working folder (links and ".." kept as
  // written; the file need not exist), every "\" turned into "/".
  static Settings& set_suffixes_list(const std::filesystem::path& path);

 private:
  Settings() = default;
  static Settings& self();
};

}  // namespace automation
