/*
 * Converts text between the program's UTF-8 and Tcl's own form, and runs Tcl commands and global
 * variables through those conversions. Texts going in pass through text_obj, texts coming out
 * through text_of, and a failure is turned into a TclError by last_error.
 */
#include "app/tcl_words.h"

#include <tcl.h>

#include "common/unicode.h"

namespace reelharbor::tcl {

namespace {

// Tcl keeps text in its own form of UTF-8 (U+0000 and characters above U+FFFF
// written differently); the utf-8 encoding turns real UTF-8 into it.
std::string to_tcl(std::string_view text) {
  static Tcl_Encoding utf8 = Tcl_GetEncoding(nullptr, "utf-8");
  Tcl_DString converted;
  Tcl_ExternalToUtfDString(utf8, text.data(), static_cast<int>(text.size()), &converted);
  std::string result(Tcl_DStringValue(&converted), Tcl_DStringLength(&converted));
  Tcl_DStringFree(&converted);
  return result;
}

}  // namespace

// Reads the interpreter's current result, so it has to be called before another command runs there
// and replaces it.
TclError last_error(Tcl_Interp* interp) {
  std::string message = common::to_utf8(Tcl_GetStringResult(interp));
  const char* info = Tcl_GetVar2(interp, "errorInfo", nullptr, TCL_GLOBAL_ONLY);
  return TclError(message, info ? common::to_utf8(info) : message);
}

Tcl_Obj* text_obj(std::string_view text) {
  const std::string tcl_text = to_tcl(text);
  return Tcl_NewStringObj(tcl_text.data(), static_cast<int>(tcl_text.size()));
}

std::string text_of(Tcl_Obj* obj) {
  int length = 0;
  const char* bytes = Tcl_GetStringFromObj(obj, &length);
  return common::to_utf8(std::string_view(bytes, static_cast<std::size_t>(length)));
}

std::string call(Tcl_Interp* interp, std::initializer_list<std::string_view> words) {
  Tcl_Obj* command = Tcl_NewListObj(0, nullptr);
  // The list is given a reference of its own so that it lives through the evaluation; the release
  // below comes before the error check, so a throw does not leak it.
  Tcl_IncrRefCount(command);
  for (std::string_view word : words) Tcl_ListObjAppendElement(nullptr, command, text_obj(word));
  // A pure list is run as its words, without substitution.
  const int code = Tcl_EvalObjEx(interp, command, TCL_EVAL_GLOBAL | TCL_EVAL_DIRECT);
  Tcl_DecrRefCount(command);
  if (code != TCL_OK) throw last_error(interp);
  return text_of(Tcl_GetObjResult(interp));
}

std::string get_var(Tcl_Interp* interp, std::string_view name) {
  // Tcl wants a name ending in a null byte, which a string_view does not promise.
  const std::string var(name);
  Tcl_Obj* value = Tcl_GetVar2Ex(interp, var.c_str(), nullptr, TCL_GLOBAL_ONLY);
  return value ? text_of(value) : std::string();
}

void set_var(Tcl_Interp* interp, std::string_view name, std::string_view value) {
  const std::string var(name);
  // The flag leaves the reason for a refused write in the interpreter's result, where last_error
  // picks it up.
  if (!Tcl_SetVar2Ex(interp, var.c_str(), nullptr, text_obj(value),
                     TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG))
    throw last_error(interp);
}

}  // namespace reelharbor::tcl
