/*
 * Builds, compares, hashes and prints dynamically typed values and their date-times. Values come
 * from JSON or from factories that tag a shared vector with its kind; copies share that vector
 * until a mutable access needs a private one. Building a set finds duplicates by hash first and by
 * comparison second, so it leans on both agreeing. Date-times are a microsecond count plus a form,
 * turned into calendar fields by day arithmetic. Conversion, hashing and text forms recurse
 * through containers, each level counted by a per-thread depth guard that throws past the limit.
 */
#include "common/value.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <type_traits>
#include <unordered_map>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "common/errors.h"

namespace common {

namespace {

// These names go into the text of the TypeError that `wrong_kind` throws.
std::string kind_name(Value::Kind k) {
  switch (k) {
    case Value::Kind::none:
      return "None";
    case Value::Kind::boolean:
      return "bool";
    case Value::Kind::integer:
      return "int";
    case Value::Kind::real:
      return "float";
    case Value::Kind::text:
      return "str";
    case Value::Kind::bytes:
      return "bytes";
    case Value::Kind::list:
      return "list";
    case Value::Kind::tuple:
      return "tuple";
    case Value::Kind::set:
      return "set";
    case Value::Kind::dict:
      return "dict";
    case Value::Kind::datetime:
      return "datetime";
  }
  return "?";
}

// Characters that a text's quoted form shows as an escape: controls, format
// characters, surrogates, private-use and unassigned code points, and every
// separator except the plain space.
bool printable(UChar32 c) {
  // Must come before the switch, because the plain space is itself in the space separator category
  // refused there.
  if (c == ' ') return true;
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return false;
    default:
      return true;
  }
}

// Quotes a text the way the dynamic language shows it: single quotes unless
// the text holds a single quote and no double quote.
std::string quote(std::string_view s, bool bytes) {
  // A text with both kinds of quote gets single quotes, and its single quotes are then escaped
  // below: a'b"c is shown as 'a\'b"c'.
  const bool dq = s.find('\'') != std::string_view::npos && s.find('"') == std::string_view::npos;
  const char q = dq ? '"' : '\'';
  std::string out = bytes ? "b" : "";
  out += q;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // In bytes mode the high bytes skip this decoding and reach the switch, which writes each one
    // as \x and two hex digits.
    if (!bytes && c >= 0x80) {
      // A whole UTF-8 character; invalid bytes are kept as they are.
      auto n = static_cast<int32_t>(s.size()), j = static_cast<int32_t>(i);
      UChar32 cp;
      U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), j, n, cp);
      if (cp < 0 || printable(cp)) {
        out.append(s.substr(i, static_cast<std::size_t>(j) - i));
      } else {
        char buf[16];
        if (cp < 0x100)
          std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(cp));
        else if (cp < 0x10000)
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
        else
          std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(cp));
        out += buf;
      }
      // `j` is already past the character; one is taken off because the loop's own `++i` follows.
      i = static_cast<std::size_t>(j) - 1;
      continue;
    }
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // Only the enclosing quote needs a backslash; the other kind passes through the last
        // branch as it is.
        if (c == static_cast<unsigned char>(q)) {
          out += '\\';
          out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f || (bytes && c >= 0x80)) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += q;
  return out;
}

constexpr std::int64_t kMicrosPerSecond = 1000000;
constexpr std::int64_t kMicrosPerDay = 86400 * kMicrosPerSecond;
// Days from 0001-01-01 to 9999-12-31 inclusive.
constexpr std::int64_t kMaxDays = 3652059;

// Days since 0001-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) noexcept {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // falls at the very end of its year.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // The factor 153/5 gives the days before each month counted from March. For 0001-01-01 the
  // shifted year is 0 and the month index 10, so `doy` is 1532 / 5 = 306; the constants in the
  // return take off 306 again, which makes that date day 0.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468 + 719162;
}

struct Civil {
  int year, month, day;
};

// The inverse of `days_from_civil`, working in the same 400-year eras of 146097 days and years
// that start in March. Day 0 becomes `z` = 306, `yoe` = 0 and `mp` = 10, hence month 1, day 1, and
// the `m <= 2` term brings the year from 0 to 1.
Civil civil_from_days(std::int64_t days) noexcept {
  const std::int64_t z = days - 719162 + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out of `doe` before dividing, so that the last day of a leap year does not
  // count as part of the next year.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2)),
          static_cast<int>(m), static_cast<int>(d)};
}

bool leap(int y) noexcept { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

void check_date(int year, int month, int day) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1 || year > 9999) throw std::invalid_argument("year is out of range");
  if (month < 1 || month > 12) throw std::invalid_argument("month must be in 1..12");
  // The month has been checked by now, so the index is in range. The comparison adds one day for a
  // leap February: 29 in 2024 and 2000, 28 in 1900.
  const int last = kDays[month - 1] + (month == 2 && leap(year));
  if (day < 1 || day > last) throw std::invalid_argument("day is out of range for month");
}

// Second 60 is refused, so a leap second cannot be represented.
void check_clock(int hour, int minute, int second, int microsecond) {
  if (hour < 0 || hour > 23) throw std::invalid_argument("hour must be in 0..23");
  if (minute < 0 || minute > 59) throw std::invalid_argument("minute must be in 0..59");
  if (second < 0 || second > 59) throw std::invalid_argument("second must be in 0..59");
  if (microsecond < 0 || microsecond > 999999)
    throw std::invalid_argument("microsecond must be in 0..999999");
}

// Rounds towards minus infinity, where `/` rounds towards zero: -1 divided by a day's microseconds
// gives -1, not 0. `b` must not be zero.
std::int64_t floor_div(std::int64_t a, std::int64_t b) noexcept {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Hours are not wrapped at 24, so callers pass less than a day. 11045 seconds give "03:04:05" with
// `pad_hour` and "3:04:05" without; 500 microseconds more add ".000500", always six digits.
std::string clock_text(std::int64_t micros_of_day, bool pad_hour) {
  const std::int64_t secs = micros_of_day / kMicrosPerSecond;
  const std::int64_t us = micros_of_day % kMicrosPerSecond;
  char buf[48];
  std::snprintf(buf, sizeof buf, pad_hour ? "%02lld:%02lld:%02lld" : "%lld:%02lld:%02lld",
                static_cast<long long>(secs / 3600), static_cast<long long>(secs / 60 % 60),
                static_cast<long long>(secs % 60));
  std::string out = buf;
  if (us) {
    std::snprintf(buf, sizeof buf, ".%06lld", static_cast<long long>(us));
    out += buf;
  }
  return out;
}

// Counts the containers a recursive walk (conversion, text form) is inside on this
// thread, so that a value nested deeper than kMaxNesting is refused rather than
// overflowing the stack.
class NestingGuard {
 public:
  NestingGuard() {
    // A constructor that throws gets no destructor call, so the count is put back by hand before
    // the throw; otherwise the thread would keep one level too many from then on.
    if (++depth_ > kMaxNesting) {
      --depth_;
      throw std::invalid_argument("value nested deeper than " + std::to_string(kMaxNesting) +
                                  " levels");
    }
  }
  ~NestingGuard() { --depth_; }
  // A copy would lower the count twice for a single increment.
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;

 private:
  // One count for the whole thread: a walk that starts inside another, such as `str` for a key
  // within `to_json`, adds to the same depth.
  static thread_local int depth_;
};

thread_local int NestingGuard::depth_ = 0;

// Walks brace-list items, giving what `take` reaches in each (their mutable
// value) as an lvalue, so that a vector is made of them, moved, in one pass
// of the size it knows up front.
template <class Init, class Take>
class TakeEach {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = std::remove_reference_t<std::invoke_result_t<Take, const Init&>>;
  using difference_type = std::ptrdiff_t;
  using pointer = value_type*;
  using reference = value_type&;

  TakeEach() = default;
  TakeEach(const Init* at, Take take) : at_(at), take_(take) {}
  // Works on a const element because `take_` returns a reference to its mutable member. The result
  // is an lvalue; the move iterator around this one turns it into an rvalue.
  reference operator*() const { return take_(*at_); }
  pointer operator->() const { return &take_(*at_); }
  TakeEach& operator++() {
    ++at_;
    return *this;
  }
  TakeEach operator++(int) {
    TakeEach before = *this;
    ++at_;
    return before;
  }
  // Only positions are compared, so both iterators must come from the same list.
  friend bool operator==(const TakeEach& a, const TakeEach& b) { return a.at_ == b.at_; }

 private:
  const Init* at_ = nullptr;
  Take take_{};
};

// The items' values moved into a vector.
template <class Out, class Init, class Take>
Out take_all(std::initializer_list<Init> items, Take take) {
  // A forward iterator lets the vector measure the range first and allocate once. The list's
  // elements are left moved-from, so they can be taken only once.
  return Out(std::make_move_iterator(TakeEach<Init, Take>(items.begin(), take)),
             std::make_move_iterator(TakeEach<Init, Take>(items.end(), take)));
}

}  // namespace

DateTime DateTime::datetime(int year, int month, int day, int hour, int minute, int second,
                            int microsecond) {
  // The checks come before the arithmetic, which relies on them: month and day are cast to
  // unsigned, and the seconds of the day, at most 86399, stay within an int.
  check_date(year, month, day);
  check_clock(hour, minute, second, microsecond);
  const std::int64_t days =
      days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  return {
      Form::datetime,
      days * kMicrosPerDay + ((hour * 60 + minute) * 60 + second) * kMicrosPerSecond + microsecond};
}

DateTime DateTime::date(int year, int month, int day) {
  // Goes through `datetime` for its checks and its default of midnight, so a date's count is a
  // whole number of days. Changing the form is all that sets it apart from that midnight.
  DateTime d = datetime(year, month, day);
  d.form_ = Form::date;
  return d;
}

DateTime DateTime::time(int hour, int minute, int second, int microsecond) {
  check_clock(hour, minute, second, microsecond);
  return {Form::time,
          ((hour * 60 + minute) * std::int64_t{60} + second) * kMicrosPerSecond + microsecond};
}

// Accepts the full signed range without a check; a negative count is a negative duration.
DateTime DateTime::duration(std::int64_t microseconds) { return {Form::duration, microseconds}; }

DateTime DateTime::from_micros(std::int64_t micros) {
  // Dividing keeps the test free of overflow. Day numbers start at 0, so 3652058 is the last one
  // accepted, and the latest value is 9999-12-31 23:59:59.999999.
  if (micros < 0 || micros / kMicrosPerDay >= kMaxDays)
    throw std::out_of_range("date value out of range");
  return {Form::datetime, micros};
}

// A time or duration has no calendar part, and the 1 returned for it matches 1-01-01, the date of
// day 0. `month` and `day` do the same.
int DateTime::year() const noexcept {
  return form_ == Form::datetime || form_ == Form::date
             ? civil_from_days(micros_ / kMicrosPerDay).year
             : 1;
}
int DateTime::month() const noexcept {
  return form_ == Form::datetime || form_ == Form::date
             ? civil_from_days(micros_ / kMicrosPerDay).month
             : 1;
}
int DateTime::day() const noexcept {
  return form_ == Form::datetime || form_ == Form::date
             ? civil_from_days(micros_ / kMicrosPerDay).day
             : 1;
}
int DateTime::hour() const noexcept {
  // `%` and `/` group from the left, so the whole days are dropped before the hours are counted.
  // The minute and second below follow the same pattern and end with `% 60` to drop the larger
  // unit.
  return static_cast<int>(micros_ % kMicrosPerDay / (3600 * kMicrosPerSecond));
}
int DateTime::minute() const noexcept {
  return static_cast<int>(micros_ % kMicrosPerDay / (60 * kMicrosPerSecond) % 60);
}
int DateTime::second() const noexcept {
  return static_cast<int>(micros_ % kMicrosPerDay / kMicrosPerSecond % 60);
}
int DateTime::microsecond() const noexcept { return static_cast<int>(micros_ % kMicrosPerSecond); }

std::string DateTime::str() const {
  char buf[64];
  switch (form_) {
    case Form::datetime:
    case Form::date: {
      const Civil c = civil_from_days(micros_ / kMicrosPerDay);
      std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", c.year, c.month, c.day);
      if (form_ == Form::date) return buf;
      return std::string(buf) + " " + clock_text(micros_ % kMicrosPerDay, true);
    }
    case Form::time:
      return clock_text(micros_, true);
    case Form::duration: {
      // Days carry the sign; the clock part is always positive.
      const std::int64_t days = floor_div(micros_, kMicrosPerDay);
      const std::int64_t rest = micros_ - days * kMicrosPerDay;
      std::string out;
      if (days) {
        // Both 1 and -1 take the singular "day".
        std::snprintf(buf, sizeof buf, "%lld day%s, ", static_cast<long long>(days),
                      days == 1 || days == -1 ? "" : "s");
        out = buf;
      }
      return out + clock_text(rest, false);
    }
  }
  return {};
}

std::string DateTime::repr() const {
  std::string out;
  // Writes the constructor's arguments and closes the bracket; `always` is printed in full,
  // `optional` only up to its last nonzero field.
  const auto fields = [&out](std::initializer_list<long long> always,
                             std::initializer_list<long long> optional) {
    bool first = true;
    for (long long f : always) {
      out += (first ? "" : ", ") + std::to_string(f);
      first = false;
    }
    // Zeros go from the end only. With second 0 and microsecond 5 both are printed, because the
    // arguments are positional and the 5 would otherwise be read as seconds.
    std::vector<long long> tail(optional);
    while (!tail.empty() && tail.back() == 0) tail.pop_back();
    for (long long f : tail) out += ", " + std::to_string(f);
    out += ")";
  };
  switch (form_) {
    case Form::datetime:
      out = "datetime.datetime(";
      fields({year(), month(), day(), hour(), minute()}, {second(), microsecond()});
      return out;
    case Form::date:
      out = "datetime.date(";
      fields({year(), month(), day()}, {});
      return out;
    case Form::time:
      out = "datetime.time(";
      fields({hour(), minute()}, {second(), microsecond()});
      return out;
    case Form::duration: {
      // The same floored split as in `str`, so only the days can be negative: minus one
      // microsecond gives days=-1, seconds=86399, microseconds=999999.
      const std::int64_t days = floor_div(micros_, kMicrosPerDay);
      const std::int64_t rest = micros_ - days * kMicrosPerDay;
      const std::int64_t secs = rest / kMicrosPerSecond, us = rest % kMicrosPerSecond;
      std::string parts;
      const auto add = [&parts](const char* name, std::int64_t v) {
        // Zero parts are left out, which is why a duration of nothing needs the plain "0" at the
        // return.
        if (!v) return;
        if (!parts.empty()) parts += ", ";
        parts += std::string(name) + "=" + std::to_string(v);
      };
      add("days", days);
      add("seconds", secs);
      add("microseconds", us);
      return "datetime.timedelta(" + (parts.empty() ? std::string("0") : parts) + ")";
    }
  }
  return {};
}

Value::Value(const Json& j) {
  switch (j.type()) {
    // Both leave the object as default-constructed, which is none.
    case Json::value_t::null:
    case Json::value_t::discarded:
      break;
    case Json::value_t::boolean:
      *this = Value(j.get<bool>());
      break;
    case Json::value_t::number_integer:
      *this = Value(j.get<std::int64_t>());
      break;
    case Json::value_t::number_unsigned: {
      // Values above INT64_MAX do not fit the integer kind and become real, losing their low
      // digits: 18446744073709551615 turns into 1.8446744073709552e+19.
      const auto u = j.get<std::uint64_t>();
      *this = u > static_cast<std::uint64_t>(INT64_MAX) ? Value(static_cast<double>(u))
                                                        : Value(static_cast<std::int64_t>(u));
      break;
    }
    case Json::value_t::number_float:
      *this = Value(j.get<double>());
      break;
    case Json::value_t::string:
      *this = Value(j.get<std::string>());
      break;
    case Json::value_t::binary:
      *this = bytes(std::string(j.get_binary().begin(), j.get_binary().end()));
      break;
    case Json::value_t::array: {
      // The guard lives until the end of the case, so it covers the loop, where each element runs
      // this same constructor one level deeper.
      const NestingGuard nesting;
      Items items;
      items.reserve(j.size());
      for (const auto& e : j) items.emplace_back(e);
      *this = list(std::move(items));
      break;
    }
    case Json::value_t::object: {
      const NestingGuard nesting;
      Entries entries;
      entries.reserve(j.size());
      // Keys become texts and entries keep the order in which the JSON object yields them.
      for (const auto& [k, v] : j.items()) entries.emplace_back(Value(k), Value(v));
      *this = dict(std::move(entries));
      break;
    }
  }
}

// A vector is allocated even for no items, since `items()` dereferences the pointer without
// testing it. Copies of the value share this vector until `own` separates them.
Value Value::list(Items items) {
  Value v;
  v.kind_ = Kind::list;
  v.data_ = std::make_shared<Items>(std::move(items));
  return v;
}

Value Value::list(std::initializer_list<ItemInit> items) {
  return list(take_all<Items>(items, [](const ItemInit& item) -> Value& { return item.value_; }));
}

Value Value::tuple(Items items) {
  // Tuples, and sets further down, use the same storage as lists; only the kind differs, so it
  // must be set after `list` has returned.
  Value v = list(std::move(items));
  v.kind_ = Kind::tuple;
  return v;
}

Value Value::tuple(std::initializer_list<ItemInit> items) {
  Value v = list(items);
  v.kind_ = Kind::tuple;
  return v;
}

// Removes duplicates in one pass, keeping the first: 1, 1.0 and True leave only the 1. An equal
// item is noticed only when its hash is equal too, so a change to `==` needs a matching change in
// `hash_value`. NaN is unequal to itself, so repeated NaNs all stay. Hashing throws for items
// nested too deep.
Value Value::set(Items items) {
  Items unique;
  // Positions in `unique` by hash, so that each item is compared with its equals only.
  std::unordered_map<std::size_t, std::vector<std::size_t>> by_hash;
  for (auto& item : items) {
    auto& same_hash = by_hash[hash_value(item)];
    bool seen = false;
    for (std::size_t at : same_hash) seen = seen || unique[at] == item;
    if (seen) continue;
    // The position is noted before the push, while the size still equals the index the item will
    // get.
    same_hash.push_back(unique.size());
    unique.push_back(std::move(item));
  }
  Value v = list(std::move(unique));
  v.kind_ = Kind::set;
  return v;
}

Value Value::set(std::initializer_list<ItemInit> items) {
  return set(take_all<Items>(items, [](const ItemInit& item) -> Value& { return item.value_; }));
}

Value Value::dict(Entries entries) {
  // Entries are stored as given, in their order and with no look at repeated keys.
  Value v;
  v.kind_ = Kind::dict;
  v.data_ = std::make_shared<Entries>(std::move(entries));
  return v;
}

Value Value::dict(std::initializer_list<EntryInit> entries) {
  return dict(take_all<Entries>(
      entries, [](const EntryInit& entry) -> std::pair<Value, Value>& { return entry.entry_; }));
}

Value Value::bytes(std::string data) {
  // Bytes are held in the same string alternative as text, which is why `as_text` serves both; the
  // kind alone tells them apart.
  Value v(std::move(data));
  v.kind_ = Kind::bytes;
  return v;
}

const DateTime& Value::as_datetime() const {
  if (!is_datetime()) wrong_kind("datetime");
  return std::get<DateTime>(data_);
}

// Must not return: the typed accessors go on to dereference the variant's pointer straight after
// calling it.
void Value::wrong_kind(const char* want) const {
  throw TypeError(std::string("expected ") + want + ", got " + kind_name(kind_));
}

// Gives this value its own vector when others hold it too. The copy is one level deep: nested
// containers still share their storage and are separated when they are themselves changed. At most
// one of the two tests can match, since the variant holds one alternative.
void Value::own() {
  if (auto* p = std::get_if<std::shared_ptr<Items>>(&data_); p && p->use_count() > 1)
    *p = std::make_shared<Items>(**p);
  if (auto* p = std::get_if<std::shared_ptr<Entries>>(&data_); p && p->use_count() > 1)
    *p = std::make_shared<Entries>(**p);
}

// A linear search that returns the first match. Keys are compared with `==`, so looking for 1 also
// finds 1.0 or True. The pointer leads into this value's entries and lasts only as long as they
// are left alone.
const Value* Value::find(const Value& key) const {
  if (!is_dict()) return nullptr;
  for (const auto& [k, v] : entries())
    if (k == key) return &v;
  return nullptr;
}

Json Value::to_json() const {
  switch (kind_) {
    case Kind::none:
      return nullptr;
    case Kind::boolean:
      return as_bool();
    case Kind::integer:
      return as_int();
    case Kind::real:
      return as_double();
    case Kind::text:
    case Kind::bytes:
      // Bytes are passed on unchanged, without an encoding step.
      return as_text();
    case Kind::list:
    case Kind::tuple:
    case Kind::set: {
      const NestingGuard nesting;
      Json a = Json::array();
      for (const auto& item : items()) a.push_back(item.to_json());
      return a;
    }
    case Kind::dict: {
      const NestingGuard nesting;
      Json o = Json::object();
      // Keys that differ only in kind can meet here: 1 and "1" both give "1", and the later entry
      // replaces the earlier one.
      for (const auto& [k, v] : entries()) o[str(k)] = v.to_json();
      return o;
    }
    case Kind::datetime:
      return as_datetime().str();
  }
  return nullptr;
}

bool operator==(const Value& a, const Value& b) {
  // Numbers compare by value across kinds, as 1 == 1.0 == True there.
  const bool an = a.is_number() || a.is_bool(), bn = b.is_number() || b.is_bool();
  if (an && bn) {
    // Two whole numbers are compared as integers, since converting large ones to double would make
    // neighbours equal.
    if (a.is_real() || b.is_real()) return a.as_double() == b.as_double();
    return a.as_int() == b.as_int();
  }
  // Outside numbers and truth values the kind has to match, so a list never equals a tuple, nor a
  // text the bytes with the same content.
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Value::Kind::none:
      return true;
    case Value::Kind::text:
    case Value::Kind::bytes:
      return a.as_text() == b.as_text();
    case Value::Kind::list:
    case Value::Kind::tuple:
      return a.items() == b.items();
    case Value::Kind::set: {
      // With distinct items, as `set` leaves them, equal sizes and a match for each item of `a`
      // are enough, whatever the order. The cost grows with the product of the sizes.
      if (a.items().size() != b.items().size()) return false;
      for (const auto& x : a.items()) {
        bool found = false;
        for (const auto& y : b.items()) found = found || x == y;
        if (!found) return false;
      }
      return true;
    }
    case Value::Kind::dict: {
      // The same reasoning as for sets, with `find` looking up each key, so the order of entries
      // does not count.
      if (a.entries().size() != b.entries().size()) return false;
      for (const auto& [k, v] : a.entries()) {
        const Value* other = b.find(k);
        if (!other || !(*other == v)) return false;
      }
      return true;
    }
    case Value::Kind::datetime:
      return a.as_datetime() == b.as_datetime();
    default:
      return false;
  }
}

std::size_t hash_value(const Value& v) {
  // Depends on the order of its arguments, so chaining it over a list makes [1, 2] and [2, 1] hash
  // differently as a rule.
  const auto mix = [](std::size_t seed, std::size_t h) {
    return seed ^ (h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
  };
  switch (v.kind()) {
    case Value::Kind::none:
      return 0x6e6f6e65;
    case Value::Kind::boolean:
    // Truth values go through `as_int`, so True hashes as 1, which it equals.
    case Value::Kind::integer:
      return std::hash<std::int64_t>{}(v.as_int());
    case Value::Kind::real: {
      // A whole double hashes as the integer it equals.
      const double d = v.as_double();
      // The range test guards the cast. The upper bound is excluded because 2^63 does not fit,
      // while -2^63 does. Infinity passes the first comparison and is stopped here; NaN fails the
      // first one; -0.0 becomes 0, as it must to match 0.0.
      if (d == std::trunc(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
        return std::hash<std::int64_t>{}(static_cast<std::int64_t>(d));
      return std::hash<double>{}(d);
    }
    case Value::Kind::text:
      return mix(1, std::hash<std::string_view>{}(v.as_text()));
    case Value::Kind::bytes:
      // A seed other than the one for text keeps equal content of the two kinds apart.
      return mix(2, std::hash<std::string_view>{}(v.as_text()));
    case Value::Kind::list:
    case Value::Kind::tuple: {
      const NestingGuard nesting;
      std::size_t h = v.is_list() ? 3 : 4;
      for (const auto& item : v.items()) h = mix(h, hash_value(item));
      return h;
    }
    case Value::Kind::set: {
      const NestingGuard nesting;
      std::size_t h = 5;  // in any order
      // Addition gives the same sum in any order, as equality of sets ignores order; mixing each
      // hash first spreads its bits.
      for (const auto& item : v.items()) h += mix(0, hash_value(item));
      return h;
    }
    case Value::Kind::dict: {
      const NestingGuard nesting;
      std::size_t h = 6;
      // Key and item are mixed as a pair, so swapping two values changes the hash, while the sum
      // still ignores the order of entries.
      for (const auto& [key, item] : v.entries()) h += mix(hash_value(key), hash_value(item));
      return h;
    }
    case Value::Kind::datetime: {
      const auto& dt = v.as_datetime();
      // The form is part of the seed because a date and the midnight that starts it have the same
      // count but are not equal.
      return mix(7 + static_cast<std::size_t>(dt.form()), std::hash<std::int64_t>{}(dt.micros()));
    }
  }
  return 0;
}

std::string format_float(double d) {
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  // The shortest digits that read back, then the dynamic language's layout:
  // positional for exponents -4..15, scientific otherwise.
  char buf[64];
  // `to_chars` writes no terminating NUL, so the string is built from the range up to `end`.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string sci(buf, end);  // e.g. "-1.2345e+02"
  const auto epos = sci.find('e');
  // `stoi` accepts the sign and leading zeros of "+02" or "-05". The number is the digits with a
  // point after the first, times ten to the power of `exp`.
  const int exp = std::stoi(sci.substr(epos + 1));
  std::string mant = sci.substr(0, epos);
  const bool neg = mant[0] == '-';
  if (neg) mant.erase(0, 1);
  std::string digits;
  for (char c : mant)
    if (c != '.') digits += c;
  std::string out = neg ? "-" : "";
  if (exp >= -5 + 1 && exp < 16) {
    if (exp < 0) {
      // 0.00012 has exponent -4 and digits "12": three zeros follow the point.
      out += "0." + std::string(static_cast<std::size_t>(-exp - 1), '0') + digits;
    } else if (static_cast<int>(digits.size()) <= exp + 1) {
      // All digits lie before the point: 100 has digit "1" and exponent 2, so two zeros and ".0"
      // are added. Zero itself has exponent 0 and gives "0.0".
      out += digits + std::string(static_cast<std::size_t>(exp + 1 - digits.size()), '0') + ".0";
    } else {
      // 123.45 has digits "12345" and exponent 2, so the point goes after the third digit.
      out += digits.substr(0, exp + 1) + "." + digits.substr(exp + 1);
    }
    return out;
  }
  out += digits.substr(0, 1);
  // A lone digit gets no point, as in "1e+16", because the exponent already marks it as a float.
  if (digits.size() > 1) out += "." + digits.substr(1);
  char ebuf[16];
  // At least two exponent digits are written, so 5 becomes "05", while 100 keeps its three.
  std::snprintf(ebuf, sizeof ebuf, "e%c%02d", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
  return out + ebuf;
}

std::string repr(const Value& v) {
  using K = Value::Kind;
  switch (v.kind()) {
    case K::none:
      return "None";
    case K::boolean:
      return v.as_bool() ? "True" : "False";
    case K::integer:
      return std::to_string(v.as_int());
    case K::real:
      return format_float(v.as_double());
    case K::text:
      return quote(v.as_text(), false);
    case K::bytes:
      return quote(v.as_text(), true);
    case K::list:
    case K::tuple:
    case K::set: {
      const NestingGuard nesting;
      const auto& items = v.items();
      // Empty braces would read as an empty dict, so an empty set is spelled out.
      if (v.is_set() && items.empty()) return "set()";
      const char* open = v.is_list() ? "[" : v.is_tuple() ? "(" : "{";
      const char* close = v.is_list() ? "]" : v.is_tuple() ? ")" : "}";
      std::string out = open;
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += repr(items[i]);
      }
      // The comma tells a tuple of one item, "(1,)", from a value in brackets.
      if (v.is_tuple() && items.size() == 1) out += ",";
      return out + close;
    }
    case K::dict: {
      const NestingGuard nesting;
      std::string out = "{";
      bool first = true;
      for (const auto& [k, val] : v.entries()) {
        if (!first) out += ", ";
        first = false;
        out += repr(k) + ": " + repr(val);
      }
      return out + "}";
    }
    case K::datetime:
      return v.as_datetime().repr();
  }
  return "None";
}

std::string str(const Value& v) {
  // Only the outermost value gets the display form: inside a container, texts are quoted and
  // date-times shown by `repr`, because `repr` recurses into itself.
  if (v.is_datetime()) return v.as_datetime().str();
  return v.is_text() ? v.as_text() : repr(v);
}

bool truthy(const Json& j) noexcept {
  switch (j.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return false;
    case Json::value_t::boolean:
      return j.get<bool>();
    case Json::value_t::number_integer:
      return j.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned:
      return j.get<std::uint64_t>() != 0;
    case Json::value_t::number_float:
      // NaN counts as true, since it is unequal to zero.
      return j.get<double>() != 0.0;
    case Json::value_t::string:
      // Reads the string by reference, which avoids a copy just to test for emptiness.
      return !j.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
      return !j.empty();
    case Json::value_t::binary:
      return !j.get_binary().empty();
  }
  return false;
}

}  // namespace common
