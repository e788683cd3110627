#include "app/startup.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <langinfo.h>
#include <tcl.h>
#include <tk.h>
#include <unistd.h>

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <typeinfo>

#include "app/tcl_words.h"
#include "app/window.h"
#include "common/text_converter.h"

namespace reelharbor {

namespace fs = std::filesystem;

namespace {

fs::path program_dir(const char* argv0) {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) exe = fs::absolute(argv0 ? argv0 : "", ec);
  return exe.parent_path();
}

void discard_standard_streams() {
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0) return;
  dup2(null, STDOUT_FILENO);
  dup2(null, STDERR_FILENO);
  close(null);
}

std::string type_name(const std::exception& error) {
  const char* mangled = typeid(error).name();
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> demangled(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  return status == 0 && demangled ? demangled.get() : mangled;
}

// `text` (UTF-8) in the locale's encoding; a character the encoding cannot
// hold becomes "?".
std::string to_locale_encoding(const std::string& text) {
  std::setlocale(LC_CTYPE, "");
  const char* codeset = nl_langinfo(CODESET);
  if (!codeset || std::strcmp(codeset, "UTF-8") == 0) return text;
  common::TextConverter to_locale(codeset, "UTF-8");
  if (!to_locale.is_open()) return text;
  std::string out;
  std::size_t at = 0;
  while ((at += to_locale.convert(std::string_view(text).substr(at), out)) < text.size()) {
    // Skip the one character that does not fit, and mark its place.
    out.push_back('?');
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return out;
}

bool write_error_log(const std::string& trace) {
  std::ofstream out("error_log.txt", std::ios::binary | std::ios::trunc);
  out << to_locale_encoding(trace);
  out.close();
  return static_cast<bool>(out);
}

// Only the libraries beside the program count: with these variables set, Tcl
// and Tk search nowhere else, so a missing library is an error at start.
void use_only(Tcl_Interp* interp, const char* variable, const fs::path& dir) {
  Tcl_DString native;
  Tcl_ExternalToUtfDString(nullptr, dir.c_str(), -1, &native);
  Tcl_SetVar2(interp, variable, nullptr, Tcl_DStringValue(&native), TCL_GLOBAL_ONLY);
  Tcl_DStringFree(&native);
}

}  // namespace

fs::path tcl_library_dir(const fs::path& program_dir) { return program_dir / "tcl"; }
fs::path tk_library_dir(const fs::path& program_dir) { return program_dir / "tk"; }

std::string error_trace(std::string_view phase, std::string_view details, std::string_view kind,
                        std::string_view message) {
  std::string trace = "Error trace (most recent step last):\r\n  while ";
  trace += phase;
  trace += "\r\n";
  std::string_view rest = details;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    trace += "    ";
    trace += line;
    trace += "\r\n";
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  // The last line names the error: its message on one line.
  trace += kind;
  trace += ":";
  std::string_view text = message;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front())))
      line.remove_prefix(1);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
      line.remove_suffix(1);
    if (!line.empty()) {
      trace += " ";
      trace += line;
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  trace += "\r\n";
  return trace;
}

int run_program(const char* argv0) {
  const fs::path dir = program_dir(argv0);
  setenv("TCL_LIBRARY", tcl_library_dir(dir).c_str(), 1);
  setenv("TK_LIBRARY", tk_library_dir(dir).c_str(), 1);
  discard_standard_streams();

  const char* phase = "loading the Tcl script library";
  try {
    Tcl_FindExecutable(argv0);
    Tcl_Interp* root = Tcl_CreateInterp();
    use_only(root, "tcl_library", tcl_library_dir(dir));
    use_only(root, "tk_library", tk_library_dir(dir));
    // Tk names the application, and the class window managers see, after it.
    Tcl_SetVar2(root, "argv0", nullptr, "reelharbor", TCL_GLOBAL_ONLY);
    if (Tcl_Init(root) != TCL_OK) throw tcl::last_error(root);
    phase = "creating the main window";
    if (Tk_Init(root) != TCL_OK) throw tcl::last_error(root);
    phase = "building the window's controls";
    // Never deleted: it lives until the process ends, and a task's worker may
    // still be using it when the window closes.
    new ReelharborApp(root);
    phase = "running the window's event loop";
    Tk_MainLoop();
  } catch (const tcl::TclError& error) {
    if (write_error_log(error_trace(phase, error.trace(), "TclError", error.what()))) return 0;
    std::cerr << error.trace() << '\n';
    return 1;
  } catch (const std::exception& error) {
    if (write_error_log(error_trace(phase, "", type_name(error), error.what()))) return 0;
    std::cerr << error.what() << '\n';
    return 1;
  }
  return 0;
}

}  // namespace reelharbor
