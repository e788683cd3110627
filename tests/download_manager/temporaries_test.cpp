// What stands where a mission would write its temporary, and a server's name that looks like
// another file's temporary: nothing that is not the mission's own is touched, and every
// download lands whole.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "download_manager/fetchwell.h"
#include "tests/support/eventually.h"
#include "tests/support/misbehaving_server.h"
#include "tests/support/work_dir.h"

namespace {

namespace dm = download_manager;
namespace fs = std::filesystem;
using dm::Result;
using testing_support::byte_pattern;
using testing_support::eventually;
using testing_support::MisbehavingServer;
using testing_support::read_file;
using testing_support::WorkDir;

const char* const kModes[] = {"skip", "overwrite", "rename", "add"};

std::vector<fs::path> files_in(const fs::path& folder) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path());
  std::sort(out.begin(), out.end());
  return out;
}

struct stat stat_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

// The mode a new file of this process gets.
mode_t usual_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// The mark a temporary of ours carries.
void mark_as_temporary(const fs::path& path) {
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
  const std::string mark = dm::temporary_mark(path, st);
  ASSERT_EQ(::setxattr(path.c_str(), dm::kTemporaryMark, mark.data(), mark.size(), 0), 0) << path;
}

// What stands at "f.bin.part" before the run: `plant` makes it and `check` sees that it is
// as it was.
struct Occupant {
  const char* what;
  std::function<void(const WorkDir&, const fs::path&)> plant;
  std::function<void(const WorkDir&, const fs::path&)> check;
  bool needs_root = false;
};

TEST(Temporaries, WhatStandsAtTheTemporarysNameStaysAsItIsInEveryMode) {
  const std::string body = byte_pattern(300000, 31);
  const std::string mine = byte_pattern(70000, 32);
  MisbehavingServer server([&](MisbehavingServer::Connection& c) {
    c.send_file(body, {.extra_headers = "Content-Disposition: attachment; filename=f.bin\r\n"});
  });
  const Occupant occupants[] = {
      {"the user's own finished file",
       [&](const WorkDir& dir, const fs::path&) { dir.write("out/f.bin.part", mine); },
       [&](const WorkDir&, const fs::path& at) { EXPECT_TRUE(read_file(at) == mine); }},
      // Marked as ours, so that only its second name keeps it.
      {"a hard link to another file",
       [&](const WorkDir& dir, const fs::path& at) {
         const fs::path precious = dir.write("precious.txt", mine);
         fs::create_hard_link(precious, at);
         mark_as_temporary(at);
       },
       [&](const WorkDir& dir, const fs::path& at) {
         EXPECT_TRUE(read_file(dir.path() / "precious.txt") == mine);
         EXPECT_EQ(stat_of(at).st_ino, stat_of(dir.path() / "precious.txt").st_ino);
       }},
      // Marked too, writable by all, in a folder everybody may write in.
      {"another user's file",
       [&](const WorkDir& dir, const fs::path& at) {
         dir.write("out/f.bin.part", mine);
         mark_as_temporary(at);
         ASSERT_EQ(::chown(at.c_str(), 4321, 4321), 0);
         ASSERT_EQ(::chmod(at.c_str(), 0666), 0);
         ASSERT_EQ(::chmod(at.parent_path().c_str(), 01777), 0);
       },
       [&](const WorkDir&, const fs::path& at) {
         EXPECT_TRUE(read_file(at) == mine);
         EXPECT_EQ(stat_of(at).st_uid, 4321u);
         EXPECT_EQ(stat_of(at).st_mode & 07777, 0666u);
       },
       true},
      // A killed run's temporary, copied with its attributes by the user (cp -a, rsync -X).
      {"a copy of a killed run's temporary",
       [&](const WorkDir& dir, const fs::path& at) {
         const fs::path old = dir.write("old/f.bin.part", mine);
         mark_as_temporary(old);
         ASSERT_EQ(std::system(("cp -a '" + old.string() + "' '" + at.string() + "'").c_str()), 0);
         ASSERT_GT(::getxattr(at.c_str(), dm::kTemporaryMark, nullptr, 0), 0);
       },
       [&](const WorkDir&, const fs::path& at) { EXPECT_TRUE(read_file(at) == mine); }},
      {"a symbolic link",
       [&](const WorkDir& dir, const fs::path& at) {
         fs::create_symlink(dir.write("elsewhere.txt", mine), at);
       },
       [&](const WorkDir& dir, const fs::path& at) {
         EXPECT_EQ(fs::read_symlink(at), dir.path() / "elsewhere.txt");
         EXPECT_TRUE(read_file(dir.path() / "elsewhere.txt") == mine);
       }},
      {"a folder",
       [&](const WorkDir& dir, const fs::path&) { dir.write("out/f.bin.part/inside.txt", mine); },
       [&](const WorkDir&, const fs::path& at) {
         EXPECT_TRUE(fs::is_directory(fs::symlink_status(at)));
         EXPECT_TRUE(read_file(at / "inside.txt") == mine);
       }},
  };
  for (const Occupant& occupant : occupants) {
    if (occupant.needs_root && ::geteuid() != 0) {
      ADD_FAILURE() << occupant.what << " needs the tests to run as root to give it away";
      continue;
    }
    for (const char* mode : kModes) {
      SCOPED_TRACE(std::string(occupant.what) + " under " + mode);
      WorkDir dir;
      const fs::path out = dir.path() / "out";
      fs::create_directories(out);
      const fs::path at = out / "f.bin.part";
      occupant.plant(dir, at);
      dm::Fetchwell manager({.save_path = out, .file_exists = mode});
      manager._set_retry(0);
      const auto mission = manager.add(server.url("/x"));
      manager.wait();
      EXPECT_EQ(mission->result(), Result::success) << mission->info();
      EXPECT_EQ(mission->path(), out / "f.bin");
      EXPECT_TRUE(read_file(out / "f.bin") == body);
      // The process's own file, with its usual mode.
      EXPECT_EQ(stat_of(out / "f.bin").st_uid, ::geteuid());
      EXPECT_EQ(stat_of(out / "f.bin").st_mode & 07777, usual_mode());
      occupant.check(dir, at);
      EXPECT_THAT(files_in(out), testing::ElementsAre(out / "f.bin", at));
    }
  }
}

// A response whose body waits after its first byte until `go` is set.
void send_held(MisbehavingServer::Connection& c, const std::string& body, const std::string& name,
               const std::atomic<bool>& go) {
  c.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nContent-Disposition: attachment; filename=" + name + "\r\nConnection: close\r\n\r\n" +
         body.substr(0, 1));
  while (!go && !c.wait(0.01)) {
  }
  c.send(body.substr(1));
}

// A folder on a file system that keeps no extended attributes of users (a RAM file system,
// as many a USB stick or network share): mounted at `at` while it lives.
class FolderWithoutMarks {
 public:
  explicit FolderWithoutMarks(const fs::path& at) : at_(at) {
    fs::create_directories(at_);
    mounted_ = ::mount("none", at_.c_str(), "ramfs", 0, nullptr) == 0;
  }
  ~FolderWithoutMarks() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  FolderWithoutMarks(const FolderWithoutMarks&) = delete;
  FolderWithoutMarks& operator=(const FolderWithoutMarks&) = delete;
  bool mounted() const { return mounted_; }

 private:
  fs::path at_;
  bool mounted_ = false;
};

// Another manager's "mid.bin" runs while a server names its own file "mid.bin.part", the
// temporary's name, in each mode, begun before or after it: each lands whole beside the other,
// also in a folder where no temporary carries a mark.
TEST(Temporaries, AServersNameThatIsAnotherFilesTemporaryNeverMeetsIt) {
  const std::string running_body = byte_pattern(200000, 33);
  const std::string named_body = byte_pattern(80, 34);
  for (const bool marks : {true, false})
    for (const bool named_first : {false, true}) {
      for (const char* mode : kModes) {
        SCOPED_TRACE(
            std::string(mode) +
            (named_first ? ", the server's file begun first" : ", the running file begun first") +
            (marks ? "" : ", in a folder without marks"));
        WorkDir dir;
        const fs::path out = dir.path() / "out";
        std::optional<FolderWithoutMarks> without;
        if (!marks) {
          without.emplace(out);
          if (!without->mounted()) {
            // Mounting needs the right to (root, not only in name): the rest is not tried.
            std::cerr << "no RAM file system could be mounted: a folder without marks is not "
                         "tried\n";
            return;
          }
        }
        std::atomic<bool> go_running{false}, go_named{false};
        MisbehavingServer server([&](MisbehavingServer::Connection& c) {
          if (c.path() == "/running")
            send_held(c, running_body, "mid.bin", go_running);
          else
            send_held(c, named_body, "mid.bin.part", go_named);
        });
        dm::Fetchwell running_manager({.save_path = out, .file_exists = mode});
        dm::Fetchwell named_manager({.save_path = out, .file_exists = mode});
        running_manager._set_retry(0);
        named_manager._set_retry(0);
        std::shared_ptr<dm::Mission> running, named;
        auto start_running = [&] {
          running = running_manager.add(server.url("/running"));
          ASSERT_TRUE(eventually([&] { return fs::exists(out / "mid.bin.part"); }));
        };
        auto start_named = [&] {
          named = named_manager.add(server.url("/named"));
          ASSERT_TRUE(eventually([&] { return named->path().has_value() || named->is_done(); }));
        };
        if (named_first) {
          start_named();
          start_running();
        } else {
          start_running();
          start_named();
        }
        // The server's file ends while the other one's temporary stands at its name.
        go_named = true;
        named_manager.wait();
        go_running = true;
        running_manager.wait();
        ASSERT_TRUE(running && named);
        EXPECT_EQ(running->result(), Result::success) << running->info();
        EXPECT_EQ(named->result(), Result::success) << named->info();
        EXPECT_EQ(running->path(), out / "mid.bin");
        EXPECT_TRUE(read_file(out / "mid.bin") == running_body);
        EXPECT_EQ(named->path(), out / "mid.bin_1.part");
        EXPECT_TRUE(read_file(out / "mid.bin_1.part") == named_body);
        EXPECT_THAT(files_in(out), testing::ElementsAre(out / "mid.bin", out / "mid.bin_1.part"));
      }
    }
}

}  // namespace
