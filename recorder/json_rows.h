// The JSON text of recorded rows, and the reader of an existing JSON target.
//
// Written text is ASCII alone (other characters as lower-case `\uXXXX`,
// surrogate pairs above U+FFFF), with ", " between items and ": " after keys,
// no line breaks; mappings keep their key order; lists and tuples are arrays;
// reals in their shortest round-trip form (`1.0`, `1e+16`), not-a-number and
// the infinities as NaN, Infinity and -Infinity. Mapping keys that are whole
// or real numbers, truth values or none become the text of their JSON
// ("1", "true", "null").
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/value.h"

namespace recorder {

// Appends the JSON text of `v`. A value or key of another kind (a set, bytes,
// a date-time) is a common::TypeError "Object of type KIND is not JSON
// serializable"; nesting deeper than common::kMaxNesting a std::invalid_argument.
void write_json(std::string& out, const common::Value& v);
std::string json_text(const common::Value& v);

// The elements of the JSON array `text`, each as the writer above writes it:
// whole numbers keep every digit (beyond 64 bits too), reals take their
// shortest form, a key given twice keeps its first place and its last value.
// NaN, Infinity and -Infinity are read. Text that is no JSON or no UTF-8, or nested deeper
// than common::kMaxNesting, is a std::invalid_argument; a document whose top
// value is no array a common::TypeError.
std::vector<std::string> read_json_array(std::string_view text);

// The JSON text of any one document read the same way.
std::string normal_json(std::string_view text);

}  // namespace recorder
