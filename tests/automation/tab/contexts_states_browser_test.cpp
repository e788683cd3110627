// The map of calls across contexts and page states: every context a call can
// start in (the tab, an element, a frame of the same origin, a frame of
// another origin on the same site, which shares the tab's process, a frame
// of another site, an open and a closed shadow root, a frame inside a shadow
// root) against every page state that can break a call (a dialog open, a
// built-in the library relies on replaced or removed). Each cell opens the
// page of its state and runs the calls that state can break in its context;
// each gives the untouched page's answer, or raises the named error within
// a second.
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "automation/elements/chromium_element.h"
#include "automation/elements/shadow_root.h"
#include "automation/errors.h"
#include "automation/tab/chromium_frame.h"
#include "tests/automation/frame_fixture.h"
#include "tests/support/work_dir.h"

namespace {

using automation::ChromiumBase;
using automation::ChromiumElement;
using automation::ChromiumFrame;
using automation::Found;
using automation::JsResult;
using Clock = std::chrono::steady_clock;

// What each context's document holds.
constexpr const char* kContent =
    "<p id=t title=tt>text here</p><button id=b onclick=confirm(1)>go</button>"
    "<div id=box><span class=item>1</span><span class=item>2</span></div>"
    "<button id=k data-n=0 onclick=this.dataset.n++>k</button>"
    "<input type=checkbox id=c><input id=i><input type=file id=f>";

// What a state's page script does before anything else runs.
const std::map<std::string, std::string> kStates = {
    {"untouched", ""},
    {"dialog", ""},
    // Dialogs that the library answers itself, opening one after another in
    // the tab's document while the context is read.
    {"dialogs answered", ""},
    // The same, opened by the frame's own document: alerts, confirms and
    // prompts in turn.
    {"own dialogs answered", ""},
    {"stringify-throws", "JSON.stringify = () => { throw new Error('no text'); };"},
    {"json-gone", "delete window.JSON;"},
    {"navigated", ""},
    {"reloaded", ""},
    {"removed", ""},
    // The frame element moved elsewhere in its document, which loads the
    // frame anew.
    {"moved", ""},
    // Every built-in an element's own calls could use, bent.
    {"built-ins bent",
     "Array.prototype[Symbol.iterator] = function* () {};"
     "NodeList.prototype[Symbol.iterator] = function* () {};"
     "Object.defineProperty(Document.prototype, 'activeElement', {get() { return null; }});"
     "Object.defineProperty(ShadowRoot.prototype, 'activeElement', {get() { return null; }});"
     "Node.prototype.contains = () => false;"
     "HTMLElement.prototype.click = () => {};"
     "HTMLElement.prototype.focus = () => {};"
     "Element.prototype.scrollIntoViewIfNeeded = () => {};"
     "Element.prototype.scrollIntoView = () => {};"
     "window.getComputedStyle = () => ({getPropertyValue: () => 'bent'});"
     "Object.defineProperty(HTMLElement.prototype, 'innerText', {get() { return 'bent'; }});"
     // What a lookup weighs its matches with, and what it answers them in.
     "Element.prototype.getAttributeNames = () => { throw new Error('bent'); };"
     "Element.prototype.getAttribute = () => { throw new Error('bent'); };"
     "Array.prototype.push = () => { throw new Error('bent'); };"
     "Array.prototype.map = () => { throw new Error('bent'); };"
     "Object.defineProperty = () => { throw new Error('bent'); };"},
};

std::string head(const std::string& state) {
  return "<head><title>" + state + "</title><script>" + kStates.at(state) + "</script></head>";
}

// A heavy document gives each of its elements (and those of its open shadow
// root) an attribute too large for a lookup's answer to carry: its lookups
// answer with the nodes alone. Run after everything else the page makes.
std::string weigh(const std::string& weight) {
  if (weight != "heavy") return "";
  return "<script>{const w = 'w'.repeat(70000);"
         "const mark = (all) => { for (let i = 0; i < all.length; i++) "
         "all[i].setAttribute('data-w', "
         "w); };"
         "mark(document.getElementsByTagName('*'));"
         "const open = document.getElementById('open');"
         "if (open && open.shadowRoot) mark(open.shadowRoot.querySelectorAll('*'));}</script>";
}

// One context of a cell: where its lookups and scripts start, and how its
// dialog is seen and answered.
struct Context {
  std::function<Found(const std::string&)> ele;
  std::function<std::size_t(const std::string&)> count;
  std::function<JsResult(const std::string&)> run_js;
  std::function<std::string()> html;
  std::shared_ptr<ChromiumBase> page;  // the tab or frame whose document it is
};

class ContextsStates
    : public testing_support::FrameTest,
      public ::testing::WithParamInterface<std::tuple<std::string, std::string, std::string>> {
 protected:
  static void SetUpTestSuite() {
    FrameTest::SetUpTestSuite();
    other_ = new testing_support::HttpServer;
    auto inner = [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("<html>" + head(req.get_param_value("state")) + "<body>" + kContent +
                          weigh(req.get_param_value("weight")) + "</body></html>",
                      "text/html");
    };
    server_->server().Get("/inner", inner);
    other_->server().Get("/inner", inner);
    const std::string site = other_->url("/inner");
    const std::string cross = cross_url("/inner");
    server_->server().Get(
        "/states", [site, cross](const httplib::Request& req, httplib::Response& res) {
          const std::string state = req.get_param_value("state");
          const std::string weight = req.get_param_value("weight");
          const std::string q = "?state=" + state + "&weight=" + weight;
          res.set_content(
              "<html>" + head(state) + "<body>" + kContent +
                  "<div id=open></div><div id=closed></div><div id=holder></div>"
                  "<iframe id=same src=\"/inner" +
                  q + "\"></iframe><iframe id=site src=\"" + site + q +
                  "\"></iframe><iframe id=cross src=\"" + cross + q +
                  "\"></iframe><script>"
                  "const c = '" +
                  kContent +
                  "';"
                  "document.getElementById('open').attachShadow({mode: 'open'}).innerHTML = c;"
                  "document.getElementById('closed').attachShadow({mode: 'closed'}).innerHTML = c;"
                  "document.getElementById('holder').attachShadow({mode: 'open'}).innerHTML ="
                  " '<iframe id=shadowed src=\"/inner" +
                  q +
                  "\"></iframe>';"
                  "</script>" +
                  weigh(weight) + "</body></html>",
              "text/html");
        });
  }

  static void TearDownTestSuite() {
    delete other_;
    other_ = nullptr;
    FrameTest::TearDownTestSuite();
  }

  void SetUp() override { watchdog_ = std::make_unique<testing_support::Watchdog>(60); }
  void TearDown() override {
    watchdog_.reset();
    if (tab_) tab_->close();
  }

  static Context of_frame(const std::shared_ptr<ChromiumFrame>& frame) {
    return {[frame](const std::string& loc) { return frame->ele(loc); },
            [frame](const std::string& loc) { return frame->eles(loc).size(); },
            [frame](const std::string& js) { return frame->run_js(js); },
            [frame] { return frame->html(); }, frame};
  }

  template <class E>
  static Context of_element(const std::shared_ptr<E>& e, std::shared_ptr<ChromiumBase> page) {
    return {[e](const std::string& loc) { return e->ele(loc); },
            [e](const std::string& loc) { return e->eles(loc).size(); },
            [e](const std::string& js) { return e->run_js(js); }, [e] { return e->html(); },
            std::move(page)};
  }

  Context context(const std::string& name) {
    auto tab = std::static_pointer_cast<ChromiumBase>(tab_);
    if (name == "tab") {
      return {[tab](const std::string& loc) { return tab->ele(loc); },
              [tab](const std::string& loc) { return tab->eles(loc).size(); },
              [tab](const std::string& js) { return tab->run_js(js); },
              [tab] { return tab->html(); }, tab};
    }
    if (name == "element") return of_element(tab->ele("css:body").as<ChromiumElement>(), tab);
    if (name == "open root" || name == "closed root") {
      auto host = tab->ele(name == "open root" ? "#open" : "#closed").as<ChromiumElement>();
      return of_element(host->sr(), tab);
    }
    if (name == "frame in a shadow root") {
      auto root = tab->ele("#holder").as<ChromiumElement>()->sr();
      auto frame = root->ele("#shadowed").as<ChromiumFrame>();
      if (!frame) throw std::runtime_error("no frame object in the shadow root");
      frame->wait().doc_loaded();
      return of_frame(frame);
    }
    auto frame = tab->get_frame("#" + name).as<ChromiumFrame>();
    if (!frame) throw std::runtime_error("no frame object for #" + name);
    frame->wait().doc_loaded();
    return of_frame(frame);
  }

  static inline testing_support::HttpServer* other_ = nullptr;
};

// Runs `call`, which must raise E, within a second.
template <class E>
void raises_at_once(const char* what, const std::function<void()>& call) {
  const auto start = Clock::now();
  EXPECT_THROW(call(), E) << what;
  EXPECT_LT(testing_support::seconds_since(start), 1.0) << what;
}

TEST_P(ContextsStates, Cell) {
  const auto& [where, state, weight] = GetParam();
  open_parent("/states?state=" + state + "&weight=" + weight);
  // Set before the context is made: a frame takes the tab's setting.
  if (state == "dialogs answered" || state == "own dialogs answered") {
    tab_->set().auto_handle_alert(true, true);
  }
  Context ctx = context(where);

  if (state == "untouched") {
    // Every lookup path of the context finds what its own document holds.
    EXPECT_EQ(ctx.ele("#t")->text(), "text here");
    EXPECT_EQ(ctx.ele("xpath://p[@id='t']")->attr("title"), "tt");
    EXPECT_EQ(ctx.count(".item"), 2u);
    EXPECT_EQ(ctx.count("xpath://span[@class='item']"), 2u);
    EXPECT_EQ(ctx.run_js("return {a: 1};").value(), Json({{"a", 1}}));
    // One node found by two paths is one element.
    auto t = ctx.ele("#t").as<ChromiumElement>();
    ASSERT_TRUE(t);
    EXPECT_TRUE(*t == *ctx.ele("xpath://p[@id='t']"));
    EXPECT_FALSE(*t == *ctx.ele("#k"));
    if (where == "same" || where == "site" || where == "cross") {
      // The frame element found in the tab leads into the same document.
      EXPECT_EQ(tab_->ele("#" + where)->ele("#t")->text(), "text here");
    }
    return;
  }

  if (state == "stringify-throws" || state == "json-gone") {
    // The object cannot be read back: the call raises, once, and the page
    // still answers everything else.
    raises_at_once<std::runtime_error>("page script", [&] { ctx.run_js("return {a: 1};"); });
    Found held = ctx.ele("#t");
    auto element = held.as<ChromiumElement>();
    ASSERT_TRUE(element);
    raises_at_once<std::runtime_error>("element script",
                                       [&] { element->run_js("return {a: 1};"); });
    EXPECT_EQ(ctx.run_js("return 'text';").value(), "text");
    EXPECT_EQ(held->text(), "text here");
    return;
  }

  if (state == "built-ins bent") {
    auto t = ctx.ele("#t").as<ChromiumElement>();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->raw_text(), "text here");
    EXPECT_EQ(t->style("display"), "block");
    auto k = ctx.ele("#k").as<ChromiumElement>();
    EXPECT_TRUE(k->states().is_displayed());
    EXPECT_TRUE(k->states().is_clickable());
    EXPECT_TRUE(k->click()());
    EXPECT_EQ(k->attr("data-n"), "1");
    EXPECT_TRUE(k->click()(true));
    EXPECT_EQ(k->attr("data-n"), "2");
    auto c = ctx.ele("#c").as<ChromiumElement>();
    c->check();
    EXPECT_EQ(c->states().is_checked(), true);
    auto i = ctx.ele("#i").as<ChromiumElement>();
    i->input("typed");
    EXPECT_EQ(i->value(), "typed");
    i->clear();
    EXPECT_EQ(i->value(), "");
    return;
  }

  if (state == "navigated" || state == "reloaded" || state == "removed") {
    auto held = ctx.ele("#t").as<ChromiumElement>();
    ASSERT_TRUE(held);
    // Read once before: what the element caches must not answer later.
    EXPECT_EQ(held->text(), "text here");
    EXPECT_GT(held->rect().size().x, 0);
    // Never read before: nothing of it is known beyond what its lookup gave.
    auto lazy = ctx.ele("#k").as<ChromiumElement>();
    auto lazy_input = ctx.ele("#i").as<ChromiumElement>();
    auto lazy_file = ctx.ele("#f").as<ChromiumElement>();
    ASSERT_TRUE(lazy && lazy_input && lazy_file);
    testing_support::WorkDir dir;
    const std::string upload = dir.write("upload.txt", "upload").string();
    auto frame = std::dynamic_pointer_cast<ChromiumFrame>(ctx.page);
    if (state == "removed") {
      ASSERT_TRUE(frame) << "only a frame's document goes by removal";
      if (where == "frame in a shadow root") {
        tab_->run_js("document.getElementById('holder').shadowRoot.firstChild.remove();");
      } else {
        tab_->run_js("document.getElementById('" + where + "').remove();");
      }
    } else if (frame) {
      const std::string before =
          frame->run_js("return String(performance.timeOrigin);").value().get<std::string>();
      if (state == "reloaded") {
        frame->refresh();
      } else {
        frame->run_js("location.href = '/inner?state=untouched&again=1';");
      }
      ASSERT_TRUE(testing_support::eventually([&] {
        try {
          return frame->run_js("return String(performance.timeOrigin);")
                         .value()
                         .get<std::string>() != before &&
                 frame->ele("#t", 1, 0)->text() == "text here";
        } catch (const std::exception&) {
          return false;
        }
      }));
    } else if (state == "reloaded") {
      tab_->refresh();
      tab_->wait().doc_loaded();
    } else {
      ASSERT_TRUE(tab_->get(url("/inner?state=untouched")));
    }
    // A frame of a process of its own goes with its element: its
    // connection is gone with it.
    auto gone = [&](const char* what, const std::function<void()>& read) {
      if (where == "cross" && state == "removed") {
        raises_at_once<automation::PageDisconnectedError>(what, read);
      } else {
        raises_at_once<automation::ElementLostError>(what, read);
      }
    };
    gone("text", [&] { held->text(); });
    gone("attr", [&] { held->attr("title"); });
    gone("html", [&] { held->html(); });
    gone("raw text", [&] { held->raw_text(); });
    gone("rect", [&] { held->rect().location(); });
    gone("has rect", [&] { held->states().has_rect(); });
    gone("in viewport", [&] { held->states().is_in_viewport(); });
    EXPECT_FALSE(held->states().is_alive());
    gone("lazy text", [&] { lazy->text(); });
    gone("lazy attr", [&] { lazy->attr("data-n"); });
    gone("lazy click", [&] { lazy->click()(); });
    gone("lazy rect", [&] { lazy->rect().location(); });
    gone("lazy script", [&] { lazy->run_js("return 1;"); });
    gone("lazy set attr", [&] { lazy->set().attr("data-n", "5"); });
    gone("lazy parent", [&] { lazy->parent(); });
    gone("lazy next", [&] { lazy->next(); });
    gone("lazy focus", [&] { lazy_input->focus(); });
    gone("lazy input", [&] { lazy_input->input("typed"); });
    gone("lazy file input", [&] { lazy_file->input(upload); });
    EXPECT_FALSE(lazy->states().is_alive());
    EXPECT_TRUE(*lazy == *lazy);
    EXPECT_FALSE(*lazy == *held);
    EXPECT_FALSE(*lazy == *lazy_input);
    return;
  }

  if (state == "moved") {
    auto held = ctx.ele("#t").as<ChromiumElement>();
    ASSERT_TRUE(held);
    EXPECT_EQ(held->text(), "text here");
    auto frame = std::dynamic_pointer_cast<ChromiumFrame>(ctx.page);
    ASSERT_TRUE(frame);
    const std::string before =
        frame->run_js("return String(performance.timeOrigin);").value().get<std::string>();
    if (where == "frame in a shadow root") {
      tab_->run_js(
          "const r = document.getElementById('holder').shadowRoot;"
          "r.appendChild(document.createElement('b')); r.appendChild(r.querySelector('iframe'));");
    } else {
      tab_->run_js("document.body.appendChild(document.getElementById('" + where + "'));");
    }
    // The frame object goes on with the document its element now shows.
    ASSERT_TRUE(testing_support::eventually([&] {
      try {
        return frame->run_js("return String(performance.timeOrigin);").value().get<std::string>() !=
                   before &&
               frame->ele("#t", 1, 0)->text() == "text here";
      } catch (const std::exception&) {
        return false;
      }
    })) << "the frame never answered from its new document";
    EXPECT_EQ(frame->ele("#t")->text(), "text here");
    EXPECT_EQ(frame->eles(".item").size(), 2u);
    EXPECT_EQ(frame->run_js("return document.title;").value(), "moved");
    // What was found in the document before the move is gone with it.
    EXPECT_FALSE(held->states().is_alive());
    return;
  }

  if (state == "dialogs answered" || state == "own dialogs answered") {
    // Each call waits out the dialog it met and answers as on the untouched
    // page; in a frame of the tab's process the lookups, the resolving of
    // what they found and the held element's reads all meet them.
    auto t = ctx.ele("#t").as<ChromiumElement>();
    ASSERT_TRUE(t);
    // The frame's own document opens one as each round begins (a frame of
    // another site runs its timers a second apart); the tab's on a timer.
    const bool own = state == "own dialogs answered";
    auto opener = own ? ctx.page : std::static_pointer_cast<ChromiumBase>(tab_);
    const std::string ask =
        "const n = ++window.shown; const ask = [alert, confirm, prompt][n % 3]; ask(n);"
        " ++window.answered;";
    opener->run_js(
        "window.shown = 0; window.answered = 0;" +
        (own ? std::string() : "window.every = setInterval(() => { " + ask + " }, 37);"));
    const bool frame_element = where == "same" || where == "site" || where == "cross";
    for (int round = 0; round < 60; ++round) {
      SCOPED_TRACE(round);
      if (own) opener->run_async_js(ask);
      ASSERT_EQ(t->text(), "text here");
      ASSERT_EQ(t->attr("title"), "tt");
      ASSERT_GT(t->rect().size().x, 0);
      ASSERT_EQ(ctx.ele("#k")->text(), "k");
      ASSERT_EQ(ctx.ele("xpath://p[@id='t']")->attr("title"), "tt");
      ASSERT_EQ(ctx.count(".item"), 2u);
      ASSERT_GT(ctx.html().size(), 10u);
      if (frame_element) {
        ASSERT_EQ(tab_->ele("#" + where)->ele("#t")->text(), "text here");
      }
    }
    if (!own) opener->run_js("clearInterval(window.every);");
    // The page went on opening them all along.
    EXPECT_GT(opener->run_js("return window.answered;").value().get<int>(), 5);
    return;
  }

  ASSERT_EQ(state, "dialog");
  Found held = ctx.ele("#t");
  auto element = held.as<ChromiumElement>();
  ASSERT_TRUE(element);
  ASSERT_TRUE(element->rect().size().x > 0);
  ctx.ele("#b").as<ChromiumElement>()->click()(false);
  // The click returns with the dialog it opened known.
  ASSERT_TRUE(ctx.page->states().has_alert());
  using automation::AlertExistsError;
  raises_at_once<AlertExistsError>("text", [&] { held->text(); });
  raises_at_once<AlertExistsError>("attr", [&] { held->attr("title"); });
  raises_at_once<AlertExistsError>("html", [&] { held->html(); });
  raises_at_once<AlertExistsError>("rect", [&] { element->rect().location(); });
  raises_at_once<AlertExistsError>("state", [&] { element->states().is_displayed(); });
  raises_at_once<AlertExistsError>("click", [&] { element->click()(); });
  raises_at_once<AlertExistsError>("element script", [&] { element->run_js("return 1;"); });
  raises_at_once<AlertExistsError>("lookup", [&] { ctx.ele("#b"); });
  raises_at_once<AlertExistsError>("page script", [&] { ctx.run_js("return 1;"); });
  raises_at_once<AlertExistsError>("page html", [&] { ctx.html(); });
  if (where == "tab") {
    raises_at_once<AlertExistsError>("screenshot", [&] { tab_->get_screenshot(); });
  }
  ctx.page->handle_alert(true);
  // Once it is answered every call works again.
  EXPECT_EQ(held->text(), "text here");
  EXPECT_EQ(ctx.ele("#b")->text(), "go");
}

// An element kept from each of many lists keeps its own node alive, not its
// siblings: the renderer's node count stays near the page's own, from each
// kind of search.
TEST_F(ContextsStates, AnElementKeptFromAListKeepsOnlyItsNode) {
  open_parent("/states?state=untouched");
  // Heavy: each node with an attribute that makes the list too large to
  // describe in the search's answer.
  tab_->run_js(
      "window.renew = (heavy) => { document.getElementById('box').innerHTML ="
      " (heavy ? '<i data-w=' + 'w'.repeat(400) + '>x</i>' : '<i>x</i>').repeat(200); };");
  auto nodes = [&] {
    tab_->run_cdp("HeapProfiler.collectGarbage");
    return tab_->run_cdp("Memory.getDOMCounters").at("nodes").get<long>();
  };
  auto body = tab_->ele("css:body").as<ChromiumElement>();
  struct Search {
    const char* name;
    std::function<automation::FoundList()> search;
    bool heavy = false;
  };
  const std::vector<Search> searches = {
      {"tab css", [&] { return tab_->eles("css:#box i"); }},
      {"tab xpath", [&] { return tab_->eles("xpath://div[@id='box']/i"); }},
      {"tab css, heavy", [&] { return tab_->eles("css:#box i"); }, true},
      {"tab xpath, heavy", [&] { return tab_->eles("xpath://div[@id='box']/i"); }, true},
      {"element css", [&] { return body->eles("css:#box i"); }},
      {"element xpath", [&] { return body->eles("xpath:.//div[@id='box']/i"); }},
  };
  for (const auto& [name, search, heavy] : searches) {
    SCOPED_TRACE(name);
    const std::string renew = heavy ? "renew(true);" : "renew(false);";
    tab_->run_js(renew);
    search();
    const long before = nodes();
    std::vector<Found> kept;
    for (int round = 0; round < 40; ++round) {
      tab_->run_js(renew);
      automation::FoundList all = search();
      ASSERT_EQ(all.size(), 200u);
      kept.push_back(all.front());
    }
    // The next search lets go of what the last one's dropped elements held.
    search();
    // Each kept element holds its node and the node's text: 40 lists of
    // 400 nodes held by their siblings would be 16,000.
    EXPECT_LT(nodes() - before, 1000);
    EXPECT_EQ(kept.front()->text(), "x");
  }
}

// A write that a dialog the library answers held up was sent all the same,
// and the page carries it out once the dialog has closed: it is not sent a
// second time. Each value set shows once among the attribute's changes,
// whether its call returned or raised for the dialog.
TEST_F(ContextsStates, AWriteHeldUpByADialogTheLibraryAnswersLandsOnce) {
  open_parent("/states?state=untouched");
  tab_->set().auto_handle_alert(true, true);
  auto t = tab_->ele("#t").as<ChromiumElement>();
  ASSERT_TRUE(t);
  tab_->run_js(
      "const t = document.getElementById('t'); t.setAttribute('data-w', '-1'); window.olds = [];"
      "new MutationObserver((rs) => { for (const r of rs) window.olds.push(r.oldValue); })"
      ".observe(t, {attributes: true, attributeFilter: ['data-w'], attributeOldValue: true});"
      "window.shown = 0; window.every = setInterval(() => alert(++window.shown), 23);");
  constexpr int kWrites = 300;
  int raised = 0;
  for (int i = 0; i < kWrites; ++i) {
    try {
      t->set().attr("data-w", std::to_string(i));
    } catch (const automation::AlertExistsError&) {
      ++raised;
    }
  }
  tab_->run_js("clearInterval(window.every);");
  ASSERT_TRUE(testing_support::eventually(
      [&] { return t->attr("data-w") == std::to_string(kWrites - 1); }));
  // Each change's old value is the value set before it: one set twice would
  // show as a change from a value to itself.
  const Json olds =
      Json::parse(tab_->run_js("return JSON.stringify(window.olds);").value().get<std::string>());
  ASSERT_TRUE(olds.is_array());
  EXPECT_EQ(olds.size(), static_cast<std::size_t>(kWrites)) << raised << " raised";
  for (std::size_t i = 0; i < olds.size(); ++i) {
    EXPECT_EQ(olds[i], std::to_string(static_cast<int>(i) - 1)) << "change " << i;
  }
  EXPECT_GT(tab_->run_js("return window.shown;").value().get<int>(), 5);
}

// Leaving a page whose beforeunload handler asks first, by each way a tab
// leaves it, the question answered by the caller on another thread or by the
// tab's own answer, with yes or no; and leaving a page that asks nothing.
// The next script, sent at once, runs on the document the answer leads to:
// the new one after a yes, the page as it was after a no.
TEST_F(ContextsStates, AScriptAfterLeavingAPageRunsOnTheDocumentTheAnswerLeadsTo) {
  enum class Answer { by_hand, automatic, none_asked };
  struct Row {
    const char* leave;
    Answer answer;
    bool accept;
  };
  const Row rows[] = {
      {"refresh", Answer::by_hand, true},    {"refresh", Answer::automatic, true},
      {"refresh", Answer::by_hand, false},   {"refresh", Answer::automatic, false},
      {"refresh", Answer::none_asked, true}, {"back", Answer::by_hand, true},
      {"back", Answer::automatic, true},     {"back", Answer::by_hand, false},
      {"back", Answer::none_asked, true},    {"get", Answer::by_hand, true},
      {"get", Answer::automatic, true},      {"get", Answer::automatic, false},
  };
  for (const Row& row : rows) {
    const std::string leave = row.leave;
    SCOPED_TRACE(leave +
                 (row.answer == Answer::by_hand     ? " answered by hand"
                  : row.answer == Answer::automatic ? " answered automatically"
                                                    : " with nothing asked") +
                 (row.accept ? " with yes" : " with no"));
    open_parent("/states?state=untouched");
    // The page left is the second of the tab's history: back has one to go to.
    ASSERT_TRUE(tab_->get(url("/inner?state=untouched&at=first")));
    const std::string here = "/inner?state=untouched&at=first";
    const std::string there = leave == "refresh" ? here
                              : leave == "back"  ? "/states?state=untouched"
                                                 : "/inner?state=untouched&at=second";
    tab_->run_js("window.marker = 'old';");
    if (row.answer != Answer::none_asked) {
      tab_->run_js(
          "window.addEventListener('beforeunload', (e) => { e.preventDefault();"
          " e.returnValue = ''; });");
      // The browser asks only on a page the user has acted on.
      tab_->ele("#t").as<ChromiumElement>()->click()(false);
    }
    auto go = [&] {
      if (leave == "refresh") {
        tab_->refresh();
      } else if (leave == "back") {
        tab_->back();
      } else {
        tab_->get(url(there), {.retry = 0, .timeout = 10});
      }
    };
    if (row.answer == Answer::by_hand) {
      auto left = std::async(std::launch::async, go);
      ASSERT_TRUE(testing_support::eventually([&] { return tab_->states().has_alert(); }));
      tab_->handle_alert(row.accept);
      left.get();
    } else {
      if (row.answer == Answer::automatic) tab_->set().auto_handle_alert(true, row.accept);
      go();
    }
    // An error is shown as the answer, so that one row's fault leaves the
    // others to run.
    std::string answer;
    try {
      answer = tab_->run_js(
                       "return (window.marker || 'new') + ' ' + location.pathname +"
                       " location.search;")
                   .value()
                   .dump();
    } catch (const std::exception& e) {
      answer = std::string("raised: ") + e.what();
    }
    EXPECT_EQ(answer, Json(row.accept ? "new " + there : "old " + here).dump());
    EXPECT_EQ(tab_->ele("#t")->text(), "text here");
    EXPECT_FALSE(tab_->states().has_alert());
    tab_->close();
    tab_.reset();
  }
}

// Typing under dialogs the library answers: the field takes the focus it
// asked for, not a click in its place, and every text typed lands in it.
TEST_F(ContextsStates, TypingUnderDialogsTheLibraryAnswersFocusesWithoutClicking) {
  open_parent("/states?state=untouched");
  tab_->set().auto_handle_alert(true, true);
  auto field = tab_->ele("#i").as<ChromiumElement>();
  ASSERT_TRUE(field);
  tab_->run_js(
      "window.clicks = 0; document.getElementById('i').addEventListener('mousedown',"
      " () => ++window.clicks);"
      "window.shown = 0; window.every = setInterval(() => alert(++window.shown), 23);");
  constexpr int kRounds = 60;
  for (int i = 0; i < kRounds; ++i) {
    SCOPED_TRACE(i);
    field->focus();
    field->input("x");
  }
  tab_->run_js("clearInterval(window.every);");
  EXPECT_EQ(tab_->run_js("return window.clicks;").value(), 0);
  EXPECT_EQ(field->value(), std::string(kRounds, 'x'));
  EXPECT_GT(tab_->run_js("return window.shown;").value().get<int>(), 5);
}

// Lookups from two threads, in the tab and in a frame, while the frame's
// document opens dialogs the library answers: each finds what is there.
TEST_F(ContextsStates, LookupsFromTwoThreadsGoOnPastDialogsTheLibraryAnswers) {
  open_parent("/states?state=untouched");
  tab_->set().auto_handle_alert(true, true);
  auto frame = tab_->get_frame("#same").as<ChromiumFrame>();
  ASSERT_TRUE(frame);
  frame->wait().doc_loaded();
  frame->run_js(
      "window.shown = 0; window.answered = 0; window.every = setInterval(() => { const n = "
      "++window.shown;"
      " const ask = [alert, confirm, prompt][n % 3]; ask(n); ++window.answered; }, 29);");
  std::atomic<int> wrong{0};
  auto reads = [&](const std::shared_ptr<ChromiumBase>& page) {
    try {
      for (int round = 0; round < 40; ++round) {
        if (page->ele("#t")->text() != "text here" || page->eles(".item").size() != 2u) ++wrong;
      }
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  };
  std::thread in_tab(reads, std::static_pointer_cast<ChromiumBase>(tab_));
  std::thread in_frame(reads, std::static_pointer_cast<ChromiumBase>(frame));
  in_tab.join();
  in_frame.join();
  frame->run_js("clearInterval(window.every);");
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(frame->run_js("return window.answered;").value().get<int>(), 5);
}

// A frame whose element is moved, then moved or changed again: the frame
// object follows each document its element shows, and ends with it.
class MovedFrames : public ContextsStates {};

TEST_P(MovedFrames, FollowTheirElement) {
  const auto& [where, then, weight] = GetParam();
  open_parent("/states?state=untouched&weight=" + weight);
  auto frame = tab_->get_frame("#" + where).as<ChromiumFrame>();
  ASSERT_TRUE(frame);
  frame->wait().doc_loaded();
  auto origin = [&] { return frame->run_js("return location.origin;").value().get<std::string>(); };
  auto time_origin = [&] {
    return frame->run_js("return String(performance.timeOrigin);").value().get<std::string>();
  };
  // Waits until the frame answers from a document other than `before`.
  auto answers_anew = [&](const std::string& before) {
    return testing_support::eventually([&] {
      try {
        return time_origin() != before && frame->ele("#t", 1, 0)->text() == "text here";
      } catch (const std::exception&) {
        return false;
      }
    });
  };
  const std::string first_origin = origin();
  const std::string find = "document.getElementById('" + where + "')";
  std::string before = time_origin();
  tab_->run_js("document.body.appendChild(" + find + ");");
  ASSERT_TRUE(answers_anew(before)) << "after the first move";

  if (then == "moved again") {
    before = time_origin();
    tab_->run_js("document.body.insertBefore(" + find + ", document.body.firstChild);");
    ASSERT_TRUE(answers_anew(before)) << "after the second move";
    EXPECT_EQ(origin(), first_origin);
  } else if (then == "into a shadow root") {
    before = time_origin();
    tab_->run_js("document.getElementById('open').shadowRoot.appendChild(" + find + ");");
    ASSERT_TRUE(answers_anew(before)) << "after the move into the shadow root";
    EXPECT_EQ(origin(), first_origin);
  } else if (then == "to another origin") {
    // A frame of the tab's process goes to a process of its own, and one of
    // its own comes back into the tab's.
    const std::string next =
        where == "cross" ? url("/inner?state=untouched") : cross_url("/inner?state=untouched");
    before = time_origin();
    tab_->run_js(find + ".src = '" + next + "';");
    ASSERT_TRUE(answers_anew(before)) << "after the navigation to " << next;
    EXPECT_NE(origin(), first_origin);
  } else {
    ASSERT_EQ(then, "removed");
    tab_->run_js(find + ".remove();");
    ASSERT_TRUE(testing_support::eventually([&] {
      try {
        frame->ele("#t", 1, 0);
        return false;
      } catch (const automation::ContextLostError&) {
        return true;
      } catch (const automation::PageDisconnectedError&) {
        return true;
      }
    })) << "the frame still answered after its element was removed";
    return;
  }
  EXPECT_EQ(frame->ele("#t")->text(), "text here");
  EXPECT_EQ(frame->eles(".item").size(), 2u);
  if (then != "into a shadow root") {
    EXPECT_EQ(tab_->ele("#" + where)->ele("#t")->text(), "text here");
  }
}

const std::vector<std::string> kContexts = {
    "tab",   "element",   "same",        "site",
    "cross", "open root", "closed root", "frame in a shadow root"};

using CellParams = std::tuple<std::string, std::string, std::string>;

// The parameters joined, each character a test name cannot hold as "_".
std::string cell_name(const ::testing::TestParamInfo<CellParams>& info) {
  const auto& [first, second, third] = info.param;
  std::string name = first + "_" + second + "_" + third;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

// Every state in every context, of a light and of a heavy document; a
// document goes by removal or a move only in a frame, and so do the frame's
// own dialogs.
std::vector<CellParams> cells() {
  std::vector<CellParams> out;
  for (const char* weight : {"light", "heavy"}) {
    for (const std::string& where : kContexts) {
      for (const auto& [state, script] : kStates) {
        const bool frame = where == "same" || where == "site" || where == "cross" ||
                           where == "frame in a shadow root";
        if ((state == "removed" || state == "moved" || state == "own dialogs answered") && !frame) {
          continue;
        }
        out.emplace_back(where, state, weight);
      }
    }
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Map, ContextsStates, ::testing::ValuesIn(cells()), cell_name);

INSTANTIATE_TEST_SUITE_P(Moves, MovedFrames,
                         ::testing::Combine(::testing::Values("same", "site", "cross"),
                                            ::testing::Values("moved again", "into a shadow root",
                                                              "to another origin", "removed"),
                                            ::testing::Values("light")),
                         cell_name);

}  // namespace
