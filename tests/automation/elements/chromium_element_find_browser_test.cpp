// Searches below browser elements against a real headless Chromium: the
// locator forms from an element, index rules, XPath values, errors, frames,
// caller texts that must stay data, relative navigation, units, static copies
// and the test of elements in hand against condition records.
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "automation/elements/chromium_element.h"
#include "automation/elements/none_element.h"
#include "automation/elements/session_element.h"
#include "automation/errors.h"
#include "automation/functions/settings.h"
#include "automation/tab/chromium_frame.h"
#include "common/errors.h"
#include "tests/automation/chromium_base_fixture.h"
#include "tests/automation/functions/locator_rows.h"

namespace {

using automation::ChromiumElement;
using automation::ChromiumElementsList;
using automation::Found;
using automation::FoundList;
using automation::Locator;
using automation::Lookup;
using automation::Settings;
using testing_support::TabTest;
using Clock = std::chrono::steady_clock;

const std::filesystem::path kData = std::filesystem::path(REELHARBOR_TEST_DATA_DIR) / "locator";

const std::string kPage = std::string(R"html(<html><head><title>below</title>
<style>#gen::before { content: "pre"; } #gen::after { content: "post"; }
.up { text-transform: uppercase; }</style></head><body>
<div id="root">
<div id="list" title="x'y">lead<p id="p1" class="p" data-e="">one</p><p id="p2" class="p" data-e="v">two</p><p id="p3" class="p">three</p><!--note--></div>
<div id="quotes">
<span id="q1">it's</span><span id="q2" title='");(window.pwned=1);//'>say "hi"</span>
<span id="q3">back\slash</span><span id="q4">back\'q</span>
<span id="q5">line
feed</span><span id="q6">sep)html") +
                          "\u2028" +
                          R"html(here</span>
<span id="q7">\',(window.pwned=1),null,9,null);//</span><i id="a.b">dotted</i>
</div>
<div id="empty"></div>
<section id="sec"><div id="d1"><div id="d2"><em id="deep">deep</em></div></div></section>
<p id="up" class="up" title="t">abc</p>
<u>bare</u>
<svg id="svg"></svg>
<p id="gen">mid</p>
<p id="plainp">plain</p>
<select id="sel"><option>o</option></select>
<iframe id="fr" srcdoc="<p id=inner>inner</p>"></iframe>
</div>
</body></html>)html";

class BelowTest : public TabTest {
 protected:
  static void SetUpTestSuite() {
    TabTest::SetUpTestSuite();
    server_->serve_folder(kData, "/locator");
    server_->server().Get("/below", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kPage, "text/html; charset=utf-8");
    });
  }

  void SetUp() override { Settings::set_language("en"); }
  void TearDown() override {
    Settings::set_language(std::nullopt);
    Settings::set_raise_when_ele_not_found(false);
    TabTest::TearDown();
  }

  std::shared_ptr<testing_support::TestTab> open(const std::string& path = "/below") {
    auto tab = open_tab();
    EXPECT_TRUE(tab->get(url(path)));
    return tab;
  }

  static std::shared_ptr<ChromiumElement> el(const Found& f) {
    auto e = f.as<ChromiumElement>();
    EXPECT_TRUE(e) << "not a browser element";
    return e;
  }

  // The id of an element item, "<tag>" for one without an id.
  static std::string id_of(const Found& item) {
    // A frame element is found as its frame object.
    if (auto frame = item.as<automation::ChromiumFrame>())
      return id_of(Found::element(frame->frame_ele()));
    auto e = item.as<ChromiumElement>();
    if (!e) return "text:" + item.as_text();
    const common::Value attrs = e->attrs();
    const common::Value* id = attrs.find(common::Value("id"));
    return id ? id->as_text() : "<" + e->tag() + ">";
  }

  static std::vector<std::string> ids(const FoundList& list) {
    std::vector<std::string> out;
    for (const Found& item : list) out.push_back(id_of(item));
    return out;
  }

  static double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
  }
};

TEST_F(BelowTest, TheLocatorFormsFindTheirElementsBelowTheRoot) {
  auto tab = open("/locator/page.html");
  auto root = el(tab->ele("tag:html"));
  // Searched from the root element, the root itself is no match.
  std::vector<std::string> every = ids(root->eles("xpath:.//*", 0));
  for (const auto& row : locator_rows::xpath_mode_rows()) {
    SCOPED_TRACE(common::repr(row.loc.to_value()));
    std::vector<std::string> want;
    if (row.ids == locator_rows::Ids{"*"}) {
      want = every;
    } else {
      for (const auto& id : row.ids) {
        if (id != "root") want.push_back(id);
      }
    }
    EXPECT_EQ(ids(root->eles(row.loc, 0)), want);
  }
}

TEST_F(BelowTest, IndexesCountFromEitherEndInBothSearches) {
  auto tab = open();
  auto list = el(tab->ele("#list"));
  struct Row {
    int index;
    const char* id;  // nullptr: not found
  };
  const Row rows[] = {{1, "p1"}, {2, "p2"},    {-1, "p3"},   {-2, "p2"},
                      {0, "p3"}, {4, nullptr}, {-4, nullptr}};
  for (const char* locator : {".p", "css:.p"}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(locator) + " " + std::to_string(row.index));
      auto start = Clock::now();
      Found f = list->ele(locator, row.index, row.id ? 0 : 0.3);
      if (row.id) {
        EXPECT_EQ(id_of(f), row.id);
      } else {
        ASSERT_TRUE(f.as<automation::NoneElement>());
        EXPECT_EQ(f.method(), "ele()");
        EXPECT_EQ(f.args().find("index")->as_int(), row.index);
        EXPECT_GE(since(start), 0.3);
      }
    }
    // All matches, in document order, owned by the tab; none at the deadline.
    FoundList all = list->eles(locator, 0);
    EXPECT_EQ(ids(all), (std::vector<std::string>{"p1", "p2", "p3"}));
    EXPECT_EQ(all.owner(), tab);
    auto start = Clock::now();
    FoundList none = list->eles(std::string(locator) + "x", 0.3);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(none.owner(), tab);
    EXPECT_GE(since(start), 0.3);
  }
  // The call form is `ele`; an XPath from "/" starts at the element.
  EXPECT_EQ(id_of((*list)("xpath://p", 2)), "p2");
  EXPECT_FALSE(list->ele("xpath://section", 1, 0));
  EXPECT_EQ(id_of(list->ele("css:>p")), "p1");
  EXPECT_EQ(list->child_count(), 3);
  EXPECT_EQ(el(tab->ele("#empty"))->child_count(), 0);
}

TEST_F(BelowTest, XPathValuesComeBackAsTextsAndNumbers) {
  auto tab = open();
  auto list = el(tab->ele("#list"));
  Found lead = list->ele("xpath:./text()");
  ASSERT_EQ(lead.kind(), Found::Kind::text);
  EXPECT_EQ(lead.as_text(), "lead");
  EXPECT_EQ(list->ele("xpath:.//comment()").as_text(), "note");
  EXPECT_EQ(list->ele("xpath:.//p/@data-e", 2).as_text(), "v");
  // An empty attribute value stays an item of a list...
  FoundList values = list->eles("xpath:.//p/@data-e", 0);
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0].as_text(), "");
  EXPECT_EQ(values[1].as_text(), "v");
  // ...and, asked for alone, is no match at once, like a count of 0.
  for (const char* nothing : {"xpath:.//p/@data-e", "xpath:count(.//b)"}) {
    SCOPED_TRACE(nothing);
    auto start = Clock::now();
    EXPECT_TRUE(list->ele(nothing, 1, 5).as<automation::NoneElement>());
    EXPECT_LT(since(start), 3);
  }
  auto start = Clock::now();
  Lookup zero = list->_ele("xpath:count(.//b)", {.timeout = 5, .index = std::nullopt});
  EXPECT_TRUE(std::get<FoundList>(zero).empty());
  EXPECT_LT(since(start), 3);
  // A value that is no node set is a number, for all matches too.
  Found count = list->ele("xpath:count(.//p)");
  ASSERT_EQ(count.kind(), Found::Kind::number);
  EXPECT_EQ(count.as_number(), 3);
  Lookup counted = list->_ele("xpath:count(.//p)", {.index = std::nullopt});
  ASSERT_TRUE(std::holds_alternative<Found>(counted));
  EXPECT_EQ(std::get<Found>(counted).as_number(), 3);
  // A text value read as a number is no number.
  Found text_value = list->ele("xpath:string(./p)");
  ASSERT_EQ(text_value.kind(), Found::Kind::number);
  EXPECT_TRUE(std::isnan(text_value.as_number()));
}

TEST_F(BelowTest, BadExpressionsFailAtTheFirstAttempt) {
  auto tab = open();
  auto list = el(tab->ele("#list"));
  const std::string path = list->css_path();
  struct Row {
    const char* locator;
    std::string message;
  };
  const Row rows[] = {
      {"xpath://p[", "\nInvalid xpath statement: .//p[\nVersion: 4.1.1.2"},
      {"css:p[", "\nInvalid css selector statement: p[\nVersion: 4.1.1.2"},
      {"css:>p[", "\nInvalid css selector statement: " + path + ">p[\nVersion: 4.1.1.2"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.locator);
    auto start = Clock::now();
    try {
      list->ele(row.locator, 1, 5);
      ADD_FAILURE() << "no error";
    } catch (const automation::LocatorError& e) {
      EXPECT_EQ(std::string(e.what()), row.message);
    }
    EXPECT_LT(since(start), 3);
  }
  // An element object given to the search itself is no locator.
  EXPECT_THROW(list->_find_elements(Locator(std::shared_ptr<automation::BaseParser>(list)), 0),
               automation::LocatorError);
}

TEST_F(BelowTest, AFrameElementIsSearchedInItsDocumentUnlessRelative) {
  auto tab = open();
  // The lookup gives the frame object; its frame element is an element.
  auto frame_object = tab->ele("#fr").as<automation::ChromiumFrame>();
  ASSERT_TRUE(frame_object);
  auto frame = frame_object->frame_ele();
  EXPECT_EQ(id_of(frame->ele("tag:p")), "inner");
  EXPECT_EQ(id_of(frame->ele("css:p")), "inner");
  // Relative, the search starts at the frame element, which has no children.
  Lookup relative = frame->_ele("tag:p", {.timeout = 0, .raise_err = false, .relative = true});
  EXPECT_FALSE(std::get<Found>(relative));
  EXPECT_FALSE(frame->child("", 1, 0));
}

TEST_F(BelowTest, AnElementOfAReloadedPageRaisesTheCommandsError) {
  auto tab = open();
  auto list = el(tab->ele("#list"));
  ASSERT_TRUE(tab->get(url("/below")));
  auto start = Clock::now();
  try {
    list->ele("tag:p", 1, 5);
    ADD_FAILURE() << "no error";
  } catch (const automation::ElementLostError&) {
  } catch (const automation::ContextLostError&) {
  }
  EXPECT_LT(since(start), 3);
}

TEST_F(BelowTest, CallerTextsStayData) {
  auto tab = open();
  auto root = el(tab->ele("#root"));
  struct Row {
    std::string locator;
    std::vector<std::string> ids;
  };
  const Row rows[] = {
      {"text:it's", {"q1"}},
      {R"(text:say "hi")", {"q2"}},
      {R"(text:back\slash)", {"q3"}},
      {R"(text:back\'q)", {"q4"}},
      {"text:line\nfeed", {"q5"}},
      {"text:sep\u2028here", {"q6"}},
      {R"(text:\',(window.pwned=1),null,9,null);//)", {"q7"}},
      {"@title=x'y", {"list"}},
      {R"(css:[title="x'y"])", {"list"}},
      {R"(css:[title='");(window.pwned=1);//'])", {"q2"}},
      {R"(css:#a\.b)", {"a.b"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.locator);
    EXPECT_EQ(ids(root->eles(row.locator, 0)), row.ids);
  }
  EXPECT_EQ(tab->run_js("return typeof window.pwned;").value(), "undefined");
}

TEST_F(BelowTest, RelativeNavigationFromAnElement) {
  auto tab = open();
  auto deep = el(tab->ele("#deep"));
  EXPECT_EQ(id_of(deep->parent()), "d2");
  EXPECT_EQ(id_of(deep->parent(2)), "d1");
  EXPECT_EQ(id_of(deep->parent("tag:div", 2)), "d1");
  EXPECT_EQ(id_of(deep->parent("css:div")), "d2");
  EXPECT_THROW(deep->parent("css:div::before"), automation::LocatorError);
  // No ancestor there: the placeholder without waiting, never an error.
  Settings::set_raise_when_ele_not_found(true);
  auto html = el(tab->ele("tag:html"));
  auto start = Clock::now();
  Found up = html->parent();
  ASSERT_TRUE(up.as<automation::NoneElement>());
  EXPECT_EQ(up.method(), "parent()");
  // Through a lookup result as well.
  EXPECT_FALSE(tab->ele("tag:html")->parent());
  EXPECT_LT(since(start), 3);
  Settings::set_raise_when_ele_not_found(false);

  auto list = el(tab->ele("#list"));
  EXPECT_EQ(id_of(list->child(2)), "p2");
  EXPECT_EQ(id_of(list->child("tag:p", 3)), "p3");
  EXPECT_EQ(list->child("", 1, 0, false).as_text(), "lead");
  ChromiumElementsList kids = list->children();
  EXPECT_EQ(ids(kids), (std::vector<std::string>{"p1", "p2", "p3"}));
  EXPECT_EQ(kids.owner(), tab);
  auto p2 = el(list->child(2));
  EXPECT_EQ(ids(p2->prevs()), std::vector<std::string>{"p1"});
  EXPECT_EQ(ids(p2->nexts()), std::vector<std::string>{"p3"});
  EXPECT_EQ(id_of(p2->prev()), "p1");
  EXPECT_EQ(id_of(p2->before("tag:p")), "p1");
  EXPECT_EQ(id_of(p2->after("tag:p")), "p3");

  auto p3 = el(list->child(3));
  Found next = p3->next("", 1, 0);
  ASSERT_TRUE(next.as<automation::NoneElement>());
  EXPECT_EQ(next.method(), "next()");
  Settings::set_raise_when_ele_not_found(true);
  EXPECT_THROW(p3->next("", 1, 0), automation::ElementNotFoundError);
  Settings::set_raise_when_ele_not_found(false);

  ChromiumElementsList none = el(tab->ele("#empty"))->children("", 0);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none.owner(), tab);
}

TEST_F(BelowTest, UnitsAreMadeOnceAndPseudoContentIsReadEachTime) {
  auto tab = open();
  auto gen = el(tab->ele("#gen"));
  // Threads asking at once all get the one unit.
  std::vector<automation::Pseudo*> seen(4);
  {
    std::vector<std::jthread> threads;
    for (auto& slot : seen) threads.emplace_back([&] { slot = &gen->pseudo(); });
  }
  for (auto* unit : seen) EXPECT_EQ(unit, &gen->pseudo());
  EXPECT_EQ(gen->pseudo().before(), "\"pre\"");
  EXPECT_EQ(gen->pseudo().after(), "\"post\"");
  gen->run_js("this.id = 'other';");
  EXPECT_EQ(gen->pseudo().before(), "none");
  auto plain = el(tab->ele("#plainp"));
  EXPECT_EQ(plain->pseudo().before(), "none");
  EXPECT_EQ(plain->pseudo().after(), "none");

  auto div = el(tab->ele("#list"));
  EXPECT_EQ(div->select(), nullptr);
  EXPECT_EQ(div->select(), nullptr);
}

TEST_F(BelowTest, StaticCopiesWaitForALiveMatch) {
  auto tab = open();
  auto list = el(tab->ele("#list"));
  Found two = list->s_ele(".p", 2);
  ASSERT_TRUE(two.as<automation::SessionElement>());
  EXPECT_EQ(two->text().value_or(""), "two");
  Found self = list->s_ele();
  ASSERT_TRUE(self.as<automation::SessionElement>());
  EXPECT_EQ(self->attr("id").value_or(""), "list");

  auto start = Clock::now();
  Found missing = list->s_ele("#nothing", 1, 0.3);
  EXPECT_GE(since(start), 0.3);
  ASSERT_TRUE(missing.as<automation::NoneElement>());
  EXPECT_EQ(missing.method(), "s_ele()");
  EXPECT_EQ(common::repr(missing.args()), "{'locator': '#nothing', 'index': 1}");

  FoundList copies = list->s_eles(".p");
  ASSERT_EQ(copies.size(), 3u);
  EXPECT_TRUE(copies[2].as<automation::SessionElement>());
  EXPECT_EQ(copies[2]->text().value_or(""), "three");
  FoundList no_copies = list->s_eles(".none", 0.3);
  EXPECT_TRUE(no_copies.empty());
  EXPECT_EQ(no_copies.owner(), nullptr);
  Settings::set_raise_when_ele_not_found(true);
  EXPECT_TRUE(list->s_eles(".none", 0).empty());
  EXPECT_THROW(list->s_ele(".none", 1, 0), automation::ElementNotFoundError);
}

TEST_F(BelowTest, ElementsInHandMeetConditionRecords) {
  auto tab = open();
  // "up": class "up", title "t", text "abc" shown upper-cased (raw_text
  // "ABC"); "bare": no attributes; "empty": no text.
  auto up = el(tab->ele("#up"));
  auto bare = el(tab->ele("tag:u"));
  auto empty = el(tab->ele("#empty"));
  struct Row {
    const char* locator;
    std::shared_ptr<ChromiumElement> ele;
    bool meets;
  };
  const Row rows[] = {
      {"text=ABC", up, true},
      {"text=abc", up, false},
      {"@|text()=abc@|id=zz", up, true},
      {"@|text()=ABC@|id=zz", up, false},
      {"tag:P", up, true},
      {"@tag()=P", up, false},
      {"@tag()^p", up, true},
      {"@tag()^", up, false},
      {"@tag()", up, false},
      {"@class", up, true},
      {"@data-zz", up, false},
      {"@!data-zz", up, true},
      {"@!class", up, false},
      {"@|data-zz@|title", up, true},
      {"@title=", bare, true},
      {"@title:", bare, true},
      {"@title=t", bare, false},
      {"@!title=t", bare, true},
      {"@=x", up, false},
      {"@=x", bare, true},
      {"@|=x@|id=zz", bare, true},
      {"@|=x@|id=zz", up, false},
      {"@@class=up@@id=zz", up, false},
      {"@|class=zz@|id=up", up, true},
      {"@@tx()", up, true},
      {"@@tx()", empty, false},
      {"@@title^t@@class$p", up, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.locator);
    EXPECT_EQ(automation::_check_ele(*row.ele, automation::locator_to_tuple(row.locator)),
              row.meets);
  }
  EXPECT_TRUE(automation::_check_ele(*up, {.and_ = true, .args = {}}));
  EXPECT_FALSE(automation::_check_ele(*up, {.and_ = false, .args = {}}));
  // An element whose text reads as none cannot be searched for a part.
  auto svg = el(tab->ele("#svg"));
  EXPECT_FALSE(automation::_check_ele(*svg, automation::locator_to_tuple("text=x")));
  EXPECT_THROW(automation::_check_ele(*svg, automation::locator_to_tuple("text:x")),
               common::TypeError);
}

}  // namespace
