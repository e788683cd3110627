// The locator forms of the XPath mode and the elements each selects on the
// locator page (tests/data/locator/page.html), shared by the tests that search
// that page from the document and from below its root element.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "automation/base/locator.h"

namespace locator_rows {

using automation::Locator;
using Ids = std::vector<std::string>;

// `ids`: the ids of the selected elements in document order ("<tag>" for one
// without an id); {"*"} means every element of the page.
struct Row {
  // Built from a plain string, from a pair of strings, or from a pair with a number as in {"id",
  // 5}, which must find the same element as "#5".
  Locator loc;
  // Compared as a whole list, so order and repeats count. An empty list means the lookup succeeds
  // and finds nothing. The "*" mark is no id: the caller has to swap it for the full list of
  // elements before comparing.
  Ids ids;
};

// Inline because several test sources may include this header, and a plain definition would then
// be a duplicate at link time. Each locator must translate to XPath, as the browser test asserts
// that kind, so CSS locators do not belong here. The rows are tied to the page: a new element
// without a title, for example, must be added to the "@!title" row at its place in document order.
inline std::vector<Row> xpath_mode_rows() {
  // Some results are easy to misread. "tag:li@@class:a@!class:b" gives li1 alone, because li2,
  // whose class is "a b", meets the first condition but is dropped by the second.
  // "tag:ol@@tag()=ul" gives both lists, as the two tags are alternatives. "@tx():inner" finds
  // just s1, while "@@text():parainner" also finds root, body and main, since there the text of
  // descendants counts as joined. "@=abc" and "@t()" name nothing to test and select everything,
  // whereas "tag:" and "text=" select nothing.
  return {
      {"Hello", {"p1"}},
      {"abc", {}},
      {"text", {}},
      {"Hi", {"a1", "a2"}},
      {".foo", {"main"}},
      {".:foo", {"main", "p1"}},
      {".", {}},
      {"#p1", {"p1"}},
      {"#^li", {"list", "li1", "li2", "li3", "li4", "li5"}},
      {"#$.y", {"x.y"}},
      {"#5", {"5"}},
      {"@class=a b", {"li2"}},
      {"@data-x", {"p3", "p7"}},
      {"@data-x=", {"p7"}},
      {"@data-x^y=z", {"p3"}},
      {"@href$.pdf", {"a1"}},
      {"@title=it's", {"p2"}},
      {R"(@title=say "hi")", {"p1"}},
      {R"(@title=a\b)", {"p3"}},
      {"@title=a@b", {"p4"}},
      {"@title:本", {"p5"}},
      {"@=abc", {"*"}},
      {"@text()=Hello world", {"p1"}},
      {"@tx():inner", {"s1"}},
      {"@text()^Sec", {"p2"}},
      {"@tx()$tail", {"p2"}},
      {"@tag()=LI", {"li1", "li2", "li3", "li4", "li5", "only"}},
      {"@t()", {"*"}},
      {"tag:ol", {"single"}},
      {"t:ol", {"single"}},
      {"tag=ol", {"single"}},
      {"tag^ol", {"single"}},
      {"tag$ol", {"single"}},
      {"tag:b@", {"<b>"}},
      {"tag:div@", {}},
      {"tag:a@href", {"a1", "a2", "a4"}},
      {"tag:p@text(): tail", {"p2"}},
      {"tag:*", {}},
      {"tag:*@class=x y", {"x.y"}},
      {"tag:@class=a", {}},
      {"tag:", {}},
      {"text=five", {"5", "li5"}},
      {"text=", {}},
      {"text:Hi", {"a1", "a2"}},
      {"text^Hi,", {"a1"}},
      {"text$you!", {"a1"}},
      {"tx=one", {"li1"}},
      {"xpath://li[2]", {"li2"}},
      {"x=//ol/li", {"only"}},
      {R"(say "hi")", {"p7"}},
      {R"(back\slash)", {"p3"}},
      {"at@sign", {"p4"}},
      {"a=b:c^d$e", {"p4"}},
      {"日本語の", {"p5"}},
      {"it's", {}},
      {"@@class:a@@id=li2", {"li2"}},
      {"@|id=li1@|id=li4", {"li1", "li4"}},
      {"@@class:a@!id=li1", {"p1", "p2", "li2"}},
      {"@|id=li5@!class",
       {"root", "head", "<meta>", "title", "body", "h1",    "s1",    "p3",
        "p4",   "p5",   "a2",     "a3",    "5",    "empty", "blank", "noattr-parent",
        "<b>",  "h2",   "p7",     "list",  "li3",  "a4",    "li5",   "single",
        "only", "form", "c1",     "c2",    "r1",   "t1",    "h1i",   "sel",
        "o1",   "o2",   "fs",     "b1",    "ta",   "b2",    "f1"}},
      {"@!title", {"root", "head", "<meta>", "title", "body", "main",  "h1",    "s1",
                   "a1",   "a2",   "a3",     "5",     "x.y",  "empty", "blank", "noattr-parent",
                   "<b>",  "h2",   "p6",     "list",  "li1",  "li2",   "li3",   "a4",
                   "li4",  "li5",  "single", "only",  "form", "c1",    "c2",    "r1",
                   "t1",   "h1i",  "sel",    "o1",    "o2",   "fs",    "b1",    "ta",
                   "b2",   "f1"}},
      {"tag:li@@class:a@!class:b", {"li1"}},
      {"tag:li@|class=b@|id=li5", {"li4", "li5"}},
      {"@|tag():iframe@|tag():frame", {"f1"}},
      {"tag:ol@@tag()=ul", {"list", "single"}},
      {"@@tag()=li@!tag()=li", {}},
      {"@@text()=five", {"5", "li5"}},
      {"@@text():parainner", {"root", "body", "main", "p2"}},
      {"@@tx()^Second@@tx()$tail", {"p2"}},
      {"@@text()", {"title", "h1",  "p1",  "p2",   "s1", "p3", "p4", "p5",  "a1",  "a2",
                    "a3",    "5",   "x.y", "<b>",  "h2", "p6", "p7", "li1", "li2", "li3",
                    "a4",    "li4", "li5", "only", "o1", "o2", "b1", "b2"}},
      {"@@title=it's@@", {}},
      {R"(@@title=say "hi")", {"p1"}},
      {"@|title=a@b@|title=a\\b", {"p3", "p4"}},
      {Locator::Pair{"id", "p1"}, {"p1"}},
      {std::pair{"id", 5}, {"5"}},
      {Locator::Pair{"ID", "x.y"}, {"x.y"}},
      {Locator::Pair{"class name", "x y"}, {"x.y"}},
      {Locator::Pair{"link text", "Hi, you!"}, {"a1"}},
      {Locator::Pair{"partial link text", "Hi"}, {"a1", "a2"}},
      {Locator::Pair{"name", "q"}, {"p4"}},
      {Locator::Pair{"tag name", "li"}, {"li1", "li2", "li3", "li4", "li5", "only"}},
      {Locator::Pair{"xpath", "//ol/li"}, {"only"}},
      {Locator::Pair{"id", R"(it"s)"}, {}},
      {Locator::Pair{"name", R"(say "hi")"}, {}},
  };
}

}  // namespace locator_rows
