/*
 * Settles which browser an option set refers to and makes it reachable over DevTools.
 * handle_options turns the caller's argument into an option set, and run_browser then either talks
 * to a given WebSocket address or hands over to connect_browser. That one attaches when it must,
 * and otherwise builds the switches with get_launch_args, prepares the profile, starts the process
 * and polls with test_connect. The option set is the state shared by these steps: get_launch_args
 * writes the chosen profile folder back into it, so it has to run before the profile files are
 * written.
 */
#include "automation/launch/browser.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>

#include "automation/base/driver.h"
#include "automation/configs/chromium_options.h"
#include "automation/errors.h"
#include "automation/functions/settings.h"
#include "automation/functions/texts.h"
#include "automation/launch/browser_search.h"
#include "automation/launch/port_finder.h"
#include "automation/launch/profile_files.h"
#include "common/ascii.h"
#include "common/errors.h"
#include "common/json_text.h"
#include "http/client.h"
#include "os/fs.h"
#include "os/net.h"
#include "os/process.h"

namespace automation {

namespace fs = std::filesystem;

namespace {

// Compares with the portable condition instead of a raw number, so the system's own codes for a
// missing file match as well.
bool is_file_not_found(const fs::filesystem_error& e) {
  return e.code() == std::errc::no_such_file_or_directory;
}

// The absolute form of `p`: joined to the working folder, "." and empty parts
// dropped, ".." and links kept as they are, no trailing separator.
fs::path absolute_form(const fs::path& p) {
  // An empty path means the working folder; it is answered here so that fs::absolute is not asked
  // about an empty path.
  const fs::path joined = p.empty() ? fs::current_path() : fs::absolute(p);
  fs::path out = joined.root_path();
  for (const auto& part : joined.relative_path()) {
    // A trailing separator shows up as an empty last part, so "/a/./b/" has the parts "a", ".",
    // "b" and "" and comes out as "/a/b".
    if (part.empty() || part == ".") continue;
    out /= part;
  }
  return out;
}

struct Endpoint {
  std::string address;  // normalised "host:port", as errors show it
  std::string ip;
  std::string port;
};

// Drops an "http://" or "https://" prefix and reads the host "localhost" as
// 127.0.0.1; the address must then be exactly "host:port".
Endpoint normalise(std::string_view address) {
  std::string text(address);
  for (std::string_view scheme : {"http://", "https://"}) {
    if (text.starts_with(scheme)) {
      text.erase(0, scheme.size());
      break;
    }
  }
  const auto colon = text.find(':');
  if (colon == std::string::npos || text.find(':', colon + 1) != std::string::npos) {
    throw std::invalid_argument("the address '" + text + "' is not of the form host:port");
  }
  Endpoint e{.address = {}, .ip = text.substr(0, colon), .port = text.substr(colon + 1)};
  if (e.ip == "localhost") e.ip = "127.0.0.1";
  e.address = e.ip + ":" + e.port;
  return e;
}

// Whether removing `folder` would take the working folder, the home folder or
// the root with it.
bool holds_a_protected_folder(const fs::path& folder) {
  std::error_code ec;
  const fs::path target = fs::weakly_canonical(folder, ec);
  // In doubt the answer is true: a folder that cannot be resolved counts as protected, so it is
  // not deleted.
  if (ec || target.empty() || target == target.root_path()) return true;
  std::vector<fs::path> protected_folders = {fs::current_path(ec)};
  if (const char* home = std::getenv("HOME"); home && *home) protected_folders.emplace_back(home);
  for (const auto& p : protected_folders) {
    const fs::path canonical = fs::weakly_canonical(p, ec);
    if (ec) return true;
    // `target` is `canonical` or one of its parents.
    auto t = target.begin();
    auto c = canonical.begin();
    while (t != target.end() && c != canonical.end() && *t == *c) ++t, ++c;
    // Reaching the end of target means each of its parts matched. With the home folder /home/u,
    // the target /home is used up first and is protected, while /home/u/x still has "x" left and
    // is not.
    if (t == target.end()) return true;
  }
  return false;
}

// Starts a fresh profile in the private folder: the old one is removed with
// everything in it (links removed, never followed), errors ignored, and the
// folder is made again for this user only.
void renew_private_folder(const fs::path& folder) {
  // A protected folder is left untouched, and the launch then goes on with the profile already in
  // it.
  if (holds_a_protected_folder(folder)) return;
  try {
    os::remove_tree(folder);
  } catch (const std::exception&) {
    // What could not be removed stays; the launch goes on.
  }
  os::private_dir(folder);
}

// The port folder of the private user-data folder: the text after the last
// ":" of the address, "0" without an address.
std::string port_folder_name(const std::string& address) {
  if (address.empty()) return "0";
  const auto colon = address.rfind(':');
  std::string name = colon == std::string::npos ? address : address.substr(colon + 1);
  // The name becomes a single path component below "userData". Refusing "..", "/" and the empty
  // name keeps the later removal of this folder from reaching its parent or some other place.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    throw std::invalid_argument("the address '" + address + "' does not name a usable port");
  }
  return name;
}

}  // namespace

// Works in three steps: copy the caller's arguments, add a private profile folder if none was
// settled, then append the extension switches. It changes the option set (user-agent mark,
// user-data path) and creates the private folder on disk, so it is more than a query.
LaunchArgs get_launch_args(ChromiumOptions& opt) {
  const Texts& texts = Settings::_lang();
  const bool system_user_path = opt.system_user_path();
  LaunchArgs out;
  auto& result = out.result;
  // Keeps the first occurrence of a switch and drops exact repeats. Two switches with the same
  // name but different values both stay.
  const auto add = [&result](std::string s) {
    for (const auto& r : result) {
      if (r == s) return;
    }
    result.push_back(std::move(s));
  };

  for (const std::string& arg : opt.arguments()) {
    // These three are dropped because they are produced elsewhere: the port by _run_browser from
    // the address, the extension switches further down from the set's extension list. A copy left
    // here could contradict them.
    if (arg.starts_with("--disable-extensions-except=") || arg.starts_with("--load-extension=") ||
        arg.starts_with("--remote-debugging-port=")) {
      continue;
    }
    // With the system profile this branch is skipped: the argument passes through unchanged and
    // user_path stays system_profile.
    if (arg.starts_with("--user-data-dir") && !system_user_path) {
      // "--user-data-dir=" is 16 characters long, so "--user-data-dir=/tmp/p" yields "/tmp/p". A
      // switch without a value yields an empty text, which absolute_form turns into the working
      // folder.
      const fs::path folder = absolute_form(arg.size() > 16 ? arg.substr(16) : std::string());
      add("--user-data-dir=" + folder.string());
      out.user_path = {.kind = LaunchUserPath::Kind::given, .folder = folder};
      continue;
    }
    if (arg.starts_with("--user-agent=")) opt._ua_set = true;
    add(arg);
  }

  if (!out.user_path && !system_user_path) {
    const auto& tmp = opt.tmp_path();
    const fs::path base = tmp && !tmp->empty() ? fs::path(*tmp) : os::temp_dir() / "CorvanePage";
    const fs::path folder = absolute_form(base / "userData" / port_folder_name(opt.address()));
    os::private_dir(folder);
    out.user_path = {.kind = LaunchUserPath::Kind::private_folder, .folder = folder};
    // Recorded in the set so that later steps, which receive only the option set, work on the same
    // folder as the command line.
    opt.set_user_data_path(folder);
    add("--user-data-dir=" + folder.string());
  }

  const auto& extensions = opt.extensions();
  if (!extensions.empty()) {
    std::vector<fs::path> paths(extensions.begin(), extensions.end());
    std::vector<std::string> folders;
    for (std::size_t i = 0; i < paths.size(); ++i) {
      const fs::path& p = paths[i];
      const std::string absolute = absolute_form(p).string();
      // Tested before existence so that a packed extension file gets its own message, telling that
      // a folder is needed.
      if (fs::is_regular_file(p)) {
        throw std::invalid_argument(texts.join({texts.get(txt::PLUGIN_NEED_FOLDER), absolute}));
      }
      if (!fs::exists(p)) {
        throw common::file_not_found(
            texts.join({texts.get(txt::EXT_NOT_FOUND)}, {{"PATH", p.string()}}), p);
      }
      // Duplicates are found by absolute form, so "ext" and "./ext" count as one folder.
      bool seen = false;
      for (const auto& f : folders) seen = seen || f == absolute;
      if (!seen) folders.push_back(absolute);
    }
    std::string exts;
    // For the folders /a and /b this builds "/a,/b"; both switches below carry the same list.
    for (const auto& f : folders) exts += (exts.empty() ? "" : ",") + f;
    result.push_back("--disable-extensions-except=" + exts);
    result.push_back("--load-extension=" + exts);
  }
  return out;
}

int _run_browser(const std::string& port, const std::string& path,
                 const std::vector<std::string>& args) {
  std::error_code ec;
  const fs::path given(path);
  // The empty path is tested first and becomes plain "chrome"; a folder "/opt/x" becomes
  // "/opt/x/chrome". The error code only keeps the folder test from throwing.
  const std::string exe =
      path.empty() || fs::is_directory(given, ec) ? (given / "chrome").string() : path;
  std::vector<std::string> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(exe);
  argv.push_back("--remote-debugging-port=" + port);
  argv.insert(argv.end(), args.begin(), args.end());
  try {
    os::SpawnOptions options;
    options.discard_output = true;
    return os::spawn(argv, options);
  } catch (const fs::filesystem_error& e) {
    // Only a missing program is translated, because connect_browser reacts to exactly that case by
    // searching for another browser. Other failures, such as a denied permission, pass through
    // unchanged.
    if (!is_file_not_found(e)) throw;
    throw common::file_not_found(Settings::_lang().get(txt::BROWSER_NOT_FOUND), exe);
  }
}

bool test_connect(const std::string& ip, const std::string& port, std::string* last_failure) {
  using clock = std::chrono::steady_clock;
  // A steady clock, so setting the system time does not stretch or cut the wait. The deadline is
  // checked only between passes: a request already under way may run past it, and with a timeout
  // of zero no request is made at all.
  const auto deadline =
      clock::now() + std::chrono::duration_cast<clock::duration>(
                         std::chrono::duration<double>(Settings::browser_connect_timeout()));
  const std::string url = "http://" + ip + ":" + port + "/json";
  // Direct (no proxy from the environment) and without keeping connections.
  http::Session session;
  http::RequestOptions request;
  request.headers = {{"Connection", "close"}};
  request.connect_timeout = 10.0;
  request.read_timeout = 10.0;
  while (clock::now() < deadline) {
    bool failed = false;
    try {
      const http::Response response = session.get(url, request);
      const Json listing = common::parse_lenient(response.body);
      // Thrown only to reach the handler below, so an answer of the wrong shape counts as a failed
      // pass like a refused connection.
      if (!listing.is_array()) throw std::invalid_argument("not a listing");
      for (const Json& target : listing) {
        // A record without a type fails the pass; a type of another kind is no page.
        const Json& type = target.at("type");
        if (type == "page" || type == "webview") return true;
      }
      if (last_failure) *last_failure = "/json lists no page yet";
    } catch (const std::exception& error) {
      failed = true;
      if (last_failure) *last_failure = std::string("/json: ") + error.what();
    }
    if (failed) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return false;
}

bool connect_browser(ChromiumOptions& option) {
  const Endpoint endpoint = normalise(option.address());
  const std::string browser_path = option.browser_path();
  // Compared as text: any other spelling of this machine, such as its network name, counts as
  // remote and is never launched.
  const bool remote = endpoint.ip != "127.0.0.1";
  const bool using_port = port_is_using(endpoint.ip, std::string_view(endpoint.port));
  const Texts& texts = Settings::_lang();

  // A remote host, a port in use and an existing-only set can only be attached to. When that
  // fails, the code throws and never falls through to a launch. The tests below pick the error in
  // the same order.
  if (remote || using_port || option.is_existing_only()) {
    if (test_connect(endpoint.ip, endpoint.port)) return true;
    if (remote) throw BrowserConnectError({}, {{"ADDRESS", endpoint.address}});
    if (using_port) {
      // The port is passed twice because it fills two placeholders of the message; join would
      // refuse a message with more placeholders than values.
      throw BrowserConnectError(
          {texts.get(txt::BROWSER_CONNECT_ERR1_), endpoint.port, endpoint.port},
          {{"ADDRESS", endpoint.address}});
    }
    throw BrowserConnectError({texts.get(txt::BROWSER_CONNECT_ERR2)},
                              {{"ADDRESS", endpoint.address}});
  }

  const LaunchArgs launch = get_launch_args(option);
  // Only the folder made for the port is wiped, never one the caller named. This has to happen
  // before the profile files are written, or they would be deleted again.
  if (option._new_env && launch.user_path.kind == LaunchUserPath::Kind::private_folder) {
    renew_private_folder(launch.user_path.folder);
  }
  set_prefs(option);
  set_flags(option);

  int pid = 0;
  try {
    pid = _run_browser(endpoint.port, browser_path, launch.result);
  } catch (const fs::filesystem_error& e) {
    // A missing executable leads to one search of the machine and a second start with the same
    // switches. If that start fails too, its exception leaves this function.
    if (!is_file_not_found(e)) throw;
    const std::optional<std::string> found = get_chrome_path(option.ini_path);
    if (!found || found->empty()) {
      throw common::file_not_found(texts.get(txt::BROWSER_EXE_NOT_FOUND), browser_path);
    }
    pid = _run_browser(endpoint.port, *found, launch.result);
  }

  std::string last_failure;
  // False means launched here, not failure; failure is the exception below.
  if (test_connect(endpoint.ip, endpoint.port, &last_failure)) return false;
  // What the launcher saw, so that a failed launch tells why.
  std::string seen = "browser process " + std::to_string(pid) +
                     (os::is_alive(pid) ? " running" : " ended") + "; port " + endpoint.port;
  // Stays empty when the port text is no number or the lookup throws, so a problem while gathering
  // details does not replace the real error.
  std::optional<int> listener;
  try {
    listener = os::listening_pid(std::stoi(endpoint.port));
  } catch (const std::exception&) {
  }
  seen += port_is_using(endpoint.ip, std::string_view(endpoint.port))
              ? " accepts connections" +
                    (listener ? " (process " + std::to_string(*listener) + ")" : std::string())
              : " not listening";
  // Typical result: "browser process 4711 running; port 9222 not listening; /json: " followed by
  // the last error text. The last part is missing only when no pass was made.
  if (!last_failure.empty()) seen += "; " + last_failure;
  throw BrowserConnectError({}, {{"ADDRESS", endpoint.address},
                                 {"INFO", seen},
                                 {"TIP", texts.get(txt::BROWSER_CONNECT_ERR_INFO)}});
}

// ---- the option set and the browser behind it -----------------------------------

namespace {

// A browser id goes into a WebSocket address: only the characters browsers use.
bool plausible_id(const std::string& id) {
  if (id.empty()) return false;
  // The parameter is unsigned because isalnum is undefined for negative values, which a plain char
  // can hold for bytes above 127.
  return std::all_of(id.begin(), id.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '_' || c == '.';
  });
}

std::string last_segment(const std::string& url) {
  auto at = url.rfind('/');
  return at == std::string::npos ? url : url.substr(at + 1);
}

}  // namespace

std::string browser_id_from(const std::string& ws_url) {
  std::string id = last_segment(ws_url);
  if (!plausible_id(id)) {
    throw BrowserConnectError({Settings::_lang().get(txt::BROWSER_NOT_FOR_CONTROL)});
  }
  return id;
}

AddrOrOpts::AddrOrOpts(const ChromiumOptions& options)
    : value_(std::make_shared<ChromiumOptions>(options)) {}

std::shared_ptr<ChromiumOptions> handle_options(const AddrOrOpts& arg) {
  const auto& v = arg.value();
  // The two automatic-port branches differ on purpose. A set made here from
  // the configuration file keeps its automatic choice switched on (the
  // folder is set first, which switches it off, then it is switched on
  // again and the address written last), so the browser object deletes the
  // finder's folder when its connection ends. A set the caller handed in
  // ends with the choice off (address first, then the folder, which switches
  // it off): handed in again it keeps that address instead of choosing a new
  // port, and its folder is the caller's to keep.
  auto from_file = [](bool read_file) {
    auto opts = std::make_shared<ChromiumOptions>(read_file);
    if (auto scope = opts->is_auto_port()) {
      auto [port, folder] = PortFinder(opts->tmp_path()).get_port(*scope);
      opts->set_user_data_path(folder);
      opts->auto_port(true, *scope);
      opts->_set_address("127.0.0.1:" + std::to_string(port));
    }
    return opts;
  };
  if (std::holds_alternative<std::monostate>(v)) return from_file(true);
  if (std::holds_alternative<AddrOrOpts::Defaults>(v)) return from_file(false);
  if (auto* opts = std::get_if<std::shared_ptr<ChromiumOptions>>(&v)) {
    // A null pointer is treated like no argument at all.
    if (!*opts) return from_file(true);
    if (auto scope = (*opts)->is_auto_port()) {
      auto [port, folder] = PortFinder((*opts)->tmp_path()).get_port(*scope);
      (*opts)->_set_address("127.0.0.1:" + std::to_string(port));
      (*opts)->set_user_data_path(folder);
    }
    return *opts;
  }
  common::Value current;
  if (auto* text = std::get_if<std::string>(&v)) {
    if (text->empty()) return from_file(true);
    if (text->find(':') != std::string::npos) {
      auto opts = std::make_shared<ChromiumOptions>();
      opts->set_address(*text);
      return opts;
    }
    current = *text;
  } else {
    int port = std::get<int>(v);
    // Port 0 means no choice was made, as do no argument and an empty text.
    if (port == 0) return from_file(true);
    auto opts = std::make_shared<ChromiumOptions>();
    opts->set_local_port(port);
    return opts;
  }
  const Texts& t = Settings::_lang();
  throw std::invalid_argument(
      t.join({t.get(txt::INCORRECT_VAL_), "addr_or_opts"},
             {{"ALLOW_TYPE", t.get(txt::IP_OR_OPTIONS)}, {"CURR_VAL", current}}));
}

BrowserFacts run_browser(ChromiumOptions& options) {
  BrowserFacts facts;
  const Texts& t = Settings::_lang();
  if (!options.ws_address.empty()) {
    auto driver = Driver::create("", options.ws_address);
    // Stops the temporary driver however the block is left, by return, by exception or at its end,
    // before the HTTP request further down.
    struct Stop {
      std::shared_ptr<Driver>& d;
      ~Stop() { d->stop(); }
    } stop{driver};
    Json targets = driver->run("Target.getTargets");
    if (targets.contains("error")) {
      throw BrowserConnectError({t.get(txt::BROWSER_CONNECT_ERR2)},
                                {{"INFO", common::Value(targets["error"])}});
    }
    const Json& infos = targets.value("targetInfos", Json::array());
    // The first target supplies the browser id, so an empty list or a first target without a
    // context id cannot be used.
    if (infos.empty() || !infos[0].contains("browserContextId")) {
      throw BrowserConnectError({t.get(txt::BROWSER_CONNECT_ERR2)},
                                {{"ADDRESS", options.ws_address}});
    }
    facts.browser_id = infos[0]["browserContextId"].get<std::string>();
    Json version = driver->run("Browser.getVersion");
    facts.is_headless =
        common::ascii_lower(version.value("userAgent", "")).find("headless") != std::string::npos;
    // An address that does not point at the browser endpoint is used by WebSocket alone, so the
    // HTTP interface is not asked.
    if (options.ws_address.find("devtools/browser") == std::string::npos) {
      facts.is_exists = true;
      facts.ws_only = true;
      return facts;
    }
    facts.is_exists = true;
  } else {
    facts.is_exists = connect_browser(options);
  }

  const bool has_ws = !options.ws_address.empty();
  Json info;
  try {
    auto reply = BrowserDriver::get("http://" + options.address() + "/json/version", 2.0);
    if (reply.status >= 400) throw std::runtime_error("status");
    info = Json::parse(reply.body);
  } catch (const std::exception&) {
    // With a WebSocket address the HTTP interface is optional and its failure only sets ws_only.
    // Without one, this reply is the sole source of the id, so failure is final.
    if (!has_ws) throw BrowserConnectError({t.get(txt::BROWSER_CONNECT_ERR2)});
    facts.ws_only = true;
    return facts;
  }
  // For a WebSocket address the id and headless flag are already known; the reply merely showed
  // that HTTP works too.
  if (!has_ws) {
    if (!info.is_object() || !info.contains("webSocketDebuggerUrl") ||
        !info.contains("User-Agent") || !info["webSocketDebuggerUrl"].is_string()) {
      throw BrowserConnectError({t.get(txt::BROWSER_NOT_FOR_CONTROL)});
    }
    facts.browser_id = browser_id_from(info["webSocketDebuggerUrl"].get<std::string>());
    facts.is_headless =
        common::ascii_lower(info["User-Agent"].get<std::string>()).find("headless") !=
        std::string::npos;
  }
  return facts;
}

}  // namespace automation
