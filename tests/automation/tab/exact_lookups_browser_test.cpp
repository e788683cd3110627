// What a tab's and a frame's lookups give on a page built to collide with
// them: texts and attribute values that hold the selector's text, form
// controls and a media player with inner trees of their own, an open shadow
// root, a same-process and a cross-process frame, and an element put first
// by script after the page was parsed. Each lookup must give what the
// document's own querySelectorAll or ordered XPath snapshot gives, in
// document order, and `ele(loc, n)` must be `eles(loc)` at that place.
#include <chrono>
#include <cstdint>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "automation/base/locator.h"
#include "automation/elements/chromium_element.h"
#include "automation/elements/shadow_root.h"
#include "automation/errors.h"
#include "automation/tab/chromium_frame.h"
#include "tests/automation/frame_fixture.h"

namespace {

using automation::ChromiumFrame;
using automation::Found;
using automation::FoundList;
using automation::Locator;
using automation::ScriptArg;
using Clock = std::chrono::steady_clock;
using Ids = std::vector<std::string>;

// The page: its <p id=p0> is put before everything else once parsed.
constexpr const char* kCollide = R"html(<html><head><title>collide</title></head><body>
<span id=s1>Step 1: open the p menu</span>
<p id=p1>first p</p>
<a id=a1 href="http://p.example/x">p link</a>
<span id=s2 title="p div">p</span>
<div id=d1><input id=in1 placeholder="p div"><video id=v1 controls></video><div id=host></div></div>
<p id=p2>second</p><!-- p comment -->
<iframe id=fr srcdoc="<p id=inner>inner p</p><div id=innerdiv>x</div>"></iframe>
<iframe id=cross src="CROSS"></iframe>
<p id=p3 class=last>third</p>
<script>
document.getElementById('host').attachShadow({mode: 'open'}).innerHTML =
    '<p id=shadowp>shadow p</p><div id=shadowdiv>shadow div</div>';
const late = document.createElement('p');
late.id = 'p0';
document.body.insertBefore(late, document.body.firstChild);
</script>
</body></html>)html";

// Elements whose attributes are too large to carry with every lookup: twelve
// divs of 100 KB each, SVG and MathML elements and a frame element among
// them, and one div whose attribute is 8 MiB and a few characters. The page
// then bends what the lookups' own script uses.
constexpr const char* kHeavy = R"html(<html><head><title>heavy</title></head><body>
<p id=light>light</p><div id=list></div>
<script>
const list = document.getElementById('list');
for (let i = 0; i < 12; i++) {
  const d = document.createElement('div');
  d.id = 'h' + i;
  d.className = 'heavy';
  d.textContent = 'text ' + i;
  d.setAttribute('data-heavy', 'w'.repeat(100000) + i);
  list.appendChild(d);
}
list.insertAdjacentHTML('beforeend', '<svg id=svg class=heavy><foreignObject id=fo class=heavy>' +
    '</foreignObject></svg><math id=m class=heavy><mi id=mi class=heavy>x</mi></math>' +
    '<iframe id=fr class=heavy srcdoc="<p id=inner>inner</p>"></iframe>');
for (const id of ['fo', 'mi', 'fr']) {
  document.getElementById(id).setAttribute('data-heavy', 'w'.repeat(100000) + id);
}
const big = document.createElement('div');
big.id = 'big';
big.setAttribute('data-big', 'start-' + 'x'.repeat(8 << 20) + '-end');
document.body.appendChild(big);
const bent = () => { throw new Error('bent'); };
Array.prototype.map = bent;
Array.prototype.push = bent;
Array.from = bent;
Array.isArray = bent;
JSON.stringify = bent;
Element.prototype.getAttributeNames = bent;
Element.prototype.getAttribute = bent;
</script>
</body></html>)html";

// The browser's own answer for a selector pair in the tab's document: the ids
// of the elements, in document order.
constexpr const char* kTruth = R"(
  if (arguments[0] !== 'xpath') {
    return Array.from(document.querySelectorAll(arguments[1]), n => n.id);
  }
  let r;
  try { r = document.evaluate(arguments[1], document, null, 7, null); } catch (e) { return []; }
  const out = [];
  for (let i = 0; i < r.snapshotLength; i++) {
    if (r.snapshotItem(i).nodeType === 1) out.push(r.snapshotItem(i).id);
  }
  return out;)";

std::string id_of(const Found& found) {
  if (auto frame = found.as<ChromiumFrame>()) return frame->frame_ele()->attr("id").value_or("");
  return found->attr("id").value_or("");
}

Ids ids_of(const FoundList& list) {
  Ids out;
  for (const Found& f : list) out.push_back(id_of(f));
  return out;
}

class ExactLookups : public testing_support::FrameTest {
 protected:
  static void SetUpTestSuite() {
    FrameTest::SetUpTestSuite();
    std::string page = kCollide;
    page.replace(page.find("CROSS"), 5, cross_url("/cross"));
    server_->server().Get("/collide", [page](const httplib::Request&, httplib::Response& res) {
      res.set_content(page, "text/html");
    });
    server_->server().Get("/heavy", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kHeavy, "text/html");
    });
    // The heavy page in a same-origin and a cross-site frame, and heavy
    // elements in a closed shadow root.
    const std::string frames =
        "<html><head><title>frames</title></head><body><div id=host></div>"
        "<iframe id=hs src=\"/heavy\"></iframe><iframe id=hc src=\"" +
        cross_url("/heavy") +
        "\"></iframe><script>"
        "const root = document.getElementById('host').attachShadow({mode: 'closed'});"
        "root.innerHTML = '<div id=wrap></div>';"
        "for (let i = 0; i < 3; i++) {"
        "  const d = document.createElement('div');"
        "  d.id = 's' + i;"
        "  d.setAttribute('data-heavy', 'w'.repeat(40000) + i);"
        "  root.firstChild.appendChild(d);"
        "}"
        "Array.prototype.push = () => { throw new Error('bent'); };"
        "</script></body></html>";
    server_->server().Get("/heavyframes",
                          [frames](const httplib::Request&, httplib::Response& res) {
                            res.set_content(frames, "text/html");
                          });
  }

  // The tab on the collision page, with both frames loaded.
  std::shared_ptr<automation::ChromiumTab> open_collide() {
    auto tab = open_parent("/collide");
    EXPECT_TRUE(testing_support::eventually(
        [&] {
          return tab->run_js(
                        "return document.getElementById('fr').contentDocument"
                        ".getElementById('inner') !== null;")
                     .value() == true;
        },
        10));
    return tab;
  }

  // The tab on the heavy page, with its frame loaded.
  std::shared_ptr<automation::ChromiumTab> open_heavy() {
    auto tab = open_parent("/heavy");
    EXPECT_TRUE(testing_support::eventually([&] {
      return tab->run_js(
                    "return document.getElementById('fr').contentDocument"
                    ".getElementById('inner') !== null;")
                 .value() == true;
    }));
    return tab;
  }

  // A lookup of the heavy page's .heavy elements (`found`) and of #h3 give
  // them whole: the frame element last among them stands for its frame, and
  // #h3 is a div with its text and every character of its attribute, the
  // element at its place in the list and no other, whose scripts run on the
  // node in the page.
  static void expect_whole(const FoundList& found, const Found& h3_found) {
    ASSERT_GT(found.size(), 4u);
    auto frame = found.back().as<ChromiumFrame>();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->ele("#inner")->text(), "inner");
    auto h3 = h3_found.as<automation::ChromiumElement>();
    ASSERT_TRUE(h3);
    EXPECT_EQ(h3->tag(), "div");
    EXPECT_EQ(h3->text(), "text 3");
    EXPECT_EQ(h3->attr("data-heavy"), std::string(100000, 'w') + "3");
    EXPECT_TRUE(*h3 == *found[3]);
    EXPECT_FALSE(*h3 == *found[4]);
    EXPECT_EQ(h3->run_js("return this.id + ':' + this.dataset.heavy.length;").value(), "h3:100001");
  }

  // `ele(loc, n)` against `eles(loc)` for every n within the count, and the
  // places just beyond it, which find nothing. So does 0 in a tab; in a frame
  // it is the last match.
  template <class Page>
  static void expect_every_place(Page& page, const Locator& loc, const Ids& all,
                                 bool zero_is_last = false) {
    const int count = static_cast<int>(all.size());
    for (int n = 1; n <= count; ++n) {
      SCOPED_TRACE("n=" + std::to_string(n));
      EXPECT_EQ(id_of(page.ele(loc, n, 0)), all[n - 1]);
      EXPECT_EQ(id_of(page.ele(loc, -n, 0)), all[count - n]);
    }
    for (int n : {0, count + 1, -count - 1}) {
      SCOPED_TRACE("n=" + std::to_string(n));
      if (n == 0 && zero_is_last && count > 0) {
        EXPECT_EQ(id_of(page.ele(loc, n, 0)), all.back());
      } else {
        EXPECT_FALSE(page.ele(loc, n, 0));
      }
    }
  }
};

TEST_F(ExactLookups, ATabGivesWhatItsOwnDocumentSelectsInOrder) {
  auto tab = open_collide();
  struct Row {
    Locator loc;
    Ids ids;
  };
  const std::vector<Row> rows = {
      {"css:p", {"p0", "p1", "p2", "p3"}},
      {Locator::Pair{"css selector", "p"}, {"p0", "p1", "p2", "p3"}},
      {"tag:p", {"p0", "p1", "p2", "p3"}},
      {"xpath://p", {"p0", "p1", "p2", "p3"}},
      {"tag:div", {"d1", "host"}},
      {"css:div", {"d1", "host"}},
      {"css:span, a", {"s1", "a1", "s2"}},
      {"xpath://a | //span", {"s1", "a1", "s2"}},
      {"xpath://p[@id='p3']/preceding-sibling::p", {"p0", "p1", "p2"}},
      {"css:iframe", {"fr", "cross"}},
      {"@title=p div", {"s2"}},
      {"text:p link", {"a1"}},
      {".last", {"p3"}},
      {"#inner", {}},
      {"#shadowp", {}},
      {"css:#host p", {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(common::repr(r.loc.to_value()));
    const Ids got = ids_of(tab->eles(r.loc, 0));
    EXPECT_EQ(got, r.ids);
    const automation::SelectorPair p = automation::get_loc(r.loc);
    EXPECT_EQ(tab->run_js(kTruth, {ScriptArg(p.kind), ScriptArg(p.expression)}).to_json(),
              Json(r.ids));
    expect_every_place(*tab, r.loc, r.ids);
  }
}

TEST_F(ExactLookups, InATabOnlyElementsCountAndValuesFindNothing) {
  auto tab = open_collide();
  for (const char* loc : {"xpath://p/text()", "xpath://p/@id", "xpath:count(//p)",
                          "xpath:string(//p)", "xpath://comment()"}) {
    SCOPED_TRACE(loc);
    // All matches: an empty list at once, whatever the time-out.
    const auto start = Clock::now();
    EXPECT_TRUE(tab->eles(loc, 5).empty());
    EXPECT_LT(testing_support::seconds_since(start), 2);
    // One match: the placeholder, at the deadline.
    const auto one = Clock::now();
    EXPECT_FALSE(tab->ele(loc, 1, 0.3));
    EXPECT_GE(testing_support::seconds_since(one), 0.3);
  }
  // A mixed set keeps its elements only.
  EXPECT_EQ(ids_of(tab->eles("xpath://p[@id='p1'] | //p[@id='p1']/text() | //a", 0)),
            (Ids{"p1", "a1"}));
}

TEST_F(ExactLookups, AnInvalidExpressionIsRefused) {
  auto tab = open_collide();
  EXPECT_THROW(tab->ele("css:p[", 1, 0), automation::LocatorError);
  EXPECT_THROW(tab->eles("xpath://p[", 0), automation::LocatorError);
}

TEST_F(ExactLookups, AWaitedForMatchIsTheOneAtItsPlace) {
  auto tab = open_collide();
  // The fifth <p> comes later: the lookup waits for it, not for any fifth
  // match of a wider search.
  tab->run_js(
      "setTimeout(() => { const p = document.createElement('p'); p.id = 'p4';"
      " document.body.appendChild(p); }, 300);");
  EXPECT_EQ(id_of(tab->ele("css:p", 5, 5)), "p4");
  EXPECT_EQ(id_of(tab->ele("tag:p", -1, 0)), "p4");
}

TEST_F(ExactLookups, AFrameGivesWhatItsDocumentSelects) {
  auto tab = open_collide();
  auto same = frame_of(tab, "#fr");
  ASSERT_FALSE(same->_is_diff_domain());
  auto cross = frame_of(tab, "#cross");
  ASSERT_TRUE(cross->_is_diff_domain());
  struct Row {
    std::shared_ptr<ChromiumFrame> frame;
    Locator loc;
    Ids ids;
  };
  const std::vector<Row> rows = {
      {same, "css:p", {"inner"}},
      {same, "tag:div", {"innerdiv"}},
      {same, "xpath://*[@id]", {"inner", "innerdiv"}},
      {cross, "css:p", {"inside"}},
      {cross, "tag:iframe", {"nested"}},
      {cross, "xpath://p", {"inside"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(common::repr(r.loc.to_value()) + (r.frame == same ? " same" : " cross"));
    EXPECT_EQ(ids_of(r.frame->eles(r.loc, 0)), r.ids);
    expect_every_place(*r.frame, r.loc, r.ids, true);
  }
  // In a frame, texts stay as the snapshot gives them.
  FoundList texts = same->eles("xpath://p/text()", 0);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].kind(), Found::Kind::text);
  EXPECT_EQ(texts[0].as_text(), "inner p");
  // A tab's frame list holds its own document's frames only.
  EXPECT_EQ(ids_of(tab->get_frames()), (Ids{"fr", "cross"}));
}

// A lookup whose matches carry large attributes gives the same elements as
// any other, each of them whole: its tag, its frame, its identity, its
// scripts and every character of its attributes; and it goes stale with its
// document.
TEST_F(ExactLookups, ElementsWithLargeAttributesAreFoundExactlyAndWhole) {
  auto tab = open_heavy();
  Ids heavy;
  std::vector<std::string> tags;
  for (int i = 0; i < 12; ++i) {
    heavy.push_back("h" + std::to_string(i));
    tags.push_back("div");
  }
  Ids all = heavy;
  all.insert(all.end(), {"svg", "fo", "m", "mi", "fr"});
  tags.insert(tags.end(), {"svg", "foreignobject", "math", "mi", "iframe"});
  Ids with_attribute = heavy;
  with_attribute.insert(with_attribute.end(), {"fo", "mi", "fr"});
  for (const auto& [loc, ids] :
       std::vector<std::pair<Locator, Ids>>{{"css:.heavy", all},
                                            {"xpath://*[@data-heavy]", with_attribute},
                                            {"css:#light, .heavy", [&] {
                                               Ids both{"light"};
                                               both.insert(both.end(), all.begin(), all.end());
                                               return both;
                                             }()}}) {
    SCOPED_TRACE(common::repr(loc.to_value()));
    FoundList found = tab->eles(loc, 0);
    EXPECT_EQ(ids_of(found), ids);
    expect_every_place(*tab, loc, ids);
  }
  FoundList found = tab->eles("css:.heavy", 0);
  ASSERT_EQ(found.size(), tags.size());
  for (std::size_t i = 0; i < tags.size(); ++i) {
    EXPECT_EQ(found[static_cast<long>(i)]->tag(), tags[i]) << all[i];
  }
  expect_whole(found, tab->ele("#h3"));
  EXPECT_EQ(tab->ele("#fr")->ele("#inner")->text(), "inner");
  // The same node found by another path is the same element.
  auto body = tab->ele("css:body").as<automation::ChromiumElement>();
  EXPECT_TRUE(*found[3].as<automation::ChromiumElement>() == *body->ele("#h3"));

  const std::string expected = "start-" + std::string(8u << 20, 'x') + "-end";
  for (const Found& big : {tab->ele("#big"), tab->ele("css:div", -1), body->ele("#big")}) {
    const std::optional<std::string> value = big->attr("data-big");
    ASSERT_TRUE(value);
    EXPECT_EQ(value->size(), expected.size());
    EXPECT_TRUE(*value == expected) << "the 8 MiB attribute differs";
  }

  // Kept across a navigation, each of them is gone, those never read too.
  auto kept = tab->ele("#h5").as<automation::ChromiumElement>();
  auto read = tab->ele("#h6").as<automation::ChromiumElement>();
  ASSERT_TRUE(kept && read);
  EXPECT_EQ(read->run_js("return this.id;").value(), "h6");
  ASSERT_TRUE(tab->get(url("/collide")));
  EXPECT_THROW(kept->run_js("return this.id;"), automation::ElementLostError);
  EXPECT_THROW(kept->attr("id"), automation::ElementLostError);
  EXPECT_THROW(read->run_js("return this.id;"), automation::ElementLostError);
  EXPECT_THROW(read->text(), automation::ElementLostError);
}

// Below an element, lookups over matches with large attributes give what
// the element's own querySelectorAll or snapshot gives, each element whole,
// the frame element its frame, and an XPath's texts among them as texts; and
// they go stale with their document.
TEST_F(ExactLookups, AnElementsLookupOverLargeAttributesGivesItsMatchesWhole) {
  auto tab = open_heavy();
  auto body = tab->ele("css:body").as<automation::ChromiumElement>();
  auto list = tab->ele("#list").as<automation::ChromiumElement>();
  ASSERT_TRUE(body && list);
  Ids heavy;
  for (int i = 0; i < 12; ++i) heavy.push_back("h" + std::to_string(i));
  Ids all = heavy;
  all.insert(all.end(), {"svg", "fo", "m", "mi", "fr"});
  Ids with_attribute = heavy;
  with_attribute.insert(with_attribute.end(), {"fo", "mi", "fr"});
  Ids children = heavy;
  children.insert(children.end(), {"svg", "m", "fr"});
  struct Row {
    std::shared_ptr<automation::ChromiumElement> below;
    Locator loc;
    Ids ids;
  };
  const std::vector<Row> rows = {
      {body, "css:.heavy", all},
      {body, "xpath://*[@data-heavy]", with_attribute},
      {list, "css:div", heavy},
      {list, "xpath:./*", children},
      {body, "css:#light, #big", {"light", "big"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(common::repr(row.loc.to_value()));
    EXPECT_EQ(ids_of(row.below->eles(row.loc, 0)), row.ids);
    expect_every_place(*row.below, row.loc, row.ids, true);
  }

  FoundList found = body->eles("css:.heavy", 0);
  ASSERT_EQ(found.size(), all.size());
  EXPECT_EQ(found[4]->tag(), "div");
  EXPECT_EQ(found[13]->tag(), "foreignobject");
  expect_whole(found, list->ele("#h3"));
  EXPECT_EQ(list->ele("css:iframe")->ele("#inner")->text(), "inner");
  EXPECT_TRUE(*found[3].as<automation::ChromiumElement>() == *tab->ele("#h3"));

  // Elements and texts in one snapshot, in document order.
  FoundList mixed = list->eles("xpath:./div | ./div/text()", 0);
  ASSERT_EQ(mixed.size(), 24u);
  for (std::size_t i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    const Found& element = mixed[static_cast<long>(2 * i)];
    const Found& text = mixed[static_cast<long>(2 * i + 1)];
    ASSERT_TRUE(element.is_element());
    EXPECT_EQ(id_of(element), heavy[i]);
    ASSERT_EQ(text.kind(), Found::Kind::text);
    EXPECT_EQ(text.as_text(), "text " + std::to_string(i));
  }
  EXPECT_EQ(id_of(list->ele("xpath:./div | ./div/text()", 3, 0)), "h1");
  EXPECT_EQ(list->ele("xpath:./div | ./div/text()", -1, 0).as_text(), "text 11");

  auto kept = list->ele("#h5").as<automation::ChromiumElement>();
  auto read = body->ele("css:.heavy", 7).as<automation::ChromiumElement>();
  ASSERT_TRUE(kept && read);
  EXPECT_EQ(read->run_js("return this.id;").value(), "h6");
  ASSERT_TRUE(tab->get(url("/collide")));
  EXPECT_THROW(kept->attr("id"), automation::ElementLostError);
  EXPECT_THROW(kept->run_js("return this.id;"), automation::ElementLostError);
  EXPECT_THROW(read->text(), automation::ElementLostError);
}

// An element of a same-origin frame, of a cross-site frame and of a closed
// shadow root looks up its heavy matches, and walks among them, as one of
// the tab's own document does; a frame's element never read compares
// unequal once its frame is gone.
TEST_F(ExactLookups, HeavyLookupsBelowAnElementHoldInEveryContext) {
  auto tab = open_parent("/heavyframes");
  Ids heavy;
  for (int i = 0; i < 12; ++i) heavy.push_back("h" + std::to_string(i));
  Ids children = heavy;
  children.insert(children.end(), {"svg", "m", "fr"});
  for (const char* which : {"#hs", "#hc"}) {
    SCOPED_TRACE(which);
    auto frame = frame_of(tab, which);
    ASSERT_TRUE(frame);
    ASSERT_TRUE(frame->ele("#big", 1, 10));
    auto list = frame->ele("#list").as<automation::ChromiumElement>();
    ASSERT_TRUE(list);
    EXPECT_EQ(ids_of(list->eles("css:div", 0)), heavy);
    expect_every_place(*list, "xpath:./*", children, true);
    FoundList mixed = list->eles("xpath:./div | ./div/text()", 0);
    ASSERT_EQ(mixed.size(), 24u);
    EXPECT_EQ(mixed[1].as_text(), "text 0");
    EXPECT_EQ(id_of(mixed[22]), "h11");
    EXPECT_EQ(list->ele("xpath:./div | ./div/text()", -1, 0).as_text(), "text 11");
    EXPECT_EQ(id_of(list->ele("xpath:./div | ./div/text()", 3, 0)), "h1");

    auto h3 = list->ele("#h3").as<automation::ChromiumElement>();
    ASSERT_TRUE(h3);
    EXPECT_EQ(id_of(h3->parent()), "list");
    EXPECT_EQ(id_of(h3->next()), "h4");
    EXPECT_EQ(id_of(h3->prev()), "h2");
    EXPECT_EQ(id_of(h3->after()), "h4");
    EXPECT_EQ(id_of(h3->before()), "h2");
    EXPECT_EQ(h3->child("", 1, 0, false).as_text(), "text 3");
    EXPECT_EQ(id_of(list->child(4)), "h3");
    EXPECT_EQ(list->children().size(), children.size());
    EXPECT_TRUE(*h3 == *list->eles("css:div", 0)[3]);
    EXPECT_FALSE(*h3 == *list->child(5));
    EXPECT_EQ(h3->attr("data-heavy"), std::string(100000, 'w') + "3");
    EXPECT_EQ(list->ele("css:iframe")->ele("#inner", 1, 10)->text(), "inner");
  }

  auto wrap = tab->ele("#host").as<automation::ChromiumElement>()->sr()->ele("#wrap");
  ASSERT_TRUE(wrap);
  EXPECT_EQ(ids_of(wrap->eles("css:div", 0)), (Ids{"s0", "s1", "s2"}));
  EXPECT_EQ(ids_of(wrap->eles("xpath:./div", 0)), (Ids{"s0", "s1", "s2"}));
  EXPECT_EQ(id_of(wrap->ele("css:div", -1, 0)), "s2");
  EXPECT_EQ(id_of(wrap->child(2)->next()), "s2");

  auto cross = frame_of(tab, "#hc");
  auto ghost = cross->ele("#list")->ele("css:div", 2, 0).as<automation::ChromiumElement>();
  auto other = cross->ele("#light").as<automation::ChromiumElement>();
  ASSERT_TRUE(ghost && other);
  tab->run_js("document.getElementById('hc').remove();");
  EXPECT_FALSE(*ghost == *other);
  EXPECT_FALSE(*other == *ghost);
}

// Below an element, an XPath whose matches mix the document node, elements
// light and heavy, attribute values and texts gives each at its place: the
// document as an element that searches the page, the others as the snapshot
// holds them.
TEST_F(ExactLookups, AnElementsXPathMixingTheDocumentWithItsMatches) {
  auto tab = open_heavy();
  auto list = tab->ele("#list").as<automation::ChromiumElement>();
  auto light = tab->ele("#light").as<automation::ChromiumElement>();
  ASSERT_TRUE(list && light);
  // "" for the document node, "=text" for a text.
  Ids heavy = {"", "h0", "=h0"};
  for (int i = 1; i < 12; ++i) heavy.push_back("h" + std::to_string(i));
  struct Row {
    std::shared_ptr<automation::ChromiumElement> below;
    Locator loc;
    Ids items;
  };
  const std::vector<Row> rows = {
      {list, "xpath:(/ | ./div | ./div[1]/@id)", heavy},
      {light, "xpath:(/ | . | ./@id | ./text())", {"", "light", "=light", "=light"}},
  };
  auto item = [](const Found& f) -> std::string {
    if (f.kind() == Found::Kind::text) return "=" + f.as_text();
    if (!f.is_element()) return "?";
    return f->tag().empty() ? "" : id_of(f);
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(common::repr(row.loc.to_value()));
    Ids all;
    for (const Found& f : row.below->eles(row.loc, 0)) all.push_back(item(f));
    EXPECT_EQ(all, row.items);
    const int count = static_cast<int>(row.items.size());
    for (int n : {1, 2, 3, -1, -count}) {
      SCOPED_TRACE(n);
      EXPECT_EQ(item(row.below->ele(row.loc, n, 0)), row.items[n > 0 ? n - 1 : count + n]);
    }
    Found document = row.below->ele(row.loc, 1, 0);
    ASSERT_TRUE(document.is_element());
    EXPECT_EQ(document->ele("#h3")->text(), "text 3");
  }
}

// Matches whose attributes weigh just as much as a lookup's answer carries,
// and one character more: nine light nodes, the last one tipping the weight.
// Either way the lookup gives the same elements, whole, at every place.
TEST_F(ExactLookups, ListsOnEitherSideOfTheCarriedWeightGiveTheSameElements) {
  auto tab = open_parent("/collide");
  Ids ids;
  for (int i = 0; i < 10; ++i) ids.push_back("n" + std::to_string(i));
  // Each node weighs 10 ("id" "nK", "class" "e"); the last one's data-p
  // (6) brings the total to `total`.
  for (const int total : {64 * 1024, 64 * 1024 + 1}) {
    SCOPED_TRACE(total);
    const int padding = total - 10 * 10 - 6;
    tab->run_js(
        "const old = document.getElementById('edge'); if (old) old.remove();"
        "const box = document.createElement('section'); box.id = 'edge';"
        "for (let i = 0; i < 10; i++) { const d = document.createElement('div');"
        " d.id = 'n' + i; d.className = 'e'; box.appendChild(d); }"
        "box.lastChild.setAttribute('data-p', 'p'.repeat(arguments[0]));"
        "document.body.appendChild(box);",
        {ScriptArg(padding)});
    for (const Locator& loc : {Locator("css:.e"), Locator("xpath://section[@id='edge']/div")}) {
      SCOPED_TRACE(common::repr(loc.to_value()));
      FoundList found = tab->eles(loc, 0);
      EXPECT_EQ(ids_of(found), ids);
      expect_every_place(*tab, loc, ids);
      ASSERT_EQ(found.size(), ids.size());
      auto last = found.back().as<automation::ChromiumElement>();
      ASSERT_TRUE(last);
      EXPECT_EQ(last->tag(), "div");
      EXPECT_EQ(last->attr("data-p"), std::string(static_cast<std::size_t>(padding), 'p'));
      EXPECT_TRUE(*last == *tab->ele("#n9"));
      EXPECT_FALSE(*last == *found.front());
    }
  }
}

// Two threads that first need the ids of the same elements, found without
// them, at once: each element gets one id, its node's own.
TEST_F(ExactLookups, AnIdAskedForByTwoThreadsAtOnceIsTheNodesOwn) {
  auto tab = open_parent("/heavy");
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    auto elements = [&] {
      std::vector<std::shared_ptr<automation::ChromiumElement>> out;
      for (const Found& f : tab->eles("css:div.heavy", 0)) {
        out.push_back(f.as<automation::ChromiumElement>());
      }
      return out;
    };
    const auto first = elements();
    const auto again = elements();
    ASSERT_EQ(first.size(), 12u);
    ASSERT_EQ(again.size(), 12u);
    std::vector<std::int64_t> asked(first.size());
    std::vector<char> same(first.size());
    std::latch start(2);
    std::thread other([&] {
      start.arrive_and_wait();
      for (std::size_t i = 0; i < first.size(); ++i) asked[i] = first[i]->_backend_id();
    });
    start.arrive_and_wait();
    for (std::size_t i = 0; i < first.size(); ++i) same[i] = *first[i] == *again[i];
    other.join();
    for (std::size_t i = 0; i < first.size(); ++i) {
      EXPECT_TRUE(same[i]) << i;
      const Json node = tab->run_cdp("DOM.describeNode", {{"objectId", first[i]->_world_id()}});
      EXPECT_EQ(asked[i], node.at("node").at("backendNodeId").get<std::int64_t>()) << i;
      EXPECT_EQ(first[i]->_backend_id(), asked[i]);
      EXPECT_EQ(again[i]->_backend_id(), asked[i]);
      if (i > 0) {
        EXPECT_NE(asked[i], asked[i - 1]);
      }
    }
  }
}

}  // namespace
