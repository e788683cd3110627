#include "automation/configs/options_manage.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "automation/configs/literal.h"
#include "automation/functions/data_dir.h"
#include "automation/functions/settings.h"
#include "automation/functions/texts.h"
#include "automation/functions/texts_keys.h"
#include "common/errors.h"

namespace automation {

namespace fs = std::filesystem;
using common::Value;

namespace {

std::mutex& default_path_mutex() {
  static std::mutex m;
  return m;
}

std::optional<fs::path>& default_path_override() {
  static std::optional<fs::path> p;
  return p;
}

// The folder of the configuration shipped with the library.
fs::path shipped_configs_folder() { return data_dir() / "configs"; }

const char* const kDefaultArguments[] = {
    "--no-default-browser-check",
    "--disable-suggestions-ui",
    "--no-first-run",
    "--disable-infobars",
    "--disable-popup-blocking",
    "--hide-crash-restore-bubble",
    "--disable-features=PrivacySandboxSettings4",
};

// ---- show(): the literal notation broken over lines to fit 80 columns ----

std::size_t width_of(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xc0) != 0x80;
  return n;
}

// Mapping keys and set elements in a stable order: texts and numbers by value,
// other kinds after them by their text form.
bool ordered_before(const Value& a, const Value& b) {
  const int ra = a.is_text() ? 0 : (a.is_number() || a.is_bool()) ? 1 : 2;
  const int rb = b.is_text() ? 0 : (b.is_number() || b.is_bool()) ? 1 : 2;
  if (ra != rb) return ra < rb;
  if (ra == 0) return a.as_text() < b.as_text();
  if (ra == 1) return a.as_double() < b.as_double();
  return common::repr(a) < common::repr(b);
}

Value sorted_copy(const Value& v) {
  if (v.is_dict()) {
    Value::Entries entries;
    for (const auto& [k, val] : v.entries()) entries.emplace_back(sorted_copy(k), sorted_copy(val));
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& x, const auto& y) { return ordered_before(x.first, y.first); });
    return Value::dict(std::move(entries));
  }
  if (v.is_sequence()) {
    Value::Items items;
    for (const auto& item : v.items()) items.push_back(sorted_copy(item));
    if (v.is_set()) {
      std::stable_sort(items.begin(), items.end(), ordered_before);
      return Value::set(std::move(items));
    }
    return v.is_tuple() ? Value::tuple(std::move(items)) : Value::list(std::move(items));
  }
  return v;
}

// `v` (already sorted) starting at column `indent`, with `allowance` columns
// kept free after it for the closing brackets that follow.
std::string pretty(const Value& v, std::size_t indent, std::size_t allowance) {
  std::string rep = common::repr(v);
  constexpr std::size_t kWidth = 80;
  if (width_of(rep) + indent + allowance <= kWidth) return rep;
  const std::string next_line = ",\n" + std::string(indent + 1, ' ');
  std::string out;
  if (v.is_dict() && !v.entries().empty()) {
    out = "{";
    const auto& entries = v.entries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const bool last = i + 1 == entries.size();
      const std::string key = common::repr(entries[i].first);
      out += key + ": ";
      out += pretty(entries[i].second, indent + 1 + width_of(key) + 2, last ? allowance + 1 : 1);
      if (!last) out += next_line;
    }
    return out + "}";
  }
  if (v.is_sequence() && !v.items().empty()) {
    const bool one_tuple = v.is_tuple() && v.items().size() == 1;
    out = v.is_list() ? "[" : v.is_tuple() ? "(" : "{";
    const auto& items = v.items();
    for (std::size_t i = 0; i < items.size(); ++i) {
      const bool last = i + 1 == items.size();
      out += pretty(items[i], indent + 1, last ? allowance + 1 + (one_tuple ? 1 : 0) : 1);
      if (!last) out += next_line;
    }
    if (one_tuple) out += ",";
    return out + (v.is_list() ? "]" : v.is_tuple() ? ")" : "}");
  }
  return rep;
}

void write_file(const fs::path& target, const std::string& content, bool secret) {
  std::FILE* f = std::fopen(target.c_str(), "wb");
  if (!f)
    throw fs::filesystem_error("cannot write", target,
                               std::error_code(errno, std::generic_category()));
  if (secret) {
    // Emptied and made owner-only before anything is written into it.
    std::error_code ec;
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace, ec);
    if (ec) {
      std::fclose(f);
      throw fs::filesystem_error("cannot make the file private", target, ec);
    }
  }
  const bool written = std::fwrite(content.data(), 1, content.size(), f) == content.size();
  const int err = errno;
  if (std::fclose(f) != 0 || !written)
    throw fs::filesystem_error("cannot write", target,
                               std::error_code(written ? errno : err, std::generic_category()));
}

}  // namespace

fs::path absolute_path(const fs::path& path) {
  return path.empty() ? fs::current_path() : fs::absolute(path);
}

LoadSource load_source(bool read_file, const std::optional<fs::path>& ini_path) {
  if (!read_file) return {OptionsManager(no_file), std::nullopt};
  if (!ini_path || ini_path->empty()) {
    // The working folder's own file, when it was the one read, is the set's
    // file: saving writes it, not the shared default of the installation.
    OptionsManager found;
    std::optional<fs::path> read;
    if (found.ini_path() && *found.ini_path() != OptionsManager::package_default_path())
      read = absolute_path(*found.ini_path());
    return {std::move(found), std::move(read)};
  }
  const fs::path path = absolute_path(*ini_path);
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    const auto& lang = Settings::_lang();
    throw common::file_not_found(
        lang.join({lang.get(txt::INI_NOT_FOUND)}, {{"PATH", path.string()}}), path);
  }
  return {OptionsManager(IniTarget(path)), path};
}

SaveTarget save_target(const std::optional<IniTarget>& path,
                       const std::optional<std::string>& ini_path) {
  const bool own_file = ini_path && !ini_path->empty();
  fs::path target;
  if (path && path->is_package_default())
    target = absolute_path(OptionsManager::package_default_path());
  else if (path)
    target = absolute_path(path->path());
  else if (own_file)
    target = absolute_path(*ini_path);
  else
    target = absolute_path(OptionsManager::package_default_path());
  std::error_code ec;
  if (fs::is_directory(target, ec)) target /= "config.ini";
  if (fs::exists(target, ec)) return {target, OptionsManager(IniTarget(target))};
  if (own_file) return {target, OptionsManager(IniTarget(fs::path(*ini_path)))};
  return {target, OptionsManager(IniTarget(OptionsManager::package_default_path()))};
}

std::string mask_credentials(std::string text) {
  static constexpr std::string_view kBounds = " \t\n'\"=,/@;";
  for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + 1)) {
    std::size_t start = at;
    while (start > 0 && kBounds.find(text[start - 1]) == std::string_view::npos) --start;
    const std::size_t colon = text.find(':', start);
    if (colon == std::string::npos || colon >= at) continue;
    text.replace(colon + 1, at - colon - 1, "***");
    at = colon + 4;
  }
  return text;
}

IniTarget::IniTarget(std::string_view text) {
  if (text == "default")
    package_default_ = true;
  else
    path_ = fs::path(text);
}

IniTarget IniTarget::package_default() {
  IniTarget t;
  t.package_default_ = true;
  return t;
}

fs::path OptionsManager::package_default_path() {
  {
    std::lock_guard lock(default_path_mutex());
    if (default_path_override()) return *default_path_override();
  }
  if (const char* env = std::getenv("REELHARBOR_CONFIGS_INI"); env && *env) return env;
  return shipped_configs_folder() / "configs.ini";
}

void OptionsManager::set_package_default_path(std::optional<fs::path> path) {
  std::lock_guard lock(default_path_mutex());
  default_path_override() = std::move(path);
}

OptionsManager::OptionsManager() {
  std::error_code ec;
  ini_path_ =
      fs::exists("qz_configs.ini", ec) ? fs::path("qz_configs.ini") : package_default_path();
  load();
}

OptionsManager::OptionsManager(NoFile) { fill_defaults(); }

OptionsManager::OptionsManager(const IniTarget& path) {
  ini_path_ = path.is_package_default() ? package_default_path() : path.path();
  load();
}

void OptionsManager::load() {
  std::error_code ec;
  const bool shipped = *ini_path_ == shipped_configs_folder() / "configs.ini";
  if (fs::exists(*ini_path_, ec)) {
    file_exists_ = true;
    // A file that cannot be opened leaves it empty.
    if (conf_.read_file(*ini_path_) || !shipped) return;
    // The shipped one there but unreadable (a folder, no permission) is as
    // good as missing: nothing of it was read.
    report_missing_data_file("configs/configs.ini",
                             "what is there cannot be read, so the built-in configuration "
                             "stands in for it");
    fill_defaults();
  } else {
    // A file that a caller, the environment or a test chose may be missing on
    // purpose; the shipped one missing means the data was not where it was
    // installed.
    if (shipped)
      report_missing_data_file("configs/configs.ini",
                               "the built-in configuration stands in for it");
    fill_defaults();
  }
}

void OptionsManager::fill_defaults() {
  file_exists_ = false;
  for (const char* s :
       {"paths", "chromium_options", "session_options", "timeouts", "proxies", "others"})
    conf_.add_section(s);
  Value::Items arguments;
  for (const char* a : kDefaultArguments) arguments.emplace_back(a);
  set_item("paths", "download_path", "")
      .set_item("paths", "tmp_path", "")
      .set_item("chromium_options", "address", "127.0.0.1:9222")
      .set_item("chromium_options", "browser_path", "chrome")
      .set_item("chromium_options", "arguments", Value::list(std::move(arguments)))
      .set_item("chromium_options", "extensions", Value::list())
      .set_item("chromium_options", "prefs",
                Value::dict({{"profile.default_content_settings.popups", 0},
                             {"profile.default_content_setting_values",
                              Value::dict({{"notifications", 2}})}}))
      .set_item("chromium_options", "flags", Value::dict())
      .set_item("chromium_options", "load_mode", "normal")
      .set_item("chromium_options", "user", "Default")
      .set_item("chromium_options", "auto_port", false)
      .set_item("chromium_options", "system_user_path", false)
      .set_item("chromium_options", "existing_only", false)
      .set_item("chromium_options", "new_env", false)
      .set_item("session_options", "headers",
                Value::dict(
                    {{"user-agent",
                      "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_12_6) "
                      "AppleWebKit/603.3.8 (KHTML, like Gecko) Version/10.1.2 "
                      "Safari/603.3.8"},
                     {"accept", "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8"},
                     {"connection", "keep-alive"},
                     {"accept-charset", "GB2312,utf-8;q=0.7,*;q=0.7"}}))
      .set_item("timeouts", "base", 10)
      .set_item("timeouts", "page_load", 30)
      .set_item("timeouts", "script", 30)
      .set_item("proxies", "http", "")
      .set_item("proxies", "https", "")
      .set_item("others", "retry_times", 3)
      .set_item("others", "retry_interval", 2);
}

Value OptionsManager::get_value(std::string_view section, std::string_view item) const {
  if (section != IniDocument::kDefaultSection && !conf_.has_section(section)) return Value();
  const auto text = conf_.get(section, item);
  return text ? read_value(*text) : Value();
}

Value OptionsManager::get_option(std::string_view section) const {
  Value::Entries entries;
  for (const auto& [k, v] : conf_.items(section)) entries.emplace_back(Value(k), read_value(v));
  return Value::dict(std::move(entries));
}

OptionsManager& OptionsManager::set_item(std::string_view section, std::string_view item,
                                         const Value& value) {
  conf_.set(section, item, common::str(value));
  return *this;
}

OptionsManager& OptionsManager::remove_item(std::string_view section, std::string_view item) {
  conf_.remove(section, item);
  return *this;
}

std::string OptionsManager::save(const std::optional<IniTarget>& path) {
  const fs::path default_path = absolute_path(package_default_path());
  fs::path target;
  if (!path) {
    if (!ini_path_) {
      const auto& lang = Settings::_lang();
      throw std::runtime_error(lang.join({lang.get(txt::INI_NOT_SET)}));
    }
    target = absolute_path(*ini_path_);
  } else if (path->is_package_default()) {
    target = default_path;
  } else {
    target = absolute_path(path->path());
  }
  std::error_code ec;
  if (fs::is_directory(target, ec)) target /= "config.ini";
  if (target.has_parent_path()) fs::create_directories(target.parent_path());
  const std::string content = conf_.write();
  write_file(target, content, mask_credentials(content) != content);

  const auto& lang = Settings::_lang();
  std::cout << lang.get(txt::OPTIONS_HAVE_SAVED) << ": " << target.string() << std::endl;
  if (target.string() == default_path.string())
    std::cout << lang.get(txt::AUTO_LOAD_TIP) << std::endl;
  file_exists_ = true;
  return target.string();
}

std::string OptionsManager::save_to_default() { return save(IniTarget::package_default()); }

void OptionsManager::show(std::ostream& out) const {
  for (const auto& name : conf_.sections()) {
    out << '[' << name << "]\n"
        << mask_credentials(pretty(sorted_copy(get_option(name)), 0, 0)) << "\n\n";
  }
}

void OptionsManager::show() const { show(std::cout); }

void configs_to_here(const std::optional<std::string>& save_name) {
  OptionsManager manager(IniTarget::package_default());
  manager.save(fs::path(save_name ? *save_name + ".ini" : std::string("qz_configs.ini")));
}

}  // namespace automation
