// The element wait unit and the tab's waits on elements against a real
// headless Chromium: an animated page whose boxes appear, hide, go away, get
// disabled, lose their overlay or move, each wait's answer or exact message.
#include <gmock/gmock.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>

#include "automation/browser/chromium_setter.h"
#include "automation/elements/chromium_element.h"
#include "automation/errors.h"
#include "automation/functions/settings.h"
#include "automation/functions/texts_keys.h"
#include "automation/units/rect.h"
#include "automation/units/states.h"
#include "automation/units/waiter.h"
#include "tests/automation/chromium_base_fixture.h"

namespace {

using automation::ChromiumElement;
using automation::ElementStates;
using automation::ElementWaiter;
using automation::Settings;
using testing_support::TabTest;
using testing_support::TestTab;

// Boxes change 300 ms after `start()`, #still (first, so nothing moves it)
// never does; #spin never stops moving. It runs one way round, in a period no
// sampling gap here divides: going back and forth, two samples one gap apart
// on either side of a turn would find it in one place.
const char* const kAnimated = R"(<!DOCTYPE html><html><head><title>animated</title><style>
.box{width:100px;height:40px;margin:4px}
#mover{position:relative;left:0;transition:left 0.6s linear}
#spin{position:relative;animation:slide 0.47s linear infinite}
@keyframes slide{from{left:0}to{left:200px}}
#wrap{position:relative}
#veil{position:absolute;left:0;top:0;width:300px;height:60px;background:#ccc}
</style></head><body>
<div id=still class=box>still</div>
<div id=late class=box style="display:none">late</div>
<div id=tohide class=box>tohide</div>
<div id=toremove class=box>toremove</div>
<button id=toggle class=box>toggle</button>
<button id=off class=box disabled>off</button>
<div id=wrap><div id=under class=box>under</div><div id=veil></div></div>
<div id=mover class=box>mover</div>
<div id=spin class=box>spin</div>
<div id=withchild class=box><span style="display:block;height:40px">child</span></div>
<div id=vanish class=box>vanish</div>
<div id=never class=box style="display:none">never</div>
<div style="display:none"><div><div id=shut class=box>shut</div></div></div>
<div id=host><span id=slotted class=box>slotted</span></div>
<div id=faint class=box style="opacity:0">faint</div>
<div id=flat style="width:0;height:0;overflow:hidden">flat</div>
<select id=pick><optgroup label=g><option id=opt>one</option></optgroup></select>
<select style="display:none"><option id=optout>two</option></select>
<script>
// The light child lands in a slot whose container is not displayed.
host.attachShadow({mode: 'closed'}).innerHTML =
    '<div style="display:none"><slot></slot></div>';
function start() {
  setTimeout(() => {
    late.style.display = 'block'; tohide.style.display = 'none'; toremove.remove();
    toggle.disabled = true; veil.remove(); vanish.style.display = 'none';
  }, 300);
  mover.style.left = '300px';
}
</script></body></html>)";

class ElementWaitTest : public TabTest {
 protected:
  static void SetUpTestSuite() {
    TabTest::SetUpTestSuite();
    server_->server().Get("/animated", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kAnimated, "text/html");
    });
  }
  void SetUp() override { Settings::set_language("en"); }
  void TearDown() override {
    Settings::set_raise_when_wait_failed(false);
    Settings::set_language(std::nullopt);
    TabTest::TearDown();
  }

  std::shared_ptr<TestTab> animated_tab() {
    auto tab = open_tab();
    EXPECT_TRUE(tab->get(url("/animated")));
    return tab;
  }

  static std::shared_ptr<ChromiumElement> box(automation::ChromiumBase& tab, const char* id) {
    auto ele = tab.ele(std::string("#") + id).as<ChromiumElement>();
    EXPECT_TRUE(ele) << id;
    return ele;
  }
};

// "element" for the element itself, "null", or the main line of the error.
template <class Call>
std::string outcome(ChromiumElement& ele, Call call) {
  try {
    ChromiumElement* got = call();
    if (!got) return "null";
    return got == &ele ? "element" : "another element";
  } catch (const automation::BaseError& e) {
    const std::string text = e.message();
    auto start = text.find_first_not_of('\n');
    const std::string main = text.substr(start, text.find('\n', start) - start);
    // Nothing but the version line follows the text; anything else shows whole.
    return text == "\n" + main + "\nVersion: 4.1.1.2" ? main : text;
  }
}

using Wait = ChromiumElement* (ElementWaiter::*)(std::optional<double>, std::optional<bool>);

TEST_F(ElementWaitTest, StateWaitsGiveTheElementOrFailByTheRule) {
  struct Row {
    const char* name;
    Wait wait;
    const char* box;
    std::optional<double> timeout;
    std::optional<bool> raise_err;
    bool switch_on;
    const char* expected;
  };
  const Row rows[] = {
      // Reached once the page changes.
      {"displayed", &ElementWaiter::displayed, "late", 5, {}, false, "element"},
      {"hidden", &ElementWaiter::hidden, "tohide", 5, {}, false, "element"},
      {"deleted", &ElementWaiter::deleted, "toremove", 5, {}, false, "element"},
      {"disabled", &ElementWaiter::disabled, "toggle", 5, {}, false, "element"},
      {"not covered once the veil goes",
       &ElementWaiter::not_covered,
       "under",
       5,
       {},
       false,
       "element"},
      {"has a box once shown", &ElementWaiter::has_rect, "late", 5, {}, false, "element"},
      // Holding already: one read, also with a time-out of 0.
      {"enabled at once", &ElementWaiter::enabled, "still", 0, true, false, "element"},
      {"covered by its child", &ElementWaiter::covered, "withchild", 0, true, false, "element"},
      {"displayed at once", &ElementWaiter::displayed, "still", -1, true, false, "element"},
      // Never reached: the failure rule and the message of each wait.
      {"raise off", &ElementWaiter::displayed, "never", 0.2, false, false, "null"},
      {"raise off beats the switch", &ElementWaiter::displayed, "never", 0.2, false, true, "null"},
      {"switch off", &ElementWaiter::displayed, "never", 0.2, {}, false, "null"},
      {"switch on",
       &ElementWaiter::displayed,
       "never",
       0.2,
       {},
       true,
       "Wait for element display failed (0.2 seconds)."},
      {"hidden", &ElementWaiter::hidden, "still", 0.1, true, false,
       "Wait for element hidden failed (0.1 seconds)."},
      {"deleted", &ElementWaiter::deleted, "still", 0.1, true, false,
       "Wait for element be deleted failed (0.1 seconds)."},
      {"covered", &ElementWaiter::covered, "still", 0.1, true, false,
       "Wait for element is covered failed (0.1 seconds)."},
      {"not covered", &ElementWaiter::not_covered, "withchild", 0.1, true, false,
       "Wait for element is not covered failed (0.1 seconds)."},
      {"enabled", &ElementWaiter::enabled, "off", 0.1, true, false,
       "Wait for element available failed (0.1 seconds)."},
      {"disabled", &ElementWaiter::disabled, "still", 0.1, true, false,
       "Wait for element not available failed (0.1 seconds)."},
      {"has rect", &ElementWaiter::has_rect, "never", 0.1, true, false,
       "Wait for element has size and position failed (0.1 seconds)."},
      {"covered, false", &ElementWaiter::covered, "still", 0.1, false, false, "null"},
      {"has rect, false", &ElementWaiter::has_rect, "never", 0.1, false, false, "null"},
      {"disabled or deleted, disabled", &ElementWaiter::disabled_or_deleted, "off", 0, true, false,
       "element"},
      {"disabled or deleted, still", &ElementWaiter::disabled_or_deleted, "still", 0.1, true, false,
       "Wait for element is hidden or deleted failed (0.1 seconds)."},
      {"disabled or deleted, switch",
       &ElementWaiter::disabled_or_deleted,
       "still",
       0.1,
       {},
       true,
       "Wait for element is hidden or deleted failed (0.1 seconds)."},
  };
  auto tab = animated_tab();
  std::map<std::string, std::shared_ptr<ChromiumElement>> boxes;
  for (const auto& row : rows) boxes.emplace(row.box, box(*tab, row.box));
  tab->run_js("start();");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Settings::set_raise_when_wait_failed(row.switch_on);
    auto& ele = *boxes.at(row.box);
    EXPECT_EQ(outcome(ele, [&] { return (ele.wait().*row.wait)(row.timeout, row.raise_err); }),
              row.expected);
  }
}

// Only what the element's own computed styles say, and whether an ancestor
// of the flat tree keeps it from being drawn.
TEST_F(ElementWaitTest, DisplayedFollowsTheFlatTree) {
  const struct {
    const char* box;
    bool displayed;
  } rows[] = {
      {"still", true},     // a plain box
      {"never", false},    // display:none itself
      {"shut", false},     // two levels below a display:none container
      {"slotted", false},  // assigned to a slot inside a display:none box
      {"faint", true},     // opacity 0 still counts
      {"flat", true},      // so does zero size
      {"opt", true},       // an option of a closed select
      {"optout", false},   // and of one not displayed
  };
  auto tab = animated_tab();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.box);
    EXPECT_EQ(box(*tab, row.box)->states().is_displayed(), row.displayed);
  }
}

TEST_F(ElementWaitTest, AnElementInAHiddenContainerIsHiddenForTheWaits) {
  auto tab = animated_tab();
  auto shut = box(*tab, "shut");
  auto& wait = tab->wait();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(wait.ele_displayed("#shut", 1, false), nullptr);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  auto hidden = wait.ele_hidden("#shut", 10, false);
  EXPECT_TRUE(hidden && *hidden == *shut);
  EXPECT_EQ(shut->wait().hidden(0, true), shut.get());
}

// A wait that cannot be met lasts its whole time-out, neither less nor
// failing at the first read.
TEST_F(ElementWaitTest, AOneSecondWaitLastsOneSecond) {
  auto tab = animated_tab();
  auto still = box(*tab, "still"), never = box(*tab, "never"), off = box(*tab, "off");
  const struct {
    const char* name;
    std::function<ChromiumElement*()> wait;
  } rows[] = {
      {"displayed", [&] { return never->wait().displayed(1, false); }},
      {"hidden", [&] { return still->wait().hidden(1, false); }},
      {"deleted", [&] { return still->wait().deleted(1, false); }},
      {"enabled", [&] { return off->wait().enabled(1, false); }},
      {"has rect", [&] { return never->wait().has_rect(1, false); }},
      {"covered", [&] { return still->wait().covered(1, false); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(row.wait(), nullptr);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  }
}

TEST_F(ElementWaitTest, DisabledOrDeletedTakesARemovedBox) {
  auto tab = animated_tab();
  auto toggle = box(*tab, "toggle"), gone = box(*tab, "toremove");
  tab->run_js("start();");
  EXPECT_EQ(toggle->wait().disabled_or_deleted(5), toggle.get());
  EXPECT_EQ(gone->wait().disabled_or_deleted(5), gone.get());
}

TEST_F(ElementWaitTest, WithoutATimeOutTheElementsOwnBaseTimeOutCounts) {
  auto tab = animated_tab();
  tab->set().timeouts(0.3);
  auto never = box(*tab, "never");
  EXPECT_DOUBLE_EQ(never->wait()._timeout(), 0.3);
  EXPECT_EQ(outcome(*never, [&] { return never->wait().displayed(std::nullopt, true); }),
            "Wait for element display failed (0.3 seconds).");
}

TEST_F(ElementWaitTest, TheStateWaitGivesValuesAndItsOwnTextWhenNoneIsGiven) {
  auto tab = animated_tab();
  auto still = box(*tab, "still"), never = box(*tab, "never");
  auto& wait = still->wait();
  // A boolean state gives the element, any other the state's value.
  EXPECT_EQ(wait._wait_state<bool>(&ElementStates::is_displayed, true, 0), still.get());
  auto corners =
      wait._wait_state<std::optional<automation::Corners>>(&ElementStates::has_rect, true, 0);
  ASSERT_TRUE(corners && *corners);
  EXPECT_EQ(**corners, still->rect().corners());
  EXPECT_EQ(outcome(*never,
                    [&] {
                      return never->wait()._wait_state<bool>(&ElementStates::is_displayed, true,
                                                             0.1, true, "");
                    }),
            "Failed to wait for element state change (0.1 seconds).");
  EXPECT_EQ(outcome(*never,
                    [&] {
                      return never->wait()._wait_state<bool>(
                          [](ElementStates& s) { return s.is_displayed(); }, true, 0.1, true,
                          automation::txt::ELE_DISPLAYED);
                    }),
            "Wait for element display failed (0.1 seconds).");
}

TEST_F(ElementWaitTest, AStateReadThatFailsEndsTheWait) {
  auto tab = animated_tab();
  auto still = box(*tab, "still");
  ASSERT_TRUE(tab->get(url("/page")));
  // The node is gone with its document: deleted is reached, displayed fails.
  EXPECT_EQ(still->wait().deleted(1), still.get());
  EXPECT_THROW(still->wait().displayed(1), automation::ElementLostError);
}

TEST_F(ElementWaitTest, StopMovingComparesSamplesOneGapApart) {
  auto tab = animated_tab();
  auto still = box(*tab, "still"), mover = box(*tab, "mover"), spin = box(*tab, "spin");
  auto vanish = box(*tab, "vanish"), never = box(*tab, "never");
  tab->run_js("start();");
  // A time-out of 0 counts 0.1 s; a gap beyond the time-out still compares.
  EXPECT_EQ(still->wait().stop_moving(0), still.get());
  EXPECT_EQ(still->wait().stop_moving(0.1, 0.5), still.get());
  EXPECT_EQ(mover->wait().stop_moving(5), mover.get());
  EXPECT_EQ(spin->wait().stop_moving(0.3, 0.05, false), nullptr);
  EXPECT_EQ(outcome(*spin, [&] { return spin->wait().stop_moving(0.3, 0.05, true); }),
            "Wait for element stop moving failed (0.3 seconds).");
  // No box in time, or a box lost between samples: NoRectError whatever
  // raise_err says.
  EXPECT_THROW(never->wait().stop_moving(0.2, 0.1, false), automation::NoRectError);
  EXPECT_THROW(vanish->wait().stop_moving(5, 0.5, false), automation::NoRectError);
}

TEST_F(ElementWaitTest, ClickableWaitsForTheStateAndThenForStillness) {
  auto tab = animated_tab();
  auto still = box(*tab, "still"), spin = box(*tab, "spin"), never = box(*tab, "never");
  EXPECT_EQ(still->wait().clickable(), still.get());
  EXPECT_EQ(spin->wait().clickable(false, 0.3), spin.get());
  EXPECT_EQ(spin->wait().clickable(true, 0.3, false), nullptr);
  // raise_err true: the clickable text, whichever phase failed.
  EXPECT_EQ(outcome(*spin, [&] { return spin->wait().clickable(true, 0.3, true); }),
            "Wait for element clickable failed (0.3 seconds).");
  EXPECT_EQ(outcome(*never, [&] { return never->wait().clickable(true, 0.2, true); }),
            "Wait for element clickable failed (0.2 seconds).");
  // The movement phase applies the switch itself, with the time left.
  Settings::set_raise_when_wait_failed(true);
  std::string text = outcome(*spin, [&] { return spin->wait().clickable(true, 0.3, false); });
  // The time left is whatever the clickable phase did not use.
  EXPECT_THAT(text, testing::MatchesRegex(
                        "Wait for element stop moving failed \\(0\\.[0-9]+ seconds\\)\\."));
}

TEST_F(ElementWaitTest, PageWaitsLookTheElementUpAndHandItOver) {
  auto tab = animated_tab();
  auto& wait = tab->wait();
  auto gone = box(*tab, "toremove");
  // Nothing found: true after one search.
  EXPECT_TRUE(wait.ele_deleted("#nothing"));
  tab->run_js("start();");
  EXPECT_TRUE(wait.ele_deleted(std::shared_ptr<automation::BaseParser>(gone), 5));
  EXPECT_TRUE(wait.ele_deleted("#toremove", 5));
  auto shown = wait.ele_displayed("#late", 5);
  EXPECT_TRUE(shown && *shown == *box(*tab, "late"));
  auto hidden = wait.ele_hidden("#tohide", 5);
  EXPECT_TRUE(hidden && *hidden == *box(*tab, "tohide"));
  EXPECT_EQ(wait.ele_displayed("#nothing", 0.2, false), nullptr);
  EXPECT_EQ(wait.ele_hidden("#still", 0.2, false), nullptr);

  auto message = [](auto call) {
    try {
      call();
    } catch (const automation::WaitTimeoutError& e) {
      const std::string text = e.message();
      const std::string main = text.substr(1, text.find('\n', 1) - 1);
      // Nothing but the version line follows the text; anything else shows whole.
      return text == "\n" + main + "\nVersion: 4.1.1.2" ? main : text;
    }
    return std::string("no error");
  };
  EXPECT_EQ(message([&] { wait.ele_displayed("#nothing", 0.2, true); }),
            "Wait for element display failed (0.2 seconds).");
  // The lookup used the whole time: the rule with the hidden text.
  EXPECT_EQ(message([&] { wait.ele_hidden("#nothing", 0.2, true); }),
            "Wait for element hidden failed (0.2 seconds).");
  // Found: the element's wait fails with the time that was left.
  EXPECT_THAT(message([&] { wait.ele_hidden("#still", 0.2, true); }),
              testing::MatchesRegex("Wait for element hidden failed \\(0\\.[0-9]+ seconds\\)\\."));
}

}  // namespace
