// Shadow roots against a real headless Chromium: the host accessor, the
// root's identities, lookups by CSS and by XPath (every element checked
// against the node a page script reaches from the root), navigation to the
// host's surroundings, static copies, the state unit and the background
// scripts the tab owns.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "automation/elements/chromium_element.h"
#include "automation/elements/none_element.h"
#include "automation/elements/session_element.h"
#include "automation/elements/shadow_root.h"
#include "automation/errors.h"
#include "automation/functions/settings.h"
#include "tests/automation/chromium_base_fixture.h"

namespace {

using automation::ChromiumElement;
using automation::ChromiumElementsList;
using automation::Found;
using automation::FoundList;
using automation::JsResult;
using automation::Locator;
using automation::NoneElement;
using automation::SessionElement;
using automation::Settings;
using automation::ShadowRoot;
using testing_support::TabTest;

// The root holds `<section><i></i><div>B</div></section><div>A</div>`: the
// div A is "div:nth-child(2)" below the root, which the browser's selector
// engine answers with B, the first match anywhere below it.
const std::string kPage = R"html(<html><head><title>shadow</title></head><body>
<div id="before1">b1</div>
<div id="outer">marker<p id="pre">pre</p>
<div id="host"><div id="light1">l1</div><span id="light2">l2</span></div>
<div id="after1">a1</div>
</div>
<div id="plain">no root</div>
<div id="tail">tail</div>
<script>
const root = document.getElementById('host').attachShadow({mode: 'open'});
root.innerHTML = '<section><i></i><div>B</div></section><div>A</div><p id="t">text</p>';
const nest = root.querySelector('section').attachShadow({mode: 'open'});
nest.innerHTML = '<b id="deep">deep</b>';
</script>
</body></html>)html";

class ShadowRootTest : public TabTest {
 protected:
  static void SetUpTestSuite() {
    TabTest::SetUpTestSuite();
    server_->server().Get("/shadow", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kPage, "text/html; charset=utf-8");
    });
  }

  void SetUp() override { Settings::set_language("en"); }
  void TearDown() override {
    Settings::set_language(std::nullopt);
    Settings::set_raise_when_ele_not_found(false);
    TabTest::TearDown();
  }

  std::shared_ptr<testing_support::TestTab> open() {
    auto tab = open_tab();
    EXPECT_TRUE(tab->get(url("/shadow")));
    return tab;
  }

  static std::shared_ptr<ChromiumElement> host_of(testing_support::TestTab& tab) {
    auto host = tab.ele("#host").as<ChromiumElement>();
    EXPECT_TRUE(host);
    return host;
  }

  // The node `expression` names, reached by a page script from the root.
  static std::shared_ptr<ChromiumElement> reached(ShadowRoot& root, const std::string& expression) {
    JsResult r = root.run_js("return " + expression + ";");
    auto e = std::dynamic_pointer_cast<ChromiumElement>(r.object());
    EXPECT_TRUE(e) << expression << " reaches no element";
    return e;
  }

  // The node `expression` names, reached from the document.
  static std::shared_ptr<ChromiumElement> in_page(testing_support::TestTab& tab,
                                                  const std::string& expression) {
    JsResult r = tab.run_js("return " + expression + ";");
    auto e = std::dynamic_pointer_cast<ChromiumElement>(r.object());
    EXPECT_TRUE(e) << expression << " reaches no element";
    return e;
  }

  static void expect_same(const Found& found, const std::shared_ptr<ChromiumElement>& want) {
    auto got = found.as<ChromiumElement>();
    ASSERT_TRUE(got) << "not an element";
    ASSERT_TRUE(want);
    EXPECT_EQ(got->_backend_id(), want->_backend_id()) << got->to_string();
  }
};

TEST_F(ShadowRootTest, TheHostGivesItsRootAndBothIdsMakeEqualRoots) {
  auto tab = open();
  auto host = host_of(*tab);
  std::shared_ptr<ShadowRoot> from_backend = host->sr();
  ASSERT_TRUE(from_backend);
  EXPECT_TRUE(from_backend->_backend_id() && from_backend->_node_id() &&
              !from_backend->_obj_id().empty());
  // A script's shadow root becomes one, with what it ran on as its host.
  JsResult r = host->run_js("return this.shadowRoot;");
  auto from_object = std::dynamic_pointer_cast<ShadowRoot>(r.object());
  ASSERT_TRUE(from_object);
  EXPECT_TRUE(*from_object == *from_backend);
  EXPECT_TRUE(*host->shadow_root() == *from_object);
  EXPECT_FALSE(*from_backend == static_cast<const automation::BaseParser&>(*host));
  EXPECT_FALSE(*from_backend == static_cast<const automation::BaseParser&>(*NoneElement::make()));
  EXPECT_EQ(from_object->parent_ele(), host);
  EXPECT_EQ(from_backend->owner(), tab);

  EXPECT_EQ(from_backend->tag(), "shadow-root");
  EXPECT_EQ(from_backend->_type(), "ShadowRoot");
  EXPECT_EQ(from_backend->to_string(), "<ShadowRoot in <ChromiumElement div id='host'>>");
  EXPECT_EQ(from_backend->html(),
            "<shadow_root><section><i></i><div>B</div></section><div>A</div>"
            "<p id=\"t\">text</p></shadow_root>");
  EXPECT_EQ(from_backend->child_count(), 3);

  // A root's own script may give the nested root, hosted by the outer one.
  JsResult nested = from_backend->run_js("return this.querySelector('section').shadowRoot;");
  auto inner = std::dynamic_pointer_cast<ShadowRoot>(nested.object());
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner->parent_ele(), from_backend);
  expect_same(inner->ele("css:#deep"), reached(*inner, "this.getElementById('deep')"));
  auto section = from_backend->ele("css:section").as<ChromiumElement>();
  ASSERT_TRUE(section);
  ASSERT_TRUE(section->sr());
  EXPECT_TRUE(*section->sr() == *inner);

  // A page script's shadow root has no element to host it: its record.
  JsResult record = tab->run_js("return document.getElementById('host').shadowRoot;");
  EXPECT_EQ(record.kind(), JsResult::Kind::value);
  EXPECT_EQ(record.value().value("className", ""), "ShadowRoot");

  // Without a root: none after the time-out; nothing asked with none.
  auto plain = tab->ele("#plain").as<ChromiumElement>();
  tab->timeouts()->base = 0;
  EXPECT_FALSE(plain->sr());
  EXPECT_FALSE(host->sr());
  tab->timeouts()->base = 0.2;
  EXPECT_FALSE(plain->sr());
  EXPECT_TRUE(host->sr());
}

TEST_F(ShadowRootTest, LookupsByCssAndXPathFindTheNodesTheRootReaches) {
  auto tab = open();
  auto root = host_of(*tab)->sr();
  ASSERT_TRUE(root);
  struct Row {
    const char* locator;
    int index;
    const char* want;  // reached from the root; nullptr: no match
  };
  const Row rows[] = {
      {"css::root div", 1, "this.querySelector('div')"},
      {"css:div", 1, "this.querySelectorAll('div')[0]"},
      {"css:div", -1, "this.querySelectorAll('div')[1]"},
      {"css:div", 2, "this.querySelectorAll('div')[1]"},
      {"css:div", 3, nullptr},
      {"css:div", 0, nullptr},
      {"css:#t", 1, "this.children[2]"},
      {"xpath://*", 1, "this.children[0]"},
      // The layout that a selector from the root maps to the wrong element.
      {"xpath:./div", 1, "this.children[1]"},
      {"tag:div@text()=A", 1, "this.children[1]"},
      {"xpath:.//div", -1, "this.children[1]"},
      {"xpath:.//div", 1, "this.children[0].children[1]"},
      {"xpath:.//i", 1, "this.children[0].children[0]"},
      {"#t", 1, "this.children[2]"},
      {"xpath:.//div", 3, nullptr},
      {"xpath:.//div", 0, nullptr},
      {"xpath://body", 1, nullptr},  // the copy's wrappers are never hits
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.locator) + " " + std::to_string(row.index));
    Found f = root->ele(row.locator, row.index, row.want ? 2 : 0);
    if (row.want) {
      expect_same(f, reached(*root, row.want));
      EXPECT_EQ(f.as<ChromiumElement>()->owner(), tab);
    } else {
      ASSERT_TRUE(f.as<NoneElement>());
      EXPECT_EQ(f.method(), "ele()");
    }
  }
  // The call form is `ele`.
  expect_same((*root)("xpath:./div"), reached(*root, "this.children[1]"));

  // All matches, in tree order, as a list of the tab, in both modes.
  for (const char* locator : {"css:div", "xpath:.//div"}) {
    SCOPED_TRACE(locator);
    FoundList all = root->eles(locator);
    ASSERT_EQ(all.size(), 2u);
    expect_same(all[0], reached(*root, "this.querySelectorAll('div')[0]"));
    expect_same(all[1], reached(*root, "this.querySelectorAll('div')[1]"));
    EXPECT_EQ(all.owner(), tab);
  }
  // Texts stand among the elements in the order of the copy.
  FoundList mixed = root->eles("xpath:.//div/text() | ./p");
  ASSERT_EQ(mixed.size(), 3u);
  EXPECT_EQ(mixed[0].as_text(), "B");
  EXPECT_EQ(mixed[1].as_text(), "A");
  expect_same(mixed[2], reached(*root, "this.children[2]"));
  EXPECT_EQ(ChromiumElementsList(mixed).element(2)->tag(), "p");
}

TEST_F(ShadowRootTest, XPathValuesAndMissesFollowTheNotFoundRules) {
  auto tab = open();
  auto root = host_of(*tab)->sr();
  ASSERT_TRUE(root);
  Found count = root->ele("xpath:count(./*)");
  ASSERT_EQ(count.kind(), Found::Kind::number);
  EXPECT_EQ(count.as_number(), 3);
  Found text = root->ele("xpath:./p/text()");
  ASSERT_EQ(text.kind(), Found::Kind::text);
  EXPECT_EQ(text.as_text(), "text");
  EXPECT_EQ(root->ele("xpath:.//div/text()", -1).as_text(), "A");
  // A false value comes back as it is while the switch is off...
  Found zero = root->ele("xpath:count(./table)");
  ASSERT_EQ(zero.kind(), Found::Kind::number);
  EXPECT_EQ(zero.as_number(), 0);
  EXPECT_EQ(root->ele("xpath:string(./table)").kind(), Found::Kind::text);
  // ...and is not found once it is on.
  Settings::set_raise_when_ele_not_found(true);
  EXPECT_THROW(root->ele("xpath:count(./table)"), automation::ElementNotFoundError);
  EXPECT_THROW(root->ele("css:table", 1, 0), automation::ElementNotFoundError);
  EXPECT_THROW(root->child("tag:table", 1, 0), automation::ElementNotFoundError);
  EXPECT_TRUE(root->eles("css:table", 0).empty());
  // `parent` never raises for a miss.
  EXPECT_TRUE(root->parent("tag:table").as<NoneElement>());
  Settings::set_raise_when_ele_not_found(false);

  EXPECT_THROW(root->ele("xpath:./div[", 1, 5), automation::LocatorError);
  EXPECT_THROW(root->ele("css:div[", 1, 5), automation::CDPError);

  // CSS answers an empty list at once; XPath tries again until the element
  // a script adds later is there.
  root->run_js("setTimeout(() => this.appendChild(document.createElement('span')), 1000);");
  EXPECT_TRUE(root->eles("css:span", 20).empty());
  FoundList late = root->eles("xpath:.//span", 20);
  ASSERT_EQ(late.size(), 1u);
  expect_same(late[0], reached(*root, "this.querySelector('span')"));
}

TEST_F(ShadowRootTest, NavigationReachesTheRootsChildrenAndTheHostsSurroundings) {
  auto tab = open();
  auto host = host_of(*tab);
  auto root = host->sr();
  ASSERT_TRUE(root);
  auto by_id = [&](const char* id) {
    return in_page(*tab, std::string("document.getElementById('") + id + "')");
  };
  expect_same(root->parent(), host);
  expect_same(root->parent(2), by_id("outer"));
  expect_same(root->parent("tag:div"), host);
  expect_same(root->parent("css:div", 2), by_id("outer"));
  expect_same(root->parent("text:marker"), by_id("outer"));
  Found none = root->parent("tag:table");
  ASSERT_TRUE(none.as<NoneElement>());
  EXPECT_EQ(none.method(), "parent()");

  expect_same(root->child(), reached(*root, "this.children[0]"));
  expect_same(root->child("tag:div"), reached(*root, "this.children[1]"));
  EXPECT_EQ(root->children().size(), 3u);
  expect_same(root->children("tag:p")[0], reached(*root, "this.children[2]"));
  expect_same(root->next(), by_id("light1"));
  expect_same(root->next("tag:span"), by_id("light2"));
  EXPECT_EQ(root->nexts().size(), 2u);
  expect_same(root->before("tag:div"), by_id("before1"));
  expect_same(root->befores("tag:p")[0], by_id("pre"));

  FoundList afters = root->afters("tag:div");
  ASSERT_EQ(afters.size(), 4u);
  expect_same(afters[0], by_id("light1"));
  expect_same(afters[1], by_id("after1"));
  expect_same(afters[2], by_id("plain"));
  expect_same(afters[3], by_id("tail"));
  expect_same(root->after("tag:div", 2), by_id("after1"));
  expect_same(root->after("tag:div", 0), by_id("tail"));
  Found missed = root->after("tag:div", 9);
  ASSERT_TRUE(missed.as<NoneElement>());
  EXPECT_EQ(missed.method(), "after()");
  Found no_child = root->child("tag:table", 1, 0);
  ASSERT_TRUE(no_child.as<NoneElement>());
  EXPECT_EQ(no_child.method(), "child()");

  EXPECT_THROW(root->child("css:div::before"), automation::LocatorError);
  EXPECT_THROW(root->parent("css:div::before"), automation::LocatorError);
}

TEST_F(ShadowRootTest, StaticCopiesComeFromTheRootsHtml) {
  auto tab = open();
  auto root = host_of(*tab)->sr();
  ASSERT_TRUE(root);
  Found whole = root->s_ele();
  ASSERT_TRUE(whole.as<SessionElement>());
  EXPECT_EQ(whole->tag(), "shadow_root");
  Found a = root->s_ele("xpath:./div");
  ASSERT_TRUE(a.as<SessionElement>());
  EXPECT_EQ(a->text(), "A");
  EXPECT_EQ(a.as<SessionElement>()->owner(), tab);
  FoundList divs = root->s_eles("tag:div");
  ASSERT_EQ(divs.size(), 2u);
  EXPECT_EQ(divs[0]->text(), "B");
  Found miss = root->s_ele("tag:table", 1, 0);
  ASSERT_TRUE(miss.as<NoneElement>());
  EXPECT_EQ(miss.method(), "s_ele()");
  EXPECT_TRUE(root->s_eles("tag:table", 0).empty());

  // A root holding one whole html element is parsed from that element's
  // content (two p in a container) while it stands on one line.
  struct Row {
    const char* between;  // the text between the html element's two p
    const char* copy_tag;
  };
  for (const Row& row : {Row{" ", "div"}, Row{"\n", "shadow_root"}}) {
    SCOPED_TRACE(row.copy_tag);
    tab->run_js(R"js(function(between){
const old = document.getElementById('h2'); if (old) old.remove();
const h = document.body.appendChild(document.createElement('div')); h.id = 'h2';
const e = h.attachShadow({mode: 'open'}).appendChild(document.createElement('html'));
e.appendChild(document.createElement('p')).textContent = 'one';
e.appendChild(document.createTextNode(between));
e.appendChild(document.createElement('p')).textContent = 'two';
})js",
                {row.between});
    auto other = tab->ele("#h2").as<ChromiumElement>()->sr();
    ASSERT_TRUE(other);
    EXPECT_EQ(other->s_ele()->tag(), row.copy_tag);
  }
}

TEST_F(ShadowRootTest, StatesAndAReloadedPage) {
  auto tab = open();
  auto root = host_of(*tab)->sr();
  ASSERT_TRUE(root);
  EXPECT_EQ(&root->states(), &root->states());
  struct Row {
    const char* state;
    bool before_reload, after_reload;
  };
  const Row rows[] = {{"is_alive", true, false}, {"is_enabled", true, true}};
  auto read = [&](const Row& row) {
    auto& states = root->states();
    return std::string(row.state) == "is_alive" ? states.is_alive() : states.is_enabled();
  };
  for (const Row& row : rows) EXPECT_EQ(read(row), row.before_reload) << row.state;
  root->run_js("this.disabled = 1;");
  EXPECT_FALSE(root->states().is_enabled());

  ASSERT_TRUE(tab->get(url("/shadow")));
  EXPECT_FALSE(root->states().is_alive());
  EXPECT_THROW(root->states().is_enabled(), automation::ElementLostError);
  EXPECT_THROW(root->ele("css:div"), automation::ElementLostError);
  EXPECT_THROW(root->ele("xpath:.//div"), automation::ElementLostError);
  auto fresh = host_of(*tab)->sr();
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(fresh->states().is_alive());
}

TEST_F(ShadowRootTest, BackgroundScriptsRunOnTheTabsThreadsAndEndWithIt) {
  auto tab = open();
  auto host = host_of(*tab);
  auto root = host->sr();
  ASSERT_TRUE(root);
  auto& threads = tab->_script_threads();
  root->run_async_js("this.host.dataset.ran = 'yes';");
  root->run_async_js("throw new Error('nobody hears this');");
  root->run_async_js("return this;", {}, false, 5);
  EXPECT_TRUE(testing_support::eventually([&] { return host->attr("data-ran") == "yes"; }));
  EXPECT_TRUE(testing_support::eventually([&] { return threads.count() == 0; }));

  // Long scripts still waiting when the tab goes: only the tab is held, and
  // dropping it joins them all.
  for (int i = 0; i < 3; ++i) {
    root->run_async_js("return new Promise(r => setTimeout(r, 60000));", {}, false, 60);
  }
  EXPECT_EQ(threads.count(), 3u);
  root.reset();
  host.reset();
  std::weak_ptr<testing_support::TestTab> gone = tab;
  close_target(target_);
  target_.clear();
  tab.reset();
  EXPECT_TRUE(gone.expired());
}

TEST_F(ShadowRootTest, DroppingAnOpenTabEndsItsBackgroundScripts) {
  auto tab = open();
  auto root = host_of(*tab)->sr();
  ASSERT_TRUE(root);
  root->run_async_js("return new Promise(r => setTimeout(r, 60000));", {}, false, 60);
  root->run_async_js("return new Promise(r => setTimeout(r, 60000));", {}, false, 60);
  EXPECT_EQ(tab->_script_threads().count(), 2u);
  root.reset();
  std::weak_ptr<testing_support::TestTab> gone = tab;
  tab.reset();
  EXPECT_TRUE(gone.expired());
}

}  // namespace
