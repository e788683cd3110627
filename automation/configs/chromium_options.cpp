/*
 * Fills a set of browser launch options from configuration sections, lets callers change it
 * through chained setters, and writes it back as items of those sections. The constructor goes
 * through small typed readers, then replays the stored folder and profile arguments through the
 * setters so that the matching fields agree with the argument list. The command-line switches end
 * in set_argument, which drops earlier entries of the same name before it adds one. Address,
 * WebSocket address and automatic port range are tied together: setting one clears or replaces the
 * others, so the order of such calls decides the result.
 */
#include "automation/configs/chromium_options.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "automation/functions/settings.h"
#include "automation/functions/texts.h"
#include "automation/functions/texts_keys.h"
#include "common/ascii.h"
#include "common/errors.h"

namespace automation {

namespace fs = std::filesystem;
using common::Value;

namespace {

bool starts_with(std::string_view s, std::string_view prefix) {
  // substr shortens its count to what is there, so a text shorter than the prefix compares unequal
  // instead of throwing.
  return s.substr(0, prefix.size()) == prefix;
}

// ---- what a configuration item may hold for each field ----
// A none value counts as a missing item throughout.

const Value* item(const Value& section, const char* key) {
  const Value* v = section.find(Value(key));
  // Null tells the readers below to use their fallback. A result is only used while the section it
  // was looked up in is still alive.
  return v && !v->is_none() ? v : nullptr;
}

// The noreturn mark matters: whole_item and port_range_item end in this call and have no return
// after it. The text reads like "chromium_options.arguments must be a list, not ...", ending in
// the repr of the value.
[[noreturn]] void wrong_kind(std::string_view section, const char* key, const char* want,
                             const Value& v) {
  throw common::TypeError(std::string(section) + "." + key + " must be " + want + ", not " +
                          common::repr(v));
}

// Accepts a value of whatever kind and takes its text form, so a number stored as an address does
// not fail. An empty text that is present is returned as it is; the fallback is for missing items
// only.
std::string text_item(const Value& section, const char* key, std::string fallback) {
  const Value* v = item(section, key);
  return v ? common::str(*v) : fallback;
}

std::vector<std::string> text_list_item(const Value& section, const char* key) {
  std::vector<std::string> out;
  const Value* v = item(section, key);
  if (!v) return out;
  // A single text is refused rather than taken as a list of one or split up; only the elements are
  // turned into text.
  if (!v->is_sequence()) wrong_kind("chromium_options", key, "a list", *v);
  for (const auto& e : v->items()) out.push_back(common::str(e));
  return out;
}

OptionEntries entries_item(const Value& section, const char* key) {
  OptionEntries out;
  const Value* v = item(section, key);
  if (!v) return out;
  if (!v->is_dict()) wrong_kind("chromium_options", key, "a mapping", *v);
  // Keys become text, but values keep their kind, so a number or a bool set as a preference is
  // handed on to save as that kind.
  for (const auto& [k, val] : v->entries()) out.emplace_back(common::str(k), val);
  return out;
}

bool flag_item(const Value& section, const char* key) {
  const Value* v = item(section, key);
  // Goes by the truth of the value and raises no wrong_kind error; a missing item counts as false.
  return v && static_cast<bool>(*v);
}

double number_item(std::string_view section_name, const Value& section, const char* key,
                   double fallback) {
  const Value* v = item(section, key);
  if (!v) return fallback;
  if (!v->is_number() && !v->is_bool()) wrong_kind(section_name, key, "a number", *v);
  return v->as_double();
}

int whole_item(std::string_view section_name, const Value& section, const char* key, int fallback) {
  const Value* v = item(section, key);
  if (!v) return fallback;
  if (v->is_int() || v->is_bool()) return static_cast<int>(v->as_int());
  // A real is accepted when it has no fraction: 3.0 gives 3, while 3.5 goes on to the error. NaN
  // is unequal to itself and ends there too.
  if (v->is_real() && std::floor(v->as_double()) == v->as_double())
    return static_cast<int>(v->as_double());
  wrong_kind(section_name, key, "a whole number", *v);
}

std::optional<std::pair<int, int>> port_range_item(const Value& section) {
  const Value* v = item(section, "auto_port");
  // Whatever counts as false, such as false itself or 0, means that automatic choice is off. This
  // has to come before the bool test, which can then take a bool to be true.
  if (!v || !*v) return std::nullopt;
  // The same range that auto_port uses when it is called without a scope; the two have to be
  // changed together.
  if (v->is_bool()) return std::pair{9600, 59600};
  // Both elements must be whole-number values: a pair such as (9600, 9700) is taken, while a list
  // of three or a pair holding a text ends in the error.
  if (v->is_sequence() && v->items().size() == 2 && v->items()[0].is_int() &&
      v->items()[1].is_int())
    return std::pair{static_cast<int>(v->items()[0].as_int()),
                     static_cast<int>(v->items()[1].as_int())};
  wrong_kind("chromium_options", "auto_port", "False or a pair of port numbers", *v);
}

// Whole seconds are written as whole numbers, as the built-in table has them.
Value number_value(double d) {
  // Below 2^53 a whole double converts to an integer exactly, so 10.0 becomes 10 and 2.5 stays a
  // real. Infinity passes the floor test but not the size test, and so also stays a real.
  if (std::floor(d) == d && std::fabs(d) < 9007199254740992.0)
    return Value(static_cast<std::int64_t>(d));
  return Value(d);
}

Value text_list_value(const std::vector<std::string>& list) {
  Value::Items items(list.begin(), list.end());
  return Value::list(std::move(items));
}

// The counterpart of entries_item: order and value kinds are kept when the entries go back into a
// mapping.
Value entries_value(const OptionEntries& entries) {
  Value::Entries out;
  for (const auto& [k, v] : entries) out.emplace_back(Value(k), v);
  return Value::dict(std::move(out));
}

// A user name and password before the host ("user:pass@host.example"): a ":",
// later an "@", later a ".", all on one line.
bool has_credentials(std::string_view proxy) {
  std::size_t start = 0;
  while (start <= proxy.size()) {
    const std::size_t end = std::min(proxy.find('\n', start), proxy.size());
    const std::string_view line = proxy.substr(start, end - start);
    const auto colon = line.find(':');
    if (colon != std::string_view::npos) {
      const auto at = line.find('@', colon + 1);
      if (at != std::string_view::npos && line.find('.', at + 1) != std::string_view::npos)
        return true;
    }
    // Steps past the line break. On the last line `end` is the size, so `start` becomes one more
    // than the size and the loop stops; an empty text takes one round.
    start = end + 1;
  }
  return false;
}

}  // namespace

ChromiumOptions::ChromiumOptions(bool read_file, std::optional<fs::path> ini_path_arg) {
  // Besides the manager, load_source hands back the path in use, if there is one. It is remembered
  // in ini_path because save passes that on to save_target; with reading switched off and no path
  // it stays unset.
  auto [om, given] = load_source(read_file, ini_path_arg);
  if (given)
    ini_path = given->string();
  else if (read_file)
    ini_path = OptionsManager::package_default_path().string();

  const Value options = om.chromium_options();
  const Value paths = om.paths();
  {
    const Value* v = item(paths, "download_path");
    // An empty text counts as missing for both paths: the download path becomes "." and the
    // temporary path stays unset, which save writes as an empty text again.
    _download_path = v && *v ? common::str(*v) : ".";
    v = item(paths, "tmp_path");
    if (v && *v) _tmp_path = common::str(*v);
  }
  _arguments = text_list_item(options, "arguments");
  _browser_path = text_item(options, "browser_path", "");
  _extensions = text_list_item(options, "extensions");
  _prefs = entries_item(options, "prefs");
  _flags = entries_item(options, "flags");
  _address = text_item(options, "address", "");
  _load_mode = text_item(options, "load_mode", "normal");
  _system_user_path = flag_item(options, "system_user_path");
  _existing_only = flag_item(options, "existing_only");
  _new_env = flag_item(options, "new_env");

  // The list was assigned directly and did not pass through set_argument, so the headless field
  // has to be derived here. The prefix test catches both the bare switch and "--headless=new".
  for (const auto& arg : _arguments)
    if (starts_with(arg, "--headless")) {
      _is_headless = true;
      break;
    }

  const Value proxies = om.proxies();
  // A non-empty "http" entry wins; otherwise "https" is taken, even when it is empty. Only the
  // field is filled, since a stored "--proxy-server" argument is already in the list.
  if (const Value* http = item(proxies, "http"); http && *http)
    _proxy = common::str(*http);
  else if (const Value* https = item(proxies, "https"))
    _proxy = common::str(*https);

  // The folder and the profile travel inside the arguments; the setters move
  // each applied one to the end of the list, which this scan does not see.
  const std::vector<std::string> arguments = _arguments;
  bool have_folder = false, have_user = false;
  for (const auto& arg : arguments) {
    if (starts_with(arg, "--user-data-dir=")) {
      // 16 is the length of "--user-data-dir=", and 20 below is that of "--profile-directory=".
      // Going through the setters fills _user_data_path and _user, which are not read from items
      // of their own.
      set_user_data_path(arg.substr(16));
      have_folder = true;
    } else if (starts_with(arg, "--profile-directory=")) {
      set_user(arg.substr(20));
      have_user = true;
    }
    // With the folder "a", then a profile, then the folder "b", the scan stops at the profile.
    // Setting "a" has already removed both folder entries and added "a" again, so "a" remains.
    if (have_folder && have_user) break;
  }

  const Value timeouts = om.timeouts();
  // A missing key is an error, whereas a key that is present with a none value passes this check
  // and gets the fallback given to number_item below.
  for (const char* key : {"base", "page_load", "script"})
    if (!timeouts.find(Value(key))) throw common::KeyError(common::repr(Value(key)));
  _timeouts.base = number_item("timeouts", timeouts, "base", 10);
  _timeouts.page_load = number_item("timeouts", timeouts, "page_load", 30);
  _timeouts.script = number_item("timeouts", timeouts, "script", 30);

  // After the scan above: a stored range survives a "--user-data-dir=" argument.
  _auto_port = port_range_item(options);

  const Value others = om.others();
  // Unlike the timeouts, these two items may be absent and then take the fallbacks.
  _retry_times = whole_item("others", others, "retry_times", 3);
  _retry_interval = number_item("others", others, "retry_interval", 2);
}

std::string ChromiumOptions::save(const std::optional<IniTarget>& path) {
  auto [target, om] = save_target(path, ini_path);

  // There is one proxy for both schemes: the same text goes to "http" and "https", replacing
  // differing entries, and an unset proxy is written as an empty text.
  const std::string proxy = _proxy ? *_proxy : std::string();
  // The items are first set on the manager, and the save call after the chain writes them out. The
  // user-data folder, the cache folder and the headless state travel only inside "arguments". The
  // WebSocket address, the keys queued in _prefs_to_del and the clear_file_flags request are not
  // stored at all.
  om.set_item("chromium_options", "address", _address)
      .set_item("chromium_options", "browser_path", _browser_path)
      .set_item("chromium_options", "arguments", text_list_value(_arguments))
      .set_item("chromium_options", "extensions", text_list_value(_extensions))
      .set_item("chromium_options", "user", _user)
      .set_item("chromium_options", "load_mode", _load_mode)
      .set_item("chromium_options", "auto_port",
                _auto_port ? Value::tuple({_auto_port->first, _auto_port->second}) : Value(false))
      .set_item("chromium_options", "system_user_path", _system_user_path)
      .set_item("chromium_options", "existing_only", _existing_only)
      .set_item("chromium_options", "flags", entries_value(_flags))
      .set_item("chromium_options", "new_env", _new_env)
      .set_item("proxies", "http", proxy)
      .set_item("proxies", "https", proxy)
      .set_item("paths", "download_path", _download_path)
      .set_item("paths", "tmp_path", _tmp_path ? *_tmp_path : std::string())
      .set_item("timeouts", "base", number_value(_timeouts.base))
      .set_item("timeouts", "page_load", number_value(_timeouts.page_load))
      .set_item("timeouts", "script", number_value(_timeouts.script))
      .set_item("others", "retry_times", _retry_times)
      .set_item("others", "retry_interval", number_value(_retry_interval))
      .set_item("chromium_options", "prefs", entries_value(_prefs));
  om.save(IniTarget(target));
  return target.string();
}

std::string ChromiumOptions::save_to_default() { return save(IniTarget::package_default()); }

// ---- command-line arguments ----

ChromiumOptions& ChromiumOptions::remove_argument(std::string_view value) {
  // The "=" keeps longer names apart: removing "--proxy" leaves "--proxy-server=x" alone, while
  // "--proxy" and "--proxy=x" both go. A name that is not in the list changes nothing.
  const std::string with_value = std::string(value) + "=";
  std::erase_if(_arguments,
                [&](const std::string& a) { return a == value || starts_with(a, with_value); });
  return *this;
}

ChromiumOptions& ChromiumOptions::set_argument(std::string_view arg, const Value& value) {
  // Removal comes first on every path, so a repeated call leaves one entry, and that entry moves
  // to the end of the list.
  remove_argument(arg);
  // Only the bool false means removal. The number 0 is an ordinary value and adds "arg=0".
  if (value.is_bool() && !value.as_bool()) {
    if (arg == "--headless") _is_headless = false;
    return *this;
  }
  // The switch is not stored bare: with no value it becomes "--headless=new". Each branch also
  // sets _is_headless, so changes made through this method keep the field in step with the list.
  if (arg == "--headless") {
    if (value.is_text() && value.as_text() == "false") {
      _is_headless = false;
    } else {
      _arguments.push_back("--headless=" +
                           (value.is_none() ? std::string("new") : common::str(value)));
      _is_headless = true;
    }
    return *this;
  }
  _arguments.push_back(value.is_none() ? std::string(arg)
                                       : std::string(arg) + "=" + common::str(value));
  return *this;
}

ChromiumOptions& ChromiumOptions::clear_arguments() {
  _arguments = {};
  return *this;
}

ChromiumOptions& ChromiumOptions::headless(bool on_off) {
  return on_off ? set_argument("--headless", "new") : set_argument("--headless", false);
}

ChromiumOptions& ChromiumOptions::no_imgs(bool on_off) {
  // The whole text, second "=" included, serves as the argument's name. Switching off therefore
  // removes just this entry and leaves other "--blink-settings=" entries in place.
  return on_off ? set_argument("--blink-settings=imagesEnabled=false")
                : set_argument("--blink-settings=imagesEnabled=false", false);
}

ChromiumOptions& ChromiumOptions::no_js(bool on_off) {
  return on_off ? set_argument("--disable-javascript")
                : set_argument("--disable-javascript", false);
}

ChromiumOptions& ChromiumOptions::mute(bool on_off) {
  return on_off ? set_argument("--mute-audio") : set_argument("--mute-audio", false);
}

ChromiumOptions& ChromiumOptions::incognito(bool on_off) {
  // Chromium-based browsers differ in the name of the private mode switch, so both are added and
  // removed together.
  if (on_off) return set_argument("--incognito").set_argument("--inprivate");
  return set_argument("--incognito", false).set_argument("--inprivate", false);
}

ChromiumOptions& ChromiumOptions::ignore_certificate_errors(bool on_off) {
  return on_off ? set_argument("--ignore-certificate-errors")
                : set_argument("--ignore-certificate-errors", false);
}

ChromiumOptions& ChromiumOptions::set_user_agent(std::string_view user_agent) {
  return set_argument("--user-agent", user_agent);
}

ChromiumOptions& ChromiumOptions::set_proxy(std::string_view proxy) {
  const auto& lang = Settings::_lang();
  if (has_credentials(proxy)) std::cout << lang.get(txt::UNSUPPORTED_USER_PROXY) << std::endl;
  if (starts_with(common::ascii_lower(proxy), "socks"))
    std::cout << lang.get(txt::UNSUPPORTED_SOCKS_PROXY) << std::endl;
  _proxy = std::string(proxy);
  return set_argument("--proxy-server", proxy);
}

// ---- profile, folders and paths ----

ChromiumOptions& ChromiumOptions::set_user(std::string_view user) {
  set_argument("--profile-directory", user);
  _user = std::string(user);
  return *this;
}

ChromiumOptions& ChromiumOptions::set_user_data_path(const fs::path& path) {
  const std::string text = path.string();
  set_argument("--user-data-dir", text);
  _user_data_path = text;
  // A fixed folder and automatic port choice exclude each other, and the later call decides.
  // auto_port called after this switches the range on again but leaves the folder and its argument
  // in place.
  _auto_port.reset();
  return *this;
}

ChromiumOptions& ChromiumOptions::set_cache_path(const fs::path& path) {
  // There is no field for this folder; the argument is the only place that holds it.
  return set_argument("--disk-cache-dir", path.string());
}

ChromiumOptions& ChromiumOptions::set_browser_path(const fs::path& path) {
  _browser_path = path.string();
  return *this;
}

ChromiumOptions& ChromiumOptions::set_download_path(const std::optional<fs::path>& path) {
  _download_path = path ? path->string() : ".";
  return *this;
}

ChromiumOptions& ChromiumOptions::set_tmp_path(const fs::path& path) {
  _tmp_path = path.string();
  return *this;
}

ChromiumOptions& ChromiumOptions::use_system_user_path(bool on_off) {
  _system_user_path = on_off;
  return *this;
}

ChromiumOptions& ChromiumOptions::set_paths(const SetPathsArgs& paths) {
  // The order settles conflicts: when both a local port and an address are given, the address
  // comes later and wins. The port, the address and the user-data folder each switch automatic
  // port choice off.
  if (paths.browser_path) set_browser_path(*paths.browser_path);
  if (paths.local_port) set_local_port(*paths.local_port);
  if (paths.address) set_address(*paths.address);
  if (paths.download_path) set_download_path(*paths.download_path);
  if (paths.user_data_path) set_user_data_path(*paths.user_data_path);
  if (paths.cache_path) set_cache_path(*paths.cache_path);
  return *this;
}

// ---- extensions, preferences and flags ----

ChromiumOptions& ChromiumOptions::add_extension(const fs::path& path) {
  _extensions.push_back(path.string());
  return *this;
}

ChromiumOptions& ChromiumOptions::remove_extensions() {
  _extensions = {};
  return *this;
}

namespace {

// A key that is already there keeps its position and gets the new value, so the order handed to
// save does not change; a new key goes to the end.
void put_entry(OptionEntries& entries, std::string_view key, Value value) {
  for (auto& [k, v] : entries)
    if (k == key) {
      v = std::move(value);
      return;
    }
  entries.emplace_back(std::string(key), std::move(value));
}

void erase_entry(OptionEntries& entries, std::string_view key) {
  // Removes every entry with this key, should the list hold repeats; an absent key is no error.
  std::erase_if(entries, [&](const auto& kv) { return kv.first == key; });
}

}  // namespace

ChromiumOptions& ChromiumOptions::set_pref(std::string_view arg, Value value) {
  put_entry(_prefs, arg, std::move(value));
  return *this;
}

ChromiumOptions& ChromiumOptions::remove_pref(std::string_view arg) {
  erase_entry(_prefs, arg);
  return *this;
}

ChromiumOptions& ChromiumOptions::remove_pref_from_file(std::string_view arg) {
  // Only queues the key: an entry of that name in _prefs stays, and clear_prefs does not empty
  // this queue.
  _prefs_to_del.emplace_back(arg);
  return *this;
}

ChromiumOptions& ChromiumOptions::clear_prefs() {
  _prefs = {};
  return *this;
}

ChromiumOptions& ChromiumOptions::set_flag(std::string_view flag, Value value) {
  // Only the bool false removes a flag; 0 or an empty text is stored as the flag's value.
  if (value.is_bool() && !value.as_bool())
    erase_entry(_flags, flag);
  else
    put_entry(_flags, flag, std::move(value));
  return *this;
}

ChromiumOptions& ChromiumOptions::clear_flags() {
  _flags = {};
  return *this;
}

ChromiumOptions& ChromiumOptions::clear_flags_in_file() {
  clear_file_flags = true;
  return *this;
}

// ---- address and port ----

namespace {

// "localhost" becomes 127.0.0.1 where it is the whole host (after an optional
// "<scheme>://", up to the port or path); "mylocalhost.lan" stays as it is.
std::string local_host_as_ip(std::string address) {
  const auto scheme = address.find("://");
  const std::size_t host = scheme == std::string::npos ? 0 : scheme + 3;
  const std::size_t end = std::min(address.find_first_of(":/?#", host), address.size());
  if (std::string_view(address).substr(host, end - host) == "localhost")
    address.replace(host, end - host, "127.0.0.1");
  return address;
}

}  // namespace

ChromiumOptions& ChromiumOptions::set_address(std::string_view address) {
  std::string a = local_host_as_ip(std::string(address));
  // Cleared first, so that an earlier WebSocket address does not outlive a change to a plain one.
  ws_address.clear();
  if (starts_with(a, "http://")) {
    a.erase(0, 7);
  } else if (starts_with(a, "https://")) {
    a.erase(0, 8);
  } else if (starts_with(a, "ws:") || starts_with(a, "wss:")) {
    ws_address = a;
    // The network location: between "//" and the next "/".
    const auto slashes = a.find("//");
    // Without "//" there is no host to take, so the address becomes empty while ws_address keeps
    // the text.
    if (slashes == std::string::npos) {
      a.clear();
    } else {
      const auto rest = a.substr(slashes + 2);
      a = rest.substr(0, rest.find_first_of("/?#"));
    }
  }
  _address = std::move(a);
  _auto_port.reset();
  return *this;
}

ChromiumOptions& ChromiumOptions::set_local_port(int port) {
  // The temporary text lives until the call returns, and the overload copies the digits into
  // _address.
  return set_local_port(std::string_view(std::to_string(port)));
}

ChromiumOptions& ChromiumOptions::set_local_port(std::string_view port) {
  // The host is fixed to the local machine. The old WebSocket address goes as well, since it may
  // name another endpoint.
  _address = "127.0.0.1:" + std::string(port);
  _auto_port.reset();
  ws_address.clear();
  return *this;
}

ChromiumOptions& ChromiumOptions::auto_port(bool on_off, std::optional<std::pair<int, int>> scope) {
  if (on_off)
    _auto_port = scope ? *scope : std::pair{9600, 59600};
  else
    _auto_port.reset();
  // Emptied when switching off too, so an address for the set has to be given after this call, not
  // before it.
  _address.clear();
  ws_address.clear();
  return *this;
}

// ---- behaviour ----

ChromiumOptions& ChromiumOptions::existing_only(bool on_off) {
  _existing_only = on_off;
  return *this;
}

ChromiumOptions& ChromiumOptions::new_env(bool on_off) {
  _new_env = on_off;
  return *this;
}

ChromiumOptions& ChromiumOptions::set_load_mode(std::string_view value) {
  // The comparison and the stored mode use the lower-case form, so "Eager" is stored as "eager",
  // while the error shows the text as given. A refused value leaves the old mode in place.
  const std::string mode = common::ascii_lower(value);
  if (mode != "normal" && mode != "eager" && mode != "none") {
    const auto& lang = Settings::_lang();
    throw std::invalid_argument(
        lang.join({lang.get(txt::INCORRECT_VAL_), "value"},
                  {{"ALLOW_VAL", "'normal', 'eager', 'none'"}, {"CURR_VAL", std::string(value)}}));
  }
  _load_mode = mode;
  return *this;
}

ChromiumOptions& ChromiumOptions::set_timeouts(const SetTimeoutsArgs& timeouts) {
  // The tests ask whether a value was given, not whether it is non-zero, so a timeout of 0 is
  // applied; set_retry treats its two arguments the same way.
  if (timeouts.base) _timeouts.base = *timeouts.base;
  if (timeouts.page_load) _timeouts.page_load = *timeouts.page_load;
  if (timeouts.script) _timeouts.script = *timeouts.script;
  return *this;
}

ChromiumOptions& ChromiumOptions::set_retry(std::optional<int> times,
                                            std::optional<double> interval) {
  if (times) _retry_times = *times;
  if (interval) _retry_interval = *interval;
  return *this;
}

std::string ChromiumOptions::to_string() const {
  return "<ChromiumOptions at " + std::to_string(reinterpret_cast<std::uintptr_t>(this)) + ">";
}

std::ostream& operator<<(std::ostream& out, const ChromiumOptions& options) {
  return out << options.to_string();
}

}  // namespace automation
