// A real tab's HTML parsed into static elements: what the page holds is found,
// and links are made absolute against the tab's address.
#include <gtest/gtest.h>

#include "automation/elements/lists.h"
#include "automation/elements/session_element.h"
#include "tests/automation/chromium_base_fixture.h"

namespace {

using automation::Found;
using automation::FoundList;
using automation::make_session_ele;
using testing_support::TabTest;

TEST_F(TabTest, ATabsHtmlParsesIntoStaticElements) {
  auto tab = open_tab();
  // The page route writes its title into a p as markup.
  const std::string links =
      "%3Ca%20id%3Drel%20href%3Dsub%2Fx.html%3Erel%3C%2Fa%3E"
      "%3Ca%20id%3Droot%20href%3D%2Fy%3F%3D1%3Eroot%3C%2Fa%3E"
      "%3Ca%20id%3Djs%20href%3Djavascript%3Avoid(0)%3Ejs%3C%2Fa%3E";
  ASSERT_TRUE(tab->get(url("/page?title=" + links)));
  auto source = std::static_pointer_cast<automation::BaseParser>(tab);
  Found root = std::get<Found>(make_session_ele(source));
  ASSERT_TRUE(root.is_element());
  EXPECT_EQ(root->tag(), "html");
  EXPECT_EQ(root->owner(), tab);
  automation::SessionElementsList anchors =
      std::get<FoundList>(make_session_ele(source, "tag:a", std::nullopt));
  ASSERT_EQ(anchors.size(), 3u);
  EXPECT_EQ(anchors.owner(), tab);
  const std::string base = tab->url().value_or("");
  const std::string dir = base.substr(0, base.rfind('/') + 1);
  EXPECT_EQ(anchors[0]->attr("href"), dir + "sub/x.html");
  EXPECT_EQ(anchors[1]->attr("href"), url("/y?=1"));
  EXPECT_EQ(anchors[2]->attr("href"), "javascript:void(0)");
  EXPECT_EQ(anchors.get().texts(), (std::vector<std::optional<std::string>>{"rel", "root", "js"}));
  // Relative navigation and paths on the copy.
  EXPECT_EQ(anchors[1]->prev()->attr("id"), "rel");
  EXPECT_EQ(anchors[0]->parent()->tag(), "p");
  EXPECT_EQ(anchors[2]->xpath(), "/html/body/p/a[3]");
  Found title = std::get<Found>(make_session_ele(source, "xpath://title/text()"));
  EXPECT_EQ(title.kind(), Found::Kind::text);
  EXPECT_NE(title.as_text().find("<a id=rel"), std::string::npos);
}

}  // namespace
