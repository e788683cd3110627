// What searches below elements, element tests and units send, counted by a
// recording relay between the browser object and a real headless Chromium.
#include <string>
#include <vector>

#include "automation/base/locator.h"
#include "automation/elements/chromium_element.h"
#include "automation/elements/none_element.h"
#include "tests/automation/chromium_base_fixture.h"
#include "tests/automation/relayed_tab_fixture.h"
#include "tests/support/devtools_relay.h"

namespace {

using automation::ChromiumElement;
using automation::Found;
using automation::FoundList;
using testing_support::DevToolsRelay;

constexpr const char* kPage = R"html(<html><head><title>relayed</title>
<style>#gen::before { content: "pre"; }</style></head><body>
<div id="list"><p class="p">one</p><p class="p">two</p></div>
<p id="up" class="up" style="text-transform: uppercase">abc</p>
<p id="gen">mid</p>
</body></html>)html";

class RelayedTest : public testing_support::RelayedTabTest {
 protected:
  static void SetUpTestSuite() { start_suite("/relayed", kPage); }
  static void TearDownTestSuite() { stop_suite(); }

  // The page scripts sent to the tab since the last `clear`.
  std::vector<testing_support::RelayedCommand> scripts() const {
    return filter("Runtime.callFunctionOn");
  }
  std::vector<testing_support::RelayedCommand> filter(const std::string& method) const {
    std::vector<testing_support::RelayedCommand> out;
    for (auto& c : relay_->commands(target_)) {
      if (c.method == method) out.push_back(c);
    }
    return out;
  }
  // Searches: the scripts that evaluate an XPath or query a selector.
  std::size_t searches() const {
    std::size_t n = 0;
    for (const auto& c : scripts()) {
      const std::string js = c.params.value("functionDeclaration", "");
      if (js.find("document.evaluate") != std::string::npos ||
          js.find("querySelector") != std::string::npos) {
        ++n;
      }
    }
    return n;
  }
};

TEST_F(RelayedTest, ATimeOutOfZeroMakesOneAttemptAndLongerOnesPoll) {
  auto list = element("#list");
  for (const char* missing : {".none", "css:.none"}) {
    SCOPED_TRACE(missing);
    relay_->clear();
    EXPECT_FALSE(list->ele(missing, 1, 0));
    EXPECT_EQ(searches(), 1u);
    relay_->clear();
    EXPECT_TRUE(list->eles(missing, 0).empty());
    EXPECT_EQ(searches(), 1u);
    relay_->clear();
    EXPECT_FALSE(list->ele(missing, 2, 0.3));
    EXPECT_GT(searches(), 2u);
  }
  // A hit is one attempt too.
  relay_->clear();
  EXPECT_TRUE(list->ele(".p", 2, 5));
  EXPECT_EQ(searches(), 1u);
}

TEST_F(RelayedTest, TheExpressionGoesInAsAnArgumentNeverAsScriptText) {
  auto list = element("#list");
  for (const char* locator : {"xpath:.//p[@class='p']", R"(css:p[class="p"])"}) {
    SCOPED_TRACE(locator);
    relay_->clear();
    EXPECT_EQ(list->eles(locator, 0).size(), 2u);
    auto sent = scripts();
    ASSERT_FALSE(sent.empty());
    const Json& call = sent.front().params;
    const std::string expression = automation::get_loc(locator).expression;
    EXPECT_EQ(call.at("arguments"), Json::array({Json{{"value", expression}}}));
    EXPECT_EQ(call.value("functionDeclaration", "").find(expression), std::string::npos);
  }
}

TEST_F(RelayedTest, AnElementTestStopsAtTheConditionThatDecides) {
  auto up = element("#up");
  struct Row {
    const char* locator;
    bool meets;
    std::size_t text_reads;  // page scripts: raw_text reads a property
  };
  const Row rows[] = {
      {"@@id=zz@@text()=ABC", false, 0},
      {"@@id=up@@text()=ABC", true, 1},
      {"@|id=up@|text()=zz", true, 0},
      {"@|id=zz@|class=zz", false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.locator);
    relay_->clear();
    EXPECT_EQ(automation::_check_ele(*up, automation::locator_to_tuple(row.locator)), row.meets);
    EXPECT_EQ(relay_->count("DOM.getAttributes", target_), 1u);
    EXPECT_EQ(scripts().size(), row.text_reads);
  }
}

TEST_F(RelayedTest, UnitsAskOnceAndPseudoContentEveryTime) {
  auto list = element("#list");
  relay_->clear();
  EXPECT_EQ(list->select(), nullptr);
  EXPECT_EQ(list->select(), nullptr);
  // The tag came with the element's description: nothing to ask.
  EXPECT_TRUE(relay_->commands(target_).empty())
      << testing::PrintToString(relay_->methods(target_));

  auto gen = element("#gen");
  relay_->clear();
  EXPECT_EQ(gen->pseudo().before(), "\"pre\"");
  EXPECT_EQ(scripts().size(), 1u);
  EXPECT_EQ(gen->pseudo().before(), "\"pre\"");
  EXPECT_EQ(scripts().size(), 2u);
}

}  // namespace
