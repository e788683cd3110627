// Driving the real window from a test through its Tcl interpreter: message
// boxes and the folder chooser answered by a watcher script, the window's
// events pumped, the log pane and the start button read back.
#pragma once

#include <gtest/gtest.h>
#include <tcl.h>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/tcl_words.h"
#include "app/window.h"

namespace reelharbor::window_testing {

// Answers every message box with OK once it has been up for ::test::hold
// rounds of 20 ms, noting its title, text and icon and the start button's
// state and text while it was up; answers the folder chooser with
// ::test::folder (empty: cancel).
inline constexpr const char* kWatcher = R"TCL(
namespace eval ::test {
  variable boxes {}
  variable hold 0
  variable seen 0
  variable folder {}
  variable choosers 0
}
proc ::test::watch {} {
  set w .__tk__messagebox
  if {[winfo exists $w] && [incr ::test::seen] > $::test::hold} {
    set ::test::seen 0
    lappend ::test::boxes [list [wm title $w] [$w.msg cget -text] [$w.bitmap cget -image] \
        [.btn_start cget -state] [.btn_start cget -text]]
    $w.ok invoke
  }
  set d .__tk_choosedir
  if {[winfo exists $d] && [wm state $d] eq "normal"} {
    incr ::test::choosers
    if {$::test::folder eq ""} {
      $d.contents.f2.cancel invoke
    } else {
      $d.contents.f2.ent delete 0 end
      $d.contents.f2.ent insert 0 $::test::folder
      # A folder that does not exist yet is taken on the second OK.
      $d.contents.f2.ok invoke
      $d.contents.f2.ok invoke
    }
  }
  after 20 ::test::watch
}
::test::watch
)TCL";

class WindowDriver {
 public:
  explicit WindowDriver(Tcl_Interp* interp) : interp_(interp) {}

  std::string tcl(const char* script) {
    EXPECT_EQ(Tcl_Eval(interp_, script), TCL_OK) << Tcl_GetStringResult(interp_);
    return tcl::text_of(Tcl_GetObjResult(interp_));
  }
  std::string call(std::initializer_list<std::string_view> words) {
    return tcl::call(interp_, words);
  }

  // Runs the window's events until `done` holds; false after `seconds`.
  bool pump_until(const std::function<bool()>& done, double seconds = 30) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      while (Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  std::vector<std::string> log_lines() {
    std::vector<std::string> lines;
    std::istringstream text(call({ReelharborApp::log_text, "get", "1.0", "end-1c"}));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
  }

  // The boxes the watcher answered: title, text, icon, and the start button's
  // state and text while each was up.
  std::vector<std::vector<std::string>> boxes() {
    std::vector<std::vector<std::string>> out;
    const std::string list = call({"set", "::test::boxes"});
    const int n = std::stoi(call({"llength", list}));
    for (int i = 0; i < n; ++i) {
      const std::string box = call({"lindex", list, std::to_string(i)});
      std::vector<std::string> fields;
      for (int f = 0; f < 5; ++f) fields.push_back(call({"lindex", box, std::to_string(f)}));
      out.push_back(fields);
    }
    return out;
  }

  // Ready for a new task: not busy, the start button enabled with its text.
  bool idle(const ReelharborApp& app) {
    return !app.is_running() && call({ReelharborApp::btn_start, "cget", "-state"}) == "normal" &&
           call({ReelharborApp::btn_start, "cget", "-text"}) == "开始下载";
  }

  void fill(const std::string& url, const std::string& count, const std::string& folder) {
    tcl::set_var(interp_, ReelharborApp::url_var, url);
    tcl::set_var(interp_, ReelharborApp::count_var, count);
    tcl::set_var(interp_, ReelharborApp::save_path_var, folder);
  }

 private:
  Tcl_Interp* interp_;
};

}  // namespace reelharbor::window_testing
