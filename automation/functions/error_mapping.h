// The one place that decides which exception a failed DevTools command
// becomes. A connection's `run` returns an error record instead of raising;
// the command wrappers of the browser and of tabs hand such a record here.
#pragma once

#include <functional>
#include <string_view>
#include <type_traits>

#include "automation/errors.h"
#include "common/json.h"

namespace automation {

// Which library errors one command swallows instead of raising. Empty: none.
using Ignore = std::function<bool(const BaseError&)>;

// Swallows `E` and every class derived from it; `ignore<BaseError>()` swallows
// every library error. The standard errors (value, runtime, timeout) are never
// swallowed.
template <class E>
Ignore ignore() {
  static_assert(std::is_base_of_v<BaseError, E>, "only library errors can be swallowed");
  return []([[maybe_unused]] const BaseError& error) {
    if constexpr (std::is_same_v<E, BaseError>) {
      return true;
    } else {
      return dynamic_cast<const E*>(&error) != nullptr;
    }
  };
}

// Throws the exception for the error record `result` (members "error", "type",
// "method", "args", "data"), decided by its error text first and its kind
// second, unless `ignore` swallows it: then it returns. `browser_version` is
// the browser's product and version text, shown when a method is unknown;
// `user` is true for commands that came through a tab's public entry points.
//
// What it throws: ContextLostError, ElementLostError, PageDisconnectedError,
// AlertExistsError, NoRectError, IncorrectURLError, StorageError,
// CookieFormatError, JavaScriptError or CDPError; std::invalid_argument for an
// invalid header name; common::TimeoutError when the reply did not come in
// time; std::runtime_error for an unknown method and anything else. Cookie
// values and credentials in the command's parameters are shown as "***".
void raise_error(const Json& result, std::string_view browser_version, const Ignore& ignore = {},
                 bool user = false);

}  // namespace automation
