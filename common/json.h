// The one JSON type of the project: an ordered object keeps the member order in
// which DevTools, page scripts and files gave it, which messages and files show.
#pragma once

#include <nlohmann/json.hpp>

using Json = nlohmann::ordered_json;

namespace common {

// The deepest nesting of arrays and objects (mappings, lists, tuples, sets) that the
// readers accept and that conversions and text forms walk through. Far deeper than what
// browsers or the platform send, message wrapping included; a document nested deeper is
// refused when read, so nothing deeper reaches a recursive walk.
inline constexpr int kMaxNesting = 1000;

}  // namespace common
