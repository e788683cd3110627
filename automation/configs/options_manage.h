// The configuration file behind the option sets: which file is read, its
// built-in default content, values in the literal notation, and saving.
//
// Which file:
//   - "qz_configs.ini" in the working folder, when it exists;
//   - else the package default file, "configs.ini" shipped with the library
//     (`OptionsManager::package_default_path()`; the environment variable
//     REELHARBOR_CONFIGS_INI or `set_package_default_path` point it elsewhere,
//     which tests do so that they never write the shipped file);
//   - else, when the chosen file does not exist, the built-in default table.
// A caller may name the file instead, or ask for none at all (`no_file`).
//
// A value is stored as text: a text bare, anything else in the literal
// notation (`common::repr`). Reading a value back gives the literal the text
// holds, else the text itself, so a stored text that looks like a literal
// ("10", "True") comes back as that literal.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "automation/configs/ini.h"
#include "common/value.h"

namespace automation {

// Asks a manager for no file at all: the built-in default table.
struct NoFile {};
inline constexpr NoFile no_file{};

// A configuration file named by a caller: a path, or the text "default" for
// the package default file. A std::filesystem::path is always taken as a path,
// even one named "default".
class IniTarget {
 public:
  IniTarget(const char* text) : IniTarget(std::string_view(text)) {}
  IniTarget(const std::string& text) : IniTarget(std::string_view(text)) {}
  IniTarget(std::string_view text);
  IniTarget(std::filesystem::path path) : path_(std::move(path)) {}
  static IniTarget package_default();

  bool is_package_default() const { return package_default_; }
  // The path named; empty for the package default file.
  const std::filesystem::path& path() const { return path_; }

 private:
  IniTarget() = default;
  std::filesystem::path path_;
  bool package_default_ = false;
};

// Reader and writer of one configuration file; a plain in-memory object that
// touches the disk only when it is made and when it saves.
class OptionsManager {
 public:
  // "qz_configs.ini" in the working folder when it exists, else the package
  // default file.
  OptionsManager();
  // No file: the built-in default table, and `ini_path()` empty.
  explicit OptionsManager(NoFile);
  // The named file.
  explicit OptionsManager(const IniTarget& path);

  // The file chosen at construction, whether or not it exists; empty for
  // `no_file`. "qz_configs.ini" stays a relative path.
  const std::optional<std::filesystem::path>& ini_path() const { return ini_path_; }
  // True when a file was read at construction or after a successful save.
  bool file_exists() const { return file_exists_; }

  // The value of an item ("DEFAULT" included), none when the section or the
  // item is missing.
  common::Value get_value(std::string_view section, std::string_view item) const;
  // A new mapping from each item name of the section to its value. Throws
  // common::NoSectionError for a missing section.
  common::Value get_option(std::string_view section) const;
  // The sections that the option sets read, each parsed afresh.
  common::Value paths() const { return get_option("paths"); }
  common::Value chromium_options() const { return get_option("chromium_options"); }
  common::Value session_options() const { return get_option("session_options"); }
  common::Value timeouts() const { return get_option("timeouts"); }
  common::Value proxies() const { return get_option("proxies"); }
  common::Value others() const { return get_option("others"); }

  // Stores the written form of `value`. Throws common::NoSectionError: the
  // manager adds no sections of its own.
  OptionsManager& set_item(std::string_view section, std::string_view item,
                           const common::Value& value);
  // Removes an item; a missing item is no error. Throws common::NoSectionError.
  OptionsManager& remove_item(std::string_view section, std::string_view item);

  // Writes the whole content and returns the absolute path written. No path:
  // the file in `ini_path()` (std::runtime_error when there is none); an
  // existing folder receives "config.ini". Prints the saved notice. A file
  // that holds a password is made readable by its owner only.
  std::string save(const std::optional<IniTarget>& path = std::nullopt);
  std::string save_to_default();

  // Each section with its values, in the literal notation, passwords masked.
  void show(std::ostream& out) const;
  void show() const;

  // The parsed content itself.
  const IniDocument& _conf() const { return conf_; }

  // Where the package default file is: the path set here, else
  // REELHARBOR_CONFIGS_INI, else "configs.ini" in the library's data folder.
  static std::filesystem::path package_default_path();
  // Redirects the package default file for this process; empty restores the
  // usual place. Safe to call from any thread.
  static void set_package_default_path(std::optional<std::filesystem::path> path);

 private:
  std::optional<std::filesystem::path> ini_path_;
  bool file_exists_ = false;
  IniDocument conf_;

  void load();
  void fill_defaults();
};

// `path` made absolute against the working folder; the empty path stands for
// the working folder itself.
std::filesystem::path absolute_path(const std::filesystem::path& path);

// The file an option set's constructor reads: nothing when `read_file` is
// false; `ini_path` made absolute when given (common::file_not_found, in the
// catalogue's words, when it does not exist); else "qz_configs.ini" of the
// working folder when it exists, else the package default. `path` is the file
// read, made absolute, and absent for no file and for the package default.
struct LoadSource {
  OptionsManager content;
  std::optional<std::filesystem::path> path;
};
LoadSource load_source(bool read_file, const std::optional<std::filesystem::path>& ini_path);

// Where an option set's `save(path)` writes, and the content it starts from so
// that everything of the file the set does not own is kept. No path: the file
// the set was read from (`ini_path`), else the package default; a folder gets
// "config.ini" in it. The content comes from the target if it exists, else from
// the set's own file, else from the package default.
struct SaveTarget {
  std::filesystem::path path;
  OptionsManager content;
};
SaveTarget save_target(const std::optional<IniTarget>& path,
                       const std::optional<std::string>& ini_path);

// `text` with the password of every "user:password@host" in it replaced by
// "***". A saved file that holds one is readable by its owner only, and `show`
// prints none.
std::string mask_credentials(std::string text);

// Copies the package defaults (the package default file, else the built-in
// table) into "qz_configs.ini" in the working folder, or into "<save_name>.ini".
void configs_to_here(const std::optional<std::string>& save_name = std::nullopt);

}  // namespace automation
