// The setting unit of a browser element: its attributes through a DevTools
// command, its properties, inline style, inner HTML and value through page
// scripts with the element as `this`.
//
//   e->set().attr("data-k", "v");
//   e->set().property("dataset.note", "a \"quoted\" text");
//   e->set().style("backgroundColor", "red");
//
// Values arrive exactly as given (they go in as JSON string literals). A
// member name must be a dotted path of script identifiers; any other name is
// refused before a script runs.
#pragma once

#include <string_view>

#include "common/value.h"

namespace automation {

class ChromiumElement;

class ChromiumElementSetter {
 public:
  explicit ChromiumElementSetter(ChromiumElement& ele) : _ele(ele) {}
  ChromiumElementSetter(const ChromiumElementSetter&) = delete;
  ChromiumElementSetter& operator=(const ChromiumElementSetter&) = delete;

  // The attribute's value becomes the text form of `value` (a number its
  // decimal text). A stale node id is refreshed once; ElementLostError for a
  // removed element.
  void attr(std::string_view name, const common::Value& value = "");
  // JavaScriptError when the script fails or `name` is no member path.
  void property(std::string_view name, std::string_view value);
  // `name` as the element's `style` object names it (camel case); a runtime
  // error (SET_FAILED_) when the script fails or `name` is no member path.
  void style(std::string_view name, const common::Value& value);
  void innerHTML(std::string_view html) { property("innerHTML", html); }
  void value(std::string_view value) { property("value", value); }

 private:
  ChromiumElement& _ele;
};

// Whether `name` is identifiers ([A-Za-z_$][A-Za-z0-9_$]*) joined by ".".
bool is_member_path(std::string_view name);

}  // namespace automation
