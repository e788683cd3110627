// A value of the dynamic kinds that option sets, configuration files,
// workbooks and messages carry: none, booleans, whole and fractional numbers,
// texts, bytes, lists, tuples, sets, mappings and date-times. JSON cannot tell a tuple from a list
// or hold a set, so `Value` is the type where that difference is kept; `Json` converts to it
// implicitly and back with `to_json()`.
//
// `repr()` and `str()` give the text forms that messages and the configuration
// writer show: `10`, `10.0`, `1e-05`, `True`, `None`, `'a'`, `[1, 2]`,
// `(9600, 59600)`, `{'k': 0}`, `{1, 2}`, `set()`, `b'x'`; a date-time's `str()`
// is `2024-01-02 03:04:05` and its `repr()` `datetime.datetime(2024, 1, 2, 3, 4, 5)`.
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

// A point in civil time without a zone, a calendar date, a time of day or a
// duration: the four forms that spreadsheet cells hold. One kind of `Value`
// carries all four; forms never compare equal to each other.
class DateTime {
 public:
  enum class Form { datetime, date, time, duration };

  // Each checks its fields (month 1-12, day within the month, year 1-9999,
  // hour 0-23, minute and second 0-59, microsecond 0-999999) and throws
  // std::invalid_argument otherwise.
  static DateTime datetime(int year, int month, int day, int hour = 0, int minute = 0,
                           int second = 0, int microsecond = 0);
  static DateTime date(int year, int month, int day);
  static DateTime time(int hour, int minute, int second = 0, int microsecond = 0);
  static DateTime duration(std::int64_t microseconds);

  Form form() const noexcept { return form_; }
  // Microseconds since 0001-01-01 00:00 (datetime, date), since midnight
  // (time), or the length (duration, may be negative).
  std::int64_t micros() const noexcept { return micros_; }

  // The calendar fields of a datetime or date (a time gives 1-01-01).
  int year() const noexcept;
  int month() const noexcept;
  int day() const noexcept;
  // The clock fields of a datetime or time.
  int hour() const noexcept;
  int minute() const noexcept;
  int second() const noexcept;
  int microsecond() const noexcept;

  // The date-time `micros` microseconds after 0001-01-01 00:00; out of the
  // years 1-9999 is std::out_of_range.
  static DateTime from_micros(std::int64_t micros);

  // `2024-01-02 03:04:05[.ffffff]`, `2024-01-02`, `03:04:05[.ffffff]`,
  // `1 day, 2:03:04[.ffffff]`.
  std::string str() const;
  std::string repr() const;

  friend bool operator==(const DateTime& a, const DateTime& b) noexcept {
    return a.form_ == b.form_ && a.micros_ == b.micros_;
  }

 private:
  DateTime(Form form, std::int64_t micros) noexcept : form_(form), micros_(micros) {}
  Form form_ = Form::datetime;
  std::int64_t micros_ = 0;
};

class Value {
 public:
  enum class Kind { none, boolean, integer, real, text, bytes, list, tuple, set, dict, datetime };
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
  Value(DateTime t) : kind_(Kind::datetime), data_(t) {}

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
  bool is_datetime() const noexcept { return kind_ == Kind::datetime; }
  // A list, tuple or set.
  bool is_sequence() const noexcept { return is_list() || is_tuple() || is_set(); }

  // Typed access; each throws common::TypeError for another kind. The
  // usual kinds are answered inline: writers call these for every cell.
  bool as_bool() const {
    if (kind_ != Kind::boolean) [[unlikely]]
      wrong_kind("bool");
    return *std::get_if<bool>(&data_);
  }
  std::int64_t as_int() const {
    if (kind_ == Kind::integer) [[likely]]
      return *std::get_if<std::int64_t>(&data_);
    return as_int_otherwise();
  }
  double as_double() const {  // an integer converts
    if (kind_ == Kind::real) [[likely]]
      return *std::get_if<double>(&data_);
    return as_double_otherwise();
  }
  const std::string& as_text() const {  // text or bytes
    if (kind_ != Kind::text && kind_ != Kind::bytes) [[unlikely]]
      wrong_kind("str");
    return *std::get_if<std::string>(&data_);
  }
  const DateTime& as_datetime() const;
  const Items& items() const {  // list, tuple or set
    if (!is_sequence()) [[unlikely]]
      wrong_kind("list");
    return **std::get_if<std::shared_ptr<Items>>(&data_);
  }
  Items& items();
  const Entries& entries() const {
    if (kind_ != Kind::dict) [[unlikely]]
      wrong_kind("dict");
    return **std::get_if<std::shared_ptr<Entries>>(&data_);
  }
  Entries& entries();

  // Mapping lookup by key; nullptr when absent or not a mapping.
  const Value* find(const Value& key) const;

  // JSON of the value: tuples and sets become arrays, bytes a text, mapping
  // keys their `str()`, a date-time the ISO text of its `str()`.
  Json to_json() const;

  // Truthiness: none, false, 0, 0.0, empty texts and containers and a zero
  // duration are false; every datetime, date and time is true.
  explicit operator bool() const noexcept;

  friend bool operator==(const Value& a, const Value& b);

 private:
  Kind kind_ = Kind::none;
  std::variant<std::monostate, bool, std::int64_t, double, std::string, std::shared_ptr<Items>,
               std::shared_ptr<Entries>, DateTime>
      data_;
  void own();  // copy-on-write before a mutable access
  [[noreturn]] void wrong_kind(const char* want) const;
  std::int64_t as_int_otherwise() const;
  double as_double_otherwise() const;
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
