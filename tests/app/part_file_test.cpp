// A file written beside its target and renamed into place: names up to the
// folder's limit, the temporary's cut never inside a character.
#include "app/part_file.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>

#include "tests/support/work_dir.h"

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(PartFile, TargetsOfEveryLengthUpToTheNameLimit) {
  // Of this process alone: ".<process id>.part".
  const std::string suffix = reelharbor::temporary_suffix();
  ASSERT_EQ(suffix, "." + std::to_string(getpid()) + ".part");
  const std::size_t room = 255 - suffix.size();
  // Three bytes a letter, after as many plain ones as put the temporary's cut
  // inside a letter: it moves back to the letter's start.
  const std::size_t lead = (room + 2) % 3 == 0 ? 3 : (room + 2) % 3;
  std::string wide(lead, 'n');
  while (wide.size() + 3 + 4 <= 255) wide += "\xe4\xb8\xad";
  wide += ".mp4";
  const std::size_t wide_cut = lead + (room - lead) / 3 * 3;
  ASSERT_EQ(room - wide_cut, 1u);
  const struct {
    const char* what;
    std::string name;
    std::string temporary;
  } cases[] = {
      {"short", "a.mp4", "a.mp4" + suffix},
      {"255 bytes", std::string(251, 'n') + ".mp4", std::string(room, 'n') + suffix},
      {"wide letters", wide, wide.substr(0, wide_cut) + suffix},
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

TEST(PartFile, TheTemporariesOfEveryProcessAreKnownForWhatTheyStandBeside) {
  const struct {
    const char* file;
    std::optional<std::string> of;
  } cases[] = {
      {"2024_03_01.mp4.4242.part", "2024_03_01.mp4"},
      {"2024_03_01.mp4.part", "2024_03_01.mp4"},  // as older versions named it
      {".reelharbor-works.json.7.part", ".reelharbor-works.json"},
      {"2024_03_01.31.part", "2024_03_01"},
      {"1.png.part", "1.png"},
      {"notes.txt", std::nullopt},
      {".part", std::nullopt},
      {".12.part", std::nullopt},
      {"a.mp4.12x.part", "a.mp4.12x"},
  };
  for (const auto& c : cases) EXPECT_EQ(reelharbor::temporary_of(c.file), c.of) << c.file;
}

}  // namespace
