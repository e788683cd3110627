// CSS selectors to XPath against the reference translator (run through
// tests/data/css_oracle.py): for every selector of tests/data/locator/
// css_selectors.json both must agree on the outcome (expressed, cannot be
// expressed, bad syntax), and an expressed selector must select the same
// elements of the fixture page under libxml2. Then the locator's use of it.
#include "automation/functions/css_to_xpath.h"

#include <gtest/gtest.h>
#include <libxml/HTMLparser.h>
#include <libxml/xpath.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "automation/base/locator.h"
#include "common/json.h"
#include "os/process.h"
#include "tests/support/work_dir.h"

namespace {

namespace fs = std::filesystem;
using automation::css_to_xpath;
using automation::ExpressionError;
using automation::SelectorSyntaxError;

const fs::path kData = fs::path(REELHARBOR_TEST_DATA_DIR) / "locator";

// ---- libxml2 -----------------------------------------------------------------

void quiet(void*, const char*, ...) {}

struct Doc {
  explicit Doc(const fs::path& path) {
    xmlSetGenericErrorFunc(nullptr, quiet);
    doc = htmlReadFile(path.c_str(), nullptr,
                       HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_COMPACT |
                           HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING);
  }
  ~Doc() { xmlFreeDoc(doc); }
  Doc(const Doc&) = delete;
  Doc& operator=(const Doc&) = delete;
  xmlDocPtr doc = nullptr;
};

// The elements `xpath` selects with the root element as context, by id (or
// "<tag>"), in document order; empty when the expression does not evaluate.
std::optional<std::vector<std::string>> select(const Doc& d, const std::string& xpath) {
  std::unique_ptr<xmlXPathContext, decltype(&xmlXPathFreeContext)> ctx(xmlXPathNewContext(d.doc),
                                                                       xmlXPathFreeContext);
  ctx->node = xmlDocGetRootElement(d.doc);
  std::unique_ptr<xmlXPathObject, decltype(&xmlXPathFreeObject)> r(
      xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(xpath.c_str()), ctx.get()),
      xmlXPathFreeObject);
  if (!r || r->type != XPATH_NODESET) return std::nullopt;
  std::vector<std::string> ids;
  for (int i = 0; r->nodesetval && i < r->nodesetval->nodeNr; ++i) {
    xmlNodePtr n = r->nodesetval->nodeTab[i];
    xmlChar* id = xmlGetProp(n, reinterpret_cast<const xmlChar*>("id"));
    ids.push_back(id ? reinterpret_cast<const char*>(id)
                     : "<" + std::string(reinterpret_cast<const char*>(n->name)) + ">");
    xmlFree(id);
  }
  return ids;
}

bool compiles(const std::string& xpath) {
  xmlSetGenericErrorFunc(nullptr, quiet);
  xmlXPathCompExprPtr c = xmlXPathCompile(reinterpret_cast<const xmlChar*>(xpath.c_str()));
  if (c) xmlXPathFreeCompExpr(c);
  return c != nullptr;
}

// ---- the reference ---------------------------------------------------------------

std::optional<Json> ask_oracle(const std::vector<std::string>& selectors) {
  testing_support::WorkDir dir;
  const fs::path in = dir.path() / "request.json", out = dir.path() / "answers.json";
  Json request = {{"documents", {(kData / "page.html").string()}}, {"selectors", selectors}};
  std::ofstream(in, std::ios::binary) << request.dump();
  const std::string script = std::string(REELHARBOR_TEST_DATA_DIR) + "/css_oracle.py";
  try {
    const int pid = os::spawn({"/usr/bin/python3", script, in.string(), out.string()});
    if (os::wait_for_exit(pid) != 0) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  std::ifstream answers(out, std::ios::binary);
  std::stringstream ss;
  ss << answers.rdbuf();
  return Json::parse(ss.str());
}

struct Ours {
  std::string outcome;  // "expressed", "cannot", "syntax"
  std::string text;     // the XPath or the message
  SelectorSyntaxError::Kind kind = SelectorSyntaxError::Kind::other;
};

Ours translate(const std::string& css) {
  try {
    return {"expressed", css_to_xpath(css)};
  } catch (const ExpressionError& e) {
    return {"cannot", e.what()};
  } catch (const SelectorSyntaxError& e) {
    return {"syntax", e.what(), e.kind()};
  }
}

TEST(CssToXpath, AgreesWithTheReferenceOnEveryTableSelector) {
  std::ifstream table_file(kData / "css_selectors.json");
  const Json table = Json::parse(table_file);
  std::vector<std::string> selectors;
  // Selectors where the reference selects otherwise than the browser: their
  // elements are checked below and in the browser's own tests.
  std::set<std::string> unlike;
  for (const Json& row : table) {
    selectors.push_back(row.at("css").get<std::string>());
    if (row.value("unlike_reference", false)) unlike.insert(selectors.back());
  }
  const auto answers = ask_oracle(selectors);
  ASSERT_TRUE(answers) << "the reference translator (tests/data/css_oracle.py) did not run";
  ASSERT_EQ(answers->size(), selectors.size());
  Doc page(kData / "page.html");
  ASSERT_NE(page.doc, nullptr);
  for (std::size_t i = 0; i < selectors.size(); ++i) {
    const std::string& css = selectors[i];
    const Json& ref = (*answers)[i];
    const Ours ours = translate(css);
    SCOPED_TRACE("selector «" + css + "»: " + ref.dump());
    const std::string ref_outcome = ref.at("outcome");
    if (ref_outcome == "other") {
      // The reference's own library refuses the result (control characters):
      // a value error here too.
      EXPECT_EQ(ours.outcome, "syntax");
      EXPECT_EQ(ours.kind, SelectorSyntaxError::Kind::other);
      continue;
    }
    ASSERT_EQ(ours.outcome, ref_outcome) << ours.text;
    if (ours.outcome == "syntax") {
      EXPECT_EQ(ours.text, ref.at("message").get<std::string>());
      const bool expected = ours.text.starts_with("Expected selector");
      EXPECT_EQ(ours.kind == SelectorSyntaxError::Kind::selector_expected, expected);
    } else if (ours.outcome == "expressed") {
      EXPECT_TRUE(ours.text.starts_with("descendant-or-self::")) << ours.text;
      const auto ids = select(page, ours.text);
      ASSERT_TRUE(ids) << "libxml2 cannot evaluate " << ours.text;
      if (!unlike.contains(css)) {
        EXPECT_EQ(Json(*ids), ref.at("ids").at(0)) << ours.text;
      }
    }
  }
}

// Where the reference is plainly wrong or writes what no evaluator without
// namespace bindings accepts, the translator answers differently on purpose.
TEST(CssToXpath, DeliberateDifferencesFromTheReference) {
  struct Row {
    std::string css, outcome, same_as;  // `same_as`: a selector both translate alike
  };
  const std::vector<Row> rows = {
      // A comma without a blank after it separates alternatives too.
      {":is(p,li)", "expressed", ":is(p, li)"},
      {"div :where(p,span)", "expressed", "div :where(p, span)"},
      // An alternative narrows the element; it is not an alternative to its
      // other conditions.
      {"li.a:is(.b)", "expressed", "li.a.b"},
      {"li:is(*, .b)", "expressed", "li"},
      // A complex selector inside is matched against the whole document.
      {"div :where(p, * span)", "expressed", "div p, div span"},
      {":is(ul > li, p + p)", "expressed", "ul > li, p + p"},
      {"a:where(li a)", "expressed", "#a4"},
      {":is(h2 ~ p)", "expressed", "#p6, #p7"},
      // The condition of a child in ":has(> ...)" applies to the child.
      {"ul:has(> li.b)", "expressed", "#list"},
      {"ns|div", "cannot", ""},
      {"[ns|title]", "cannot", ""},
      // Escapes are read once: an escaped backslash stays a backslash.
      {"[title='a\\\\b']", "expressed", "#p3"},
      {"[title=a\\5c b]", "expressed", "[title='a\\\\b']"},
      {":lang('')", "cannot", ""},
      {"[*|=x]", "syntax", ""},
      {":is(a", "syntax", ""},
      // Links are not form controls, and a hidden input is one like any other.
      {":enabled", "expressed", "#c1, #c2, #r1, #h1i, #sel, #o1, #b2"},
      {":is(a,", "syntax", ""},
  };
  Doc page(kData / "page.html");
  for (const Row& r : rows) {
    SCOPED_TRACE(r.css);
    const Ours ours = translate(r.css);
    EXPECT_EQ(ours.outcome, r.outcome) << ours.text;
    if (!r.same_as.empty()) {
      const auto ids = select(page, ours.text);
      ASSERT_TRUE(ids);
      EXPECT_EQ(*ids, *select(page, css_to_xpath(r.same_as)));
      EXPECT_FALSE(ids->empty());
    }
  }
}

// Form states as the browser has them (its answers on this page are checked
// against the translation in the browser's own test): a control is disabled
// by its attribute or by a disabled fieldset, unless it sits in that
// fieldset's first legend; an input without a type is a control too.
TEST(CssToXpath, FormStatesSelectWhatTheBrowserSelects) {
  Doc page(kData / "forms.html");
  ASSERT_NE(page.doc, nullptr);
  const std::vector<std::pair<std::string, std::vector<std::string>>> rows = {
      {":disabled",
       {"plain-off", "text-off", "hidden-off", "button-off", "opt-off", "group-off", "grouped",
        "set-off", "in-second-legend", "in-set", "deep-in-set", "inner-set", "in-inner-set"}},
      {":enabled",
       {"plain", "hidden", "button", "select", "opt", "group", "grouped-on", "area", "in-legend",
        "deep-in-legend", "set", "in-open-set", "in-open-legend"}},
      {"input:disabled", {"plain-off", "text-off", "hidden-off", "in-second-legend", "in-set"}},
      {"input:enabled", {"plain", "hidden", "in-legend", "in-open-set", "in-open-legend"}},
      {"#set-off :enabled", {"in-legend", "deep-in-legend"}},
      {"fieldset:disabled", {"set-off", "inner-set"}},
  };
  for (const auto& [css, ids] : rows) {
    SCOPED_TRACE(css);
    const auto got = select(page, css_to_xpath(css));
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, ids);
  }
}

// The user's state is in no document: these translate, and select nothing.
TEST(CssToXpath, UserStatePseudoClassesMatchNothing) {
  Doc page(kData / "page.html");
  for (const char* css : {":hover", "a:visited", "button:active", "input:focus", ":target"}) {
    SCOPED_TRACE(css);
    const Ours ours = translate(css);
    ASSERT_EQ(ours.outcome, "expressed") << ours.text;
    const auto ids = select(page, ours.text);
    ASSERT_TRUE(ids);
    EXPECT_TRUE(ids->empty());
  }
}

// Every letter with a one-character lower case is folded on both sides; the
// page's text is matched in libxml2 as in the browser.
TEST(CssToXpath, ContainsFoldsCaseBeyondAscii) {
  Doc page(kData / "page.html");
  struct Row {
    const char* css;
    std::vector<std::string> ids;
  };
  const std::vector<Row> rows = {
      {"p:contains('HELLO')", {"p1"}},
      {"p:contains('日本語の')", {"p5"}},
      {"li:contains('FOUR')", {"li4"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.css);
    const auto ids = select(page, css_to_xpath(r.css));
    ASSERT_TRUE(ids);
    EXPECT_EQ(*ids, r.ids);
  }
  // The value is lower-cased by the same fold as the text.
  for (const char* upper : {"É", "Σ", "Ж", "Ա", "Ａ", "ẞ"}) {
    SCOPED_TRACE(upper);
    const std::string xpath = css_to_xpath(std::string("p:contains('") + upper + "')");
    EXPECT_EQ(xpath.find(std::string("'") + upper + "')"), std::string::npos) << xpath;
  }
}

TEST(CssToXpath, SyntaxErrorsCarryTheirPositionAndKind) {
  struct Row {
    std::string css;
    std::size_t position;
    SelectorSyntaxError::Kind kind;
  };
  using K = SelectorSyntaxError::Kind;
  for (const Row& r : std::vector<Row>{{">", 0, K::selector_expected},
                                       {"a >", 3, K::selector_expected},
                                       {"日本 >", 4, K::selector_expected},
                                       {"[a", 2, K::other},
                                       {"a[x='b", 4, K::other},
                                       {"\xff", 0, K::other},
                                       {"a\xc3", 1, K::other}}) {
    try {
      css_to_xpath(r.css);
      ADD_FAILURE() << r.css;
    } catch (const SelectorSyntaxError& e) {
      EXPECT_EQ(e.position(), r.position) << r.css << ": " << e.what();
      EXPECT_EQ(e.kind(), r.kind) << r.css;
      const std::invalid_argument& value_error = e;
      EXPECT_NE(std::string(value_error.what()), "");
    }
  }
}

TEST(CssToXpath, HostileSelectorsFailCleanlyOrCompile) {
  std::string nested;
  for (int i = 0; i < 5000; ++i) nested += ":is(";
  EXPECT_THROW(css_to_xpath(nested + "a"), SelectorSyntaxError);
  std::string not_nested;
  for (int i = 0; i < 5000; ++i) not_nested += ":not(";
  EXPECT_THROW(css_to_xpath(not_nested), SelectorSyntaxError);
  // Long selectors translate in linear time into expressions libxml2 takes.
  std::string descendants, classes, group;
  for (int i = 0; i < 20000; ++i) descendants += "div ";
  for (int i = 0; i < 20000; ++i) classes += ".a";
  for (int i = 0; i < 5000; ++i) group += "p:nth-child(2n+1) > a[href^=x], ";
  for (const std::string& css : {descendants + "p", "p" + classes, group + "b"}) {
    const std::string xpath = css_to_xpath(css);
    EXPECT_TRUE(compiles(xpath)) << xpath.substr(0, 200);
  }
  EXPECT_THROW(css_to_xpath("[title='\\1 ']"), SelectorSyntaxError);
  EXPECT_THROW(css_to_xpath("[title='\\D800']"), SelectorSyntaxError);
  EXPECT_EQ(css_to_xpath("[title='\\110000']"), "descendant-or-self::*[@title = '\xef\xbf\xbd']");
}

TEST(CssToXpath, GroupsKeepThePrefixOfEveryAlternative) {
  EXPECT_EQ(css_to_xpath("a, b"), "descendant-or-self::a | descendant-or-self::b");
  EXPECT_EQ(css_to_xpath("div > p"), "descendant-or-self::div/p");
  EXPECT_EQ(css_to_xpath("#x"), "descendant-or-self::*[@id = 'x']");
}

using automation::get_loc;
using automation::Locator;
using automation::SelectorPair;

TEST(CssToXpath, TheLocatorTranslatesCssWhenAsked) {
  EXPECT_EQ(get_loc("css:div", true), (SelectorPair{"xpath", "div"}));
  EXPECT_EQ(get_loc(Locator::Pair{"css selector", "div"}, true), (SelectorPair{"xpath", "div"}));
  EXPECT_EQ(get_loc("c=div > p", true), (SelectorPair{"xpath", "div/p"}));
  EXPECT_EQ(get_loc("css:a, b", true), (SelectorPair{"xpath", "a | descendant-or-self::b"}));
  EXPECT_EQ(get_loc("css:div"), (SelectorPair{"css selector", "div"}));
  EXPECT_EQ(get_loc(Locator::Pair{"css selector", "div"}), (SelectorPair{"css selector", "div"}));
  // What XPath cannot express stays CSS.
  EXPECT_EQ(get_loc("css:p::before", true), (SelectorPair{"css selector", "p::before"}));
  EXPECT_EQ(get_loc("css:a:hover:foo", true), (SelectorPair{"css selector", "a:hover:foo"}));
  // The CSS mode's selectors go the same way.
  EXPECT_EQ(get_loc(".a", true, true), (SelectorPair{"xpath", "*[@class = 'a']"}));
  EXPECT_EQ(get_loc(Locator::Pair{"id", "a.b"}, true, true),
            (SelectorPair{"xpath", "*[@id = 'a.b']"}));
  EXPECT_EQ(get_loc("@|class=a@|id=b", true, true),
            (SelectorPair{"xpath", "*[@class = 'a'] | descendant-or-self::*[@id = 'b']"}));
  // XPath results are never touched.
  EXPECT_EQ(get_loc("x://p", true), (SelectorPair{"xpath", "//p"}));
  // Bad syntax reaches the caller as the value error it is.
  try {
    get_loc("css:>", true);
    ADD_FAILURE();
  } catch (const SelectorSyntaxError& e) {
    EXPECT_EQ(std::string(e.what()), "Expected selector, got <DELIM '>' at 0>");
    EXPECT_EQ(e.kind(), SelectorSyntaxError::Kind::selector_expected);
  }
  EXPECT_THROW(get_loc("css:[a", true), std::invalid_argument);
}

}  // namespace

namespace automation {
void PrintTo(const SelectorPair& p, std::ostream* os) {
  *os << "(" << p.kind << ", " << p.expression << ")";
}
}  // namespace automation
