// Calling Tcl from C++ without building script text: every command is a list
// of words, evaluated as such, so a text from the user is always one word and
// never parsed as Tcl.
#pragma once

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>

struct Tcl_Interp;
struct Tcl_Obj;

namespace reelharbor::tcl {

// A Tcl command or script that failed; what() is its result, trace() the
// interpreter's errorInfo.
class TclError : public std::runtime_error {
 public:
  TclError(const std::string& message, std::string trace)
      : std::runtime_error(message), trace_(std::move(trace)) {}
  const std::string& trace() const noexcept { return trace_; }

 private:
  std::string trace_;
};

// The error of the last failed call in `interp`.
TclError last_error(Tcl_Interp* interp);

// A new Tcl value holding the UTF-8 text `text`.
Tcl_Obj* text_obj(std::string_view text);
// The text of a Tcl value, as UTF-8.
std::string text_of(Tcl_Obj* obj);

// Runs the command made of `words` at global level and returns its result as
// UTF-8. Throws TclError when it fails.
std::string call(Tcl_Interp* interp, std::initializer_list<std::string_view> words);

// A global variable's value as UTF-8; empty when it does not exist.
std::string get_var(Tcl_Interp* interp, std::string_view name);
void set_var(Tcl_Interp* interp, std::string_view name, std::string_view value);

}  // namespace reelharbor::tcl
