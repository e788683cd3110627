// The static element and the static lookup over HTML text: picks by index,
// result kinds, readings, paths, relative navigation, the element-level
// lookup's not-found policy and the error mapping.
#include "automation/elements/session_element.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "automation/elements/none_element.h"
#include "automation/errors.h"
#include "automation/functions/css_to_xpath.h"
#include "automation/functions/settings.h"

namespace {

using automation::Found;
using automation::FoundList;
using automation::Lookup;
using automation::make_session_ele;
using automation::NoneElement;
using automation::SessionElement;
using automation::SessionElementsList;
using automation::Settings;

// Turns the process-wide switch on for one scope. The destructor sets it to off and not to its
// earlier value, so an inner guard would end the effect of an outer one. Being a destructor, it
// also runs when a fatal check leaves the test early.
struct RaiseSwitch {
  explicit RaiseSwitch(bool on) { Settings::set_raise_when_ele_not_found(on); }
  ~RaiseSwitch() { Settings::set_raise_when_ele_not_found(false); }
};

// Messages are compared word for word, so the language is fixed to English for each test and
// cleared again afterwards.
class StaticTest : public ::testing::Test {
 protected:
  void SetUp() override { Settings::set_language("en"); }
  void TearDown() override { Settings::set_language(std::nullopt); }
};

// Both unwrap the lookup's variant and throw std::bad_variant_access on the other alternative, so
// using one or all also checks whether a single result or a list came back.
Found one(Lookup r) { return std::get<Found>(std::move(r)); }
FoundList all(Lookup r) { return std::get<FoundList>(std::move(r)); }

// A page whose HTML is given, for the page source and for owners.
class FixedPage : public automation::BasePage {
 public:
  FixedPage(std::string html, std::string url) : html_(std::move(html)), url_(std::move(url)) {}
  // Differs from the 10 shown for elements without a page, so a miss tells which of the two
  // time-outs it recorded.
  double timeout() const override { return 4; }
  std::string html() override { return html_; }
  std::optional<std::string> url() override { return url_; }

 private:
  std::string html_, url_;
};

TEST_F(StaticTest, IndexPicksMatchesFromEitherEnd) {
  const std::string html = "<div><p>a</p><p>b</p></div>";
  struct Row {
    int index;
    std::string text;  // empty: the placeholder
  };
  // With two matches, 1 and 2 count from the front and -1 and -2 from the back. Index 0 gives "b",
  // the last match, and 3 and -3 lie outside and give the placeholder.
  for (const Row& row : {Row{1, "a"}, Row{2, "b"}, Row{-1, "b"}, Row{-2, "a"}, Row{0, "b"},
                         Row{3, ""}, Row{-3, ""}}) {
    SCOPED_TRACE(row.index);
    Found f = one(make_session_ele(html, "tag:p", row.index));
    if (row.text.empty()) {
      ASSERT_TRUE(f.is_not_found());
      auto placeholder = f.as<NoneElement>();
      ASSERT_TRUE(placeholder);
      // This lookup records the locator after translation, as a pair of kind and expression, and
      // not the "tag:p" that was passed in.
      EXPECT_EQ(common::repr(placeholder->args),
                "{'locator': ('xpath', '//*[name()=\"p\"]'), 'index': " +
                    std::to_string(row.index) + "}");
    } else {
      ASSERT_TRUE(f.is_element());
      EXPECT_EQ(f->text(), row.text);
      // Parsed from plain text, so no page stands behind the element.
      EXPECT_EQ(f->owner(), nullptr);
    }
  }
  // No match: the placeholder even for index 0; all matches: an empty list.
  EXPECT_TRUE(one(make_session_ele(html, "tag:i", 0)).is_not_found());
  // Asking for all matches has no miss: nothing found is an empty list, not a placeholder.
  EXPECT_TRUE(all(make_session_ele(html, "tag:i", std::nullopt)).empty());
}

TEST_F(StaticTest, XPathResultsKeepTheirKinds) {
  const std::string html = "<div id='d'><p>a</p>\n<!--c1--><p>b</p><!--c2--></div>";
  // Values come back whatever the index.
  Found n = one(make_session_ele(html, "xpath:count(//p)", 5));
  ASSERT_EQ(n.kind(), Found::Kind::number);
  EXPECT_EQ(n.as_number(), 2);
  // Even a request for all matches gives a single Found when the expression yields a value, and 0
  // is a result, not a miss.
  Lookup zero = make_session_ele(html, "xpath:count(//i)", std::nullopt);
  ASSERT_TRUE(std::holds_alternative<Found>(zero));
  EXPECT_EQ(one(zero).as_number(), 0);
  EXPECT_EQ(one(make_session_ele(html, "xpath:boolean(//p)")).kind(), Found::Kind::boolean);
  Found s = one(make_session_ele(html, "xpath:string(//p[2])"));
  ASSERT_EQ(s.kind(), Found::Kind::text);
  EXPECT_EQ(s.as_text(), "b");
  // Attribute values as texts.
  EXPECT_EQ(one(make_session_ele(html, "xpath://div/@id")).as_text(), "d");
  // Text nodes: the "\n" between the elements is dropped only from lists.
  FoundList texts = all(make_session_ele(html, "xpath://div/text() | //p/text()", std::nullopt));
  // The union matches three text nodes, "a", the line break and "b", and the list keeps two of
  // them.
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0].as_text(), "a");
  EXPECT_EQ(texts[1].as_text(), "b");
  EXPECT_EQ(one(make_session_ele(html, "xpath://div/text()", 1)).as_text(), "\n");
  // Comments: raw items in a list, the placeholder for a pick.
  FoundList comments = all(make_session_ele(html, "xpath://comment()", std::nullopt));
  ASSERT_EQ(comments.size(), 2u);
  EXPECT_EQ(comments[0].kind(), Found::Kind::raw);
  EXPECT_TRUE(static_cast<bool>(comments[0]));  // a node found, however empty
  EXPECT_EQ(comments[1].as_text(), "c2");
  // The pick looks for an element or a text. A comment is neither, although the same expression
  // gives two items as a list.
  EXPECT_TRUE(one(make_session_ele(html, "xpath://comment()", 1)).is_not_found());
}

TEST_F(StaticTest, SyntaxErrorsBecomeLocatorErrorsAndOthersPassUnchanged) {
  const std::string html = "<p>a</p>";
  try {
    // The bracket is left open, so the expression cannot be compiled. The error shows the
    // translated locator pair.
    make_session_ele(html, "xpath://p[", 1);
    FAIL();
  } catch (const automation::LocatorError& e) {
    EXPECT_EQ(std::string(e.what()),
              "\nInvalid xpath statement: ('xpath', '//p[')\nVersion: 4.1.1.2");
  }
  // The syntax is right but the function is unknown, which is an evaluation error and keeps its
  // own type.
  EXPECT_THROW(make_session_ele(html, "xpath:nosuchfn(1)", 1), automation::XPathEvalError);
  try {
    make_session_ele(html, "css:p >", 1);
    FAIL();
  } catch (const automation::LocatorError& e) {
    EXPECT_EQ(std::string(e.what()),
              "\nInvalid css selector statement: ('css selector', 'p >')\nVersion: 4.1.1.2");
  }
  // A syntax error of another kind is the translator's own.
  EXPECT_THROW(make_session_ele(html, "css:p[", 1), automation::SelectorSyntaxError);
  EXPECT_THROW(make_session_ele("", "tag:p", 1), automation::ParserError);
  EXPECT_THROW(make_session_ele(html, std::pair{"nope", "x"}, 1), automation::LocatorError);
}

TEST_F(StaticTest, ReadingsOfAnElement) {
  auto page = std::make_shared<FixedPage>("", "https://h.test/dir/page.html");
  // The div carries the awkward attributes: a ">" and a quote inside values, one named text, and a
  // name in mixed case. The links below it cover a relative address and two schemes in unusual
  // spelling.
  Found root = one(make_session_ele(
      "<div id='m' title='a>b' data-x=\"it's\" text='t' Href='../up'><a href='x.html' "
      "src='s.png'>l&amp;&lt;b&gt;é</a> tail<br>"
      "<a href='JavaScript:void(0)'>j</a><a href='MAILTO:x@y'>m</a></div>",
      "", 1));
  ASSERT_TRUE(root.is_element());
  auto div = root.as<SessionElement>();
  EXPECT_EQ(div->tag(), "div");
  // Names are printed in lower case and values in single quotes without escaping, as 'it's' shows.
  // For the attribute named text the element's own text is printed and not the stored 't'.
  EXPECT_EQ(div->to_string(), "<SessionElement div id='m' title='a>b' data-x='it's' text='" +
                                  *div->text() + "' href='../up'>");
  Found a = div->ele("tag:a");
  // `html` resolves references and leaves the tail out.
  EXPECT_EQ(a->html(), "<a href=\"x.html\" src=\"s.png\">l&<b>é</a>");
  EXPECT_EQ(a->inner_html(), "l&<b>é");
  EXPECT_EQ(a->raw_text(), "l&<b>é");
  // An element that can have no content reads as "" and not as a missing value.
  EXPECT_EQ(one(make_session_ele("<img src='a'>", "")).as<SessionElement>()->inner_html(), "");
  // Without an owner links stay as stored.
  EXPECT_EQ(a->attr("href"), "x.html");
  EXPECT_EQ(a->attr("src"), "s.png");
  // A missing attribute gives no value, which differs from an attribute that is present and empty.
  EXPECT_EQ(a->attr("nosuch"), std::nullopt);
  EXPECT_EQ(div->attr("TITLE"), "a>b");  // other names in lower case
  // These three names are answered from the element's content. The stored attribute text='t' is
  // hidden by the first of them.
  EXPECT_EQ(div->attr("text"), div->text());
  EXPECT_EQ(div->attr("innerHTML"), div->inner_html());
  EXPECT_EQ(div->attr("outerHTML"), div->html());
  // With an owner: made absolute against its url, except the two schemes.
  Found owned = one(make_session_ele(std::static_pointer_cast<automation::BaseParser>(
      std::make_shared<FixedPage>(div->html(), "https://h.test/dir/page.html"))));
  // The div's own output was parsed again, this time with a page. That output holds its references
  // resolved, so "<b>" in the link text now reads as a tag; for this reason only attributes and
  // links are compared below.
  ASSERT_TRUE(owned.is_element());
  auto links = owned->eles("tag:a");
  // The last part of the page's address is replaced: /dir/page.html and x.html give /dir/x.html.
  EXPECT_EQ(links[0]->attr("href"), "https://h.test/dir/x.html");
  EXPECT_EQ(links[0]->attr("src"), "https://h.test/dir/s.png");
  // The scheme is recognised whatever its case, and the value is returned in its stored spelling.
  EXPECT_EQ(links[1]->attr("href"), "JavaScript:void(0)");
  EXPECT_EQ(links[2]->attr("href"), "MAILTO:x@y");
  EXPECT_EQ(owned->attr("Href"), "../up");  // not the special name
  // Only the exact name href is resolved: from /dir/ the "../up" climbs one level and gives /up.
  EXPECT_EQ(owned->attr("href"), "https://h.test/up");
  EXPECT_EQ(
      common::repr(owned->attrs().find("href") ? *owned->attrs().find("href") : common::Value()),
      "'../up'");  // attrs keep links as stored
  // link() gives the resolved address, the same as attr("href").
  EXPECT_EQ(links[0]->link(), "https://h.test/dir/x.html");
  (void)page;
}

TEST_F(StaticTest, PathsAndEquality) {
  const std::string html =
      "<html><head></head><body><div id='main'><p>1</p><p id=''>2</p><span>s</span></div>"
      "</body></html>";
  Found p2 = one(make_session_ele(html, "tag:p", 2));
  // The number counts siblings of the same tag and is left out when there is just one, as for the
  // div here and the span below.
  EXPECT_EQ(p2->xpath(), "/html/body/div/p[2]");
  // The CSS path counts siblings of any tag instead. An id ends the need to count, as in div#main,
  // but the empty id of this p is ignored and its position is used.
  EXPECT_EQ(p2->css_path(), "html:nth-child(1)>body:nth-child(2)>div#main>p:nth-child(2)");
  EXPECT_EQ(one(make_session_ele(html, "tag:span"))->xpath(), "/html/body/div/span");
  EXPECT_EQ(one(make_session_ele(html, ""))->xpath(), "/html");
  // A tag name no XPath step can spell is matched by its text, so the path still
  // leads back to the element.
  const std::string odd = "<div><x:>1</x:><x:>2</x:></div>";
  const std::string second = one(make_session_ele(odd, "xpath://*[name()='x:']", 2))->xpath();
  // The number comes after the name test, so it counts the elements that passed it: the second of
  // the two "x:" elements.
  EXPECT_EQ(second, "/html/body/div/*[name()='x:'][2]");
  EXPECT_EQ(one(make_session_ele(odd, "xpath:" + second))->raw_text(), "2");
  // Two parses, one place: equal.
  auto a = one(make_session_ele(html, "tag:p", 2)).as<SessionElement>();
  Found b = one(make_session_ele(html, "tag:p", 2));
  // The documents are separate, so the objects differ; equality rests on the place in the tree and
  // not on identity.
  EXPECT_TRUE(*a == *b);
  EXPECT_FALSE(*a == *one(make_session_ele(html, "tag:p", 1)));
  // The CSS path selects the element again.
  Found again = one(make_session_ele(html, "css:" + p2->css_path()));
  EXPECT_EQ(again->text(), "2");
}

TEST_F(StaticTest, LookupsBelowAStaticElement) {
  const std::string html =
      "<body><p>outer</p><div id='d'><p>1</p><section><p>2</p></section>"
      "<b>x &lt;i&gt;not markup&lt;/i&gt;</b></div></body>";
  auto d = one(make_session_ele(html, "#d")).as<SessionElement>();
  ASSERT_TRUE(d);
  // "//" searches the element's descendants, "/" its children.
  EXPECT_EQ(d->eles("xpath://p").size(), 2u);
  EXPECT_EQ(d->eles("xpath:/p").size(), 1u);
  EXPECT_EQ(d->eles("tag:p").size(), 2u);
  // An empty locator: the element itself.
  Found self = d->s_ele();
  // The very same object comes back, not a copy or a new parse.
  EXPECT_EQ(self.object(), d);
  // Child-form CSS without an owner searches the element's own tree and does
  // not turn the escaped text into markup.
  FoundList children = d->eles("css:>p");
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(children[0]->text(), "1");
  // The b holds "<i>" only as escaped text. If the element were written out with html(), which
  // resolves references, and parsed again, an i element would appear and this would match.
  EXPECT_TRUE(d->eles("css:>b>i").empty());
  auto root = one(make_session_ele(html, "")).as<SessionElement>();
  EXPECT_EQ(root->eles("css:>div>p").size(), 1u);
  // count() comes back as the number, 0 included, never the placeholder.
  Found zero = d->ele("xpath:count(./i)");
  EXPECT_EQ(zero.kind(), Found::Kind::number);
  EXPECT_EQ(zero.as_number(), 0);
  // The p, the section and the b; the nested p is not a child.
  EXPECT_EQ(d->child_count(), 3);
  // Under the switch a count of 0 must still be returned as a number and must not be taken for a
  // miss.
  RaiseSwitch on(true);
  EXPECT_EQ(one(make_session_ele("<p></p>", "")).as<SessionElement>()->child_count(), 0);
}

TEST_F(StaticTest, TheElementLookupFollowsItsNotFoundPolicy) {
  auto p = one(make_session_ele("<div><p>a</p></div>", "tag:p")).as<SessionElement>();
  Found miss = p->ele("tag:i");
  EXPECT_FALSE(miss);
  EXPECT_EQ(miss.method(), "ele()");
  // The element's lookup records the locator as it was given, unlike make_session_ele, and shows a
  // time-out of 10 when there is no page.
  EXPECT_EQ(common::repr(miss.args()), "{'locator': 'tag:i', 'index': 1, 'timeout': 10}");
  // The call can be read from the result and from the placeholder inside it, and both must agree.
  EXPECT_EQ(miss.as<NoneElement>()->method, "ele()");
  EXPECT_EQ(p->s_ele("tag:i").method(), "s_ele()");
  {
    RaiseSwitch on(true);
    EXPECT_THROW(p->ele("tag:i"), automation::ElementNotFoundError);
    // An explicit raise_err goes before the switch in both directions: false keeps a miss quiet
    // here, and true raises further down while the switch is off.
    EXPECT_NO_THROW(p->_ele("tag:i", {.raise_err = false}));
    // A list lookup does not raise under the switch; finding nothing is an ordinary empty list.
    EXPECT_TRUE(p->eles("tag:i").empty());
  }
  EXPECT_THROW(p->_ele("tag:i", {.raise_err = true}), automation::ElementNotFoundError);
  // A library object given as the locator comes back as it is; a placeholder
  // raises with its own call.
  Found same = p->ele(automation::Locator(std::static_pointer_cast<automation::BaseParser>(p)));
  EXPECT_EQ(same.object(), p);
  try {
    // The error must name the call that first missed, "tag:i", and not this second one, so that
    // the cause can be traced back.
    p->ele(automation::Locator(miss.object()));
    FAIL();
  } catch (const automation::ElementNotFoundError& e) {
    EXPECT_EQ(std::string(e.what()),
              "\nNo element found.\nMethod: ele()\nArguments: {'locator': 'tag:i', 'index': 1, "
              "'timeout': 10}\nVersion: 4.1.1.2");
  }
  // A page's own timeout shows in the call of a miss below its elements.
  auto page = std::make_shared<FixedPage>("<p>x</p>", "http://h/");
  Found owned = one(make_session_ele(std::static_pointer_cast<automation::BaseParser>(page)));
  EXPECT_EQ(common::repr(owned->ele("tag:i").args()),
            "{'locator': 'tag:i', 'index': 1, 'timeout': 4}");
}

TEST_F(StaticTest, FragmentRules) {
  // A text, the tag expected for its root, and the path that shows where this root sits in the
  // document.
  struct Row {
    std::string html;
    std::string root_tag;
    std::string root_path;
  };
  // One element is its own root, and blanks around it do not count. Several top nodes get a
  // wrapper directly under html: a div when there is a block element, a span for the inline pair,
  // and a comment counts as a second node. Text at the front gives a p. Signs of a whole document,
  // such as a doctype, an html tag in any case, a title or a meta, keep html as the root.
  for (const Row& row : {
           Row{"<p>a</p>", "p", "/html/body/p"},
           Row{"  <p>a</p>\n", "p", "/html/body/p"},
           Row{"<p>a</p><p>b</p>", "div", "/html/div"},
           Row{"<b>a</b><i>b</i>", "span", "/html/span"},
           Row{"text <b>x</b>", "p", "/html/body/p"},
           Row{"bare text", "p", "/html/body/p"},
           Row{"<title>t</title><p>x</p>", "html", "/html"},
           Row{"<!DOCTYPE html><p>x</p>", "html", "/html"},
           Row{"\n <HTML><p>x</p></HTML>", "html", "/html"},
           Row{"<p>a</p><!--c-->", "div", "/html/div"},
           Row{"<meta charset='gbk'><p>é</p>", "html", "/html"},
       }) {
    SCOPED_TRACE(row.html);
    auto parsed = automation::parse_html(row.html);
    auto root = SessionElement::make(parsed.doc, parsed.root);
    EXPECT_EQ(root->tag(), row.root_tag);
    EXPECT_EQ(root->xpath(), row.root_path);
  }
  // A meta charset never re-decodes the text.
  auto parsed = automation::parse_html("<meta charset='gbk'><p>é</p>");
  EXPECT_EQ(SessionElement::make(parsed.doc, parsed.root)->ele("tag:p")->text(), "é");
  // The last entry is a byte order mark by itself. Like blank text it leaves nothing to parse and
  // is refused.
  for (const char* empty : {"", " ", "\n\n", "\xEF\xBB\xBF"}) {
    EXPECT_THROW(automation::parse_html(empty), automation::ParserError) << "«" << empty << "»";
  }
}

TEST_F(StaticTest, TheTextIsReadToItsOwnEndAsUtf8) {
  // Multi-byte characters across every stretch the reader takes at a time,
  // a signature, and a meta charset that names another encoding: the text
  // reads as the UTF-8 it is.
  struct Row {
    std::string html;
    std::string text;  // of the first p
  };
  std::string long_text;
  // Every seventh character is a one-byte "a", the others take two bytes. The shift of one byte
  // makes two-byte characters start at both odd and even offsets, so a reader that works in pieces
  // will meet one that is split. The text is 5571 bytes long.
  for (int i = 0; i < 3000; ++i) long_text += i % 7 ? "\xC3\xA9" : "a";
  for (const Row& row : {
           Row{"<p>" + long_text + "</p>", long_text},
           Row{std::string(5000, ' ') + "<p>\xE4\xB8\xAD</p>", "\xE4\xB8\xAD"},
           Row{"\xEF\xBB\xBF<p>signed</p>", "signed"},
           Row{"\xEF\xBB\xBF\xEF\xBB\xBF<p>signed twice</p>", "signed twice"},
           Row{"<meta charset='latin1'><p>\xE2\x82\xAC \xC3\xBF</p>", "\xE2\x82\xAC \xC3\xBF"},
       }) {
    SCOPED_TRACE(row.html.substr(0, 40));
    // Each row is read through the whole lookup, so a wrong decoding or a lost byte shows in the
    // paragraph's text.
    Found p = one(make_session_ele(row.html, "tag:p"));
    ASSERT_TRUE(p.is_element());
    EXPECT_EQ(p->raw_text(), row.text);
  }
  // Text that is the start of a larger one is read up to its own end, not
  // the larger one's.
  const std::string larger = "<p>kept</p><p>beyond</p>";
  // 11 bytes are exactly "<p>kept</p>", and 17 add "<p>bey". The view has no terminating zero at
  // its end, so a reader that looked for one would return "beyond".
  for (std::size_t cut : {std::size_t{11}, std::size_t{17}}) {
    FoundList ps =
        all(make_session_ele(std::string_view(larger).substr(0, cut), "tag:p", std::nullopt));
    ASSERT_FALSE(ps.empty());
    // Index -1 takes the last paragraph, which is the one nearest the cut. The unclosed second p
    // is still kept with the text it has.
    EXPECT_EQ(ps[-1]->raw_text(), cut == 11 ? "kept" : "bey") << cut;
    EXPECT_EQ(ps.size(), cut == 11 ? 1u : 2u);
  }
}

TEST_F(StaticTest, PageSourceDropsALeadingXmlDeclaration) {
  // The declaration is dropped even with a blank before it, and the encoding it names has no
  // effect on the result.
  for (const char* html :
       {"<?xml version=\"1.0\" encoding=\"gbk\"?><p>x</p>", " <?xml version=\"1.0\"?><p>x</p>"}) {
    auto page = std::make_shared<FixedPage>(html, "http://h/");
    Found p =
        one(make_session_ele(std::static_pointer_cast<automation::BaseParser>(page), "tag:p"));
    ASSERT_TRUE(p.is_element()) << html;
    // The elements found belong to the page whose source was parsed.
    EXPECT_EQ(p->owner(), page);
  }
}

// ---- relative navigation -----------------------------------------------------------

const char* const kFamily =
    "<div id='top'><section id='s'>"
    "<p id='p1'>one</p>\n<p id='p2'>two <b id='b'>bold</b></p><!--note-->"
    "<i id='i1'>x</i>\n<p id='p3'>three</p>"
    "</section><footer id='f'>end</footer></div>";

// The placeholder is tested first, because reading an attribute of it would raise. The prefixes
// keep texts and comments apart from ids, and "?" marks an element without an id.
std::string id_of(const Found& f) {
  if (f.is_not_found()) return "none";
  if (f.kind() == Found::Kind::text) return "text:" + f.as_text();
  if (f.kind() == Found::Kind::raw) return "raw:" + f.as_text();
  return f->attr("id").value_or("?");
}

std::string ids_of(const FoundList& list) {
  std::string out;
  for (const auto& f : list) out += (out.empty() ? "" : ",") + id_of(f);
  return out;
}

TEST_F(StaticTest, NavigationTable) {
  // The fragment has a single top element, so the root is div#top. The html element is fetched
  // separately, as it is the one element with no parent element.
  auto root = one(make_session_ele(kFamily, "")).as<SessionElement>();
  auto html = one(make_session_ele(kFamily, "xpath:/html")).as<SessionElement>();
  auto at = [&](const char* id) { return root->ele(std::string("#") + id); };
  struct Row {
    std::string what;
    std::function<Found()> call;
    std::string expected;
  };
  // Picks count from the element outwards, so prev(1) is the nearest and prev(-1) the farthest
  // sibling. With a locator, parent counts matching ancestors only: parent("@id", 2) from b passes
  // p2 and gives s. before() goes by document order and not by siblings, so from i1 it gives b
  // inside p2; ancestors are not before, and descendants are not after. With ele_only false the
  // line break between p1 and p2 is a node, so child(2) is that text.
  const std::vector<Row> rows = {
      {"parent()", [&] { return at("b")->parent(); }, "p2"},
      {"parent(2)", [&] { return at("b")->parent(2); }, "s"},
      {"parent(tag:div)", [&] { return at("b")->parent("tag:div"); }, "top"},
      {"parent(tag:p)", [&] { return at("b")->parent("tag:p"); }, "p2"},
      {"parent(@id, 2)", [&] { return at("b")->parent("@id", 2); }, "s"},
      {"parent(text:two)", [&] { return at("b")->parent("text:two"); }, "p2"},
      {"parent(text:one) none", [&] { return at("b")->parent("text:one"); }, "none"},
      {"parent(tag:p, -1) none", [&] { return at("b")->parent("tag:p", -1); }, "none"},
      {"parent of the html root", [&] { return html->parent(); }, "none"},
      {"child(3)", [&] { return at("s")->child(3); }, "i1"},
      {"child(-1)", [&] { return at("s")->child(-1); }, "p3"},
      {"child(tag:p, 2)", [&] { return at("s")->child("tag:p", 2); }, "p2"},
      {"child(2, ele_only false)", [&] { return at("s")->child(2, 1, std::nullopt, false); },
       "text:\n"},
      {"prev()", [&] { return at("p3")->prev(); }, "i1"},
      {"prev(2)", [&] { return at("p3")->prev(2); }, "p2"},
      {"prev(-1)", [&] { return at("p3")->prev(-1); }, "p1"},
      {"prev(tag:p)", [&] { return at("p3")->prev("tag:p"); }, "p2"},
      {"prev of first", [&] { return at("p1")->prev(); }, "none"},
      {"next()", [&] { return at("p1")->next(); }, "p2"},
      {"next(ele_only false)", [&] { return at("p1")->next("", 1, std::nullopt, false); },
       "text:\n"},
      {"next(ele_only false) comment", [&] { return at("p2")->next("", 1, std::nullopt, false); },
       "none"},
      {"before()", [&] { return at("i1")->before(); }, "b"},
      {"before(tag:section) none", [&] { return at("b")->before("tag:section"); }, "none"},
      {"after()", [&] { return at("p2")->after(); }, "i1"},
      {"after(tag:b) none", [&] { return at("p2")->after("tag:b"); }, "none"},
      {"after(tag:footer)", [&] { return at("b")->after("tag:footer"); }, "f"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // A miss reads as "none" because the switch is off in this test; with it on, the named calls
    // would raise.
    EXPECT_EQ(id_of(row.call()), row.expected);
  }
  struct ListRow {
    std::string what;
    std::function<FoundList()> call;
    std::string expected;
  };
  // Lists are in document order, also when they look backwards: prevs() from p3 gives p1 first,
  // although prev() gives i1. With ele_only false comments are kept as raw items, while the line
  // breaks are dropped as in other lists. befores() again leaves out the ancestors.
  const std::vector<ListRow> lists = {
      {"children()", [&] { return at("s")->children(); }, "p1,p2,i1,p3"},
      {"children(tag:p)", [&] { return at("s")->children("tag:p"); }, "p1,p2,p3"},
      {"children(ele_only false)", [&] { return at("s")->children("", std::nullopt, false); },
       "p1,p2,raw:note,i1,p3"},
      {"prevs()", [&] { return at("p3")->prevs(); }, "p1,p2,i1"},
      {"nexts()", [&] { return at("p1")->nexts(); }, "p2,i1,p3"},
      {"nexts(ele_only false)", [&] { return at("p1")->nexts("", std::nullopt, false); },
       "p2,raw:note,i1,p3"},
      {"befores()", [&] { return at("i1")->befores(); }, "p1,p2,b"},
      {"afters()", [&] { return at("p3")->afters(); }, "f"},
      {"afters none", [&] { return at("f")->afters(); }, ""},
  };
  for (const ListRow& row : lists) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(ids_of(row.call()), row.expected);
  }
}

TEST_F(StaticTest, NavigationPlaceholdersAndErrors) {
  auto root = one(make_session_ele(kFamily, "")).as<SessionElement>();
  Found p1 = root->ele("#p1");
  // p1 is the first child, so there is nothing before it at any index.
  Found miss = p1->prev(2);
  auto placeholder = miss.as<NoneElement>();
  ASSERT_TRUE(placeholder);
  EXPECT_EQ(placeholder->method, "prev()");
  EXPECT_EQ(common::repr(placeholder->args), "{'locator': '', 'index': 2, 'ele_only': True}");
  auto html = one(make_session_ele(kFamily, "xpath:/html")).as<SessionElement>();
  Found up = html->parent();
  EXPECT_EQ(up.method(), "parent()");
  // A level number is turned into an XPath over the ancestors, and the placeholder shows that
  // expression with index 1; the level itself is inside the brackets.
  EXPECT_EQ(common::repr(up.args()),
            "{'locator': 'xpath:./ancestor::*[1]', 'index': 1, 'timeout': 10}");
  // The placeholder of a named navigation raises under the switch; parent's
  // search placeholder does not.
  {
    RaiseSwitch on(true);
    EXPECT_THROW(p1->prev(2), automation::ElementNotFoundError);
    // Its search placeholder is given the name parent() without raising, so a caller has to test
    // the result even while the switch is on.
    EXPECT_NO_THROW(html->parent());
  }
  // A CSS locator XPath cannot express is refused before any search, even
  // with a match there; a locator of bad syntax raises the translator's error.
  for (auto call : std::vector<std::function<void()>>{[&] { p1->next("css:p:first-letter"); },
                                                      [&] { p1->nexts("css:p::before"); },
                                                      [&] { p1->parent("css:div::after"); }}) {
    try {
      call();
      FAIL();
    } catch (const automation::LocatorError& e) {
      EXPECT_EQ(std::string(e.what()),
                "\nThis css selector syntax is not supported, please replace it with "
                "xpath.\nVersion: 4.1.1.2");
    }
  }
  EXPECT_THROW(root->children("css:p["), automation::SelectorSyntaxError);
}

TEST_F(StaticTest, TextsCommentsAndLinks) {
  auto div = one(make_session_ele("<div>  word \n<b>bold</b> \n <!--c--><i>&amp;x\xC2\xA0y</i>"
                                  "\xC2\xA0\xC2\xA0</div>",
                                  ""))
                 .as<SessionElement>();
  // Leading blanks and the line break of the first text are gone but its trailing blank stays. The
  // plain white space between b and i gives no entry, while the two no-break spaces at the end do.
  EXPECT_EQ(div->texts(), (std::vector<std::string>{"word ", "bold", "&x y", "  "}));
  // With true only the text directly inside the div is given, so the texts of b and i are missing.
  EXPECT_EQ(div->texts(true), (std::vector<std::string>{"word ", "  "}));
  FoundList comments = div->comments();
  ASSERT_EQ(comments.size(), 1u);
  EXPECT_EQ(comments[0].as_text(), "c");
  auto img = one(make_session_ele("<img src='i.png'>", "")).as<SessionElement>();
  // Without an href the link is taken from src, and without a page it stays relative.
  EXPECT_EQ(img->link(), "i.png");
}

}  // namespace

namespace {

TEST_F(StaticTest, HostileInputParsesWithRecoveryAndStaysBounded) {
  // Deep nesting, a huge attribute, broken markup: each parses, and every
  // reading of what it holds finishes.
  std::string deep;
  // No tag is closed, so the tree becomes 200,000 levels deep. Code that walks it by recursion
  // could use up the stack.
  for (int i = 0; i < 100000; ++i) deep += "<div><b>";
  deep += "x";
  // 5 << 20 is 5,242,880, so a single attribute value of 5 MiB.
  const std::string huge = "<p title='" + std::string(5 << 20, 'a') + "'>y</p>";
  // The last two are short but broken: a tag opened within a tag, an empty character reference,
  // stray end tags, and table parts in the wrong order.
  for (const std::string& html : {deep, huge, std::string("<p <b>>< /i>&#;</p></div></body>z"),
                                  std::string("<table><td><tr><p>a</table>")}) {
    auto root = one(make_session_ele(html, "")).as<SessionElement>();
    ASSERT_TRUE(root);
    EXPECT_NO_THROW(root->html());
    EXPECT_NO_THROW(root->text());
    FoundList everything = all(make_session_ele(html, "xpath://*", std::nullopt));
    ASSERT_FALSE(everything.empty());
    // The last match in document order; in the nested input it is the innermost element, so its
    // paths and its search for a parent cross the whole depth.
    Found last = everything[-1];
    EXPECT_FALSE(last->xpath().empty());
    EXPECT_FALSE(last->css_path().empty());
    // Whether a div is found differs between the inputs, so only the end of the search without an
    // error is checked.
    EXPECT_NO_THROW(last->parent("tag:div"));
  }
}

TEST_F(StaticTest, DeepDocumentsAreKeptWhole) {
  // Far below the 255 levels a parser keeps by default: every level stays,
  // and lookups, texts and paths reach the bottom.
  const int levels = 100000;
  std::string deep;
  for (int i = 0; i < levels; ++i) deep += "<div><b>";
  // One marked element at the very bottom. It can be found only if no level above it was cut off.
  deep += "<i id='deep'>x</i>";
  auto root = one(make_session_ele(deep, "")).as<SessionElement>();
  ASSERT_TRUE(root);
  EXPECT_EQ(root->tag(), "div");
  EXPECT_EQ(root->text(), "x");
  // Two elements per round plus html, body and the i: 200,003. A lost or merged level would change
  // the number.
  EXPECT_EQ(all(make_session_ele(deep, "xpath:/descendant::*", std::nullopt)).size(),
            2u * levels + 3);
  // Each locator form is translated in its own way, and each must reach the bottom of the tree.
  for (const char* locator : {"#deep", "tag:i", "@id=deep", "css:i", "text:x"}) {
    SCOPED_TRACE(locator);
    Found found = one(make_session_ele(deep, locator));
    ASSERT_TRUE(found.is_element());
    EXPECT_EQ(found->tag(), "i");
  }
  auto bottom = one(make_session_ele(deep, "#deep")).as<SessionElement>();
  ASSERT_TRUE(bottom);
  EXPECT_EQ(bottom->text(), "x");
  // The expected paths are built by hand. The body is the first child of html, so no head was
  // added for this input.
  std::string xpath = "/html/body", css = "html:nth-child(1)>body:nth-child(1)";
  for (int i = 0; i < levels; ++i) {
    xpath += "/div/b";
    css += ">div:nth-child(1)>b:nth-child(1)";
  }
  EXPECT_EQ(bottom->xpath(), xpath + "/i");
  // The id replaces the position at the last step only, because the levels above have no ids.
  EXPECT_EQ(bottom->css_path(), css + ">i#deep");
  // From the i, 200,000 ancestors are the div and b elements, so the one after them is the body.
  EXPECT_EQ(bottom->parent(2 * levels + 1)->tag(), "body");
  EXPECT_EQ(one(make_session_ele(deep, "css:i#deep"))->text(), "x");
}

}  // namespace
