#include "tests/support/locale.h"

#include <sys/wait.h>
#include <unistd.h>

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
  const pid_t pid = fork();
  if (pid < 0) return "cannot start localedef";
  if (pid == 0) {
    // -c writes the locale despite warnings about its sources.
    execlp("localedef", "localedef", "-c", "-i", source.c_str(), "-f", charmap.c_str(), out.c_str(),
           static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127) return "localedef is not installed";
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
  if (c.folder.empty()) {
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
