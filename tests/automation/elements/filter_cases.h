// The filter conditions both list kinds answer, as one table run against the
// static elements and the browser elements of the same markup: each
// condition narrows a list filter to the expected items, and the one-match
// filter picks the same items one index at a time.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "automation/elements/filters.h"
#include "automation/elements/none_element.h"
#include "common/value.h"

namespace filter_cases {

// Four elements of the fixture and, placed second by `fixture_list`, the
// text item "Alpha".
inline constexpr const char* kMarkup =
    "<div id=\"box\"><p id=\"a\" class=\"k\" data-n=\"5\">Alpha and more</p>"
    "<p id=\"b\" class=\"k j\" data-n=\"\">ALPHA</p>"
    "<span id=\"c\" class=\"k\" style=\"color: rgb(255, 0, 0)\">Alpha</span>"
    "<i id=\"d\">beta</i></div>";

// a, "Alpha", b, c, d from the four children of the fixture's box.
template <class List>
List fixture_list(const List& children) {
  EXPECT_EQ(children.size(), 4u);
  return List(children.owner(), {children[0], automation::Found::text("Alpha"), children[1],
                                 children[2], children[3]});
}

// "a", "'Alpha'" and so on: an element by its id, a text item quoted.
inline std::string name_of(const automation::Found& item) {
  if (item.kind() == automation::Found::Kind::text) return "'" + item.as_text() + "'";
  return item->attr("id").value_or("?");
}

template <class Items>
std::vector<std::string> names(const Items& items) {
  std::vector<std::string> out;
  for (const automation::Found& item : items) out.push_back(name_of(item));
  return out;
}

struct Condition {
  enum Kind { tag, attr, text, style, property } kind;
  std::string name;  // the tag, attribute, style or property name, or the text
  common::Value value{};
  bool equal = true;  // tag, attr, style, property
  bool fuzzy = true;  // text
  bool contain = true;
};

// The condition applied to a one-match filter (an item or the placeholder)
// or a list filter (the filter itself).
template <class F>
decltype(auto) apply(F& f, const Condition& c) {
  switch (c.kind) {
    case Condition::tag:
      return f.tag(c.name, c.equal);
    case Condition::attr:
      return f.attr(c.name, c.value, c.equal);
    case Condition::text:
      return f.text(c.name, c.fuzzy, c.contain);
    case Condition::style:
      if constexpr (requires { f.style(c.name, c.value, c.equal); }) {
        return f.style(c.name, c.value, c.equal);
      }
      break;
    case Condition::property:
      if constexpr (requires { f.property(c.name, c.value, c.equal); }) {
        return f.property(c.name, c.value, c.equal);
      }
      break;
  }
  throw std::logic_error("no such condition on this filter");
}

struct Case {
  const char* title;
  Condition condition;
  std::vector<std::string> kept;
};

using common::Value;
using Names = std::vector<std::string>;

// What tag, attribute and text keep of a, "Alpha", b, c, d.
inline std::vector<Case> common_cases() {
  return {
      {"tag in upper case", {Condition::tag, "P"}, {"a", "b"}},
      {"tag differs: texts dropped", {Condition::tag, "p", {}, false}, {"c", "d"}},
      {"attr equal", {Condition::attr, "class", "k"}, {"a", "c"}},
      {"attr differs: texts dropped, missing kept",
       {Condition::attr, "class", "k", false},
       {"b", "d"}},
      {"attr none: the elements without it", {Condition::attr, "data-n", Value()}, {"c", "d"}},
      {"attr not none", {Condition::attr, "data-n", Value(), false}, {"a", "b"}},
      {"attr an empty value", {Condition::attr, "data-n", ""}, {"b"}},
      {"attr a number never equals a text", {Condition::attr, "data-n", 5}, {}},
      {"attr a number differs from every text",
       {Condition::attr, "data-n", 5, false},
       {"a", "b", "c", "d"}},
      {"text contained", {Condition::text, "Alpha"}, {"a", "'Alpha'", "c"}},
      {"text exact", {Condition::text, "Alpha", {}, true, false, true}, {"'Alpha'", "c"}},
      {"text not contained", {Condition::text, "Alpha", {}, true, true, false}, {"b", "d"}},
      {"text not exact", {Condition::text, "Alpha", {}, true, false, false}, {"a", "b", "d"}},
      {"empty text is in every text", {Condition::text, ""}, {"a", "'Alpha'", "b", "c", "d"}},
      {"empty text is absent from none", {Condition::text, "", {}, true, true, false}, {}},
  };
}

// Narrows a new list filter by the case, and picks with each index from 0
// to one past the number kept: the picks give the kept items in order, the
// rest the placeholder of the list's owner.
template <class List>
void check_case(const List& list, const Case& c) {
  SCOPED_TRACE(c.title);
  auto narrowed = list.filter();
  apply(narrowed, c.condition);
  EXPECT_EQ(names(narrowed), c.kept);
  EXPECT_EQ(narrowed._list().owner(), list.owner());
  EXPECT_EQ(list.size(), 5u);  // the source keeps its items

  for (int index = 0; index <= static_cast<int>(c.kept.size()) + 1; ++index) {
    auto one = list.filter_one();
    automation::Found picked = apply(one(index), c.condition);
    const bool expected = index >= 1 && index <= static_cast<int>(c.kept.size());
    if (expected) {
      EXPECT_EQ(name_of(picked), c.kept[index - 1]) << "index " << index;
    } else {
      auto placeholder = picked.template as<automation::NoneElement>();
      ASSERT_TRUE(placeholder) << "index " << index;
      EXPECT_EQ(placeholder->args.find(Value("index"))->as_int(), index);
    }
  }
}

}  // namespace filter_cases
