// Pointer gestures of browser elements on real headless Chromium: where the
// page saw the pointer and its button, and which input commands reached the
// browser (counted at the wire by the relay).
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "automation/elements/chromium_element.h"
#include "automation/errors.h"
#include "automation/functions/settings.h"
#include "automation/tab/chromium_base.h"
#include "automation/units/actions.h"
#include "tests/automation/relayed_tab_fixture.h"

namespace {

using automation::ChromiumElement;
using automation::Settings;

// A page far larger than the view; #box's border box is 101 x 51 at (100,
// 100), so its midpoint is (150, 125); #far's is (230, 1820).
// Standards mode: the viewport is the document element's client area.
constexpr const char* kPage = R"html(<!DOCTYPE html><html><head><style>
body { margin: 0; width: 3000px; height: 3000px; }
div { position: absolute; }
#box { left: 100px; top: 100px; width: 101px; height: 51px; background: #ccc; }
#far { left: 200px; top: 1800px; width: 60px; height: 40px; background: #aaa; }
</style></head><body><div id=box></div><div id=far></div>
<script>
window.log = [];
for (const t of ['mousedown', 'mousemove', 'mouseup'])
  document.addEventListener(t, (e) => log.push({type: e.type, x: e.pageX, y: e.pageY,
                                                 buttons: e.buttons, id: e.target.id}), true);
</script></body></html>)html";

class ElementGestures : public testing_support::RelayedTabTest {
 protected:
  static void SetUpTestSuite() { start_suite("/pointer", kPage); }
  static void TearDownTestSuite() { stop_suite(); }

  void SetUp() override {
    Settings::set_language("en");
    RelayedTabTest::SetUp();
    tab_->run_cdp("Page.bringToFront");
  }

  std::vector<Json> events(const std::string& type) {
    std::vector<Json> out;
    for (const auto& e : tab_->run_js("return window.log;").to_json()) {
      if (e.at("type") == type) out.push_back(e);
    }
    return out;
  }
  static std::pair<double, double> at(const Json& event) {
    return {event.at("x").get<double>(), event.at("y").get<double>()};
  }
  void clear_log() {
    tab_->run_js("window.log = [];");
    relay_->clear();
  }
  std::size_t mouse_events() { return relay_->count("Input.dispatchMouseEvent", target_); }
};

TEST_F(ElementGestures, HoverAimsAtTheMidpointOrTheCornerPlusOffsets) {
  auto box = element("#box");
  struct Case {
    std::optional<double> offset_x, offset_y;
    std::pair<double, double> lands;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, {150, 125}},
      {0, 0, {100, 100}},
      {5, std::nullopt, {105, 100}},
      {std::nullopt, 7, {100, 107}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.lands.first << "," << c.lands.second);
    clear_log();
    EXPECT_EQ(box->hover(c.offset_x, c.offset_y), box);
    auto moves = events("mousemove");
    ASSERT_FALSE(moves.empty());
    EXPECT_EQ(at(moves.back()), c.lands);
    EXPECT_EQ(moves.back().at("id"), "box");
    EXPECT_TRUE(events("mousedown").empty());
  }
}

TEST_F(ElementGestures, DragPressesOnTheMidpointAndReleasesAtTheOffset) {
  auto box = element("#box");
  clear_log();
  EXPECT_EQ(box->drag(100, 0, 0.1), box);
  auto downs = events("mousedown");
  auto ups = events("mouseup");
  ASSERT_EQ(downs.size(), 1u);
  ASSERT_EQ(ups.size(), 1u);
  EXPECT_EQ(at(downs[0]), std::make_pair(150.0, 125.0));
  EXPECT_EQ(at(ups[0]), std::make_pair(250.0, 125.0));
  // Between press and release every move carries the held button.
  bool pressed = false;
  for (const auto& e : tab_->run_js("return window.log;").to_json()) {
    if (e.at("type") == "mousedown") pressed = true;
    if (e.at("type") == "mouseup") pressed = false;
    if (e.at("type") == "mousemove" && pressed) {
      EXPECT_EQ(e.at("buttons"), 1) << e.dump();
    }
  }
}

TEST_F(ElementGestures, DragToAnElementOrAPointOutOfView) {
  auto box = element("#box");
  auto far = element("#far");
  // The page scrolled first; the target's midpoint is a page point all the
  // same, read before the gesture scrolls again.
  tab_->run_js("window.scrollTo(0, 400);");
  clear_log();
  EXPECT_EQ(box->drag_to(far, 0.1), box);
  ASSERT_EQ(events("mouseup").size(), 1u);
  EXPECT_EQ(at(events("mousedown")[0]), std::make_pair(150.0, 125.0));
  EXPECT_EQ(at(events("mouseup")[0]), std::make_pair(230.0, 1820.0));
  EXPECT_EQ(events("mouseup")[0].at("id"), "far");

  // A point beyond the view scrolls the page on the way; a third number is
  // ignored.
  tab_->run_js("window.scrollTo(0, 0);");
  clear_log();
  box->drag_to({2500, 2600, 99}, 0.1);
  ASSERT_EQ(events("mouseup").size(), 1u);
  EXPECT_EQ(at(events("mouseup")[0]), std::make_pair(2500.0, 2600.0));
  EXPECT_GT(tab_->run_js("return window.scrollY;").to_json().get<double>(), 0);
}

TEST_F(ElementGestures, ARefusedTargetSendsNoEvent) {
  auto box = element("#box");
  clear_log();
  automation::Found missing = tab_->ele("#nothing", 1, 0);
  ASSERT_FALSE(missing);
  try {
    box->drag_to(missing);
    FAIL() << "a placeholder was taken";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()),
              "\nThe ele_or_loc parameter type is incorrect.\nAllow Type: (x, y) format "
              "coordinates, or ChromiumElement objects\nCurrent Value: <NoneElement method=ele(), "
              "locator=#nothing, index=1, timeout=0>\nVersion: 4.1.1.2");
  }
  // A text result is no element either; a point needs two numbers.
  EXPECT_THROW(box->drag_to(automation::Found::text("box")), std::invalid_argument);
  EXPECT_THROW(box->drag_to(std::vector<double>{5}), std::out_of_range);
  EXPECT_EQ(mouse_events(), 0u);
  EXPECT_TRUE(tab_->run_js("return window.log;").to_json().empty());
}

TEST_F(ElementGestures, AMovementFailingAfterThePressLeavesNoButtonHeld) {
  auto box = element("#box");
  // Once pressed, the page can no longer tell whether a point is in view:
  // the movement to a point fails before its first step.
  tab_->run_js(R"(document.addEventListener('mousedown', () =>
      Object.defineProperty(document.documentElement, 'scrollLeft',
                            {get() { throw new Error('no scroll offsets'); }})))");
  clear_log();
  EXPECT_THROW(box->drag_to({400, 300}, 0.1), automation::JavaScriptError);
  ASSERT_EQ(events("mousedown").size(), 1u);
  ASSERT_EQ(events("mouseup").size(), 1u);
  EXPECT_EQ(at(events("mouseup")[0]), std::make_pair(150.0, 125.0));

  // The release went out after the press: the browser holds no button.
  std::vector<std::string> buttons;
  for (const auto& c : relay_->commands(target_)) {
    if (c.method == "Input.dispatchMouseEvent" && c.params.at("type") != "mouseMoved") {
      buttons.push_back(c.params.at("type").get<std::string>());
    }
  }
  EXPECT_EQ(buttons, (std::vector<std::string>{"mousePressed", "mouseReleased"}));
}

}  // namespace
