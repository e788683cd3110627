// How every writer reaches its target file: never through a link at it, only
// ever a regular file (a FIFO would swallow or block the rows, a device take
// them), and temporaries beside it made under the process's umask.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>

namespace recorder {

// Throws the error of the file operation `what` on `path` that failed with
// `error`: a permission error for EACCES and EPERM, a
// std::filesystem::filesystem_error otherwise (ELOOP saying that a link is
// never followed).
[[noreturn]] void fail_file(const char* what, const std::string& path, int error);

// Refuses what stands at `path` when it is a link (ELOOP; only with
// `links`) or anything but a regular file or a folder (a FIFO, a device, a
// socket: an error naming its kind). Nothing there passes.
void refuse_unusual(const std::filesystem::path& path, bool links = true);

// `path` opened with `flags` (and `mode` when it creates), never through a
// link at it and only when it is a regular file: a FIFO or a device is
// refused before anything is read or written, without waiting for a peer.
// The descriptor is the caller's to close.
int open_target(const std::filesystem::path& path, int flags, mode_t mode = 0666);

// A new empty file beside `path`, for a replacement renamed over it: created
// exclusively (a link planted under its name is never followed), with the
// mode a new file gets from the umask. Temporaries of this library that a
// process which died during a save left beside `path` are removed first, once
// per process and target. `name` receives the temporary's path.
int make_temp_beside(const std::filesystem::path& path, std::string& name);

// Runs the hook `testing::set_before_open` set, if any: where a writer that
// opens its target through another library (SQLite) would open it.
void before_open(const std::string& path);

namespace testing {
// Called with the target path between the writers' look at a target and
// their opening of it, where a link or a FIFO could be swapped in; empty
// for none.
void set_before_open(std::function<void(const std::string&)> hook);
}  // namespace testing

}  // namespace recorder
