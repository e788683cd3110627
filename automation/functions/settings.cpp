#include "automation/functions/settings.h"

#include <atomic>
#include <mutex>

#include "automation/functions/data_dir.h"
#include "automation/functions/texts.h"

namespace automation {

namespace {

// constinit: readable from other translation units' static initialisers.
constinit std::atomic<bool> ele_not_found{false};
constinit std::atomic<bool> click_failed{false};
constinit std::atomic<bool> wait_failed{false};
constinit std::atomic<bool> singleton_tab{true};
constinit std::atomic<double> cdp_seconds{30.0};
constinit std::atomic<double> connect_seconds{30.0};

// The three states of auto_handle_alert in one atomic.
enum AlertAnswer : int { kNone, kDismiss, kAccept };
constinit std::atomic<int> alert_answer{kNone};

// Chosen from the locale on first read, unless set before.
constinit std::atomic<const Texts*> lang{nullptr};

// The path as UTF-8 text with every "\\" turned into "/".
std::string slashes(const std::filesystem::path& path) {
#ifdef _WIN32
  const std::u8string u8 = path.u8string();
  std::string text(u8.begin(), u8.end());
#else
  std::string text = path.string();
#endif
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  return text;
}

// The one text value: behind a lock, since a string cannot be swapped atomically.
struct SuffixesList {
  std::mutex mutex;
  std::optional<std::string> path;  // empty until read or set
};

// Made once and never destroyed, as the settings themselves.
SuffixesList& suffixes() {
  static auto* list = new SuffixesList;
  return *list;
}

}  // namespace

// Never destroyed: a connection thread that reads a setting while the
// process exits must not find it gone.
Settings& Settings::self() {
  static auto* settings = new Settings;
  return *settings;
}

bool Settings::raise_when_ele_not_found() { return ele_not_found.load(); }
bool Settings::raise_when_click_failed() { return click_failed.load(); }
bool Settings::raise_when_wait_failed() { return wait_failed.load(); }
bool Settings::singleton_tab_obj() { return singleton_tab.load(); }
double Settings::cdp_timeout() { return cdp_seconds.load(); }
double Settings::browser_connect_timeout() { return connect_seconds.load(); }

std::optional<bool> Settings::auto_handle_alert() {
  switch (alert_answer.load()) {
    case kAccept:
      return true;
    case kDismiss:
      return false;
    default:
      return std::nullopt;
  }
}

const Texts& Settings::_lang() {
  const Texts* table = lang.load();
  if (table == nullptr) {
    const Texts* chosen = &get_txt_class();
    // A set_language that ran meanwhile wins over the locale.
    table = lang.compare_exchange_strong(table, chosen) ? chosen : table;
  }
  return *table;
}

std::string Settings::suffixes_list() {
  SuffixesList& list = suffixes();
  std::lock_guard lock(list.mutex);
  if (!list.path) {
    list.path = slashes(std::filesystem::absolute(data_dir() / "functions" / "suffixes.dat"));
  }
  return *list.path;
}

Settings& Settings::set_raise_when_ele_not_found(bool on_off) {
  ele_not_found.store(on_off);
  return self();
}

Settings& Settings::set_raise_when_click_failed(bool on_off) {
  click_failed.store(on_off);
  return self();
}

Settings& Settings::set_raise_when_wait_failed(bool on_off) {
  wait_failed.store(on_off);
  return self();
}

Settings& Settings::set_singleton_tab_obj(bool on_off) {
  singleton_tab.store(on_off);
  return self();
}

Settings& Settings::set_cdp_timeout(double second) {
  cdp_seconds.store(second);
  return self();
}

Settings& Settings::set_browser_connect_timeout(double second) {
  connect_seconds.store(second);
  return self();
}

Settings& Settings::set_auto_handle_alert(std::optional<bool> accept) {
  alert_answer.store(!accept ? kNone : *accept ? kAccept : kDismiss);
  return self();
}

Settings& Settings::set_language(std::optional<std::string_view> code) {
  lang.store(&get_txt_class(code));
  return self();
}

Settings& Settings::set_suffixes_list(const std::filesystem::path& path) {
  std::string text = slashes(std::filesystem::absolute(path));
  SuffixesList& list = suffixes();
  std::lock_guard lock(list.mutex);
  list.path = std::move(text);
  return self();
}

}  // namespace automation
