// The window's Chinese texts on screen: drawn with glyphs of a font that has
// them, not as the box a font draws for a character it lacks. Read back from
// the X server as pixels, the way a user would see them.
#include <gtest/gtest.h>
#include <tcl.h>
#include <tk.h>
// After Tk, which brings Xlib: the image accessors are macros of Xutil.
#include <X11/Xutil.h>

#include <ostream>
#include <string>
#include <vector>

#include "app/tcl_words.h"
#include "app/window.h"
#include "tests/app/xvfb.h"

// Fontconfig, under Tk's fonts, keeps its caches for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace reelharbor {
namespace {

// What a widget shows: its size and every pixel.
struct Shot {
  int width = 0;
  int height = 0;
  std::vector<unsigned long> pixels;
  bool operator==(const Shot&) const = default;
};

void PrintTo(const Shot& shot, std::ostream* out) {
  *out << shot.width << "x" << shot.height << " pixels";
}

class WindowFonts : public ::testing::Test {
 protected:
  void SetUp() override {
    Tcl_FindExecutable(nullptr);
    interp = Tcl_CreateInterp();
    ASSERT_EQ(Tcl_Init(interp), TCL_OK) << Tcl_GetStringResult(interp);
    ASSERT_EQ(Tk_Init(interp), TCL_OK) << Tcl_GetStringResult(interp);
  }
  void TearDown() override {
    app.reset();
    if (interp) Tcl_DeleteInterp(interp);
  }

  std::string tk(std::initializer_list<std::string_view> words) { return tcl::call(interp, words); }

  Shot shot(const std::string& path) {
    tk({"update"});
    Display* display = Tk_Display(Tk_MainWindow(interp));
    const Window window = std::stoul(tk({"winfo", "id", path}), nullptr, 0);
    Shot taken{
        std::stoi(tk({"winfo", "width", path})), std::stoi(tk({"winfo", "height", path})), {}};
    XImage* image = XGetImage(display, window, 0, 0, taken.width, taken.height, AllPlanes, ZPixmap);
    if (!image) return taken;
    for (int y = 0; y < taken.height; ++y)
      for (int x = 0; x < taken.width; ++x) taken.pixels.push_back(XGetPixel(image, x, y));
    XDestroyImage(image);
    return taken;
  }

  // A label in a window of its own beside the main one, in the font of the
  // window's first label.
  Shot probe(const std::string& name, const std::string& text) {
    const std::string path = ".probes." + name;
    tk({"label", path, "-text", text, "-font", tk({".label_url", "cget", "-font"})});
    tk({"pack", path, "-anchor", "w"});
    return shot(path);
  }

  testing_support::Xvfb xvfb;
  Tcl_Interp* interp = nullptr;
  std::unique_ptr<ReelharborApp> app;
};

TEST_F(WindowFonts, ChineseLabelsAreDrawnWithGlyphsNotBoxes) {
  app = std::make_unique<ReelharborApp>(interp);
  tk({"toplevel", ".probes"});
  tk({"wm", "geometry", ".probes", "+700+0"});

  // Characters no font has (unassigned code points) all draw the same box:
  // the comparisons below mean something.
  const Shot none = probe("none", "\u0378");
  ASSERT_FALSE(none.pixels.empty());
  ASSERT_EQ(probe("none2", "\u0379"), none);

  EXPECT_NE(probe("han", "下"), none) << "U+4E0B is drawn as a box";
  // The window's own label, against the same text with each Chinese character
  // in place of one no font has.
  EXPECT_NE(shot(".label_url"), probe("boxes", "1. \u0378\u0378\u0378\u0378\u0378\u0378:"))
      << "the label \"1. 作者主页链接:\" is drawn as boxes";
}

}  // namespace
}  // namespace reelharbor
