// Several locators against one time-out (`get_eles`, `find`) and frame lookup
// (`get_frame`), over an owner that records every lookup it is asked for and
// over static elements.
#include "automation/base/lookups.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "automation/elements/none_element.h"
#include "automation/elements/session_element.h"
#include "automation/errors.h"
#include "automation/functions/settings.h"
#include "tests/support/eventually.h"

namespace {

using automation::FindHit;
using automation::Found;
using automation::FoundList;
using automation::FrameRef;
using automation::get_eles;
using automation::get_frame;
using automation::Locator;
using automation::Lookup;
using automation::LookupArgs;
using automation::LookupMap;
using automation::NoneElement;
using automation::Settings;
using testing_support::seconds_since;
using Clock = std::chrono::steady_clock;

std::string name_of(const Locator& locator) {
  return locator.is_text() ? locator.text() : locator.pair().first + "=" + locator.pair().second;
}

// An owner whose lookups answer from a table: a locator is found from its
// n-th lookup on (0: never), and every lookup is recorded with its time.
class RecordingOwner : public automation::BaseParser {
 public:
  struct Call {
    std::string locator;
    LookupArgs args;
    double at;  // seconds since the owner was made
  };

  explicit RecordingOwner(std::map<std::string, int> found_from, std::string type = "Recorder",
                          double timeout = 0.3)
      : found_from_(std::move(found_from)), timeout_(timeout), type_name_(std::move(type)) {
    type_ = type_name_.c_str();
  }
  double timeout() const override { return timeout_; }

  Lookup _ele(const Locator& locator, const LookupArgs& args) override {
    const std::string name = name_of(locator);
    if (name == "bad") throw automation::LocatorError();
    calls.push_back({name, args, seconds_since(made_)});
    const int count = ++seen_[name];
    const int from = found_from_.count(name) ? found_from_.at(name) : 0;
    const bool hit = from > 0 && count >= from;
    if (!args.index) {
      FoundList list;
      if (hit) list.push_back(Found::text(name));
      return list;
    }
    if (hit) return Found::text(name);
    Found miss = Found::not_found();
    miss.set_call(args.method, common::Value::dict({{"locator", name}}));
    return miss;
  }

  std::vector<std::string> order() const {
    std::vector<std::string> out;
    for (const auto& c : calls) out.push_back(c.locator);
    return out;
  }

  std::vector<Call> calls;

 private:
  std::map<std::string, int> found_from_;
  std::map<std::string, int> seen_;
  double timeout_;
  std::string type_name_;  // the kind text type_ points at
  Clock::time_point made_ = Clock::now();
};

// The keys of a mapping with what each holds: "-" not looked up, "hit",
// "miss".
std::vector<std::string> states(const LookupMap& map) {
  std::vector<std::string> out;
  for (const auto& [locator, result] : map) {
    out.push_back(name_of(locator) + ":" +
                  (!result                            ? "-"
                   : automation::lookup_found(result) ? "hit"
                                                      : "miss"));
  }
  return out;
}

using Strings = std::vector<std::string>;

TEST(GetEles, OnePassAtTimeoutZero) {
  struct Row {
    const char* name;
    std::vector<Locator> locators;
    bool any_one;
    Strings found;  // found at the first lookup
    Strings calls;
    Strings states;
  };
  const Row rows[] = {
      {"any one stops at the first hit",
       {"a", "b", "c"},
       true,
       {"b"},
       {"a", "b"},
       {"a:miss", "b:hit", "c:-"}},
      {"all are looked up without any_one",
       {"a", "b", "c"},
       false,
       {"b"},
       {"a", "b", "c"},
       {"a:miss", "b:hit", "c:miss"}},
      {"every occurrence is looked up, one key each",
       {"a", "a", "b"},
       false,
       {},
       {"a", "a", "b"},
       {"a:miss", "b:miss"}},
      {"nothing to look up", {}, true, {}, {}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::map<std::string, int> table;
    for (const auto& f : row.found) table[f] = 1;
    RecordingOwner owner(table);
    LookupMap map = get_eles(row.locators, owner, row.any_one, true, 0);
    EXPECT_EQ(owner.order(), row.calls);
    EXPECT_EQ(states(map), row.states);
  }
}

TEST(GetEles, EveryLookupIsOneAttemptThatNeverRaises) {
  for (bool first_ele : {true, false}) {
    RecordingOwner owner({});
    get_eles({"a"}, owner, false, first_ele, 0);
    ASSERT_EQ(owner.calls.size(), 1u);
    const LookupArgs& args = owner.calls[0].args;
    EXPECT_EQ(args.timeout, 0.0);
    EXPECT_EQ(args.raise_err, false);
    EXPECT_EQ(args.method, "find()");
    EXPECT_EQ(args.index, first_ele ? std::optional<int>(1) : std::nullopt);
  }
  // A lookup's own error passes through.
  RecordingOwner owner({});
  EXPECT_THROW(get_eles({"a", "bad"}, owner, false, true, 0), automation::LocatorError);
}

TEST(GetEles, PassesShareOneDeadline) {
  // A negative time-out looks nothing up.
  {
    RecordingOwner owner({{"a", 1}});
    EXPECT_EQ(states(get_eles({"a", "b"}, owner, false, true, -1)), (Strings{"a:-", "b:-"}));
    EXPECT_TRUE(owner.calls.empty());
  }
  // All found in the first pass, or nothing to look up: no second pass, no
  // wait for the deadline.
  for (const std::vector<Locator>& locators : {std::vector<Locator>{"a", "b"}, {}}) {
    RecordingOwner owner({{"a", 1}, {"b", 1}});
    auto start = Clock::now();
    get_eles(locators, owner, false, true, 30);
    EXPECT_LT(seconds_since(start), 10);
    EXPECT_EQ(owner.calls.size(), locators.size());
  }
  // A found locator is not looked up again; one not found is, 0.05 s later,
  // and its value replaced.
  {
    RecordingOwner owner({{"a", 1}, {"b", 3}});
    LookupMap map = get_eles({"a", "b"}, owner, false, true, 10);
    EXPECT_EQ(owner.order(), (Strings{"a", "b", "b", "b"}));
    EXPECT_EQ(states(map), (Strings{"a:hit", "b:hit"}));
    EXPECT_GE(owner.calls[2].at - owner.calls[1].at, 0.045);
    EXPECT_GE(owner.calls[3].at - owner.calls[2].at, 0.045);
  }
  // any_one returns at the first hit of a later pass, leaving the rest.
  {
    RecordingOwner owner({{"b", 2}, {"c", 1}});
    LookupMap map = get_eles({"a", "b", "c"}, owner, true, true, 10);
    EXPECT_EQ(owner.order(), (Strings{"a", "b", "c"}));
    EXPECT_EQ(states(map), (Strings{"a:miss", "b:miss", "c:hit"}));
  }
  // Nothing found: passes until the deadline, never returning before it; all
  // matches give an empty list, looked up again in every pass.
  for (bool first_ele : {true, false}) {
    RecordingOwner owner({});
    auto start = Clock::now();
    LookupMap map = get_eles({"a"}, owner, false, first_ele, 0.3);
    const double took = seconds_since(start);
    EXPECT_GE(took, 0.3);
    // A pass every 0.05 s at most: seven fit before the deadline.
    EXPECT_GE(owner.calls.size(), 2u);
    EXPECT_LE(owner.calls.size(), 7u);
    // The deadline is tested before a pass, never within one.
    EXPECT_LT(owner.calls.back().at, owner.calls.front().at + 0.3);
    const auto& last = *map.at("a");
    if (first_ele) {
      EXPECT_TRUE(std::get<Found>(last).is_not_found());
    } else {
      EXPECT_TRUE(std::get<FoundList>(last).empty());
    }
  }
}

TEST(GetEles, ASinglePairIsOneLocator) {
  RecordingOwner owner({});
  LookupMap map = get_eles(std::pair{"css selector", "div"}, owner, false, true, 0);
  EXPECT_EQ(states(map), (Strings{"css selector=div:miss"}));
  // A list of two texts is two locators.
  RecordingOwner texts({});
  EXPECT_EQ(states(get_eles({"css selector", "div"}, texts, false, true, 0)),
            (Strings{"css selector:miss", "div:miss"}));
}

TEST(Find, PicksTheFirstHitOrGivesTheMapping) {
  RecordingOwner owner({{"c", 1}});
  FindHit hit = std::get<FindHit>(owner.find({"a", "b", "c"}, true, true, 0));
  ASSERT_TRUE(hit);
  EXPECT_EQ(*hit.locator, Locator("c"));
  EXPECT_EQ(std::get<Found>(*hit.result).as_text(), "c");

  RecordingOwner none({});
  FindHit miss = std::get<FindHit>(none.find({"a", "b"}, true, true, 0));
  EXPECT_FALSE(miss);
  EXPECT_FALSE(miss.result);

  RecordingOwner all({{"a", 1}});
  LookupMap map = std::get<LookupMap>(all.find({"a", "b", "a"}, false, true, 0));
  EXPECT_EQ(states(map), (Strings{"a:hit", "b:miss"}));
  EXPECT_EQ(std::get<Found>(*map.at("b")).method(), "find()");
}

TEST(Find, TimeOutOfTheKind) {
  struct Row {
    const char* type;
    std::optional<double> timeout;
    double at_least;  // seconds the call must take
  };
  const Row rows[] = {
      {"SessionPage", 30, 0},  // a static document: one pass, not 30 s
      {"SessionElement", 30, 0},
      {"MixTab", 0.2, 0.2},                // no "Session" in its kind text
      {"ChromiumTab", std::nullopt, 0.3},  // the kind's own 0.3
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.type);
    RecordingOwner owner({}, row.type);
    auto start = Clock::now();
    owner.find({"a"}, false, true, row.timeout);
    EXPECT_GE(seconds_since(start), row.at_least);
    EXPECT_LT(seconds_since(start), 10);
    if (row.at_least == 0) {
      EXPECT_EQ(owner.calls.size(), 1u);
    } else {
      EXPECT_GE(owner.calls.size(), 2u);
    }
  }
}

// ---- static elements -------------------------------------------------------

class StaticLookups : public ::testing::Test {
 protected:
  void SetUp() override { Settings::set_language("en"); }
  void TearDown() override {
    Settings::set_language(std::nullopt);
    Settings::set_raise_when_ele_not_found(false);
  }

  static Found root() {
    return std::get<Found>(automation::make_session_ele(
        "<div id='r'><p id='p1'>a</p><p id='p2'>b</p>"
        "<iframe id='main' name='m1'></iframe><iframe name='a\"b'></iframe>"
        "<iframe id='x'></iframe></div>"));
  }
  static std::string message_of(const std::function<void()>& call) {
    try {
      call();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }
};

TEST_F(StaticLookups, FindOnAStaticElementMakesOnePass) {
  Found r = root();
  auto start = Clock::now();
  LookupMap map = std::get<LookupMap>(r->find({"#p2", "tag:none", "#p1"}, false, true, 30));
  EXPECT_LT(seconds_since(start), 10);
  ASSERT_EQ(map.size(), 3u);
  EXPECT_EQ(std::get<Found>(*map.at("#p2"))->attr("id"), "p2");
  EXPECT_EQ(std::get<Found>(*map.at("#p1"))->attr("id"), "p1");
  // The miss is a placeholder of the call "find()", whatever the switch says.
  Settings::set_raise_when_ele_not_found(true);
  map = std::get<LookupMap>(r->find({"tag:none"}, false));
  Found miss = std::get<Found>(*map.at("tag:none"));
  ASSERT_TRUE(miss.as<NoneElement>());
  EXPECT_EQ(miss.as<NoneElement>()->method, "find()");
  EXPECT_EQ(common::repr(miss.as<NoneElement>()->args),
            "{'locator': 'tag:none', 'index': 1, 'timeout': 0}");
  // All matches of each.
  map = std::get<LookupMap>(r->find({"tag:p", "tag:none"}, false, false));
  EXPECT_EQ(std::get<FoundList>(*map.at("tag:p")).size(), 2u);
  EXPECT_TRUE(std::get<FoundList>(*map.at("tag:none")).empty());
  FindHit hit = std::get<FindHit>(r->find({"tag:none", "tag:p"}, true, false));
  ASSERT_TRUE(hit);
  EXPECT_EQ(*hit.locator, Locator("tag:p"));
}

TEST_F(StaticLookups, FrameLookupOnAStaticElement) {
  Found r = root();
  // A static element is never a frame: every hit refuses, the argument shown
  // as it was given.
  struct Hit {
    FrameRef ref;
    const char* shown;
  };
  for (const Hit& hit : {Hit{"main", "Locator: main"}, Hit{"m1", "Locator: m1"},
                         Hit{"a\"b", "Locator: a\"b"}, Hit{"#p1", "Locator: #p1"},
                         Hit{std::pair{"id", "x"}, "Locator: ('id', 'x')"}, Hit{2, "Locator: 2"}}) {
    const std::string message = message_of([&] { r->get_frame(hit.ref, 0); });
    SCOPED_TRACE(hit.shown);
    EXPECT_EQ(message, std::string("\nThis locator does not point to the frame element.\n") +
                           hit.shown + "\nVersion: 4.1.1.2");
  }
  EXPECT_THROW(r->get_frame("main", 0), automation::LocatorError);

  // Misses: the placeholder marked with the call. A quote in a name stays
  // part of the name: this one would select every frame if it were spliced.
  for (const FrameRef& miss :
       {FrameRef("nothing"), FrameRef("x\" or \"1\"=\"1"), FrameRef("a'b\"c"), FrameRef(4)}) {
    Found f = r->get_frame(miss, 0);
    auto placeholder = f.as<NoneElement>();
    ASSERT_TRUE(placeholder);
    EXPECT_EQ(placeholder->method, "get_frame()");
    EXPECT_EQ(common::repr(placeholder->args),
              "{'loc_ind_ele': " + common::repr(miss.to_value()) + "}");
  }

  // The element takes texts, pairs and whole numbers only: a fraction, an
  // element, a frame object or a list is refused before any search.
  for (const FrameRef& wrong :
       {FrameRef(2.5), FrameRef(r), FrameRef(nullptr), FrameRef(common::Value::list({1}))}) {
    const std::string message = message_of([&] { r->get_frame(wrong); });
    EXPECT_EQ(message,
              "\nThe loc_or_ind parameter type is incorrect.\nAllow Type: A locator (str or tuple "
              "of length 2) or serial number.\nCurrent Value: " +
                  common::str(wrong.to_value()) + "\nVersion: 4.1.1.2");
    EXPECT_THROW(r->get_frame(wrong), std::invalid_argument);
  }

  // With the switch on, a miss raises from the lookup itself.
  Settings::set_raise_when_ele_not_found(true);
  EXPECT_THROW(r->get_frame("nothing", 0), automation::ElementNotFoundError);
}

TEST_F(StaticLookups, FrameLookupOfAnyOwner) {
  // A frame object is the answer itself, without a lookup; any other
  // argument of no accepted kind is a value error.
  RecordingOwner owner({});
  RecordingOwner frame({}, "ChromiumFrame");
  std::shared_ptr<automation::BaseParser> frame_ptr(&frame, [](automation::BaseParser*) {});
  Found f = get_frame(owner, frame_ptr);
  EXPECT_EQ(f.object().get(), &frame);
  EXPECT_TRUE(owner.calls.empty());

  Found element = root();
  for (const FrameRef& wrong :
       {FrameRef(element), FrameRef(1.0), FrameRef(common::Value::list({"a"}))}) {
    const std::string message = message_of([&] { get_frame(owner, wrong); });
    EXPECT_EQ(message,
              "\nThe loc_ind_ele parameter value is incorrect.\nAllow Value: locator, iframe "
              "serial number, id, name, ChromiumFrame object\nCurrent Value: " +
                  common::str(wrong.to_value()) + "\nVersion: 4.1.1.2");
  }
  EXPECT_TRUE(owner.calls.empty());

  // A placeholder given has no kind to read: it raises with its own call.
  Found missing = element->ele("tag:none", 1, 0);
  EXPECT_THROW(get_frame(owner, missing), automation::ElementNotFoundError);

  // Texts with a locator prefix are locators; other texts names or ids;
  // numbers positions among the iframe and frame elements.
  get_frame(owner, "#main");
  get_frame(owner, "x:.//iframe");
  get_frame(owner, "main");
  get_frame(owner, -2);
  ASSERT_EQ(owner.calls.size(), 4u);
  EXPECT_EQ(owner.calls[0].locator, "#main");
  EXPECT_EQ(owner.calls[1].locator, "x:.//iframe");
  EXPECT_EQ(owner.calls[2].locator,
            "xpath://*[(name()=\"iframe\" or name()=\"frame\") and (@name=\"main\" or "
            "@id=\"main\")]");
  EXPECT_EQ(owner.calls[3].locator, "@|tag():iframe@|tag():frame");
  EXPECT_EQ(owner.calls[3].args.index, -2);
  for (const auto& call : owner.calls) {
    EXPECT_FALSE(call.args.timeout);  // the owner's
    EXPECT_FALSE(call.args.raise_err);
  }
}

}  // namespace
