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
  // Texts are made where they stay, not moved there: a short one's move is a copy.
  Value(const char* s) : kind_(Kind::text), data_(std::in_place_type<std::string>, s) {}
  Value(const std::string& s) : kind_(Kind::text), data_(std::in_place_type<std::string>, s) {}
  Value(std::string&& s)
      : kind_(Kind::text), data_(std::in_place_type<std::string>, std::move(s)) {}
  Value(std::string_view s) : kind_(Kind::text), data_(std::in_place_type<std::string>, s) {}
  Value(const Json& j);
  Value(DateTime t) : kind_(Kind::datetime), data_(t) {}

  // Items written in braces, as in `Value::list({1, "a"})`: a brace list's
  // elements are constant and a vector made of them copies each one (a text
  // past the small-string room allocated twice), so these braces make
  // `ItemInit`s and `EntryInit`s, whose values are moved out.
  class ItemInit;
  class EntryInit;

  static Value list(Items items = {});
  static Value list(std::initializer_list<ItemInit> items);
  static Value tuple(Items items = {});
  static Value tuple(std::initializer_list<ItemInit> items);
  // Keeps the first of equal items, in insertion order.
  static Value set(Items items = {});
  static Value set(std::initializer_list<ItemInit> items);
  static Value dict(Entries entries = {});
  static Value dict(std::initializer_list<EntryInit> entries);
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

  // Typed access; each throws common::TypeError for another kind. Inline,
  // the error out of line: writers read every cell through these.
  bool as_bool() const {
    if (!is_bool()) wrong_kind("bool");
    return *std::get_if<bool>(&data_);
  }
  std::int64_t as_int() const {
    if (is_int()) return *std::get_if<std::int64_t>(&data_);
    if (!is_bool()) wrong_kind("int");
    return *std::get_if<bool>(&data_) ? 1 : 0;
  }
  // An integer or a truth value converts.
  double as_double() const {
    if (is_real()) return *std::get_if<double>(&data_);
    if (is_int()) return static_cast<double>(*std::get_if<std::int64_t>(&data_));
    if (!is_bool()) wrong_kind("float");
    return *std::get_if<bool>(&data_) ? 1.0 : 0.0;
  }
  // Text or bytes.
  const std::string& as_text() const {
    if (!is_text() && !is_bytes()) wrong_kind("str");
    return *std::get_if<std::string>(&data_);
  }
  const DateTime& as_datetime() const;
  // A list, tuple or set.
  const Items& items() const {
    if (!is_sequence()) wrong_kind("list");
    return **std::get_if<std::shared_ptr<Items>>(&data_);
  }
  Items& items() {
    if (!is_sequence()) wrong_kind("list");
    auto& items = *std::get_if<std::shared_ptr<Items>>(&data_);
    if (items.use_count() > 1) own();
    return *items;
  }
  const Entries& entries() const {
    if (!is_dict()) wrong_kind("dict");
    return **std::get_if<std::shared_ptr<Entries>>(&data_);
  }
  Entries& entries() {
    if (!is_dict()) wrong_kind("dict");
    auto& entries = *std::get_if<std::shared_ptr<Entries>>(&data_);
    if (entries.use_count() > 1) own();
    return *entries;
  }

  // Mapping lookup by key; nullptr when absent or not a mapping.
  const Value* find(const Value& key) const;

  // JSON of the value: tuples and sets become arrays, bytes a text, mapping
  // keys their `str()`, a date-time the ISO text of its `str()`.
  Json to_json() const;

  // Truthiness: none, false, 0, 0.0, empty texts and containers and a zero
  // duration are false; every datetime, date and time is true. Inline: the
  // recorders ask it of their before and after values for every row.
  explicit operator bool() const noexcept {
    switch (kind_) {
      case Kind::none:
        return false;
      case Kind::boolean:
        return *std::get_if<bool>(&data_);
      case Kind::integer:
        return *std::get_if<std::int64_t>(&data_) != 0;
      case Kind::real:
        return *std::get_if<double>(&data_) != 0.0;
      case Kind::text:
      case Kind::bytes:
        return !std::get_if<std::string>(&data_)->empty();
      case Kind::list:
      case Kind::tuple:
      case Kind::set:
        return !(*std::get_if<std::shared_ptr<Items>>(&data_))->empty();
      case Kind::dict:
        return !(*std::get_if<std::shared_ptr<Entries>>(&data_))->empty();
      case Kind::datetime: {
        const auto& t = *std::get_if<DateTime>(&data_);
        return t.form() != DateTime::Form::duration || t.micros() != 0;
      }
    }
    return false;
  }

  friend bool operator==(const Value& a, const Value& b);

 private:
  Kind kind_ = Kind::none;
  std::variant<std::monostate, bool, std::int64_t, double, std::string, std::shared_ptr<Items>,
               std::shared_ptr<Entries>, DateTime>
      data_;
  void own();  // copy-on-write before a mutable access
  // The common::TypeError of an accessor for another kind than `want`.
  [[noreturn, gnu::cold]] void wrong_kind(const char* want) const;
};

// One item of a brace list given to `Value::list`, `tuple` or `set`: any value
// a `Value` converts from, held `mutable` so that it can be moved out of the
// brace list's constant elements.
class Value::ItemInit {
 public:
  ItemInit() noexcept = default;
  template <typename T, std::enable_if_t<std::is_convertible_v<T&&, Value>, int> = 0>
  ItemInit(T&& value) : value_(std::forward<T>(value)) {}

 private:
  friend class Value;
  mutable Value value_;
};

// One `{key, value}` of a brace list given to `Value::dict`.
class Value::EntryInit {
 public:
  template <typename K, typename V,
            std::enable_if_t<std::is_convertible_v<K&&, Value> && std::is_convertible_v<V&&, Value>,
                             int> = 0>
  EntryInit(K&& key, V&& value) : entry_(std::forward<K>(key), std::forward<V>(value)) {}

 private:
  friend class Value;
  mutable std::pair<Value, Value> entry_;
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
