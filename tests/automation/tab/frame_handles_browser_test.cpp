// Frames reached through every handle a user holds: a found iframe used
// through `->` as the frame object answers, a script sent without waiting
// into a same-process frame, and the storage of a same-process frame of
// another origin, which is the frame's and not its page's.
#include <functional>
#include <memory>
#include <string>

#include "automation/elements/chromium_element.h"
#include "automation/tab/chromium_frame.h"
#include "tests/automation/frame_fixture.h"

namespace {

using automation::ChromiumFrame;
using automation::Found;

// Adds a second server to the base fixture for the storage test: the base server's /holder page
// embeds /store from the other port, and the script in /store fills both of its storages as it
// loads. The server is made once for the suite and shared by its tests, while each test opens its
// own tab.
class FrameHandles : public testing_support::FrameTest {
 protected:
  // Hides the base's static function of the same name, so the base's set-up has to be called by
  // hand, and first, since server_ is used below.
  static void SetUpTestSuite() {
    FrameTest::SetUpTestSuite();
    // Another port of the same host: the same site, so the same process,
    // but another origin, with storage of its own.
    other_port_ = new testing_support::HttpServer;
    other_port_->server().Get("/store", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(
          "<html><head><title>store</title></head><body><p id=inside>store</p><script>"
          "localStorage.setItem('fk', 'frame-val'); sessionStorage.setItem('sk', 's-val');"
          "</script></body></html>",
          "text/html");
    });
    // A local that the handler captures by value, because requests arrive after this function has
    // returned.
    const std::string store = other_port_->url("/store");
    server_->server().Get("/holder", [store](const httplib::Request&, httplib::Response& res) {
      res.set_content(
          "<html><head><title>holder</title></head><body><p id=top>top</p>"
          "<iframe id=store src=\"" +
              store + "\"></iframe></body></html>",
          "text/html");
    });
  }
  static void TearDownTestSuite() {
    FrameTest::TearDownTestSuite();
    delete other_port_;
  }

  // Owned by the suite: created in SetUpTestSuite and deleted in TearDownTestSuite, after the
  // base's own teardown.
  static inline testing_support::HttpServer* other_port_ = nullptr;
};

TEST_F(FrameHandles, AFoundFrameAnswersThroughArrowAsTheFrameDoes) {
  auto tab = open_parent();
  struct Row {
    const char* name;
    // A callable, so that each lookup runs inside the loop under its row's trace and not while the
    // table is being built.
    std::function<std::string()> read;
    // Counts and yes/no answers are turned into text to share this one column: one child gives
    // "1", and a substring that is found gives "1" where a missing one gives "0".
    std::string want;
  };
  const Row rows[] = {
      {"tag", [&] { return tab->ele("#same")->tag(); }, "iframe"},
      {"attribute", [&] { return tab->ele("#same")->attr("id").value_or(""); }, "same"},
      {"attributes",
       [&] { return tab->ele("#cross")->attrs().find(common::Value("name"))->as_text(); },
       "cross_name"},
      {"a lookup in a same-process frame",
       [&] { return tab->ele("#same")->ele("tag:p")->text().value_or(""); }, "same text"},
      {"a lookup in a cross-process frame",
       [&] { return tab->ele("#cross")->ele("#inside")->text().value_or(""); }, "cross text"},
      {"all matches in a frame",
       [&] { return std::to_string(tab->ele("#cross")->eles("tag:iframe").size()); }, "1"},
      {"a list item", [&] { return tab->eles("tag:iframe")[0]->attr("id").value_or(""); }, "same"},
      {"a relative that is a frame",
       [&] { return tab->ele("#after")->prev()->attr("id").value_or(""); }, "cross"},
      {"the frame element's relative", [&] { return tab->ele("#same")->parent()->tag(); }, "body"},
      {"the frame element's next sibling",
       [&] { return tab->ele("#same")->next()->attr("id").value_or(""); }, "cross"},
      {"the frame's document in its HTML",
       [&] {
         const std::string html = tab->ele("#same")->html();
         return std::to_string(html.find("<p id=\"inside\">same text</p>") != std::string::npos);
       },
       "1"},
      {"the document's element children",
       [&] { return std::to_string(tab->ele("#cross")->child_count()); }, "1"},
      {"its path", [&] { return tab->ele("#cross")->xpath(); }, "/html[1]/body[1]/iframe[2]"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.read(), r.want);
  }
  // The frame object is what the lookup gave: its face is the same frame's.
  Found same = tab->ele("#same");
  ASSERT_TRUE(same.as<ChromiumFrame>());
  // The iframe element stands in the tab's own page, so the tab is its owner.
  EXPECT_EQ(same->owner(), tab);
}

TEST_F(FrameHandles, AScriptSentWithoutWaitingRunsInTheFrame) {
  auto tab = open_parent();
  for (const char* id : {"#same", "#cross"}) {
    SCOPED_TRACE(id);
    auto frame = frame_of(tab, id);
    // The call does not wait for the script, so the title is polled for up to 5 s. The id doubles
    // as the argument: "#same" must give "changed #same".
    frame->run_async_js("document.title = 'changed ' + arguments[0];", {automation::ScriptArg(id)});
    EXPECT_TRUE(testing_support::eventually(
        [&] {
          return frame->run_js("return document.title;").value() == std::string("changed ") + id;
        },
        5));
    // The page's own title is unchanged, which shows that the script ran on the frame's document.
    EXPECT_EQ(tab->run_js("return document.title;").value(), "parent");
  }
}

TEST_F(FrameHandles, AFrameOfAnotherOriginInTheSameProcessHasItsOwnStorage) {
  auto tab = open_parent("/holder");
  auto frame = frame_of(tab, "#store");
  // The premise of the test: with a target of its own, the frame would no longer exercise the
  // same-process case.
  ASSERT_FALSE(frame->_is_diff_domain());
  // The frame object can exist before the script in /store has run, so the first read is repeated
  // for up to 10 s.
  ASSERT_TRUE(testing_support::eventually(
      [&] { return frame->local_storage("fk") == Json("frame-val"); }, 10));
  // Read without a key, the whole storage comes back as an object, so a stray extra key would fail
  // the comparison too.
  EXPECT_EQ(frame->local_storage(), (Json{{"fk", "frame-val"}}));
  EXPECT_EQ(frame->session_storage(), (Json{{"sk", "s-val"}}));
  // The holder page stores nothing, so a read that reached the wrong origin would show up here as
  // "fk" or "sk".
  EXPECT_EQ(tab->local_storage(), Json::object());
  EXPECT_EQ(tab->session_storage(), Json::object());
  // An expression in the frame sees the frame's own globals.
  EXPECT_EQ(frame->run_js("location.port;", {}, {.as_expr = true}).value(),
            std::to_string(other_port_->port()));
}

}  // namespace
