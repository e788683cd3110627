#include "tests/support/locale.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>

namespace testing_support {

namespace fs = std::filesystem;

namespace {

// Compiled locales stay for the life of the process, each compiled once: a
// compile takes seconds, and glibc keeps a locale's files mapped after it.
struct Compiled {
  std::mutex mutex;
  fs::path folder;                              // guarded by mutex
  std::map<std::string, std::string> failures;  // guarded by mutex

  ~Compiled() {
    std::error_code ec;
    if (!folder.empty()) fs::remove_all(folder, ec);
  }
};

Compiled& compiled() {
  static Compiled c;
  return c;
}

// Runs localedef for `name` into the folder; empty when it worked, else why not.
std::string run_localedef(const fs::path& folder, const std::string& source,
                          const std::string& charmap, const std::string& name) {
  const std::string out = (folder / name).string();
  // -c writes the locale despite warnings about its sources, which would
  // only crowd the test's output.
  std::string words[] = {"localedef", "-c", "-i", source, "-f", charmap, out};
  char* argv[] = {words[0].data(), words[1].data(), words[2].data(), words[3].data(),
                  words[4].data(), words[5].data(), words[6].data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int error = posix_spawnp(&pid, "localedef", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error == ENOENT) return "localedef is not installed";
  if (error != 0) return "cannot start localedef";
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!fs::exists(fs::path(out) / "LC_CTYPE"))
    return "localedef cannot make " + name + " (are the sources of the locales package installed?)";
  return {};
}

}  // namespace

CtypeLocale::CtypeLocale(const std::string& source, const std::string& charmap) {
  const std::string name = source + "." + charmap;
  if (const char* now = std::setlocale(LC_CTYPE, nullptr)) previous_ = now;
  if (std::setlocale(LC_CTYPE, name.c_str())) {
    active_ = true;
    return;
  }
  Compiled& c = compiled();
  std::lock_guard lock(c.mutex);
  if (auto failed = c.failures.find(name); failed != c.failures.end()) {
    why_ = failed->second;
    return;
  }
  // The folder may have gone with a test's temporary folder, where TMPDIR
  // pointed when it was made.
  if (c.folder.empty() || !fs::is_directory(c.folder)) {
    std::string pattern = (fs::temp_directory_path() / "rh-locales-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
      why_ = "cannot create a folder for compiled locales";
      return;
    }
    c.folder = pattern;
  }
  if (!fs::exists(c.folder / name / "LC_CTYPE")) {
    why_ = run_localedef(c.folder, source, charmap, name);
    if (!why_.empty()) {
      c.failures.emplace(name, why_);
      return;
    }
  }
  // glibc reads LOCPATH at each setlocale; nothing else needs it afterwards.
  const char* had = std::getenv("LOCPATH");
  const std::string before = had ? had : "";
  setenv("LOCPATH", c.folder.c_str(), 1);
  active_ = std::setlocale(LC_CTYPE, name.c_str()) != nullptr;
  if (had)
    setenv("LOCPATH", before.c_str(), 1);
  else
    unsetenv("LOCPATH");
  if (!active_) why_ = "the C library refuses the compiled " + name;
}

CtypeLocale::~CtypeLocale() {
  if (active_) std::setlocale(LC_CTYPE, previous_.empty() ? "C" : previous_.c_str());
}

}  // namespace testing_support
