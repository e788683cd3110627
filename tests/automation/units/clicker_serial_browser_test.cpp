// The click unit against a real headless Chromium: a page whose listeners
// record which element got each click, mousedown, contextmenu and auxclick,
// whether the browser made it (isTrusted) and its detail, over buttons that
// are plain, covered, disabled, hidden, without size, clipped, out of view or
// moving; the same with the page scrolled far down.
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "automation/browser/chromium_setter.h"
#include "automation/browser/chromium_tab.h"
#include "automation/elements/chromium_element.h"
#include "automation/errors.h"
#include "automation/functions/settings.h"
#include "automation/units/clicker.h"
#include "tests/automation/chromium_base_fixture.h"

namespace {

using automation::ChromiumElement;
using automation::Settings;
using testing_support::TabTest;

// `top`: the height of a spacer before the buttons. A span covers the top of
// #withspan (its click point) but not its middle.
std::string click_page(int top) {
  return R"(<!DOCTYPE html><html><head><title>clicks</title><style>
body{margin:0} button,.button{display:block;width:100px;height:40px;margin:4px;padding:0;border:0}
#spacer{height:)" +
         std::to_string(top) + R"(px}
#wrap{position:relative} #veil{position:absolute;left:0;top:0;width:300px;height:50px}
#zero{width:0;height:0;overflow:hidden}
#clip{overflow:hidden;width:120px;height:48px;position:relative}
#clipped{position:absolute;left:600px;top:0}
#outside{position:fixed;left:10px;top:-300px}
#moving{position:relative;left:0;transition:left 0.6s linear}
#box{width:101px;height:51px;background:#eee}
</style></head><body id=page><div id=spacer></div>
<button id=plain>plain</button>
<div id=wrap><button id=under>under</button><div id=veil></div></div>
<div id=withspan class=button><span id=span style="display:block;height:12px">span</span></div>
<button id=disabled disabled>disabled</button>
<button id=hidden style="display:none">hidden</button>
<div id=zerowrap><button id=zero>zero</button></div>
<div id=clip><button id=clipped>clipped</button></div>
<button id=outside>outside</button>
<button id=moving>moving</button>
<div id=box></div>
<a id=spawn href="#">spawn</a> <a id=dud href="#">dud</a>
<script>
window.log = [];
for (const type of ['click', 'mousedown', 'contextmenu', 'auxclick'])
  document.addEventListener(type, e => log.push({type, id: e.target.id, trusted: e.isTrusted,
      detail: e.detail, x: e.offsetX, y: e.offsetY, button: e.button}), true);
document.addEventListener('contextmenu', e => e.preventDefault());
// No link opens in a new tab by itself, only #spawn's listener does.
document.addEventListener('auxclick', e => e.preventDefault());
spawn.addEventListener('auxclick', () => window.open('/page?title=opened'));
requestAnimationFrame(() => requestAnimationFrame(() => moving.style.left = '300px'));
</script></body></html>)";
}

class ClickTest : public TabTest {
 protected:
  static void SetUpTestSuite() {
    TabTest::SetUpTestSuite();
    server_->server().Get("/clicks", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(click_page(req.has_param("top") ? std::stoi(req.get_param_value("top")) : 0),
                      "text/html");
    });
  }
  void SetUp() override { Settings::set_language("en"); }
  void TearDown() override {
    Settings::set_raise_when_click_failed(false);
    Settings::set_language(std::nullopt);
    TabTest::TearDown();
  }

  static std::shared_ptr<ChromiumElement> ele(automation::ChromiumBase& tab,
                                              const std::string& id) {
    auto e = tab.ele("#" + id).as<ChromiumElement>();
    EXPECT_TRUE(e) << id;
    return e;
  }
  // The recorded events of `type`: "<target id> trusted|untrusted".
  static std::vector<std::string> events(automation::ChromiumBase& tab, const std::string& type) {
    Json log = tab.run_js("return log;").to_json();
    std::vector<std::string> out;
    for (const auto& e : log) {
      if (e.at("type") != type) continue;
      out.push_back(e.at("id").get<std::string>() +
                    (e.at("trusted").get<bool>() ? " trusted" : " untrusted"));
    }
    return out;
  }
  static Json last(automation::ChromiumBase& tab, const std::string& type) {
    Json log = tab.run_js("return log.filter(e => e.type === arguments[0]);", {type}).to_json();
    return log.empty() ? Json() : log.back();
  }
};

TEST_F(ClickTest, LeftClicksByMouseOrScriptAsTheElementAllows) {
  struct Row {
    const char* box;
    std::optional<bool> by_js;
    double timeout;
    const char* result;  // "element", "null" or the error's kind
    std::vector<std::string> clicks;
  };
  using V = std::vector<std::string>;
  const std::optional<bool> mouse = false, script = true, either = std::nullopt;
  const Row rows[] = {
      {"plain", mouse, 1.5, "element", V{"plain trusted"}},
      {"plain", mouse, 0, "element", V{"plain trusted"}},
      {"plain", script, 1.5, "element", V{"plain untrusted"}},
      {"plain", either, 1.5, "element", V{"plain trusted"}},
      {"plain", either, 0, "element", V{"plain trusted"}},
      // The mouse goes to the midpoint, where the veil is; the fallback
      // clicks the covered button by script.
      {"under", mouse, 1.5, "element", V{"veil trusted"}},
      {"under", mouse, 0, "element", V{"veil trusted"}},
      {"under", script, 0, "element", V{"under untrusted"}},
      {"under", either, 1.5, "element", V{"under untrusted"}},
      {"under", either, 0, "element", V{"under untrusted"}},
      // A child at the click point: the midpoint, below the span.
      {"withspan", mouse, 1.5, "element", V{"withspan trusted"}},
      {"withspan", mouse, 0, "element", V{"withspan trusted"}},
      {"withspan", either, 1.5, "element", V{"withspan untrusted"}},
      {"withspan", either, 0, "element", V{"withspan untrusted"}},
      // A disabled control gets no click, by script neither.
      {"disabled", mouse, 1.5, "null", V{}},
      {"disabled", mouse, 0, "null", V{}},
      {"disabled", script, 1.5, "element", V{}},
      {"disabled", either, 1.5, "element", V{}},
      {"disabled", either, 0, "element", V{}},
      // No box: no mouse click.
      {"hidden", mouse, 1.5, "NoRectError", V{}},
      {"hidden", mouse, 0, "NoRectError", V{}},
      {"hidden", script, 1.5, "element", V{"hidden untrusted"}},
      {"hidden", either, 1.5, "element", V{"hidden untrusted"}},
      {"hidden", either, 0, "element", V{"hidden untrusted"}},
      // No size: another node lies at its point.
      {"zero", mouse, 1.5, "element", V{"page trusted"}},
      {"zero", mouse, 0, "element", V{"page trusted"}},
      {"zero", script, 0, "element", V{"zero untrusted"}},
      {"zero", either, 1.5, "element", V{"zero untrusted"}},
      {"zero", either, 0, "element", V{"zero untrusted"}},
      // Scrolled into view inside its box.
      {"clipped", mouse, 1.5, "element", V{"clipped trusted"}},
      {"clipped", mouse, 0, "element", V{"clipped trusted"}},
      {"clipped", either, 1.5, "element", V{"clipped trusted"}},
      {"clipped", either, 0, "element", V{"clipped trusted"}},
      // Out of view for good: the script click, also for the mouse only.
      {"outside", mouse, 1.5, "element", V{"outside untrusted"}},
      {"outside", mouse, 0, "element", V{"outside untrusted"}},
      {"outside", either, 1.5, "element", V{"outside untrusted"}},
      {"outside", either, 0, "element", V{"outside untrusted"}},
      {"moving", mouse, 1.5, "element", V{"moving trusted"}},
      {"moving", mouse, 0, "element", V{"moving trusted"}},
      {"moving", script, 0, "element", V{"moving untrusted"}},
      {"moving", either, 1.5, "element", V{"moving trusted"}},
      {"moving", either, 0, "element", V{"moving trusted"}},
  };
  auto tab = open_tab();
  for (int top : {0, 2000}) {
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(row.box) + " by_js " +
                   (row.by_js ? (*row.by_js ? "true" : "false") : "empty") + " timeout " +
                   std::to_string(row.timeout) + " top " + std::to_string(top));
      ASSERT_TRUE(tab->get(url("/clicks?top=" + std::to_string(top))));
      tab->run_js("scrollTo(0, arguments[0]);", {top});
      auto box = ele(*tab, row.box);
      std::string result;
      try {
        ChromiumElement* got = box->click().left(row.by_js, row.timeout);
        result = got == box.get() ? "element" : got ? "another" : "null";
      } catch (const automation::NoRectError&) {
        result = "NoRectError";
      }
      EXPECT_EQ(result, row.result);
      EXPECT_EQ(events(*tab, "click"), row.clicks);
    }
  }
}

// The probe asks about the element's own top on both paths, also when the
// page's and the viewport's coordinates differ: the element itself is found
// there and pressed 3 px below its top; a child there sends the press to the
// midpoint.
TEST_F(ClickTest, TheProbeLooksAtTheElementsTopOnAScrolledPage) {
  auto tab = open_tab();
  for (int top : {0, 2000}) {
    for (double timeout : {0.0, 1.5}) {
      SCOPED_TRACE("top " + std::to_string(top) + " timeout " + std::to_string(timeout));
      ASSERT_TRUE(tab->get(url("/clicks?top=" + std::to_string(top))));
      tab->run_js("scrollTo(0, arguments[0]);", {top});
      ele(*tab, "plain")->click().left(false, timeout);
      Json click = last(*tab, "click");
      EXPECT_EQ(click.at("id"), "plain");
      EXPECT_EQ(click.at("x"), 50);
      EXPECT_EQ(click.at("y"), 3);
      ele(*tab, "withspan")->click().left(false, timeout);
      click = last(*tab, "click");
      EXPECT_EQ(click.at("id"), "withspan");
      EXPECT_EQ(click.at("y"), 20);
    }
  }
}

TEST_F(ClickTest, AFailedClickRaisesOnlyUnderTheSwitch) {
  auto tab = open_tab();
  ASSERT_TRUE(tab->get(url("/clicks")));
  auto disabled = ele(*tab, "disabled");
  Settings::set_raise_when_click_failed(true);
  EXPECT_THROW(disabled->click().left(false, 0), automation::CanNotClickError);
  // The call form is the left click with its defaults.
  auto plain = ele(*tab, "plain");
  EXPECT_EQ(plain->click()(), plain.get());
  Json press = last(*tab, "mousedown");
  EXPECT_EQ(press.at("id"), "plain");
  EXPECT_EQ(press.at("detail"), 1);
}

TEST_F(ClickTest, OffsetMultipleAndRightClicksPressWhereAsked) {
  auto tab = open_tab();
  ASSERT_TRUE(tab->get(url("/clicks?top=2000")));
  auto box = ele(*tab, "box");
  EXPECT_EQ(&box->click().at(), box.get());
  Json click = last(*tab, "click");
  EXPECT_EQ(click.at("id"), "box");
  EXPECT_EQ(click.at("x"), 50);
  EXPECT_EQ(click.at("y"), 25);
  EXPECT_EQ(click.at("trusted"), true);
  box->click().at(10, 7);
  click = last(*tab, "click");
  EXPECT_EQ(click.at("x"), 10);
  EXPECT_EQ(click.at("y"), 7);
  EXPECT_EQ(&box->click().multi(3), box.get());
  EXPECT_EQ(last(*tab, "click").at("detail"), 3);
  auto plain = ele(*tab, "plain");
  EXPECT_EQ(&plain->click().right(), plain.get());
  Json menu = last(*tab, "contextmenu");
  EXPECT_EQ(menu.at("id"), "plain");
  EXPECT_EQ(menu.at("trusted"), true);
}

TEST_F(ClickTest, AMiddleClickGivesTheTabItOpened) {
  auto tab = browser_->_new_tab({.url = url("/clicks")}, false);
  ASSERT_EQ(tab->_type(), "ChromiumTab");
  auto spawn = ele(*tab, "spawn"), dud = ele(*tab, "dud");
  auto opened = spawn->click().middle();
  ASSERT_TRUE(opened);
  EXPECT_NE(opened->tab_id(), tab->tab_id());
  EXPECT_TRUE(testing_support::eventually([&] { return opened->title() == "opened"; }));
  EXPECT_EQ(last(*tab, "auxclick").at("id"), "spawn");
  EXPECT_EQ(opened->_type(), "ChromiumTab");
  opened->close();
  // A dual-mode tab's click gives a dual-mode tab.
  auto mix = browser_->_new_tab({.url = url("/clicks")}, true);
  ASSERT_EQ(mix->_type(), "MixTab");
  auto from_mix = ele(*mix, "spawn")->click().middle();
  ASSERT_TRUE(from_mix);
  EXPECT_EQ(from_mix->_type(), "MixTab");
  from_mix->close();
  mix->close();

  EXPECT_EQ(dud->click().middle(false), nullptr);
  EXPECT_EQ(last(*tab, "auxclick").at("id"), "dud");
  browser_->set().timeouts(0.5);
  try {
    dud->click().middle();
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "\nFailed to wait for new tab.\nVersion: 4.1.1.2");
  }
  browser_->set().timeouts(10);
  tab->close();
}

}  // namespace
