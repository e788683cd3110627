// Browser elements against a real headless Chromium: lookups in a tab, node
// identities, content, page scripts on and returning elements, adding and
// removing elements, and threads sharing one element.
#include <chrono>
#include <thread>
#include <vector>

#include "automation/elements/chromium_element.h"
#include "automation/elements/none_element.h"
#include "automation/elements/session_element.h"
#include "automation/errors.h"
#include "automation/functions/settings.h"
#include "automation/functions/texts_keys.h"
#include "automation/tab/chromium_frame.h"
#include "automation/units/waiter.h"
#include "common/errors.h"
#include "tests/automation/chromium_base_fixture.h"
#include "tests/support/locale.h"

namespace {

using automation::ChromiumElement;
using automation::Found;
using automation::FoundList;
using automation::JsResult;
using automation::Locator;
using automation::ScriptArg;
using testing_support::TabTest;
using Clock = std::chrono::steady_clock;
using NewEle = std::pair<std::string, Json>;

constexpr const char* kPage = R"html(<html><head><title>els</title></head><body>
<div id="t" class="c1" data-q='a"b'>Hello <b>world</b></div>
<p class="p">one</p><p class="p">two</p><p class="p">three</p>
<q class="late">late1</q>
<a id="js" href="JavaScript:void(0)">j</a><a id="mail" href="mailto:x@y.z">m</a>
<a id="rel" href="sub/x.html">r</a><a id="none">n</a><a id="empty" href="">e</a>
<img id="img" src="i.png"><span id="nosrc">s</span>
<input id="in" value="&lt;">
<span id="amp" title="a &amp;amp; b">s</span>
<span id="plain">x</span>
<svg id="svg"><foreignObject id="fo"></foreignObject></svg>
<iframe id="fr" src="about:blank"></iframe>
<pre id="pre">{"a": [1, 2]}</pre>
<style>#t::after { content: "tail"; } #t { color: rgb(1, 2, 3); }</style>
<script>
setTimeout(() => {
  const q = document.createElement('q');
  q.className = 'late';
  q.textContent = 'late2';
  document.body.appendChild(q);
}, 400);
Object.defineProperty(document.getElementById('plain'), 'boom', {get() { throw new Error('x'); }});
</script>
</body></html>)html";

// Elements of every namespace a page holds, and names no path language takes
// as they are: SVG (with camel-case names and HTML inside), MathML, a name
// with a colon, and elements of two namespaces under one name side by side.
constexpr const char* kPathsPage = R"html(<!DOCTYPE html><html><body>
<p>one</p>
<svg><defs><linearGradient id="lg"><stop/></linearGradient></defs>
<g><circle r="1"/><circle id="c2" r="2"/></g>
<foreignObject><div><p>inside</p></div></foreignObject><a href="#x"><text>t</text></a></svg>
<math><mrow><mi>x</mi><mo>+</mo><mi>y</mi></mrow></math>
<x:y>colon</x:y><my-el>custom</my-el><p>two</p>
<iframe id="inner" srcdoc="<svg><g><rect/></g></svg><math><mi>z</mi></math><p>in frame</p>"></iframe>
<iframe id="image" src="/drawing.svg"></iframe>
<script>
// An SVG "p" between the two HTML ones, and an HTML "circle" beside the SVG ones.
const svgp = document.createElementNS('http://www.w3.org/2000/svg', 'p');
document.body.insertBefore(svgp, document.querySelector('svg'));
document.querySelector('g').appendChild(document.createElement('circle'));
</script></body></html>)html";

// A document that is no HTML: names in the SVG namespace and one in none.
constexpr const char* kDrawing = R"svg(<?xml version="1.0"?>
<svg xmlns="http://www.w3.org/2000/svg" xmlns:o="urn:other"><g><rect/><o:rect/><rect/></g>
<plain xmlns=""><item/></plain></svg>)svg";

class ElementTest : public TabTest {
 protected:
  static void SetUpTestSuite() {
    TabTest::SetUpTestSuite();
    server_->server().Get("/els", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kPage, "text/html");
    });
    server_->server().Get("/paths", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kPathsPage, "text/html");
    });
    server_->server().Get("/drawing.svg", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kDrawing, "image/svg+xml");
    });
    server_->server().Get("/notjson", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><body><pre>not { json</pre></body></html>", "text/html");
    });
  }

  std::shared_ptr<testing_support::TestTab> open_els() {
    auto tab = open_tab();
    EXPECT_TRUE(tab->get(url("/els")));
    return tab;
  }

  // An element of a lookup's list; for a frame object, its frame element.
  static std::shared_ptr<ChromiumElement> element_of(const Found& f) {
    if (auto frame = f.as<automation::ChromiumFrame>()) return frame->frame_ele();
    return f.as<ChromiumElement>();
  }

  static std::shared_ptr<ChromiumElement> el(const Found& f) {
    auto e = f.as<ChromiumElement>();
    EXPECT_TRUE(e) << "not a browser element";
    return e;
  }
};

TEST_F(ElementTest, LookupsInATab) {
  auto tab = open_els();
  struct Row {
    const char* name;
    const char* locator;
    int index;
    double timeout;
    const char* text;  // nullptr: not found
  };
  const Row rows[] = {
      {"first", ".p", 1, 0, "one"},
      {"second", ".p", 2, 0, "two"},
      {"last", ".p", -1, 0, "three"},
      {"minus the count", ".p", -3, 0, "one"},
      {"zero", ".p", 0, 0.3, nullptr},
      {"beyond the count", ".p", 4, 0.3, nullptr},
      {"below minus the count", ".p", -4, 0.3, nullptr},
      {"css", "css:p.p + p", 1, 0, "two"},
      {"id", "#t", 1, 0, "Hello world"},
      {"text nodes only", "xpath://p/text()", 1, 0.3, nullptr},
      {"appears later", ".late", 2, 5, "late2"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto start = Clock::now();
    Found f = tab->ele(row.locator, row.index, row.timeout);
    if (!row.text) {
      EXPECT_FALSE(f);
      ASSERT_TRUE(f.as<automation::NoneElement>());
      EXPECT_EQ(f.method(), "ele()");
      EXPECT_EQ(f.args().find("index")->as_int(), row.index);
      EXPECT_GE(std::chrono::duration<double>(Clock::now() - start).count(), row.timeout);
    } else {
      ASSERT_TRUE(f);
      EXPECT_EQ(f->text().value_or(""), row.text);
    }
  }

  // Every match, in document order; text nodes left out of the list, never
  // raising.
  FoundList all = tab->eles(".p");
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[2]->text().value_or(""), "three");
  EXPECT_EQ(all.owner(), tab);
  EXPECT_TRUE(tab->eles("xpath://p/text()", 0.2).empty());
  EXPECT_TRUE(tab->eles(".nothing", 0).empty());

  // An element object given back as it is.
  Found t = tab->ele("#t");
  Found again = tab->ele(Locator(t.object()));
  EXPECT_EQ(again.object(), t.object());

  // The not-found switch both ways.
  automation::Settings::set_raise_when_ele_not_found(true);
  EXPECT_THROW(tab->ele("#nothing", 1, 0), automation::ElementNotFoundError);
  EXPECT_TRUE(tab->eles("#nothing", 0).empty());
  automation::Settings::set_raise_when_ele_not_found(false);
  EXPECT_FALSE(tab->ele("#nothing", 1, 0));

  // A malformed locator fails before any wait.
  auto start = Clock::now();
  EXPECT_THROW(tab->ele("@@", 1, 3), automation::LocatorError);
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 1);

  // Static lookups of the tab.
  Found doc = tab->s_ele();
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->tag(), "html");
  Found sp = tab->s_ele(".p", 2);
  ASSERT_TRUE(sp.as<automation::SessionElement>());
  EXPECT_EQ(sp->text().value_or(""), "two");
  Found missing = tab->s_ele("#nothing", 1, 0.2);
  EXPECT_FALSE(missing);
  EXPECT_EQ(missing.as<automation::NoneElement>()->method, "s_ele()");
  EXPECT_EQ(tab->s_eles(".p").size(), 3u);
  EXPECT_TRUE(tab->wait().eles_loaded({".p", "#t"}, 1));
  EXPECT_FALSE(tab->wait().eles_loaded({"xpath://p/text()"}, 0.2));
  EXPECT_THROW(tab->wait().eles_loaded({"@@"}, 1), automation::LocatorError);
  // An object that is no browser element is refused with one message, naming its kind once.
  try {
    tab->ele(Locator(sp.object()), 1, 0);
    ADD_FAILURE() << "a static element was taken as a browser element";
  } catch (const automation::LocatorError& e) {
    EXPECT_EQ(std::string(e.what()),
              "\n定位符格式不正确。\n允许类型: 定位符（str或长度为2的tuple）或元素\n当前值: "
              "SessionElement\n版本: 4.1.1.2");
  }

  // The page as JSON.
  EXPECT_EQ(tab->json(), Json::parse(R"({"a": [1, 2]})"));
  ASSERT_TRUE(tab->get(url("/notjson")));
  EXPECT_FALSE(tab->json());
  automation::Settings::set_raise_when_ele_not_found(true);
  ASSERT_TRUE(tab->get(url("/page")));
  EXPECT_FALSE(tab->json());
  automation::Settings::set_raise_when_ele_not_found(false);
}

TEST_F(ElementTest, IdentitiesEqualityAndTag) {
  auto tab = open_els();
  auto a = el(tab->ele("#t"));
  auto b = el(tab->ele("xpath://div[@id='t']"));
  ASSERT_TRUE(a && b);
  EXPECT_NE(a.get(), b.get());
  EXPECT_TRUE(*a == *b);
  auto p = el(tab->ele(".p"));
  EXPECT_FALSE(*a == *p);
  auto none = automation::NoneElement::make(tab);
  EXPECT_FALSE(*a == *none);

  // Each way of completing the ids reaches the same node.
  const auto page = std::static_pointer_cast<automation::BasePage>(tab);
  auto by_node = ChromiumElement::make(page, {.node_id = a->_node_id()});
  auto by_obj = ChromiumElement::make(page, {.obj_id = a->_obj_id()});
  auto by_backend = ChromiumElement::make(page, {.backend_id = a->_backend_id()});
  for (const auto& e : {by_node, by_obj, by_backend}) {
    EXPECT_TRUE(*e == *a);
    EXPECT_EQ(e->_node_id(), a->_node_id());
    EXPECT_EQ(e->tag(), "div");
  }
  EXPECT_THROW(ChromiumElement::make(page, {}), automation::ElementLostError);

  // The identity lookups keep the browser's case; the tag's own fetch
  // lower-cases it.
  auto fo = el(tab->ele("#fo"));
  auto fo_node = ChromiumElement::make(page, {.node_id = fo->_node_id()});
  EXPECT_EQ(fo_node->tag(), "foreignObject");
  EXPECT_EQ(fo->tag(), "foreignobject");
  EXPECT_EQ(ChromiumElement::make(page, {.backend_id = fo->_backend_id()})->tag(), "foreignobject");

  // After the tab re-read its document the old node ids are stale: attrs
  // renews them once, with the same backend id.
  const auto old_node = a->_node_id();
  tab->run_cdp("DOM.getDocument");
  EXPECT_EQ(a->attrs().find(common::Value("id"))->as_text(), "t");
  EXPECT_NE(a->_node_id(), old_node);
  EXPECT_TRUE(*a == *b);

  // A node of a page the tab left is lost.
  ASSERT_TRUE(tab->get(url("/page")));
  EXPECT_THROW(a->attrs(), automation::ElementLostError);
  EXPECT_THROW(a->run_js("return 1;"), automation::ElementLostError);
}

TEST_F(ElementTest, ContentAttributesAndProperties) {
  auto tab = open_els();
  auto t = el(tab->ele("#t"));
  EXPECT_EQ(t->html(), "<div id=\"t\" class=\"c1\" data-q=\"a&quot;b\">Hello <b>world</b></div>");
  EXPECT_EQ(t->inner_html(), "Hello <b>world</b>");
  // The browser's text reading is the static copy's.
  Found copy = tab->s_ele("#t");
  EXPECT_EQ(t->text(), copy->text());
  EXPECT_EQ(t->raw_text(), "Hello world");
  EXPECT_EQ(t->to_string(), "<ChromiumElement div id='t' class='c1' data-q='a\"b'>");
  common::Value attrs = t->attrs();
  ASSERT_EQ(attrs.entries().size(), 3u);
  EXPECT_EQ(attrs.entries()[0].first.as_text(), "id");
  EXPECT_EQ(attrs.entries()[2].first.as_text(), "data-q");

  const std::string base = url("/");
  struct AttrRow {
    const char* locator;
    const char* name;
    std::optional<std::string> expected;
  };
  const AttrRow attr_rows[] = {
      {"#js", "href", "JavaScript:void(0)"},
      {"#mail", "href", "mailto:x@y.z"},
      {"#rel", "href", base + "sub/x.html"},
      {"#none", "href", std::nullopt},
      {"#empty", "href", ""},
      {"#img", "src", base + "i.png"},
      {"#nosrc", "src", std::nullopt},
      {"#t", "class", "c1"},
      {"#t", "missing", std::nullopt},
      {"#t", "innerHTML", "Hello <b>world</b>"},
      {"#t", "innerText", "Hello world"},
      {"#t", "text", copy->text()},
  };
  for (const auto& row : attr_rows) {
    SCOPED_TRACE(std::string(row.locator) + " " + row.name);
    EXPECT_EQ(el(tab->ele(row.locator))->attr(row.name), row.expected);
  }
  EXPECT_EQ(t->attr("html"), t->html());

  // Properties: missing, a throwing getter, a dotted path, unescaped text.
  auto plain = el(tab->ele("#plain"));
  EXPECT_TRUE(plain->property("nothing").is_none());
  EXPECT_TRUE(plain->property("boom").is_none());
  EXPECT_EQ(plain->property("style.display").value(), "");
  EXPECT_EQ(plain->property("ownerDocument.title").value(), "els");
  EXPECT_EQ(el(tab->ele("#amp"))->property("title").value(), "a & b");
  EXPECT_EQ(el(tab->ele("#in"))->value(), "<");

  EXPECT_EQ(t->style("color"), "rgb(1, 2, 3)");
  EXPECT_EQ(t->style("content", "::after"), "\"tail\"");
  EXPECT_EQ(t->_get_ele_path(true), "/html[1]/body[1]/div[1]");
  EXPECT_EQ(el(tab->ele(".p", 2))->css_path(),
            "html:nth-child(1)>body:nth-child(2)>p:nth-child(3)");

  // Chained removal; a name that does not exist changes nothing.
  auto r = t->remove_attr("class")->remove_attr("data-q")->remove_attr("nothing");
  EXPECT_EQ(r.get(), t.get());
  EXPECT_EQ(t->attrs().entries().size(), 1u);

  // Names that would break a script's quoting touch nothing else.
  for (const std::string& name :
       {std::string("x\");window.pwned=1;(\""), std::string("x');window.pwned=1;('"),
        std::string("x\\"), std::string("a\nb"), std::string("a\u2028b")}) {
    SCOPED_TRACE(name);
    auto p = el(tab->ele("#plain"));
    EXPECT_NO_THROW(p->remove_attr(name));
    EXPECT_EQ(p->style(name), "");
    EXPECT_NO_THROW(p->style("color", name));
    EXPECT_TRUE(p->property(name).is_none());
    EXPECT_EQ(p->attr("id"), "plain");
  }
  EXPECT_EQ(tab->run_js("return window.pwned === undefined;").value(), true);
}

// The program runs under the user's locale. Its case rules must not reach the
// scheme test of a link: Turkish lower-cases "I" to a dotless "ı", which C's
// tolower, limited to one byte, leaves as "I" ("javascrIpt:").
TEST_F(ElementTest, LinkSchemesAreFoldedAsAsciiUnderATurkishLocale) {
  testing_support::CtypeLocale turkish("tr_TR", "UTF-8");
  if (!turkish.active()) GTEST_SKIP() << turkish.why();
  auto tab = open_els();
  auto link = el(tab->ele("#js"));
  // Other links have their backslashes made slashes: these keep theirs.
  for (const char* href : {R"(JAVASCRIPT:alert('a\b'))", R"(MAILTO:I@Y.Z?body=a\b)"}) {
    SCOPED_TRACE(href);
    link->set().attr("href", href);
    EXPECT_EQ(link->attr("href"), std::string(href));
  }
}

// An element's absolute paths find that element again, in the page and in
// its frames, whatever namespace it is in; the static copies' paths find
// their copies.
TEST_F(ElementTest, EveryElementIsFoundAgainAtItsOwnPaths) {
  auto tab = open_tab();
  ASSERT_TRUE(tab->get(url("/paths")));
  auto circle = el(tab->ele("#c2"));
  EXPECT_EQ(circle->xpath(),
            "/html[1]/body[1]/*[local-name()='svg'][1]/*[local-name()='g'][1]"
            "/*[local-name()='circle'][2]");
  EXPECT_EQ(circle->css_path(),
            "html:nth-child(1)>body:nth-child(2)>svg:nth-child(3)>"
            "g:nth-child(2)>circle#c2");
  EXPECT_EQ(el(tab->ele("xpath:/html/body/p[2]"))->xpath(), "/html[1]/body[1]/p[2]");

  auto inner = tab->get_frame("#inner").as<automation::ChromiumFrame>();
  auto image = tab->get_frame("#image").as<automation::ChromiumFrame>();
  ASSERT_TRUE(inner && image);
  const struct {
    const char* name;
    automation::ChromiumBase* where;
    std::size_t at_least;  // elements of the document
  } documents[] = {
      {"the page", tab.get(), 29},
      {"a frame", inner.get(), 9},
      {"an SVG document in a frame", image.get(), 7},
  };
  for (const auto& d : documents) {
    SCOPED_TRACE(d.name);
    automation::ChromiumElementsList all = d.where->eles("xpath://*");
    EXPECT_GE(all.size(), d.at_least);
    for (const Found& item : all) {
      auto e = element_of(item);
      ASSERT_TRUE(e);
      SCOPED_TRACE(e->to_string());
      const std::string xpath = e->xpath();
      const std::string css = e->css_path();
      automation::ChromiumElementsList by_xpath = d.where->eles("xpath:" + xpath);
      ASSERT_EQ(by_xpath.size(), 1u) << xpath;
      EXPECT_TRUE(*element_of(by_xpath[0]) == *e) << xpath;
      automation::ChromiumElementsList by_css = d.where->eles("css:" + css);
      ASSERT_EQ(by_css.size(), 1u) << css;
      EXPECT_TRUE(*element_of(by_css[0]) == *e) << css;
    }
  }
  // The static copy's paths, in its own form, lead to the same node of the
  // same text parsed again.
  const std::string html = tab->html();
  for (const Found& item : tab->s_eles("xpath://*")) {
    ASSERT_TRUE(item.is_element());
    const std::string xpath = item->xpath();
    auto again = std::get<Found>(automation::make_session_ele(html, "xpath:" + xpath, 1));
    ASSERT_TRUE(again.is_element()) << xpath;
    EXPECT_EQ(again->xpath(), xpath);
    EXPECT_EQ(again->html(), item->html()) << xpath;
  }
}

TEST_F(ElementTest, PageScriptsOnAndReturningElements) {
  auto tab = open_els();
  auto t = el(tab->ele("#t"));
  EXPECT_EQ(t->run_js("return this.id;").value(), "t");
  EXPECT_EQ(t->run_js("document.title + 1", {}, true).value(), "els1");

  // An element argument arrives as that node.
  auto p = el(tab->ele(".p", 2));
  EXPECT_EQ(tab->run_js("function(e) { return e.textContent; }", {p}).value(), "two");
  EXPECT_EQ(t->run_js("function(e) { return this.contains(e); }", {tab->ele("tag:b")}).value(),
            true);
  // A placeholder is refused before anything is sent.
  EXPECT_THROW(tab->run_js("window.sent = 1;", {tab->ele("#nothing", 1, 0)}), common::TypeError);
  EXPECT_EQ(tab->run_js("return window.sent === undefined;").value(), true);

  // Results that hold elements, at any depth.
  JsResult one = tab->run_js("return document.getElementById('t');");
  ASSERT_EQ(one.kind(), JsResult::Kind::object);
  EXPECT_TRUE(*std::dynamic_pointer_cast<ChromiumElement>(one.object()) == *t);
  JsResult holes =
      tab->run_js("const a = [document.body, , document.getElementById('t')]; return a;");
  ASSERT_EQ(holes.items().size(), 2u);
  EXPECT_TRUE(*std::dynamic_pointer_cast<ChromiumElement>(holes.items()[1].object()) == *t);
  JsResult nested = tab->run_js("return [[document.querySelectorAll('.p')[0]], 3];");
  ASSERT_EQ(nested.items().size(), 2u);
  EXPECT_EQ(
      std::dynamic_pointer_cast<ChromiumElement>(nested.items()[0].items()[0].object())->text(),
      "one");
  EXPECT_EQ(tab->run_js("return document.querySelector('.p').firstChild;").value(), "one");
  EXPECT_EQ(tab->run_js("return document;").value().value("className", ""), "HTMLDocument");
  JsResult shadow = tab->run_js(
      "const h = document.createElement('div'); document.body.append(h);"
      "return h.attachShadow({mode: 'open'});");
  EXPECT_EQ(shadow.value().value("className", ""), "ShadowRoot");
  // A frame element comes back as its frame object.
  JsResult frame = tab->run_js("return document.getElementById('fr');");
  ASSERT_EQ(frame.kind(), JsResult::Kind::object);
  auto frame_object = std::dynamic_pointer_cast<automation::ChromiumFrame>(frame.object());
  ASSERT_TRUE(frame_object);
  EXPECT_EQ(frame_object->tag(), "iframe");
  EXPECT_THROW(t->run_js("return this.undefined_call();"), automation::JavaScriptError);

  // Returns at once, the script goes on in the page.
  auto start = Clock::now();
  t->run_async_js(
      "return new Promise(r => setTimeout(() => { this.dataset.done = 1; r(); }, 800));");
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 0.5);
  EXPECT_TRUE(testing_support::eventually(
      [&] { return t->attr("data-done") == std::optional<std::string>("1"); }, 5));

  // A large Blob comes back whole.
  Json blob = tab->run_js("return new Blob([new Uint8Array(16 * 1024 * 1024).fill(97)]);").value();
  ASSERT_TRUE(blob.is_string());
  const auto& data = blob.get_ref<const std::string&>();
  const bool whole =
      data.size() == 16u * 1024 * 1024 || data.size() == 16u * 1024 * 1024 / 3 * 4 + 4;
  EXPECT_TRUE(whole) << data.size();

  // The focused element.
  tab->run_js("document.getElementById('in').focus();");
  Found active = tab->active_ele();
  ASSERT_TRUE(active);
  EXPECT_EQ(active->attr("id"), "in");

  // Static lookups below a browser element.
  Found b = t->s_ele("tag:b");
  ASSERT_TRUE(b.as<automation::SessionElement>());
  EXPECT_EQ(b->text(), "world");
}

TEST_F(ElementTest, AddingAndRemovingElements) {
  auto tab = open_els();
  tab->run_js("window.ele = 'mine';");
  Found two = tab->add_ele("<i class='n'>1</i><i class='n'>2</i>");
  ASSERT_TRUE(two);
  EXPECT_EQ(two->text(), "2");
  EXPECT_EQ(el(two)->run_js("return this.parentElement.tagName;").value(), "BODY");
  EXPECT_EQ(tab->eles(".n").size(), 2u);
  Found before = tab->add_ele("<u>x</u>", "#t", Locator(tab->ele("tag:b").object()));
  ASSERT_TRUE(before);
  EXPECT_EQ(el(before)->run_js("return this.nextElementSibling.tagName;").value(), "B");
  Found by_text = tab->add_ele("<s>y</s>", "#t", "tag:b");
  ASSERT_TRUE(by_text);
  EXPECT_EQ(el(by_text)->run_js("return this.nextElementSibling.tagName;").value(), "B");
  Found made = tab->add_ele(NewEle{"div", Json{{"id", "new"}, {"innerText", "made"}}}, "tag:body");
  ASSERT_TRUE(made);
  EXPECT_EQ(tab->ele("#new", 1, 0)->text(), "made");
  Found loose = tab->add_ele(NewEle{"span", Json{{"id", "loose"}}});
  ASSERT_TRUE(loose);
  EXPECT_FALSE(tab->ele("#loose", 1, 0));
  Found first = tab->add_ele(NewEle{"em", Json{{"id", "em"}}}, "#t", "tag:b");
  EXPECT_EQ(el(first)->run_js("return this.nextElementSibling.tagName;").value(), "B");
  EXPECT_EQ(tab->run_js("return window.ele;").value(), "mine");

  Found gone = tab->ele("#new");
  tab->remove_ele(gone);
  EXPECT_FALSE(tab->ele("#new", 1, 0));
  EXPECT_NO_THROW(tab->remove_ele(gone));
  EXPECT_NO_THROW(tab->remove_ele(""));
  tab->remove_ele("#em");
  EXPECT_FALSE(tab->ele("#em", 1, 0));
}

TEST_F(ElementTest, ADeadConnectionNeverReadsAsNotFound) {
  auto tab = open_els();
  tab->disconnect();
  // Met by the only search (time-out 0), and by a repeat search.
  EXPECT_THROW(tab->ele("#t", 1, 0), automation::PageDisconnectedError);
  EXPECT_THROW(tab->ele("#t", 1, 0.5), automation::PageDisconnectedError);
  EXPECT_THROW(tab->eles("#t", 0.5), automation::PageDisconnectedError);
  // The wait reads the connection's records and never raises them.
  EXPECT_FALSE(tab->wait().eles_loaded({"#t"}, 0.2));
}

TEST_F(ElementTest, ThreadsShareOneElement) {
  auto tab = open_els();
  auto t = el(tab->ele("#t"));
  auto fresh = ChromiumElement::make(std::static_pointer_cast<automation::BasePage>(tab),
                                     {.backend_id = t->_backend_id()});
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      for (int k = 0; k < 5; ++k) {
        if (i % 2) {
          fresh->_refresh_id();
        } else if (fresh->tag() == "div" && fresh->attr("id") == "t") {
          ok++;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok.load(), 10);
}

}  // namespace
