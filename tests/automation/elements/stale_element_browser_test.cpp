// An element kept across a navigation stands for a node of a document that
// is gone: every read of it raises the error its attribute read raises, and
// none answers with the old page's content.
#include <functional>
#include <string>
#include <vector>

#include "automation/elements/chromium_element.h"
#include "automation/errors.h"
#include "tests/automation/chromium_base_fixture.h"

namespace {

using automation::ChromiumElement;

constexpr const char* kOld =
    "<html><body><div id=x class=c style='color: red'>old <b>text</b></div>"
    "<input id=in value=old></body></html>";
constexpr const char* kNew =
    "<html><body><div id=x class=c style='color: blue'>new <b>words</b></div>"
    "<input id=in value=new></body></html>";

class StaleElement : public testing_support::TabTest {
 protected:
  static void SetUpTestSuite() {
    TabTest::SetUpTestSuite();
    auto& s = server_->server();
    s.Get("/old", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kOld, "text/html");
    });
    s.Get("/new", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kNew, "text/html");
    });
  }
};

TEST_F(StaleElement, EveryReadOfAnElementWhoseDocumentIsGoneRaises) {
  struct Read {
    const char* name;
    std::function<void(ChromiumElement&)> read;
  };
  const std::vector<Read> reads = {
      {"attr", [](ChromiumElement& e) { e.attr("id"); }},
      {"attrs", [](ChromiumElement& e) { e.attrs(); }},
      {"text", [](ChromiumElement& e) { e.text(); }},
      {"html", [](ChromiumElement& e) { e.html(); }},
      {"inner_html", [](ChromiumElement& e) { e.inner_html(); }},
      {"raw_text", [](ChromiumElement& e) { e.raw_text(); }},
      {"value", [](ChromiumElement& e) { e.value(); }},
      {"property", [](ChromiumElement& e) { e.property("className"); }},
      {"style", [](ChromiumElement& e) { e.style("color"); }},
      {"child_count", [](ChromiumElement& e) { e.child_count(); }},
      {"texts", [](ChromiumElement& e) { e.texts(); }},
      {"xpath", [](ChromiumElement& e) { e.xpath(); }},
      {"child", [](ChromiumElement& e) { e.child(); }},
      {"ele", [](ChromiumElement& e) { e.ele("tag:b", 1, 0); }},
  };
  // Each read on an element kept from the old page, fresh for it, and on
  // one that was read before the navigation (its ids cached).
  auto tab = open_tab();
  for (const bool read_before : {false, true}) {
    for (const Read& r : reads) {
      SCOPED_TRACE(std::string(r.name) + (read_before ? " after a read" : ""));
      ASSERT_TRUE(tab->get(url("/old")));
      auto kept = tab->ele("#x").as<ChromiumElement>();
      ASSERT_TRUE(kept);
      if (read_before) {
        EXPECT_EQ(kept->text(), "old text");
        EXPECT_EQ(kept->inner_html(), "old <b>text</b>");
      }
      ASSERT_TRUE(tab->get(url("/new")));
      EXPECT_THROW(r.read(*kept), automation::ElementLostError);
      // The page itself is fine.
      EXPECT_EQ(tab->ele("#x")->text(), "new words");
    }
  }
}

}  // namespace
