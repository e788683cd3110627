// The locator language: what callers write to name elements, and its
// translation into the two selector kinds the searches understand.
//
//   get_loc("#main")                      // {"xpath", "//*[@id=\"main\"]"}
//   get_loc("tag:a@href$.pdf")            // an XPath on the tag and the attribute's end
//   get_loc(std::pair{By::ID, 5})         // {"xpath", "//*[@id=\"5\"]"}
//   get_loc("css:div > p", true)          // {"xpath", "div/p"}
//
// Every function here is pure: no state, only constant tables, callable from
// any thread. Failures are `LocatorError` (automation/errors.h) with texts from
// the active catalogue, except the syntax errors of the CSS-to-XPath step,
// which `get_loc` passes on (automation/functions/css_to_xpath.h).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "automation/functions/by.h"
#include "common/value.h"

namespace automation {

class BaseParser;

// What a lookup searches for: a text in the locator language, a (by, value)
// pair, or an element object that comes back unchanged. A pair's value may be
// a text or a number; a number is kept in its text form ("5", "2.5") and the
// locator remembers that it was no text.
class Locator {
 public:
  using Pair = std::pair<std::string, std::string>;
  Locator() = default;
  Locator(const char* text) : value_(std::string(text)) {}
  Locator(std::string text) : value_(std::move(text)) {}
  Locator(std::string_view text) : value_(std::string(text)) {}
  Locator(Pair pair) : value_(std::move(pair)) {}
  // Defined with the element bases (automation/base/base.cpp), which know the
  // object's type name that `to_value` shows.
  Locator(std::shared_ptr<BaseParser> object);
  // Any (by, value) pair whose type name is a text and whose value is a text or
  // a number: `Locator(std::pair{By::ID, 5})`.
  template <class B, class V>
  requires std::is_constructible_v<std::string, const B&> &&
      (std::is_constructible_v<std::string, const V&> ||
       (std::is_arithmetic_v<V> && !std::is_same_v<V, bool> && !std::is_same_v<V, char>))
          Locator(const std::pair<B, V>& pair) {
    if constexpr (std::is_arithmetic_v<V>) {
      common::Value number(pair.second);
      value_ = Pair(std::string(pair.first), common::str(number));
      number_ = std::move(number);
    } else {
      value_ = Pair(std::string(pair.first), std::string(pair.second));
    }
  }

  bool is_text() const { return std::holds_alternative<std::string>(value_); }
  bool is_pair() const { return std::holds_alternative<Pair>(value_); }
  bool is_object() const { return std::holds_alternative<std::shared_ptr<BaseParser>>(value_); }
  const std::string& text() const { return std::get<std::string>(value_); }
  // The pair with its value in text form.
  const Pair& pair() const { return std::get<Pair>(value_); }
  // False when the pair's value was given as a number.
  bool pair_value_is_text() const { return number_.kind() == common::Value::Kind::none; }
  // The pair's value as given: a text or the number.
  common::Value pair_value() const {
    return pair_value_is_text() ? common::Value(pair().second) : number_;
  }
  const std::shared_ptr<BaseParser>& object() const {
    return std::get<std::shared_ptr<BaseParser>>(value_);
  }
  // An empty text or a null object: a locator that names nothing.
  bool empty() const;
  // The locator as the error details and placeholders show it.
  common::Value to_value() const;

  friend bool operator==(const Locator& a, const Locator& b) {
    return a.value_ == b.value_ && a.pair_value_is_text() == b.pair_value_is_text();
  }

 private:
  std::variant<std::string, Pair, std::shared_ptr<BaseParser>> value_;
  common::Value number_;     // none unless the pair's value was a number
  std::string object_type_;  // the object's type name, for `to_value`
};

// What every translation gives and the only thing the searches take: the kind
// (`By::XPATH` or `By::CSS_SELECTOR`) and the expression.
struct SelectorPair {
  std::string kind;
  std::string expression;

  friend bool operator==(const SelectorPair&, const SelectorPair&) = default;
};

// The selector pair of any locator. `translate_css`: a CSS result is turned
// into XPath where XPath can express it (a selector group keeps the
// "descendant-or-self::" of its later alternatives); `css_mode`: prefer CSS
// selectors (no library caller turns it on).
//
// Throws LocatorError for an element object (the default text, details
// ALLOW_TYPE and CURR_VAL), for an unknown pair type (INVALID_LOC) and for a
// multi-condition text mixing "@@" and "@|" (SYMBOL_CONFLICT); with
// `translate_css`, a CSS selector with bad syntax throws the translator's
// SelectorSyntaxError (a std::invalid_argument).
SelectorPair get_loc(const Locator& loc, bool translate_css = false, bool css_mode = false);

// True when `text` begins with one of the 23 recognised prefixes.
bool is_str_loc(std::string_view text);
// True when `text` begins with a prefix of a raw XPath or CSS selector ("x:",
// "xpath=", "css:", "c=", ...).
bool is_raw_selector_loc(std::string_view text);
// True for a pair whose type name, lower-cased, is one of the eight `By` names
// and whose value was given as a text.
bool is_selenium_loc(const Locator& loc);

// A string locator with its short form at the start expanded ("#a" to
// "@id=a", "t:div" to "tag:div", ...).
std::string _preprocess(std::string_view loc);

// ---- XPath mode ----

// ("xpath", expression), or ("css selector", selector) for the "css:" form.
// Throws LocatorError (SYMBOL_CONFLICT, detail VALUE; INVALID_LOC, detail
// LOCATOR, for the bare markers "@@", "@|" and "@!").
SelectorPair str_to_xpath_loc(std::string_view loc);
// A pair locator in XPath mode. Throws LocatorError (INVALID_LOC; LOC_LEN for a
// locator that is no pair).
SelectorPair translate_loc(const Locator& loc);
// `tag`: a tag name or "*"; `text`: one condition beginning with "@".
SelectorPair _make_single_xpath_str(std::string_view tag, std::string_view text);
// `tag`: a tag name or "*"; `text`: a multi-condition text beginning with a
// marker. Throws LocatorError (SYMBOL_CONFLICT, detail VALUE).
SelectorPair _make_multi_xpath_str(std::string_view tag, std::string_view text);
// `search_str` as an XPath string literal: in double quotes, or a concat(...)
// call when it holds double quotes.
std::string _quotes_escape(std::string_view search_str);

// ---- CSS mode ----

// Throws LocatorError (SYMBOL_CONFLICT, detail LOCATOR).
SelectorPair str_to_css_loc(std::string_view loc);
// Throws LocatorError (INVALID_LOC; LOC_LEN for a locator that is no pair).
SelectorPair translate_css_loc(const Locator& loc);
SelectorPair _make_single_css_str(std::string_view tag, std::string_view text);
// Throws LocatorError (SYMBOL_CONFLICT, detail LOCATOR).
SelectorPair _make_multi_css_str(std::string_view tag, std::string_view text);
// `txt` with a backslash before the space and every ASCII punctuation
// character but "_".
std::string css_trans(std::string_view txt);

// ---- Element-test conditions ----

// One condition of a record. `name`: "tag()" (the tag name), "text()" (the
// text), an attribute name as written, or none: the element has no attributes
// at all. `symbol` ("=", ":", "^", "$") and `value` are none together, for a
// condition written without an operator. `deny`: the condition must not hold.
struct Condition {
  std::optional<std::string> name;
  std::optional<std::string> symbol;
  std::optional<std::string> value;
  bool deny = false;

  friend bool operator==(const Condition&, const Condition&) = default;
};

// A string locator made ready for testing elements already in hand. `and_`:
// every condition must hold (else one is enough).
struct ConditionRecord {
  bool and_ = true;
  std::vector<Condition> args;

  friend bool operator==(const ConditionRecord&, const ConditionRecord&) = default;
};

// The record of a string locator. Throws LocatorError (SYMBOL_CONFLICT, detail
// VALUE) for a multi-condition text mixing "@@" and "@|".
ConditionRecord locator_to_tuple(std::string_view loc);
// The record of a multi-condition text. Throws as `locator_to_tuple`.
ConditionRecord _get_args(std::string_view text);
// One condition written without its "@": name, symbol and value (`deny` is
// left false for the caller to set).
Condition _get_arg(std::string_view text);

}  // namespace automation
