// The two JSON files of a user-data folder that a launch brings in line with
// its option set before the browser starts: the profile's "Preferences" and
// the folder's "Local State" (experiment flags).
//
// Both are read whole, changed in memory and written back whole as one line of
// ASCII JSON. A write goes to a temporary file that is renamed into place, so a
// crash never leaves half a file. Content that is not valid JSON counts as an
// empty map; the old file is then kept beside the new one as "<name>.corrupt"
// (replacing an older copy) rather than lost.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"

namespace common {
class Value;
}

namespace automation {

class ChromiumOptions;

// Entries in the order they are applied; a value is any JSON-shaped literal.
using ProfileEntries = std::vector<std::pair<std::string, common::Value>>;

// Sets the option set's preferences in its profile's "Preferences" file and
// then deletes the keys it marks for deletion. Does nothing without a
// user-data folder or when there is nothing to set or delete.
void set_prefs(const ChromiumOptions& opt);

// Merges the option set's experiment flags into "Local State" (or replaces the
// file's flags when `clear_file_flags` is set). Does nothing without a
// user-data folder, or when there are no flags and nothing is to be cleared.
void set_flags(const ChromiumOptions& opt);

// The name of the profile folder inside the user-data folder: "Default", or the
// value of the first "--profile-directory" argument. A name that would lead
// out of the user-data folder (an absolute path or a ".." component) is refused
// with std::invalid_argument.
std::string profile_folder_name(const std::vector<std::string>& arguments);

// The file-level halves of `set_prefs` and `set_flags`, for a given file.
// `prefs` are set in order (a dotted key names nested maps), then each key of
// `to_delete` is removed. A value with no JSON form (bytes, a set) is refused
// with common::TypeError before anything is written.
void update_preferences_file(const std::filesystem::path& file, const ProfileEntries& prefs,
                             const std::vector<std::string>& to_delete);
void update_flags_file(const std::filesystem::path& file, const ProfileEntries& flags,
                       bool clear_file_flags);

// The components of a dotted key: cut at every ".", empty pieces kept.
std::vector<std::string> split_dotted_key(std::string_view key);

// Gives every component of `src` from `num` up to `end` an entry in the nested
// maps below `target_dict`, adding a new empty map where one is missing. Throws
// common::TypeError when a value that has to hold a further component is not a
// map; the value under the last component is not looked at.
void _make_leave_in_dict(Json& target_dict, const std::vector<std::string>& src, std::size_t num,
                         std::size_t end);
// Stores `value` under the last component of `src`, following the others
// through the nested maps (which `_make_leave_in_dict` made).
void _set_value_to_dict(Json& target_dict, const std::vector<std::string>& src, Json value);
// Removes the entry that the dotted key `arg` names, with everything below it;
// a missing path, or one that runs through a value that is not a map, changes
// nothing.
void _remove_arg_from_dict(Json& target_dict, std::string_view arg);

}  // namespace automation
