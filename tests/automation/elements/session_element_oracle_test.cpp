// The static lookup and the link helper against a reference run by
// tests/data/static_oracle.py: the same HTML and locators to both, comparing
// the parse's root and the results.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "automation/base/web.h"
#include "automation/elements/session_element.h"
#include "automation/errors.h"
#include "common/json.h"
#include "os/process.h"
#include "tests/support/work_dir.h"

namespace {

namespace fs = std::filesystem;
using automation::Found;
using automation::FoundList;
using automation::Lookup;
using automation::SessionElement;

// Passes the request and the answers through two files in a work directory. Empty when the script
// cannot be started or ends with a non-zero code; answers that are not valid JSON throw from the
// parse instead, as that lies outside the try block.
std::optional<Json> ask_oracle(const Json& request) {
  testing_support::WorkDir dir;
  const fs::path in = dir.path() / "request.json", out = dir.path() / "answers.json";
  // The stream is a temporary, destroyed at the end of this statement, so the file is flushed and
  // closed before the script starts to read it.
  std::ofstream(in, std::ios::binary) << request.dump();
  const std::string script = std::string(REELHARBOR_TEST_DATA_DIR) + "/static_oracle.py";
  try {
    const int pid = os::spawn({"/usr/bin/python3", script, in.string(), out.string()});
    if (os::wait_for_exit(pid) != 0) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // Opened only after the process has ended with code 0, so the answers are complete.
  std::ifstream answers(out, std::ios::binary);
  std::stringstream ss;
  ss << answers.rdbuf();
  return Json::parse(ss.str());
}

// Brings a result into the form the reference uses. An element is known by its path, since the two
// sides share no objects, and a raw item by its kind alone. Numbers and booleans fall into the
// default and become "none", so they have to be compared before this is used.
Json item(const Found& f) {
  switch (f.kind()) {
    case Found::Kind::element:
      return {{"kind", "element"}, {"path", f->xpath()}};
    case Found::Kind::text:
      return {{"kind", "text"}, {"text", f.as_text()}};
    case Found::Kind::raw:
      return {{"kind", "raw"}};
    default:
      return {{"kind", "none"}};
  }
}

// Holds the cases that serialising and text reading can differ on: references in text and inside a
// script, a comment, line breaks between elements, and characters outside ASCII.
const char* const kPage =
    "<!DOCTYPE html><html><head><title>T</title></head><body>\n"
    "<div id='m' class='a b'><p>one &amp; <b>two</b></p>\n<p class='b'>three</p>"
    "<!-- note --><ul><li>1</li><li>2</li></ul></div>"
    "<script>if (a &lt; b && c > d) {}</script><a href='x'>é&#x4E2D;</a>\n</body></html>";

// Everything is sent in a single request, so Python starts once. Answers are matched to cases by
// position, so links and lookups must be walked in the order they were sent.
TEST(StaticOracle, AgreesOnParsesLookupsAndLinks) {
  struct Case {
    std::string html, kind, expr;
    std::optional<int> index;
  };
  // Whole documents, fragments with one or several top nodes, bare text, and inputs with nothing
  // to parse, so that the choice of the root is compared as well as the lookups.
  const std::vector<std::string> sources = {
      kPage,
      "<p>one</p>",
      "<p>a</p><p>b</p>",
      "<b>a</b> and <i>b</i>",
      "just text",
      "<div><span>x</span></div> tail",
      "<?xml version=\"1.0\"?><p>x</p>",
      "<script>var x = '&lt;b&gt;';</script>",
      "<p>a</p><!-- c --><p>b</p>",
      "<table><tr><td>1</td></tr></table>",
      "<title>t</title><p>x</p>",
      "",
      "   ",
      "<p title='a&quot;b' data-x='&lt;'>x &lt;y&gt; z</p>",
      "<br>",
  };
  // The html field is filled in below. An index of nullopt asks for all matches; 0, 9 and -1 try
  // the edges of picking one.
  const std::vector<Case> lookups_template = {
      {"", "xpath", ".", 1},
      {"", "xpath", "//p", std::nullopt},
      {"", "xpath", "//p", 2},
      {"", "xpath", "//p", -1},
      {"", "xpath", "//p", 0},
      {"", "xpath", "//p", 9},
      {"", "xpath", "//text()", std::nullopt},
      {"", "xpath", "//text()", 1},
      {"", "xpath", "//comment()", std::nullopt},
      {"", "xpath", "//comment()", 1},
      {"", "xpath", "//@*", std::nullopt},
      {"", "xpath", "count(//*)", 1},
      {"", "xpath", "boolean(//p)", std::nullopt},
      {"", "xpath", "string(//p)", 1},
      {"", "xpath", "//p/..", 1},
      {"", "css", "p", std::nullopt},
      {"", "css", "div > p.b", 1},
      {"", "css", "li:nth-child(2)", 1},
      {"", "css", "*", std::nullopt},
  };
  std::vector<Case> lookups;
  // Each source meets each template: 15 sources and 19 lookups make 285 cases. The case is taken
  // by value so that the template stays unchanged.
  for (const auto& html : sources)
    for (Case c : lookups_template) {
      c.html = html;
      lookups.push_back(c);
    }
  const std::vector<std::pair<std::string, std::string>> links = {
      {"a/b", "http://h/x/y"},
      {"../../../z", "http://h/x/y/"},
      {"//c/p", "https://b/"},
      {"?q", "http://h/p?o#f"},
      {"#f", "http://h/p?o"},
      {"", "http://h/"},
      {" \\a\\b ", "http://h/x/"},
      {"a:b", "http://h/"},
      {"http:x", "http://h/a/"},
      {"x", "blob:http://h/1"},
      {"./.", "http://h/a/b"},
      {"a/..", "http://h/a/b"},
      {"/./a/../b/", "http://h/q"},
      {"x;p?q#f", "ftp://h/d/e"},
      {"//[::1]:80/x", "http://h/"},
      {"//h:1/a/", "file:///x"},
      {"x", ""},
      {"\xE2\x80\x83y", "http://h/"},
      {"//u@h/p", "ws://s/"},
      {"g", "http://h"},
      {"//h?x", "http://b"},
  };
  Json request = {{"links", Json::array()}, {"lookups", Json::array()}};
  for (const auto& [link, base] : links) request["links"].push_back({link, base});
  for (const auto& c : lookups) {
    // A missing index is sent as JSON null, which keeps "all matches" apart from index 0.
    request["lookups"].push_back({{"html", c.html},
                                  {"kind", c.kind},
                                  {"expr", c.expr},
                                  {"index", c.index ? Json(*c.index) : Json()}});
  }
  const auto answers = ask_oracle(request);
  // A reference that did not run is a failure and not a skip, since nothing would have been
  // compared.
  ASSERT_TRUE(answers) << "the reference (tests/data/static_oracle.py) did not run";

  for (std::size_t i = 0; i < links.size(); ++i) {
    const Json& ref = (*answers)["links"][i];
    SCOPED_TRACE("link «" + links[i].first + "» on «" + links[i].second + "»");
    try {
      const std::string ours = automation::make_absolute_link(links[i].first, links[i].second);
      EXPECT_EQ(ref.value("result", "<error>"), ours);
    } catch (const std::invalid_argument& e) {
      EXPECT_TRUE(ref.contains("error")) << e.what();
    }
  }

  for (std::size_t i = 0; i < lookups.size(); ++i) {
    const Case& c = lookups[i];
    const Json& ref = (*answers)["lookups"][i];
    SCOPED_TRACE("«" + c.html + "» " + c.kind + " «" + c.expr + "» index " +
                 (c.index ? std::to_string(*c.index) : "none") + ": " + ref.dump());
    // Where the reference cannot parse the text, ours must refuse it too, and there is no root or
    // lookup left to compare.
    if (ref.contains("parse_error")) {
      EXPECT_THROW(automation::parse_html(c.html), automation::ParserError);
      continue;
    }
    auto parsed = automation::parse_html(c.html);
    // The root is checked for every lookup on the source, so a wrong root shows up before the
    // lookup's own result is judged.
    auto root = SessionElement::make(parsed.doc, parsed.root);
    const Json& r = ref["root"];
    EXPECT_EQ(root->tag(), r["tag"]);
    EXPECT_EQ(root->xpath(), r["path"]);
    EXPECT_EQ(root->html(), r["html"]);
    EXPECT_EQ(root->inner_html(), r["inner_html"]);
    EXPECT_EQ(root->raw_text(), r["raw_text"].get<std::string>());
    Lookup got;
    try {
      // The kind becomes the locator's prefix, for example "css:div > p.b".
      got = automation::make_session_ele(c.html, (c.kind == "css" ? "css:" : "xpath:") + c.expr,
                                         c.index);
    } catch (const std::exception& e) {
      // Only the fact of an error is compared, not its type or text.
      EXPECT_TRUE(ref.contains("error")) << e.what();
      continue;
    }
    // Our lookup succeeded, so an error of the reference is a disagreement. The check is fatal
    // because no result field can be compared after it.
    ASSERT_FALSE(ref.contains("error"));
    // Expressions such as count() or string() give a value and not nodes, whatever the index.
    if (ref.contains("value")) {
      const Found f = std::get<Found>(got);
      const Json& v = ref["value"];
      // item() reports numbers and booleans as "none", so their kinds are read from the result
      // itself. "?" matches no kind of the reference and ends the test.
      ASSERT_EQ(item(f)["kind"] == "text"          ? "text"
                : f.kind() == Found::Kind::number  ? "number"
                : f.kind() == Found::Kind::boolean ? "boolean"
                                                   : "?",
                v["kind"].get<std::string>());
      if (v["kind"] == "number") {
        EXPECT_EQ(f.as_number(), v["value"].get<double>());
      }
      if (v["kind"] == "boolean") {
        EXPECT_EQ(f.as_bool(), v["value"].get<bool>());
      }
      if (v["kind"] == "text") {
        EXPECT_EQ(f.as_text(), v["value"].get<std::string>());
      }
      continue;
    }
    if (ref.contains("items")) {
      Json ours = Json::array();
      // Order counts here as well as content, since both arrays are compared whole.
      for (const Found& f : std::get<FoundList>(got)) ours.push_back(item(f));
      EXPECT_EQ(ours, ref["items"]);
      continue;
    }
    // A pick by index: a miss or a comment gives the "none" form, the rest a path or a text.
    EXPECT_EQ(item(std::get<Found>(got)), ref["pick"]);
  }
}

}  // namespace
