// Setting units of the browser object and of tabs: small objects that hold
// their owner and change its settings at once. None of their operations is
// chained. This header holds the part they share and the values they take;
// the tab core's and the frame's units are in automation/tab/
// chromium_base_setter.h, the browser object's, the tab's and the page's in
// automation/browser/chromium_setter.h.
//
// The tree: BaseSetter > BrowserBaseSetter > BrowserSetter, and
// BrowserBaseSetter > ChromiumBaseSetter > TabSetter > DeveduvaZavuSetter.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "automation/units/alert.h"
#include "automation/units/cookies_setter.h"
#include "automation/units/setter.h"
#include "common/json.h"
#include "common/value.h"

namespace automation {

class Timeout;

// The load-mode setter of a browser or tab: `set().load_mode()("eager")` or
// `set().load_mode().eager()`. (`LoadMode` itself is the tab core's enum.)
template <class Owner>
class LoadModeSetter {
 public:
  explicit LoadModeSetter(Owner& owner) : _owner(owner) {}
  // "normal", "eager" or "none" in any letter case; std::invalid_argument
  // otherwise, and nothing changes.
  void operator()(std::string_view value);
  void normal() { (*this)("normal"); }
  void eager() { (*this)("eager"); }
  void none() { (*this)("none"); }

 private:
  Owner& _owner;
};

// The lower-case load mode `value` names; std::invalid_argument (INCORRECT_VAL_)
// when it names none.
std::string checked_load_mode(std::string_view value);
// The file-exists policy `mode` names ("rename"/"r", "overwrite"/"o",
// "skip"/"s"); std::invalid_argument (INCORRECT_VAL_) otherwise.
std::string checked_file_exists_mode(std::string_view mode);

// The part the browser's and the tabs' setters share: time-outs, and the
// cookie unit, made on first use. Each kind's `load_mode()` returns the load
// mode setter of its own owner.
class BrowserBaseSetter : public BaseSetter {
 public:
  ~BrowserBaseSetter() override;
  // Each value given replaces that timeout of the owner; empty ones stay.
  void timeouts(std::optional<double> base = std::nullopt,
                std::optional<double> page_load = std::nullopt,
                std::optional<double> script = std::nullopt);

 protected:
  using BaseSetter::BaseSetter;
  virtual Timeout& _owner_timeouts() = 0;
  // The cookie unit, made once by `make` under the lock.
  template <class Unit, class Make>
  Unit& cookie_unit(Make make) {
    std::lock_guard lock(cookies_mutex_);
    if (!_cookies_setter) _cookies_setter = make();
    return static_cast<Unit&>(*_cookies_setter);
  }

 private:
  std::mutex cookies_mutex_;  // guards the first making of _cookies_setter
  std::unique_ptr<BrowserCookiesSetter> _cookies_setter;
};

// Files for the next file chooser: a text (one path a line), one path, or a
// list of paths.
class UploadFiles {
 public:
  UploadFiles(const char* lines) : UploadFiles(std::string_view(lines)) {}
  UploadFiles(const std::string& lines) : UploadFiles(std::string_view(lines)) {}
  UploadFiles(std::string_view lines);
  UploadFiles(const std::filesystem::path& path) : paths_{path} {}
  UploadFiles(std::vector<std::filesystem::path> paths) : paths_(std::move(paths)) {}
  UploadFiles(const std::vector<std::string>& paths) : paths_(paths.begin(), paths.end()) {}
  UploadFiles(std::initializer_list<std::filesystem::path> paths) : paths_(paths) {}
  const std::vector<std::filesystem::path>& paths() const { return paths_; }

 private:
  std::vector<std::filesystem::path> paths_;
};

// URL patterns to block: none (clears the blocking), one text, or a list.
class UrlPatterns {
 public:
  UrlPatterns() = default;
  UrlPatterns(std::nullopt_t) {}
  UrlPatterns(const char* pattern) : UrlPatterns(std::string(pattern)) {}
  UrlPatterns(std::string pattern) {
    if (!pattern.empty()) patterns_.push_back(std::move(pattern));
  }
  UrlPatterns(std::vector<std::string> patterns) : patterns_(std::move(patterns)) {}
  UrlPatterns(std::initializer_list<std::string> patterns) : patterns_(patterns) {}
  const std::vector<std::string>& patterns() const { return patterns_; }

 private:
  std::vector<std::string> patterns_;
};

// A storage item's new value: a text, or false, which removes the item.
class StorageValue {
 public:
  StorageValue(const char* text) : text_(text) {}
  StorageValue(std::string text) : text_(std::move(text)) {}
  StorageValue(std::string_view text) : text_(text) {}
  // Only false is a value here: true throws std::invalid_argument.
  StorageValue(bool remove);
  bool removes() const { return !text_; }
  const std::string& text() const { return *text_; }

 private:
  std::optional<std::string> text_;
};

template <class Owner>
void LoadModeSetter<Owner>::operator()(std::string_view value) {
  _owner._set_load_mode(checked_load_mode(value));
}

}  // namespace automation
