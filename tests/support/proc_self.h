// Counts of what the test process holds, read from /proc/self.
#pragma once

#include <dirent.h>

#include <cstddef>

namespace testing_support {

// The entries of a folder of /proc/self ("fd", "task"), without "." and "..".
inline std::size_t proc_self_entries(const char* folder) {
  std::size_t n = 0;
  if (DIR* dir = opendir(folder)) {
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') ++n;
    }
    closedir(dir);
  }
  return n;
}

}  // namespace testing_support
