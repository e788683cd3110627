// The choice and creation of a mission's target file, and its final name once complete.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <set>
#include <string>

#include "download_manager/response.h"

namespace download_manager {

// The extended attribute every temporary of ours carries from its making until it has taken
// its final name, its value `temporary_mark`: a file at a temporary's name without it, or
// whose mark names another name or file, is somebody else's and never touched.
inline constexpr const char* kTemporaryMark = "user.reelharbor.partial";

// The mark of the file `st` as a temporary at `path`: its name, "/", its device and inode
// numbers ("<dev>:<ino>").
std::string temporary_mark(const std::filesystem::path& path, const struct stat& st);

// A file held open and locked: the temporary a mission writes, or the old file of an "add".
// On a temporary the lock tells it from a killed run's, which no process holds: that one is
// taken over by the next mission for its name. The lock goes with the last copy of the hold.
class HeldFile {
 public:
  explicit HeldFile(int fd) : fd_(fd) {}
  ~HeldFile();
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  int fd() const { return fd_; }

 private:
  const int fd_;
};

// Which target a mission writes and how.
struct FileInfo {
  std::optional<std::int64_t> size;
  std::filesystem::path path;  // the final file
  bool skip = false;           // a file stood at `path` under "skip"
  bool overwrite = false;      // a file stood at `path` under "overwrite": the new one replaces it
  // A regular file stood at `path` under "add": the temporary starts as a copy of it
  // (`copy_old_bytes`), the new bytes go after that, and the whole replaces it once
  // complete. A kill at any moment leaves the old file as it was. The old file is held
  // (`old`) until then, as under "overwrite": an "add" or "overwrite" of another process
  // waits, and adds to or replaces the result.
  bool append = false;
  std::shared_ptr<const HeldFile> old;
  // The new file the mission writes, made beside `path`, which it takes once it is
  // complete; none when the mission skips.
  std::optional<std::filesystem::path> temporary;
  std::shared_ptr<const HeldFile> hold;  // the open, locked temporary
};

// The target files of one manager: its lock, the final paths its running missions write
// or are to write, and the gate of their folder steps.
struct TargetFiles {
  // Folder steps of the manager's missions at once: the look at a final name, the link of
  // a new temporary and the rename to the final name. The kernel runs each under the
  // folder's own lock, one at a time; many contenders for it spin and sleep there longer
  // than the steps take, and many small files on many roads came in slower than on a few.
  // Two at once keep the folder busy while the next one is woken. Its waiters spin a while
  // before they sleep: one that only sleeps waits, on a machine whose processors are all
  // busy, long after its turn has come, and sixteen roads then came in slower than four.
  static constexpr std::ptrdiff_t kFolderSteps = 2;

  std::mutex lock;
  std::set<std::filesystem::path> held;  // guarded by `lock`
  std::counting_semaphore<kFolderSteps> steps{kFolderSteps};
};

// The name a new file is written under beside `path` until it is complete: "<name>.part",
// or "<name>.<n>.part" for n above 0 (when another run's file stands there). The name is cut
// at a character end so that the whole stays within 255 bytes.
std::filesystem::path temporary_path(const std::filesystem::path& path, unsigned n = 0);

// Chooses the mission's target, applies the file-exists mode and makes the temporary file
// as a new file of ours (never through a link), or takes over a killed run's: only a file
// that carries our mark, is ours (the process's user) and has no other name. A file at a
// temporary's name that is not one stays as it is, whatever its name says. A name is
// taken while a file or link stands there, while a running mission (of any process) writes
// the temporary of that name beside it, or while a running mission of this manager holds
// it; a numbered name ("rename", or a held path) is cut at a character end so that it stays
// within 255 bytes. A path a running mission holds, or one where a temporary of ours stands
// (a server may name its file as another file's temporary), is never replaced, shared or
// skipped: "skip", "overwrite" and "add" then take a free numbered name as "rename" does;
// "add" does so too for a path that is no regular file. Under "add" and "overwrite" the old
// file is locked first, waiting while another "add" or "overwrite" holds it; `stop` (when given) is
// asked meanwhile and ends the wait. Only a complete file counts for "skip". Only the choice among
// held names runs under `targets.lock`: the file system answers for the rest (the temporary is made
// exclusively, the final name taken without replacing). The final path is held until the
// caller lets it go (`release_target`).
// std::filesystem::filesystem_error for a name longer than 255 bytes or an "overwrite" of a
// folder; other file-system errors pass unchanged.
FileInfo get_file_info(const Response& response, const std::string& save_path,
                       const std::optional<std::string>& rename,
                       const std::optional<std::string>& suffix, const std::string& file_exists,
                       const std::optional<std::string>& encoding, TargetFiles& targets,
                       const std::function<bool()>& stop = {});

// Under "add": copies the bytes of the old file (`info.old`) into the temporary and returns
// their number, where the new bytes start. `stop` is asked between pieces of 64 MiB; the copy
// ends early when it says so. File-system errors pass unchanged.
std::int64_t copy_old_bytes(const FileInfo& info, const std::function<bool()>& stop);

// Gives the complete file at `info.temporary` its final name. With `replace` ("overwrite",
// "add") it takes `info.path` whatever stands there but a temporary of ours, with the
// permissions of the file it replaces; otherwise it never replaces a file that appeared
// there meanwhile and takes the next free numbered name instead. Returns the path the file
// now has, and sets `replaced` when a file stood there. File-system errors pass unchanged,
// the temporary left in place.
std::filesystem::path finish_target(const FileInfo& info, bool replace, TargetFiles& targets,
                                    bool& replaced);

// Whether a temporary of ours (it carries our mark for its name), running or a killed
// run's, stands at `path`; on a file system without marks, whether a running one does.
bool temporary_at(const std::filesystem::path& path);

// Removes the temporary of `info` if it still stands at its name.
void drop_temporary(const FileInfo& info);

// Lets the final path of `info` go.
void release_target(const FileInfo& info, TargetFiles& targets);

}  // namespace download_manager
