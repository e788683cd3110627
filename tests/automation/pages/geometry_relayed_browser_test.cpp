// What element and tab geometry, states and bringing into view send, counted
// by a recording relay between the browser object and a real headless
// Chromium.
#include <string>
#include <vector>

#include "automation/automation.h"
#include "tests/automation/chromium_base_fixture.h"
#include "tests/support/devtools_relay.h"

namespace {

using automation::ChromiumElement;
using testing_support::DevToolsRelay;
using Methods = std::vector<std::string>;

// The boxes have fixed places and sizes, and the tall body lets the page scroll, since `#far`
// starts 3000 pixels down. `#hidden` is not displayed, so it has no layout box to measure.
constexpr const char* kPage = R"html(<html><head><title>relayed geometry</title>
<style>body{margin:0} div{position:absolute;border:5px solid black;width:80px;height:40px}</style>
</head><body style="height:5000px">
<div id="a" style="left:10px;top:20px"></div>
<div id="far" style="left:10px;top:3000px"></div>
<div id="hidden" style="display:none"></div>
</body></html>)html";

class RelayedGeometry : public ::testing::Test {
 protected:
  // One server, browser and relay serve the whole suite. The order matters: the relay needs the
  // port of the running Chromium, and the browser object is then given the relay's port instead of
  // Chromium's, so that its commands pass through the recorder.
  static void SetUpTestSuite() {
    server_ = new testing_support::HttpServer;
    chromium_ = new testing_support::Chromium;
    relay_ = new DevToolsRelay(chromium_->port());
    auto options = std::make_shared<automation::ChromiumOptions>(false);
    options->set_local_port(relay_->port()).headless();
    browser_ = automation::Chromium::create(options);
    server_->server().Get("/geometry", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kPage, "text/html");
    });
  }

  // The browser object goes first, while the relay it talks through and the Chromium behind that
  // still exist.
  static void TearDownTestSuite() {
    browser_.reset();
    delete relay_;
    delete chromium_;
    delete server_;
  }

  // Each test gets a fresh tab, opened over the HTTP endpoint and not by the browser object. The
  // browser object learns of it on its own, so the tab object is made only after a wait of up to
  // 10 seconds for the target to show in its maps.
  void SetUp() override {
    httplib::Client devtools("127.0.0.1", relay_->port());
    devtools.set_read_timeout(10, 0);
    auto r = devtools.Put("/json/new?about:blank");
    ASSERT_TRUE(r && r->status == 200);
    target_ = Json::parse(r->body).at("id").get<std::string>();
    browser_->_wait_maps(10, [&](const automation::Chromium::Maps& maps) {
      return maps.all_drivers.count(target_) > 0;
    });
    tab_ = automation::ChromiumBase::create<testing_support::TestTab>(browser_, target_,
                                                                      automation::LoadMode::normal);
    ASSERT_TRUE(tab_->get(server_->url("/geometry")));
  }

  void TearDown() override {
    // The tab object is released before its target is closed.
    tab_.reset();
    httplib::Client devtools("127.0.0.1", relay_->port());
    devtools.Get("/json/close/" + target_);
  }

  // The element, once the lookup's own trailing command has arrived.
  std::shared_ptr<ChromiumElement> el(const char* locator) {
    // Cleared before the lookup, so that the `DOM.discardSearchResults` awaited below can only be
    // from this lookup. Without that wait the command could arrive after a test's own `clear` and
    // show up in the list it compares.
    relay_->clear();
    auto e = tab_->ele(locator).as<ChromiumElement>();
    EXPECT_TRUE(e) << locator;
    EXPECT_TRUE(testing_support::eventually(
        [] { return relay_->count("DOM.discardSearchResults") > 0; }, 10));
    return e;
  }

  // The methods sent on any connection since the last `clear`, a page script
  // named by the first words of its body.
  static Methods sent() {
    Methods out;
    for (const auto& c : relay_->commands()) {
      if (c.method != "Runtime.callFunctionOn") {
        out.push_back(c.method);
        continue;
      }
      std::string js = c.params.value("functionDeclaration", "");
      // The first word of this list found in the script gives the name, wherever it stands in the
      // script. A script holding both `innerWidth` and `devicePixelRatio` is therefore named
      // `script devicePixelRatio`, so reordering the words can change the expected lists.
      for (const char* word : {"devicePixelRatio", "innerWidth", "scrollLeft",
                               "scrollIntoViewIfNeeded(true)", "scrollIntoViewIfNeeded(false)",
                               "getWindowScrollTop", "this.checked", "this.selected",
                               "this.disabled", "visibility", "display", "hidden",
                               "pointer-events", "textContent", "innerText"}) {
        if (js.find(word) != std::string::npos) {
          out.push_back(std::string("script ") + word);
          break;
        }
      }
      if (out.empty() || out.back().rfind("script ", 0) != 0) out.push_back("script other");
    }
    return out;
  }

  // Made and deleted once per suite by the two static methods above; the target and tab below
  // belong to a single test.
  static inline testing_support::HttpServer* server_ = nullptr;
  static inline testing_support::Chromium* chromium_ = nullptr;
  static inline DevToolsRelay* relay_ = nullptr;
  static inline std::shared_ptr<automation::Chromium> browser_;
  std::string target_;
  std::shared_ptr<testing_support::TestTab> tab_;
};

TEST_F(RelayedGeometry, EachRectValueSendsItsCommandsInOrder) {
  auto a = el("#a");
  auto& r = a->rect();
  const std::string box = "DOM.getBoxModel", metrics = "Page.getLayoutMetrics",
                    window = "Browser.getWindowForTarget";
  // The click variant differs by one more box read: a midpoint needs one quad, while the click
  // point needs two, as the `viewport_click_point` case shows.
  const Methods screen = {window, window, "script innerWidth", box, "script devicePixelRatio"};
  const Methods screen_click = {window, window, "script innerWidth", box, box,
                                "script devicePixelRatio"};
  struct Case {
    const char* name;
    // The lambdas capture nothing, so each converts to this plain function pointer.
    void (*read)(automation::ElementRect&);
    Methods expected;
  } cases[] = {
      {"viewport_corners", [](auto& r) { r.viewport_corners(); }, {box}},
      {"corners", [](auto& r) { r.corners(); }, {box, metrics}},
      {"size", [](auto& r) { r.size(); }, {box}},
      {"viewport_location", [](auto& r) { r.viewport_location(); }, {box}},
      {"viewport_midpoint", [](auto& r) { r.viewport_midpoint(); }, {box}},
      {"viewport_click_point", [](auto& r) { r.viewport_click_point(); }, {box, box}},
      {"location", [](auto& r) { r.location(); }, {box, metrics}},
      {"midpoint", [](auto& r) { r.midpoint(); }, {box, metrics}},
      {"click_point", [](auto& r) { r.click_point(); }, {box, box, metrics}},
      {"screen_location", [](auto& r) { r.screen_location(); }, screen},
      {"screen_midpoint", [](auto& r) { r.screen_midpoint(); }, screen},
      {"screen_click_point", [](auto& r) { r.screen_click_point(); }, screen_click},
      {"scroll_position", [](auto& r) { r.scroll_position(); }, {"script scrollLeft"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A value kept from the first round would make the second round's list shorter than expected.
    for (int round = 0; round < 2; ++round) {  // nothing is kept between reads
      relay_->clear();
      c.read(r);
      EXPECT_EQ(sent(), c.expected);
    }
  }
  // The click point's padding quad is asked first, each box by backend id.
  relay_->clear();
  r.click_point();
  auto boxes = relay_->commands(target_);
  // Stops the test before the indexing below if fewer than two commands came.
  ASSERT_GE(boxes.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    // The whole object is compared, so an extra parameter would fail as well as a wrong id.
    EXPECT_EQ(boxes[i].params, Json({{"backendNodeId", a->_backend_id()}}));
  }
}

TEST_F(RelayedGeometry, StatesReadOnlyWhatTheyNeed) {
  auto a = el("#a");
  // Both lookups come before the loop because `el` clears the record and sends commands of its
  // own.
  auto hidden = el("#hidden");
  struct Case {
    const char* name;
    std::shared_ptr<ChromiumElement> ele;
    void (*read)(automation::ElementStates&);
    Methods expected;
  } cases[] = {
      // The probe takes the page point (document coordinates).
      {"is_covered", a, [](auto& s) { s.is_covered(); },
       {"DOM.getBoxModel", "DOM.getBoxModel", "Page.getLayoutMetrics", "DOM.getNodeForLocation"}},
      {"is_alive", a, [](auto& s) { s.is_alive(); }, {"DOM.describeNode"}},
      // No layout box: false before any script.
      {"is_clickable boxless", hidden, [](auto& s) { s.is_clickable(); }, {"DOM.getBoxModel"}},
      {"is_enabled", a, [](auto& s) { s.is_enabled(); }, {"script this.disabled"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    relay_->clear();
    c.read(c.ele->states());
    EXPECT_EQ(sent(), c.expected);
  }
}

TEST_F(RelayedGeometry, ToSeeReadsTheCoverOnlyWithoutACentreWish) {
  auto far = el("#far");
  // Without the second argument, the scroll script is followed by the same four commands as
  // `is_covered` above. No centring script follows, as nothing covers `#far`.
  const Methods plain = {"script scrollIntoViewIfNeeded(false)", "DOM.getBoxModel",
                         "DOM.getBoxModel", "Page.getLayoutMetrics",
                         "DOM.getNodeForLocation"};
  relay_->clear();
  tab_->scroll().to_see(*far);
  EXPECT_EQ(sent(), plain);
  // Back to the top, so that the next call again starts with `#far` out of view. The script is run
  // before `clear` and so stays out of the next list.
  tab_->run_js("window.scrollTo(0, 0);");
  relay_->clear();
  tab_->scroll().to_see(*far, false);
  EXPECT_EQ(sent(), (Methods{"script scrollIntoViewIfNeeded(false)"}));
  tab_->run_js("window.scrollTo(0, 0);");
  relay_->clear();
  far->scroll().to_center();
  EXPECT_EQ(sent(), (Methods{"script scrollIntoViewIfNeeded(true)", "script getWindowScrollTop"}));
}

}  // namespace
