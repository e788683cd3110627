// What the relative lookups accept first: a whole number or a locator. A
// fraction is refused when the program is compiled, for every kind that
// navigates, rather than cut down to a whole number of levels.
#include <gtest/gtest.h>

#include <type_traits>

#include "automation/base/base.h"
#include "automation/elements/chromium_element.h"
#include "automation/elements/session_element.h"
#include "automation/elements/shadow_root.h"
#include "automation/tab/chromium_frame.h"

namespace {

using automation::LocOrInt;

template <class E>
concept takes_a_fraction = requires(E& e) {
  e.parent(1.5);
};
template <class E>
concept takes_a_whole_number = requires(E& e) {
  e.parent(2);
};

static_assert(!std::is_constructible_v<LocOrInt, double>);
static_assert(!std::is_constructible_v<LocOrInt, float>);
static_assert(!std::is_convertible_v<double, LocOrInt>);
static_assert(std::is_constructible_v<LocOrInt, long>);
static_assert(!takes_a_fraction<automation::CorvaneElement>);
static_assert(!takes_a_fraction<automation::ChromiumElement>);
static_assert(!takes_a_fraction<automation::SessionElement>);
static_assert(!takes_a_fraction<automation::ShadowRoot>);
static_assert(!takes_a_fraction<automation::ChromiumFrame>);
static_assert(takes_a_whole_number<automation::ChromiumElement>);
static_assert(takes_a_whole_number<automation::ShadowRoot>);
static_assert(takes_a_whole_number<automation::ChromiumFrame>);

TEST(LocOrInt, AWholeNumberOrALocator) {
  const LocOrInt levels(2);
  ASSERT_TRUE(levels.is_int());
  EXPECT_EQ(levels.number(), 2);
  const LocOrInt wide(3L);
  EXPECT_EQ(wide.number(), 3);
  const LocOrInt locator("tag:div");
  EXPECT_FALSE(locator.is_int());
  EXPECT_FALSE(locator.locator().empty());
}

}  // namespace
