#include "os/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "common/errors.h"

extern char** environ;

namespace os {
namespace {

// --- Children we started -------------------------------------------------

// Ids of our running children, and the exit codes of those reaped before
// anyone asked for them (a short history, oldest dropped first).
struct Children {
  std::mutex mutex;
  std::set<int> running;                  // guarded by mutex
  std::deque<std::pair<int, int>> ended;  // (pid, exit code), guarded by mutex
  static constexpr std::size_t kEndedKept = 256;

  void record_end(int pid, int code) {  // mutex held
    running.erase(pid);
    take_ended(pid);
    ended.emplace_back(pid, code);
    if (ended.size() > kEndedKept) ended.pop_front();
  }

  std::optional<int> take_ended(int pid) {  // mutex held
    for (auto it = ended.begin(); it != ended.end(); ++it) {
      if (it->first != pid) continue;
      const int code = it->second;
      ended.erase(it);
      return code;
    }
    return std::nullopt;
  }
};

Children& children() {
  static Children instance;
  return instance;
}

int exit_code(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Reaps `pid` if it has ended. True when it is no longer running.
bool try_reap(Children& c, int pid) {  // mutex held
  int status = 0;
  pid_t r;
  do r = ::waitpid(pid, &status, WNOHANG);
  while (r < 0 && errno == EINTR);
  if (r == pid) {
    c.record_end(pid, exit_code(status));
    return true;
  }
  if (r < 0) {
    // Someone else reaped it (SIGCHLD ignored, or a wait for any child).
    c.running.erase(pid);
    return true;
  }
  return false;
}

void reap_ended_children() {
  auto& c = children();
  std::lock_guard lock(c.mutex);
  for (auto it = c.running.begin(); it != c.running.end();) {
    const int pid = *it++;  // try_reap may erase the current element
    try_reap(c, pid);
  }
}

// --- /proc -----------------------------------------------------------------

struct Stat {
  char state = '?';
  int ppid = 0;
  int pgrp = 0;
};

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text;
  try {
    // A process that ends while its file is read fails the read (ESRCH),
    // which the stream buffer reports by throwing.
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
    return std::nullopt;
  }
  if (in.bad()) return std::nullopt;
  return text;
}

std::optional<Stat> read_stat(int pid) {
  if (pid <= 0) return std::nullopt;
  auto text = read_file("/proc/" + std::to_string(pid) + "/stat");
  if (!text) return std::nullopt;
  // "pid (comm) state ppid pgrp ...": comm may hold spaces and parentheses,
  // so the fields start after the last ")".
  const auto close = text->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  Stat stat;
  char state = 0;
  if (std::sscanf(text->c_str() + close + 1, " %c %d %d", &state, &stat.ppid, &stat.pgrp) != 3)
    return std::nullopt;
  stat.state = state;
  return stat;
}

// --- Starting ---------------------------------------------------------------

bool is_executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

// What the child reports through the pipe before exec: a failure at one of
// its steps, or (from the intermediate process of a detached start) the id of
// the real child.
enum class Stage : int { started_pid, process_group, working_dir, output, fork, exec };

struct Report {
  Stage stage;
  int value;  // errno, or the pid for started_pid
};

void write_report(int fd, Stage stage, int value) {
  const Report report{stage, value};
  ssize_t r;
  do r = ::write(fd, &report, sizeof report);
  while (r < 0 && errno == EINTR);
}

[[noreturn]] void fail_in_child(int fd, Stage stage) {
  write_report(fd, stage, errno);
  ::_exit(127);
}

// Everything the child needs, prepared before fork: between fork and exec the
// child of a threaded program may only make async-signal-safe calls.
struct ChildPlan {
  const char* program;
  char* const* argv;
  const char* working_dir;  // or nullptr
  bool discard_output;
  bool new_process_group;
  bool die_with_parent;
  pid_t parent;
  int report_fd;
};

[[noreturn]] void run_child(const ChildPlan& plan) {
  if (plan.new_process_group && ::setpgid(0, 0) != 0)
    fail_in_child(plan.report_fd, Stage::process_group);
  if (plan.die_with_parent) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have ended before the request took effect.
    if (::getppid() != plan.parent) ::_exit(127);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &dfl, nullptr);  // commonly ignored by network code

  if (plan.working_dir && ::chdir(plan.working_dir) != 0)
    fail_in_child(plan.report_fd, Stage::working_dir);
  if (plan.discard_output) {
    const int null = ::open("/dev/null", O_WRONLY);
    if (null < 0 || ::dup2(null, STDOUT_FILENO) < 0 || ::dup2(null, STDERR_FILENO) < 0)
      fail_in_child(plan.report_fd, Stage::output);
    if (null > STDERR_FILENO) ::close(null);
  }
  // Descriptors that other code left inheritable (listening sockets, files)
  // must not leak into the program.
  ::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC);
  ::execve(plan.program, plan.argv, environ);
  fail_in_child(plan.report_fd, Stage::exec);
}

void wait_blocking(pid_t pid) {
  int status;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

std::system_error errno_error(int err, const std::string& what) {
  return {std::error_code(err, std::generic_category()), what};
}

}  // namespace

std::optional<std::filesystem::path> find_executable(std::string_view name) {
  if (name.empty()) return std::nullopt;
  const std::string text(name);
  if (text.find('/') != std::string::npos) {
    if (is_executable_file(text)) return std::filesystem::path(text);
    return std::nullopt;
  }
  std::string search;
  if (const char* path = std::getenv("PATH")) {
    search = path;
  } else {
    // The shell's default search path when PATH is unset.
    search.resize(::confstr(_CS_PATH, nullptr, 0));
    if (!search.empty()) {
      ::confstr(_CS_PATH, search.data(), search.size());
      search.pop_back();  // the terminating NUL
    }
  }
  std::size_t begin = 0;
  while (true) {
    const auto end = search.find(':', begin);
    std::string folder = search.substr(begin, end == std::string::npos ? end : end - begin);
    if (folder.empty()) folder = ".";
    const auto candidate = std::filesystem::path(folder) / text;
    if (is_executable_file(candidate.string())) return candidate;
    if (end == std::string::npos) break;
    begin = end + 1;
  }
  return std::nullopt;
}

int spawn(const std::vector<std::string>& argv, const SpawnOptions& options) {
  if (argv.empty()) throw std::invalid_argument("spawn: the argument list is empty");
  reap_ended_children();

  std::string program = argv[0];
  if (program.find('/') == std::string::npos) {
    auto found = find_executable(program);
    if (!found)
      throw common::file_not_found("cannot start the program: not found on PATH", program);
    // Absolute, so that a working folder of the child does not change it.
    program = std::filesystem::absolute(*found).string();
  }

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const std::string working_dir = options.working_dir ? options.working_dir->string() : "";

  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw errno_error(errno, "cannot start " + argv[0]);
  const ChildPlan plan{program.c_str(),
                       args.data(),
                       options.working_dir ? working_dir.c_str() : nullptr,
                       options.discard_output,
                       options.new_process_group,
                       options.die_with_parent && !options.detach,
                       ::getpid(),
                       pipe_fds[1]};

  const pid_t pid = ::fork();
  if (pid < 0) {
    const int err = errno;
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    throw errno_error(err, "cannot start " + argv[0]);
  }
  if (pid == 0) {
    ::close(pipe_fds[0]);
    if (!options.detach) run_child(plan);
    // Detached: a session of its own, then the real child, whose parent (this
    // intermediate process) is gone a moment later.
    ::setsid();
    const pid_t grandchild = ::fork();
    if (grandchild < 0) fail_in_child(plan.report_fd, Stage::fork);
    if (grandchild == 0) run_child(plan);
    write_report(plan.report_fd, Stage::started_pid, grandchild);
    ::_exit(0);
  }

  // Our copy of the write end must go, or the read below never sees the end
  // of the pipe. It reads end-of-file once the child has exec'd or exited.
  ::close(pipe_fds[1]);
  std::optional<Report> failure;
  int started = pid;
  Report report;
  while (true) {
    const ssize_t n = ::read(pipe_fds[0], &report, sizeof report);
    if (n < 0 && errno == EINTR) continue;
    if (n != static_cast<ssize_t>(sizeof report)) break;
    if (report.stage == Stage::started_pid)
      started = report.value;
    else
      failure = report;
  }
  ::close(pipe_fds[0]);

  if (options.detach || failure) wait_blocking(pid);
  if (failure) {
    if (failure->stage == Stage::exec && failure->value == ENOENT)
      throw common::file_not_found("cannot start the program", program);
    std::string what = "cannot start " + program;
    if (failure->stage == Stage::working_dir)
      what += " in the working folder " + working_dir;
    else if (failure->stage != Stage::exec)
      what += ": the child could not be set up";
    throw errno_error(failure->value, what);
  }
  if (options.detach) return started;

  auto& c = children();
  std::lock_guard lock(c.mutex);
  c.take_ended(pid);  // an earlier child with the same id
  c.running.insert(pid);
  return pid;
}

bool is_alive(int pid) {
  if (pid <= 0) return false;
  reap_ended_children();
  const auto stat = read_stat(pid);
  return stat && stat->state != 'Z' && stat->state != 'X' && stat->state != 'x';
}

std::optional<int> wait_for_exit(int pid, std::optional<double> timeout_seconds) {
  using clock = std::chrono::steady_clock;
  const auto deadline = timeout_seconds
                            ? clock::now() + std::chrono::duration_cast<clock::duration>(
                                                 std::chrono::duration<double>(*timeout_seconds))
                            : clock::time_point::max();
  auto pause = std::chrono::milliseconds(1);
  auto& c = children();
  while (true) {
    {
      std::lock_guard lock(c.mutex);
      if (c.running.count(pid)) try_reap(c, pid);
      if (auto code = c.take_ended(pid)) return code;
      if (!c.running.count(pid))
        throw std::system_error(std::make_error_code(std::errc::no_child_process),
                                "process " + std::to_string(pid) + " is not a child we started");
    }
    const auto now = clock::now();
    if (now >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::min<clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

void kill(int pid, int signal) {
  if (pid < 1) throw std::invalid_argument("kill: not a process id: " + std::to_string(pid));
  if (::kill(pid, signal) != 0 && errno != ESRCH)
    throw errno_error(errno, "cannot signal process " + std::to_string(pid));
}

void kill_tree(int pid, int signal) {
  if (pid < 1) throw std::invalid_argument("kill_tree: not a process id: " + std::to_string(pid));
  std::vector<int> targets{pid};
  const auto below = descendants(pid);
  targets.insert(targets.end(), below.begin(), below.end());
  std::optional<std::system_error> first_error;
  for (int target : targets) {
    try {
      kill(target, signal);
    } catch (const std::system_error& e) {
      if (!first_error) first_error = e;
    }
  }
  if (first_error) throw *first_error;
}

void kill_group(int pgid, int signal) {
  if (pgid < 1) throw std::invalid_argument("kill_group: not a group id: " + std::to_string(pgid));
  if (::kill(-pgid, signal) != 0 && errno != ESRCH)
    throw errno_error(errno, "cannot signal process group " + std::to_string(pgid));
}

std::vector<int> all_pids() {
  std::vector<int> pids;
  DIR* dir = ::opendir("/proc");
  if (!dir) return pids;
  while (const dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (end != entry->d_name && *end == '\0' && pid > 0) pids.push_back(static_cast<int>(pid));
  }
  ::closedir(dir);
  return pids;
}

std::vector<int> descendants(int pid) {
  std::unordered_map<int, std::vector<int>> children_of;
  for (int p : all_pids())
    if (auto stat = read_stat(p)) children_of[stat->ppid].push_back(p);
  std::vector<int> found;
  std::set<int> seen{pid};
  std::deque<int> queue{pid};
  while (!queue.empty()) {
    const int parent = queue.front();
    queue.pop_front();
    for (int child : children_of[parent]) {
      if (!seen.insert(child).second) continue;
      found.push_back(child);
      queue.push_back(child);
    }
  }
  return found;
}

std::optional<int> parent_pid(int pid) {
  if (auto stat = read_stat(pid)) return stat->ppid;
  return std::nullopt;
}

std::optional<std::string> process_name(int pid) {
  if (pid <= 0) return std::nullopt;
  auto text = read_file("/proc/" + std::to_string(pid) + "/comm");
  if (!text) return std::nullopt;
  if (!text->empty() && text->back() == '\n') text->pop_back();
  return text;
}

std::vector<std::string> process_cmdline(int pid) {
  std::vector<std::string> args;
  if (pid <= 0) return args;
  const auto text = read_file("/proc/" + std::to_string(pid) + "/cmdline");
  if (!text) return args;
  std::size_t begin = 0;
  while (begin < text->size()) {
    auto end = text->find('\0', begin);
    if (end == std::string::npos) end = text->size();
    args.push_back(text->substr(begin, end - begin));
    begin = end + 1;
  }
  return args;
}

}  // namespace os
