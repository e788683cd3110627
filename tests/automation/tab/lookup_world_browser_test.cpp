// Lookups on pages that work against them: pages that replace the built-ins
// a lookup could use (document.evaluate, querySelector and querySelectorAll,
// on the document and on every element), from every context a lookup starts
// in; a page that replaces a list again and again while it is looked up,
// whose renderer must keep no more nodes than the page itself holds; and the
// wait of the static lookups, which must end when the live lookup would find
// the element, and only then.
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "automation/base/locator.h"
#include "automation/elements/chromium_element.h"
#include "automation/elements/shadow_root.h"
#include "automation/errors.h"
#include "automation/tab/chromium_frame.h"
#include "tests/automation/frame_fixture.h"

namespace {

using automation::ChromiumElement;
using automation::ChromiumFrame;
using automation::Found;
using automation::FoundList;
using automation::Locator;
using Clock = std::chrono::steady_clock;

// What a page script does to the built-ins before anything else runs.
const std::map<std::string, std::string> kBends = {
    {"none", ""},
    {"evaluate",
     "document.evaluate = () => { throw new Error('no xpath here'); };"
     "Document.prototype.evaluate = document.evaluate;"
     "XPathEvaluator.prototype.evaluate = document.evaluate;"},
    {"queries",
     "document.querySelectorAll = () => [document.body];"
     "document.querySelector = () => document.body;"
     "Document.prototype.querySelectorAll = document.querySelectorAll;"
     "Document.prototype.querySelector = document.querySelector;"
     "Element.prototype.querySelectorAll = () => [];"
     "Element.prototype.querySelector = () => null;"
     "DocumentFragment.prototype.querySelectorAll = () => [];"
     "DocumentFragment.prototype.querySelector = () => null;"
     "Array.from = () => [];"},
};

std::string bend_script(const std::string& bend) {
  return "<script>" + kBends.at(bend) + "</script>";
}

// The page: paragraphs in and out of a box, an open and a closed shadow
// root, a same-process and a cross-process frame, each bent the same way.
std::string bent_page(const std::string& bend, const std::string& cross) {
  return "<html><head><title>bent</title>" + bend_script(bend) +
         "</head><body>"
         "<p id=p1 class=x>one</p>"
         "<div id=box><p id=p2>two</p><span id=s1 title=t>span two</span></div>"
         "<div id=open></div><div id=closed></div>"
         "<iframe id=same src=\"/bent-inner?bend=" +
         bend + "\"></iframe><iframe id=cross src=\"" + cross + "/bent-inner?bend=" + bend +
         "\"></iframe>"
         "<script>"
         "const html = '<p id=sp1 class=x>shadow one</p><div><p id=sp2>shadow two</p></div>';"
         "document.getElementById('open').attachShadow({mode: 'open'}).innerHTML = html;"
         "document.getElementById('closed').attachShadow({mode: 'closed'}).innerHTML = html;"
         "</script></body></html>";
}

std::string id_of(const Found& f) {
  if (!f) return "none";
  if (f.kind() != Found::Kind::element) return "value";
  return f->attr("id").value_or("?");
}

// The ids a lookup gives, or what it raised.
std::string outcome(const std::function<std::vector<std::string>()>& lookup) {
  try {
    std::string out;
    for (const auto& id : lookup()) out += id + " ";
    return out;
  } catch (const std::exception& e) {
    return std::string("raised: ") + e.what();
  }
}

// The nodes alive in the tab's renderer once everything unreachable is gone.
template <typename Tab>
long live_nodes(Tab& tab) {
  tab.run_cdp("HeapProfiler.collectGarbage");
  tab.run_cdp("HeapProfiler.collectGarbage");
  return tab.run_cdp("Memory.getDOMCounters").at("nodes").template get<long>();
}

class LookupWorld : public testing_support::FrameTest {
 protected:
  static void SetUpTestSuite() {
    FrameTest::SetUpTestSuite();
    auto& s = server_->server();
    const std::string cross = cross_url("");
    s.Get("/bent", [cross](const httplib::Request& req, httplib::Response& res) {
      res.set_content(bent_page(req.get_param_value("bend"), cross), "text/html");
    });
    s.Get("/bent-inner", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("<html><head>" + bend_script(req.get_param_value("bend")) +
                          "</head><body><p id=ip1 class=x>inner one</p>"
                          "<div><p id=ip2>inner two</p></div></body></html>",
                      "text/html");
    });
    s.Get("/list", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(
          "<html><body><p id=keep>keep</p><ul id=list></ul><script>"
          "function fill() {"
          "  let html = '';"
          "  for (let i = 0; i < 100; i++) html += '<li class=it>item ' + i + '</li>';"
          "  document.getElementById('list').innerHTML = html;"
          "}"
          "fill();"
          "</script></body></html>",
          "text/html");
    });
    s.Get("/later", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(
          "<html><body><div title=li>a div called li</div><p>one</p><p>two</p><ul></ul>"
          "<script>"
          "setTimeout(() => { document.querySelector('ul').innerHTML = '<li>late</li>'; }, 1000);"
          "</script></body></html>",
          "text/html");
    });
  }

  // The tab on the page bent by `bend`, with both frames loaded.
  std::shared_ptr<automation::ChromiumTab> open_bent(const std::string& bend) {
    auto tab = open_parent("/bent?bend=" + bend);
    EXPECT_TRUE(testing_support::eventually(
        [&] {
          return tab->run_js(
                        "return document.getElementById('same').contentDocument"
                        ".getElementById('ip2') !== null;")
                     .value() == true;
        },
        10));
    return tab;
  }

  // Every context a lookup starts from, by name, and what it finds for each
  // locator, as `ele` (the first) and as `eles` (all).
  std::map<std::string, std::string> lookups_on(
      const std::shared_ptr<automation::ChromiumTab>& tab) {
    using Search = std::function<FoundList(const Locator&)>;
    using One = std::function<Found(const Locator&)>;
    struct Context {
      std::string name;
      Search all;
      One first;
    };
    auto box = tab->ele("#box").as<ChromiumElement>();
    auto same = frame_of(tab, "#same");
    auto cross = frame_of(tab, "#cross");
    auto open = tab->ele("#open").as<ChromiumElement>()->sr();
    auto closed = tab->ele("#closed").as<ChromiumElement>()->sr();
    EXPECT_TRUE(cross->_is_diff_domain());
    std::vector<Context> contexts;
    contexts.push_back({"tab", [&](const Locator& l) { return tab->eles(l, 0); },
                        [&](const Locator& l) { return tab->ele(l, 1, 0); }});
    contexts.push_back({"element", [&](const Locator& l) { return box->eles(l, 0); },
                        [&](const Locator& l) { return box->ele(l, 1, 0); }});
    for (auto [name, frame] : {std::pair{"same frame", same}, std::pair{"cross frame", cross}}) {
      contexts.push_back({name, [frame](const Locator& l) { return frame->eles(l, 0); },
                          [frame](const Locator& l) { return frame->ele(l, 1, 0); }});
    }
    for (auto [name, root] : {std::pair{"open root", open}, std::pair{"closed root", closed}}) {
      contexts.push_back({name, [root](const Locator& l) { return root->eles(l, 0); },
                          [root](const Locator& l) { return root->ele(l, 1, 0); }});
    }
    const std::vector<Locator> locators = {
        "xpath://p", "tag:p",    "#p2",
        "#ip2",      "@class=x", "text:two",
        ".x",        "css:p",    Locator::Pair{"css selector", "div p"},
        "css:p.x"};
    std::map<std::string, std::string> out;
    for (const Context& c : contexts) {
      for (const Locator& loc : locators) {
        const std::string key = c.name + " " + common::repr(loc.to_value());
        out[key + " eles"] = outcome([&] {
          std::vector<std::string> ids;
          for (const Found& f : c.all(loc)) ids.push_back(id_of(f));
          return ids;
        });
        out[key + " ele"] = outcome([&] { return std::vector<std::string>{id_of(c.first(loc))}; });
      }
    }
    return out;
  }
};

TEST_F(LookupWorld, PagesThatReplaceTheQueryFunctionsChangeNoLookup) {
  const auto untouched = lookups_on(open_bent("none"));
  // The table finds something in every context, so that equal answers mean
  // something.
  for (const std::string context :
       {"tab", "element", "same frame", "cross frame", "open root", "closed root"}) {
    EXPECT_NE(untouched.at(context + " 'css:p' eles"), "") << context;
    EXPECT_NE(untouched.at(context + " 'xpath://p' eles"), "") << context;
  }
  EXPECT_EQ(untouched.at("tab 'xpath://p' eles"), "p1 p2 ");
  EXPECT_EQ(untouched.at("closed root 'css:p' eles"), "sp1 sp2 ");
  for (const std::string bend : {"evaluate", "queries"}) {
    SCOPED_TRACE(bend);
    tab_->close();
    tab_.reset();
    const auto bent = lookups_on(open_bent(bend));
    for (const auto& [key, want] : untouched) EXPECT_EQ(bent.at(key), want) << key;
  }
}

// A script's answer is let go of once read: a list, a record or a list
// inside one no longer keeps the nodes it holds alive in the page.
TEST_F(LookupWorld, ScriptAnswersLeaveNoNodeAliveThatNoElementHolds) {
  auto tab = open_parent("/list");
  auto nodes = [&] { return live_nodes(*tab); };
  const long page_alone = nodes();
  for (int i = 0; i < 100; ++i) {
    auto list = tab->run_js("return Array.from({length: 20}, () => document.createElement('p'));");
    ASSERT_EQ(list.items().size(), 20u);
    tab->run_js("return {held: Array.from({length: 20}, () => document.createElement('p'))};");
    auto nested =
        tab->run_js("return [[document.createElement('p')], {n: document.createElement('p')}];");
    ASSERT_EQ(nested.items().size(), 2u);
  }
  // Some 4,200 nodes were made; the page alone holds a few hundred.
  const long after = nodes();
  EXPECT_LE(after, page_alone + page_alone / 10) << "the page alone held " << page_alone;
  // What a script gave and the caller still holds keeps working.
  auto kept = tab->run_js("return [document.getElementById('keep')];");
  ASSERT_EQ(kept.items().size(), 1u);
  nodes();
  auto element = kept.items()[0].object();
  ASSERT_TRUE(element);
  EXPECT_EQ(std::dynamic_pointer_cast<ChromiumElement>(element)->text(), "keep");
}

TEST_F(LookupWorld, LookupsLeaveNoNodeAliveThatNoElementHolds) {
  auto tab = open_parent("/list");
  auto nodes = [&] { return live_nodes(*tab); };
  // What the caller holds throughout: an element that stays in the page, and
  // a list whose items the page replaces at once, one of which ran a script.
  Found keep = tab->ele("#keep");
  FoundList held = tab->eles("css:li.it");
  ASSERT_EQ(held.size(), 100u);
  EXPECT_EQ(held[7].as<ChromiumElement>()->run_js("return this.textContent;").value(), "item 7");
  tab->run_js("fill();");
  const long page_alone = nodes();

  FoundList last;
  for (int i = 0; i < 1000; ++i) {
    if (i % 10 == 0) tab->run_js("fill();");
    last = tab->eles("css:li.it");
    ASSERT_EQ(last.size(), 100u);
  }
  const long after = nodes();
  EXPECT_LE(after, page_alone + page_alone / 10) << "the page alone held " << page_alone;

  EXPECT_EQ(keep->text(), "keep");
  EXPECT_EQ(held[0]->text(), "item 0");
  EXPECT_EQ(held[7].as<ChromiumElement>()->run_js("return this.textContent;").value(), "item 7");
  EXPECT_EQ(last[99]->text(), "item 99");
  EXPECT_EQ(last[99]->attr("class"), "it");
}

TEST_F(LookupWorld, StaticLookupsWaitForWhatTheLiveLookupFinds) {
  auto tab = open_parent("/later");
  // A div whose title is "li" is no li: the wait goes on until one comes.
  auto start = Clock::now();
  FoundList late = tab->s_eles("css:li", 3);
  EXPECT_GE(testing_support::seconds_since(start), 0.8);
  ASSERT_EQ(late.size(), 1u);
  EXPECT_EQ(late[0]->text(), "late");
  EXPECT_EQ(tab->s_ele("tag:li", 1, 3)->text(), "late");

  // A selector only the library knows is waited for by its own reading.
  struct Row {
    Locator loc;
    std::vector<std::string> texts;
  };
  const std::vector<Row> rows = {
      {"css:p:contains('two')", {"two"}},
      {"css:p", {"one", "two"}},
      {"css:li:contains('late')", {"late"}},
      {"css:p:contains('three')", {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(common::repr(r.loc.to_value()));
    std::vector<std::string> texts;
    for (const Found& f : tab->s_eles(r.loc, 0.5)) texts.push_back(f->text().value_or(""));
    EXPECT_EQ(texts, r.texts);
    EXPECT_EQ(tab->wait().eles_loaded({r.loc}, 0.5), !r.texts.empty());
  }
}

}  // namespace
