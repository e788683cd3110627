// Bringing a browser up for the browser object: settling the option set that
// the caller's argument leads to, attaching to a browser that already serves
// DevTools at its address, or preparing a profile and starting a new browser
// process with remote debugging on that port.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace automation {

class ChromiumOptions;

// What a browser object is made from: nothing (the option set read from the
// configuration file), `AddrOrOpts::defaults()` (the built-in defaults, no
// file), an option set (used itself, and possibly changed), an address text
// ("127.0.0.1:9222", "localhost:9222", "http://...", "ws://...") or a local
// port number.
class AddrOrOpts {
 public:
  struct Defaults {};
  using Value =
      std::variant<std::monostate, Defaults, std::shared_ptr<ChromiumOptions>, std::string, int>;

  AddrOrOpts() = default;
  AddrOrOpts(std::shared_ptr<ChromiumOptions> options) : value_(std::move(options)) {}
  // A copy of `options`; changes made while connecting do not reach the caller's.
  AddrOrOpts(const ChromiumOptions& options);
  AddrOrOpts(std::string address) : value_(std::move(address)) {}
  AddrOrOpts(const char* address) : value_(std::string(address)) {}
  AddrOrOpts(int port) : value_(port) {}
  AddrOrOpts(bool) = delete;  // a truth value names no browser
  static AddrOrOpts defaults() {
    AddrOrOpts a;
    a.value_ = Defaults{};
    return a;
  }

  const Value& value() const { return value_; }

 private:
  Value value_;
};

// The option set that `arg` leads to: a new one for nothing, a text or a
// port; the given set itself otherwise. An automatic port is chosen here (see
// the option set's `auto_port`). A text without ":" throws
// std::invalid_argument.
std::shared_ptr<ChromiumOptions> handle_options(const AddrOrOpts& arg);

// What connecting to a browser learnt about it.
struct BrowserFacts {
  bool is_headless = false;  // its user agent says "headless"
  std::string browser_id;
  bool is_exists = false;  // it was running already (false: this call launched it)
  bool ws_only = false;    // reachable only by its WebSocket address
};

// Attaches to the browser at the set's address or launches it there; throws
// BrowserConnectError when none can be reached or taken over.
BrowserFacts run_browser(ChromiumOptions& options);

// The browser id at the end of a browser's "webSocketDebuggerUrl";
// BrowserConnectError (BROWSER_NOT_FOR_CONTROL) when it is not made of the
// characters browser ids use, since it goes into a WebSocket address.
std::string browser_id_from(const std::string& ws_url);

// The user-data folder of one launch, as `get_launch_args` settled it.
struct LaunchUserPath {
  enum class Kind {
    // The browser's own default profile is used; there is no folder of ours.
    system_profile,
    // The option set's arguments named the folder; it belongs to the caller.
    given,
    // The private folder made for the debugging port; a fresh environment
    // may remove it.
    private_folder,
  };
  Kind kind = Kind::system_profile;
  // Absolute; empty for the system profile.
  std::filesystem::path folder;

  explicit operator bool() const { return kind != Kind::system_profile; }
};

// The switches of a browser's command line and its user-data folder.
struct LaunchArgs {
  // Each switch once, in the order first met, the extension switches last.
  std::vector<std::string> result;
  LaunchUserPath user_path;
};

// Attaches to or launches the browser of `option`; returns true when a browser
// was already serving the address and was attached, false when this call
// started it. Either way a page target is listed at "/json" when it returns.
//
// It only attaches when, tested in this order, the host is not 127.0.0.1
// ("localhost" counts as 127.0.0.1), something accepts a connection on the
// port, or the set is existing-only; otherwise it settles the command line and
// the user-data folder, removes a private folder when a fresh environment is
// asked for, writes the profile files and starts the browser. A browser that
// cannot be reached throws BrowserConnectError; a browser executable that
// cannot be found throws a file-not-found std::filesystem::filesystem_error;
// an address that is not "host:port" throws std::invalid_argument.
bool connect_browser(ChromiumOptions& option);

// Polls "http://<ip>:<port>/json" until it lists a "page" or "webview" target
// (true) or `Settings::browser_connect_timeout()` has passed (false). Network
// and format problems are never thrown; the last one is kept in `last_failure` when
// given.
bool test_connect(const std::string& ip, const std::string& port,
                  std::string* last_failure = nullptr);

// Starts the browser `path` (a folder means the program "chrome" inside it)
// with "--remote-debugging-port=<port>" and `args`, from an argument list and
// without a shell, its output discarded; returns its process id without
// waiting for it. A missing program throws a file-not-found
// std::filesystem::filesystem_error.
int _run_browser(const std::string& port, const std::string& path,
                 const std::vector<std::string>& args);

// Turns the option set into the browser's switches and settles its user-data
// folder: without one named in its arguments (and without the system profile)
// a private folder per debugging port is made under the option set's
// `tmp_path`, or "CorvanePage" in the temporary folder, and recorded in the
// option set. Extension folders become the two extension switches; an
// extension that is a file throws std::invalid_argument, a missing one a
// file-not-found std::filesystem::filesystem_error.
LaunchArgs get_launch_args(ChromiumOptions& opt);

}  // namespace automation
