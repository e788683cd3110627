// Small values of the tab core: time-outs, load modes and scroll numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "automation/base/timeout.h"
#include "automation/tab/chromium_base.h"
#include "automation/units/scroller.h"

namespace {

using automation::Timeout;

TEST(TimeoutValues, DefaultsTextFormAndCopies) {
  Timeout t;
  // Whole seconds print without a decimal point, so 10 and not 10.0.
  EXPECT_EQ(t.to_string(), "{'base': 10, 'page_load': 30, 'script': 30}");
  // A single argument sets base alone; the other two keep their default of 30.
  EXPECT_EQ(Timeout(5).to_string(), "{'base': 5, 'page_load': 30, 'script': 30}");
  // An explicit zero is a value of its own and is not replaced by a default.
  EXPECT_EQ(Timeout(0, 0, 0).to_string(), "{'base': 0, 'page_load': 0, 'script': 0}");
  EXPECT_EQ(Timeout(2.5).as_dict(), Json::parse(R"({"base":2.5,"page_load":30,"script":30})"));
  // as_dict is a fresh mapping; a copy is apart from its original.
  Json d = t.as_dict();
  // Only the mapping changes; t.base must still be 10.
  d["base"] = 1;
  EXPECT_EQ(t.base, 10);
  Timeout copy = t;
  copy.page_load = 1;
  EXPECT_EQ(t.page_load, 30);
  std::ostringstream out;
  out << copy;
  EXPECT_EQ(out.str(), "{'base': 10, 'page_load': 1, 'script': 30}");
}

TEST(LoadModes, AnyLetterCaseAndNothingElse) {
  EXPECT_EQ(automation::parse_load_mode("Eager"), automation::LoadMode::eager);
  EXPECT_EQ(automation::parse_load_mode("NONE"), automation::LoadMode::none);
  EXPECT_EQ(automation::parse_load_mode("normal"), automation::LoadMode::normal);
  // An unknown name raises instead of falling back to a default mode.
  EXPECT_THROW(automation::parse_load_mode("fast"), std::invalid_argument);
}

TEST(ScrollNumbers, PlainDecimalTextAndNoneThatIsNotANumber) {
  EXPECT_EQ(automation::scroll_number(300), "300");
  EXPECT_EQ(automation::scroll_number(2.5), "2.5");
  EXPECT_EQ(automation::scroll_number(-50), "-50");
  // Negative zero loses its sign, so the text is "0" and not "-0".
  EXPECT_EQ(automation::scroll_number(-0.0), "0");
  // Large values are written out digit by digit: 1e20 gives a 1 and twenty zeros, with no
  // exponent.
  EXPECT_EQ(automation::scroll_number(1e20), "100000000000000000000");
  EXPECT_EQ(automation::scroll_number(0.125), "0.125");
  // NaN and both infinities have no decimal form, so they are refused before any text is made.
  EXPECT_THROW(automation::scroll_number(std::nan("")), std::invalid_argument);
  EXPECT_THROW(automation::scroll_number(std::numeric_limits<double>::infinity()),
               std::invalid_argument);
  EXPECT_THROW(automation::scroll_number(-std::numeric_limits<double>::infinity()),
               std::invalid_argument);
}

}  // namespace
