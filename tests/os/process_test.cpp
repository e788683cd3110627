/*
 * Checks os::spawn and the functions that query, await and kill processes, using real children
 * such as sleep, sh and timeout. A typical test spawns a program, observes it through os or /proc
 * and collects its code with wait_for_exit, where death by a signal reads as 128 plus the signal
 * number. Changes that other processes make in their own time are polled with eventually. The
 * lookup tests fill small folders with programs and point PATH at them through ScopedPath.
 */
#include "os/process.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/eventually.h"
#include "tests/support/work_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::eventually;
using testing_support::WorkDir;

// Reads to the end of the stream instead of asking for a size, since files in /proc report 0. A
// file that cannot be opened gives an empty string, which proc_state relies on for processes that
// are gone.
std::string read_text(const fs::path& file) {
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text;
}

// Returns the state letter from /proc, or '?' if the process has no entry. The program name stands
// in parentheses and may itself contain ')', so the search runs from the right: in "42 (a) b) S 1"
// the last ')' is followed by a space and then by S, hence close + 2.
char proc_state(int pid) {
  const auto text = read_text("/proc/" + std::to_string(pid) + "/stat");
  const auto close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
}

// The stream is closed before the function returns. Linux refuses to execute a file that is still
// open for writing, so a longer-lived stream would break the spawn that follows.
fs::path write_program(const fs::path& file, const std::string& text, fs::perms perms) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
  fs::permissions(file, perms);
  return file;
}

// These are modes 0744 and 0600. The second has no execute bit at all, so not even root can run
// such a file.
constexpr auto kExecutable = fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read;
constexpr auto kPlain = fs::perms::owner_read | fs::perms::owner_write;

// Sets PATH for one test and restores it afterwards.
class ScopedPath {
 public:
  explicit ScopedPath(const std::string& value) {
    // Copied before setenv, which may invalidate the pointer. If PATH was unset, old_ stays empty
    // and the destructor unsets it again.
    if (const char* old = std::getenv("PATH")) old_ = old;
    setenv("PATH", value.c_str(), 1);
  }
  ~ScopedPath() {
    if (old_)
      setenv("PATH", old_->c_str(), 1);
    else
      unsetenv("PATH");
  }

 private:
  std::optional<std::string> old_;
};

TEST(Spawn, ExitCodesOfFinishedPrograms) {
  const struct {
    std::vector<std::string> argv;
    int code;
  } cases[] = {
      {{"/bin/true"}, 0},
      {{"/bin/false"}, 1},
      {{"true"}, 0},  // a bare name, from PATH
      {{"/bin/sh", "-c", "exit 3"}, 3},
      {{"/bin/sh", "-c", "kill -TERM $$"}, 128 + SIGTERM},
  };
  for (const auto& c : cases) {
    const int pid = os::spawn(c.argv);
    EXPECT_GT(pid, 0);
    // The shell that sends itself SIGTERM, signal 15, is expected to give 128 + 15 = 143.
    EXPECT_EQ(os::wait_for_exit(pid, 10), c.code) << c.argv.back();
  }
}

TEST(Spawn, StartFailuresAreReportedByTheCall) {
  WorkDir work;
  const auto plain = write_program(work.path() / "plain", "#!/bin/sh\n", kPlain);
  const auto garbage =
      write_program(work.path() / "garbage", "\x01\x02 not a program", kExecutable);
  fs::create_directory(work.path() / "folder");
  // The script exists and is executable, yet exec reports "no such file" because its interpreter
  // is missing. It therefore counts as not found.
  const auto script_without_interpreter =
      write_program(work.path() / "orphan", "#!/no/such/interpreter\n", kExecutable);

  const struct {
    std::vector<std::string> argv;
    std::optional<fs::path> working_dir;
    bool not_found;  // the file-not-found error; otherwise another system error
    std::errc code;
  } cases[] = {
      {{"/no/such/program"}, {}, true, std::errc::no_such_file_or_directory},
      {{"no-such-program-on-path"}, {}, true, std::errc::no_such_file_or_directory},
      {{""}, {}, true, std::errc::no_such_file_or_directory},
      {{script_without_interpreter.string()}, {}, true, std::errc::no_such_file_or_directory},
      {{plain.string()}, {}, false, std::errc::permission_denied},
      {{(work.path() / "folder").string()}, {}, false, std::errc::permission_denied},
      // Never handed to a shell as a script.
      {{garbage.string()}, {}, false, std::errc::executable_format_error},
      // A missing working folder is not a missing program.
      {{"/bin/true"}, work.path() / "missing", false, std::errc::no_such_file_or_directory},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv[0] + (c.working_dir ? " in " + c.working_dir->string() : ""));
    // A missing program and a missing working folder carry the same error code, so the exception
    // type has to tell them apart. filesystem_error derives from system_error and must be caught
    // first, or the second handler would take both.
    try {
      os::spawn(c.argv, {.working_dir = c.working_dir});
      ADD_FAILURE() << "started";
    } catch (const fs::filesystem_error& e) {
      EXPECT_TRUE(c.not_found) << e.what();
      EXPECT_EQ(e.code(), std::make_error_code(c.code));
    } catch (const std::system_error& e) {
      EXPECT_FALSE(c.not_found) << e.what();
      EXPECT_EQ(e.code(), std::make_error_code(c.code)) << e.what();
    }
  }
  EXPECT_THROW(os::spawn({}), std::invalid_argument);
}

TEST(Spawn, OutputDiscardedInTheWorkingFolderWithoutOurDescriptors) {
  WorkDir work;
  fs::create_directory(work.path() / "sub");
  // A descriptor that this process left inheritable.
  const auto marker = work.write("inherited-marker", "");
  // Opened without O_CLOEXEC, so a plain fork and exec would hand it on to the child.
  const int leaked = ::open(marker.c_str(), O_RDONLY);
  // On 0, 1 or 2 it could be replaced by a redirection in the child, and its absence there would
  // prove nothing.
  ASSERT_GE(leaked, 3);
  // What the shell itself holds, read before any redirection of its own.
  const int pid = os::spawn({"/bin/sh", "-c",
                             "out=$(readlink /proc/$$/fd/1); err=$(readlink /proc/$$/fd/2); "
                             "all=$(for f in /proc/$$/fd/*; do readlink \"$f\"; done); "
                             "printf '%s\\n' \"$out\" \"$err\" \"$all\" > held.txt"},
                            {.working_dir = work.path() / "sub"});
  ASSERT_EQ(os::wait_for_exit(pid, 10), 0);
  ::close(leaked);
  const auto held = read_text(work.path() / "sub" / "held.txt");
  // The first two lines are the targets of the shell's output and error descriptors. Inside $(...)
  // the variable $$ still names the spawned shell, so the links are its own and not those of the
  // subshell, whose output is a pipe.
  EXPECT_THAT(held, testing::StartsWith("/dev/null\n/dev/null\n")) << held;
  EXPECT_THAT(held, testing::Not(testing::HasSubstr("inherited-marker"))) << held;
}

TEST(Spawn, RelativeProgramIsTakenFromTheWorkingFolder) {
  WorkDir work;
  write_program(work.path() / "sub" / "tool", "#!/bin/sh\necho ran > ran.txt\n", kExecutable);
  // The tool exists only below sub, so it can start only if the folder is changed before the
  // program is looked up. Its output file is relative too and lands in the same place.
  const int pid = os::spawn({"./tool"}, {.working_dir = work.path() / "sub"});
  ASSERT_EQ(os::wait_for_exit(pid, 10), 0);
  EXPECT_EQ(read_text(work.path() / "sub" / "ran.txt"), "ran\n");
}

TEST(Spawn, OwnProcessGroup) {
  const int pid = os::spawn({"/bin/sleep", "30"}, {.new_process_group = true});
  // The child leads a group numbered like itself, so kill_group(pid) below reaches it and not the
  // group of the test.
  EXPECT_EQ(::getpgid(pid), pid);
  os::kill_group(pid);
  EXPECT_EQ(os::wait_for_exit(pid, 10), 128 + SIGKILL);
}

TEST(Spawn, DiesWithTheThreadThatStartedIt) {
  int pid = 0;
  // The starting thread ends right after the spawn while the test process lives on. The sleep
  // would last 30 s and the wait gives up after 10, so the SIGKILL code can only come from the tie
  // to that thread. The join also makes pid safe to read here.
  std::thread([&] { pid = os::spawn({"/bin/sleep", "30"}, {.die_with_parent = true}); }).join();
  ASSERT_GT(pid, 0);
  EXPECT_EQ(os::wait_for_exit(pid, 10), 128 + SIGKILL);
}

TEST(Spawn, DetachedProgramIsNotOurChild) {
  const int pid = os::spawn({"/bin/sleep", "30"}, {.detach = true});
  EXPECT_TRUE(os::is_alive(pid));
  EXPECT_NE(os::parent_pid(pid), ::getpid());
  EXPECT_EQ(os::process_name(pid), "sleep");
  try {
    // A limit of 0 asks for an immediate answer. The system lets a process wait only for its own
    // children, so this must be an error and not a "still running".
    os::wait_for_exit(pid, 0);
    ADD_FAILURE() << "waited for a detached program";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::errc::no_child_process);
  }
  os::kill(pid);
  // Its new parent may never reap it: a zombie counts as gone.
  EXPECT_TRUE(eventually([&] { return !os::is_alive(pid); }));
}

TEST(Spawn, DetachedMissingProgramIsStillFileNotFound) {
  EXPECT_THROW(os::spawn({"/no/such/program"}, {.detach = true}), fs::filesystem_error);
}

TEST(IsAlive, ZombieCountsAsGone) {
  // A child that nobody reaps: forked here, so the process layer does not know it.
  const pid_t zombie = ::fork();
  // _exit skips the exit handlers and stream buffers copied from the test process, which would
  // otherwise run or be written twice.
  if (zombie == 0) ::_exit(0);
  ASSERT_GT(zombie, 0);
  ASSERT_TRUE(eventually([&] { return proc_state(zombie) == 'Z'; }));
  EXPECT_FALSE(os::is_alive(zombie));
  EXPECT_EQ(proc_state(zombie), 'Z') << "reaped a child that another part of the program owns";
  int status = 0;
  // Getting the pid back proves that the exit status was still there to collect, so is_alive did
  // not take it.
  EXPECT_EQ(::waitpid(zombie, &status, 0), zombie);
}

TEST(IsAlive, OurEndedChildIsReapedAndItsCodeKept) {
  const int pid = os::spawn({"/bin/sh", "-c", "exit 7"});
  EXPECT_TRUE(eventually([&] { return !os::is_alive(pid); }));
  // For a child started by spawn the rule is the opposite of the one for a foreign zombie:
  // is_alive collects it, its /proc entry disappears, and the code 7 is kept for a later wait.
  EXPECT_EQ(proc_state(pid), '?') << "left as a zombie";
  EXPECT_EQ(os::wait_for_exit(pid, 0), 7);
}

TEST(IsAlive, RunningAndImpossibleIds) {
  const int pid = os::spawn({"/bin/sleep", "30"});
  EXPECT_TRUE(os::is_alive(pid));
  EXPECT_TRUE(os::is_alive(::getpid()));
  // No value means that the time ran out with the child still running.
  EXPECT_EQ(os::wait_for_exit(pid, 0.05), std::nullopt);
  os::kill(pid);
  EXPECT_EQ(os::wait_for_exit(pid, 10), 128 + SIGKILL);
  for (int bad : {0, -1, -pid}) EXPECT_FALSE(os::is_alive(bad)) << bad;
}

TEST(Kill, RefusesIdsThatNameGroups) {
  // Handed on to the system call, 0 would signal the test's own process group and -1 every process
  // it may signal.
  for (int bad : {0, -1, -2}) {
    EXPECT_THROW(os::kill(bad), std::invalid_argument) << bad;
    EXPECT_THROW(os::kill_tree(bad), std::invalid_argument) << bad;
    EXPECT_THROW(os::kill_group(bad), std::invalid_argument) << bad;
  }
}

TEST(Kill, GoneProcessIsNoError) {
  const int pid = os::spawn({"/bin/true"});
  ASSERT_EQ(os::wait_for_exit(pid, 10), 0);
  // A process can end between a check and the kill, so callers could not rule this case out
  // beforehand.
  EXPECT_NO_THROW(os::kill(pid));
  EXPECT_NO_THROW(os::kill_tree(pid));
}

TEST(KillTree, EndsEveryProcessOfTheTree) {
  // timeout starts its command as a child: three sleepers in a chain, no shell.
  const int root =
      os::spawn({"/usr/bin/timeout", "60", "/usr/bin/timeout", "60", "/bin/sleep", "60"});
  // Each timeout starts its command some time after spawn has returned, so an early look could
  // find no descendant or just one.
  ASSERT_TRUE(eventually([&] { return os::descendants(root).size() == 2; }));
  const auto below = os::descendants(root);
  // The chain is listed from the top down: front() is the direct child of root and back() the
  // deepest process.
  EXPECT_EQ(os::process_name(below.back()), "sleep");
  EXPECT_EQ(os::parent_pid(below.front()), root);
  EXPECT_EQ(os::process_cmdline(below.back()), (std::vector<std::string>{"/bin/sleep", "60"}));

  os::kill_tree(root);
  EXPECT_EQ(os::wait_for_exit(root, 10), 128 + SIGKILL);
  // Only root is a child of this process. The others are reaped by whichever process adopts them,
  // so they are polled and not waited for.
  for (int pid : below) EXPECT_TRUE(eventually([&] { return !os::is_alive(pid); })) << pid;
}

TEST(Descendants, OfAChildlessProcessAndOfAGoneOne) {
  const int pid = os::spawn({"/bin/sleep", "30"});
  EXPECT_TRUE(os::descendants(pid).empty());
  EXPECT_THAT(os::descendants(::getpid()), testing::Contains(pid));
  EXPECT_THAT(os::all_pids(), testing::Contains(pid));
  os::kill(pid);
  // The child has to be reaped before the checks below, because a zombie still has an entry in
  // /proc.
  os::wait_for_exit(pid, 10);
  EXPECT_THAT(os::all_pids(), testing::Not(testing::Contains(pid)));
  EXPECT_EQ(os::process_name(pid), std::nullopt);
  EXPECT_TRUE(os::process_cmdline(pid).empty());
}

// Offers three folder paths that do not exist until a test writes something into them.
class FindExecutable : public testing::Test {
 protected:
  // Must stay declared before a, b and c, whose initialisers use it.
  WorkDir work;
  fs::path a = work.path() / "a", b = work.path() / "b", c = work.path() / "c";
};

TEST_F(FindExecutable, FollowsTheShellsLookup) {
  write_program(a / "prog", "#!/bin/sh\n", kPlain);  // not executable: passed over
  write_program(b / "prog", "#!/bin/sh\n", kExecutable);
  write_program(c / "prog", "#!/bin/sh\n", kExecutable);
  fs::create_directories(a / "tool");  // a folder: passed over
  write_program(c / "tool", "#!/bin/sh\n", kExecutable);
  write_program(work.path() / "here", "#!/bin/sh\n", kExecutable);  // the working folder

  const struct {
    std::string path_variable;
    std::string name;
    std::optional<fs::path> found;
  } cases[] = {
      {a.string() + ":" + b.string() + ":" + c.string(), "prog", b / "prog"},
      {c.string() + ":" + b.string(), "prog", c / "prog"},
      {a.string() + ":" + c.string(), "tool", c / "tool"},
      {a.string(), "prog", std::nullopt},
      {a.string() + "::" + c.string(), "here", fs::path(".") / "here"},
      {a.string(), "here", std::nullopt},
      {"", "here", fs::path(".") / "here"},
      {a.string(), (b / "prog").string(), b / "prog"},  // a path is not searched
      {b.string(), (a / "prog").string(), std::nullopt},
      {b.string(), "", std::nullopt},
  };
  // In the first row a/prog is not executable, so b/prog wins over c/prog by its position; the
  // second row swaps the folders and c/prog wins. An empty entry, as between the colons of "a::c",
  // means the working folder, so "here" is found as ./here, while PATH set to a alone does not
  // find it.
  for (const auto& t : cases) {
    // Lives for one round, so the real PATH is back before the next row.
    ScopedPath path(t.path_variable);
    EXPECT_EQ(os::find_executable(t.name), t.found) << t.name << " in " << t.path_variable;
  }
}

TEST_F(FindExecutable, SpawnRunsWhatTheLookupFindsWithArgumentsAsGiven) {
  write_program(b / "fake-browser", "#!/bin/sh\nprintf '%s\\n' \"$@\" > args.txt\n", kExecutable);
  ScopedPath path(a.string() + ":" + b.string());
  // No shell stands between spawn and the program: "two words" stays one argument and "$HOME;*"
  // arrives unexpanded. The script prints one line for each argument it receives.
  const int pid = os::spawn({"fake-browser", "--flag", "two words", "$HOME;*"});
  ASSERT_EQ(os::wait_for_exit(pid, 10), 0);
  EXPECT_EQ(read_text(work.path() / "args.txt"), "--flag\ntwo words\n$HOME;*\n");
}

}  // namespace
