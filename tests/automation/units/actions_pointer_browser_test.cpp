// The action chain's pointer, wheel and drop events against a real headless
// Chromium, on a 5000 px page whose listeners record every pointer event with
// its point, buttons, count and modifier flags, and a drop zone that records
// what was dropped.
#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "automation/elements/chromium_element.h"
#include "automation/errors.h"
#include "automation/functions/settings.h"
#include "automation/units/actions.h"
#include "tests/automation/chromium_base_fixture.h"

namespace {

using automation::Actions;
using automation::Found;
using testing_support::eventually;
using testing_support::TabTest;

// The tests' numbers come from this layout. With no body margin, #target covers x 100 to 300 and y
// 100 to 200, #drop has its midpoint at (500, 150), and #far starts at y 4800, so it needs
// scrolling. Listeners on the document run in the capture phase and record viewport points, not
// page points. The dragenter and dragover handlers must cancel the default, or the browser fires
// no drop event.
constexpr const char* kPointerPage = R"(<!DOCTYPE html><html><head><title>pointer</title><style>
body{margin:0;height:5000px;position:relative}
div{position:absolute}
#target{left:100px;top:100px;width:200px;height:100px;background:#eee}
#drop{left:400px;top:100px;width:200px;height:100px;background:#ccc}
#far{left:50px;top:4800px;width:100px;height:50px;background:#aaa}
</style></head><body>
<div id=target></div><div id=drop></div><div id=far></div>
<script>
window.log = [];
for (const type of ['mousemove', 'mousedown', 'mouseup', 'click', 'wheel', 'contextmenu'])
  document.addEventListener(type, e => log.push({type, id: e.target.id, x: e.clientX,
      y: e.clientY, button: e.button, buttons: e.buttons, detail: e.detail, ctrl: e.ctrlKey,
      dy: e.deltaY || 0, trusted: e.isTrusted}), true);
document.addEventListener('contextmenu', e => e.preventDefault());
window.dropped = null;
for (const type of ['dragenter', 'dragover']) drop.addEventListener(type, e => e.preventDefault());
drop.addEventListener('drop', e => {
  e.preventDefault();
  const d = e.dataTransfer;
  window.dropped = {files: [...d.files].map(f => f.name), types: [...d.types],
                    plain: d.getData('text/plain'), uri: d.getData('text/uri-list')};
});
</script></body></html>)";

class PointerTest : public TabTest {
 protected:
  // This hides the base's static function of the same name, so it has to call it; the route is
  // then added to the shared server_ once for the suite.
  static void SetUpTestSuite() {
    TabTest::SetUpTestSuite();
    server_->server().Get("/pointer", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kPointerPage, "text/html");
    });
  }
  // Each test gets a fresh page with an empty log. The language is fixed because a test compares
  // whole English messages.
  void SetUp() override {
    automation::Settings::set_language("en");
    tab_ = open_tab();
    ASSERT_TRUE(tab_->get(url("/pointer")));
  }
  void TearDown() override {
    automation::Settings::set_language(std::nullopt);
    tab_.reset();
    TabTest::TearDown();
  }

  // A snapshot of the events of one type, oldest first; call it again to see later ones.
  Json log(const std::string& type) {
    return tab_->run_js("return log.filter(e => e.type === arguments[0]);", {type}).to_json();
  }
  void clear_log() { tab_->run_js("log.length = 0;"); }
  double scroll_y() { return tab_->run_js("return window.scrollY;").value().get<double>(); }

  std::shared_ptr<testing_support::TestTab> tab_;
};

TEST_F(PointerTest, MovesAreTimedStepsAtTheRecordedPointer) {
  Actions& chain = tab_->actions();
  // Even a move by nothing sends its full run of events.
  chain.move(0, 0);
  Json moves = log("mousemove");
  EXPECT_EQ(moves.size(), 25u);
  for (const Json& m : moves) {
    EXPECT_EQ(m.at("x"), 0);
    EXPECT_TRUE(m.at("trusted").get<bool>());
  }

  clear_log();
  // Offsets are relative to the current point, here (0, 0). A duration of 0.1 gives five moves, so
  // one for each 0.02.
  chain.move(150, 120, 0.1);
  moves = log("mousemove");
  ASSERT_EQ(moves.size(), 5u);
  EXPECT_EQ(moves.back().at("x"), 150);
  EXPECT_EQ(moves.back().at("y"), 120);
  EXPECT_EQ(moves.back().at("id"), "target");
  EXPECT_EQ(chain.curr_x(), 150);
  EXPECT_EQ(chain.curr_y(), 120);

  // An element's midpoint in the default 25 steps, or its corner plus the
  // offset when one is given.
  clear_log();
  chain.move_to("#drop");
  moves = log("mousemove");
  ASSERT_EQ(moves.size(), 25u);
  EXPECT_EQ(moves.back().at("x"), 500);
  EXPECT_EQ(moves.back().at("y"), 150);
  // The corner (400, 100) plus an offset of 5 and a missing one, which counts as 0, gives (405,
  // 100).
  chain.move_to("#drop", 5, std::nullopt, 0);
  EXPECT_EQ(log("mousemove").back().at("x"), 405);
  EXPECT_EQ(log("mousemove").back().at("y"), 100);
}

TEST_F(PointerTest, ClicksPressOnceWithTheCountAndButtonsNameTheMoves) {
  Actions& chain = tab_->actions();
  chain.click("#target", 2);
  // A count of 2 travels in the event's detail; it doesn't repeat the press.
  Json downs = log("mousedown");
  ASSERT_EQ(downs.size(), 1u);
  EXPECT_EQ(downs[0].at("detail"), 2);
  EXPECT_EQ(downs[0].at("id"), "target");
  EXPECT_EQ(log("mouseup").size(), 1u);

  clear_log();
  chain.r_hold();
  EXPECT_EQ(chain._holding(), "right");
  chain.move(50, 0, 0.1);
  // The DOM numbers buttons in two ways: `buttons` is a bit mask where 2 is the right button,
  // while `button` is an index where 0 is left and 2 is right.
  for (const Json& m : log("mousemove")) EXPECT_EQ(m.at("buttons"), 2);
  chain.r_release();
  // "left" is also the value at rest, so it doesn't mean that a button is down.
  EXPECT_EQ(chain._holding(), "left");
  EXPECT_EQ(log("mouseup").back().at("button"), 2);

  // A release of another button than the held one still ends the hold.
  chain.r_hold().release();
  EXPECT_EQ(chain._holding(), "left");
  EXPECT_EQ(log("mouseup").back().at("button"), 0);

  // A placeholder is false: the click lands where the pointer is.
  clear_log();
  // The click on #target left the pointer at x 200 and the move added 50, so this is 250, still
  // inside #target.
  const double x = chain.curr_x();
  chain.click(tab_->ele("#nothing-here", 1, 0));
  EXPECT_EQ(log("mousemove").size(), 0u);
  EXPECT_EQ(log("click").at(0).at("x"), x);
}

TEST_F(PointerTest, TheWheelTurnsOnceWhereThePointerIs) {
  Actions& chain = tab_->actions();
  chain.move(120, 130, 0);
  clear_log();
  chain.scroll(300);
  // The page hears of the wheel after the browser has taken it.
  ASSERT_TRUE(eventually([&] { return !log("wheel").empty(); }));
  Json wheels = log("wheel");
  ASSERT_EQ(wheels.size(), 1u);
  EXPECT_EQ(wheels[0].at("dy"), 300);
  EXPECT_EQ(wheels[0].at("x"), 120);
  // The chain keeps a viewport point, which scrolling the page doesn't change.
  EXPECT_EQ(chain.curr_x(), 120);
  // Only some scrolling is awaited, since the page may not reach its final offset at once.
  EXPECT_TRUE(eventually([&] { return scroll_y() > 0; }));
}

TEST_F(PointerTest, APointOutOfViewIsScrolledToAndLandedOn) {
  Actions& chain = tab_->actions();
  // A vector is a point in the page, not the viewport: (75, 4825) lies inside #far.
  chain.move_to(std::vector<double>{75, 4825}, std::nullopt, std::nullopt, 0.1);
  Json moves = log("mousemove");
  ASSERT_FALSE(moves.empty());
  EXPECT_EQ(moves.back().at("id"), "far");
  // Read after the move, because the move itself scrolls; the pointer's viewport y is then 4825
  // less this offset.
  const double top = scroll_y();
  EXPECT_GT(top, 0);
  EXPECT_DOUBLE_EQ(moves.back().at("y").get<double>(), 4825 - top);

  // An element far below is scrolled into view first.
  tab_->scroll().to_location(0, 0);
  clear_log();
  chain.move_to("#far", std::nullopt, std::nullopt, 0);
  EXPECT_EQ(log("mousemove").back().at("id"), "far");
}

TEST_F(PointerTest, RefusedTargetsSendNothing) {
  Actions& chain = tab_->actions();
  try {
    chain.move_to(Found::text("x"));
    ADD_FAILURE();
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()),
              "\nThe ele_or_loc parameter type is incorrect.\nAllow Type: (x, y) format "
              "coordinates, or ChromiumElement objects\nCurrent Value: None\nVersion: 4.1.1.2");
  }
  // Here a placeholder is an error, whereas click takes it as no target given.
  EXPECT_THROW(chain.move_to(tab_->ele("#nothing-here", 1, 0)), automation::ElementNotFoundError);
  EXPECT_THROW(chain.move_to(std::vector<double>{5}), std::out_of_range);
  // Both the page's log and the chain's own point show that the refusal comes before any event.
  EXPECT_EQ(log("mousemove").size(), 0u);
  EXPECT_EQ(chain.curr_x(), 0);
}

TEST_F(PointerTest, FilesAndTextAreDroppedOntoTheMidpoint) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::temp_directory_path() / ("drop_" + target_);
  fs::create_directories(folder);
  const fs::path absolute = folder / "first.txt";
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // drop.
  std::ofstream(absolute) << "one";
  const std::string relative = "drop_" + target_ + "_second.txt";
  std::ofstream(relative) << "two";

  Actions& chain = tab_->actions();
  // One absolute and one relative path, the latter resolved from the working directory. The page
  // sees bare file names, in the order given.
  chain.drag_in("#drop", {.files = {absolute, relative}});
  ASSERT_TRUE(eventually([&] { return !tab_->run_js("return dropped;").value().is_null(); }));
  Json dropped = tab_->run_js("return dropped;").value();
  EXPECT_EQ(dropped.at("files"), (Json{"first.txt", relative}));
  // The pointer is left where it was.
  EXPECT_EQ(chain.curr_x(), 0);
  fs::remove_all(folder);
  fs::remove(relative);

  // Without this reset the next wait would be met at once by the first drop.
  tab_->run_js("dropped = null;");
  chain.drag_in("#drop", {.text = "http://127.0.0.1/x", .title = "X"});
  ASSERT_TRUE(eventually([&] { return !tab_->run_js("return dropped;").value().is_null(); }));
  dropped = tab_->run_js("return dropped;").value();
  EXPECT_EQ(dropped.at("uri"), "http://127.0.0.1/x");

  try {
    // An empty list counts as no files.
    chain.drag_in("#drop", {.files = {}});
    ADD_FAILURE();
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()),
              "At least one of the \"files\" parameter and the \"text\" parameter must be "
              "entered.");
  }
}

TEST_F(PointerTest, GesturesUseTheConnectionOfTheMoment) {
  Actions& chain = tab_->actions();
  // The chain was obtained before the reconnect and has to work after it.
  tab_->reconnect();
  chain.click("#target");
  EXPECT_EQ(log("click").size(), 1u);

  // A stopped connection is an error, not a silent no-op.
  tab_->disconnect();
  EXPECT_THROW(chain.move(1, 0, 0), automation::PageDisconnectedError);
  tab_->reconnect();
  chain.click("#drop");
  EXPECT_EQ(log("click").back().at("id"), "drop");
}

TEST_F(PointerTest, AnOpenDialogDropsPointerEventsAndTheChainGoesOn) {
  Actions& chain = tab_->actions();
  // The timer lets the script return before alert blocks the page.
  tab_->run_async_js("setTimeout(() => alert('wait'), 0);");
  ASSERT_TRUE(eventually([&] { return tab_->_has_alert(); }));
  chain.move(40, 30, 0).click();
  // The page can't run script while the dialog is open, so the checks read the chain's own state
  // instead of the log.
  EXPECT_EQ(chain.curr_x(), 40);
  EXPECT_EQ(chain._holding(), "left");
  tab_->handle_alert(true);
}

}  // namespace
