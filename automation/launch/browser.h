// Bringing a browser up for the browser object: attaching to one that already
// serves DevTools at the option set's address, or preparing a profile and
// starting a new browser process with remote debugging on that port.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace automation {

class ChromiumOptions;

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
// and format problems are never thrown.
bool test_connect(const std::string& ip, const std::string& port);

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
