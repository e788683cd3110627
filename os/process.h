// Starting, watching and ending processes, without a command shell.
//
// Children started here are reaped without a SIGCHLD handler and without a
// background thread: every `spawn` and every `is_alive` first collects those
// of our own children that have ended (never another library's children),
// and `wait_for_exit` waits for one of them.
#pragma once

#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace os {

struct SpawnOptions {
  // Standard output and error go to the null device; otherwise they are ours.
  bool discard_output = true;
  // The child leads a process group of its own (its id is the child's id),
  // so that `kill_group` reaches it and everything it starts.
  bool new_process_group = false;
  // Started through an intermediate process that exits at once, so that the
  // program outlives us and is not our child: we never reap it.
  bool detach = false;
  // The child gets SIGKILL when the thread that started it ends (the whole
  // process ending included). Ignored with `detach`.
  bool die_with_parent = false;
  // The child's working folder; a relative argv[0] is taken from there.
  std::optional<std::filesystem::path> working_dir = std::nullopt;
};

// Starts argv[0] with the arguments argv[1...] and returns its process id
// without waiting for it. argv[0] is a path, or a bare name looked up on PATH.
// Throws std::filesystem::filesystem_error (errc::no_such_file_or_directory)
// when the program does not exist, std::system_error for every other failure
// to start it (including a missing working folder), std::invalid_argument for
// an empty argv.
int spawn(const std::vector<std::string>& argv, const SpawnOptions& options = {});

// The file that a command shell runs for `name`: a name with a "/" is taken
// as it stands, a bare name is searched in the folders of PATH in order (an
// empty entry is the working folder). Only an executable file that is not a
// folder counts.
std::optional<std::filesystem::path> find_executable(std::string_view name);

// Whether the process exists and has not ended: a zombie counts as gone.
bool is_alive(int pid);

// Waits until a child started by `spawn` (not detached) ends, at most
// `timeout_seconds` (none: no limit). Returns its exit code, 128 + the signal
// number when a signal ended it, or empty on timeout. Throws std::system_error
// (errc::no_child_process) for a process that is not such a child.
std::optional<int> wait_for_exit(int pid, std::optional<double> timeout_seconds = std::nullopt);

// Sends `signal` to one process; a process that is already gone is no error.
// Throws std::invalid_argument for a pid below 1 (which would reach a whole
// group) and std::system_error when the signal is refused.
void kill(int pid, int signal = SIGKILL);
// The same for the process and all its descendants, found before any of them
// is signalled.
void kill_tree(int pid, int signal = SIGKILL);
// Sends `signal` to every member of the process group `pgid` (a process led
// with `new_process_group`).
void kill_group(int pgid, int signal = SIGKILL);

// Children, grandchildren and so on of `pid`, read from /proc.
std::vector<int> descendants(int pid);
// Every process id visible in /proc.
std::vector<int> all_pids();
// The parent's id, when the process exists.
std::optional<int> parent_pid(int pid);
// The short name the kernel keeps for the process (at most 15 bytes).
std::optional<std::string> process_name(int pid);
// The argument list the process was started with; empty when it is gone or
// hidden from us.
std::vector<std::string> process_cmdline(int pid);

}  // namespace os
