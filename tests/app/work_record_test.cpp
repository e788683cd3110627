// Re-runs into one folder: the folder's record of which work each name holds,
// and the names the download phase gives works across tasks.
#include "app/work_record.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>

#include "app/part_file.h"
#include "app/work_download.h"
#include "tests/support/fake_platform.h"
#include "tests/support/work_dir.h"

namespace reelharbor {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing_support::FakePlatform;

std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

Json read_json(const fs::path& file) { return Json::parse(read(file)); }

// Every entry under `root`, relative to it.
std::vector<std::string> tree(const fs::path& root) {
  std::vector<std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    entries.push_back(fs::relative(entry.path(), root).string());
  std::sort(entries.begin(), entries.end());
  return entries;
}

// Local times in UTC+8.
constexpr std::int64_t kMarch1At8 = 1709251200, kMarch1At12 = 1709265600, kMarch1At18 = 1709287200,
                       kMarch2At12 = 1709352000;

class ReturningTask : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "CST-8", 1);
    tzset();
    fs::create_directories(save);
  }
  void TearDown() override {
    unsetenv("TZ");
    tzset();
  }

  // One task's download phase over `collected`, cut to `count`; its log.
  std::vector<std::string> run(std::vector<Json> collected, std::uint64_t count) {
    std::vector<std::string> lines;
    DownloadPhaseHooks hooks{
        .log = [&](const std::string& line) { lines.push_back(line); },
        .download_file =
            [&](const std::string& url, const fs::path& path) {
              return download_file(url, path,
                                   [&](const std::string& line) { lines.push_back(line); });
            },
        .show_completion = [] {},
    };
    run_download_phase(std::move(collected), count, save.string(), hooks);
    // Only the lines of the works.
    return std::vector<std::string>(lines.begin() + 1, lines.end() - 2);
  }

  Json video(Json id, std::int64_t create_time, const std::string& bytes) {
    const std::string name = id.is_string() ? id.get<std::string>() : id.dump();
    return {{"aweme_id", id},
            {"create_time", create_time},
            {"video", {{"play_addr", {{"url_list", {platform.add_media(name + ".mp4", bytes)}}}}}}};
  }
  Json pictures(const std::string& id, std::int64_t create_time, int count) {
    Json images = Json::array();
    for (int p = 1; p <= count; ++p) {
      const std::string name = id + "-" + std::to_string(p) + ".png";
      images.push_back(
          {{"url_list", {platform.add_media(name, id + " picture " + std::to_string(p))}}});
    }
    return {{"aweme_id", id}, {"create_time", create_time}, {"images", images}};
  }
  std::size_t fetched(const std::string& media) {
    return platform.requests_for("/media/" + media).size();
  }
  Json record() { return read_json(save / kWorkRecordFile); }

  testing_support::WorkDir dir;
  FakePlatform platform;
  const fs::path save = dir.path() / "works";
};

TEST_F(ReturningTask, AWorkKeepsItsNameWhenTheNumberingOfItsDayShifts) {
  // The scan sees the newest works first; the first task keeps two of them.
  const Json x = video("x", kMarch1At8, "bytes of x");
  const Json y = video(7002, kMarch1At12, "bytes of y");  // a numeric id
  const Json w = pictures("w", kMarch2At12, 2);
  const Json gone = video("v", kMarch1At12 + 60, "");
  const Json broken = {{"aweme_id", "v"},
                       {"create_time", kMarch1At12 + 60},
                       {"video", {{"play_addr", {{"url_list", {platform.add_status("v", 404)}}}}}}};
  EXPECT_THAT(run({w, y, broken, x}, 3),
              ElementsAre("[1/3] 2024_03_01 | 视频", "[2/3] 2024_03_01(2) | 视频", "  -> 下载失败",
                          "[3/3] 2024_03_02 | 图文", "  -> 图文下载完成"));
  // A failed work is not in the record: it never stands for missing files.
  EXPECT_EQ(record(), Json::parse(R"json({"7002": {"name": "2024_03_01", "kind": "video"},
                                      "w": {"name": "2024_03_02", "kind": "images"}})json"));

  // More works asked for, and one published meanwhile on a day that has works:
  // the recorded ones keep their names, the others take free ones.
  const Json z = video("z", kMarch1At18, "bytes of z");
  EXPECT_THAT(run({z, w, y, gone, x}, 5),
              ElementsAre("[1/5] 2024_03_01(2) | 视频",  // x: its computed name is y's
                          "[2/5] 2024_03_01 | 视频", "  -> 文件已存在，跳过",
                          "[3/5] 2024_03_01(3) | 视频",  // v: the first task's failure
                          "[4/5] 2024_03_01(4) | 视频",  // z, published since
                          "[5/5] 2024_03_02 | 图文", "  -> 图文下载完成"));
  EXPECT_EQ(read(save / "2024_03_01.mp4"), "bytes of y");
  EXPECT_EQ(read(save / "2024_03_01(2).mp4"), "bytes of x");
  EXPECT_EQ(read(save / "2024_03_01(3).mp4"), "");
  EXPECT_EQ(read(save / "2024_03_01(4).mp4"), "bytes of z");
  EXPECT_EQ(read(save / "2024_03_02" / "2.png"), "w picture 2");
  EXPECT_EQ(tree(save),
            (std::vector<std::string>{".reelharbor-works.json", "2024_03_01(2).mp4",
                                      "2024_03_01(3).mp4", "2024_03_01(4).mp4", "2024_03_01.mp4",
                                      "2024_03_02", "2024_03_02/1.png", "2024_03_02/2.png"}));
  EXPECT_EQ(record(), Json::parse(R"json({"7002": {"name": "2024_03_01", "kind": "video"},
                                      "w": {"name": "2024_03_02", "kind": "images"},
                                      "x": {"name": "2024_03_01(2)", "kind": "video"},
                                      "v": {"name": "2024_03_01(3)", "kind": "video"},
                                      "z": {"name": "2024_03_01(4)", "kind": "video"}})json"));
  for (const char* media : {"x.mp4", "7002.mp4", "z.mp4", "w-1.png", "w-2.png"})
    EXPECT_EQ(fetched(media), 1u) << media;

  // Files removed since: fetched again under their recorded names, nothing else.
  fs::remove(save / "2024_03_01(2).mp4");
  fs::remove(save / "2024_03_02" / "1.png");
  EXPECT_THAT(run({z, w, y, gone, x}, 5),
              ElementsAre("[1/5] 2024_03_01(2) | 视频", "[2/5] 2024_03_01 | 视频",
                          "  -> 文件已存在，跳过", "[3/5] 2024_03_01(3) | 视频",
                          "  -> 文件已存在，跳过", "[4/5] 2024_03_01(4) | 视频",
                          "  -> 文件已存在，跳过", "[5/5] 2024_03_02 | 图文", "  -> 图文下载完成"));
  EXPECT_EQ(read(save / "2024_03_01(2).mp4"), "bytes of x");
  EXPECT_EQ(read(save / "2024_03_02" / "1.png"), "w picture 1");
  for (const char* media : {"x.mp4", "w-1.png"}) EXPECT_EQ(fetched(media), 2u) << media;
  for (const char* media : {"7002.mp4", "z.mp4", "w-2.png"}) EXPECT_EQ(fetched(media), 1u) << media;
}

TEST_F(ReturningTask, AFolderWithoutARecordKeepsItsNamesAndRecordsWhatTheTaskWrites) {
  // Written before there was a record: what these hold is not known.
  std::ofstream(save / "2024_03_01.mp4") << "older file";
  fs::create_directories(save / "2024_03_02");
  std::ofstream(save / "2024_03_02" / "1.png") << "older picture";
  const Json x = video("x", kMarch1At8, "bytes of x");
  const Json y = video("y", kMarch1At12, "bytes of y");
  const Json w = pictures("w", kMarch2At12, 2);

  // As before: an existing name counts as done, a folder is filled in.
  EXPECT_THAT(run({x, y, w}, 3), ElementsAre("[1/3] 2024_03_01 | 视频", "  -> 文件已存在，跳过",
                                             "[2/3] 2024_03_01(2) | 视频",
                                             "[3/3] 2024_03_02 | 图文", "  -> 图文下载完成"));
  EXPECT_EQ(read(save / "2024_03_01.mp4"), "older file");
  EXPECT_EQ(read(save / "2024_03_01(2).mp4"), "bytes of y");
  EXPECT_EQ(read(save / "2024_03_02" / "1.png"), "older picture");
  EXPECT_EQ(read(save / "2024_03_02" / "2.png"), "w picture 2");
  EXPECT_EQ(fetched("x.mp4"), 0u);
  EXPECT_EQ(record(), Json::parse(R"json({"y": {"name": "2024_03_01(2)", "kind": "video"}})json"));

  // From then on the names the record does not list hold unknown works: never
  // taken for one, never written into.
  EXPECT_THAT(run({x, y, w}, 3), ElementsAre("[1/3] 2024_03_01(3) | 视频",
                                             "[2/3] 2024_03_01(2) | 视频", "  -> 文件已存在，跳过",
                                             "[3/3] 2024_03_02(2) | 图文", "  -> 图文下载完成"));
  EXPECT_EQ(read(save / "2024_03_01.mp4"), "older file");
  EXPECT_EQ(read(save / "2024_03_01(3).mp4"), "bytes of x");
  EXPECT_EQ(read(save / "2024_03_02(2)" / "1.png"), "w picture 1");
  EXPECT_EQ(read(save / "2024_03_02" / "1.png"), "older picture");
  EXPECT_EQ(record(), Json::parse(R"json({"y": {"name": "2024_03_01(2)", "kind": "video"},
                                      "x": {"name": "2024_03_01(3)", "kind": "video"},
                                      "w": {"name": "2024_03_02(2)", "kind": "images"}})json"));
}

TEST_F(ReturningTask, AnUnreadableRecordIsSetAsideAndNoNameThereIsTrusted) {
  std::ofstream(save / kWorkRecordFile) << "{\"x\": {\"name\": ";
  std::ofstream(save / "2024_03_01.mp4") << "unknown";
  const Json x = video("x", kMarch1At8, "bytes of x");
  EXPECT_THAT(run({x}, 1), ElementsAre("[1/1] 2024_03_01(2) | 视频"));
  EXPECT_EQ(read(save / ".reelharbor-works.json.corrupt"), "{\"x\": {\"name\": ");
  EXPECT_EQ(record(), Json::parse(R"json({"x": {"name": "2024_03_01(2)", "kind": "video"}})json"));
  EXPECT_EQ(read(save / "2024_03_01.mp4"), "unknown");
}

TEST(WorkRecordFile, EntriesThatAreNoWorkNameAreKeptButNeverUsed) {
  testing_support::WorkDir dir;
  const Json stored = Json::parse(R"json({
    "a": {"name": "2024_03_01(2)", "kind": "images"},
    "up": {"name": "../outside", "kind": "video"},
    "abs": {"name": "/etc/passwd", "kind": "video"},
    "kind": {"name": "2024_03_03", "kind": "audio"},
    "text": "2024_03_04",
    "empty": {"name": "", "kind": "video"}
  })json");
  std::ofstream(dir.path() / kWorkRecordFile) << stored.dump();
  WorkRecord record = WorkRecord::load(dir.path());
  EXPECT_TRUE(record.existed());
  EXPECT_EQ(record.find("a"), (RecordedWork{"2024_03_01(2)", WorkKind::images}));
  for (const char* key : {"up", "abs", "kind", "text", "empty", "missing"})
    EXPECT_EQ(record.find(key), std::nullopt) << key;
  EXPECT_TRUE(record.holds("2024_03_01(2)"));
  EXPECT_FALSE(record.holds("2024_03_03"));

  // A planted link at the temporary name is replaced, not written through.
  std::ofstream(dir.path() / "victim") << "precious";
  fs::create_symlink(dir.path() / "victim", dir.path() / ".reelharbor-works.json.part");
  record.put("b", {"2024_03_05", WorkKind::video});
  Json expected = stored;
  expected["b"] = {{"name", "2024_03_05"}, {"kind", "video"}};
  EXPECT_EQ(read_json(dir.path() / kWorkRecordFile), expected);
  EXPECT_EQ(read(dir.path() / "victim"), "precious");
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / ".reelharbor-works.json.part")));

  // A record that cannot be written says so; its entry stays known to the task.
  fs::remove(dir.path() / kWorkRecordFile);
  fs::create_directory(dir.path() / kWorkRecordFile);
  std::ofstream(dir.path() / kWorkRecordFile / "keep") << "x";
  EXPECT_THROW(record.put("c", {"2024_03_06", WorkKind::video}), FileError);
  EXPECT_TRUE(record.holds("2024_03_06"));

  EXPECT_FALSE(WorkRecord::load(dir.path() / "nowhere").existed());
}

TEST(WorkRecordFile, WorkKeysAreTheIdAsText) {
  EXPECT_EQ(work_key({{"aweme_id", "7301"}}), "7301");
  EXPECT_EQ(work_key({{"aweme_id", 7301}}), "7301");
  EXPECT_EQ(work_key({{"aweme_id", -5}}), "-5");
  EXPECT_EQ(work_key({{"aweme_id", nullptr}}), std::nullopt);
  EXPECT_EQ(work_key({{"aweme_id", 1.5}}), std::nullopt);
  EXPECT_EQ(work_key({{"create_time", 1}}), std::nullopt);
  EXPECT_EQ(work_key(Json::array()), std::nullopt);
}

}  // namespace
}  // namespace reelharbor
