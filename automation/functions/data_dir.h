// Where the automation library's shipped data files are found: the default
// configuration "configs/configs.ini" and the local public-suffix list
// "functions/suffixes.dat", both relative to this folder.
#pragma once

#include <filesystem>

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

}  // namespace automation
