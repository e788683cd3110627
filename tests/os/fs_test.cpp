/*
 * Checks os::temp_dir, os::private_dir and os::remove_tree against real files, reading the results
 * back through mode_of, fs::exists and the error code that error_of extracts. The PrivateDir and
 * RemoveTree tests build their paths below a WorkDir of their own, which is also the working
 * folder for the relative path they use. What depends on privilege is split by geteuid: handing a
 * file to another user needs root, while a folder mode that blocks deletion has no effect on root.
 * TMPDIR and the umask belong to the whole process, so the tests that change them put them back.
 */
#include "os/fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "tests/support/work_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::WorkDir;

// Passed as both user and group id. It has to differ from the effective user, who is root wherever
// it is used.
constexpr uid_t kOtherUser = 65534;  // nobody

// Uses lstat, so a link would report its own mode and not its target's. The mask drops the file
// type bits: a folder's 040700 becomes 0700. If lstat fails, the failure is recorded and the
// zeroed struct yields 0.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// An ofstream does not make folders, so the parents come first. The temporary stream is closed at
// the end of its statement, so the text is in the file on return.
void write_file(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

// Turns the outcome of private_dir into a value to compare: errc{} means that nothing was thrown.
// An exception of another type passes through and fails the test.
std::errc error_of(const fs::path& dir) {
  try {
    os::private_dir(dir);
  } catch (const fs::filesystem_error& e) {
    return static_cast<std::errc>(e.code().value());
  }
  return std::errc{};
}

TEST(TempDir, FromTmpdirElseTmp) {
  const char* saved = std::getenv("TMPDIR");
  // The text is copied because setenv may invalidate the pointer from getenv. An empty optional
  // records that the variable was unset, so the end of the test can unset it again.
  const std::optional<std::string> old = saved ? std::optional<std::string>(saved) : std::nullopt;
  const struct {
    std::optional<std::string> tmpdir;
    fs::path expected;
  } cases[] = {
      {"/var/tmp/mine", "/var/tmp/mine"},
      {"", "/tmp"},
      {std::nullopt, "/tmp"},
  };
  for (const auto& c : cases) {
    if (c.tmpdir)
      setenv("TMPDIR", c.tmpdir->c_str(), 1);
    else
      unsetenv("TMPDIR");
    EXPECT_EQ(os::temp_dir(), c.expected) << c.tmpdir.value_or("(unset)");
  }
  if (old)
    setenv("TMPDIR", old->c_str(), 1);
  else
    unsetenv("TMPDIR");
}

TEST(PrivateDir, CreatesEveryMissingFolderForThisUserOnly) {
  WorkDir work;
  const mode_t umask = ::umask(0);  // the mode must not depend on the umask
  const auto dir = work.path() / "a" / "b" / "c";
  EXPECT_EQ(os::private_dir(dir), dir);
  ::umask(umask);
  // With the umask at 0 a folder made with default permissions would show 0777, so 0700 on all
  // three proves that the mode is given for the folders on the way too.
  for (const auto& created : {work.path() / "a", work.path() / "a" / "b", dir}) {
    EXPECT_EQ(mode_of(created), 0700u) << created;
  }
  EXPECT_EQ(mode_of(work.path()), 0700u);  // an existing parent is left as it is
  EXPECT_NO_THROW(os::private_dir(dir));   // existing and ours: fine
  EXPECT_NO_THROW(os::private_dir("relative/in/the/working/folder"));
  EXPECT_TRUE(fs::is_directory(work.path() / "relative/in/the/working/folder"));
}

TEST(PrivateDir, ExistingFolderLosesGroupAndOtherAccess) {
  WorkDir work;
  const auto dir = work.path() / "open";
  // The mode that create_directory gives is filtered by the umask, so chmod sets the open mode
  // explicitly.
  fs::create_directory(dir);
  ::chmod(dir.c_str(), 0777);
  os::private_dir(dir);
  EXPECT_EQ(mode_of(dir), 0700u);
}

TEST(PrivateDir, RefusesLinksAndFoldersItDoesNotOwn) {
  WorkDir work;
  const auto elsewhere = work.path() / "elsewhere";
  fs::create_directory(elsewhere);
  ::chmod(elsewhere.c_str(), 0755);
  fs::create_directory_symlink(elsewhere, work.path() / "link");
  write_file(work.path() / "file", "x");

  EXPECT_EQ(error_of(work.path() / "link"), std::errc::permission_denied);
  // The mode is still 0755, so the refusal came before any chmod that would have gone through the
  // link.
  EXPECT_EQ(mode_of(elsewhere), 0755u) << "changed the link's target";
  EXPECT_EQ(error_of(work.path() / "file"), std::errc::not_a_directory);
  EXPECT_EQ(error_of(work.path() / "file" / "below"), std::errc::not_a_directory);

  // A link on the way that this user (or root, as for /var/run) made is
  // followed: a linked TMPDIR works. One that another user owns is not.
  const auto through = work.path() / "link" / "inside";
  EXPECT_NO_THROW(os::private_dir(through));
  EXPECT_EQ(mode_of(elsewhere / "inside"), 0700u);
  EXPECT_EQ(mode_of(elsewhere), 0755u) << "changed a folder on the way";
  if (::geteuid() == 0) {
    // lchown changes the link itself, where chown would change the folder behind it. From here on
    // even the existing folder "inside" is refused, because the way to it passes another user's
    // link.
    ASSERT_EQ(::lchown((work.path() / "link").c_str(), kOtherUser, kOtherUser), 0);
    EXPECT_EQ(error_of(through), std::errc::permission_denied);
    EXPECT_EQ(error_of(work.path() / "link" / "fresh"), std::errc::permission_denied);
    // Refusing is not enough: nothing may have been created through the link before the error.
    EXPECT_FALSE(fs::exists(elsewhere / "fresh"));
  }
}

TEST(PrivateDir, RefusesAFolderOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a folder to another user";
  WorkDir work;
  const auto dir = work.path() / "theirs";
  fs::create_directory(dir);
  ::chmod(dir.c_str(), 0755);
  ASSERT_EQ(::chown(dir.c_str(), kOtherUser, kOtherUser), 0);
  EXPECT_EQ(error_of(dir), std::errc::permission_denied);
  // Root could tighten this folder, so an unchanged mode shows that ownership is checked before
  // the mode is touched.
  EXPECT_EQ(mode_of(dir), 0755u);
  // Below it is fine: the folder we create there is ours.
  EXPECT_NO_THROW(os::private_dir(dir / "mine"));
}

TEST(RemoveTree, RemovesLinksNeverTheirTargets) {
  WorkDir work;
  const auto keep = work.path() / "keep";
  write_file(keep / "precious.txt", "keep me");
  write_file(keep / "sub" / "deep.txt", "keep me too");
  const auto tree = work.path() / "tree";
  write_file(tree / "a.txt", "a");
  write_file(tree / "nested" / "deeper" / "b.txt", "b");
  // The links sit at the top and two levels down, so both the first level and the recursion must
  // unlink them instead of descending into keep.
  fs::create_directory_symlink(keep, tree / "folder-link");
  fs::create_directory_symlink(keep, tree / "nested" / "deeper" / "another");
  fs::create_symlink(keep / "precious.txt", tree / "file-link");
  fs::create_symlink(work.path() / "nothing", tree / "dangling");
  ::chmod((tree / "nested").c_str(), 0700);

  os::remove_tree(tree);
  // symlink_status does not follow links, so a leftover link would count as existing even if its
  // target were gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  EXPECT_TRUE(fs::exists(keep / "precious.txt"));
  EXPECT_TRUE(fs::exists(keep / "sub" / "deep.txt"));
}

TEST(RemoveTree, ALinkGivenItselfIsRemovedAlone) {
  WorkDir work;
  const auto keep = work.path() / "keep";
  write_file(keep / "precious.txt", "keep me");
  fs::create_directory_symlink(keep, work.path() / "link");
  os::remove_tree(work.path() / "link");
  EXPECT_FALSE(fs::exists(fs::symlink_status(work.path() / "link")));
  EXPECT_TRUE(fs::exists(keep / "precious.txt"));
  // A trailing separator names the folder itself, not what is inside it.
  os::remove_tree(work.path() / "keep" / "");
  EXPECT_FALSE(fs::exists(keep));
}

TEST(RemoveTree, MissingIsFineAndNonsenseIsRefused) {
  WorkDir work;
  EXPECT_NO_THROW(os::remove_tree(work.path() / "missing"));
  EXPECT_NO_THROW(os::remove_tree(work.path() / "missing" / "below"));
  write_file(work.path() / "single.txt", "x");
  os::remove_tree(work.path() / "single.txt");
  EXPECT_FALSE(fs::exists(work.path() / "single.txt"));
  for (const char* bad : {"", ".", "..", "/"}) {
    std::error_code ec;
    os::remove_tree(bad, ec);
    EXPECT_EQ(ec, std::errc::invalid_argument) << bad;
  }
  // One of the refused names is ".", which is this very folder, so it must have survived the loop.
  EXPECT_TRUE(fs::exists(work.path()));
}

TEST(RemoveTree, GoesOnPastWhatItCannotRemoveAndReportsIt) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may remove anything";
  WorkDir work;
  const auto tree = work.path() / "tree";
  // Deleting an entry needs write permission on its folder, not on the file. Mode 0500 on "locked"
  // therefore pins stuck.txt, while "free" can go entirely.
  write_file(tree / "locked" / "stuck.txt", "x");
  write_file(tree / "free" / "gone.txt", "x");
  ::chmod((tree / "locked").c_str(), 0500);
  std::error_code ec;
  os::remove_tree(tree, ec);
  ::chmod((tree / "locked").c_str(), 0700);
  EXPECT_EQ(ec, std::errc::permission_denied);
  EXPECT_FALSE(fs::exists(tree / "free"));
  EXPECT_TRUE(fs::exists(tree / "locked" / "stuck.txt"));
  EXPECT_THROW(
      {
        ::chmod((tree / "locked").c_str(), 0500);
        try {
          os::remove_tree(tree);
        } catch (...) {
          ::chmod((tree / "locked").c_str(), 0700);
          // The mode is restored on the way out so that the folder can be emptied later, and the
          // rethrow lets EXPECT_THROW still see the error.
          throw;
        }
      },
      fs::filesystem_error);
}

}  // namespace
