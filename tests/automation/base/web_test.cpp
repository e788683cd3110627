// The web helpers: the visible text of elements, character references, the
// printed element tree and absolute links.
#include "automation/base/web.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "automation/elements/session_element.h"
#include "automation/errors.h"
#include "automation/functions/settings.h"

namespace {

using automation::Found;
using automation::make_session_ele;
using automation::SessionElement;

std::shared_ptr<SessionElement> parse(const std::string& html, const std::string& loc = "") {
  return std::get<Found>(make_session_ele(html, loc)).as<SessionElement>();
}

TEST(GetEleTxt, RendersAsAReaderCopiesIt) {
  struct Row {
    std::string html, locator, text;
  };
  const Row rows[] = {
      {"<div>a<p>b</p>c</div>", "", "a\nb\nc"},
      {"<p>a <span> b</span></p>", "", "a b"},
      {"<table><tr><td>1</td><td>2</td></tr><tr><td>3</td><td>4</td></tr></table>", "tag:table",
       "1\t2\n3\t4"},
      {"<table><tr><td>1</td>x<th>2</th></tr></table>", "tag:tr", "1x\t2"},
      {"<table><tr><div>d</div><td>1</td></tr></table>", "tag:tr", "d\n1"},
      {"<p>a<br>b</p>", "", "a\nb"},
      {"<p>a<br><br>b</p>", "", "a\n\nb"},
      {"<div>a<br><p>b</p></div>", "", "a\n\nb"},
      {"<p>  a \n  b  </p>", "", "a b"},
      {"<pre>  x\n  y</pre>", "", "x\n  y"},
      {"<pre><b>a</b>\n<i>b</i></pre>", "", "ab"},
      {"<pre><script>s()</script></pre>", "", "s()"},
      {"<div>a<script>s()</script>b</div>", "", "a\nb"},
      {"<script> x = 1; \n</script>", "tag:script", " x = 1; \n"},
      {"<style>p{}</style>", "tag:style", "p{}"},
      {"<p></p>", "", ""},
      {"<p>\xC2\xA0"
       "a\xC2\xA0"
       "b\xC2\xA0</p>",
       "", "a b"},
      {"<ul><li>1</li><li>2</li></ul>", "", "1\n2"},
      {"<ol><li>1</li></ol>", "tag:ol", "1"},
      {"<p>&amp;lt;x&amp;gt;</p>", "", "<x>"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.html);
    auto e = parse(row.html, row.locator);
    ASSERT_TRUE(e);
    EXPECT_EQ(automation::get_ele_txt(*e), row.text);
  }
}

TEST(GetEleTxt, DeepNestingIsKeptAndNeedsNoCallStack) {
  // Far deeper than a call stack or the parser's default depth limit: every
  // level is kept, and the text at the bottom and around each level is read.
  std::string html;
  for (int i = 0; i < 100000; ++i) html += "<div><span>";
  html += "x";
  auto e = parse(html);
  ASSERT_TRUE(e);
  EXPECT_EQ(automation::get_ele_txt(*e), "x");
  std::string ladder;
  for (int i = 0; i < 20000; ++i) ladder += "<div>" + std::to_string(i);
  auto top = parse(ladder);
  ASSERT_TRUE(top);
  std::string expected;
  for (int i = 0; i < 20000; ++i) expected += (i ? "\n" : "") + std::to_string(i);
  EXPECT_EQ(automation::get_ele_txt(*top), expected);
}

TEST(GetEleTxt, WideElementsGiveEveryChildInOrder) {
  // Tens of thousands of children, text and elements mixed, the way a long
  // listing is built.
  const int n = 32000;
  std::string html = "<div>";
  std::string expected;
  for (int i = 0; i < n; ++i) {
    html += "<p>row " + std::to_string(i) + "</p><a href='/x'>link</a> t" + std::to_string(i);
    expected += (i ? "\n" : "") + ("row " + std::to_string(i)) + "\nlink t" + std::to_string(i);
  }
  html += "<!-- a comment --><?pi x?></div>";
  auto div = parse(html);
  ASSERT_TRUE(div);
  EXPECT_EQ(automation::get_ele_txt(*div), expected);
  // The element's own texts read the same children.
  const std::vector<std::string> texts = div->texts();
  ASSERT_EQ(texts.size(), 3u * n);
  EXPECT_EQ(texts[0], "row 0");
  EXPECT_EQ(texts[1], "link");
  EXPECT_EQ(texts[2], "t0");
  EXPECT_EQ(texts.back(), "t" + std::to_string(n - 1));
}

TEST(FormatHtml, ResolvesReferencesAsTheStandardSays) {
  struct Row {
    std::string in, out;
  };
  const Row rows[] = {
      {"", ""},
      {"plain", "plain"},
      {"a\xC2\xA0"
       "b",
       "a b"},
      {"a&nbsp;b", "a b"},
      {"&lt;&gt;&amp;&quot;&#39;", "<>&\"'"},
      {"&amp", "&"},               // a legacy name without ";"
      {"&notit;", "\xC2\xACit;"},  // the longest legacy name that starts it
      {"&ampx", "&x"},
      {"&zzz;", "&zzz;"},  // unknown names stay
      {"&#65;&#x42;&#X43", "ABC"},
      {"&#0;", "\xEF\xBF\xBD"},
      {"&#xD800;", "\xEF\xBF\xBD"},
      {"&#x110000;", "\xEF\xBF\xBD"},
      {"&#99999999999999999999;", "\xEF\xBF\xBD"},
      {"&#x80;&#x9F;", "\xE2\x82\xAC\xC5\xB8"},
      {"&#x81;", "\xC2\x81"},  // no replacement: kept
      {"&#;&#x;&", "&#;&#x;&"},
      {"&NotNestedGreaterGreater;", "\xE2\xAA\xA2\xCC\xB8"},
  };
  for (const Row& row : rows) EXPECT_EQ(automation::format_html(row.in), row.out) << row.in;
  // No-break spaces stay in the unescaping alone.
  EXPECT_EQ(automation::html_unescape("&nbsp;"), "\xC2\xA0");
}

TEST(Tree, PrintsOneLinePerElementWithItsPrefixes) {
  auto div = parse(
      "<div id='a'><p>x<b>y</b>z</p><ul><li>i</li></ul>"
      "<script>s</script><style>c</style></div>");
  std::ostringstream out;
  automation::tree(*div, out);
  EXPECT_EQ(out.str(),
            "<div id='a'>\n"
            "    ├───<p >\n"
            "    │   └───<b >\n"
            "    ├───<ul >\n"
            "    │   └───<li >\n"
            "    ├───<script >\n"
            "    └───<style >\n");
  out.str("");
  automation::tree(*div, out, true);
  EXPECT_EQ(out.str(),
            "<div id='a'>\n"
            "    ├───<p > x\n"
            "    │   └───<b > y\n"
            "    ├───<ul >\n"
            "    │   └───<li > i\n"
            "    ├───<script >\n"
            "    └───<style >\n");
  out.str("");
  automation::tree(*div->ele("tag:ul")->parent(), out, 0L, true, true);
  EXPECT_EQ(out.str().find(" x"), std::string::npos);  // 0 prints no text
  out.str("");
  automation::tree(*div, out, true, true, true);
  EXPECT_NE(out.str().find("<script > s\n"), std::string::npos);
  EXPECT_NE(out.str().find("<style > c\n"), std::string::npos);
  // A whole number cuts the text; a negative one drops its end.
  auto p = parse("<p title='a\nb' q='it\"s'>héllo</p>");
  out.str("");
  automation::tree(*p, out, 2L);
  EXPECT_EQ(out.str(), "<p title='a b' q='it\"s'> hé\n");
  out.str("");
  automation::tree(*p, out, -2L);
  EXPECT_EQ(out.str(), "<p title='a b' q='it\"s'> hél\n");
}

TEST(Tree, PrintsEveryLevelOfADeepTree) {
  const int depth = 2000;
  std::string html;
  for (int i = 1; i < depth; ++i) html += "<div>";
  html += "<div id='deep'>x</div>";
  auto root = parse(html);
  ASSERT_TRUE(root);
  std::ostringstream out;
  automation::tree(*root, out, true);
  const std::string printed = out.str();
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), depth);
  const std::string last = std::string(4 * (depth - 1), ' ') + "└───<div id='deep'> x\n";
  ASSERT_GE(printed.size(), last.size());
  EXPECT_EQ(printed.substr(printed.size() - last.size()), last);
}

TEST(MakeAbsoluteLink, ResolvesCleansAndKeepsWhatIsAbsolute) {
  struct Row {
    std::string link, base, out;
  };
  const std::string base = "https://h.test/a/b/c.html?q=1#f";
  const Row rows[] = {
      {"", base, ""},
      {"   ", base, base},
      {"   ", "", ""},
      {" x\\y.png ", base, "https://h.test/a/b/x/y.png"},
      {"../../../../x", base, "https://h.test/x"},
      {"./", base, "https://h.test/a/b/"},
      {"..", base, "https://h.test/a/"},
      {"/root", base, "https://h.test/root"},
      {"?z=2", base, "https://h.test/a/b/c.html?z=2"},
      {"#g", base, "https://h.test/a/b/c.html?q=1#g"},
      {"a//b/./c", base, "https://h.test/a/b/a/b/c"},
      {"https:rel", base, "https://h.test/a/b/rel"},
      {"ftp:rel", base, "ftp:rel"},
      {"mailto:x@y", base, "mailto:x@y"},
      {"x", "about:blank", "x"},
      {"x", "data:text/html,hi", "x"},
      {"//cdn.test/p?#", base, "https://cdn.test/p"},
      {"//cdn.test/p", "", "//cdn.test/p"},
      {"HTTP://Other.test/x/../y", base, "HTTP://Other.test/x/../y"},
      {"rel", "", "rel"},
      {"p;x=1", "http://h/a;y/b", "http://h/a;y/p;x=1"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(automation::make_absolute_link(row.link, row.base), row.out)
        << "«" << row.link << "» on «" << row.base << "»";
  }
  EXPECT_THROW(automation::make_absolute_link("//[::1/x", base), std::invalid_argument);
  EXPECT_THROW(automation::make_absolute_link("x", "http://h]/"), std::invalid_argument);
  // A host character that NFKC turns into "/" (U+2100 ACCOUNT OF).
  EXPECT_THROW(automation::make_absolute_link("//a\xE2\x84\x80"
                                              "b/",
                                              base),
               std::invalid_argument);
}

}  // namespace
