// A file written beside its target and renamed into place: names up to the
// folder's limit, the temporary's cut never inside a character.
#include "app/part_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/support/work_dir.h"

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(PartFile, TargetsOfEveryLengthUpToTheNameLimit) {
  // Three bytes a letter: the temporary's cut, at 250 bytes, falls inside one.
  std::string wide = "nn";
  for (int i = 0; i < 83; ++i) wide += "\xe4\xb8\xad";
  wide += ".mp4";
  const struct {
    const char* what;
    std::string name;
    std::string temporary;
  } cases[] = {
      {"short", "a.mp4", "a.mp4.part"},
      {"255 bytes", std::string(251, 'n') + ".mp4", std::string(250, 'n') + ".part"},
      {"wide letters", wide, wide.substr(0, 248) + ".part"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_LE(c.name.size(), 255u);
    testing_support::WorkDir dir;
    const fs::path target = dir.path() / "out" / c.name;
    fs::create_directories(target.parent_path());
    {
      reelharbor::PartFile file(target);
      file.write("bytes");
      // Written through a buffer: the name is there, the bytes may not be yet.
      EXPECT_TRUE(fs::is_regular_file(target.parent_path() / c.temporary));
      EXPECT_FALSE(fs::exists(target));
      file.finish();
    }
    EXPECT_EQ(read_file(target), "bytes");
    EXPECT_FALSE(fs::exists(target.parent_path() / c.temporary));
  }
}

}  // namespace
