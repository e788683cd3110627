// Request headers as a user hands them over, made one mapping of names to text
// values without the HTTP/2 pseudo-headers (":method", ":scheme",
// ":authority", ":path"):
//
//   Json h = {{"Accept", "*/*"}, {"X-Count", 5}, {":path", "/"}};
//   format_headers(h);                          // {"Accept": "*/*", "X-Count": "5"}
//   format_headers("Accept: */*\nX-A: b: c");   // {"Accept": "*/*", "X-A": "b: c"}
#pragma once

#include <string_view>

#include "common/json.h"

namespace automation {

// Changes the mapping in place and returns it: each value becomes its text
// form except none, false and true (and the numbers 0 and 1, equal to them);
// names are compared exactly. Throws std::invalid_argument for a value that is
// not an object, before any change.
Json& format_headers(Json& headers);

// A new mapping from "Name: value" lines split at line feeds: empty lines are
// skipped, nothing is trimmed, a repeated name keeps its first place and its
// last value. Throws std::invalid_argument for a non-empty line without ": ".
Json format_headers(std::string_view text);

}  // namespace automation
