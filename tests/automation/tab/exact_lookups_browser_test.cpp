// What a tab's and a frame's lookups give on a page built to collide with
// them: texts and attribute values that hold the selector's text, form
// controls and a media player with inner trees of their own, an open shadow
// root, a same-process and a cross-process frame, and an element put first
// by script after the page was parsed. Each lookup must give what the
// document's own querySelectorAll or ordered XPath snapshot gives, in
// document order, and `ele(loc, n)` must be `eles(loc)` at that place.
#include <chrono>
#include <string>
#include <vector>

#include "automation/elements/chromium_element.h"
#include "automation/errors.h"
#include "automation/functions/locator.h"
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

}  // namespace
