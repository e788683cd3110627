// The README's row recorder example: it is the file below, and it runs.
#include <gtest/gtest.h>

#include "tests/recorder/rows_support.h"
#include "tests/support/work_dir.h"

// Renamed, the example's main is a plain function the test can call; it loses main's implicit
// return 0, so the example must return explicitly.
#define main rows_example_main
#include "tests/recorder/readme/rows_example.cpp"
#undef main

namespace {

TEST(RowRecorderReadme, TheExampleIsTheReadmesAndRecordsFiveFiles) {
  const std::string readme =
      rows_testing::slurp(std::string(REELHARBOR_TEST_DATA_DIR) + "/../../README.md");
  const std::string example = rows_testing::slurp(std::string(REELHARBOR_TEST_DATA_DIR) +
                                                  "/../recorder/readme/rows_example.cpp");
  // Byte for byte: an edit to the example or its README block must be made in both.
  EXPECT_NE(readme.find("```cpp\n" + example + "```\n"), std::string::npos);

  testing_support::WorkDir dir;
  testing::internal::CaptureStdout();
  EXPECT_EQ(rows_example_main(), 0);
  testing::internal::GetCapturedStdout();
  // The mapping row's keys become the CSV head; the nested list adds two rows, 3 and 4.
  EXPECT_EQ(rows_testing::slurp(dir.path() / "out/rows.csv"),
            "id,name\r\n1,first\r\n2,second\r\n3,third\r\n4,fourth\r\n");
  // JSON has no head, so the mapping keeps its keys.
  EXPECT_EQ(rows_testing::slurp(dir.path() / "out/rows.json"),
            "[{\"id\": 1, \"name\": \"first\"}, [2, \"second\"], [3, \"third\"], [4, \"fourth\"]]");
  for (const char* kind : {"xlsx", "txt", "jsonl"})
    EXPECT_TRUE(std::filesystem::exists(dir.path() / (std::string("out/rows.") + kind))) << kind;
}

}  // namespace
