// Runs tests/data/workbook_oracle.py, the reference reader and fixture maker
// of the workbook tests, and hands back what it prints.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/json.h"
#include "common/json_text.h"
#include "common/value.h"
#include "os/process.h"

extern char** environ;

namespace xlsx_testing {

namespace fs = std::filesystem;

// The system's python, which has the reference library; nullopt without it.
inline std::optional<fs::path> oracle_python() {
  if (!fs::exists("/usr/bin/python3")) return std::nullopt;
  if (os::wait_for_exit(os::spawn({"/usr/bin/python3", "-c", "import openpyxl, PIL"})) != 0)
    return std::nullopt;
  return fs::path("/usr/bin/python3");
}

// Runs the script with `args`; its standard output, or nullopt when it fails.
inline std::optional<std::string> run_oracle(const std::vector<std::string>& script_args) {
  const fs::path out = fs::temp_directory_path() / "oracle-out.txt";
  std::vector<std::string> args = {"/usr/bin/python3",
                                   std::string(REELHARBOR_TEST_DATA_DIR) + "/workbook_oracle.py"};
  args.insert(args.end(), script_args.begin(), script_args.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::nullopt;
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  std::ifstream in(out, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline Json dump(const fs::path& file, bool values = false) {
  std::vector<std::string> args = {"dump", file.string()};
  if (values) args.push_back("values");
  auto text = run_oracle(args);
  return text ? common::parse_lenient(*text) : Json();
}

// The paths at which `a` and `b` differ, for readable failures.
inline std::string diff(const Json& a, const Json& b, const std::string& path = "") {
  if (a == b) return {};
  if (a.is_object() && b.is_object()) {
    // Members are found through an index: an ordered object looks a key up
    // from its start, which over a sheet of a hundred thousand cells in
    // another order took a minute.
    const auto index = [](const Json& object) {
      std::unordered_map<std::string_view, const Json*> by_key;
      for (auto it = object.begin(); it != object.end(); ++it) by_key.emplace(it.key(), &*it);
      return by_key;
    };
    const auto left = index(a), right = index(b);
    std::string out;
    for (auto it = a.begin(); it != a.end(); ++it) {
      const auto found = right.find(it.key());
      out += found != right.end() ? diff(*it, *found->second, path + "/" + it.key())
                                  : path + "/" + it.key() + " only left\n";
    }
    for (auto it = b.begin(); it != b.end(); ++it)
      if (!left.contains(it.key()))
        out += path + "/" + it.key() + " only right: " + it->dump() + "\n";
    return out;
  }
  if (a.is_array() && b.is_array() && a.size() == b.size()) {
    std::string out;
    for (std::size_t i = 0; i < a.size(); ++i)
      out += diff(a[i], b[i], path + "/" + std::to_string(i));
    return out;
  }
  return path + ": " + a.dump() + " != " + b.dump() + "\n";
}

// A value tagged as the script tags it.
inline Json tag(const common::Value& v) {
  using K = common::Value::Kind;
  switch (v.kind()) {
    case K::none:
      return {{"None", nullptr}};
    case K::boolean:
      return {{"bool", v.as_bool()}};
    case K::integer:
      return {{"int", std::to_string(v.as_int())}};
    case K::real:
      return {{"float", common::format_float(v.as_double())}};
    case K::text:
      return {{"str", v.as_text()}};
    case K::datetime: {
      static constexpr const char* kNames[] = {"datetime", "date", "time", "timedelta"};
      return {{kNames[static_cast<int>(v.as_datetime().form())], v.as_datetime().str()}};
    }
    default:
      return {{"other", common::repr(v)}};
  }
}

}  // namespace xlsx_testing
