// A locale the whole process runs under for a while, as the program sets the
// user's locale at start. A locale the machine has not installed is compiled
// from its sources with localedef into a temporary folder that LOCPATH names.
#pragma once

#include <string>

namespace testing_support {

// Sets LC_CTYPE (what the C case and class functions read) to the locale of
// `source` in `charmap` ("tr_TR", "UTF-8") while it lives, then sets back the
// one before. `active()` is false, and `why()` says why, when the locale
// cannot be had on this machine.
class CtypeLocale {
 public:
  CtypeLocale(const std::string& source, const std::string& charmap);
  ~CtypeLocale();
  CtypeLocale(const CtypeLocale&) = delete;
  CtypeLocale& operator=(const CtypeLocale&) = delete;

  bool active() const { return active_; }
  const std::string& why() const { return why_; }

 private:
  bool active_ = false;
  std::string why_;
  std::string previous_;
};

}  // namespace testing_support
