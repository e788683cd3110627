// Which work a name in a target folder holds, kept by the name's own file or
// folder where the file system keeps extended attributes: the work's id, set
// on a temporary before it takes the name, so that a name that carries a mark
// never held anything else. A folder whose record is lost is read back from
// these marks (app/work_record.h); on a file system that keeps none the
// program works as without them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace reelharbor {

inline constexpr const char* kWorkMarkAttribute = "user.reelharbor.work";

// Whether `key` can be a mark: the text of a work's id, short and printable.
bool is_work_mark(std::string_view key);

// Marks the open file or folder `fd` as holding work `key`; nothing where the
// file system keeps no such marks.
void mark_work(int fd, std::string_view key);

// The work the file or folder at `path` (never followed as a link) is marked
// with; none without a valid mark.
std::optional<std::string> work_mark(const std::filesystem::path& path);

// Makes the folder `folder` of work `key`, marked before it has its name; its
// parent exists. Throws FileError, also when something took the name first.
void make_work_folder(const std::filesystem::path& folder, const std::string& key);

}  // namespace reelharbor
