/*
 * Pins down the date-time type, both on its own and wrapped in the general value: its text forms,
 * its fields, the ranges it accepts, and its equality, truth and hash. Datetime, date, time and
 * duration share one class, so several checks make sure that two forms with the same numbers stay
 * distinct. The texts follow Python's datetime module, str and repr alike.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "common/value.h"

namespace {

using common::DateTime;
using common::Value;

// Durations are given in microseconds and split with the days rounded down, so only the days can
// be negative. 93784000000 is 93784 seconds: one day of 86400 and 7384 left, shown as 2:03:04.
// Minus one second becomes day -1 plus 86399 seconds, hence "-1 day, 23:59:59".
TEST(ValueDateTime, TextFormsOfEveryForm) {
  const struct {
    DateTime t;
    const char* str;
    const char* repr;
  } cases[] = {
      {DateTime::datetime(2024, 1, 2, 3, 4, 5), "2024-01-02 03:04:05",
       "datetime.datetime(2024, 1, 2, 3, 4, 5)"},
      {DateTime::datetime(2024, 1, 2), "2024-01-02 00:00:00",
       "datetime.datetime(2024, 1, 2, 0, 0)"},
      {DateTime::datetime(1900, 2, 28, 23, 59, 0, 7), "1900-02-28 23:59:00.000007",
       "datetime.datetime(1900, 2, 28, 23, 59, 0, 7)"},
      {DateTime::datetime(1, 1, 1), "0001-01-01 00:00:00", "datetime.datetime(1, 1, 1, 0, 0)"},
      {DateTime::datetime(9999, 12, 31, 23, 59, 59, 999999), "9999-12-31 23:59:59.999999",
       "datetime.datetime(9999, 12, 31, 23, 59, 59, 999999)"},
      {DateTime::date(2000, 2, 29), "2000-02-29", "datetime.date(2000, 2, 29)"},
      {DateTime::time(6, 0), "06:00:00", "datetime.time(6, 0)"},
      {DateTime::time(6, 0, 0, 500000), "06:00:00.500000", "datetime.time(6, 0, 0, 500000)"},
      {DateTime::duration(0), "0:00:00", "datetime.timedelta(0)"},
      {DateTime::duration(93784000000LL), "1 day, 2:03:04",
       "datetime.timedelta(days=1, seconds=7384)"},
      {DateTime::duration(2 * 86400000000LL + 5), "2 days, 0:00:00.000005",
       "datetime.timedelta(days=2, microseconds=5)"},
      {DateTime::duration(-1000000), "-1 day, 23:59:59",
       "datetime.timedelta(days=-1, seconds=86399)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.t.str(), c.str);
    EXPECT_EQ(c.t.repr(), c.repr);
    EXPECT_EQ(common::str(Value(c.t)), c.str);
    EXPECT_EQ(common::repr(Value(c.t)), c.repr);
  }
  // Inside a list an element shows its repr, even when the list itself is turned to text by str.
  EXPECT_EQ(common::str(Value::list({Value(DateTime::date(2024, 5, 6))})),
            "[datetime.date(2024, 5, 6)]");
}

TEST(ValueDateTime, FieldsRoundTripThroughMicros) {
  const DateTime t = DateTime::datetime(2023, 3, 15, 12, 30, 45, 123);
  const DateTime back = DateTime::from_micros(t.micros());
  EXPECT_EQ(back, t);
  EXPECT_EQ(back.year(), 2023);
  EXPECT_EQ(back.month(), 3);
  EXPECT_EQ(back.day(), 15);
  EXPECT_EQ(back.hour(), 12);
  EXPECT_EQ(back.minute(), 30);
  EXPECT_EQ(back.second(), 45);
  EXPECT_EQ(back.microsecond(), 123);
  // A count below zero is out_of_range, whereas bad fields raise invalid_argument.
  EXPECT_THROW(DateTime::from_micros(-1), std::out_of_range);
}

TEST(ValueDateTime, BadFieldsAreValueErrors) {
  EXPECT_THROW(DateTime::datetime(2023, 2, 29), std::invalid_argument);
  // 1900 divides by 100 but not by 400, so it has no leap day; 2000 has one.
  EXPECT_THROW(DateTime::datetime(1900, 2, 29), std::invalid_argument);
  EXPECT_THROW(DateTime::datetime(0, 1, 1), std::invalid_argument);
  EXPECT_THROW(DateTime::datetime(2023, 13, 1), std::invalid_argument);
  EXPECT_THROW(DateTime::time(24, 0), std::invalid_argument);
  EXPECT_THROW(DateTime::time(1, 60), std::invalid_argument);
  EXPECT_NO_THROW(DateTime::date(2024, 2, 29));
}

TEST(ValueDateTime, EqualityAndTruth) {
  const Value day(DateTime::date(2024, 1, 2));
  const Value midnight(DateTime::datetime(2024, 1, 2));
  EXPECT_EQ(day, Value(DateTime::date(2024, 1, 2)));
  // A date is not the datetime at its midnight, and no form equals a number.
  EXPECT_FALSE(day == midnight);
  EXPECT_FALSE(Value(DateTime::duration(0)) == Value(0));
  EXPECT_FALSE(Value(DateTime::time(0, 0)) == Value(DateTime::duration(0)));
  // Midnight as a time is true; among these forms only the zero duration is false, and a negative
  // one is true.
  EXPECT_TRUE(static_cast<bool>(Value(DateTime::time(0, 0))));
  EXPECT_TRUE(static_cast<bool>(midnight));
  EXPECT_FALSE(static_cast<bool>(Value(DateTime::duration(0))));
  EXPECT_TRUE(static_cast<bool>(Value(DateTime::duration(-1))));
  EXPECT_TRUE(day.is_datetime());
  // JSON has no date type, so the value goes out as its str text.
  EXPECT_EQ(day.to_json(), Json("2024-01-02"));
}

// Sets and mappings of values (the readers' de-duplication) hash them: equal
// date-times must hash alike, and a date must not meet the datetime of its midnight.
TEST(ValueDateTime, HashAgreesWithEquality) {
  const Value a{DateTime::datetime(2024, 1, 2, 3, 4, 5)};
  const Value b{DateTime::datetime(2024, 1, 2, 3, 4, 5)};
  EXPECT_EQ(common::hash_value(a), common::hash_value(b));
  const Value day{DateTime::date(2024, 1, 2)};
  const Value midnight{DateTime::datetime(2024, 1, 2)};
  EXPECT_NE(day, midnight);
  // Three values go in and two stay: the repeated date is dropped, the datetime at its midnight is
  // kept.
  const Value set = Value::set({day, midnight, Value{DateTime::date(2024, 1, 2)}});
  EXPECT_EQ(set.items().size(), 2u);
}

}  // namespace
