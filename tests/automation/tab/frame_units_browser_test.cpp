// The units of a frame used as a page (geometry, scrolling, waits, states,
// setter, network listener), the pictures of a cross-origin frame's elements
// and the frame as a source of static lookups, against a real Chromium that
// keeps every site in a process of its own.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "automation/browser/chromium_setter.h"
#include "automation/elements/chromium_element.h"
#include "automation/elements/session_element.h"
#include "automation/elements/shadow_root.h"
#include "automation/errors.h"
#include "automation/functions/settings.h"
#include "automation/tab/chromium_frame.h"
#include "automation/units/data_packet.h"
#include "automation/units/listener.h"
#include "automation/units/rect.h"
#include "automation/units/scroller.h"
#include "automation/units/states.h"
#include "automation/units/waiter.h"
#include "tests/automation/frame_fixture.h"
#include "tests/support/work_dir.h"

namespace {

using automation::ChromiumFrame;
using testing_support::eventually;

class FrameUnitsTest : public testing_support::FrameTest {
 protected:
  // A parent page in a new tab, the test's earlier one closed.
  void fresh_parent() {
    if (tab_) tab_->close();
    tab_.reset();
    open_parent();
  }

  // The frame of `id` in the parent page (opened when there is none), with
  // its kind checked.
  std::shared_ptr<ChromiumFrame> frame(const std::string& id) {
    if (!tab_) open_parent();
    auto f = frame_of(tab_, "#" + id);
    EXPECT_EQ(f->_is_diff_domain(), id == "cross") << id;
    return f;
  }

  // The frame element's box in the tab, as the page computes it: left, top,
  // width, height in the viewport, then the page's scroll offsets.
  Json host_box(const std::string& id) {
    return tab_
        ->run_js(
            "const r = document.getElementById(arguments[0]).getBoundingClientRect();"
            " return [r.left, r.top, r.width, r.height, scrollX, scrollY];",
            {id})
        .to_json();
  }

  // A PNG's width, height and the number of its pixels that are not pure
  // red, decoded by the browser.
  Json red_picture(const std::string& png) {
    return tab_
        ->run_js(
            "return new Promise(done => { const img = new Image();"
            " img.onload = () => { const c = document.createElement('canvas');"
            " c.width = img.width; c.height = img.height; const g = c.getContext('2d');"
            " g.drawImage(img, 0, 0); const d = g.getImageData(0, 0, c.width,"
            " c.height).data; let off = 0;"
            " for (let i = 0; i < d.length; i += 4) {"
            " if (d[i] < 250 || d[i + 1] > 5 || d[i + 2] > 5) off++; }"
            " done([img.width, img.height, off]); };"
            " img.src = 'data:image/png;base64,' + arguments[0]; });",
            {png})
        .to_json();
  }

  // Writes the frame a document taller than its box, in standards mode: a
  // document without a doctype scrolls its body, not its root element.
  static void make_tall(ChromiumFrame& f) {
    Json mode = f.run_js(
                     "this.open(); this.write('<!DOCTYPE html><html><head><title>tall"
                     "</title></head><body><p id=inside>tall</p>"
                     "<div style=\"height: 3000px\"></div></body></html>');"
                     " this.close(); return this.compatMode;")
                    .to_json();
    ASSERT_EQ(mode, "CSS1Compat");
  }

  // The frame document's vertical offset and the largest it can have.
  static std::pair<double, double> frame_offset(ChromiumFrame& f) {
    Json r = f.run_js(
                  "const e = this.documentElement;"
                  " return [e.scrollTop, e.scrollHeight - e.clientHeight];")
                 .to_json();
    return {r.at(0).get<double>(), r.at(1).get<double>()};
  }
};

TEST_F(FrameUnitsTest, GeometryMatchesTheBoxesThePagesCompute) {
  open_parent();
  // A scrolled tab: page coordinates differ from viewport ones.
  tab_->run_js(
      "document.body.style.height = '3000px';"
      " document.getElementById('cross').style.border = '2px solid blue';"
      " scrollTo(0, 40);");
  for (const std::string id : {"same", "cross"}) {
    SCOPED_TRACE(id);
    auto f = frame(id);
    make_tall(*f);
    f->run_js("this.documentElement.scrollTo(0, 120);");
    Json box = host_box(id);
    const double left = box[0].get<double>(), top = box[1].get<double>();
    const double width = box[2].get<double>(), height = box[3].get<double>();
    const double sx = box[4].get<double>(), sy = box[5].get<double>();
    EXPECT_EQ(f->rect().viewport_location(), (automation::Point{left, top}));
    EXPECT_EQ(f->rect().location(), (automation::Point{left + sx, top + sy}));
    EXPECT_EQ(f->rect().viewport_size(), (automation::Point{width, height}));
    auto corners = f->rect().corners();
    EXPECT_EQ(corners[0], (automation::Point{left + sx, top + sy}));
    EXPECT_EQ(corners[2], (automation::Point{left + sx + width, top + sy + height}));
    EXPECT_EQ(f->rect().viewport_corners()[0], (automation::Point{left, top}));
    Json doc = f->run_js("return [this.body.scrollWidth, this.body.scrollHeight];").to_json();
    EXPECT_EQ(f->rect().size(), (automation::Point{doc[0].get<double>(), doc[1].get<double>()}));
    EXPECT_GT(f->rect().size().y, f->rect().viewport_size().y);
    EXPECT_EQ(f->rect().scroll_position(), (automation::Point{0, 120}));
    EXPECT_EQ(f->rect().screen_location(), f->frame_ele()->rect().screen_location());
    // An element of a frame with a target of its own lies, on the screen,
    // inside the frame element's border (2 px here), where the frame's
    // viewport begins.
    if (f->_is_diff_domain()) {
      auto inside = f->ele("#inside").as<automation::ChromiumElement>();
      ASSERT_TRUE(inside);
      const double ratio = f->run_js("return devicePixelRatio;").value().get<double>();
      const automation::Point at = inside->rect().viewport_location();
      const automation::Point origin = f->rect().screen_location();
      EXPECT_EQ(inside->rect().screen_location(),
                (automation::Point{(at.x + 2) * ratio + origin.x, (at.y + 2) * ratio + origin.y}));
    }
  }
}

TEST_F(FrameUnitsTest, ToBottomWithWaitCompleteReturnsOnceTheFrameStopped) {
  for (const std::string id : {"same", "cross"}) {
    SCOPED_TRACE(id);
    fresh_parent();
    auto f = frame(id);
    make_tall(*f);
    // Smooth scrolling moves the frame's document over many frames while the
    // tab's own viewport stays where it is.
    f->set().scroll().smooth(true);
    f->scroll().to_bottom();
    auto [offset, largest] = frame_offset(*f);
    EXPECT_GT(largest, 0);
    EXPECT_EQ(offset, largest);
    f->scroll().to_top();
    EXPECT_EQ(frame_offset(*f).first, 0);
    // Scrolls hand back the frame.
    EXPECT_EQ(&f->scroll().down(10), f.get());
  }
}

// A frame's document without a doctype scrolls its body: the frame's scroll
// unit and its scroll position follow that document's scrolling element.
TEST_F(FrameUnitsTest, AQuirksModeFrameScrollsAndReadsItsBody) {
  for (const std::string id : {"same", "cross"}) {
    SCOPED_TRACE(id);
    fresh_parent();
    auto f = frame(id);
    Json mode = f->run_js(
                     "this.open(); this.write('<html><body style=\"margin:0\">"
                     "<div style=\"width: 3000px; height: 3000px\"></div></body></html>');"
                     " this.close(); return this.compatMode;")
                    .to_json();
    ASSERT_EQ(mode, "BackCompat");
    auto offsets = [&] {
      return f
          ->run_js("return [this.scrollingElement.scrollLeft, this.scrollingElement.scrollTop];")
          .to_json();
    };
    f->scroll().to_location(30, 200);
    EXPECT_EQ(offsets(), Json({30, 200}));
    EXPECT_EQ(f->rect().scroll_position(), (automation::Point{30, 200}));
    f->scroll().to_top();  // the other axis stays
    EXPECT_EQ(offsets(), Json({30, 0}));
    f->scroll().down(50);
    EXPECT_EQ(offsets(), Json({30, 50}));
  }
}

TEST_F(FrameUnitsTest, TheScrollerFollowsTheFramesCurrentDocument) {
  auto f = frame("same");
  auto& scroller = f->scroll();
  f->frame_ele()->set().attr("src", url("/plain?title=second"));
  // Until the frame has read its new document, the old one answers no
  // script.
  ASSERT_TRUE(eventually([&] {
    try {
      return f->title() == "second";
    } catch (const automation::BaseError&) {
      return false;
    }
  }));
  make_tall(*f);
  scroller.to_location(0, 200);
  EXPECT_EQ(frame_offset(*f).first, 200);
  EXPECT_EQ(&f->scroll(), &scroller);
}

TEST_F(FrameUnitsTest, ATabBringsAFrameIntoViewThroughItsFrameElement) {
  open_parent();
  // Far below the viewport.
  tab_->run_js(
      "const s = document.createElement('div'); s.style.height = '2500px';"
      " document.body.insertBefore(s, document.body.firstChild);"
      " document.body.style.height = '6000px';");
  for (const std::string id : {"same", "cross"}) {
    SCOPED_TRACE(id);
    auto f = frame(id);
    tab_->run_js("scrollTo(0, 0);");
    tab_->scroll().to_see(automation::Locator(std::shared_ptr<automation::BaseParser>(f)), true);
    Json r = tab_->run_js(
                     "const r = document.getElementById(arguments[0]).getBoundingClientRect();"
                     " return [r.top, r.height, innerHeight];",
                     {id})
                 .to_json();
    const double top = r[0].get<double>(), height = r[1].get<double>();
    const double inner = r[2].get<double>();
    EXPECT_GE(top, 0);
    EXPECT_LE(top + height, inner);
    EXPECT_NEAR(top + height / 2, inner / 2, 1);
    // Without centring it is only brought into view.
    tab_->run_js("scrollTo(0, 0);");
    tab_->scroll().to_see(automation::Locator(std::shared_ptr<automation::BaseParser>(f)), false);
    Json plain = host_box(id);
    EXPECT_GE(plain[1].get<double>(), 0);
    EXPECT_LE(plain[1].get<double>() + plain[3].get<double>(), inner);
    EXPECT_GT(std::abs(plain[1].get<double>() + plain[3].get<double>() / 2 - inner / 2), 1);
    // Left to itself it centres the frame element only when another node
    // covers it where it would be clicked.
    tab_->run_js(
        "const c = document.createElement('div'); c.id = 'cover';"
        " c.style.cssText = 'position: fixed; left: 0; bottom: 0; width: 100%;"
        " height: 40%; background: white; z-index: 10';"
        " document.body.appendChild(c); scrollTo(0, 0);");
    tab_->scroll().to_see(automation::Locator(std::shared_ptr<automation::BaseParser>(f)));
    Json covered = host_box(id);
    EXPECT_NEAR(covered[1].get<double>() + covered[3].get<double>() / 2, inner / 2, 1);
    tab_->run_js("document.getElementById('cover').remove();");
  }
}

TEST_F(FrameUnitsTest, WaitsWatchTheFrameElementAndTheFramesOwnDocument) {
  for (const std::string id : {"same", "cross"}) {
    SCOPED_TRACE(id);
    fresh_parent();
    auto f = frame(id);
    auto& wait = f->wait();
    EXPECT_TRUE(wait.doc_loaded());
    EXPECT_EQ(wait.displayed(0), f->frame_ele().get());
    f->frame_ele()->set().style("display", "none");
    EXPECT_EQ(wait.hidden(0), f->frame_ele().get());
    EXPECT_EQ(wait.displayed(0, false), nullptr);
    // Its document is still there and loaded.
    EXPECT_TRUE(wait.doc_loaded(1));
    EXPECT_EQ(f->run_js("return this.readyState;").to_json(), "complete");
    // Without a time-out the frame's own base time-out bounds the wait.
    f->set().timeouts(0.3);
    try {
      wait.displayed(std::nullopt, true);
      ADD_FAILURE() << "a hidden frame element was displayed";
    } catch (const automation::WaitTimeoutError& e) {
      EXPECT_EQ(std::string(e.what()), "\n等待元素显示失败（等待0.3秒）。\n版本: 4.1.1.2");
    }
    f->frame_ele()->set().style("display", "");
    EXPECT_EQ(wait.displayed(5), f->frame_ele().get());
    EXPECT_EQ(&wait(0), f.get());
  }
}

TEST_F(FrameUnitsTest, StatesAnswerForTheFrameElement) {
  open_parent();
  struct Case {
    const char* style;
    const char* value;
    bool displayed;
  };
  const Case cases[] = {
      {"visibility", "hidden", false},
      {"display", "none", false},
      {"opacity", "0.5", true},
  };
  for (const std::string id : {"same", "cross"}) {
    auto f = frame(id);
    EXPECT_TRUE(f->states().is_alive()) << id;
    EXPECT_TRUE(f->states().is_displayed()) << id;
    EXPECT_FALSE(f->states().is_loading()) << id;
    EXPECT_FALSE(f->states().has_alert()) << id;
    for (const Case& c : cases) {
      f->frame_ele()->set().style(c.style, c.value);
      EXPECT_EQ(f->states().is_displayed(), c.displayed) << id << " " << c.style;
      f->frame_ele()->set().style(c.style, "");
    }
  }
  // A frame element taken out of the page no longer holds a frame.
  auto f = frame("same");
  tab_->run_js("document.getElementById('same').remove();");
  EXPECT_TRUE(eventually([&] { return !f->states().is_alive(); }, 5));
}

TEST_F(FrameUnitsTest, SetterChangesTheFrameElementNotTheDocument) {
  for (const std::string id : {"same", "cross"}) {
    SCOPED_TRACE(id);
    fresh_parent();
    auto f = frame(id);
    f->set().attr("data-mark", "set");
    f->set().property("title", "a \"quoted\" title");
    f->set().style("width", "123px");
    Json host = tab_->run_js(
                        "const e = document.getElementById(arguments[0]);"
                        " return [e.getAttribute('data-mark'), e.title,"
                        " getComputedStyle(e).width];",
                        {id})
                    .to_json();
    EXPECT_EQ(host, Json::array({"set", "a \"quoted\" title", "123px"}));
    EXPECT_EQ(f->run_js("return this.documentElement.getAttribute('data-mark');").to_json(),
              nullptr);
    // The element setter's check of the style name holds here too.
    EXPECT_THROW(f->set().style("background-color", "red"), std::runtime_error);
  }
}

TEST_F(FrameUnitsTest, ASameProcessFrameListenerTakesOnlyItsOwnRequests) {
  auto f = frame("same");
  f->listen().start("fetched");
  const char* fetch = "return fetch(arguments[0]).then(r => r.text());";
  tab_->run_js(fetch, {url("/plain?title=fetched-top")});
  f->run_js(fetch, {url("/plain?title=fetched-inside")});
  auto caught = f->listen().wait({.timeout = 10});
  ASSERT_TRUE(caught);
  EXPECT_NE(caught.packet()->url().find("fetched-inside"), std::string::npos);
  EXPECT_EQ(f->listen()._caught_size(), 0u);
  EXPECT_TRUE(eventually([&] { return f->listen()._running_requests() == 0; }, 5));
  f->listen().stop();
}

TEST_F(FrameUnitsTest, TheListenerFollowsTheFrameThroughEachRebinding) {
  auto f = frame("same");
  f->listen().start("fetched");
  const char* fetch = "return fetch(arguments[0]).then(r => r.text());";
  struct Step {
    std::string src;
    bool cross;
  };
  const Step steps[] = {
      {cross_url("/plain?title=one"), true},
      {url("/plain?title=two"), false},
      {cross_url("/plain?title=three"), true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.src);
    tab_->run_js("document.getElementById('same').src = arguments[0];", {step.src});
    ASSERT_TRUE(eventually(
        [&] {
          try {
            return f->_is_diff_domain() == step.cross && !f->_reloading() && f->url() == step.src &&
                   f->wait().doc_loaded(0.5, false);
          } catch (const std::exception&) {
            return false;
          }
        },
        20))
        << "cross " << f->_is_diff_domain() << " reloading " << f->_reloading() << " lost "
        << f->_is_lost() << " loading " << f->states().is_loading();
    const std::string wanted = (step.cross ? cross_url("/plain") : url("/plain")) +
                               "?title=fetched-" + std::to_string(&step - steps);
    // The document's own fetches, made after it was bound again.
    f->run_js(fetch, {wanted});
    auto caught = f->listen().wait({.timeout = 10, .raise_err = false});
    ASSERT_TRUE(caught);
    EXPECT_EQ(caught.packet()->url(), wanted);
    EXPECT_TRUE(f->states().is_alive());
  }
  f->listen().stop();
}

TEST_F(FrameUnitsTest, ACrossOriginElementPictureIsCutFromTheTab) {
  open_parent();
  tab_->run_js(
      "const s = document.createElement('div'); s.style.height = '900px';"
      " document.body.insertBefore(s, document.body.firstChild);"
      " document.body.style.height = '4000px';"
      " document.getElementById('cross').style.border = '2px solid blue';");
  auto f = frame("cross");
  f->run_js(
      "const d = this.createElement('div'); d.id = 'red';"
      " d.style.cssText = 'width:40px;height:40px;background:rgb(255,0,0)';"
      " this.body.appendChild(d);");
  auto red = f->ele("#red").as<automation::ChromiumElement>();
  ASSERT_TRUE(red);
  tab_->run_js("scrollTo(0, 300);");
  auto dom = [&] {
    return tab_->run_js("return document.documentElement.outerHTML;").value().get<std::string>();
  };
  const std::string before = dom();
  std::string png = red->get_screenshot({.as_base64 = true}).base64();
  EXPECT_EQ(dom(), before);
  EXPECT_GT(tab_->rect().scroll_position().y, 0);
  EXPECT_EQ(red_picture(png), Json::array({40, 40, 0}));
}

// An element's picture, its covered state and its click point, wherever it
// lies: a frame sharing the tab's target, one with a target of its own, a
// frame inside that one, and a shadow root inside each of those.
TEST_F(FrameUnitsTest, AnElementAnswersForItselfInEveryFrameAndShadowRoot) {
  open_parent();
  tab_->run_js(
      "const s = document.createElement('div'); s.style.height = '700px';"
      " document.body.insertBefore(s, document.body.firstChild);"
      " document.body.style.height = '4000px';"
      " for (const id of ['same', 'cross']) {"
      " const f = document.getElementById(id);"
      " f.style.border = '3px solid blue'; f.style.padding = '5px';"
      " f.style.width = '300px'; f.style.height = '300px'; }");
  auto cross = frame("cross");
  auto nested = frame_of(cross, "#nested");
  nested->frame_ele()->set().style("border", "4px solid green");
  struct Case {
    const char* name;
    std::shared_ptr<ChromiumFrame> page;
    bool shadow;
  };
  const Case cases[] = {
      {"same", frame("same"), false}, {"same shadow", frame("same"), true},
      {"cross", cross, false},        {"cross shadow", cross, true},
      {"nested", nested, false},      {"nested shadow", nested, true},
  };
  // A red square at the top of the frame's document, in a shadow root when
  // asked.
  const char* place =
      "this.getElementById('holder')?.remove();"
      " const holder = this.createElement('div'); holder.id = 'holder';"
      " holder.style.cssText = 'position:absolute;left:7px;top:11px';"
      " this.body.appendChild(holder);"
      " const root = arguments[0] ? holder.attachShadow({mode: 'open'}) : holder;"
      " const d = this.createElement('div'); d.id = 'red';"
      " d.style.cssText = 'width:40px;height:40px;background:rgb(255,0,0)';"
      " root.appendChild(d);";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.page->run_js(place, {c.shadow});
    std::shared_ptr<automation::ChromiumElement> red;
    if (c.shadow) {
      auto holder = c.page->ele("#holder").as<automation::ChromiumElement>();
      ASSERT_TRUE(holder);
      red = holder->shadow_root()->ele("#red").as<automation::ChromiumElement>();
    } else {
      red = c.page->ele("#red").as<automation::ChromiumElement>();
    }
    ASSERT_TRUE(red);
    tab_->run_js("scrollTo(0, 250);");
    std::string png = red->get_screenshot({.as_base64 = true}).base64();
    EXPECT_EQ(red_picture(png), Json::array({40, 40, 0}));

    // Scrolled out of sight, then brought back; asked again once in sight,
    // it stays there.
    tab_->run_js("scrollTo(0, 0);");
    for (const char* step : {"out of sight", "in sight"}) {
      red->scroll().to_see(true);
      EXPECT_TRUE(red->states().is_in_viewport()) << step;
    }
    EXPECT_FALSE(red->states().is_covered().has_value());
    EXPECT_TRUE(red->states().is_clickable());
    // A mouse click lands on the square's click point: its middle, 3 px
    // below its top.
    red->run_js("this.onclick = e => { this.dataset.at = e.offsetX + ',' + e.offsetY; };");
    red->click()();
    EXPECT_EQ(red->run_js("return this.dataset.at;").value(), "20,3");

    // Covered by a sibling laid over it in the same document.
    c.page->run_js(
        "const cover = this.createElement('div'); cover.id = 'cover';"
        " cover.style.cssText = 'position:absolute;left:0;top:0;width:100px;height:100px;"
        "z-index:5;background:white'; this.body.appendChild(cover);");
    EXPECT_TRUE(red->states().is_covered().has_value());
    c.page->run_js("this.getElementById('cover').remove();");
  }
}

TEST_F(FrameUnitsTest, AFramesPictureIsItsFrameElementsInTheTab) {
  testing_support::WorkDir dir;
  open_parent();
  for (const std::string id : {"same", "cross"}) {
    SCOPED_TRACE(id);
    auto f = frame(id);
    const std::filesystem::path written = f->get_screenshot({.path = dir.path() / id}).path();
    EXPECT_EQ(written.filename(), "iframe.jpg");
    EXPECT_TRUE(std::filesystem::exists(written));
    // The size of the frame element's border box.
    Json seen = tab_->run_js(
                        "return new Promise(done => { const img = new Image();"
                        " img.onload = () => done([img.width, img.height]);"
                        " img.src = 'data:image/png;base64,' + arguments[0]; });",
                        {f->get_screenshot({.as_base64 = true}).base64()})
                    .to_json();
    Json box = host_box(id);
    EXPECT_EQ(seen, Json::array({box[2], box[3]}));
  }
}

TEST_F(FrameUnitsTest, APictureTypeOutsideTheFourIsRefusedBeforeAnythingMoves) {
  automation::Settings::set_language("en");
  open_parent();
  auto f = frame("cross");
  auto inside = f->ele("#inside").as<automation::ChromiumElement>();
  ASSERT_TRUE(inside);
  struct Case {
    automation::ScreenshotOptions options;
    const char* named;
    const char* shown;
  };
  const Case cases[] = {
      {{.as_bytes = "gif"}, "as_bytes", "gif"},
      {{.as_base64 = "bmp"}, "as_base64", "bmp"},
      {{.as_bytes = "JPG"}, "as_bytes", "JPG"},
  };
  for (const Case& c : cases) {
    const Json offsets = f->run_js("return [scrollX, scrollY];").to_json();
    try {
      f->_get_screenshot(c.options, inside.get());
      ADD_FAILURE() << c.named;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), "\nThe " + std::string(c.named) +
                                           " parameter value is incorrect.\nAllow Value: \"jpg\", "
                                           "\"jpeg\", \"png\", \"webp\"\nCurrent Value: " +
                                           c.shown + "\nVersion: 4.1.1.2");
    }
    EXPECT_EQ(f->run_js("return [scrollX, scrollY];").to_json(), offsets);
  }
}

TEST_F(FrameUnitsTest, StaticLookupsParseTheFramesDocument) {
  for (const std::string id : {"same", "cross"}) {
    SCOPED_TRACE(id);
    fresh_parent();
    auto f = frame(id);
    const std::string text = id == "same" ? "same text" : "cross text";
    auto p = f->s_ele("#inside");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->text(), text);
    // The whole document, without the frame element's own tags.
    auto root = f->s_ele();
    EXPECT_EQ(root->tag(), "html");
    auto direct = automation::make_session_ele(std::shared_ptr<automation::BaseParser>(f),
                                               "xpath:/html/body/p");
    const auto& found = std::get<automation::Found>(direct);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->text(), text);
    EXPECT_EQ(found->owner().get(), f.get());
    EXPECT_EQ(f->s_eles("tag:p").size(), 1u);
  }
}

}  // namespace
