#include "automation/launch/profile_files.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "automation/configs/chromium_options.h"
#include "common/errors.h"
#include "common/json_text.h"
#include "common/unicode.h"
#include "common/value.h"

namespace automation {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void throw_errno(const std::string& what, const fs::path& path) {
  throw fs::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

// Writes `text` to a new file beside `file` and renames it over `file`, so that
// readers see the old content or the new one, never a part. The file keeps the
// permissions of the one it replaces (a new one is private to the user).
void write_file_atomically(const fs::path& file, const std::string& text) {
  std::string temp = file.string() + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) throw_errno("cannot create a temporary file", file);
  struct stat old {};
  if (::stat(file.c_str(), &old) == 0) ::fchmod(fd, old.st_mode & 07777);
  int error = 0;
  for (std::size_t done = 0; done < text.size() && error == 0;) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n >= 0)
      done += static_cast<std::size_t>(n);
    else if (errno != EINTR)
      error = errno;
  }
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temp.c_str(), file.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temp.c_str());
    throw fs::filesystem_error("cannot write", file,
                               std::error_code(error, std::generic_category()));
  }
}

// One profile file as this launch found it.
struct LoadedFile {
  Json content;
  // The file held text that is not JSON; it is kept aside when the new
  // content is written.
  bool unreadable = false;
};

// Creates `file` holding "{}" when it is missing, then reads it. Text that is
// not valid JSON counts as an empty map; text that is not UTF-8 is an error.
LoadedFile load(const fs::path& file) {
  if (!fs::exists(fs::symlink_status(file))) {
    fs::create_directories(file.parent_path());
    write_file_atomically(file, "{}");
  }
  if (fs::is_directory(file)) {
    throw fs::filesystem_error("cannot read", file,
                               std::make_error_code(std::errc::is_a_directory));
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) throw_errno("cannot open", file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw_errno("cannot read", file);
  in.close();
  if (!common::is_valid_utf8(text)) {
    throw std::invalid_argument("'" + file.string() + "' is not UTF-8 text");
  }
  LoadedFile loaded;
  try {
    loaded.content = common::parse_lenient(text);
  } catch (const Json::parse_error&) {
    loaded.content = Json::object();
    // An empty file has nothing worth keeping.
    loaded.unreadable = !common::trim(text).empty();
  }
  return loaded;
}

void store(const fs::path& file, const LoadedFile& loaded) {
  const std::string text = common::dumps(loaded.content);
  if (loaded.unreadable) {
    fs::path aside = file;
    aside += ".corrupt";
    fs::copy_file(file, aside, fs::copy_options::overwrite_existing);
  }
  write_file_atomically(file, text);
}

Json json_of(const common::Value& v) {
  using Kind = common::Value::Kind;
  switch (v.kind()) {
    case Kind::bytes:
    case Kind::set:
      throw common::TypeError("a preference value of this kind has no JSON form: " +
                              common::repr(v));
    case Kind::list:
    case Kind::tuple: {
      Json a = Json::array();
      for (const auto& item : v.items()) a.push_back(json_of(item));
      return a;
    }
    case Kind::dict: {
      Json o = Json::object();
      for (const auto& [key, value] : v.entries()) {
        if (!key.is_text() && !key.is_int()) {
          throw common::TypeError("a preference map key must be a text: " + common::repr(key));
        }
        o[common::str(key)] = json_of(value);
      }
      return o;
    }
    default:
      return v.to_json();
  }
}

[[noreturn]] void not_a_map(std::string_view where) {
  throw common::TypeError(std::string(where) + " is not a map");
}

}  // namespace

std::vector<std::string> split_dotted_key(std::string_view key) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const auto dot = key.find('.', start);
    if (dot == std::string_view::npos) {
      parts.emplace_back(key.substr(start));
      return parts;
    }
    parts.emplace_back(key.substr(start, dot - start));
    start = dot + 1;
  }
}

void _make_leave_in_dict(Json& target_dict, const std::vector<std::string>& src, std::size_t num,
                         std::size_t end) {
  Json* node = &target_dict;
  for (; num != end; ++num) {
    if (!node->is_object()) not_a_map("the value that holds '" + src.at(num) + "'");
    const std::string& key = src.at(num);
    if (!node->contains(key)) (*node)[key] = Json::object();
    node = &(*node)[key];
  }
}

void _set_value_to_dict(Json& target_dict, const std::vector<std::string>& src, Json value) {
  if (src.empty()) throw std::invalid_argument("a dotted key has at least one component");
  Json* node = &target_dict;
  for (std::size_t i = 0; i + 1 < src.size(); ++i) {
    if (!node->is_object()) not_a_map("the value that holds '" + src[i] + "'");
    node = &(*node)[src[i]];
  }
  if (!node->is_object()) not_a_map("the value that holds '" + src.back() + "'");
  (*node)[src.back()] = std::move(value);
}

void _remove_arg_from_dict(Json& target_dict, std::string_view arg) {
  const auto src = split_dotted_key(arg);
  Json* node = &target_dict;
  for (std::size_t i = 0; i + 1 < src.size(); ++i) {
    if (!node->is_object()) return;
    const auto it = node->find(src[i]);
    if (it == node->end()) return;
    node = &*it;
  }
  if (node->is_object()) node->erase(src.back());
}

std::string profile_folder_name(const std::vector<std::string>& arguments) {
  for (const auto& arg : arguments) {
    if (!arg.starts_with("--profile-directory")) continue;
    const auto eq = arg.rfind('=');
    std::string name = common::trim(eq == std::string::npos ? arg : arg.substr(eq + 1));
    const fs::path p(name);
    bool escapes = p.is_absolute() || p.has_root_path();
    for (const auto& part : p) escapes = escapes || part == "..";
    if (escapes) {
      throw std::invalid_argument("the profile folder '" + name +
                                  "' must lie inside the user-data folder");
    }
    return name;
  }
  return "Default";
}

void update_preferences_file(const fs::path& file, const ProfileEntries& prefs,
                             const std::vector<std::string>& to_delete) {
  // Refuse what cannot be written before the file is touched.
  std::vector<std::pair<std::vector<std::string>, Json>> entries;
  entries.reserve(prefs.size());
  for (const auto& [key, value] : prefs)
    entries.emplace_back(split_dotted_key(key), json_of(value));

  LoadedFile loaded = load(file);
  for (auto& [src, value] : entries) {
    _make_leave_in_dict(loaded.content, src, 0, src.size());
    _set_value_to_dict(loaded.content, src, std::move(value));
  }
  for (const auto& key : to_delete) _remove_arg_from_dict(loaded.content, key);
  store(file, loaded);
}

void update_flags_file(const fs::path& file, const ProfileEntries& flags, bool clear_file_flags) {
  LoadedFile loaded = load(file);
  Json& content = loaded.content;
  if (!content.is_object()) not_a_map("the content of '" + file.string() + "'");
  if (!content.contains("browser")) content["browser"] = Json::object();
  Json& browser = content["browser"];
  if (!browser.is_object()) not_a_map("the entry \"browser\" of '" + file.string() + "'");
  if (!browser.contains("enabled_labs_experiments")) {
    browser["enabled_labs_experiments"] = Json::array();
  }
  Json& experiments = browser["enabled_labs_experiments"];

  // Flag name to value, in the order names first appear; none means no value.
  std::vector<std::pair<std::string, common::Value>> merged;
  const auto put = [&merged](const std::string& name, common::Value value) {
    for (auto& entry : merged) {
      if (entry.first == name) {
        entry.second = std::move(value);
        return;
      }
    }
    merged.emplace_back(name, std::move(value));
  };
  if (!clear_file_flags) {
    if (!experiments.is_array()) {
      throw common::TypeError("the entry \"enabled_labs_experiments\" of '" + file.string() +
                              "' is not a list");
    }
    for (const auto& element : experiments) {
      const std::string text =
          element.is_string() ? element.get<std::string>() : common::str(common::Value(element));
      const auto at = text.find('@');
      if (at == std::string::npos)
        put(text, common::Value());
      else
        put(text.substr(0, at), common::Value(text.substr(at + 1)));
    }
  }
  for (const auto& [name, value] : flags) put(name, value);

  Json list = Json::array();
  for (const auto& [name, value] : merged) {
    list.push_back(value ? name + "@" + common::str(value) : name);
  }
  experiments = std::move(list);
  store(file, loaded);
}

// ----- the option set's side -----

void set_prefs(const ChromiumOptions& opt) {
  const auto& user_data = opt.user_data_path();
  if (!user_data || user_data->empty()) return;
  const ProfileEntries& prefs = opt.preferences();
  if (prefs.empty() && opt._prefs_to_del.empty()) return;
  const fs::path file = fs::path(*user_data) / profile_folder_name(opt.arguments()) / "Preferences";
  update_preferences_file(file, prefs, opt._prefs_to_del);
}

void set_flags(const ChromiumOptions& opt) {
  const auto& user_data = opt.user_data_path();
  if (!user_data || user_data->empty()) return;
  const ProfileEntries& flags = opt.flags();
  if (!opt.clear_file_flags && flags.empty()) return;
  update_flags_file(fs::path(*user_data) / "Local State", flags, opt.clear_file_flags);
}

}  // namespace automation
