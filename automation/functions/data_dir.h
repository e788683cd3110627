// Where the automation library's shipped data files are found: the default
// configuration "configs/configs.ini" and the local public-suffix list
// "functions/suffixes.dat", both relative to this folder.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

namespace automation {

// The library's data folder, absolute, found once per process by one rule:
//   1. the folder "automation" beside the running program, when it exists (an
//      installed program ships its data there, laid out as in the source tree);
//   2. else, for a program of the build tree, the source tree's automation/
//      folder; for a program built against the installed package,
//      "<program folder>/../share/reelharbor" when that holds the data (a
//      program installed beside the package), else
//      "<install prefix>/share/reelharbor".
// The folder is not created and its files are not checked.
const std::filesystem::path& data_dir();

// The folders the rule above looked at, in its order; the last is data_dir().
const std::vector<std::filesystem::path>& data_dir_candidates();

// Says on standard error, once per `relative` name in a process, that the data
// file `relative` is not in data_dir(), naming the folders looked at and what
// the library does without it (`instead`). For a reader that found the file
// missing: an install moved away from the prefix it was configured for would
// otherwise go on with other values and say nothing.
void report_missing_data_file(std::string_view relative, std::string_view instead);

}  // namespace automation
