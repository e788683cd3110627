// Elements found by their place on the page, against a real headless
// Chromium: a grid of absolutely positioned boxes walked from in four
// directions, the node at a point measured from a box, the node covering a
// box, and the locators and boxes these searches refuse.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "automation/elements/chromium_element.h"
#include "automation/elements/none_element.h"
#include "automation/errors.h"
#include "automation/functions/settings.h"
#include "tests/automation/chromium_base_fixture.h"

namespace {

using automation::ChromiumElement;
using automation::Found;
using automation::NoneElement;
using automation::Settings;
using testing_support::TabTest;

// Page coordinates (x ranges; the viewport is 800 x 600 and does not scroll):
//   #c 200-300 (y 200-300) with #dot 240-260 at its middle,
//   east of it #e1 316-376, #e2 400-460 (class "b"), #box 480-720 holding
//   #inner 560-620; #w1 100-160 to the west; #n1 (y 100-160) to the north;
//   #s1 (y 316-376) to the south. Everything else is #bg.
const std::string kPage = R"html(<html><head><title>grid</title><style>
html, body { margin: 0; padding: 0; overflow: hidden; }
div { position: absolute; }
#bg { position: absolute; left: 0; top: 0; right: 0; bottom: 0; }
</style></head><body>
<main id="bg"></main>
<div id="c" style="left:200px;top:200px;width:100px;height:100px">
  <div id="dot" style="left:40px;top:40px;width:20px;height:20px"></div></div>
<div id="e1" style="left:316px;top:200px;width:60px;height:100px"></div>
<div id="e2" class="b" style="left:400px;top:200px;width:60px;height:100px"></div>
<div id="box" style="left:480px;top:180px;width:240px;height:140px">
  <div id="inner" style="left:80px;top:40px;width:60px;height:60px"></div></div>
<div id="w1" style="left:100px;top:200px;width:60px;height:100px"></div>
<div id="n1" style="left:200px;top:100px;width:100px;height:60px"></div>
<div id="s1" style="left:200px;top:316px;width:100px;height:60px"></div>
<div id="corner" style="left:0;top:0;width:40px;height:40px"></div>
<div id="right" style="right:0;top:500px;width:40px;height:40px"></div>
<div id="frac" style="left:600.6px;top:450.2px;width:20px;height:20px"></div>
<div id="covered" style="left:600px;top:60px;width:60px;height:60px"></div>
<div id="overlay" style="left:600px;top:60px;width:60px;height:60px"></div>
<div id="gone" style="left:10px;top:500px;width:40px;height:40px"></div>
<div id="hidden" style="display:none"></div>
</body></html>)html";

// One call on the element of id `from`, and what it must give.
struct Case {
  const char* what;
  const char* from;
  std::function<Found(ChromiumElement&)> call;
  const char* node;  // the id expected; null for a miss
  const char* method = "";
  const char* args = "";
};

class PositionTest : public TabTest {
 protected:
  static void SetUpTestSuite() {
    TabTest::SetUpTestSuite();
    server_->server().Get("/grid", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kPage, "text/html; charset=utf-8");
    });
  }

  void SetUp() override {
    Settings::set_language("en");
    tab_ = open_tab();
    ASSERT_TRUE(tab_->get(url("/grid")));
  }
  void TearDown() override {
    Settings::set_language(std::nullopt);
    Settings::set_raise_when_ele_not_found(false);
    tab_.reset();
    TabTest::TearDown();
  }

  std::shared_ptr<ChromiumElement> box(const std::string& id) {
    auto e = tab_->ele("#" + id).as<ChromiumElement>();
    EXPECT_TRUE(e) << id;
    return e;
  }

  // The element `found` stands for is the node of id `id`.
  void expect_node(const Found& found, const std::string& id) {
    auto e = found.as<ChromiumElement>();
    ASSERT_TRUE(e) << "no element, expected #" << id;
    EXPECT_TRUE(*e == *box(id)) << "#" << e->attr("id").value_or("(none)") << " instead of #" << id;
  }

  // A miss: the owner's placeholder, marked with the call.
  static void expect_miss(const Found& found, const std::string& method, const std::string& args) {
    EXPECT_FALSE(found);
    EXPECT_TRUE(found.as<NoneElement>()) << "no placeholder";
    EXPECT_EQ(found.method(), method);
    EXPECT_EQ(common::repr(found.args()), args);
  }

  void run(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      Found found = c.call(*box(c.from));
      if (c.node) {
        expect_node(found, c.node);
      } else {
        expect_miss(found, c.method, c.args);
      }
    }
  }

  std::shared_ptr<testing_support::TestTab> tab_;
};

TEST_F(PositionTest, WalksInFourDirections) {
  using E = ChromiumElement;
  const std::vector<Case> cases = {
      // Every node met counts, the background included; a node answered by
      // the next probe again counts once.
      {"east, first node", "c", [](E& e) { return e.east(); }, "bg"},
      {"east, second node", "c", [](E& e) { return e.east(std::nullopt, 2); }, "e1"},
      {"east, background met again", "c", [](E& e) { return e.east({}, 3); }, "bg"},
      {"east by tag", "c", [](E& e) { return e.east("tag:div"); }, "e1"},
      {"east by tag, second", "c", [](E& e) { return e.east("tag:div", 2); }, "e2"},
      {"east by class", "c", [](E& e) { return e.east("@class=b"); }, "e2"},
      {"east by id", "c", [](E& e) { return e.east("#inner"); }, "inner"},
      // The container, then its child lying on it, then the container again.
      {"container", "c", [](E& e) { return e.east("tag:div", 3); }, "box"},
      {"child on the container", "c", [](E& e) { return e.east("tag:div", 4); }, "inner"},
      {"container met twice", "c", [](E& e) { return e.east("tag:div", 5); }, "box"},
      {"east, no further div", "c", [](E& e) { return e.east("tag:div", 6); }, nullptr, "east()",
       "{'locator': 'tag:div'}"},
      {"east, no match", "c", [](E& e) { return e.east("tag:span"); }, nullptr, "east()",
       "{'locator': 'tag:span'}"},
      {"index 0 never matches", "c", [](E& e) { return e.east({}, 0); }, nullptr, "east()",
       "{'locator': None}"},
      {"index -1 never matches", "c", [](E& e) { return e.east("tag:div", -1); }, nullptr, "east()",
       "{'locator': 'tag:div'}"},
      {"an empty text is no condition", "c", [](E& e) { return e.east("", 2); }, "e1"},
      {"west", "c", [](E& e) { return e.west("tag:div"); }, "w1"},
      {"west, second node", "c", [](E& e) { return e.west({}, 2); }, "w1"},
      {"north", "c", [](E& e) { return e.north("tag:div"); }, "n1"},
      {"north, background again", "c", [](E& e) { return e.north({}, 3); }, "bg"},
      {"north, to the top", "c", [](E& e) { return e.north({}, 4); }, nullptr, "north()",
       "{'locator': None}"},
      {"south", "c", [](E& e) { return e.south("tag:div"); }, "s1"},
      {"another mode walks north", "c", [](E& e) { return e._get_relative_eles("up", "tag:div"); },
       "n1"},
      {"another mode names the miss", "c",
       [](E& e) { return e._get_relative_eles("up", "tag:span"); }, nullptr, "up()",
       "{'locator': 'tag:span'}"},
      // Edges on the page's bounds: no step is taken.
      {"north from y 0", "corner", [](E& e) { return e.north(); }, nullptr, "north()",
       "{'locator': None}"},
      {"west from x 0", "corner", [](E& e) { return e.west(); }, nullptr, "west()",
       "{'locator': None}"},
      {"east from the page width", "right", [](E& e) { return e.east(); }, nullptr, "east()",
       "{'locator': None}"},
      {"east from the corner", "corner", [](E& e) { return e.east(); }, "bg"},
      // Distances: one probe that many pixels beyond the edge.
      {"distance 0 is the edge itself", "c", [](E& e) { return e.east(0); }, "bg"},
      {"distance -5 lies inside", "c", [](E& e) { return e.east(-5); }, "c"},
      {"distance 20 east", "c", [](E& e) { return e.east(20); }, "e1"},
      {"distance 20 south", "c", [](E& e) { return e.south(20); }, "s1"},
      {"distance 48 north", "c", [](E& e) { return e.north(48); }, "n1"},
      {"distance 48 west", "c", [](E& e) { return e.west(48); }, "w1"},
      {"distance -5 west lies inside", "c", [](E& e) { return e.west(-5); }, "c"},
      {"distance off the page", "corner", [](E& e) { return e.north(100); }, nullptr, "north()",
       "{'locator': 100}"},
  };
  run(cases);
}

TEST_F(PositionTest, ElementAtAPoint) {
  using E = ChromiumElement;
  const std::vector<Case> cases = {
      {"midpoint", "c", [](E& e) { return e.offset(); }, "dot"},
      {"corner", "c", [](E& e) { return e.offset(std::nullopt, 0, 0); }, "c"},
      {"x alone keeps the corner's y", "c", [](E& e) { return e.offset(std::nullopt, 45); }, "c"},
      {"both offsets", "c", [](E& e) { return e.offset(std::nullopt, 45, 45); }, "dot"},
      {"y alone keeps the corner's x", "c", [](E& e) { return e.offset(std::nullopt, {}, 45); },
       "c"},
      {"a locator met", "c", [](E& e) { return e.offset("#dot"); }, "dot"},
      {"an empty locator is no condition", "c", [](E& e) { return e.offset(""); }, "dot"},
      {"a locator not met", "c", [](E& e) { return e.offset("#c", {}, {}, 0); }, nullptr,
       "offset()", "{'locator': '#c', 'offset_x': 250, 'offset_y': 250, 'timeout': 0}"},
      {"the probed point is recorded", "c", [](E& e) { return e.offset("#dot", 7.9, 3, 0); },
       nullptr, "offset()", "{'locator': '#dot', 'offset_x': 207, 'offset_y': 203, 'timeout': 0}"},
      {"coordinates truncated", "frac", [](E& e) { return e.offset("tag:span", {}, {}, 0); },
       nullptr, "offset()",
       "{'locator': 'tag:span', 'offset_x': 610, 'offset_y': 460, 'timeout': 0}"},
      {"a capital prefix is a condition text", "c",
       [](E& e) { return e.offset("CSS:x", {}, {}, 0); }, nullptr, "offset()",
       "{'locator': 'CSS:x', 'offset_x': 250, 'offset_y': 250, 'timeout': 0}"},
  };
  run(cases);
}

TEST_F(PositionTest, OffsetWaitsForAnElementToArrive) {
  auto c = box("c");
  // The dot gains its class while the search is under way: the attempts go
  // on until it is there.
  c->run_js("setTimeout(() => document.getElementById('dot').className = 'late', 300);");
  expect_node(c->offset(".late", std::nullopt, std::nullopt, 10), "dot");
}

TEST_F(PositionTest, CoveringElement) {
  expect_node(box("covered")->over(0), "overlay");
  expect_node(box("covered")->over(), "overlay");
  expect_miss(box("e1")->over(0), "over()", "{'timeout': 0}");
  // Once the overlay is gone nothing covers the box.
  auto overlay = box("overlay");
  overlay->run_js("this.remove();");
  expect_miss(box("covered")->over(0), "over()", "{'timeout': 0}");
}

TEST_F(PositionTest, RefusedLocatorsRaiseBeforeAnyCommand) {
  // The element's node is gone: any command would fail with another error.
  auto gone = box("gone");
  gone->run_js("this.remove();");
  for (const char* prefix : {"x:", "xpath:", "x=", "xpath=", "c:", "css:", "c=", "css="}) {
    const std::string loc = std::string(prefix) + "div";
    SCOPED_TRACE(loc);
    for (int op = 0; op < 3; ++op) {
      try {
        if (op == 0) gone->offset(loc);
        if (op == 1) gone->east(loc);
        if (op == 2) gone->_get_relative_eles("up", loc, 2);
        ADD_FAILURE() << "no LocatorError";
      } catch (const automation::LocatorError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "\nInvalid locator format.\nAllow Type: Str format and not support xpath or "
                  "css selector.\nCurrent Value: " +
                      loc + "\nVersion: 4.1.1.2");
      }
    }
  }
}

TEST_F(PositionTest, ElementWithoutABox) {
  auto hidden = box("hidden");
  for (int op = 0; op < 4; ++op) {
    SCOPED_TRACE(op);
    try {
      if (op == 0) hidden->east();
      if (op == 1) hidden->east(5);  // the box is read before the distance
      if (op == 2) hidden->north("tag:div");
      if (op == 3) hidden->offset();
      ADD_FAILURE() << "no NoRectError";
    } catch (const automation::NoRectError& e) {
      EXPECT_EQ(std::string(e.what()), "\nThis element has no location or size.\nVersion: 4.1.1.2");
    }
  }
}

TEST_F(PositionTest, MissesRaiseWhenAskedTo) {
  Settings::set_raise_when_ele_not_found(true);
  auto c = box("c");
  EXPECT_THROW(c->east("tag:span"), automation::ElementNotFoundError);
  EXPECT_THROW(c->offset("#c", std::nullopt, std::nullopt, 0), automation::ElementNotFoundError);
  EXPECT_THROW(box("e1")->over(0), automation::ElementNotFoundError);
  expect_node(c->east("tag:div"), "e1");
}

}  // namespace
