// CSS selectors to XPath 1.0, for searches that only take XPath (the static
// page parser, relative navigation). The HTML dialect is written: element and
// attribute names compare case-insensitively where HTML does, and the
// pseudo-classes of links and form controls (":checked", ":disabled",
// ":link", ...) are expressed by the attributes that make them. ":is()" and
// ":where()" take complex selectors ("div :where(p, * span)"), matched
// against the whole document as CSS matches them. ":contains()" compares
// without case for every letter whose lower case, by ICU's case tables, is one
// character; letters that lower-case to several characters compare as they are.
//
//   css_to_xpath("div > p.a")   // "descendant-or-self::div/p[@class and contains(...)]"
//   css_to_xpath("a, b")        // "descendant-or-self::a | descendant-or-self::b"
//
// Each alternative of a group begins with "descendant-or-self::". The result
// is accepted by libxml2 and by the browser's document.evaluate.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/errors.h"

namespace automation {

// The selector is valid but XPath cannot express it: pseudo-elements,
// unknown pseudo-classes and functions. The pseudo-classes of the user's
// state (":hover", ":visited", ":active", ":focus", ":target") are no error:
// no document holds that state, so they translate to a condition that
// matches nothing.
class ExpressionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The selector is not valid CSS. A value error: the message names what was
// found and where ("Expected selector, got <DELIM '>' at 0>"); `kind` tells a
// missing selector from every other fault, whatever the message says.
class SelectorSyntaxError : public std::invalid_argument {
 public:
  enum class Kind { selector_expected, other };
  SelectorSyntaxError(const std::string& message, std::size_t position, Kind kind)
      : std::invalid_argument(message), position_(position), kind_(kind) {}
  // Where the fault was found: the index of the character (code point) in the
  // selector, or of the byte for text that is not UTF-8; 0 for a result that
  // holds characters XPath cannot.
  std::size_t position() const noexcept { return position_; }
  Kind kind() const noexcept { return kind_; }

 private:
  std::size_t position_;
  Kind kind_;
};

// The XPath expression selecting what `css` selects. Throws ExpressionError or
// SelectorSyntaxError; never anything else for any input (selectors nested or
// long beyond reason are syntax errors).
std::string css_to_xpath(std::string_view css);

}  // namespace automation
