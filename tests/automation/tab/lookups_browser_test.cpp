// Several locators against one time-out and frame lookup in a real headless
// Chromium tab: `find` and `get_eles` through the tab's own search and the
// search below an element, and `get_frame` of the tab and of its elements.
#include <gtest/gtest.h>

#include <functional>

#include "automation/base/lookups.h"
#include "automation/elements/chromium_element.h"
#include "automation/elements/none_element.h"
#include "automation/errors.h"
#include "automation/functions/settings.h"
#include "automation/tab/chromium_frame.h"
#include "tests/automation/chromium_base_fixture.h"

namespace {

using automation::FindHit;
using automation::Found;
using automation::FoundList;
using automation::Locator;
using automation::LookupMap;
using automation::NoneElement;
using automation::Settings;
using testing_support::seconds_since;
using Clock = std::chrono::steady_clock;

constexpr const char* kPage = R"html(<html><head><title>lookups</title></head><body>
<div id="outer"><p id="p1">one</p><p id="p2">two</p>
<iframe id="main" name="m" src="about:blank"></iframe>
<iframe id="second" name='q"uote' src="about:blank"></iframe></div>
<script>
setTimeout(() => {
  const b = document.createElement('b');
  b.id = 'late';
  document.body.appendChild(b);
}, 300);
</script>
</body></html>)html";

class TabLookups : public testing_support::TabTest {
 protected:
  static void SetUpTestSuite() {
    TabTest::SetUpTestSuite();
    server_->server().Get("/lookups", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kPage, "text/html");
    });
  }
  void SetUp() override {
    Settings::set_language("en");
    tab_ = open_tab();
    ASSERT_TRUE(tab_->get(url("/lookups")));
  }
  void TearDown() override {
    Settings::set_language(std::nullopt);
    Settings::set_raise_when_ele_not_found(false);
    TabTest::TearDown();
  }

  static std::string id_of(const std::optional<automation::Lookup>& result) {
    if (!result) return "-";
    const Found& f = std::get<Found>(*result);
    return f ? f->attr("id").value_or("?") : "miss";
  }
  static std::string message_of(const std::function<void()>& call) {
    try {
      call();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }

  std::shared_ptr<testing_support::TestTab> tab_;
};

TEST_F(TabLookups, FindSeveralLocators) {
  // Without any_one, a miss holds the call until the deadline.
  auto start = Clock::now();
  LookupMap map = std::get<LookupMap>(tab_->find({"#p1", "#none", "#p2"}, false, true, 0.4));
  EXPECT_GE(seconds_since(start), 0.4);
  ASSERT_EQ(map.size(), 3u);
  EXPECT_EQ(id_of(map.at("#p1")), "p1");
  EXPECT_EQ(id_of(map.at("#p2")), "p2");
  Found miss = std::get<Found>(*map.at("#none"));
  ASSERT_TRUE(miss.as<NoneElement>());
  EXPECT_EQ(miss.as<NoneElement>()->method, "find()");
  EXPECT_EQ(common::repr(miss.as<NoneElement>()->args),
            "{'locator': '#none', 'index': 1, 'timeout': 0}");

  // any_one: the first locator that has a hit, in the order given.
  FindHit hit = std::get<FindHit>(tab_->find({"#none", "#p2", "#p1"}));
  ASSERT_TRUE(hit);
  EXPECT_EQ(*hit.locator, Locator("#p2"));
  EXPECT_EQ(id_of(hit.result), "p2");
  FindHit none = std::get<FindHit>(tab_->find({"#none", "#nothing"}, true, true, 0));
  EXPECT_FALSE(none);

  // A later element is found by a later pass.
  hit = std::get<FindHit>(tab_->find({"#late", "#none"}, true, true, 5));
  ASSERT_TRUE(hit);
  EXPECT_EQ(id_of(hit.result), "late");

  // All matches of each locator.
  map = std::get<LookupMap>(tab_->find({"tag:p", "tag:q"}, false, false, 0));
  EXPECT_EQ(std::get<FoundList>(*map.at("tag:p")).size(), 2u);
  EXPECT_TRUE(std::get<FoundList>(*map.at("tag:q")).empty());
  EXPECT_EQ(std::get<FoundList>(*map.at("tag:p")).owner(), tab_);

  // The switch never makes find raise for a miss; the page still refuses an
  // empty locator at once.
  Settings::set_raise_when_ele_not_found(true);
  map = std::get<LookupMap>(tab_->find({"#none"}, false, true, 0));
  EXPECT_FALSE(std::get<Found>(*map.at("#none")));
  Settings::set_raise_when_ele_not_found(false);
  EXPECT_THROW(tab_->find({"#p1", ""}, false, true, 5), automation::ElementNotFoundError);
  EXPECT_THROW(tab_->find({"#p1", std::pair{"no such type", "x"}}, false, true, 5),
               automation::LocatorError);
}

TEST_F(TabLookups, GetElesTimeOuts) {
  // Negative: nothing looked up.
  LookupMap map = automation::get_eles({"#p1", "#none"}, *tab_, false, true, -1);
  EXPECT_EQ(id_of(map.at("#p1")), "-");
  EXPECT_EQ(id_of(map.at("#none")), "-");
  // Zero: one pass, any_one stopping at the first hit.
  map = automation::get_eles({"#none", "#p1", "#p2"}, *tab_, true, true, 0);
  EXPECT_EQ(id_of(map.at("#none")), "miss");
  EXPECT_EQ(id_of(map.at("#p1")), "p1");
  EXPECT_EQ(id_of(map.at("#p2")), "-");
  // A single pair is one locator.
  map = automation::get_eles(std::pair{"css selector", "#p2"}, *tab_, false, true, 0);
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ(id_of(map.begin()->second), "p2");
}

TEST_F(TabLookups, FramesOfTheTab) {
  // Nothing by that name: the placeholder marked with the call. A name with a
  // quote is a name, not part of the expression.
  for (const char* name : {"nothing", "a\"b", "x\" or \"1\"=\"1", "it's \"so\""}) {
    SCOPED_TRACE(name);
    Found f = tab_->get_frame(name, 0.2);
    auto placeholder = f.as<NoneElement>();
    ASSERT_TRUE(placeholder);
    EXPECT_EQ(placeholder->method, "get_frame()");
    EXPECT_EQ(common::repr(placeholder->args),
              "{'loc_ind_ele': " + common::repr(common::Value(name)) + "}");
  }
  // An iframe hit is its frame object, by name, id, quoted name, pair or
  // position.
  struct FrameHit {
    automation::FrameRef ref;
    const char* id;
  };
  for (const FrameHit& hit :
       {FrameHit{"main", "main"}, FrameHit{"m", "main"}, FrameHit{"q\"uote", "second"},
        FrameHit{std::pair{"id", "main"}, "main"}, FrameHit{2, "second"}}) {
    SCOPED_TRACE(hit.id);
    auto frame = tab_->get_frame(hit.ref, 2).as<automation::ChromiumFrame>();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->attr("id").value_or(""), hit.id);
  }
  // Any other hit is no frame: the argument shown as given.
  struct Hit {
    automation::FrameRef ref;
    const char* shown;
  };
  for (const Hit& hit :
       {Hit{"#p1", "Locator: #p1"}, Hit{std::pair{"id", "p2"}, "Locator: ('id', 'p2')"}}) {
    SCOPED_TRACE(hit.shown);
    EXPECT_EQ(message_of([&] { tab_->get_frame(hit.ref, 2); }),
              std::string("\nThis locator does not point to the frame element.\n") + hit.shown +
                  "\nVersion: 4.1.1.2");
  }
  EXPECT_THROW(tab_->get_frame("#p1", 2), automation::LocatorError);

  // An element given is no frame object: a value error at the tab.
  Found p1 = tab_->ele("#p1");
  EXPECT_EQ(message_of([&] { tab_->get_frame(p1); }),
            "\nThe loc_ind_ele parameter value is incorrect.\nAllow Value: locator, iframe serial "
            "number, id, name, ChromiumFrame object\nCurrent Value: ChromiumElement\nVersion: "
            "4.1.1.2");
  EXPECT_THROW(tab_->get_frame(p1), std::invalid_argument);
}

TEST_F(TabLookups, FramesOfAnElementTakeLocatorsAndPositionsOnly) {
  Found outer = tab_->ele("#outer");
  ASSERT_TRUE(outer);
  for (const automation::FrameRef& wrong :
       {automation::FrameRef(outer), automation::FrameRef(1.5), automation::FrameRef(nullptr)}) {
    EXPECT_EQ(message_of([&] { outer->get_frame(wrong); }),
              "\nThe loc_or_ind parameter type is incorrect.\nAllow Type: A locator (str or tuple "
              "of length 2) or serial number.\nCurrent Value: " +
                  common::str(wrong.to_value()) + "\nVersion: 4.1.1.2");
    EXPECT_THROW(outer->get_frame(wrong), std::invalid_argument);
  }
}

TEST_F(TabLookups, FindAndFramesBelowAnElement) {
  Found outer = tab_->ele("#outer");
  ASSERT_TRUE(outer);
  // Below the element only: #late is a child of the body.
  auto start = Clock::now();
  LookupMap map = std::get<LookupMap>(outer->find({"#p2", "#late", "tag:p"}, false, true, 0.4));
  EXPECT_GE(seconds_since(start), 0.4);
  EXPECT_EQ(id_of(map.at("#p2")), "p2");
  EXPECT_EQ(id_of(map.at("tag:p")), "p1");
  Found miss = std::get<Found>(*map.at("#late"));
  ASSERT_TRUE(miss.as<NoneElement>());
  EXPECT_EQ(miss.as<NoneElement>()->method, "find()");
  FindHit hit = std::get<FindHit>(outer->find({"#none", "#p1"}));
  ASSERT_TRUE(hit);
  EXPECT_EQ(id_of(hit.result), "p1");
  // All matches: the browser kind's list of the tab.
  map = std::get<LookupMap>(outer->find({"tag:p"}, false, false, 0));
  const FoundList& ps = std::get<FoundList>(*map.at("tag:p"));
  EXPECT_EQ(ps.size(), 2u);
  EXPECT_EQ(ps.owner(), tab_);

  // Frames inside the element are frame objects; another hit is no frame.
  for (const automation::FrameRef& ref :
       {automation::FrameRef("main"), automation::FrameRef("q\"uote"), automation::FrameRef(2),
        automation::FrameRef(std::pair{"id", "main"})}) {
    SCOPED_TRACE(common::repr(ref.to_value()));
    EXPECT_TRUE(outer->get_frame(ref, 2).as<automation::ChromiumFrame>());
  }
  EXPECT_EQ(message_of([&] { outer->get_frame("#p1", 2); }),
            "\nThis locator does not point to the frame element.\nLocator: #p1\nVersion: 4.1.1.2");
  for (const char* name : {"nothing", "a\"b", "x\" or \"1\"=\"1"}) {
    SCOPED_TRACE(name);
    Found f = outer->get_frame(name, 0.2);
    auto placeholder = f.as<NoneElement>();
    ASSERT_TRUE(placeholder);
    EXPECT_EQ(placeholder->method, "get_frame()");
    EXPECT_EQ(common::repr(placeholder->args),
              "{'loc_ind_ele': " + common::repr(common::Value(name)) + "}");
  }
  // A third iframe inside the element there is not.
  EXPECT_FALSE(outer->get_frame(3, 0.2));
}

}  // namespace
