// What the table filler tests share: the reference reader and fixture maker
// (tests/data/filler_oracle.py, python3-openpyxl and python3's csv) and an
// error's kind and text.
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/errors.h"
#include "common/json.h"
#include "os/process.h"

namespace filler_testing {

namespace fs = std::filesystem;

inline bool have_oracle() {
  return fs::exists("/usr/bin/python3") &&
         os::wait_for_exit(os::spawn({"/usr/bin/python3", "-c", "import openpyxl, PIL"})) == 0;
}

inline bool oracle(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/python3",
                                   std::string(REELHARBOR_TEST_DATA_DIR) + "/filler_oracle.py"};
  argv.insert(argv.end(), args.begin(), args.end());
  return os::wait_for_exit(os::spawn(argv)) == 0;
}

// What the reference library reads in `file` ("read") or python's csv ("csv").
inline Json read_back(const std::string& how, const fs::path& file) {
  const fs::path out = file.string() + ".json";
  if (!oracle({how, file.string(), out.string()})) return Json();
  std::ifstream in(out);
  return Json::parse(in);
}

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// "value: <text>", "type: <text>", ... for the error `f` throws; "none"
// when it throws nothing.
inline std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const common::TypeError& e) {
    return std::string("type: ") + e.what();
  } catch (const std::invalid_argument& e) {
    return std::string("value: ") + e.what();
  } catch (const std::out_of_range& e) {
    return std::string("range: ") + e.what();
  } catch (const std::runtime_error& e) {
    return std::string("runtime: ") + e.what();
  } catch (const std::exception& e) {
    return std::string("other: ") + e.what();
  }
  return "none";
}

}  // namespace filler_testing
