// The two lookups that stand on any object's `_ele`: several locators sharing
// one time-out, and a frame found by name, id, locator or position.
//
//   LookupMap found = get_eles({"#user", "#password", "css:form"}, *tab, false, true, 5);
//   if (auto* user = found.find("#user"); user && lookup_found(*user)) ...
//   Found frame = get_frame(*tab, "login");        // <iframe name="login">
//   Found second = get_frame(*tab, 2);              // the second iframe or frame
//
// Neither keeps state, starts a thread or takes a lock: they run on the
// caller's thread, which `get_eles` puts to sleep between its passes.
#pragma once

#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "automation/base/base.h"

namespace automation {

// Looks every locator up in `owner` until all are found (`any_one`: until
// one is), or `timeout` seconds on the monotonic clock have passed; the
// mapping as it then stands. Each lookup is `owner._ele` with time-out 0,
// `raise_err` false and the method "find()", the first match (`first_ele`)
// or all matches. Time-out 0 makes one pass over every occurrence of every
// locator; a negative one looks nothing up; otherwise passes 0.05 s apart
// look up what is not found yet, the deadline tested before each pass. What
// the lookups throw (a malformed locator's LocatorError, a page's refusal of
// an empty locator) passes through.
LookupMap get_eles(const std::vector<Locator>& locators, BaseParser& owner, bool any_one = false,
                   bool first_ele = true, double timeout = 10);
// A single pair is one locator.
template <class B, class V>
requires std::is_constructible_v < Locator, const std::pair<B, V>
& > LookupMap get_eles(const std::pair<B, V>& pair, BaseParser& owner, bool any_one = false,
                       bool first_ele = true, double timeout = 10) {
  return get_eles(std::vector<Locator>{Locator(pair)}, owner, any_one, first_ele, timeout);
}

// The frame `loc_ind_ele` names within `owner`: a text in the locator
// language or a pair is looked up as it is; another text is the name or id
// of an iframe or frame element; a whole number the position among them
// (1-based, negative from the end); a frame object is the answer itself.
// `timeout` empty: the owner's. Not found: the placeholder, marked
// "get_frame()" with the argument as "loc_ind_ele" (raising
// ElementNotFoundError instead while `Settings::raise_when_ele_not_found()`
// is on). Throws LocatorError (LOC_NOT_FOR_FRAME) when the match is no
// frame, std::invalid_argument (INCORRECT_VAL_) for an argument of another
// kind.
Found get_frame(BaseParser& owner, const FrameRef& loc_ind_ele,
                std::optional<double> timeout = std::nullopt);

}  // namespace automation
