// The README's table filler example: it is the file below, and it runs.
#include <gtest/gtest.h>

#include "tests/recorder/rows_support.h"
#include "tests/support/work_dir.h"

// The macro must be undefined right after the include, or later uses of the name main would be
// renamed too.
#define main filler_example_main
#include "tests/recorder/readme/filler_example.cpp"
#undef main

namespace {

TEST(FillerReadme, TheExampleIsTheReadmesAndFillsTheOpenRows) {
  const std::string readme =
      rows_testing::slurp(std::string(REELHARBOR_TEST_DATA_DIR) + "/../../README.md");
  const std::string example = rows_testing::slurp(std::string(REELHARBOR_TEST_DATA_DIR) +
                                                  "/../recorder/readme/filler_example.cpp");
  // The fences are part of the match, so the README block must hold the whole file and nothing
  // more.
  EXPECT_NE(readme.find("```cpp\n" + example + "```\n"), std::string::npos);

  testing_support::WorkDir dir;
  testing::internal::CaptureStdout();
  EXPECT_EQ(filler_example_main(), 0);
  // Compared whole, so the order of the rows counts too.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "row 2: id 1\nrow 4: id 3\n0 rows left\n");
}

}  // namespace
