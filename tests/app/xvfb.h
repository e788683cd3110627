// A private X server for window tests: Xvfb on a display number it picks
// itself (-displayfd), announced through DISPLAY, stopped with the fixture.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

// Starts an X server as a child process and keeps it alive as long as the object lives. The
// constructor hands the child the write end of a pipe, reads back the display number Xvfb chose,
// and exports it as DISPLAY, so it has to run before a window is opened. The destructor ends the
// child and reaps it.
extern char** environ;

namespace testing_support {

class Xvfb {
 public:
  Xvfb() {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("xvfb: no pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const std::string fd = std::to_string(fds[1]);
    const char* argv[] = {"Xvfb",    "-displayfd", fd.c_str(),     "-nolisten", "tcp",
                          "-screen", "0",          "1280x1024x24", nullptr};
    const int failed =
        posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The child now holds the last write end, so if it exits early the read below sees end of file
    // instead of blocking.
    close(fds[1]);
    if (failed) {
      close(fds[0]);
      throw std::runtime_error("xvfb: cannot start Xvfb");
    }
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    // End of file before a digit leaves this empty; "99\n" gives ":99".
    if (number.empty()) throw std::runtime_error("xvfb: no display number");
    display_ = ":" + number;
    setenv("DISPLAY", display_.c_str(), 1);
  }

  ~Xvfb() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }

  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace testing_support
