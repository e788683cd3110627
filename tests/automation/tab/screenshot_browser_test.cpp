// Screenshots of a real tab: formats, where the file goes, and the three
// areas, checked by the pictures' magic bytes, their header sizes and, for the
// shift beside a scroll bar, their pixels read back through a page canvas.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "automation/base/screenshot.h"
#include "automation/elements/chromium_element.h"
#include "automation/functions/settings.h"
#include "automation/units/data_packet.h"
#include "tests/automation/chromium_base_fixture.h"
#include "tests/support/work_dir.h"

namespace {

namespace fs = std::filesystem;
using automation::PagePoint;
using automation::ScreenshotOptions;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// "png", "jpeg", "webp" or "" by the picture's first bytes.
std::string kind_of(const std::string& b) {
  if (b.starts_with("\x89PNG\r\n\x1a\n")) return "png";
  if (b.starts_with("\xff\xd8\xff")) return "jpeg";
  if (b.size() > 12 && b.starts_with("RIFF") && b.compare(8, 4, "WEBP") == 0) return "webp";
  return "";
}

unsigned be(const std::string& b, std::size_t at, int n) {
  unsigned v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | static_cast<unsigned char>(b.at(at + i));
  return v;
}

// (width, height) from a PNG's header or a JPEG's frame marker.
std::pair<unsigned, unsigned> size_of(const std::string& b) {
  if (kind_of(b) == "png") return {be(b, 16, 4), be(b, 20, 4)};
  for (std::size_t i = 2; i + 9 < b.size();) {
    if (static_cast<unsigned char>(b[i]) != 0xff) throw std::runtime_error("bad JPEG");
    unsigned marker = static_cast<unsigned char>(b[i + 1]);
    if (marker >= 0xc0 && marker <= 0xc2) return {be(b, i + 7, 2), be(b, i + 5, 2)};
    i += 2 + be(b, i + 2, 2);
  }
  throw std::runtime_error("no JPEG frame");
}

// One half-transparent red pixel, as a PNG.
constexpr const char* kRedPixel =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg"
    "==";

constexpr const char* kGridPage = R"(<html><head><title>grid</title>
<style>body{margin:0}canvas{display:block}</style></head><body>
<canvas id=c width=2000 height=2000></canvas><script>
const g = document.getElementById('c').getContext('2d');
for (let y = 0; y < 100; ++y) for (let x = 0; x < 100; ++x) {
  g.fillStyle = `rgb(${x * 37 % 256}, ${y * 53 % 256}, ${(x + y) * 29 % 256})`;
  g.fillRect(x * 20, y * 20, 20, 20);
}
</script></body></html>)";

class ScreenshotBrowserTest : public testing_support::TabTest {
 protected:
  static void SetUpTestSuite() {
    TabTest::SetUpTestSuite();
    automation::Settings::set_language("en");
    auto& s = server_->server();
    // A blue box, and far below the viewport a picture that arrives late,
    // added once the page has loaded, so that no load wait covers it.
    s.Get("/boxes", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(
          "<html><head><title>boxes</title><style>body{margin:0}"
          "#box{position:absolute;left:30px;top:40px;width:120px;height:80px;background:#00f}"
          "#late{position:absolute;left:0;top:2500px;width:40px;height:30px}"
          "</style></head><body><div id=box></div><div style=\"height:4000px\"></div><script>"
          "addEventListener('load', () => { const late = new Image(); late.id = 'late';"
          " late.src = '/late.png'; document.body.appendChild(late); });"
          "</script></body></html>",
          "text/html");
    });
    s.Get("/late.png", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      res.set_content(automation::listener_detail::base64_decode(kRedPixel), "image/png");
    });
    s.Get("/short", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><head><title>shot/page</title></head><body>short</body></html>",
                      "text/html");
    });
    // A 2000 px square of 20 px cells, each of its own colour, wider and
    // taller than the viewport; in standards mode and, without a doctype, in
    // quirks mode, where the body scrolls the page.
    for (const char* path : {"/grid", "/grid-quirks"}) {
      const std::string doctype = std::string(path) == "/grid" ? "<!DOCTYPE html>" : "";
      s.Get(path, [doctype](const httplib::Request&, httplib::Response& res) {
        res.set_content(doctype + kGridPage, "text/html");
      });
    }
    // 3000 pixels tall, no wider than the viewport: a vertical scroll bar only.
    // A red stripe 10 pixels wide runs down the left edge, blue right of it.
    s.Get("/long", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(
          "<html><head><title>long</title><style>body{margin:0}"
          "#red{position:absolute;left:0;top:0;width:10px;height:3000px;background:#f00}"
          "#blue{position:absolute;left:10px;top:0;width:100px;height:3000px;background:#00f}"
          "</style></head><body><div id=red></div><div id=blue></div></body></html>",
          "text/html");
    });
  }

  static std::shared_ptr<automation::ChromiumElement> ele(automation::ChromiumBase& tab,
                                                          const std::string& id) {
    return tab.ele("#" + id).as<automation::ChromiumElement>();
  }

  std::shared_ptr<testing_support::TestTab> tab_at(const std::string& path) {
    auto tab = open_tab();
    tab->get(url(path));
    return tab;
  }

  // The colour (r, g, b) at (x, y) of a PNG, read through a canvas in `tab`.
  static Json pixel(automation::ChromiumBase& tab, const std::string& png_base64, int x, int y) {
    return tab
        .run_js(
            "return new Promise(done => { const img = new Image();"
            " img.onload = () => { const c = document.createElement('canvas');"
            " c.width = img.width; c.height = img.height; const g = c.getContext('2d');"
            " g.drawImage(img, 0, 0); const d = g.getImageData(arguments[1], arguments[2], 1, "
            "1).data;"
            " done([d[0], d[1], d[2]]); };"
            " img.src = 'data:image/png;base64,' + arguments[0]; });",
            {png_base64, x, y})
        .to_json();
  }
};

TEST_F(ScreenshotBrowserTest, FilesGoWhereThePathAndNameSay) {
  testing_support::WorkDir dir;
  auto tab = tab_at("/short");
  fs::create_directories(dir.path() / "old");
  std::ofstream(dir.path() / "old" / "over.png") << "not a picture";
  struct Case {
    ScreenshotOptions options;
    fs::path file;  // inside the working folder
    std::string kind;
  };
  const Case cases[] = {
      // The title is made a valid name; the picture is a JPEG.
      {{}, "shot\xef\xbc\x8fpage.jpg", "jpeg"},
      {{.path = "", .name = ""}, "shot\xef\xbc\x8fpage.jpg", "jpeg"},
      {{.path = "sub", .name = "pic"}, "sub/pic.jpg", "jpeg"},
      {{.path = "sub//", .name = "t.webp"}, "sub/t.webp", "webp"},
      {{.path = "sub", .name = "x.PNG"}, "sub/x.PNG.jpg", "jpeg"},
      // A whole file path: the name plays no part, parents are made.
      {{.path = "deep/er/x.png", .name = "ignored"}, "deep/er/x.png", "png"},
      {{.path = "deep/er/y.jpeg\\"}, "deep/er/y.jpeg", "jpeg"},
      // The suffix test counts case: this is a folder.
      {{.path = "caps.PNG", .name = "n"}, "caps.PNG/n.jpg", "jpeg"},
      // An existing file is replaced.
      {{.path = "old/over.png"}, "old/over.png", "png"},
      // Only the name is made valid, never the folder.
      {{.path = "a:b", .name = "c:d"},
       "a:b/c\xef\xbc\x9a"
       "d.jpg",
       "jpeg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.string());
    auto shot = tab->get_screenshot(c.options);
    ASSERT_EQ(shot.kind(), automation::Screenshot::Kind::path);
    EXPECT_EQ(shot.path(), fs::absolute(dir.path() / c.file).string());
    EXPECT_EQ(kind_of(read_file(dir.path() / c.file)), c.kind);
  }
}

TEST_F(ScreenshotBrowserTest, DataFormatsAndRefusedNames) {
  auto tab = tab_at("/short");
  struct Case {
    ScreenshotOptions options;
    bool base64;
    std::string kind;
  };
  const Case cases[] = {
      {{.as_bytes = true}, false, "png"},
      {{.as_bytes = "jpg"}, false, "jpeg"},
      {{.as_bytes = "jpeg"}, false, "jpeg"},
      {{.as_bytes = "webp"}, false, "webp"},
      {{.as_base64 = "webp"}, true, "webp"},
      {{.as_base64 = true}, true, "png"},
      // The format comes from as_bytes; the result is still base64.
      {{.as_bytes = "png", .as_base64 = "jpg"}, true, "png"},
      // false asks for nothing: as_base64 decides.
      {{.as_bytes = false, .as_base64 = "jpg"}, true, "jpeg"},
  };
  for (const auto& c : cases) {
    auto shot = tab->get_screenshot(c.options);
    std::string bytes =
        c.base64 ? automation::listener_detail::base64_decode(shot.base64()) : shot.bytes();
    EXPECT_EQ(kind_of(bytes), c.kind);
  }
  const struct {
    ScreenshotOptions options;
    std::string named, given;
  } refusals[] = {{{.as_bytes = "PNG"}, "as_bytes", "PNG"},
                  {{.as_bytes = "gif"}, "as_bytes", "gif"},
                  {{.as_base64 = "Jpg"}, "as_base64", "Jpg"}};
  for (const auto& refused : refusals) {
    try {
      tab->get_screenshot(refused.options);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), "\nThe " + refused.named +
                                           " parameter value is incorrect.\nAllow Value: \"jpg\", "
                                           "\"jpeg\", \"png\", \"webp\"\nCurrent Value: " +
                                           refused.given + "\nVersion: 4.1.1.2");
    }
  }
}

TEST_F(ScreenshotBrowserTest, AreasOfTheViewportThePageAndRegions) {
  auto tab = tab_at("/long");
  // The page's width changes as the browser shows or hides its scroll bar
  // for a picture beyond the viewport: read when each picture is taken.
  auto page_width = [&] {
    return static_cast<unsigned>(
        tab->run_cdp("Page.getLayoutMetrics").at("contentSize").at("width").get<double>());
  };
  constexpr unsigned page_w = 0;  // stands for the page's width
  Json viewport = tab->run_js("return [window.innerWidth, window.innerHeight];").to_json();
  const unsigned view_w = viewport[0].get<unsigned>(), view_h = viewport[1].get<unsigned>();
  ASSERT_LT(view_h, 3000u);

  struct Case {
    const char* what;
    ScreenshotOptions options;
    std::pair<unsigned, unsigned> size;
  };
  const Case cases[] = {
      {"viewport", {}, {view_w, view_h}},
      {"whole page", {.full_page = true}, {page_w, 3000}},
      {"whole page, corners ignored",
       {.full_page = true, .left_top = PagePoint{5, 5}, .right_bottom = PagePoint{20, 20}},
       {page_w, 3000}},
      {"region in the viewport",
       {.left_top = PagePoint{10, 20}, .right_bottom = PagePoint{110, 70}},
       {100, 50}},
      {"region below the viewport",
       {.left_top = PagePoint{0, 2000}, .right_bottom = PagePoint{60, 2100}},
       {60, 100}},
      {"only the top-left corner: to the page's end",
       {.left_top = PagePoint{0, 2900}},
       {page_w, 100}},
      {"only the bottom-right corner: from the origin",
       {.right_bottom = PagePoint{50, 60}},
       {50, 60}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScreenshotOptions options = c.options;
    for (automation::ShotFormat format :
         {automation::ShotFormat(true), automation::ShotFormat("jpg")}) {
      options.as_bytes = format;
      auto size = c.size;
      if (size.first == page_w) size.first = page_width();
      EXPECT_EQ(size_of(tab->get_screenshot(options).bytes()), size);
    }
  }
}

TEST_F(ScreenshotBrowserTest, ARegionBeyondTheViewportBesideAVerticalScrollBarMovesTenPixels) {
  auto tab = tab_at("/long");
  const Json red = {255, 0, 0}, blue = {0, 0, 255};
  // Inside the viewport: taken where asked, the red stripe first.
  auto inside = tab->get_screenshot(
      {.as_base64 = true, .left_top = PagePoint{0, 0}, .right_bottom = PagePoint{40, 100}});
  EXPECT_EQ(pixel(*tab, inside.base64(), 0, 50), red);
  EXPECT_EQ(pixel(*tab, inside.base64(), 39, 50), blue);
  // Reaching below it: 10 pixels to the right, the width unchanged.
  auto below = tab->get_screenshot(
      {.as_base64 = true, .left_top = PagePoint{0, 100}, .right_bottom = PagePoint{40, 2000}});
  const std::string bytes = automation::listener_detail::base64_decode(below.base64());
  EXPECT_EQ(size_of(bytes), (std::pair<unsigned, unsigned>{40, 1900}));
  EXPECT_EQ(pixel(*tab, below.base64(), 0, 50), blue);
}

// Each region against the same area of a picture of the whole page, pixel by
// pixel: a region's place is read from the document's scrolling element,
// the root in standards mode and the body in quirks mode.
TEST_F(ScreenshotBrowserTest, ARegionShowsThatAreaOfThePageInBothModes) {
  struct Case {
    const char* what;
    double scroll_x, scroll_y;
    PagePoint left_top, right_bottom;
  };
  const Case cases[] = {
      {"in the viewport", 0, 0, {130, 70}, {330, 170}},
      {"below the viewport", 0, 0, {130, 1210}, {330, 1310}},
      {"in the viewport, scrolled down", 0, 600, {130, 710}, {330, 810}},
      {"in the viewport, scrolled both ways", 300, 600, {310, 650}, {510, 750}},
      {"above and left of the scrolled viewport", 300, 600, {50, 30}, {250, 130}},
  };
  for (const char* page : {"/grid", "/grid-quirks"}) {
    SCOPED_TRACE(page);
    auto tab = tab_at(page);
    ASSERT_EQ(tab->run_js("return document.compatMode;").to_json(),
              std::string(page) == "/grid" ? "CSS1Compat" : "BackCompat");
    const std::string whole = tab->get_screenshot({.as_base64 = true, .full_page = true}).base64();
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      tab->run_js("window.scrollTo(arguments[0], arguments[1]);", {c.scroll_x, c.scroll_y});
      const std::string region =
          tab->get_screenshot(
                 {.as_base64 = true, .left_top = c.left_top, .right_bottom = c.right_bottom})
              .base64();
      // [width, height, pixels that differ from the whole page's by more
      // than 24 in a channel]
      Json got = tab->run_js(R"(const load = (b) => new Promise(done => {
            const img = new Image(); img.onload = () => done(img);
            img.src = 'data:image/png;base64,' + b; });
          const data = (img, x, y, w, h) => { const c = document.createElement('canvas');
            c.width = img.width; c.height = img.height; const g = c.getContext('2d');
            g.drawImage(img, 0, 0); return g.getImageData(x, y, w, h).data; };
          return Promise.all([load(arguments[0]), load(arguments[1])]).then(([part, all]) => {
            const w = part.width, h = part.height;
            const a = data(part, 0, 0, w, h), b = data(all, arguments[2], arguments[3], w, h);
            let off = 0;
            for (let i = 0; i < a.length; i += 4) {
              if (Math.abs(a[i] - b[i]) > 24 || Math.abs(a[i + 1] - b[i + 1]) > 24 ||
                  Math.abs(a[i + 2] - b[i + 2]) > 24) ++off;
            }
            return [w, h, off]; });)",
                             {region, whole, c.left_top.first, c.left_top.second})
                     .to_json();
      EXPECT_EQ(got[0], c.right_bottom.first - c.left_top.first);
      EXPECT_EQ(got[1], c.right_bottom.second - c.left_top.second);
      // A few pixels of edge smoothing at most; a shift of one pixel already
      // puts a whole row or column of cell edges out.
      EXPECT_LE(got[2].get<int>(), 20) << got.dump();
    }
  }
}

// A picture of nothing is refused with the element's size, before the
// browser is asked for one.
TEST_F(ScreenshotBrowserTest, AZeroSizeElementIsRefusedByItsSize) {
  testing_support::WorkDir dir;
  auto tab = tab_at("/boxes");
  tab->run_js(R"(for (const [id, css] of [['thin', 'width:0;height:30px'],
                                          ['flat', 'width:40px;height:0']]) {
      const d = document.createElement('div'); d.id = id;
      d.style.cssText = 'position:absolute;left:5px;top:5px;' + css;
      document.body.appendChild(d); })");
  const struct {
    const char* id;
    const char* size;
  } empty[] = {{"thin", "the element is 0 x 30 px"}, {"flat", "the element is 40 x 0 px"}};
  for (const auto& e : empty) {
    SCOPED_TRACE(e.id);
    try {
      ele(*tab, e.id)->get_screenshot({.path = dir.path(), .name = "e.png"});
      ADD_FAILURE() << "taken";
    } catch (const std::runtime_error& error) {
      EXPECT_TRUE(std::string(error.what()).starts_with(e.size)) << error.what();
    }
  }
  EXPECT_FALSE(fs::exists(dir.path() / "e.png"));
}

// A region whose corners are the wrong way round, which the browser would
// never answer, is refused at once by its corners.
TEST_F(ScreenshotBrowserTest, AnInvertedRegionIsRefusedByItsCorners) {
  testing_support::WorkDir dir;
  auto tab = tab_at("/boxes");
  const struct {
    const char* what;
    ScreenshotOptions options;
    const char* text;  // a pattern of the whole message
  } regions[] = {
      {"left of the corner",
       {.left_top = PagePoint{100, 50}, .right_bottom = PagePoint{40, 90}},
       "right_bottom \\(40, 90\\) must lie right of and below left_top \\(100, 50\\) for a region "
       "picture"},
      {"above it",
       {.left_top = PagePoint{10, 50}, .right_bottom = PagePoint{40, 20.5}},
       "right_bottom \\(40, 20\\.5\\) must lie right of and below left_top \\(10, 50\\) for a "
       "region picture"},
      {"on it",
       {.left_top = PagePoint{10, 50}, .right_bottom = PagePoint{10, 50}},
       "right_bottom \\(10, 50\\) must lie right of and below left_top \\(10, 50\\) for a region "
       "picture"},
      {"beyond the page's end",
       {.left_top = PagePoint{10, 99999}},
       // The page's own corner, whatever its size.
       "right_bottom \\([0-9.]+, [0-9.]+\\) must lie right of and below left_top \\(10, "
       "99999\\) for a region picture"},
  };
  for (const auto& r : regions) {
    SCOPED_TRACE(r.what);
    ScreenshotOptions options = r.options;
    options.path = dir.path() / "r.png";
    try {
      tab->get_screenshot(options);
      ADD_FAILURE() << "taken";
    } catch (const std::invalid_argument& error) {
      EXPECT_THAT(error.what(), testing::MatchesRegex(r.text));
    }
  }
  EXPECT_FALSE(fs::exists(dir.path() / "r.png"));
}

TEST_F(ScreenshotBrowserTest, ElementPicturesCoverTheirBox) {
  testing_support::WorkDir dir;
  auto tab = open_tab();
  tab->get(url("/boxes"));
  // Named after the tag, a JPEG of the box's size.
  auto box = ele(*tab, "box");
  auto shot = box->get_screenshot();
  EXPECT_EQ(shot.path(), (dir.path() / "div.jpg").string());
  const std::string jpeg = read_file(dir.path() / "div.jpg");
  EXPECT_EQ(kind_of(jpeg), "jpeg");
  EXPECT_EQ(size_of(jpeg), (std::pair<unsigned, unsigned>{120, 80}));
  auto png = box->get_screenshot({.as_base64 = true});
  EXPECT_EQ(size_of(automation::listener_detail::base64_decode(png.base64())),
            (std::pair<unsigned, unsigned>{120, 80}));
  EXPECT_EQ(pixel(*tab, png.base64(), 60, 40), (Json{0, 0, 255}));
  EXPECT_THROW(box->get_screenshot({.as_bytes = "PNG"}), std::invalid_argument);

  // Below the viewport, brought into view, once the picture has come.
  ASSERT_EQ(tab->run_js("return document.getElementById('late').complete;").to_json(), false);
  auto late = ele(*tab, "late")->get_screenshot({.as_base64 = "png"});
  EXPECT_EQ(size_of(automation::listener_detail::base64_decode(late.base64())),
            (std::pair<unsigned, unsigned>{40, 30}));
  // The half-transparent red of the picture, not the white of an empty box.
  EXPECT_EQ(pixel(*tab, late.base64(), 20, 15), (Json{255, 128, 128}));
}

}  // namespace
