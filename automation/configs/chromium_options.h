// The option set of browser mode: where the browser's debugging endpoint is,
// how to launch a browser when nothing answers there, and the defaults the
// browser object and its tabs start with. Made from the configuration file
// (see options_manage.h), changed through fluent setters, saved back with
// `save`.
//
// The set is a plain value holder for one thread: it is filled before a
// browser is made from it, and the connecting code then adjusts that very
// object (address, user-data folder, `_ua_set`).
#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "automation/configs/options_manage.h"
#include "common/value.h"

namespace automation {

// Named entries in order: profile preferences (dotted keys) and experiment flags.
using OptionEntries = std::vector<std::pair<std::string, common::Value>>;

// The timeouts, in seconds, that a browser object made from the set starts with.
struct OptionTimeouts {
  double base = 10;
  double page_load = 30;
  double script = 30;
};

// Arguments of `ChromiumOptions::set_paths`: each one given is applied.
struct SetPathsArgs {
  std::optional<std::filesystem::path> browser_path{};
  std::optional<int> local_port{};
  std::optional<std::string> address{};
  std::optional<std::filesystem::path> download_path{};
  std::optional<std::filesystem::path> user_data_path{};
  std::optional<std::filesystem::path> cache_path{};
};

// Arguments of `ChromiumOptions::set_timeouts`: each one given replaces its value.
struct SetTimeoutsArgs {
  std::optional<double> base{};
  std::optional<double> page_load{};
  std::optional<double> script{};
};

class ChromiumOptions {
 public:
  // Takes the starting values from the configuration file: the one named by
  // `ini_path` (std::filesystem::filesystem_error, not found, when nothing is
  // there), else "qz_configs.ini" in the working folder, else the package
  // default file, else the built-in table. `read_file` false reads nothing and
  // uses the built-in table. A file that lacks a section read here fails with
  // common::NoSectionError; a "timeouts" section without "base", "page_load"
  // or "script" with common::KeyError; a value of the wrong kind (a text where
  // a list or a number belongs) with common::TypeError naming the item.
  explicit ChromiumOptions(bool read_file = true,
                           std::optional<std::filesystem::path> ini_path = std::nullopt);

  // Writes the set into a configuration file and returns the absolute path
  // written. No path: the file the set was read from (`ini_path`), else the
  // package default file; "default": the package default file; an existing
  // folder receives "config.ini". The new file starts as a copy of the file it
  // replaces, else of the file the set came from; only the set's own items
  // change.
  std::string save(const std::optional<IniTarget>& path = std::nullopt);
  std::string save_to_default();

  // ---- properties: the stored values themselves ----
  const std::string& download_path() const { return _download_path; }
  const std::string& browser_path() const { return _browser_path; }
  const std::optional<std::string>& user_data_path() const { return _user_data_path; }
  const std::optional<std::string>& tmp_path() const { return _tmp_path; }
  const std::string& user() const { return _user; }
  const std::string& load_mode() const { return _load_mode; }
  OptionTimeouts& timeouts() { return _timeouts; }
  const OptionTimeouts& timeouts() const { return _timeouts; }
  // Empty only when the configuration file named no proxy at all.
  const std::optional<std::string>& proxy() const { return _proxy; }
  const std::string& address() const { return _address; }
  std::vector<std::string>& arguments() { return _arguments; }
  const std::vector<std::string>& arguments() const { return _arguments; }
  std::vector<std::string>& extensions() { return _extensions; }
  const std::vector<std::string>& extensions() const { return _extensions; }
  OptionEntries& preferences() { return _prefs; }
  const OptionEntries& preferences() const { return _prefs; }
  OptionEntries& flags() { return _flags; }
  const OptionEntries& flags() const { return _flags; }
  bool system_user_path() const { return _system_user_path; }
  bool is_existing_only() const { return _existing_only; }
  // The port range of automatic port choice; empty when it is off.
  const std::optional<std::pair<int, int>>& is_auto_port() const { return _auto_port; }
  int retry_times() const { return _retry_times; }
  double retry_interval() const { return _retry_interval; }
  bool is_headless() const { return _is_headless; }

  // ---- command-line arguments ----
  // `value` none adds the bare switch, false only removes, anything else adds
  // "arg=<text form of value>"; earlier entries of that name go first.
  // "--headless" is special: none becomes "new", and false or the text "false"
  // removes it; `is_headless()` follows.
  ChromiumOptions& set_argument(std::string_view arg, const common::Value& value = {});
  // Removes every entry that is `value` or begins with `value` and "=".
  ChromiumOptions& remove_argument(std::string_view value);
  ChromiumOptions& clear_arguments();

  ChromiumOptions& headless(bool on_off = true);
  ChromiumOptions& no_imgs(bool on_off = true);
  ChromiumOptions& no_js(bool on_off = true);
  ChromiumOptions& mute(bool on_off = true);
  ChromiumOptions& incognito(bool on_off = true);
  ChromiumOptions& ignore_certificate_errors(bool on_off = true);
  ChromiumOptions& set_user_agent(std::string_view user_agent);
  // Prints a notice for proxies with a user name and password and for socks
  // proxies, which the browser cannot use this way; sets the proxy anyway.
  ChromiumOptions& set_proxy(std::string_view proxy);

  // ---- profile, folders and paths ----
  ChromiumOptions& set_user(std::string_view user = "Default");
  // Also switches automatic port choice off.
  ChromiumOptions& set_user_data_path(const std::filesystem::path& path);
  ChromiumOptions& set_cache_path(const std::filesystem::path& path);
  ChromiumOptions& set_browser_path(const std::filesystem::path& path);
  // None gives ".".
  ChromiumOptions& set_download_path(const std::optional<std::filesystem::path>& path);
  ChromiumOptions& set_tmp_path(const std::filesystem::path& path);
  ChromiumOptions& use_system_user_path(bool on_off = true);
  // Applies the given ones in the order browser path, local port, address,
  // download path, user-data path, cache path.
  ChromiumOptions& set_paths(const SetPathsArgs& paths);

  // ---- extensions, preferences and flags ----
  ChromiumOptions& add_extension(const std::filesystem::path& path);
  ChromiumOptions& remove_extensions();
  ChromiumOptions& set_pref(std::string_view arg, common::Value value);
  ChromiumOptions& remove_pref(std::string_view arg);
  // Has the launch delete the dotted key from the profile's preferences file.
  ChromiumOptions& remove_pref_from_file(std::string_view arg);
  ChromiumOptions& clear_prefs();
  // `value` false removes the flag; anything else, none included, sets it.
  ChromiumOptions& set_flag(std::string_view flag, common::Value value = {});
  ChromiumOptions& clear_flags();
  // Has the launch replace the flags in the user-data folder instead of merging.
  ChromiumOptions& clear_flags_in_file();

  // ---- address and port ----
  // A host "localhost" becomes "127.0.0.1" (only as the whole host:
  // "mylocalhost.lan" stays); an http(s) prefix is dropped; a ws(s)
  // address is kept as `ws_address` and its host and port become the address.
  // Switches automatic port choice off.
  ChromiumOptions& set_address(std::string_view address);
  ChromiumOptions& set_local_port(int port);
  // The address as given, leaving the automatic port choice as it is (the
  // browser object writes the port it chose for an automatic set).
  void _set_address(std::string address) { _address = std::move(address); }
  ChromiumOptions& set_local_port(std::string_view port);
  // On: choose a free port in `scope` (9600..59600 when empty) at launch. Both
  // ways the address and the WebSocket address are emptied.
  ChromiumOptions& auto_port(bool on_off = true,
                             std::optional<std::pair<int, int>> scope = std::nullopt);

  // ---- behaviour ----
  ChromiumOptions& existing_only(bool on_off = true);
  ChromiumOptions& new_env(bool on_off = true);
  // "normal", "eager" or "none" in any letter case; std::invalid_argument otherwise.
  ChromiumOptions& set_load_mode(std::string_view value);
  ChromiumOptions& set_timeouts(const SetTimeoutsArgs& timeouts);
  ChromiumOptions& set_retry(std::optional<int> times = std::nullopt,
                             std::optional<double> interval = std::nullopt);

  // "<ChromiumOptions at N>", N telling live sets apart.
  std::string to_string() const;

  // ---- plain fields ----
  // The WebSocket address to connect to directly; empty when there is none.
  std::string ws_address;
  // The configuration file the set was read from and belongs to (absolute
  // when named or when it is the working folder's "qz_configs.ini"; the
  // package default file otherwise); empty when reading was switched off.
  std::optional<std::string> ini_path;
  // The launch replaces the flags in "Local State" instead of merging.
  bool clear_file_flags = false;
  // Set by the launch when an argument sets the user agent.
  bool _ua_set = false;
  // Start from a fresh user-data folder.
  bool _new_env = false;
  // Dotted preference keys that the launch deletes from "Preferences".
  std::vector<std::string> _prefs_to_del;

 private:
  std::optional<std::string> _user_data_path;
  std::string _user = "Default";
  bool _is_headless = false;
  std::string _download_path = ".";
  std::optional<std::string> _tmp_path;
  std::vector<std::string> _arguments;
  std::string _browser_path;
  std::vector<std::string> _extensions;
  OptionEntries _prefs;
  OptionEntries _flags;
  std::string _address;
  std::string _load_mode = "normal";
  bool _system_user_path = false;
  bool _existing_only = false;
  std::optional<std::string> _proxy;
  OptionTimeouts _timeouts;
  std::optional<std::pair<int, int>> _auto_port;
  int _retry_times = 3;
  double _retry_interval = 2;
};

std::ostream& operator<<(std::ostream& out, const ChromiumOptions& options);

}  // namespace automation
