// The whole surface of the browser element, its shadow root and its pseudo
// content reader, called with the required arguments only: a parameter that
// lost its default fails this file's build. Against a real headless Chromium
// the calls also answer as they should, units are made once per object, and
// the select unit exists for a select box alone.
#include <gmock/gmock.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "automation/base/page_script.h"
#include "automation/elements/chromium_element.h"
#include "automation/elements/none_element.h"
#include "automation/elements/session_element.h"
#include "automation/elements/shadow_root.h"
#include "automation/errors.h"
#include "automation/functions/settings.h"
#include "tests/automation/chromium_base_fixture.h"

namespace {

using automation::ChromiumElement;
using automation::Found;
using automation::Pseudo;
using automation::Settings;
using automation::ShadowRoot;
using testing_support::TabTest;

// What the tables leave out must not compile either.
template <class R>
concept HasPrev = requires(R& r) {
  r.prev();
};
template <class R>
concept HasPrevs = requires(R& r) {
  r.prevs();
};
template <class R>
concept CopiesAllWithoutLocator = requires(R& r) {
  r.s_eles();
};
template <class R>
concept AsyncScriptTimesOut = requires(R& r) {
  r.run_async_js("1", {}, false, 1.0);
};
template <class E, class A>
concept WalksWith = requires(E& e, A a) {
  e.east(a);
};
template <class E, class A>
concept OffsetWith = requires(E& e, A a) {
  e.offset(a);
};

static_assert(!HasPrev<ShadowRoot> && !HasPrevs<ShadowRoot>);
static_assert(HasPrev<ChromiumElement> && HasPrevs<ChromiumElement>);
static_assert(!CopiesAllWithoutLocator<ShadowRoot> && CopiesAllWithoutLocator<ChromiumElement>);
static_assert(!AsyncScriptTimesOut<ChromiumElement> && AsyncScriptTimesOut<ShadowRoot>);
// The positional searches take conditions or pixels, nothing else.
static_assert(WalksWith<ChromiumElement, int> && WalksWith<ChromiumElement, const char*>);
static_assert(!WalksWith<ChromiumElement, double> &&
              !WalksWith<ChromiumElement, std::pair<std::string, std::string>>);
static_assert(OffsetWith<ChromiumElement, const char*> && !OffsetWith<ChromiumElement, int>);
static_assert(automation::FRAME_ELEMENT.size() == 2 && automation::FRAME_ELEMENT[0] == "iframe" &&
              automation::FRAME_ELEMENT[1] == "frame");

// A one-pixel picture.
constexpr const char* kPng =
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA"
    "60e6kgAAAABJRU5ErkJggg==";

const std::string kPage = std::string(R"html(<html><head><title>surface</title>
<style>#d::before { content: "b"; } #d::after { content: "a"; }</style></head><body>
<p id="first">first</p>
<b id="cover" style="position: absolute; left: 0; top: 0; width: 100%; height: 60px"></b>
<div id="d" class="k" style="color: rgb(1, 2, 3)">text<span id="sp">s</span><!--note--></div>
<p id="last">last</p>
<input id="in"><input id="cb" type="checkbox"><input id="file" type="file">
<select id="sel"><option>one</option><option>two</option></select>
<img id="img" src=")html") +
                          kPng + R"html(">
<div id="host"></div>
<script>
document.getElementById('host').attachShadow({mode: 'open'}).innerHTML =
    '<p id="in">in</p><p>two</p>';
</script>
</body></html>)html";

class SurfaceTest : public TabTest {
 protected:
  static void SetUpTestSuite() {
    TabTest::SetUpTestSuite();
    server_->server().Get("/surface", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kPage, "text/html; charset=utf-8");
    });
  }

  void SetUp() override {
    Settings::set_language("en");
    tab_ = open_tab();
    ASSERT_TRUE(tab_->get(url("/surface")));
    // Calls with their defaults wait the base time-out for what is not there.
    tab_->timeouts()->base = 0.5;
  }
  void TearDown() override {
    Settings::set_language(std::nullopt);
    tab_.reset();
    TabTest::TearDown();
  }

  std::shared_ptr<ChromiumElement> get(const std::string& id) {
    auto e = tab_->ele("#" + id).as<ChromiumElement>();
    EXPECT_TRUE(e) << id;
    return e;
  }

  std::shared_ptr<testing_support::TestTab> tab_;
};

TEST_F(SurfaceTest, EveryElementOperationWithItsDefaults) {
  auto e = get("d");

  // Construction, the call form, text form and equality.
  EXPECT_THROW(ChromiumElement::make(tab_), automation::ElementLostError);
  auto same = ChromiumElement::make(tab_, {.backend_id = e->_backend_id()});
  EXPECT_TRUE(*same == *e);
  EXPECT_EQ((*e)("tag:span")->attr("id"), "sp");
  EXPECT_EQ(e->to_string(), "<ChromiumElement div id='d' class='k' style='color: rgb(1, 2, 3)'>");

  // Reading the element.
  EXPECT_EQ(e->tag(), "div");
  EXPECT_TRUE(e->html().starts_with("<div id=\"d\""));
  EXPECT_TRUE(e->inner_html().starts_with("text<span"));
  EXPECT_EQ(common::repr(e->attrs()), "{'id': 'd', 'class': 'k', 'style': 'color: rgb(1, 2, 3)'}");
  EXPECT_EQ(e->text(), "texts");
  EXPECT_EQ(e->raw_text(), "texts");
  // Each unit answers for this element: the setter's attribute value
  // defaults to an empty text, the states and geometry read this node.
  e->set().attr("data-set");
  EXPECT_EQ(e->attr("data-set"), "");
  EXPECT_TRUE(e->states().is_alive());
  EXPECT_TRUE(e->states().is_displayed());
  EXPECT_TRUE(e->states().is_checked().is_null());
  EXPECT_EQ(e->pseudo().after(), "\"a\"");
  const Json box =
      e->run_js("const r = this.getBoundingClientRect(); return [r.width, r.height];").to_json();
  EXPECT_EQ(e->rect().size(), (automation::Point{box[0].get<double>(), box[1].get<double>()}));
  EXPECT_EQ(e->sr(), nullptr);
  EXPECT_EQ(e->shadow_root(), nullptr);
  // The block has nothing to scroll: the unit hands the element back and
  // the offsets stay where they were.
  EXPECT_EQ(&e->scroll()(), e.get());
  EXPECT_EQ(e->rect().scroll_position(), (automation::Point{0, 0}));
  // A left click with the defaults reaches the element under the mouse; the
  // last paragraph is covered by nothing.
  tab_->run_js(
      "document.addEventListener('click', ev => document.body.dataset.hit = ev.target.id);");
  auto last = get("last");
  EXPECT_EQ(last->click()(), last.get());
  EXPECT_EQ(tab_->run_js("return document.body.dataset.hit;").value(), "last");
  EXPECT_EQ(e->wait().displayed(), e.get());
  EXPECT_EQ(e->select(), nullptr);
  EXPECT_EQ(get("sel")->value(), "one");

  // Navigation.
  EXPECT_EQ(e->parent()->tag(), "body");
  EXPECT_EQ(e->child()->attr("id"), "sp");
  EXPECT_EQ(e->prev()->attr("id"), "cover");
  EXPECT_EQ(e->next()->attr("id"), "last");
  EXPECT_EQ(e->before()->attr("id"), "cover");
  EXPECT_EQ(e->after()->attr("id"), "last");
  EXPECT_EQ(e->children().size(), 1u);
  EXPECT_EQ(e->prevs().size(), 2u);
  EXPECT_FALSE(e->nexts().empty());
  EXPECT_FALSE(e->befores().empty());
  EXPECT_FALSE(e->afters().empty());
  // What lies around the element is the page's business; the grid test
  // checks the answers.
  EXPECT_EQ(get("first")->over()->attr("id"), "cover");
  EXPECT_TRUE(e->offset());
  // Nothing lies to the right of a block as wide as the page; the page's
  // margin at least lies to its left.
  EXPECT_FALSE(e->east());
  EXPECT_TRUE(e->south());
  EXPECT_TRUE(e->west());
  EXPECT_TRUE(e->north());
  EXPECT_TRUE(e->_get_relative_eles());

  // Attributes, scripts and search.
  EXPECT_EQ(e->attr("id"), "d");
  EXPECT_EQ(e->property("id").value(), "d");
  EXPECT_EQ(e->run_js("return this.id;").value(), "d");
  EXPECT_EQ(e->_run_js("return this.id;").value(), "d");
  e->run_async_js("this.dataset.ran = 1;");
  EXPECT_TRUE(testing_support::eventually([&] { return e->attr("data-ran") == "1"; }));
  EXPECT_TRUE(e->ele("tag:span"));
  EXPECT_EQ(e->eles("tag:span").size(), 1u);
  EXPECT_EQ(e->s_ele()->tag(), "div");
  EXPECT_EQ(e->s_eles().size(), 1u);
  EXPECT_TRUE(std::get<Found>(e->_find_elements("tag:span", 0)));
  EXPECT_EQ(e->style("color"), "rgb(1, 2, 3)");
  EXPECT_EQ(e->remove_attr("class"), e);
  EXPECT_EQ(e->attr("class"), std::nullopt);

  // Resources and identities.
  auto img = get("img");
  EXPECT_TRUE(img->src());
  const std::filesystem::path saved = img->save();
  EXPECT_TRUE(std::filesystem::exists(saved));
  std::filesystem::remove(saved);
  const std::filesystem::path shot = e->get_screenshot().path();
  EXPECT_TRUE(std::filesystem::exists(shot));
  std::filesystem::remove(shot);
  // Neither id given: the browser knows no node 0, and says so as it does
  // for a node that is gone.
  const std::string lost =
      "\nThe element object is invalid. This may be an overall refresh of the page, or a partial "
      "js refresh to replace or remove elements.\nVersion: 4.1.1.2";
  EXPECT_THAT([&] { e->_get_obj_id(); },
              testing::ThrowsMessage<automation::ElementLostError>(testing::StrEq(lost)));
  EXPECT_THAT([&] { e->_get_node_id(); },
              testing::ThrowsMessage<automation::ElementLostError>(testing::StrEq(lost)));
  EXPECT_EQ(e->_get_backend_id(e->_node_id()), e->_backend_id());
  e->_refresh_id();
  EXPECT_FALSE(e->_obj_id().empty());
  EXPECT_EQ(e->_get_node_id(e->_obj_id()), e->_node_id());
  EXPECT_EQ(e->_get_ele_path(), "/html[1]/body[1]/div[1]");

  // From the bases.
  EXPECT_EQ(e->link(), std::nullopt);
  EXPECT_EQ(e->css_path(), "html:nth-child(1)>body:nth-child(2)>div#d");
  EXPECT_EQ(e->xpath(), "/html[1]/body[1]/div[1]");
  EXPECT_EQ(e->comments().size(), 1u);
  EXPECT_EQ(e->texts(), (std::vector<std::string>{"text", "s"}));
  EXPECT_FALSE(e->get_frame(1));
  EXPECT_EQ(e->timeout(), 0.5);
  EXPECT_EQ(e->child_count(), 1);
  const auto hit = std::get<automation::FindHit>(e->find({"tag:span"}));
  ASSERT_TRUE(hit);
  EXPECT_EQ(std::get<Found>(*hit.result)->attr("id"), "sp");
}

TEST_F(SurfaceTest, EveryTypingAndGestureOperationWithItsDefaults) {
  auto in = get("in");
  EXPECT_EQ(in->input("ab"), in);
  EXPECT_EQ(in->value(), "ab");
  EXPECT_EQ(in->clear(), in);
  EXPECT_EQ(in->value(), "");
  in->_input_focus();
  EXPECT_EQ(tab_->run_js("return document.activeElement.id;").value(), "in");
  tab_->run_js("document.activeElement.blur();");
  EXPECT_EQ(in->focus(), in);
  EXPECT_EQ(tab_->run_js("return document.activeElement.id;").value(), "in");

  auto box = get("cb");
  EXPECT_EQ(box->check(), box);
  EXPECT_EQ(box->states().is_checked(), true);

  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("surface_" + std::to_string(::getpid()) + ".txt");
  { std::ofstream(file) << "x"; }
  auto chooser = get("file");
  EXPECT_EQ(chooser->_set_file_input(file.string()), chooser);
  EXPECT_EQ(chooser->run_js("return this.files.length;").value(), 1);
  std::filesystem::remove(file);

  auto e = get("d");
  EXPECT_EQ(e->hover(), e);
  EXPECT_EQ(e->drag(), e);
  EXPECT_EQ(e->drag_to(get("last")), e);
}

TEST_F(SurfaceTest, EveryShadowRootAndPseudoOperationWithItsDefaults) {
  auto host = get("host");
  std::shared_ptr<ShadowRoot> root = host->sr();
  ASSERT_TRUE(root);

  auto bare = ShadowRoot::make(host);
  EXPECT_EQ(bare->_backend_id(), 0);
  EXPECT_EQ((*root)("tag:p")->attr("id"), "in");
  EXPECT_TRUE(root->to_string().starts_with("<ShadowRoot in <ChromiumElement div"));
  EXPECT_TRUE(*ShadowRoot::make(host, {}, root->_backend_id()) == *root);
  EXPECT_EQ(root->tag(), "shadow-root");
  EXPECT_TRUE(root->html().starts_with("<shadow_root><p id=\"in\">"));
  EXPECT_TRUE(root->inner_html().starts_with("<p id=\"in\">"));
  EXPECT_TRUE(root->states().is_alive());
  EXPECT_EQ(root->run_js("return this.childElementCount;").value(), 2);
  EXPECT_EQ(root->_run_js("return this.childElementCount;").value(), 2);
  root->run_async_js("this.host.dataset.ran = 1;");
  EXPECT_TRUE(testing_support::eventually([&] { return host->attr("data-ran") == "1"; }));
  EXPECT_TRUE(*root->parent().as<ChromiumElement>() == *host);
  EXPECT_EQ(root->child()->attr("id"), "in");
  EXPECT_FALSE(root->next());
  EXPECT_TRUE(root->before());
  EXPECT_EQ(root->after()->tag(), "script");
  EXPECT_EQ(root->children().size(), 2u);
  EXPECT_TRUE(root->nexts().empty());
  EXPECT_FALSE(root->befores().empty());
  EXPECT_FALSE(root->afters().empty());
  EXPECT_TRUE(root->ele("tag:p"));
  EXPECT_EQ(root->eles("tag:p").size(), 2u);
  EXPECT_TRUE(root->s_ele());
  EXPECT_EQ(root->s_eles("tag:p").size(), 2u);
  EXPECT_TRUE(std::get<Found>(root->_find_elements("tag:p", 0)));
  EXPECT_EQ(root->_get_node_id(root->_obj_id()), root->_node_id());
  EXPECT_FALSE(root->_get_obj_id(root->_backend_id()).empty());
  EXPECT_EQ(root->_get_backend_id(root->_node_id()), root->_backend_id());
  // From the base.
  EXPECT_FALSE(root->get_frame(1));
  EXPECT_EQ(root->timeout(), 0.5);
  EXPECT_EQ(root->child_count(), 2);
  const auto hit = std::get<automation::FindHit>(root->find({"tag:p"}));
  ASSERT_TRUE(hit);
  EXPECT_EQ(std::get<Found>(*hit.result)->attr("id"), "in");

  auto d = get("d");
  Pseudo pseudo(*d);
  EXPECT_EQ(pseudo.before(), "\"b\"");
  EXPECT_EQ(pseudo.after(), "\"a\"");
}

TEST_F(SurfaceTest, ModuleFunctionsWithTheirDefaults) {
  auto d = get("d");
  EXPECT_TRUE(std::get<Found>(automation::find_in_chromium_ele(*d, "tag:span")));
  EXPECT_TRUE(std::get<Found>(automation::find_by_xpath(*d, "./span", 1, 0)));
  EXPECT_TRUE(std::get<Found>(automation::find_by_css(*d, "span", 1, 0)));
  auto made = automation::make_chromium_eles(tab_, {Json(d->_obj_id())});
  ASSERT_TRUE(std::holds_alternative<Found>(made));
  EXPECT_TRUE(*std::get<Found>(made).as<ChromiumElement>() == *d);

  Json node = automation::_get_node_info(tab_, "objectId", d->_obj_id());
  ASSERT_TRUE(node.is_object());
  EXPECT_EQ(node.value("localName", ""), "div");
  EXPECT_TRUE(automation::_get_node_info(tab_, "objectId", "no such object").is_null());
  EXPECT_TRUE(*automation::_make_ele(tab_, d->_obj_id(), node).as<ChromiumElement>() == *d);
  EXPECT_TRUE(
      *automation::_get_node_by_obj_id(tab_, d->_obj_id(), false).found.as<ChromiumElement>() ==
      *d);
  EXPECT_TRUE(
      *automation::_get_node_by_node_id(tab_, d->_node_id(), false).found.as<ChromiumElement>() ==
      *d);
  EXPECT_FALSE(automation::make_js_for_find_ele_by_xpath("9", "this").empty());
  EXPECT_TRUE(automation::_check_ele(*d, automation::locator_to_tuple("tag:div")));
}

TEST_F(SurfaceTest, UnitsAreMadeOncePerObject) {
  auto e = get("d");
  EXPECT_EQ(&e->set(), &e->set());
  EXPECT_EQ(&e->states(), &e->states());
  EXPECT_EQ(&e->pseudo(), &e->pseudo());
  EXPECT_EQ(&e->rect(), &e->rect());
  EXPECT_EQ(&e->scroll(), &e->scroll());
  EXPECT_EQ(&e->click(), &e->click());
  EXPECT_EQ(&e->wait(), &e->wait());
  auto root = get("host")->sr();
  ASSERT_TRUE(root);
  EXPECT_EQ(&root->states(), &root->states());

  // Two objects of one node are equal and keep units of their own.
  auto other = get("d");
  ASSERT_NE(other, e);
  EXPECT_TRUE(*other == *e);
  EXPECT_NE(&other->rect(), &e->rect());
  EXPECT_NE(&other->states(), &e->states());
  EXPECT_NE(&other->click(), &e->click());
}

TEST_F(SurfaceTest, SelectUnitIsDecidedOnce) {
  auto div = get("d");
  EXPECT_EQ(div->select(), nullptr);
  // Kept: nothing is asked of the browser again, so the node may be gone.
  div->run_js("this.remove();");
  EXPECT_EQ(div->select(), nullptr);

  auto sel = get("sel");
  automation::SelectElement* unit = sel->select();
  ASSERT_NE(unit, nullptr);
  EXPECT_EQ(sel->select(), unit);
  EXPECT_EQ(unit->options().size(), 2u);
}

TEST_F(SurfaceTest, UnitsMadeFromSeveralThreadsAreOne) {
  auto e = get("sel");
  std::vector<std::thread> threads;
  std::vector<const void*> seen(8);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] {
      seen[i] =
          i % 2 ? static_cast<const void*>(e->select()) : static_cast<const void*>(&e->rect());
    });
  }
  for (auto& t : threads) t.join();
  for (std::size_t i = 2; i < seen.size(); ++i) EXPECT_EQ(seen[i], seen[i % 2]);
  EXPECT_EQ(seen[1], e->select());
  EXPECT_EQ(seen[0], &e->rect());
}

}  // namespace
