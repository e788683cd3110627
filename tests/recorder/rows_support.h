// What the row recorder tests share: reading files back and running the
// reference writer, python3's csv and json modules (tests/data/rows_oracle.py).
#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "os/process.h"

namespace rows_testing {

namespace fs = std::filesystem;

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void spit(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

// Writes the rows of the Python expression `rows` into `out` as KIND (a CSV
// file in `encoding`); false when python3 is missing or the script failed.
inline bool oracle_write(const std::string& kind, const fs::path& out, const std::string& rows,
                         const std::string& encoding = "utf-8") {
  const fs::path data = out.string() + ".data.py";
  spit(data, rows);
  const int pid =
      os::spawn({"/usr/bin/python3", std::string(REELHARBOR_TEST_DATA_DIR) + "/rows_oracle.py",
                 kind, out.string(), data.string(), encoding});
  return os::wait_for_exit(pid) == 0;
}

}  // namespace rows_testing
