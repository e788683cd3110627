// Element and tab geometry, element and tab states, bringing elements into
// view and the viewport helpers, against a real headless Chromium and one
// page of absolutely placed boxes, unscrolled and scrolled.
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "automation/automation.h"
#include "automation/errors.h"
#include "common/errors.h"
#include "tests/automation/chromium_base_fixture.h"

namespace {

using automation::ChromiumElement;
using automation::Corners;
using automation::Point;
using testing_support::TabTest;

// Every box has a 5 px border; positions are page coordinates. The rows of
// the state table hold for any viewport of at least 700 x 320 px.
const char* const kBoxes = R"(<!DOCTYPE html><html><head><title>boxes</title><style>
body{margin:0}
.b{position:absolute;border:5px solid black;width:80px;height:40px;padding:0;margin:0;box-sizing:content-box}
#plain{left:10.5px;top:20.25px;width:101.25px}
#check{position:absolute;left:700px;top:20px;margin:0}
#covered{left:150px;top:250px}
#over{position:absolute;left:150px;top:250px;width:90px;height:50px;z-index:2;background:red}
#child{position:absolute;left:0;top:0;width:80px;height:40px}
#parent{left:300px;top:250px}
#nopointer{left:450px;top:250px;pointer-events:none}
#disabled{left:600px;top:250px}
#hidden{display:none}
#half{left:10px;top:100px;height:100px}
#big{left:-1000px;top:300px;width:3000px;height:3000px}
#scrollbox{left:700px;top:100px;overflow:auto}
#far{left:20px;top:2000px}
#farcov{left:200px;top:3000px}
#farover{position:absolute;left:200px;top:3000px;width:90px;height:50px;z-index:2;background:red}
</style></head><body>
<div class=b id=plain></div>
<input type=checkbox id=check checked>
<div class=b id=covered></div><div id=over></div>
<div class=b id=parent><div id=child></div></div>
<div class=b id=nopointer></div>
<button class=b id=disabled disabled></button>
<div class=b id=hidden></div>
<div class=b id=half></div>
<div class=b id=big></div>
<div class=b id=scrollbox><div style="width:400px;height:400px"></div></div>
<div class=b id=far></div>
<div class=b id=farcov></div><div id=farover></div>
</body></html>)";

// Routes are registered once per suite on the shared static server, while each test gets a tab of
// its own already on /boxes, so scroll offsets and script changes left on the page don't carry
// over into the next test.
class GeometryTest : public TabTest {
 protected:
  // The base set-up has to come first, because the routes are added to the server_ used right
  // after it.
  static void SetUpTestSuite() {
    TabTest::SetUpTestSuite();
    server_->server().Get("/boxes", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kBoxes, "text/html");
    });
    serve_wide_pages();
    server_->server().Get("/tall", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(
          "<!DOCTYPE html><html><body style='margin:0;height:10000px'>"
          "<div id=t style='position:absolute;left:30px;top:9000px;width:50px;height:50px'>"
          "</div></body></html>",
          "text/html");
    });
  }

  void SetUp() override {
    tab_ = open_tab();
    // A fatal failure here keeps the test body from running, so the tests can take the boxes page
    // as loaded.
    ASSERT_TRUE(tab_->get(url("/boxes")));
  }

  // 3000 x 5000 px with a box far down; the quirks page has no doctype, so
  // its body, not its root, holds the viewport's size and scroll offsets.
  // The page notes where the pointer last moved, in page coordinates.
  static void serve_wide_pages() {
    for (const char* path : {"/wide", "/wide-quirks"}) {
      // The string is captured by value below: the handler answers requests long after this loop
      // variable has gone.
      const std::string doctype = std::string(path) == "/wide" ? "<!DOCTYPE html>" : "";
      server_->server().Get(path, [doctype](const httplib::Request&, httplib::Response& res) {
        res.set_content(
            doctype +
                "<html><body style='margin:0'>"
                "<div style='width:3000px;height:5000px'></div>"
                "<div id=t style='position:absolute;left:30px;top:3010px;width:50px;"
                "height:50px'></div><script>"
                "addEventListener('mousemove', e => window.pointer = [e.pageX, e.pageY]);"
                "</script></body></html>",
            "text/html");
      });
    }
  }

  // Looks the element up afresh at each call, so after a navigation it gives a node of the new
  // page. A miss is recorded with EXPECT, as a fatal assertion can't be used in a function that
  // returns a value; the caller then gets an empty pointer.
  std::shared_ptr<ChromiumElement> box(const std::string& id) {
    auto e = tab_->ele("#" + id).as<ChromiumElement>();
    EXPECT_TRUE(e) << id;
    return e;
  }

  // getBoundingClientRect(), the window's scroll offsets and the top border
  // width, as the page computes them.
  Json page_box(const std::string& id) {
    // The rect is relative to the viewport, so callers add sx and sy to get page coordinates. All
    // values are read in one script, so they belong to the same scroll position. parseFloat drops
    // the unit of the computed border: "5px" gives 5.
    return tab_
        ->run_js(
            "const e = document.getElementById(arguments[0]);"
            "const r = e.getBoundingClientRect();"
            "return {left: r.left, top: r.top, width: r.width, height: r.height,"
            " sx: window.scrollX, sy: window.scrollY,"
            " bt: parseFloat(getComputedStyle(e).borderTopWidth),"
            " el: e.scrollLeft, et: e.scrollTop};",
            {automation::ScriptArg(id)})
        .to_json();
  }

  // Shared with the scaled suite; its body stands after expect_point, which it needs.
  void check_rect_table();

  double scroll_y() { return tab_->run_js("return window.scrollY;").value().get<double>(); }

  std::shared_ptr<testing_support::TestTab> tab_;
};

// The box model comes in single precision, the page's own numbers in double:
// they agree to far below a pixel.
void expect_point(Point got, double x, double y, const std::string& what) {
  // EXPECT rather than ASSERT, so a wrong x doesn't hide a wrong y and the rest of the table is
  // still checked.
  EXPECT_NEAR(got.x, x, 1e-3) << what;
  EXPECT_NEAR(got.y, y, 1e-3) << what;
}

// Every ElementRect value of every box against the page's own numbers,
// unscrolled and scrolled.
void GeometryTest::check_rect_table() {
  // The display:none box is left out, since its rect reads throw instead of giving numbers.
  const std::vector<std::string> boxes = {"plain",    "covered", "parent", "nopointer",
                                          "disabled", "half",    "big",    "scrollbox"};
  // At 150 the boxes near the top lie above the viewport: plain goes from y 20.25 to -129.75, so
  // negative viewport coordinates are covered as well.
  for (double scrolled : {0.0, 150.0}) {
    tab_->run_js("window.scrollTo(0, " + std::to_string(scrolled) + ");");
    // The viewport's own place on the screen is the base of the expected screen values below;
    // TabRectFollowsTheWindowBoundsAndLayoutMetrics checks it on its own.
    Point viewport = tab_->rect().viewport_location();
    double ratio = tab_->run_js("return window.devicePixelRatio;").value().get<double>();
    for (const auto& id : boxes) {
      SCOPED_TRACE(id + " scrolled " + std::to_string(scrolled));
      auto e = box(id);
      // Read after the scroll above, so the page's numbers and the library's describe the same
      // layout.
      Json p = page_box(id);
      double l = p["left"], t = p["top"], w = p["width"], h = p["height"];
      double sx = p["sx"], sy = p["sy"], bt = p["bt"];
      auto& r = e->rect();
      // Half the size is floored before it is added, not the sum: for plain, 111.25 / 2 = 55.625
      // becomes 55, so x is 10.5 + 55 = 65.5 and keeps the fraction of the left edge.
      double mx = l + std::floor(w / 2), my = t + std::floor(h / 2);
      expect_point(r.viewport_location(), l, t, "viewport_location");
      expect_point(r.location(), l + sx, t + sy, "location");
      expect_point(r.size(), w, h, "size");
      expect_point(r.viewport_midpoint(), mx, my, "viewport_midpoint");
      expect_point(r.midpoint(), mx + sx, my + sy, "midpoint");
      // The click point shares the midpoint's x but sits 3 px below the inner edge of the top
      // border. Unscrolled, plain gives y = 20.25 + 5 + 3 = 28.25.
      expect_point(r.viewport_click_point(), mx, t + bt + 3, "viewport_click_point");
      expect_point(r.click_point(), mx + sx, t + bt + 3 + sy, "click_point");
      Corners vc = r.viewport_corners();
      Corners pc = r.corners();
      // Corners run clockwise from the top left; the loop compares by index, so a different order
      // fails even when the four points are right.
      const Point expected[4] = {{l, t}, {l + w, t}, {l + w, t + h}, {l, t + h}};
      for (int i = 0; i < 4; ++i) {
        expect_point(vc[i], expected[i].x, expected[i].y, "viewport_corners");
        expect_point(pc[i], expected[i].x + sx, expected[i].y + sy, "corners");
      }
      // Both terms are CSS pixels, so the device pixel ratio multiplies the sum and not just the
      // element's part. At ratio 1 a mistake here wouldn't show, which is why the scaled suite
      // runs this table again.
      expect_point(r.screen_location(), (viewport.x + l) * ratio, (viewport.y + t) * ratio,
                   "screen_location");
      expect_point(r.screen_midpoint(), (viewport.x + mx) * ratio, (viewport.y + my) * ratio,
                   "screen_midpoint");
      expect_point(r.screen_click_point(), (viewport.x + mx) * ratio,
                   (viewport.y + t + bt + 3) * ratio, "screen_click_point");
      expect_point(r.scroll_position(), p["el"], p["et"], "scroll_position");
    }
  }
}

TEST_F(GeometryTest, EveryRectValueMatchesThePageUnscrolledAndScrolled) {
  check_rect_table();
  // The midpoint floors each half: the plain box is 111.25 px wide.
  tab_->run_js("window.scrollTo(0, 0);");
  expect_point(box("plain")->rect().viewport_midpoint(), 10.5 + 55, 20.25 + 25, "floored half");
}

// The same with 1.5 device pixels to the CSS pixel: screen values scale, and
// scroll offsets come in fractions.
class ScaledGeometryTest : public GeometryTest {
 protected:
  // The parent's set-up registers the routes and starts a browser at the default scale; that
  // browser is then replaced. The connection in browser_ is dropped before the process behind it
  // is deleted, and the new connection is made to the new process's port. The server stays, so the
  // page URLs keep working.
  static void SetUpTestSuite() {
    GeometryTest::SetUpTestSuite();
    browser_.reset();
    delete chromium_;
    // The scale factor is a command-line switch, read when the process starts, so a running
    // browser can't be changed to it.
    chromium_ = new testing_support::Chromium({"--force-device-scale-factor=1.5"});
    auto options = std::make_shared<automation::ChromiumOptions>(false);
    options->set_local_port(chromium_->port()).headless();
    browser_ = automation::Chromium::create(options);
  }
};

TEST_F(ScaledGeometryTest, EveryRectValueMatchesThePageAndOffsetsKeepTheirFractions) {
  // Guards the rest of the test: had the switch not taken effect, the table would pass at ratio 1
  // without checking any scaling.
  ASSERT_EQ(tab_->run_js("return window.devicePixelRatio;").value().get<double>(), 1.5);
  check_rect_table();
  auto e = box("scrollbox");
  // 33 CSS pixels are 49.5 device pixels at this scale. Coming to rest on a whole device pixel
  // gives a fractional CSS offset, for example 49 / 1.5 = 32.67.
  e->run_js("this.scrollTo(0, 33);");
  Json page = page_box("scrollbox");
  Point offsets = e->rect().scroll_position();
  // Compared almost bit for bit, unlike the box values: the offset comes from the page's own
  // double, not from the single-precision box model.
  EXPECT_DOUBLE_EQ(offsets.y, page["et"].get<double>());
  EXPECT_NE(offsets.y, std::floor(offsets.y)) << "the offset was whole: " << offsets.y;
}

TEST_F(GeometryTest, AnElementScrolledInsideKeepsItsOffsets) {
  auto e = box("scrollbox");
  // The content is 400 x 400 px in an 80 x 40 px box, so both offsets are well within the scroll
  // range and aren't clamped.
  e->run_js("this.scrollTo(30, 120);");
  expect_point(e->rect().scroll_position(), 30, 120, "scroll_position");
}

TEST_F(GeometryTest, ABoxlessElementHasNoRectButItsScrollOffsets) {
  auto e = box("hidden");
  // The rect object itself can be had for an element with no layout box; it is the single reads
  // that throw.
  auto& r = e->rect();
  EXPECT_THROW(r.corners(), automation::NoRectError);
  EXPECT_THROW(r.viewport_corners(), automation::NoRectError);
  EXPECT_THROW(r.size(), automation::NoRectError);
  EXPECT_THROW(r.location(), automation::NoRectError);
  EXPECT_THROW(r.midpoint(), automation::NoRectError);
  EXPECT_THROW(r.click_point(), automation::NoRectError);
  EXPECT_THROW(r.screen_location(), automation::NoRectError);
  // Scroll offsets don't come from the box model: an element without a box simply reports 0 for
  // both.
  expect_point(r.scroll_position(), 0, 0, "scroll_position");
}

TEST_F(GeometryTest, ADetachedOrLeftElementGivesErrorsNotStaleValues) {
  auto e = box("plain");
  // Taken before the page is left, so that this handle belongs to the old document.
  auto other = box("covered");
  // Taken out of the document, the node lives on without a layout box.
  tab_->run_js("document.getElementById('plain').remove();");
  EXPECT_THROW(e->rect().location(), automation::NoRectError);
  EXPECT_THROW(e->rect().size(), automation::NoRectError);
  // has_rect() answers a missing box with an empty optional, where the rect reads above throw.
  EXPECT_FALSE(e->states().has_rect().has_value());
  // A page the tab left: every read of its nodes raises as an attribute
  // read does, the box reads too (a page kept for going back would still
  // answer with its old layout).
  ASSERT_TRUE(tab_->get(url("/boxes")));
  // The page was reloaded from the same address, so it has a new #covered. The old handle must not
  // quietly answer for that one.
  EXPECT_THROW(other->rect().location(), automation::ElementLostError);
  EXPECT_THROW(other->rect().size(), automation::ElementLostError);
  EXPECT_THROW(other->rect().corners(), automation::ElementLostError);
  EXPECT_THROW(other->rect().scroll_position(), automation::ElementLostError);
  EXPECT_THROW(other->states().has_rect(), automation::ElementLostError);
  EXPECT_THROW(other->states().is_clickable(), automation::ElementLostError);
  EXPECT_THROW(other->states().is_covered(), automation::ElementLostError);
  EXPECT_THROW(other->states().is_enabled(), automation::ElementLostError);
  // is_alive() is the one state here that turns a lost element into an answer instead of raising,
  // so it can be used to ask before reading.
  EXPECT_FALSE(other->states().is_alive());
  // A new lookup of the same id finds the new document's node, so the loss concerns the old handle
  // and not the id.
  EXPECT_TRUE(box("covered")->states().is_alive());
}

TEST_F(GeometryTest, SizeStillWorksAfterTheOwnerReadItsDocumentAgain) {
  auto e = box("plain");
  // Asking for the document again makes the browser hand out node ids anew, so ids given out
  // earlier stop working while backend ids remain. Reads on an element found before must survive
  // that.
  tab_->_run_cdp("DOM.getDocument");
  expect_point(e->rect().viewport_location(), 10.5, 20.25, "viewport_location");
  // Content plus both borders: 101.25 + 10 = 111.25 wide and 40 + 10 = 50 high.
  expect_point(e->rect().size(), 111.25, 50, "size");
}

// One box with its expected states. Only the two viewport states change with scrolling; the others
// have to hold at both scroll positions.
struct StateRow {
  const char* id;
  // Follows the click point, not any overlap with the viewport. half covers y 100 to 210 with its
  // click point at 108; scrolled by 150 that point is at -42, so the answer is false although the
  // box still shows down to y 60.
  bool in_viewport[2];  // unscrolled, scrolled by 150
  // Needs the whole box inside. big is 3010 px wide and starts at x -1000, so it is never whole,
  // yet its click point (505, 308) is in view.
  bool whole_in_viewport[2];
  // A box's own descendant counts as a coverer too, as the parent and child row shows. With
  // pointer-events:none the hit test passes through the box and finds what lies behind it.
  const char* covered_by;  // "" none, "*" some other node, else the id of the coverer
  // Being clickable says nothing about being covered: covered is true here while #over lies on top
  // of it. Disabled and pointer-events:none boxes are displayed but not clickable.
  bool clickable, displayed, enabled;
};

TEST_F(GeometryTest, EveryStateOfEveryBoxUnscrolledAndScrolled) {
  const StateRow rows[] = {
      {"plain", {true, false}, {true, false}, "", true, true, true},
      {"covered", {true, true}, {true, true}, "over", true, true, true},
      {"parent", {true, true}, {true, true}, "child", true, true, true},
      {"nopointer", {true, true}, {true, true}, "*", false, true, true},
      {"disabled", {true, true}, {true, true}, "", false, true, false},
      {"half", {true, false}, {true, false}, "", true, true, true},
      {"big", {true, true}, {false, false}, "", true, true, true},
  };
  // The counter is also the index into the two-element arrays of each row: 0 unscrolled, 1
  // scrolled by 150.
  for (int scrolled = 0; scrolled < 2; ++scrolled) {
    tab_->run_js(scrolled ? "window.scrollTo(0, 150);" : "window.scrollTo(0, 0);");
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(row.id) + (scrolled ? " scrolled" : " unscrolled"));
      auto e = box(row.id);
      auto& s = e->states();
      EXPECT_EQ(s.is_in_viewport(), row.in_viewport[scrolled]);
      EXPECT_EQ(s.is_whole_in_viewport(), row.whole_in_viewport[scrolled]);
      auto covered = s.is_covered();
      std::string by = row.covered_by;
      if (by.empty()) {
        EXPECT_FALSE(covered.has_value());
      } else if (by == "*") {
        EXPECT_TRUE(covered.has_value());
      } else {
        // Fatal, as the next line dereferences the optional.
        ASSERT_TRUE(covered.has_value());
        // is_covered() names the coverer by its backend id, so the expected id is taken from a
        // separate lookup of that element.
        EXPECT_EQ(*covered, box(by)->_backend_id());
      }
      EXPECT_EQ(s.is_clickable(), row.clickable);
      EXPECT_EQ(s.is_displayed(), row.displayed);
      EXPECT_EQ(s.is_enabled(), row.enabled);
      EXPECT_TRUE(s.is_alive());
      ASSERT_TRUE(s.has_rect().has_value());
      // The corners are page coordinates, which is why the same comparison holds after scrolling.
      // Both sides come from the same source, so they are compared exactly.
      EXPECT_EQ((*s.has_rect())[0], e->rect().corners()[0]);
      // Null, not false: none of these elements has a selected state at all.
      EXPECT_TRUE(s.is_selected().is_null());
    }
  }
}

TEST_F(GeometryTest, StatesOfABoxlessElementAndOfACheckbox) {
  // The element is held in a variable of its own, so that it outlives the reference to its states.
  auto hidden_box = box("hidden");
  auto& hidden = hidden_box->states();
  EXPECT_FALSE(hidden.has_rect().has_value());
  EXPECT_FALSE(hidden.is_clickable());
  EXPECT_FALSE(hidden.is_displayed());
  EXPECT_TRUE(hidden.is_alive());
  // The yes-or-no states above answer false without a box, but those that need a position have
  // nothing to measure and throw.
  EXPECT_THROW(hidden.is_in_viewport(), automation::NoRectError);
  EXPECT_THROW(hidden.is_whole_in_viewport(), automation::NoRectError);
  EXPECT_THROW(hidden.is_covered(), automation::NoRectError);

  auto check = box("check");
  // The answer is compared as JSON because it has three values: true, false, or null for an
  // element without a checked state, like the div below.
  EXPECT_EQ(check->states().is_checked(), Json(true));
  // Sets the property and leaves the checked attribute in the markup, so the next line shows that
  // the live state is read.
  check->run_js("this.checked = false;");
  EXPECT_EQ(check->states().is_checked(), Json(false));
  EXPECT_TRUE(check->states().is_selected().is_null());
  EXPECT_TRUE(box("plain")->states().is_checked().is_null());
}

TEST_F(GeometryTest, ViewportEdgesCountAsInside) {
  // Scrolled on both axes, so a mix-up of page and viewport coordinates can't pass. The #big box
  // makes the page wide and tall enough for both offsets.
  tab_->run_js("window.scrollTo(40, 150);");
  Json v = tab_->run_js(
                   "const d = document.documentElement;"
                   "return [d.scrollLeft, d.scrollTop, d.clientWidth, d.clientHeight];")
               .to_json();
  double left = v[0], top = v[1], width = v[2], height = v[3];
  struct Case {
    // Page coordinates. All four limits are inclusive: the far corner (left + width, top + height)
    // is inside and one pixel further is outside.
    double x, y;
    bool inside;
  } cases[] = {
      {left, top, true},
      {left + width, top + height, true},
      {left + width + 1, top, false},
      {left, top + height + 1, false},
      {left - 1, top, false},
      {left, top - 0.5, false},
      {left + width / 2, top + height / 2, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(automation::location_in_viewport(*tab_, c.x, c.y), c.inside) << c.x << "," << c.y;
  }
  // NaN fails every comparison, so it would otherwise look like an ordinary point outside; it has
  // to be refused instead.
  EXPECT_THROW(automation::location_in_viewport(*tab_, NAN, 0), std::invalid_argument);
}

// The viewport is the scrolling element's client box wherever the page
// scrolls: in quirks mode the root's box is the whole document and its
// offsets stay 0.
TEST_F(GeometryTest, ViewportReadsFollowTheScrollingElementInBothModes) {
  for (const char* page : {"/wide", "/wide-quirks"}) {
    SCOPED_TRACE(page);
    ASSERT_TRUE(tab_->get(url(page)));
    // Makes sure the page without a doctype really is in quirks mode; if not, the second round
    // would just repeat the first.
    ASSERT_EQ(tab_->run_js("return document.compatMode;").to_json(),
              std::string(page) == "/wide" ? "CSS1Compat" : "BackCompat");
    Json view = tab_->run_js("return [innerWidth, innerHeight];").to_json();
    // With 3000 px or more of height, the box at y 3010 could be in view before anything scrolls.
    ASSERT_LT(view[1].get<double>(), 3000);
    EXPECT_FALSE(automation::location_in_viewport(*tab_, 10, 3010));
    EXPECT_TRUE(automation::location_in_viewport(*tab_, 10, 10));

    // Out of view: scrolled so that it comes into the viewport.
    auto t = box("t");
    // The offsets count from the box's top left corner, so this aims at page point (30 + 5, 3010 +
    // 7) = (35, 3017), the one checked below.
    Point p = automation::offset_scroll(*t, 5, 7);
    EXPECT_GT(scroll_y(), 2000);
    // Read after the scroll: the returned point is relative to the viewport as it stands once
    // scrolling is done.
    Json r = tab_->run_js(
                     "const r = document.getElementById('t').getBoundingClientRect();"
                     "return [r.left, r.top];")
                 .to_json();
    expect_point(p, r[0].get<double>() + 5, r[1].get<double>() + 7, "offset_scroll");
    EXPECT_TRUE(automation::location_in_viewport(*tab_, 35, 3017));
    EXPECT_FALSE(automation::location_in_viewport(*tab_, 10, 10));

    // A page point is a client point less the page's scroll offsets.
    tab_->run_js("window.scrollTo(200, 1000);");
    // 250 - 200 = 50 and 1100 - 1000 = 100.
    auto [cx, cy] = automation::location_to_client(*tab_, 250, 1100);
    expect_point({cx, cy}, 50, 100, "location_to_client");

    // The page's scroll unit keeps the offset of the other axis.
    tab_->scroll().to_top();
    EXPECT_EQ(tab_->run_js("return [scrollX, scrollY];").to_json(), Json({200, 0}));
    tab_->scroll().to_bottom();
    EXPECT_EQ(tab_->run_js("return scrollX;").to_json(), 200);
    // The page is 5000 px high, so its lowest scroll offset is 5000 less the viewport's height.
    EXPECT_GT(scroll_y(), 4000);
    tab_->scroll().to_leftmost();
    EXPECT_EQ(tab_->run_js("return scrollX;").to_json(), 0);
    EXPECT_GT(scroll_y(), 4000);

    // The pointer reaches a page point out of view, scrolled into it.
    tab_->run_js("window.scrollTo(0, 0);");
    // The page records pageX and pageY, so the expected value doesn't depend on how far the move
    // scrolled.
    tab_->actions().move_to(std::vector<double>{700, 4000}, std::nullopt, std::nullopt, 0);
    // The page handles the mouse event in its own time, so its note is polled for up to 5 seconds.
    // Until the first move it is undefined and doesn't match.
    EXPECT_TRUE(testing_support::eventually(
        [&] {
          return tab_->run_js("return window.pointer;").to_json() == Json({700, 4000});
        },
        5))
        << tab_->run_js("return window.pointer;").to_json();
  }
}

TEST_F(GeometryTest, OffsetScrollBringsThePointIntoTheViewportOfATallPage) {
  ASSERT_TRUE(tab_->get(url("/tall")));
  auto e = tab_->ele("#t").as<ChromiumElement>();
  ASSERT_TRUE(e);
  Point p = automation::offset_scroll(*e, 5, 7);
  Json v = tab_->run_js(
                   "const d = document.documentElement;"
                   "const r = document.getElementById('t').getBoundingClientRect();"
                   "return [d.clientWidth, d.clientHeight, r.left, r.top];")
               .to_json();
  EXPECT_GT(scroll_y(), 8000);
  // The box stands at x 30, so this is 35; the rect is read after the scroll, as p is.
  EXPECT_DOUBLE_EQ(p.x, v[2].get<double>() + 5);
  EXPECT_DOUBLE_EQ(p.y, v[3].get<double>() + 7);
  EXPECT_GE(p.y, 0);
  EXPECT_LE(p.y, v[1].get<double>());
  EXPECT_LE(p.x, v[0].get<double>());
  // Already visible: nothing scrolls, and an absent offset takes the click point.
  double before = scroll_y();
  // Without offsets the target is the click point: the box has no border, so it is (25, 3) from
  // its corner, close to the (5, 7) just brought into view.
  Point q = automation::offset_scroll(*e);
  EXPECT_EQ(scroll_y(), before);
  EXPECT_EQ(q, e->rect().viewport_click_point());
}

TEST_F(GeometryTest, ToSeeCentresWhenAskedOrWhenCovered) {
  // Element centre against the viewport's, after each call.
  auto offset_from_centre = [&](const std::string& id) {
    return tab_
        ->run_js(
            "const r = document.getElementById(arguments[0]).getBoundingClientRect();"
            "return r.top + r.height / 2 - window.innerHeight / 2;",
            {automation::ScriptArg(id)})
        .value()
        .get<double>();
  };
  struct Case {
    const char* id;
    // true centres and false doesn't, covered or not. Left empty, the element is centred just when
    // something covers it, as #farover does with farcov but nothing does with far.
    std::optional<bool> center;
    // Chooses the entry point, the element's own scroller or the tab's; both have to follow the
    // same rule.
    bool through_element;
    bool centred;
  } cases[] = {
      {"far", std::nullopt, false, false},  {"far", true, false, true},
      {"far", false, false, false},         {"farcov", std::nullopt, false, true},
      {"farcov", false, false, false},      {"far", std::nullopt, true, false},
      {"farcov", std::nullopt, true, true}, {"far", true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " center " +
                 (c.center ? (*c.center ? "true" : "false") : "none") +
                 (c.through_element ? " element" : " tab"));
    // Each case starts from the top; otherwise the element might still be in view from the case
    // before and nothing would need to scroll.
    tab_->run_js("window.scrollTo(0, 0);");
    auto e = box(c.id);
    if (c.through_element) {
      // The scroller's calls return the object they were asked on, so that calls can be chained.
      // Addresses are compared to show it is that very object and no copy.
      EXPECT_EQ(&e->scroll().to_see(c.center), e.get());
    } else {
      EXPECT_EQ(&tab_->scroll().to_see(*e, c.center), tab_.get());
    }
    EXPECT_GT(scroll_y(), 1000);
    EXPECT_TRUE(e->states().is_in_viewport());
    if (c.centred) {
      EXPECT_LE(std::fabs(offset_from_centre(c.id)), 1);
    } else {
      // Merely brought into view, the element ends up away from the middle; 50 px keeps that well
      // apart from the 1 px allowed for a centred one.
      EXPECT_GT(std::fabs(offset_from_centre(c.id)), 50);
    }
  }
  tab_->run_js("window.scrollTo(0, 0);");
  auto far = box("far");
  EXPECT_EQ(&far->scroll().to_center(), far.get());
  EXPECT_LE(std::fabs(offset_from_centre("far")), 1);
  // A locator goes through the tab's lookup.
  tab_->run_js("window.scrollTo(0, 0);");
  // No centre argument is given and #farcov is covered, so it has to be centred, the same as when
  // the element itself is passed.
  tab_->scroll().to_see("#farcov");
  EXPECT_LE(std::fabs(offset_from_centre("farcov")), 1);
}

TEST_F(GeometryTest, ToSeeWithALocatorThatFindsNothingScrollsNothing) {
  // Starts from an offset other than 0, so that a jump back to the top would be noticed too.
  tab_->run_js("window.scrollTo(0, 120);");
  EXPECT_THROW(tab_->scroll().to_see("#nothing-here"), automation::ElementNotFoundError);
  EXPECT_EQ(scroll_y(), 120);
}

TEST_F(GeometryTest, ElementScrollerMovesTheElementsOwnContent) {
  auto e = box("scrollbox");
  EXPECT_EQ(&e->scroll().down(50), e.get());
  // Moves one axis only: the 50 px scrolled down before must still be there in the check that
  // follows.
  EXPECT_EQ(&e->scroll().right(20), e.get());
  expect_point(e->rect().scroll_position(), 20, 50, "after down and right");
  e->scroll().to_bottom();
  EXPECT_GT(e->rect().scroll_position().y, 50);
  e->scroll()._set_wait_complete(true);
  // Just the vertical offset goes back to 0; the 20 px to the right stay.
  e->scroll().to_top();
  expect_point(e->rect().scroll_position(), 20, 0, "after to_top");
}

TEST_F(GeometryTest, TabRectFollowsTheWindowBoundsAndLayoutMetrics) {
  tab_->run_js("window.scrollTo(30, 300);");
  auto& r = tab_->rect();
  // Window bounds belong to the browser and not to the page, so they are asked for on the
  // browser's connection, with the tab's id naming the target.
  Json window =
      browser_->_driver()->run("Browser.getWindowForTarget", {{"targetId", tab_->tab_id()}});
  ASSERT_TRUE(window.contains("bounds")) << window.dump();
  Json bounds = window["bounds"];
  Json metrics = tab_->run_cdp("Page.getLayoutMetrics");
  Json inner = tab_->run_js("return [window.innerWidth, window.innerHeight];").to_json();
  std::string state = bounds["windowState"];
  double left = bounds["left"], top = bounds["top"], width = bounds["width"],
         height = bounds["height"];
  EXPECT_EQ(r.window_state(), state);
  ASSERT_EQ(state, "normal");
  // The bounds as they are: Linux has no invisible frame to allow for.
  expect_point(r.window_location(), left, top, "window_location");
  expect_point(r.window_size(), width, height, "window_size");
  // A second source, the page's own view of the window, so the check doesn't rest on the bounds
  // alone.
  Json screen = tab_->run_js("return [screenX, screenY, outerWidth, outerHeight];").to_json();
  expect_point(r.window_location(), screen[0], screen[1], "window_location, as the page sees it");
  expect_point(r.window_size(), screen[2], screen[3], "window_size, as the page sees it");
  // Inside the border a window of the browser's own frame has on the left,
  // the right and the bottom (none headless).
  const double border = (width - inner[0].get<double>()) / 2;
  // Worked out from the bottom up, as the bars above the viewport have no size of their own to
  // read. With made-up numbers: a window at top 0, 700 high, with an inner height of 600 and no
  // border, puts the viewport at y 100.
  Point vl{left + border, top + height - inner[1].get<double>() - border};
  expect_point(r.viewport_location(), vl.x, vl.y, "viewport_location");
  // The page's corner is the viewport's corner less the scroll offsets, so it moves up and left as
  // the page scrolls.
  expect_point(r.page_location(), vl.x - metrics["layoutViewport"]["pageX"].get<double>(),
               vl.y - metrics["layoutViewport"]["pageY"].get<double>(), "page_location");
  // The same once more with the offsets set at the start of the test, free of the layout metrics.
  expect_point(r.page_location(), vl.x - 30, vl.y - 300, "page_location scrolled");
  expect_point(r.size(), metrics["contentSize"]["width"], metrics["contentSize"]["height"], "size");
  expect_point(r.viewport_size(), metrics["visualViewport"]["clientWidth"],
               metrics["visualViewport"]["clientHeight"], "viewport_size");
  expect_point(r.viewport_size_with_scrollbar(), inner[0], inner[1], "with scrollbar");
  // The page is taller than the viewport because of #big, so a vertical scrollbar takes some of
  // the width.
  EXPECT_LT(r.viewport_size().x, r.viewport_size_with_scrollbar().x);
  expect_point(r.scroll_position(), 30, 300, "scroll_position");
  EXPECT_EQ(&tab_->rect(), &r);

  // An element's place on the screen: the window's corner, the browser's
  // own bars above the viewport, then the element's place in the viewport.
  Json page = page_box("plain");
  Json view = tab_->run_js(
                      "return [screenX, screenY, outerHeight, innerHeight, devicePixelRatio, "
                      "(outerWidth - innerWidth) / 2];")
                  .to_json();
  const double ratio = view[4];
  const double side = view[5];
  // Built from the page's numbers alone, without the tab's rect, so an error in
  // viewport_location() can't cancel itself out here as it could in the table.
  expect_point(box("plain")->rect().screen_location(),
               (view[0].get<double>() + side + page["left"].get<double>()) * ratio,
               (view[1].get<double>() + view[2].get<double>() - view[3].get<double>() - side +
                page["top"].get<double>()) *
                   ratio,
               "an element's screen_location");
}

TEST_F(GeometryTest, TabRectOfAMaximizedAndAFullScreenWindow) {
  Json window =
      browser_->_driver()->run("Browser.getWindowForTarget", {{"targetId", tab_->tab_id()}});
  ASSERT_TRUE(window.contains("windowId")) << window.dump();
  for (const char* state : {"maximized", "fullscreen"}) {
    SCOPED_TRACE(state);
    // Each state is entered from a normal window, so fullscreen doesn't depend on the maximized
    // round before it.
    browser_->_driver()->run("Browser.setWindowBounds", {{"windowId", window["windowId"]},
                                                         {"bounds", {{"windowState", "normal"}}}});
    Json set = browser_->_driver()->run(
        "Browser.setWindowBounds",
        {{"windowId", window["windowId"]}, {"bounds", {{"windowState", state}}}});
    // The driver hands back a refused command as a record with an "error" key, so it has to be
    // looked for.
    ASSERT_FALSE(set.contains("error")) << set.dump();
    auto& r = tab_->rect();
    // The window changes state some time after the command is answered. The bounds are read only
    // once the new state is reported, or they could still be those of the old one.
    ASSERT_TRUE(testing_support::eventually([&] { return r.window_state() == state; }, 10));
    Json bounds = browser_->_driver()
                      ->run("Browser.getWindowForTarget", {{"targetId", tab_->tab_id()}})
                      .at("bounds");
    // Where the desktop put the window, in every state.
    expect_point(r.window_location(), bounds["left"], bounds["top"], "window_location");
    expect_point(r.window_size(), bounds["width"], bounds["height"], "window_size");
  }
  // The browser is shared by the suite, so the window is put back to normal for whatever runs
  // next.
  browser_->_driver()->run("Browser.setWindowBounds", {{"windowId", window["windowId"]},
                                                       {"bounds", {{"windowState", "normal"}}}});
}

TEST_F(GeometryTest, PageStatesAnswerFromTheTabAndItsBrowser) {
  auto& s = tab_->states();
  EXPECT_EQ(&tab_->states(), &s);
  EXPECT_FALSE(s.is_loading());
  EXPECT_EQ(s.ready_state(), automation::ReadyState::complete);
  EXPECT_FALSE(s.has_alert());
  EXPECT_TRUE(s.is_alive());
  EXPECT_TRUE(s.is_headless());
  EXPECT_EQ(s.is_existed(), browser_->states().is_existed());
  EXPECT_FALSE(s.is_incognito());
  // Taken while the tab is still open; the reads at the end go through it after the close.
  auto& r = tab_->rect();
  close_target(target_);
  target_.clear();
  // Closing shows up on the tab's connection with some delay, so the state is polled.
  EXPECT_TRUE(testing_support::eventually([&] { return !s.is_alive(); }, 10));
  // The browser answers the window query of a closed tab with an error record.
  EXPECT_THROW(r.window_state(), common::KeyError);
  EXPECT_THROW(r.window_location(), common::KeyError);
}

TEST_F(GeometryTest, ScriptTextThatDoesNotParseIsAValueError) {
  auto e = box("scrollbox");
  // Each setup replaces a property the library reads with a value it must refuse. Offsets may be
  // any finite number, while the inner size must be whole and within range: 12.5 is refused there
  // but kept as an offset in the last check.
  struct Case {
    const char* setup;  // run in the page; `e` is the scroll box
    bool element;       // read the element's offsets, else the tab's inner size
  } cases[] = {
      {"Object.defineProperty(e, 'scrollLeft', {get: () => 'a b'});", true},
      {"Object.defineProperty(e, 'scrollLeft', {get: () => 'x'});", true},
      {"Object.defineProperty(e, 'scrollLeft', {get: () => ''});", true},
      {"Object.defineProperty(e, 'scrollLeft', {get: () => Infinity});", true},
      {"Object.defineProperty(window, 'innerWidth', {get: () => 1e30, configurable: true});",
       false},
      {"Object.defineProperty(window, 'innerWidth', {get: () => 12.5, configurable: true});",
       false},
      {"Object.defineProperty(window, 'innerWidth', {get: () => '1 2', configurable: true});",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setup);
    // Loads the page anew for each case, as a getter defined in one would otherwise still be there
    // in the next.
    ASSERT_TRUE(tab_->get(url("/boxes")));
    // Looked up after the load: a handle from the page before would raise ElementLostError and not
    // the error expected here.
    auto fresh = box("scrollbox");
    tab_->run_js(std::string("const e = document.getElementById('scrollbox');") + c.setup);
    if (c.element) {
      EXPECT_THROW(fresh->rect().scroll_position(), std::invalid_argument);
    } else {
      EXPECT_THROW(tab_->rect().viewport_size_with_scrollbar(), std::invalid_argument);
    }
  }
  // A fractional element offset is kept.
  ASSERT_TRUE(tab_->get(url("/boxes")));
  auto fresh = box("scrollbox");
  tab_->run_js(
      "Object.defineProperty(document.getElementById('scrollbox'), 'scrollTop',"
      " {get: () => 12.5});");
  // scrollLeft was not replaced, so x is the box's real offset of 0 and only y comes from the
  // getter.
  expect_point(fresh->rect().scroll_position(), 0, 12.5, "fractional");
}

}  // namespace
