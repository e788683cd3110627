// What element and tab geometry, states and bringing into view send, counted
// by a recording relay between the browser object and a real headless
// Chromium.
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "automation/automation.h"
#include "tests/automation/chromium_base_fixture.h"
#include "tests/automation/relayed_tab_fixture.h"
#include "tests/support/devtools_relay.h"

namespace {

using automation::ChromiumElement;
using testing_support::DevToolsRelay;
using Methods = std::vector<std::string>;

constexpr const char* kPage = R"html(<html><head><title>relayed geometry</title>
<style>body{margin:0} div{position:absolute;border:5px solid black;width:80px;height:40px}</style>
</head><body style="height:5000px">
<div id="a" style="left:10px;top:20px"></div>
<div id="far" style="left:10px;top:3000px"></div>
<div id="hidden" style="display:none"></div>
<input id="c" type="checkbox" checked style="position:absolute;left:200px;top:20px">
</body></html>)html";

class RelayedGeometry : public testing_support::RelayedTabTest {
 protected:
  static void SetUpTestSuite() { start_suite("/geometry", kPage); }
  static void TearDownTestSuite() { stop_suite(); }

  void SetUp() override {
    RelayedTabTest::SetUp();
    current_target_ = target_;
  }

  // The element; a lookup for one waits for every answer it asked for. Its
  // page object, which an element found by a lookup asks for once, before
  // its first script, and its node id, which it asks for once, before its
  // first box, are taken here, so that each read shows its own.
  std::shared_ptr<ChromiumElement> el(const char* locator) {
    relay_->clear();
    auto e = tab_->ele(locator).as<ChromiumElement>();
    EXPECT_TRUE(e) << locator;
    if (e) {
      e->_obj_id();
      e->_node_id();
    }
    return e;
  }

  // The methods sent on any connection since the last `clear`, a page script
  // named by the first words of its body.
  static Methods sent() {
    Methods out;
    for (const auto& c : relay_->commands()) {
      if (c.method != "Runtime.callFunctionOn") {
        out.push_back(c.method);
        continue;
      }
      std::string js = c.params.value("functionDeclaration", "");
      for (const char* word :
           {"devicePixelRatio", "innerWidth", "scrollLeft", "scrollIntoViewIfNeeded(true)",
            "scrollIntoViewIfNeeded(false)", "getWindowScrollTop", "this.checked", "this.selected",
            "this.disabled", "visibility", "display", "hidden", "pointer-events", "textContent",
            "innerText", "isConnected"}) {
        if (js.find(word) != std::string::npos) {
          out.push_back(std::string("script ") + word);
          break;
        }
      }
      if (out.empty() || out.back().rfind("script ", 0) != 0) out.push_back("script other");
    }
    return out;
  }

  static std::string target_of_tab() { return current_target_; }

  static inline std::string current_target_;
};

TEST_F(RelayedGeometry, EachRectValueSendsItsCommandsInOrder) {
  auto a = el("#a");
  const std::int64_t node = a->_node_id();
  auto& r = a->rect();
  const std::string box = "DOM.getBoxModel", metrics = "Page.getLayoutMetrics",
                    window = "Browser.getWindowForTarget";
  const Methods screen = {window, window, "script innerWidth", box, "script devicePixelRatio"};
  const Methods screen_click = {window, window, "script innerWidth",
                                box,    box,    "script devicePixelRatio"};
  struct Case {
    const char* name;
    void (*read)(automation::ElementRect&);
    Methods expected;
  } cases[] = {
      {"viewport_corners", [](auto& r) { r.viewport_corners(); }, {box}},
      {"corners", [](auto& r) { r.corners(); }, {box, metrics}},
      {"size", [](auto& r) { r.size(); }, {box}},
      {"viewport_location", [](auto& r) { r.viewport_location(); }, {box}},
      {"viewport_midpoint", [](auto& r) { r.viewport_midpoint(); }, {box}},
      {"viewport_click_point", [](auto& r) { r.viewport_click_point(); }, {box, box}},
      {"location", [](auto& r) { r.location(); }, {box, metrics}},
      {"midpoint", [](auto& r) { r.midpoint(); }, {box, metrics}},
      {"click_point", [](auto& r) { r.click_point(); }, {box, box, metrics}},
      {"screen_location", [](auto& r) { r.screen_location(); }, screen},
      {"screen_midpoint", [](auto& r) { r.screen_midpoint(); }, screen},
      {"screen_click_point", [](auto& r) { r.screen_click_point(); }, screen_click},
      {"scroll_position", [](auto& r) { r.scroll_position(); }, {"script scrollLeft"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int round = 0; round < 2; ++round) {  // nothing is kept between reads
      relay_->clear();
      c.read(r);
      EXPECT_EQ(sent(), c.expected);
    }
  }
  // The click point's padding quad is asked first, each box by node id.
  relay_->clear();
  r.click_point();
  auto boxes = relay_->commands(target_);
  ASSERT_GE(boxes.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(boxes[i].params, Json({{"nodeId", node}}));
  }
}

// A page point takes one round trip: the offsets' question leaves before the
// box's answer comes. The relay keeps the page busy for 1.5 s just before the
// box question reaches it, so a reading that waited for the box would send
// the offsets' question that much later.
TEST_F(RelayedGeometry, APagePointAsksForBoxAndOffsetsTogether) {
  using Clock = std::chrono::steady_clock;
  auto a = el("#a");
  const struct {
    const char* name;
    automation::Point (automation::ElementRect::*read)() const;
  } cases[] = {{"midpoint", &automation::ElementRect::midpoint},
               {"location", &automation::ElementRect::location}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const automation::Point unhurried = (a->rect().*c.read)();
    struct Arrivals {
      std::mutex mutex;
      std::map<std::string, Clock::time_point> first;
    };
    auto arrivals = std::make_shared<Arrivals>();
    relay_->send_ahead([arrivals](const testing_support::RelayedCommand& command) {
      {
        std::lock_guard lock(arrivals->mutex);
        arrivals->first.emplace(command.method, Clock::now());
      }
      if (command.method != "DOM.getBoxModel") return std::vector<Json>{};
      return std::vector<Json>{
          {{"method", "Runtime.evaluate"},
           {"params",
            {{"expression", "for (const end = Date.now() + 1500; Date.now() < end;) {}"}}}}};
    });
    relay_->clear();
    const automation::Point point = (a->rect().*c.read)();
    relay_->send_ahead({});
    EXPECT_EQ(point.x, unhurried.x);
    EXPECT_EQ(point.y, unhurried.y);
    EXPECT_EQ(sent(), Methods({"DOM.getBoxModel", "Page.getLayoutMetrics"}));
    std::lock_guard lock(arrivals->mutex);
    ASSERT_EQ(arrivals->first.count("DOM.getBoxModel"), 1u);
    ASSERT_EQ(arrivals->first.count("Page.getLayoutMetrics"), 1u);
    EXPECT_LT(arrivals->first["Page.getLayoutMetrics"] - arrivals->first["DOM.getBoxModel"],
              std::chrono::milliseconds(750));
  }
}

TEST_F(RelayedGeometry, StatesReadOnlyWhatTheyNeed) {
  auto a = el("#a");
  auto hidden = el("#hidden");
  struct Case {
    const char* name;
    std::shared_ptr<ChromiumElement> ele;
    void (*read)(automation::ElementStates&);
    Methods expected;
  } cases[] = {
      // The probe takes the page point (document coordinates).
      {"is_covered",
       a,
       [](auto& s) { s.is_covered(); },
       {"DOM.getBoxModel", "DOM.getBoxModel", "Page.getLayoutMetrics", "DOM.getNodeForLocation"}},
      // A found element asks its own object in the library's world.
      {"is_alive", a, [](auto& s) { s.is_alive(); }, {"script isConnected"}},
      // No layout box: false before any script.
      {"is_clickable boxless", hidden, [](auto& s) { s.is_clickable(); }, {"DOM.getBoxModel"}},
      {"is_enabled", a, [](auto& s) { s.is_enabled(); }, {"script this.disabled"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    relay_->clear();
    c.read(c.ele->states());
    EXPECT_EQ(sent(), c.expected);
  }
}

TEST_F(RelayedGeometry, ToSeeReadsTheCoverOnlyWithoutACentreWish) {
  auto far = el("#far");
  const Methods plain = {"script scrollIntoViewIfNeeded(false)", "DOM.getBoxModel",
                         "DOM.getBoxModel", "Page.getLayoutMetrics", "DOM.getNodeForLocation"};
  relay_->clear();
  tab_->scroll().to_see(*far);
  EXPECT_EQ(sent(), plain);
  tab_->run_js("window.scrollTo(0, 0);");
  relay_->clear();
  tab_->scroll().to_see(*far, false);
  EXPECT_EQ(sent(), (Methods{"script scrollIntoViewIfNeeded(false)"}));
  tab_->run_js("window.scrollTo(0, 0);");
  relay_->clear();
  far->scroll().to_center();
  EXPECT_EQ(sent(), (Methods{"script scrollIntoViewIfNeeded(true)", "script getWindowScrollTop"}));
}

TEST_F(RelayedGeometry, TheSearchReadsInOrderAndStopsAtTheFirstCriterionThatHolds) {
  el("#a");
  relay_->clear();
  automation::ChromiumElementsList items(tab_->eles("xpath://*[@id='a' or @id='c']"));
  // The found objects stay in the search's group while its elements live: the
  // lookup leaves no trailing command to wait for before counting.
  ASSERT_EQ(items.size(), 2u);
  // Page scripts sent, and those of them that read `checked`.
  auto scripts = [] {
    std::size_t all = 0, checked = 0;
    for (const auto& c : relay_->commands(target_of_tab())) {
      if (c.method != "Runtime.callFunctionOn") continue;
      ++all;
      if (c.params.value("functionDeclaration", "").find("this.checked") != std::string::npos) {
        ++checked;
      }
    }
    return std::pair{all, checked};
  };
  struct Case {
    const char* name;
    automation::SearchArgs args;
    std::size_t matches;
    bool others_read;          // readings besides `checked` sent
    std::size_t checked_read;  // `checked` readings sent
  } cases[] = {
      {"none given reads nothing", {}, 0, false, 0},
      {"checked alone", {.checked = true}, 1, false, 2},
      {"displayed holds first", {.displayed = true, .checked = true}, 2, true, 0},
      {"displayed fails, checked is read", {.displayed = false, .checked = true}, 1, true, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    relay_->clear();
    EXPECT_EQ(items.search(c.args).size(), c.matches);
    auto [all, checked] = scripts();
    EXPECT_EQ(checked, c.checked_read);
    EXPECT_EQ(all > checked, c.others_read);
  }
  // The pick reads no item after its match.
  relay_->clear();
  EXPECT_TRUE(items.search_one(1, {.checked = false}));
  EXPECT_EQ(scripts().second, 1u);
  relay_->clear();
  EXPECT_TRUE(items.filter_one().checked(false));
  EXPECT_EQ(scripts().second, 1u);
}

}  // namespace
