// The program's start: Tk's script libraries from beside the executable, the
// window and its event loop inside an error trap that writes "error_log.txt".
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace reelharbor {

// Where the program looks for Tcl's and Tk's script libraries: the folders
// "tcl" and "tk" beside its executable.
std::filesystem::path tcl_library_dir(const std::filesystem::path& program_dir);
std::filesystem::path tk_library_dir(const std::filesystem::path& program_dir);

// The error trace written to "error_log.txt": where the error arose, the
// details the toolkit gave, and a last line of the error's kind and message.
// Lines end in "\r\n".
std::string error_trace(std::string_view phase, std::string_view details, std::string_view kind,
                        std::string_view message);

// Runs the program: sets TCL_LIBRARY and TK_LIBRARY, discards standard output
// and error, builds the window and runs its event loop until it is closed.
// Returns the exit status: 0, also after an error written to "error_log.txt";
// 1 when that file cannot be written.
int run_program(const char* argv0);

}  // namespace reelharbor
