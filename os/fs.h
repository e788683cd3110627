// Folders that belong to this user alone, and removal that never follows a
// symbolic link: the temporary folder is shared with every user of the
// machine, so a name there may already be taken by someone else's link.
#pragma once

#include <filesystem>
#include <system_error>

namespace os {

// The user's temporary folder: TMPDIR when it is set and not empty, else /tmp.
std::filesystem::path temp_dir();

// Creates `dir` and its missing parents for this user only (mode 0700), or
// checks an existing one (and takes group and other access away from it).
// Throws std::filesystem::filesystem_error with errc::permission_denied when
// `dir` is owned by someone else, is a symbolic link, or is reached through a
// symbolic link that neither root nor this user owns (system links such as
// /var/run and the user's own linked TMPDIR stay usable); other failures as
// the file system reports them. Returns `dir`.
std::filesystem::path private_dir(const std::filesystem::path& dir);

// Removes `dir` with everything inside it without ever following a symbolic
// link: a link is removed, never its target. A missing `dir` is fine. The
// removal goes on past entries it cannot remove and then reports the first
// failure (std::filesystem::filesystem_error, or through `ec`).
void remove_tree(const std::filesystem::path& dir);
void remove_tree(const std::filesystem::path& dir, std::error_code& ec) noexcept;

}  // namespace os
