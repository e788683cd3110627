// A value of the dynamic kinds that option sets, configuration files and
// messages carry: none, booleans, whole and fractional numbers, texts, bytes,
// lists, tuples, sets and mappings. JSON cannot tell a tuple from a list or
// hold a set, so `Value` is the type where that difference is kept; `Json`
// converts to it implicitly and back with `to_json()`.
//
// `repr()` and `str()` give the text forms that messages and the configuration
// writer show: `10`, `10.0`, `1e-05`, `True`, `None`, `'a'`, `[1, 2]`,
// `(9600, 59600)`, `{'k': 0}`, `{1, 2}`, `set()`, `b'x'`.
//
// Conversion from JSON, `to_json()`, `repr()` and `str()` throw std::invalid_argument
// for a value nested deeper than `common::kMaxNesting`.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "common/json.h"

namespace common {

class Value {
 public:
  enum class Kind { none, boolean, integer, real, text, bytes, list, tuple, set, dict };
  using Items = std::vector<Value>;
  using Entries = std::vector<std::pair<Value, Value>>;

  Value() noexcept = default;
  Value(std::nullptr_t) noexcept {}
  Value(bool b) : kind_(Kind::boolean), data_(b) {}
  template <typename I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool> &&
                                             !std::is_same_v<I, char>,
                                         int> = 0>
  Value(I i) : kind_(Kind::integer), data_(static_cast<std::int64_t>(i)) {}
  Value(double d) : kind_(Kind::real), data_(d) {}
  Value(float d) : Value(static_cast<double>(d)) {}
  Value(const char* s) : kind_(Kind::text), data_(std::string(s)) {}
  Value(std::string s) : kind_(Kind::text), data_(std::move(s)) {}
  Value(std::string_view s) : kind_(Kind::text), data_(std::string(s)) {}
  Value(const Json& j);

  static Value list(Items items = {});
  static Value tuple(Items items = {});
  // Keeps the first of equal items, in insertion order.
  static Value set(Items items = {});
  static Value dict(Entries entries = {});
  static Value bytes(std::string data);

  Kind kind() const noexcept { return kind_; }
  bool is_none() const noexcept { return kind_ == Kind::none; }
  bool is_bool() const noexcept { return kind_ == Kind::boolean; }
  bool is_int() const noexcept { return kind_ == Kind::integer; }
  bool is_real() const noexcept { return kind_ == Kind::real; }
  bool is_number() const noexcept { return is_int() || is_real(); }
  bool is_text() const noexcept { return kind_ == Kind::text; }
  bool is_bytes() const noexcept { return kind_ == Kind::bytes; }
  bool is_list() const noexcept { return kind_ == Kind::list; }
  bool is_tuple() const noexcept { return kind_ == Kind::tuple; }
  bool is_set() const noexcept { return kind_ == Kind::set; }
  bool is_dict() const noexcept { return kind_ == Kind::dict; }
  // A list, tuple or set.
  bool is_sequence() const noexcept { return is_list() || is_tuple() || is_set(); }

  // Typed access; each throws common::TypeError for another kind.
  bool as_bool() const;
  std::int64_t as_int() const;
  double as_double() const;            // an integer converts
  const std::string& as_text() const;  // text or bytes
  const Items& items() const;          // list, tuple or set
  Items& items();
  const Entries& entries() const;
  Entries& entries();

  // Mapping lookup by key; nullptr when absent or not a mapping.
  const Value* find(const Value& key) const;

  // JSON of the value: tuples and sets become arrays, bytes a text, mapping
  // keys their `str()`.
  Json to_json() const;

  // Truthiness: none, false, 0, 0.0, empty texts and containers are false.
  explicit operator bool() const noexcept;

  friend bool operator==(const Value& a, const Value& b);

 private:
  Kind kind_ = Kind::none;
  std::variant<std::monostate, bool, std::int64_t, double, std::string, std::shared_ptr<Items>,
               std::shared_ptr<Entries>>
      data_;
  void own();  // copy-on-write before a mutable access
};

// A hash that agrees with ==: equal values (1, 1.0 and True among them) hash alike.
std::size_t hash_value(const Value& v);

// The dynamic language's representation: texts quoted (`'a'`), floats always
// with a point or an exponent (`10.0`, `1e-05`), `True`, `None`.
std::string repr(const Value& v);
// The display form: a text unchanged, anything else as `repr`.
std::string str(const Value& v);

// The shortest text of `d` that reads back to the same double, with a point or
// an exponent kept: `10.0`, `0.1`, `1e-05`, `1e+16`, `inf`, `nan`.
std::string format_float(double d);

// Truthiness of a JSON value: null, false, 0, 0.0, empty text, array and object
// are false.
bool truthy(const Json& j) noexcept;

}  // namespace common
