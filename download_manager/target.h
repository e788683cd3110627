// The choice and creation of a mission's target file, and its final name once complete.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "download_manager/response.h"

namespace download_manager {

// Which target a mission writes and how.
struct FileInfo {
  std::optional<std::int64_t> size;
  std::filesystem::path path;  // the final file
  bool skip = false;           // a file stood at `path` under "skip"
  bool overwrite = false;      // a file stood at `path` under "overwrite": the new one replaces it
  // The new file the mission writes, made empty beside `path`, which it takes once it is
  // complete; none when the mission appends to the file at `path` ("add") or skips.
  std::optional<std::filesystem::path> temporary;
};

// The target files of one manager: its lock and the paths its running missions write or
// are to write (final and temporary names).
struct TargetFiles {
  std::mutex lock;
  std::set<std::filesystem::path> held;  // guarded by `lock`
};

// The name a new file is written under beside `path` until it is complete: "<name>.part",
// or "<name>.<n>.part" for n above 0 (when another run's file stands there). The name is cut
// at a character end so that the whole stays within 255 bytes.
std::filesystem::path temporary_path(const std::filesystem::path& path, unsigned n = 0);

// Chooses the mission's target and, under `targets.lock`, applies the file-exists mode and
// makes the empty temporary file as a new file of ours (never through a link). A name is
// taken while a file or link stands there, while the temporary of that name stands beside
// it, or while a running mission holds it. A path a running mission holds is never
// replaced or shared: "skip", "overwrite" and "add" then take a free numbered name as
// "rename" does; "add" does so too for a path that is no regular file. Only a complete file
// counts for "skip": a temporary beside a free name (a killed run's) does not. The final
// path and the temporary are held until the caller lets them go (`release_target`).
// std::filesystem::filesystem_error for a name longer than 255 bytes or an "overwrite" of a
// folder; other file-system errors pass unchanged.
FileInfo get_file_info(const Response& response, const std::string& save_path,
                       const std::optional<std::string>& rename,
                       const std::optional<std::string>& suffix, const std::string& file_exists,
                       const std::optional<std::string>& encoding, TargetFiles& targets);

// Gives the complete file at `info.temporary` its final name, under `targets.lock`. With
// `replace` ("overwrite") it takes `info.path` whatever stands there, with the permissions of
// the file it replaces; otherwise it never replaces a file that appeared there meanwhile and
// takes the next free numbered name instead. Returns the path the file now has, and sets
// `replaced` when a file stood there. File-system errors pass unchanged, the temporary
// left in place.
std::filesystem::path finish_target(const FileInfo& info, bool replace, TargetFiles& targets,
                                    bool& replaced);

// Lets the paths of `info` go.
void release_target(const FileInfo& info, TargetFiles& targets);

}  // namespace download_manager
