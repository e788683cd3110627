// The built program itself under a private X server: its window comes up with
// the script libraries shipped beside it, and closing it ends the process.
#include <gtest/gtest.h>

// After GoogleTest: Xlib defines macros (None, Bool, Status) that its headers use as names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include "os/process.h"
#include "tests/app/xvfb.h"
#include "tests/support/work_dir.h"

namespace {

namespace fs = std::filesystem;

// The top-level window whose class hint names the program, if it is up.
std::optional<Window> program_window(Display* display) {
  Window root_return, parent, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &count))
    return std::nullopt;
  std::optional<Window> found;
  for (unsigned i = 0; i < count && !found; ++i) {
    XClassHint hint{};
    if (XGetClassHint(display, children[i], &hint)) {
      if (hint.res_name && std::strcmp(hint.res_name, "reelharbor") == 0) found = children[i];
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
    }
  }
  if (children) XFree(children);
  return found;
}

TEST(Program, ShowsItsWindowAndEndsWithStatusZeroWhenItIsClosed) {
  testing_support::Xvfb xvfb;
  testing_support::WorkDir dir;
  const int pid = os::spawn({REELHARBOR_PROGRAM_PATH}, {.working_dir = dir.path()});

  Display* display = XOpenDisplay(xvfb.display().c_str());
  ASSERT_NE(display, nullptr);
  std::optional<Window> window;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!(window = program_window(display)) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(window) << "no window came up";
  // Without a window manager the size the program asked for is the size it has.
  XWindowAttributes attributes{};
  for (int i = 0; i < 100 && attributes.width != 600; ++i) {
    XGetWindowAttributes(display, *window, &attributes);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(attributes.width, 600);
  EXPECT_EQ(attributes.height, 550);

  // What a window manager sends when the user closes the window.
  XEvent close{};
  close.xclient.type = ClientMessage;
  close.xclient.window = *window;
  close.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  close.xclient.format = 32;
  close.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  close.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, *window, False, NoEventMask, &close);
  XFlush(display);

  EXPECT_EQ(os::wait_for_exit(pid, 30), std::optional<int>(0));
  XCloseDisplay(display);
  EXPECT_FALSE(fs::exists(dir.path() / "error_log.txt"));
}

}  // namespace
