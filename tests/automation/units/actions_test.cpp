// The step points of the action chain's moves, without a browser.
#include "automation/units/actions.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

using automation::Actions;

TEST(ActionsPathTest, StepsFollowTheDurationAndEndExactlyOnTheTarget) {
  struct Row {
    double duration;
    size_t steps;
  };
  const Row rows[] = {{0, 1},    {-1, 1},  {0.01, 1}, {0.02, 1}, {0.05, 2},
                      {0.06, 3}, {0.1, 5}, {0.2, 10}, {0.5, 25}, {1.1, 55}};
  for (const Row& r : rows) {
    auto path = Actions::_move_path(7, 3, 10, -20, r.duration);
    ASSERT_EQ(path.size(), r.steps) << r.duration;
    // The last point by plain addition, so whole numbers stay whole.
    EXPECT_EQ(path.back(), (std::pair<double, double>{17, -17})) << r.duration;
    for (size_t i = 1; i < path.size(); ++i) {
      const double share = static_cast<double>(i) / static_cast<double>(r.steps);
      EXPECT_NEAR(path[i - 1].first, 7 + 10 * share, 1e-9) << r.duration << " step " << i;
      EXPECT_NEAR(path[i - 1].second, 3 - 20 * share, 1e-9) << r.duration << " step " << i;
    }
  }
}

TEST(ActionsPathTest, IntermediatePointsKeepTheirFractions) {
  auto path = Actions::_move_path(0, 0, 10, 0, 0.06);
  ASSERT_EQ(path.size(), 3u);
  EXPECT_DOUBLE_EQ(path[0].first, 10.0 / 3);
  EXPECT_DOUBLE_EQ(path[1].first, 2 * (10.0 / 3));
  EXPECT_EQ(path[2].first, 10);
  // A move of no length still has all its steps, at the same point.
  auto still = Actions::_move_path(4, 5, 0, 0, 0.5);
  ASSERT_EQ(still.size(), 25u);
  for (const auto& p : still) EXPECT_EQ(p, (std::pair<double, double>{4, 5}));
}

}  // namespace
