// The locator language: short forms, the string forms of both modes, pairs,
// the element-test records and the errors, each against its exact output.
#include "automation/base/locator.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "automation/base/base.h"
#include "automation/errors.h"
#include "automation/functions/by.h"
#include "automation/functions/settings.h"

namespace automation {
// Lives in the namespace of SelectorPair because GoogleTest finds PrintTo by argument-dependent
// lookup. With it, a failed comparison prints as (kind, expression). Declared elsewhere, it would
// be ignored and the failure output would lose that form.
void PrintTo(const SelectorPair& p, std::ostream* os) {
  *os << "(" << p.kind << ", " << p.expression << ")";
}
}  // namespace automation

namespace {

using automation::By;
using automation::Condition;
using automation::ConditionRecord;
using automation::Locator;
using automation::LocatorError;
using automation::SelectorPair;
using automation::Settings;
namespace txt = automation::txt;

// The two kinds the result tables expect. They stand in a column of their own because the kind
// doesn't simply follow the mode: a css: locator stays a CSS selector in XPath mode, and text
// tests become XPath in CSS mode.
const std::string X = "xpath", C = "css selector";

class LocatorTest : public ::testing::Test {
 protected:
  // The expected error texts are written in English, so the language is fixed before each test
  // instead of being left to the locale of the machine.
  void SetUp() override { Settings::set_language("en"); }
  // Passing nullopt hands the choice back to the locale, so a test that switches to Chinese
  // halfway leaves nothing behind for the tests that run after it.
  void TearDown() override { Settings::set_language(std::nullopt); }
};

// The main text and the details of the LocatorError that `f` throws.
struct Raised {
  // Taken from the first positional argument of the error, before any label or version line is
  // added to it.
  std::string main;
  // The keyword part of the error in its given order, with raw keys such as LOCATOR rather than
  // the translated labels that a reader sees.
  automation::Details details;
};

// Catches LocatorError alone; any other exception leaves this function and GoogleTest reports it
// as a failure of the running test. When nothing is thrown, the result is empty, so callers must
// check the size of details before they index into it.
Raised raised(const std::function<void()>& f) {
  try {
    f();
  } catch (const LocatorError& e) {
    return {common::str(e.args().at(0)), e.kwargs()};
  }
  // ADD_FAILURE is used since the fatal macros contain a plain return and can't be used in a
  // function that returns a value.
  ADD_FAILURE() << "no LocatorError";
  return {};
}

// Reads the table that is current at the time of the call, so the answer follows set_language.
std::string text_of(std::string_view key) { return Settings::_lang().get(key); }

// Checks an error that carries exactly one detail. The label is the raw key, and values are
// compared by their repr, which keeps types apart: a pair holding the number 7 shows as 7, one
// holding the text shows as '7', and mixing them up fails.
void expect_error(const std::function<void()>& f, std::string_view key, std::string_view label,
                  const common::Value& value) {
  const Raised r = raised(f);
  EXPECT_EQ(r.main, text_of(key));
  // Fatal, because the next lines index element 0. It leaves only this helper; the calling test
  // goes on with its next check.
  ASSERT_EQ(r.details.size(), 1u);
  EXPECT_EQ(r.details[0].first, label);
  EXPECT_EQ(common::repr(r.details[0].second), common::repr(value));
}

TEST_F(LocatorTest, ByNamesTheEightPairTypes) {
  EXPECT_EQ(By::ID, "id");
  EXPECT_EQ(By::XPATH, "xpath");
  EXPECT_EQ(By::LINK_TEXT, "link text");
  EXPECT_EQ(By::PARTIAL_LINK_TEXT, "partial link text");
  EXPECT_EQ(By::NAME, "name");
  EXPECT_EQ(By::TAG_NAME, "tag name");
  EXPECT_EQ(By::CLASS_NAME, "class name");
  EXPECT_EQ(By::CSS_SELECTOR, "css selector");
  // By only holds constants, so creating an object of it must not compile.
  static_assert(!std::is_default_constructible_v<By>);
}

TEST_F(LocatorTest, ShortFormsExpandAtTheStartOnly) {
  // A leading . or # becomes @class or @id, and "=" is added unless an operator follows: ".foo"
  // gives "@class=foo", but ".^a" gives "@class^a". For t, c and x both ":" and "=" end up as ":",
  // while tx keeps its operator, so "tx$a" gives "text$a". Without a fitting operator nothing
  // expands ("txa", "t^div"), capitals don't count ("X:a"), and a mark further inside is left
  // alone ("abc #x").
  const std::vector<std::pair<std::string, std::string>> rows = {
      {".foo", "@class=foo"}, {".:foo", "@class:foo"},
      {".^a", "@class^a"},    {".$a", "@class$a"},
      {".=a", "@class=a"},    {".", "@class="},
      {".a.b", "@class=a.b"}, {"#x", "@id=x"},
      {"#^x", "@id^x"},       {"#", "@id="},
      {"#:", "@id:"},         {"t:div", "tag:div"},
      {"t=div", "tag:div"},   {"t:", "tag:"},
      {"t^div", "t^div"},     {"tx:a", "text:a"},
      {"tx=a", "text=a"},     {"tx^a", "text^a"},
      {"tx$a", "text$a"},     {"tx=", "text="},
      {"txa", "txa"},         {"c:div", "css:div"},
      {"c=div", "css:div"},   {"x://p", "xpath://p"},
      {"x=//p", "xpath://p"}, {"x:", "xpath:"},
      {"text", "text"},       {"", ""},
      {"abc #x", "abc #x"},   {"@x=.a", "@x=.a"},
      {"X:a", "X:a"},
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(automation::_preprocess(in), out) << in;
}

TEST_F(LocatorTest, RecognisedPrefixes) {
  // A prefix is enough here, with or without a value behind it: "t:" counts just as "t:div" does.
  for (const char* yes :
       {".",    "#",     "@",     "t:",    "t=",      "tag:",   "tag=",   "tx:", "tx=", "tx^",
        "tx$",  "text:", "text=", "text^", "text$",   "xpath:", "xpath=", "x:",  "x=",  "css:",
        "css=", "c:",    "c=",    "t:div", "tag=div", ".a",     "#b",     "@c"}) {
    EXPECT_TRUE(automation::is_str_loc(yes)) << yes;
  }
  // "tag^div" and "tag$div" are refused here although the translation reads them as tag tests, so
  // a false answer doesn't mean that get_loc would treat the string as plain text.
  for (const char* no : {"", "text", "tag^div", "tag$div", "abc", "X:a", "xpath", "tx", ":a"}) {
    EXPECT_FALSE(automation::is_str_loc(no)) << no;
  }
}

// Every string form in XPath mode, in the order the forms are tried.
TEST_F(LocatorTest, StringFormsInXpathMode) {
  // The kind is part of each row because the css: forms give a CSS selector even in this mode.
  struct Row {
    std::string in, kind, out;
  };
  // Short forms expand before anything else, which shows when a prefix has no value: "x:" becomes
  // a text search for "xpath:", not for "x:". "text=" is different and looks for an empty text.
  // XPath 1.0 has no ends-with, so "$" compares a substring: for "yz" it starts at string-length -
  // 2 + 1, which leaves the last two characters. Capitals in tag names depend on the form:
  // "@tag()=DIV" is lowered, "tag:LI" tests both spellings, and "@@tag()=DIV" keeps the name as
  // written.
  const std::vector<Row> rows = {
      {"", X, "//*"},
      {"abc", X, R"(//*/text()[contains(., "abc")]/..)"},
      {"text", X, R"(//*/text()[contains(., "text")]/..)"},
      {".foo", X, R"(//*[@class="foo"])"},
      {".:foo", X, R"(//*[contains(@class,"foo")])"},
      {".", X, R"(//*[@class=""])"},
      {"#", X, R"(//*[@id=""])"},
      {"#^x", X, R"(//*[starts-with(@id,"x")])"},
      {"@class", X, R"(//*[@class])"},
      {"@class=a", X, R"(//*[@class="a"])"},
      {"@class:", X, R"(//*[contains(@class,"")])"},
      {"@=abc", X, "//*"},
      {"@href$.pdf", X,
       R"(//*[substring(@href, string-length(@href) - string-length(".pdf") +1) = ".pdf"])"},
      {"@data-x^y=z", X, R"(//*[starts-with(@data-x,"y=z")])"},
      {"@text()=abc", X, R"(//*[text()="abc"])"},
      {"@tx():abc", X, R"(//*/text()[contains(., "abc")]/..)"},
      {"@tx()^ab", X, R"(//*/text()[starts-with(., "ab")]/..)"},
      {"@text()$yz", X,
       R"(//*/text()[substring(., string-length(.) - string-length("yz") +1) = "yz"]/..)"},
      {"@text()", X, R"(//*[normalize-space(text())])"},
      {"@tag()=DIV", X, R"(//*[name()="div"])"},
      {"@t():SPAN", X, R"(//*[name()="span"])"},
      {"@t()", X, "//*"},
      {"@", X, R"(//*/text()[contains(., "@")]/..)"},
      {"tag:div", X, R"(//*[name()="div"])"},
      {"t:div", X, R"(//*[name()="div"])"},
      {"t=div", X, R"(//*[name()="div"])"},
      {"tag=div", X, R"(//*[name()="div"])"},
      {"tag^div", X, R"(//*[name()="div"])"},
      {"tag$div", X, R"(//*[name()="div"])"},
      {"tag:div@", X, R"(//*[name()="div" and not(@*)])"},
      {"tag:div@class", X, R"(//*[name()="div" and @class])"},
      {"tag:div@text():abc", X, R"(//*[name()="div"]/text()[contains(., "abc")]/..)"},
      {"tag:LI", X, R"(//*[(name()="LI" or name()="li")])"},
      {"tag:foreignObject@id", X,
       R"(//*[(name()="foreignObject" or name()="foreignobject") and @id])"},
      {"tag:*", X, R"(//*[name()="*"])"},
      {"tag:*@class=a", X, R"(//*[@class="a"])"},
      {"tag:@class=a", X, R"(//*[name()="" and @class="a"])"},
      {"tag:div@@", X, R"(//*[(name()="div") and (not(@*))])"},
      {"tag:", X, R"(//*/text()[contains(., "tag:")]/..)"},
      {"tag^", X, R"(//*/text()[contains(., "tag^")]/..)"},
      {"text:", X, R"(//*/text()[contains(., "text:")]/..)"},
      {"text=", X, R"(//*[text()=""])"},
      {"tx=", X, R"(//*[text()=""])"},
      {"text=abc", X, R"(//*[text()="abc"])"},
      {"text:abc", X, R"(//*/text()[contains(., "abc")]/..)"},
      {"text^ab", X, R"(//*/text()[starts-with(., "ab")]/..)"},
      {"text$yz", X,
       R"(//*/text()[substring(., string-length(.) - string-length("yz") +1) = "yz"]/..)"},
      {"x:", X, R"(//*/text()[contains(., "xpath:")]/..)"},
      {"tx:", X, R"(//*/text()[contains(., "text:")]/..)"},
      {"t:", X, R"(//*/text()[contains(., "tag:")]/..)"},
      {"c:", X, R"(//*/text()[contains(., "css:")]/..)"},
      {"xpath:", X, R"(//*/text()[contains(., "xpath:")]/..)"},
      {"xpath=//p", X, "//p"},
      {"x=//p", X, "//p"},
      {"x://div[@a]", X, "//div[@a]"},
      {"css:div.a", C, "div.a"},
      {"c:div", C, "div"},
      {"css=p", C, "p"},
      {"css:", X, R"(//*/text()[contains(., "css:")]/..)"},
      {R"(say "hi")", X, R"(//*/text()[contains(., concat("say ",'"',"hi",'"',"",""))]/..)"},
      {"it's", X, R"(//*/text()[contains(., "it's")]/..)"},
      {R"(a\b)", X, R"(//*/text()[contains(., "a\b")]/..)"},
      {"@title=a@b", X, R"(//*[@title="a@b"])"},
      {"@title=a=b:c", X, R"(//*[@title="a=b:c"])"},
      {"text:日本語", X, R"(//*/text()[contains(., "日本語")]/..)"},
      {"@@class=a@@id=b", X, R"(//*[@class="a" and @id="b"])"},
      {"@|class=a@|id=b", X, R"(//*[@class="a" or @id="b"])"},
      {"@@class=a@!id=b", X, R"(//*[@class="a" and not(@id="b")])"},
      {"@|class=a@!id=b", X, R"(//*[@class="a" or not(@id="b")])"},
      {"@!class=a", X, R"(//*[not(@class="a")])"},
      {"@!class", X, R"(//*[not(@class)])"},
      {"tag:div@@class=a@@id=b", X, R"(//*[(name()="div") and (@class="a" and @id="b")])"},
      {"tag:div@|class=a@|class=b", X, R"(//*[(name()="div") and (@class="a" or @class="b")])"},
      {"@|tag():iframe@|tag():frame", X, R"(//*[(name()="iframe" or name()="frame")])"},
      {"tag:div@@tag()=span", X, R"(//*[(name()="div" or name()="span")])"},
      {"@@tag()=div@!tag()=span", X, R"(//*[(name()="div" and not(name()="span"))])"},
      {"@@tag()=DIV", X, R"(//*[(name()="DIV")])"},
      {"@@text()=abc", X, R"(//*[.="abc"])"},
      {"@@text():abc", X, R"(//*[contains(.,"abc")])"},
      {"@@tx()^ab@@tx()$yz", X,
       R"(//*[starts-with(.,"ab") and substring(., string-length(.) - string-length("yz") +1) = "yz"])"},
      {"@@text()", X, R"(//*[normalize-space(text())])"},
      {"@@tag()", X, "//*"},
      {"@@class=a@@", X, R"(//*[@class="a" and not(@*)])"},
      {"@!=x", X, R"(//*[not(@*)])"},
      {"@@=x", X, R"(//*[not(@*)])"},
      {R"(@@class=a"b)", X, R"(//*[@class=concat("a",'"',"b","")])"},
  };
  // Every row runs twice, directly and through get_loc with its default arguments, which also
  // proves that the defaults lead to XPath mode.
  for (const Row& r : rows) {
    EXPECT_EQ(automation::str_to_xpath_loc(r.in), (SelectorPair{r.kind, r.out})) << r.in;
    EXPECT_EQ(automation::get_loc(r.in), (SelectorPair{r.kind, r.out})) << r.in;
  }
}

// An XPath 1.0 string literal has no escape character, so a value that contains double quotes
// can't be written as one literal and has to be put together with concat.
TEST_F(LocatorTest, QuotesEscape) {
  using automation::_quotes_escape;
  EXPECT_EQ(_quotes_escape("abc"), R"("abc")");
  EXPECT_EQ(_quotes_escape(""), R"("")");
  EXPECT_EQ(_quotes_escape("it's"), R"("it's")");
  // The value is split at each double quote into three pieces: "say ", "hi" and an empty one. The
  // pieces are joined by a double quote inside single quotes, and one more empty literal closes
  // the argument list.
  EXPECT_EQ(_quotes_escape(R"(say "hi")"), R"(concat("say ",'"',"hi",'"',"",""))");
  EXPECT_EQ(_quotes_escape(R"(")"), R"(concat("",'"',"",""))");
  // Two quotes in a row leave an empty piece between them, which must stay in the list or the two
  // joining quotes would have no separate places.
  EXPECT_EQ(_quotes_escape(R"(a""b)"), R"(concat("a",'"',"",'"',"b",""))");
}

TEST_F(LocatorTest, ConditionMarkerConflictsAndBareMarkersInXpathMode) {
  // "and" and "or" can't be mixed in one list of conditions. In XPath mode the offending text is
  // reported under VALUE.
  expect_error([] { automation::get_loc("@@class=a@|id=b"); }, txt::SYMBOL_CONFLICT, "VALUE",
               "@@class=a@|id=b");
  // The tag part is cut off before the conditions are read, so the error shows only what follows
  // "tag:div".
  expect_error([] { automation::get_loc("tag:div@@a=1@|b=2"); }, txt::SYMBOL_CONFLICT, "VALUE",
               "@@a=1@|b=2");
  // Spelled out in full here because expect_error takes its expected text from the same table as
  // the error, and a wrong entry would pass there unnoticed.
  EXPECT_EQ(std::string(raised([] { automation::get_loc("@@a@|b"); }).main),
            R"("@@" and "@|" cannot appear in the same location statement.)");
  // "@@", "@|" and "@!" alone would name attributes no XPath accepts.
  for (const char* bare : {"@@", "@|", "@!"}) {
    // CSS mode doesn't refuse these three: there each one is read as an attribute name and
    // escaped.
    expect_error([&] { automation::get_loc(bare); }, txt::INVALID_LOC, "LOCATOR", bare);
  }
  // The error text is built with the language that is current when the error is raised, so a
  // switch in the middle of a test takes effect at once. TearDown undoes it.
  Settings::set_language("zh_cn");
  EXPECT_EQ(raised([] { automation::get_loc("@@a@|b"); }).main,
            "@@和@|不能同时出现在一个定位语句中。");
}

TEST_F(LocatorTest, PairsInXpathMode) {
  // The input is a Locator and not a string, so that rows can also hold pairs with a number as
  // their value.
  struct Row {
    Locator in;
    SelectorPair out;
  };
  // Kinds are matched without regard to case, so "CSS Selector" works. Numbers are turned into
  // text first: 2.5 ends up as @id="2.5". A class name is compared with the whole attribute, so "x
  // y" matches class="x y" and not an element that has other classes besides. An xpath or css pair
  // passes through unchanged, even when it is empty.
  const std::vector<Row> rows = {
      {Locator::Pair{"xpath", "//p"}, {X, "//p"}},
      {Locator::Pair{"CSS Selector", "p"}, {C, "p"}},
      {Locator::Pair{"ID", "main"}, {X, R"(//*[@id="main"])"}},
      {std::pair{By::ID, 5}, {X, R"(//*[@id="5"])"}},
      {std::pair{"id", 2.5}, {X, R"(//*[@id="2.5"])"}},
      {std::pair{"name", -3}, {X, R"(//*[@name="-3"])"}},
      {Locator::Pair{"class name", "x y"}, {X, R"(//*[@class="x y"])"}},
      {Locator::Pair{"link text", "Hi, you!"}, {X, R"(//a[text()="Hi, you!"])"}},
      {Locator::Pair{"partial link text", "Hi"}, {X, R"(//a[contains(text(),"Hi")])"}},
      {Locator::Pair{"name", "q"}, {X, R"(//*[@name="q"])"}},
      {Locator::Pair{"tag name", "div"}, {X, R"(//*[name()="div"])"}},
      // A tag name with capitals matches as written or in lower case.
      {Locator::Pair{"Tag Name", "DIV"}, {X, R"(//*[(name()="DIV" or name()="div")])"}},
      // A double quote in the value becomes a literal that still matches it.
      {Locator::Pair{"id", R"(a"b)"}, {X, R"(//*[@id=concat("a",'"',"b","")])"}},
      {Locator::Pair{"link text", R"(say "x")"},
       {X, R"(//a[text()=concat("say ",'"',"x",'"',"","")])"}},
      {Locator::Pair{"xpath", ""}, {X, ""}},
  };
  // For a pair, get_loc and translate_loc must agree. The repr in the message shows the pair
  // itself, since the row has no name to print.
  for (const Row& r : rows) {
    EXPECT_EQ(automation::get_loc(r.in), r.out) << common::repr(r.in.to_value());
    EXPECT_EQ(automation::translate_loc(r.in), r.out) << common::repr(r.in.to_value());
  }
  // An unknown kind is refused, and the error carries the whole pair, so that both the kind and
  // the value can be seen.
  expect_error(
      [] {
        automation::get_loc(Locator::Pair{"label", "x"});
      },
      txt::INVALID_LOC, "LOCATOR", common::Value::tuple({"label", "x"}));
  // The number must come back as 7 and not as '7': the error shows the pair as it was given,
  // before any conversion to text.
  expect_error(
      [] {
        automation::get_loc(std::pair{"label", 7});
      },
      txt::INVALID_LOC, "LOCATOR", common::Value::tuple({"label", 7}));
  // Only a locator that is no pair at all reaches the length check.
  expect_error([] { automation::translate_loc("abc"); }, txt::LOC_LEN, "LOCATOR", "abc");
  // The CSS translation makes the same check on its own. Through get_loc a string never gets here,
  // because it takes the string route and "abc" would simply become a text search.
  expect_error([] { automation::translate_css_loc("abc"); }, txt::LOC_LEN, "LOCATOR", "abc");
}

// The least that can be created from BasePage. The test needs some object to put into a Locator
// and never waits on it, so a timeout of 0 will do.
class Placeholder : public automation::BasePage {
 public:
  double timeout() const override { return 0; }
};

TEST_F(LocatorTest, AnElementObjectIsNoLocatorForTheTranslation) {
  auto object = std::make_shared<Placeholder>();
  // The cast changes only the static type of the pointer; both shared pointers own the same
  // object, which stays alive for as long as either of them exists.
  const Locator loc(std::static_pointer_cast<automation::BaseParser>(object));
  // Both modes must refuse the object in the same way, before their different translations could
  // begin.
  for (bool css_mode : {false, true}) {
    const Raised r = raised([&] { automation::get_loc(loc, true, css_mode); });
    EXPECT_EQ(r.main, "Invalid locator format.");
    // Two details are expected here, so expect_error, which insists on one, can't be used. The
    // check is fatal because the lines below index both of them.
    ASSERT_EQ(r.details.size(), 2u);
    EXPECT_EQ(r.details[0].first, "ALLOW_TYPE");
    EXPECT_EQ(common::str(r.details[0].second), "str or tuple of length 2");
    EXPECT_EQ(r.details[1].first, "CURR_VAL");
    EXPECT_EQ(common::repr(r.details[1].second), common::repr(loc.to_value()));
  }
  // The lambda runs at once and copies the error out of the handler, so it can be looked at as a
  // constant. If nothing is thrown, the default LocatorError comes back and the text comparison
  // below fails.
  const LocatorError e = [&] {
    try {
      automation::get_loc(loc);
    } catch (const LocatorError& err) {
      return err;
    }
    return LocatorError();
  }();
  // The complete text as a user sees it: an empty first line, the main text, one line for each
  // detail with its key turned into a label, and the version at the end. The value is shown as
  // BasePage although the object is a Placeholder.
  EXPECT_EQ(std::string(e.what()),
            "\nInvalid locator format.\nAllow Type: str or tuple of length 2\nCurrent Value: "
            "BasePage\nVersion: 4.1.1.2");
}

TEST_F(LocatorTest, SeleniumPairs) {
  using automation::is_selenium_loc;
  // Two things are needed for a true answer: a known kind, in any case, and a value that is text.
  EXPECT_TRUE(is_selenium_loc(Locator::Pair{"link text", "Home"}));
  EXPECT_TRUE(is_selenium_loc(Locator::Pair{"CSS SELECTOR", "p"}));
  EXPECT_TRUE(is_selenium_loc(std::pair{By::PARTIAL_LINK_TEXT, "Ho"}));
  // The same pair is accepted by get_loc, which turns the number into text. This test is stricter,
  // so a false answer doesn't mean the pair can't be translated.
  EXPECT_FALSE(is_selenium_loc(std::pair{"id", 5}));
  EXPECT_FALSE(is_selenium_loc(Locator::Pair{"label", "x"}));
  EXPECT_FALSE(is_selenium_loc("#x"));
  // A default Locator is no pair, so the answer is false and not an error.
  EXPECT_FALSE(is_selenium_loc(Locator()));
  // The number is remembered, and shown as a number.
  const Locator five(std::pair{"id", 5});
  EXPECT_FALSE(five.pair_value_is_text());
  EXPECT_EQ(common::repr(five.to_value()), "('id', 5)");
  EXPECT_EQ(common::repr(Locator(Locator::Pair{"id", "5"}).to_value()), "('id', '5')");
  // Both translate to the same XPath, yet they aren't equal, because equality looks at the type of
  // the value as well as at its text.
  EXPECT_FALSE(five == Locator(Locator::Pair{"id", "5"}));
  EXPECT_TRUE(five == Locator(std::pair{"id", 5}));
}

TEST_F(LocatorTest, CssTransEscapesSpaceAndPunctuationButTheLowLine) {
  // Each special character gets one backslash in front: the dot, the space and the # are escaped,
  // while letters, digits and the low line stay as they are.
  EXPECT_EQ(automation::css_trans("a.b c_d#1"), R"(a\.b\ c_d\#1)");
  // The space and the 31 ASCII punctuation characters other than the low line. All of them are
  // listed so that a character dropped from the set is noticed.
  const std::string punctuation = R"( !"#$%&'()*+,-./:;<=>?@[\]^`{|}~)";
  std::string expected;
  // The expected text is built from the rule itself, one backslash before each character, which
  // avoids a long literal that would be hard to check by eye.
  for (char c : punctuation) expected += std::string("\\") + c;
  EXPECT_EQ(automation::css_trans(punctuation), expected);
  // Control characters and bytes outside ASCII pass unchanged. A backslash put between the bytes
  // of a UTF-8 character would tear it apart.
  EXPECT_EQ(automation::css_trans("_azAZ09\t\x7f日本"), "_azAZ09\t\x7f日本");
}

TEST_F(LocatorTest, StringFormsInCssMode) {
  struct Row {
    std::string in, kind, out;
  };
  const std::vector<Row> rows = {
      {"", C, "*"},
      {"abc", X, R"(//*/text()[contains(., "abc")]/..)"},
      {"@", X, R"(//*/text()[contains(., "@")]/..)"},
      {".a", C, "*[class=a]"},
      {".:a", C, "*[class*=a]"},
      {"#x", C, "*[id=x]"},
      {"#^x", C, "*[id^=x]"},
      {".", C, "*[class=]"},
      {"@class", C, "*[class]"},
      {"@class$a", C, "*[class$=a]"},
      {"@a.b", C, R"(*[a\.b])"},
      {"@a.b=c", C, "*[a.b=c]"},
      {"@href=a.b c", C, R"(*[href=a\.b\ c])"},
      {"@data-x^y=z", C, R"(*[data-x^=y\=z])"},
      {R"(@title=say "hi")", C, R"(*[title=say\ \"hi\"])"},
      {"@title=日本", C, "*[title=日本]"},
      {"@tag()=DIV", C, "DIV"},
      {"tag:p@tag()=div", C, "div"},
      {"@text()=abc", X, R"(//*[text()="abc"])"},
      {"@tx():abc", X, R"(//*/text()[contains(., "abc")]/..)"},
      {"tag:div@", X, R"(//*[name()="div" and not(@*)])"},
      {"tag:div@text()=x", X, R"(//*[name()="div" and text()="x"])"},
      {"tag:div", C, "div"},
      {"tag:DIV", C, "DIV"},
      {"t=p", C, "p"},
      {"tag^p", C, "p"},
      {"tag:div@class=a", C, "div[class=a]"},
      {"tag:@class=a", C, "[class=a]"},
      {"text=abc", X, R"(//*[text()="abc"])"},
      {"tx:abc", X, R"(//*/text()[contains(., "abc")]/..)"},
      {"text:", X, R"(//*/text()[contains(., "text:")]/..)"},
      {"xpath://p", X, "//p"},
      {"x://p", X, "//p"},
      {"css:div.a", C, "div.a"},
      {"c=div.a", C, "div.a"},
      {"css:", X, R"(//*/text()[contains(., "css:")]/..)"},
      {"tag:", X, R"(//*/text()[contains(., "tag:")]/..)"},
      {"@@class=a@@id=b", C, "*[class=a][id=b]"},
      {"@|class=a@|id=b", C, "*[class=a],*[id=b]"},
      {"@@class=a@!id=b", C, "*[class=a]:not([id=b])"},
      {"@|class=a@!id=b", C, "*[class=a],*:not([id=b])"},
      {"@!class", C, "*:not([class])"},
      {"@@tag()=div@@class=a", C, "div[class=a]"},
      {"@!tag()=DIV@@class=a", C, ":not(div)[class=a]"},
      {"@|tag()=p@|tag()=div", C, "p,div"},
      {"tag:p@@tag()=div@@class=a", C, "p,div[class=a]"},
      {"tag:div@|class=a@|id=b", C, "div[class=a],div[id=b]"},
      {"@@tag()", C, "*"},
      {"@@class=a@@text()=x", X, R"(//*[@class="a" and .="x"])"},
      {"@@class=a@@", X, R"(//*[@class="a" and not(@*)])"},
      {"@@=x", X, R"(//*[not(@*)])"},
      {"@@", C, R"(*[\@])"},
      {"@|", C, R"(*[\|])"},
      {"@!", C, R"(*[\!])"},
      // Choices where the language leaves them open: the tag part alone.
      {"@tag()", C, "*"},
      {"tag:div@t()", C, "div"},
      {"@=x", C, "*"},
      {"tag:div@=x", C, "div"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(automation::str_to_css_loc(r.in), (SelectorPair{r.kind, r.out})) << r.in;
    // The third argument of get_loc selects CSS mode.
    EXPECT_EQ(automation::get_loc(r.in, false, true), (SelectorPair{r.kind, r.out})) << r.in;
  }
  // The same conflict as in XPath mode, but reported under LOCATOR instead of VALUE, so the label
  // can't be shared between the two tests.
  expect_error([] { automation::get_loc("@@class=a@|id=b", false, true); }, txt::SYMBOL_CONFLICT,
               "LOCATOR", "@@class=a@|id=b");
  // The order of the markers makes no difference to the conflict, and here too the tag part is
  // missing from the reported text.
  expect_error([] { automation::get_loc("tag:a@|x@@y", false, true); }, txt::SYMBOL_CONFLICT,
               "LOCATOR", "@|x@@y");
}

TEST_F(LocatorTest, PairsInCssMode) {
  struct Row {
    Locator in;
    SelectorPair out;
  };
  // An id becomes "#" and a class name ".", with the value escaped: 1.5 gives #1\.5. CSS can't
  // select by text, so both link text kinds turn into XPath, quotes included. A tag name keeps its
  // capitals here, where XPath mode tests two spellings.
  const std::vector<Row> rows = {
      {Locator::Pair{"xpath", "//p"}, {X, "//p"}},
      {Locator::Pair{"CSS Selector", "p"}, {C, "p"}},
      {Locator::Pair{"id", "a.b"}, {C, R"(#a\.b)"}},
      {std::pair{"id", 5}, {C, "#5"}},
      {std::pair{"id", 1.5}, {C, R"(#1\.5)"}},
      {Locator::Pair{"class name", "x y"}, {C, R"(.x\ y)"}},
      {Locator::Pair{"name", "q"}, {C, "*[name=q]"}},
      {Locator::Pair{"tag name", "DIV"}, {C, "DIV"}},
      {Locator::Pair{"link text", "Hi, you!"}, {X, R"(//a[text()="Hi, you!"])"}},
      {Locator::Pair{"partial link text", "Hi"}, {X, R"(//a[contains(text(),"Hi")])"}},
      {Locator::Pair{"partial link text", R"(")"},
       {X, R"(//a[contains(text(),concat("",'"',"",""))])"}},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(automation::get_loc(r.in, false, true), r.out) << common::repr(r.in.to_value());
  }
  // An unknown kind gives the same error in both modes.
  expect_error(
      [] {
        automation::get_loc(Locator::Pair{"label", "x"}, false, true);
      },
      txt::INVALID_LOC, "LOCATOR", common::Value::tuple({"label", "x"}));
}

// Turns a record into one line of text, so that a row can hold its whole expected result and a
// mismatch is easy to read. It starts with and_, then lists name, symbol, value and deny for each
// condition.
std::string show(const ConditionRecord& r) {
  // A missing part prints as none without quotes and an empty one as '', which keeps "@class" and
  // "text:" apart: the first has no value, the second an empty one.
  auto opt = [](const std::optional<std::string>& s) { return s ? "'" + *s + "'" : "none"; };
  std::string out = r.and_ ? "true" : "false";
  for (const Condition& c : r.args) {
    out += "; (" + opt(c.name) + ", " + opt(c.symbol) + ", " + opt(c.value) + ", " +
           (c.deny ? "true" : "false") + ")";
  }
  return out;
}

TEST_F(LocatorTest, ElementTestRecords) {
  // Unlike the translation, plain text here means an exact match: "abc" gives "=" and not ":". The
  // x: and css: forms aren't run as selectors either, but are compared as text after expansion.
  // The place of the tag test varies: it comes first before a single "@" condition and last after
  // a marked list. "t()" and "tx()" get their long names, but only in lower case, so "TX()" stays
  // an attribute name. A name that is empty leaves name, symbol and value all unset.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"@class=a", "true; ('class', '=', 'a', false)"},
      {".a", "true; ('class', '=', 'a', false)"},
      {"#x", "true; ('id', '=', 'x', false)"},
      {"#:x", "true; ('id', ':', 'x', false)"},
      {"@class", "true; ('class', none, none, false)"},
      {"@data-x^y=z", "true; ('data-x', '^', 'y=z', false)"},
      {"@tag()=DIV", "true; ('tag()', '=', 'DIV', false)"},
      {"@t()=div", "true; ('tag()', '=', 'div', false)"},
      {"@tx():abc", "true; ('text()', ':', 'abc', false)"},
      {"@TX():abc", "true; ('TX()', ':', 'abc', false)"},
      {"@=x", "true; (none, none, none, false)"},
      {"@@", "true; ('@', none, none, false)"},
      {"@|", "true; ('|', none, none, false)"},
      {"@!", "true; ('!', none, none, false)"},
      {"@!class=a", "true; ('class', '=', 'a', true)"},
      {"@@a=1@@b", "true; ('a', '=', '1', false); ('b', none, none, false)"},
      {"@|a=1@!b=2", "false; ('a', '=', '1', false); ('b', '=', '2', true)"},
      {"@@a=1@!", "true; ('a', '=', '1', false); (none, none, none, true)"},
      {"@!b=2", "true; ('b', '=', '2', true)"},
      {"tag:DIV", "true; ('tag()', '=', 'div', false)"},
      {"t=div", "true; ('tag()', '=', 'div', false)"},
      {"tag^div", "true; ('tag()', '=', 'div', false)"},
      {"t:div@class:x", "true; ('tag()', '=', 'div', false); ('class', ':', 'x', false)"},
      {"tag:div@", "true; ('tag()', '=', 'div', false); (none, none, none, false)"},
      {"tag:div@@class=a@!id=b",
       "true; ('class', '=', 'a', false); ('id', '=', 'b', true); ('tag()', '=', 'div', false)"},
      {"tag:div@|class=a@|id=b",
       "false; ('class', '=', 'a', false); ('id', '=', 'b', false); ('tag()', '=', 'div', false)"},
      {"text:abc", "true; ('text()', ':', 'abc', false)"},
      {"tx:abc", "true; ('text()', ':', 'abc', false)"},
      {"text:", "true; ('text()', ':', '', false)"},
      {"text=", "true; ('text()', '=', '', false)"},
      {"text$a@b", "true; ('text()', '$', 'a@b', false)"},
      {"abc", "true; ('text()', '=', 'abc', false)"},
      {"", "true; ('text()', '=', '', false)"},
      {"@", "true; ('text()', '=', '@', false)"},
      {"tag:", "true; ('text()', '=', 'tag:', false)"},
      {"text", "true; ('text()', '=', 'text', false)"},
      {"x://div", "true; ('text()', '=', 'xpath://div', false)"},
      {"css:a", "true; ('text()', '=', 'css:a', false)"},
      {"@href=a=b", "true; ('href', '=', 'a=b', false)"},
      {"@@title=a@@b", "true; ('title', '=', 'a', false); ('b', none, none, false)"},
      {R"(@title=say "日本")", R"(true; ('title', '=', 'say "日本"', false))"},
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(show(automation::locator_to_tuple(in)), out) << in;
  // Conflicts are reported under VALUE, as in XPath mode.
  expect_error([] { automation::locator_to_tuple("@@a=1@|b=2"); }, txt::SYMBOL_CONFLICT, "VALUE",
               "@@a=1@|b=2");
  // As in the translation, the tag part is removed before the conditions are checked, so it isn't
  // in the reported text.
  expect_error([] { automation::locator_to_tuple("tag:div@@a=1@|b=2"); }, txt::SYMBOL_CONFLICT,
               "VALUE", "@@a=1@|b=2");
}

TEST_F(LocatorTest, ConditionPieces) {
  // _get_arg reads one condition whose marker has already been removed.
  EXPECT_EQ(show({true, {automation::_get_arg("")}}), "true; (none, none, none, false)");
  // Without a name the rest is dropped as well, so ":x" gives the same result as an empty
  // condition.
  EXPECT_EQ(show({true, {automation::_get_arg(":x")}}), "true; (none, none, none, false)");
  // A symbol with nothing behind it gives an empty value, not a missing one.
  EXPECT_EQ(show({true, {automation::_get_arg("a$")}}), "true; ('a', '$', '', false)");
  // Text before the first marker is ignored. One "@|" makes the whole list an "or", even when a
  // "@!" comes before it.
  EXPECT_EQ(show(automation::_get_args("junk@!a@|b")),
            "false; ('a', none, none, true); ('b', none, none, false)");
  // No marker means no conditions, and and_ keeps its true value.
  EXPECT_EQ(show(automation::_get_args("no markers")), "true");
}

}  // namespace
