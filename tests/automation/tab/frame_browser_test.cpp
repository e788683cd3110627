// Frames used as pages, against a real headless Chromium that keeps every
// site in its own process: the kinds and what each takes from its owner, the
// page and element faces, lookups that give frame objects, the registry of
// frame objects, and the rebinding of a frame whose document moves between
// processes or goes away.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "automation/elements/chromium_element.h"
#include "automation/elements/filters.h"
#include "automation/errors.h"
#include "automation/functions/settings.h"
#include "automation/tab/chromium_frame.h"
#include "automation/units/console.h"
#include "common/errors.h"
#include "tests/automation/frame_fixture.h"

namespace {

using automation::ChromiumElement;
using automation::ChromiumFrame;
using automation::Found;
using automation::Settings;
using testing_support::eventually;

class Frames : public testing_support::FrameTest {
 protected:
  static void SetUpTestSuite() {
    FrameTest::SetUpTestSuite();
    server_->server().Get("/strict", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Content-Security-Policy", "script-src 'self'");
      res.set_content(
          "<html><head><title>strict</title></head><body><p id=inside>s</p></body></html>",
          "text/html");
    });
  }

  // A reading of a frame that may be rebinding: its errors count as no
  // answer yet.
  template <class Read>
  static std::string meanwhile(Read read) {
    try {
      return read().value_or("");
    } catch (const std::exception&) {
      return "";
    }
  }

  void TearDown() override {
    Settings::set_singleton_tab_obj(true);
    FrameTest::TearDown();
  }
};

TEST_F(Frames, KindsOwnersAndTargets) {
  auto tab = open_parent();
  auto same = frame_of(tab, "#same");
  auto cross = frame_of(tab, "#cross");
  auto nested = frame_of(cross, "#nested");

  struct Case {
    const char* name;
    std::shared_ptr<ChromiumFrame> frame;
    bool diff_domain;
    std::shared_ptr<automation::ChromiumBase> target_page;
    std::shared_ptr<automation::BasePage> elements_owner;
    std::string connection_target;
    const char* text;
  };
  const std::string cross_id = cross->_frame_id().value_or("");
  const std::vector<Case> cases = {
      {"same", same, false, tab, tab, tab->tab_id(), "same text"},
      {"cross", cross, true, tab, cross, cross_id, "cross text"},
      {"nested", nested, false, cross, cross, cross_id, "nested text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.frame->_type(), "ChromiumFrame");
    EXPECT_EQ(c.frame->_is_diff_domain(), c.diff_domain);
    EXPECT_EQ(c.frame->_target_page(), c.target_page);
    EXPECT_EQ(c.frame->tab(), tab);
    EXPECT_EQ(c.frame->tab_id(), tab->tab_id());
    EXPECT_EQ(c.frame->_target_id(), c.connection_target);
    EXPECT_EQ(c.frame->frame_ele()->owner(), c.target_page);
    EXPECT_EQ(c.frame->owner(), c.target_page);
    EXPECT_EQ(c.frame->doc_ele()->owner(), c.elements_owner);
    Found inside = c.frame->ele("#inside");
    ASSERT_TRUE(inside);
    EXPECT_EQ(inside.as<ChromiumElement>()->owner(), c.elements_owner);
    EXPECT_EQ(inside->text().value_or(""), c.text);
  }
  // A cross-origin document lives in a target whose id is the frame id.
  EXPECT_EQ(cross->load_mode(), "normal");
  EXPECT_EQ(same->load_mode(), tab->load_mode());
  // The frame's time-outs are its own copy.
  const double tab_base = tab->timeouts()->base;
  cross->timeouts()->base = tab_base + 7;
  EXPECT_EQ(tab->timeouts()->base, tab_base);
}

TEST_F(Frames, OneObjectPerFrameWithTheSingletonSwitch) {
  auto tab = open_parent();
  auto first = frame_of(tab, "#same");
  EXPECT_EQ(frame_of(tab, "#same"), first);
  EXPECT_EQ(ChromiumFrame::_find(first->_frame_id().value()), first);

  Settings::set_singleton_tab_obj(false);
  auto second = frame_of(tab, "#same");
  EXPECT_NE(second, first);
  EXPECT_TRUE(*second == *first);
  EXPECT_EQ(ChromiumFrame::_find(first->_frame_id().value()), second);
  EXPECT_FALSE(*second == *frame_of(tab, "#cross"));
  // A tab whose main frame has another id is no frame of these.
  EXPECT_FALSE(*first == *tab);
}

TEST_F(Frames, TwoThreadsConstructingOneFrameGetOneObject) {
  auto tab = open_parent();
  tab->run_js(
      "const f = document.createElement('iframe'); f.id = 'late'; f.src = '/plain?title=late';"
      "document.body.append(f);");
  ASSERT_TRUE(eventually([&] {
    return tab->run_js("return document.getElementById('late').contentDocument.title;").value() ==
           "late";
  }));
  // The frame element as a plain element, so that no lookup made its frame
  // object before the two threads construct it.
  auto root = tab->run_cdp("DOM.getDocument").at("root").at("nodeId");
  auto node = tab->run_cdp("DOM.querySelector", {{"nodeId", root}, {"selector", "#late"}});
  auto described = tab->run_cdp("DOM.describeNode", {{"nodeId", node.at("nodeId")}});
  auto ele = ChromiumElement::make(
      tab, {.backend_id = described.at("node").at("backendNodeId").get<std::int64_t>()});
  std::shared_ptr<ChromiumFrame> a, b;
  std::thread other([&] { a = ChromiumFrame::create(tab, ele); });
  b = ChromiumFrame::create(tab, ele);
  other.join();
  ASSERT_TRUE(a);
  EXPECT_EQ(a, b);
  EXPECT_EQ(ChromiumFrame::_find(a->_frame_id().value()), a);
  EXPECT_EQ(a->title().value_or(""), "late");
}

TEST_F(Frames, AnElementThatIsNoFrameHasNoFrameId) {
  auto tab = open_parent();
  auto p = tab->ele("#top").as<ChromiumElement>();
  ASSERT_TRUE(p);
  EXPECT_THROW(ChromiumFrame::create(tab, p), common::KeyError);
}

TEST_F(Frames, PageFace) {
  auto tab = open_parent();
  auto same = frame_of(tab, "#same");
  auto cross = frame_of(tab, "#cross");
  auto nested = frame_of(cross, "#nested");

  EXPECT_EQ(same->url().value_or(""), url("/same"));
  EXPECT_EQ(cross->url().value_or(""), cross_url("/cross"));
  EXPECT_EQ(nested->url().value_or(""), cross_url("/nested"));
  EXPECT_EQ(same->title().value_or(""), "same");
  EXPECT_EQ(cross->title().value_or(""), "cross");
  EXPECT_EQ(nested->title().value_or(""), "nested");
  for (const auto& frame : {same, cross, nested}) EXPECT_EQ(frame->child_count(), 1);

  const std::string html = same->html();
  EXPECT_EQ(html.rfind("<iframe id=\"same\" name=\"same_name\" src=\"/same\">", 0), 0u) << html;
  EXPECT_NE(html.find("<p id=\"inside\">same text</p>"), std::string::npos) << html;
  EXPECT_TRUE(html.ends_with("</html></iframe>")) << html;
  EXPECT_NE(cross->inner_html().find("cross text"), std::string::npos);

  EXPECT_EQ(same->to_string(), "<ChromiumFrame iframe id='same' name='same_name' src='/same'>");
  EXPECT_EQ(same->tab_id(), tab->tab_id());
  EXPECT_EQ(same->download_path(), tab->download_path());

  // The focused element of each document, owned as its lookups' results.
  EXPECT_EQ(same->active_ele()->tag(), "body");
  EXPECT_EQ(same->active_ele().as<ChromiumElement>()->owner(), tab);
  EXPECT_EQ(cross->active_ele().as<ChromiumElement>()->owner(), cross);
  // All matches of nothing: an empty list, no error.
  EXPECT_TRUE(cross->eles("#nothing", 0).empty());
}

TEST_F(Frames, ScriptsRunOnTheDocumentOrOnTheFrameElement) {
  auto tab = open_parent();
  auto same = frame_of(tab, "#same");
  auto cross = frame_of(tab, "#cross");
  struct Case {
    const char* script;
    const char* same;
    const char* cross;
  };
  const Case cases[] = {
      // The frame's own document is `this`.
      {"return this.nodeName + ' ' + this.title;", "#document same", "#document cross"},
      // Scrolling the frame into view acts on its element in the owner.
      {"this.scrollIntoViewIfNeeded; return this.id;", "same", "cross"},
      // Only the plain prefix counts.
      {" this.scrollIntoView; return this.nodeName;", "#document", "#document"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(same->run_js(c.script).value(), c.same);
    EXPECT_EQ(cross->run_js(c.script).value(), c.cross);
  }
}

// An expression runs as the tab's does, in the frame's own globals, with the
// frame's window as `this`: several statements, a value, an error, and a
// script sent without waiting.
TEST_F(Frames, ExpressionsRunInTheFramesOwnGlobals) {
  auto tab = open_parent();
  auto same = frame_of(tab, "#same");
  auto cross = frame_of(tab, "#cross");
  const automation::JsOptions expr{.as_expr = true};
  for (const auto& [name, frame] : {std::pair{"same", same}, std::pair{"cross", cross}}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(frame->run_js("window.k1 = 3; window.k1", {}, expr).value(), 3);
    EXPECT_EQ(frame->run_js("this === window && document.title", {}, expr).value(), name);
    EXPECT_EQ(frame->run_js("var k2 = 4; k2 + 1;", {}, expr).value(), 5);
    EXPECT_EQ(frame->run_js("return window.k2;").value(), 4);
    EXPECT_EQ(frame->run_js("Promise.resolve(6)", {}, expr).value(), 6);
    EXPECT_THROW(frame->run_js("throw new Error('no')", {}, expr), automation::JavaScriptError);
    EXPECT_THROW(frame->run_js("1 +", {}, expr), automation::JavaScriptError);
    frame->run_async_js("window.k3 = document.title;", {}, true);
    EXPECT_TRUE(eventually([&] { return frame->run_js("return window.k3;").value() == name; }, 5));
  }
  // A frame whose page allows no script text to run gives the same answers.
  tab->run_js(
      "const f = document.createElement('iframe'); f.id = 'strict'; f.src = '/strict';"
      "document.body.appendChild(f);");
  ASSERT_TRUE(eventually([&] { return static_cast<bool>(tab->ele("#strict", 1, 0)); }, 5));
  auto strict = frame_of(tab, "#strict");
  ASSERT_TRUE(eventually([&] { return strict->title() == "strict"; }, 5));
  EXPECT_EQ(strict->run_js("window.k1 = 3; window.k1", {}, expr).value(), 3);
  // The tab's globals are untouched.
  EXPECT_TRUE(tab->run_js("window.k1", {}, expr).is_none());
  EXPECT_TRUE(tab->run_js("window.k3", {}, expr).is_none());
}

// A frame that answers its own dialog finds it closed as soon as the answer
// returns, and so does the tab that holds it; its next script and lookup run.
TEST_F(Frames, AFrameThatAnswersItsDialogRunsItsNextScript) {
  auto tab = open_parent();
  auto same = frame_of(tab, "#same");
  auto cross = frame_of(tab, "#cross");
  for (const auto& [name, frame] : {std::pair{"same", same}, std::pair{"cross", cross}}) {
    for (int round = 0; round < 10; ++round) {
      SCOPED_TRACE(std::string(name) + " round " + std::to_string(round));
      frame->run_async_js("window.r = confirm('frame " + std::to_string(round) + "');");
      ASSERT_TRUE(eventually([&] { return frame->_has_alert(); }, 5));
      // While it is open, the frame's lookups are refused as its scripts are.
      EXPECT_THROW(frame->ele("#inside", 1, 2), automation::AlertExistsError);
      EXPECT_EQ(frame->handle_alert(false, "", 2), "frame " + std::to_string(round));
      EXPECT_FALSE(frame->_has_alert());
      EXPECT_FALSE(tab->_has_alert());
      try {
        EXPECT_EQ(frame->run_js("return window.r;").value(), false);
      } catch (const automation::AlertExistsError&) {
        ADD_FAILURE() << "the answered dialog still refused the frame's script";
      }
      EXPECT_TRUE(frame->ele("#inside", 1, 1));
    }
  }
}

TEST_F(Frames, ElementFace) {
  auto tab = open_parent();
  auto cross = frame_of(tab, "#cross");
  EXPECT_EQ(cross->tag(), "iframe");
  EXPECT_EQ(cross->attr("id").value_or(""), "cross");
  EXPECT_EQ(cross->link().value_or(""), cross_url("/cross"));
  EXPECT_EQ(cross->attrs(), cross->frame_ele()->attrs());
  EXPECT_EQ(cross->xpath(), cross->frame_ele()->xpath());
  // The sibling before it is a frame too.
  EXPECT_EQ(cross->prev().as<ChromiumFrame>(), frame_of(tab, "#same"));
  EXPECT_EQ(cross->next()->attr("id").value_or(""), "after");
  EXPECT_EQ(cross->parent()->tag(), "body");
  EXPECT_EQ(cross->prevs().size(), 2u);
  static_assert(std::is_void_v<decltype(cross->remove_attr("name"))>);
  cross->remove_attr("name");
  EXPECT_FALSE(cross->frame_ele()->attr("name"));
}

TEST_F(Frames, LookupsGiveFrameObjects) {
  auto tab = open_parent();
  auto same = frame_of(tab, "#same");
  auto cross = frame_of(tab, "#cross");
  struct Case {
    const char* name;
    automation::FrameRef ref;
    std::shared_ptr<ChromiumFrame> want;
  };
  const std::vector<Case> cases = {
      {"name", "same_name", same},
      {"id", "cross", cross},
      {"locator", "#same", same},
      {"pair", std::pair<std::string, std::string>("css selector", "#cross"), cross},
      {"first", 1, same},
      {"second", 2, cross},
      {"object", std::shared_ptr<automation::BaseParser>(cross), cross},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Found hit = tab->get_frame(c.ref);
    EXPECT_EQ(hit.as<ChromiumFrame>(), c.want);
  }
  EXPECT_FALSE(tab->get_frame("nothing", 0));
  EXPECT_THROW(tab->get_frame("#top"), automation::LocatorError);

  auto frames = tab->get_frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames.element(0), nullptr);  // frame objects, not elements
  EXPECT_EQ(frames[0].as<ChromiumFrame>(), same);
  EXPECT_EQ(frames[1].as<ChromiumFrame>(), cross);
  auto inner = cross->get_frames();
  ASSERT_EQ(inner.size(), 1u);
  EXPECT_EQ(inner[0].as<ChromiumFrame>()->url().value_or(""), cross_url("/nested"));
  // A locator of the caller's own keeps what it finds.
  EXPECT_EQ(tab->get_frames("css:#top, #after").size(), 2u);
}

TEST_F(Frames, FrameItemsOfAMixedList) {
  auto tab = open_parent();
  automation::ChromiumElementsList list = tab->eles("css:#top, iframe");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_TRUE(list.element(0));
  EXPECT_TRUE(list[1].as<ChromiumFrame>());
  EXPECT_TRUE(list[2].as<ChromiumFrame>());

  using Texts = std::vector<std::optional<std::string>>;
  EXPECT_EQ(list.get().attrs("id"), (Texts{"top", "same", "cross"}));
  EXPECT_EQ(list.get().links(), (Texts{std::nullopt, url("/same"), cross_url("/cross")}));
  EXPECT_EQ(list.filter().tag("iframe").size(), 2u);
  EXPECT_EQ(list.filter().attr("id", "cross").size(), 1u);
  EXPECT_EQ(list.filter().style("display", "inline").size(), 2u);
  EXPECT_EQ(list.filter().displayed().size(), 3u);
  // A frame object has no text and no state beyond being shown.
  EXPECT_THROW(list.get().texts(), common::TypeError);
  EXPECT_THROW(list.filter().text("same"), common::TypeError);
  EXPECT_THROW(list.filter().enabled(), common::TypeError);
}

TEST_F(Frames, RebindsAcrossProcessesAndKeepsItsConsoleAndListener) {
  auto tab = open_parent();
  auto frame = frame_of(tab, "#same");
  frame->console().start();
  frame->listen().start("fetched");
  auto set_src = [&](const std::string& src) {
    tab->run_js("document.getElementById('same').src = arguments[0];", {src});
  };
  struct Step {
    std::string src;
    bool diff_domain;
    const char* message;
  };
  const std::vector<Step> steps = {
      {cross_url("/log?msg=first"), true, "first"},
      {url("/log?msg=second"), false, "second"},
      {cross_url("/log?msg=third"), true, "third"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.src);
    set_src(step.src);
    ASSERT_TRUE(eventually([&] {
      return !frame->_reloading() && frame->_is_diff_domain() == step.diff_domain &&
             meanwhile([&] { return frame->url(); }) == step.src;
    })) << frame->url().value_or("(none)");
    EXPECT_FALSE(frame->_is_lost());
    EXPECT_EQ(frame->ele("#inside")->text().value_or(""), "log");
    EXPECT_EQ(frame->tab_id(), tab->tab_id());
    bool heard = eventually([&] {
      auto message = frame->console().wait(0.2);
      return message && message->text() == step.message;
    });
    EXPECT_TRUE(heard);
    // The listener moved with the document: a fetch of the new one is caught.
    frame->run_js("fetch('/plain?title=fetched_' + arguments[0]);", {std::string(step.message)});
    auto caught = frame->listen().wait({.count = 1, .timeout = 10});
    ASSERT_TRUE(caught);
    EXPECT_NE(caught.packet()->url().find(std::string("fetched_") + step.message),
              std::string::npos)
        << caught.packet()->url();
  }
}

TEST_F(Frames, ANestedFrameRebindsToItsOwnersTarget) {
  auto tab = open_parent();
  auto cross = frame_of(tab, "#cross");
  auto nested = frame_of(cross, "#nested");
  auto set_src = [&](const std::string& src) {
    cross->run_js("document.getElementById('nested').src = arguments[0];", {src});
  };
  // Out to a process of its own, then back into its owner's.
  set_src(url("/plain?title=away"));
  ASSERT_TRUE(eventually([&] {
    return !nested->_reloading() && nested->_is_diff_domain() &&
           meanwhile([&] { return nested->title(); }) == "away";
  }));
  EXPECT_EQ(nested->_target_id(), nested->_frame_id());
  set_src(cross_url("/plain?title=home"));
  ASSERT_TRUE(eventually([&] {
    return !nested->_reloading() && !nested->_is_diff_domain() &&
           meanwhile([&] { return nested->title(); }) == "home";
  }));
  EXPECT_EQ(nested->_target_id(), cross->_target_id());
  EXPECT_EQ(nested->ele("#inside").as<ChromiumElement>()->owner(), cross);
  EXPECT_EQ(nested->tab_id(), tab->tab_id());
}

TEST_F(Frames, AClosedTabDropsItsFrames) {
  auto tab = open_parent();
  const std::vector<std::string> ids = {frame_of(tab, "#same")->_frame_id().value(),
                                        frame_of(tab, "#cross")->_frame_id().value()};
  for (const auto& id : ids) ASSERT_TRUE(ChromiumFrame::_find(id));
  tab->close();
  tab_.reset();
  for (const auto& id : ids) {
    EXPECT_TRUE(eventually([&] { return !ChromiumFrame::_find(id); })) << id;
  }
}

TEST_F(Frames, ARemovedFrameIsLostAndANewLookupMakesANewObject) {
  auto tab = open_parent();
  auto same = frame_of(tab, "#same");
  auto cross = frame_of(tab, "#cross");
  tab->run_js(
      "document.getElementById('same').remove(); document.getElementById('cross').remove();");
  // The rebinding looks for the frame element for 2 s before it gives up.
  // The bound here leaves room for a loaded machine.
  EXPECT_TRUE(eventually([&] { return same->_is_lost(); }, 30));
  // The cross-origin one loses its own target with the element: lost, or
  // at least disconnected.
  EXPECT_TRUE(eventually(
      [&] {
        auto driver = cross->_driver();
        return cross->_is_lost() || !driver || !driver->is_running();
      },
      30));
  // Both answer at once: the same-process one searches a document whose
  // script context went with the element, the cross-origin one asks through
  // its own connection, which has stopped for good.
  EXPECT_THAT([&] { same->ele("#inside", 1, 0); },
              testing::ThrowsMessage<automation::ContextLostError>(testing::StrEq(
                  "\n页面被刷新，请操作前尝试等待页面刷新或加载完成。\n版本: 4.1.1.2")));
  EXPECT_THAT([&] { cross->ele("#inside", 1, 0); },
              testing::ThrowsMessage<automation::PageDisconnectedError>(
                  testing::StrEq("\n与页面的连接已断开。\n版本: 4.1.1.2")));

  tab->run_js(
      "const f = document.createElement('iframe'); f.id = 'same'; f.src = '/same';"
      "document.body.prepend(f);");
  auto again = frame_of(tab, "#same");
  EXPECT_NE(again, same);

  EXPECT_FALSE(again->_is_lost());
  EXPECT_EQ(again->ele("#inside")->text().value_or(""), "same text");
}

}  // namespace
