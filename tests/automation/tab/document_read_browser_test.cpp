// What a tab holds once `get` has returned: the new document's root object,
// however late the page's load event and whatever the page still renders.
// Against a real headless Chromium and the local test server.
#include <chrono>
#include <string>
#include <thread>

#include "automation/elements/chromium_element.h"
#include "tests/automation/chromium_base_fixture.h"

namespace {

using automation::LoadMode;
using automation::ReadyState;
using testing_support::TabTest;

class DocumentReadTest : public TabTest {
 protected:
  static void SetUpTestSuite() {
    TabTest::SetUpTestSuite();
    auto& s = server_->server();
    // Its load event waits for an image that comes `ms` later.
    s.Get("/late", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("<html><head><title>" + req.get_param_value("title") +
                          "</title></head><body><p id=last>late</p><img src=\"/picture?ms=" +
                          req.get_param_value("ms") + "\"></body></html>",
                      "text/html");
    });
    s.Get("/picture", [](const httplib::Request& req, httplib::Response& res) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(req.get_param_value("ms"))));
      res.set_content("", "image/png");
    });
    // Enough elements that the page is still rendering when its load event
    // comes, and answers no command before it is done.
    s.Get("/large", [](const httplib::Request& req, httplib::Response& res) {
      std::string page =
          "<html><head><title>" + req.get_param_value("title") + "</title></head><body><ul>";
      for (int i = 0; i < 3000; ++i) page += "<li><span>item " + std::to_string(i) + "</span></li>";
      page += "</ul><p id=last>large</p></body></html>";
      res.set_content(page, "text/html");
    });
  }

  // The title of the document whose root object the tab holds, asked of that
  // object itself.
  static std::string root_title(automation::ChromiumBase& tab) {
    auto root = tab._root_id();
    if (!root) return "(no root)";
    Json r = tab.run_cdp("Runtime.callFunctionOn",
                         {{"objectId", *root},
                          {"functionDeclaration", "function() { return this.title; }"},
                          {"returnByValue", true}});
    return r.at("result").value("value", "(not a document)");
  }
};

TEST_F(DocumentReadTest, GetReturnsWithTheNewDocumentsRootObject) {
  struct Row {
    const char* name;
    LoadMode mode;
    std::string path;  // the title follows
  };
  const Row rows[] = {
      {"load event 600 ms after the document", LoadMode::normal, "/late?ms=600&title="},
      {"stopped at DOMContentLoaded", LoadMode::eager, "/late?ms=600&title="},
      {"still rendering at its load event", LoadMode::normal, "/large?title="},
      {"small page", LoadMode::normal, "/page?title="},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto tab = open_tab(row.mode);
    for (int round = 0; round < 3; ++round) {
      const std::string title = "t" + std::to_string(round);
      ASSERT_TRUE(tab->get(url(row.path + title)));
      // Nothing waited for in between: the first use of the root finds the
      // new document's.
      EXPECT_FALSE(tab->_is_loading());
      EXPECT_EQ(root_title(*tab), title);
      if (row.mode == LoadMode::normal) {
        EXPECT_EQ(tab->_ready_state(), ReadyState::complete);
      }
    }
    close_target(target_);
    target_.clear();
  }
}

TEST_F(DocumentReadTest, WhatFollowsGetReachesTheNewDocument) {
  // Each kind of first use, right after `get`: a page script, the page's
  // HTML and an element lookup, whose node ids need the document read first.
  auto tab = open_tab();
  for (int round = 0; round < 3; ++round) {
    const std::string title = "r" + std::to_string(round);
    ASSERT_TRUE(tab->get(url("/large?title=" + title)));
    EXPECT_EQ(tab->run_js("return document.title;").value(), title);
    ASSERT_TRUE(tab->get(url("/late?ms=300&title=" + title)));
    EXPECT_NE(tab->html().find("<title>" + title + "</title>"), std::string::npos);
    ASSERT_TRUE(tab->get(url("/large?title=" + title)));
    auto last = tab->ele("#last").as<automation::ChromiumElement>();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->text().value_or(""), "large");
  }
}

TEST_F(DocumentReadTest, NavigationsInARowLeaveTheLastOnesRoot) {
  // Each navigation's read may still be on its way when the next one starts;
  // none of them, answering late, may leave its document's root behind.
  auto tab = open_tab();
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(tab->get(url("/large?title=n" + std::to_string(i))));
  ASSERT_TRUE(tab->get(url("/page?title=final")));
  EXPECT_EQ(root_title(*tab), "final");
  // And once every earlier read has answered, still the last one's.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(root_title(*tab), "final");
}

}  // namespace
