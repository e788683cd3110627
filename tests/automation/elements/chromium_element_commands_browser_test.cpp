// The DevTools commands behind browser elements and tab lookups, counted by a
// recording relay between the browser object and a real headless Chromium.
#include <httplib.h>
#include <regex>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "automation/browser/chromium.h"
#include "automation/configs/chromium_options.h"
#include "automation/elements/chromium_element.h"
#include "automation/errors.h"
#include "automation/functions/settings.h"
#include "automation/tab/chromium_frame.h"
#include "automation/units/waiter.h"
#include "tests/automation/chromium_base_fixture.h"
#include "tests/support/chromium.h"
#include "tests/support/devtools_relay.h"
#include "tests/support/eventually.h"
#include "tests/support/http_server.h"

namespace {

// The message with the browser's own handles, which differ from run to run,
// put out of the way.
std::string without_handles(const std::string& text) {
  static const std::regex handle("'(objectId|scriptId|exceptionId)': ('[^']*'|[0-9]+)");
  return std::regex_replace(text, handle, "'$1': ?");
}

using automation::ChromiumElement;
using automation::Found;
using automation::NodeIds;
using testing_support::DevToolsRelay;
using testing_support::TestTab;

constexpr const char* kPage = R"html(<html><head><title>cmds</title></head><body>
<div id="t" class="c">Hello <b>world</b></div>
<p class="p">one</p><p class="p">two</p>
<iframe id="fr" srcdoc="<p id=in>in</p>"></iframe>
</body></html>)html";

// A browser object that reaches its Chromium only through the relay.
class CommandTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new testing_support::HttpServer;
    server_->server().Get("/cmds", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kPage, "text/html");
    });
    chromium_ = new testing_support::Chromium;
    relay_ = new DevToolsRelay(chromium_->port());
    auto options = std::make_shared<automation::ChromiumOptions>(false);
    options->set_local_port(relay_->port()).headless();
    browser_ = automation::Chromium::create(options);
  }

  static void TearDownTestSuite() {
    browser_.reset();
    delete relay_;
    delete chromium_;
    delete server_;
  }

  // A new tab on the test page; the record starts empty.
  std::shared_ptr<TestTab> open_page() {
    httplib::Client devtools("127.0.0.1", relay_->port());
    devtools.set_read_timeout(10, 0);
    auto r = devtools.Put("/json/new?about:blank");
    if (!r || r->status != 200) throw std::runtime_error("cannot open a tab");
    Json info = Json::parse(r->body);
    target_ = info.at("id").get<std::string>();
    // Every address the relay hands out leads through it.
    EXPECT_NE(info.value("webSocketDebuggerUrl", "").find(relay_->address()), std::string::npos)
        << r->body;
    browser_->_wait_maps(10, [&](const automation::Chromium::Maps& maps) {
      return maps.all_drivers.count(target_) > 0;
    });
    auto tab =
        automation::ChromiumBase::create<TestTab>(browser_, target_, automation::LoadMode::normal);
    EXPECT_TRUE(tab->get(server_->url("/cmds")));
    // The document read ends in the background: taking its root waits for it,
    // so that none of its commands comes into the record.
    tab->_root_id();
    relay_->clear();
    return tab;
  }

  void TearDown() override {
    relay_->send_ahead({});
    if (target_.empty()) return;
    httplib::Client devtools("127.0.0.1", chromium_->port());
    devtools.Get("/json/close/" + target_);
  }

  // The tab's own DOM commands since the last clear, in order.
  std::vector<std::string> dom_commands() const {
    std::vector<std::string> out;
    for (const auto& m : relay_->methods(target_)) {
      if (m.starts_with("DOM.")) out.push_back(m);
    }
    return out;
  }

  static inline testing_support::HttpServer* server_ = nullptr;
  static inline testing_support::Chromium* chromium_ = nullptr;
  static inline DevToolsRelay* relay_ = nullptr;
  static inline std::shared_ptr<automation::Chromium> browser_;
  std::string target_;
};

TEST_F(CommandTest, IdentityCommandsAndTheTag) {
  auto tab = open_page();
  // A node the tab found costs no command of its own: the search's answer
  // describes it, tag included. Its node id is asked for once, when a
  // command first needs it, and its text is read without one.
  relay_->clear();
  auto t = tab->ele("#t").as<ChromiumElement>();
  ASSERT_TRUE(t);
  EXPECT_EQ(t->tag(), "div");
  EXPECT_EQ(t->text(), "Hello world");
  EXPECT_EQ(dom_commands(), std::vector<std::string>{"DOM.getOuterHTML"});
  // So does every node of a list, and a node a search rooted in an element
  // found.
  relay_->clear();
  auto all = tab->eles(".p");
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1]->text(), "two");
  EXPECT_EQ(dom_commands(), std::vector<std::string>{"DOM.getOuterHTML"});
  relay_->clear();
  ASSERT_TRUE(t->ele("tag:b"));
  EXPECT_EQ(dom_commands(), std::vector<std::string>{});
  relay_->clear();
  const std::int64_t node_id = t->_node_id();
  EXPECT_NE(node_id, 0);
  EXPECT_EQ(t->_node_id(), node_id);
  EXPECT_EQ(dom_commands(), std::vector<std::string>{"DOM.requestNode"});

  // Text nodes are no element of a tab: the search script leaves them out,
  // and nothing is described or kept in the page.
  relay_->clear();
  EXPECT_FALSE(tab->ele("xpath://p/text()", 1, 0));
  EXPECT_EQ(dom_commands(), std::vector<std::string>{});
  EXPECT_EQ(relay_->count("Runtime.releaseObject", target_), 0u);

  const auto page = std::static_pointer_cast<automation::BasePage>(tab);
  struct Row {
    const char* name;
    NodeIds ids;
    std::vector<std::string> made;  // the commands of the construction
    std::vector<std::string> tag;   // of the first `tag`
  };
  const Row rows[] = {
      {"all three", {t->_node_id(), t->_obj_id(), t->_backend_id()}, {}, {"DOM.describeNode"}},
      {"node id", {.node_id = t->_node_id()}, {"DOM.resolveNode", "DOM.describeNode"}, {}},
      {"object id", {.obj_id = t->_obj_id()}, {"DOM.requestNode", "DOM.describeNode"}, {}},
      {"backend id",
       {.backend_id = t->_backend_id()},
       {"DOM.resolveNode", "DOM.requestNode"},
       {"DOM.describeNode"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    relay_->clear();
    auto e = ChromiumElement::make(page, row.ids);
    EXPECT_EQ(dom_commands(), row.made);
    EXPECT_TRUE(*e == *t);
    relay_->clear();
    EXPECT_EQ(e->tag(), "div");
    EXPECT_EQ(e->tag(), "div");
    EXPECT_EQ(dom_commands(), row.tag);
  }
}

TEST_F(CommandTest, AttrsRenewStaleIdsOnce) {
  auto tab = open_page();
  auto t = tab->ele("#t").as<ChromiumElement>();
  ASSERT_TRUE(t);
  const std::vector<std::string> renewed = {"DOM.getAttributes", "DOM.resolveNode",
                                            "DOM.requestNode", "DOM.getAttributes"};
  // The first command that needs a node id asks for it.
  relay_->clear();
  EXPECT_EQ(t->attr("class"), "c");
  EXPECT_EQ(dom_commands(), (std::vector<std::string>{"DOM.requestNode", "DOM.getAttributes"}));

  // The tab re-read its document: the node ids it had are stale.
  tab->run_cdp("DOM.getDocument");
  relay_->clear();
  EXPECT_EQ(t->attr("class"), "c");
  EXPECT_EQ(dom_commands(), renewed);
  relay_->clear();
  EXPECT_EQ(t->attr("class"), "c");
  EXPECT_EQ(dom_commands(), std::vector<std::string>{"DOM.getAttributes"});

  // Taken out of the document by the page: the element still holds the node,
  // under a node id of its detached tree.
  tab->run_js("document.getElementById('t').remove();");
  relay_->clear();
  EXPECT_EQ(t->attr("class"), "c");
  EXPECT_EQ(dom_commands(), renewed);
  EXPECT_EQ(t->html(), R"(<div id="t" class="c">Hello <b>world</b></div>)");

  // Once the tab left the page, the one renewal fails and the node is lost.
  ASSERT_TRUE(tab->get(server_->url("/cmds?again")));
  tab->_root_id();
  relay_->clear();
  EXPECT_THROW(t->attrs(), automation::ElementLostError);
  EXPECT_EQ(dom_commands(), (std::vector<std::string>{"DOM.getAttributes", "DOM.resolveNode"}));
}

// A lookup searches with one page script per attempt and opens no search
// result set in the browser, and so does a wait; the objects a search made
// are let go of, once, after their last use, and a miss makes none.
TEST_F(CommandTest, LookupsSearchByScriptAndWaitsDiscardTheirSearches) {
  auto tab = open_page();
  constexpr int repeated = -1;
  struct Row {
    const char* name;
    std::function<void()> call;
    int searches;  // or `repeated`: more than one
    int kept;      // the searches that made objects, each let go of once
  };
  const Row rows[] = {
      {"found at once", [&] { EXPECT_TRUE(tab->ele("#t", 1, 0)); }, 1, 1},
      {"found after repeats",
       [&] {
         tab->run_js("setTimeout(() => document.body.append(document.createElement('hr')), 300);");
         relay_->clear();
         EXPECT_TRUE(tab->ele("tag:hr", 1, 5));
       },
       repeated, 1},
      {"timed out", [&] { EXPECT_FALSE(tab->ele("#nothing", 1, 0.3)); }, repeated, 0},
      {"index beyond the count", [&] { EXPECT_FALSE(tab->ele(".p", 3, 0.3)); }, repeated, 0},
      {"every match", [&] { EXPECT_EQ(tab->eles(".p", 0).size(), 2u); }, 1, 1},
      // Time-out 0: one search, never a repeat.
      {"no match at once", [&] { EXPECT_FALSE(tab->ele("#nothing", 1, 0)); }, 1, 0},
      // An empty list is an object of the page.
      {"none of every match at once", [&] { EXPECT_TRUE(tab->eles("#nothing", 0).empty()); }, 1, 1},
      // Waits search as lookups do, each locator in turn.
      {"loaded",
       [&] {
         EXPECT_TRUE(tab->wait().eles_loaded({".p", "#t"}, 1));
       },
       2, 2},
      {"never loaded", [&] { EXPECT_FALSE(tab->wait().eles_loaded({"#nothing"}, 0.3)); }, repeated,
       0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // What the row before let go of without waiting is sent before this
    // command, and so is not counted here.
    tab->run_cdp("Page.getNavigationHistory");
    relay_->clear();
    row.call();
    // Waits search as lookups do.
    const std::size_t searches = relay_->count("Runtime.evaluate", target_);
    if (row.searches == repeated) {
      EXPECT_GT(searches, 1u);
    } else {
      EXPECT_EQ(searches, static_cast<std::size_t>(row.searches));
    }
    EXPECT_EQ(relay_->count("DOM.performSearch", target_), 0u);
    // A search that made objects lets go of them (without waiting for the
    // reply) once nothing holds what it found; a miss made none and sends
    // nothing. Every search's group is its own.
    const auto kept = static_cast<std::size_t>(row.kept);
    EXPECT_TRUE(testing_support::eventually(
        [&] { return relay_->count("Runtime.releaseObjectGroup", target_) == kept; }, 5));
    std::set<std::string> searched, released;
    for (const auto& c : relay_->commands(target_)) {
      if (c.method == "Runtime.evaluate") {
        EXPECT_TRUE(searched.insert(c.params.value("objectGroup", "")).second) << "shared";
      }
      if (c.method == "Runtime.releaseObjectGroup") {
        const std::string group = c.params.value("objectGroup", "");
        EXPECT_TRUE(searched.count(group)) << group;
        EXPECT_TRUE(released.insert(group).second) << "twice";
      }
    }
  }
  // One element found at once: the search script, whose answer describes
  // it; its objects go with the element.
  relay_->clear();
  ASSERT_TRUE(tab->ele("#t", 1, 0));
  EXPECT_TRUE(testing_support::eventually(
      [&] { return relay_->count("Runtime.releaseObjectGroup", target_) == 1; }, 5));
  EXPECT_EQ(relay_->methods(target_),
            (std::vector<std::string>{"Runtime.evaluate", "Runtime.releaseObjectGroup"}));
}

// An element picked by place from an element's lookup keeps its own node
// alone, light or heavy: the answer's array (and the heavy answer's object)
// and every other match are let go of at once.
TEST_F(CommandTest, AnElementPickedBelowAnElementKeepsOnlyItsNode) {
  auto tab = open_page();
  auto body = tab->ele("tag:body").as<automation::ChromiumElement>();
  ASSERT_TRUE(body);
  struct Row {
    const char* weight;
    const char* loc;
    std::size_t released;
  };
  const Row rows[] = {
      {"light", ".p", 2},
      {"light", "xpath:.//p", 2},
      {"heavy", ".p", 3},
      {"heavy", "xpath:.//p", 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.weight) + " " + row.loc);
    if (std::string(row.weight) == "heavy") {
      tab->run_js(
          "for (const p of document.querySelectorAll('.p')) "
          "p.setAttribute('data-w', 'w'.repeat(70000));");
    }
    relay_->clear();
    auto two = body->ele(row.loc, 2, 0).as<automation::ChromiumElement>();
    ASSERT_TRUE(two);
    EXPECT_EQ(two->text(), "two");
    EXPECT_TRUE(testing_support::eventually(
        [&] { return relay_->count("Runtime.releaseObject", target_) >= row.released; }, 5))
        << relay_->count("Runtime.releaseObject", target_);
    EXPECT_EQ(relay_->count("Runtime.releaseObject", target_), row.released);
  }
}

TEST_F(CommandTest, ANodeLostBeforeItIsDescribed) {
  auto tab = open_page();
  // The browser forgets the script's result just before it is described.
  relay_->send_ahead([](const testing_support::RelayedCommand& c) -> std::vector<Json> {
    if (c.method != "DOM.describeNode" || !c.params.contains("objectId")) return {};
    return {
        {{"method", "Runtime.releaseObject"}, {"params", {{"objectId", c.params["objectId"]}}}}};
  });
  try {
    tab->run_js("return document.getElementById('t');");
    ADD_FAILURE() << "no error";
  } catch (const automation::ElementLostError&) {
    ADD_FAILURE() << "the element error passed out";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(without_handles(e.what()),
              "\njs结果解析错误。\n详情: {'result': {'type': 'object', 'subtype': 'node', "
              "'className': 'HTMLDivElement', 'description': 'div#t.c', 'objectId': ?}}\nJS: "
              "function(){return document.getElementById('t');}\n提示: "
              "出现这个错误可能意味着程序有bug，请把错误信息和重现方法告知作者，谢谢。\n报告网站: "
              "\n版本: 4.1.1.2");
  }

  // A frame element a search found, let go of by the browser before its
  // description: the search is asked again and finds it afresh. Its scripts
  // when all goes well (once it has been found before), for a measure:
  relay_->send_ahead({});
  auto body = tab->ele("tag:body");
  ASSERT_TRUE(body);
  ASSERT_TRUE(body->ele("tag:iframe", 1, 5));
  relay_->clear();
  ASSERT_TRUE(body->ele("tag:iframe", 1, 5));
  const std::size_t scripts = relay_->count("Runtime.callFunctionOn", target_);
  auto lost = std::make_shared<std::atomic<bool>>(false);
  relay_->send_ahead([lost](const testing_support::RelayedCommand& c) -> std::vector<Json> {
    if (c.method != "DOM.describeNode" || !c.params.contains("objectId") || lost->exchange(true)) {
      return {};
    }
    return {
        {{"method", "Runtime.releaseObject"}, {"params", {{"objectId", c.params["objectId"]}}}}};
  });
  // (Only a frame element is described after a search; any other node's
  // description is in the answer, with nothing to lose between.)
  relay_->clear();
  auto frame = body->ele("tag:iframe", 1, 5).as<automation::ChromiumFrame>();
  ASSERT_TRUE(frame);
  EXPECT_TRUE(*lost);
  EXPECT_EQ(relay_->count("Runtime.callFunctionOn", target_), scripts + 1);
  EXPECT_EQ(frame->ele("#in")->text(), "in");
  relay_->send_ahead({});
  // The connection goes on as before.
  EXPECT_EQ(tab->run_js("return document.title;").value(), "cmds");
}

}  // namespace
