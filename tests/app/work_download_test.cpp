/*
 * Runs the downloader and the download phase built on it against a fake local platform, then
 * compares the files on disk, the requests the platform saw and the log lines. Each test first
 * registers its media with the platform, which hands back the addresses to download, and saves
 * below a temporary work directory. The tests of single downloads reach download_file through a
 * small helper, while those of the phase pass JSON works to run_download_phase with hooks that
 * call the same function. The log callbacks append to one vector per test, so the order of
 * messages can be checked as well as their text. All fixtures rest on one that pins the time zone,
 * because the expected names contain local dates.
 */
#include "app/work_download.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common/errors.h"
#include "tests/support/fake_platform.h"
#include "tests/support/work_dir.h"

namespace reelharbor {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing_support::FakePlatform;

// Compared whole with the User-Agent header of the requests, so a change to the string the
// downloader sends has to be made here too.
const char* const kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/120.0.0.0 Safari/537.36";

// A file that cannot be opened also gives an empty string, so where empty content is expected a
// test has to check separately that the file exists.
std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Bytes that differ from file to file and are not text.
std::string media_bytes(char seed, std::size_t size) {
  std::string bytes(size, '\0');
  // The term i * 7 repeats every 256 bytes modulo 256; i / 251 adds a slow drift, so a block
  // written twice or at the wrong offset changes the content. Different seeds give different first
  // bytes: '1' gives 49 * 31 = 1519, or 239 modulo 256, and '2' gives 1550, or 14.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed * 31 + i * 7 + i / 251);
  return bytes;
}

// Looks at the last extension, so "x.mp4.part" is found too, also in subfolders. The folder itself
// must exist, or the iterator throws.
std::vector<std::string> leftovers(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.path().extension() == ".part") found.push_back(entry.path().string());
  return found;
}

// Names follow the local date: UTC+8 for every test here.
class FixedZone : public ::testing::Test {
 protected:
  void SetUp() override {
    // POSIX counts the offset westwards, so "CST-8" is eight hours ahead of UTC. The tzset call
    // makes the C library take up the changed variable.
    setenv("TZ", "CST-8", 1);
    tzset();
  }
  // The variable belongs to the whole process, so it is removed again before a later test can see
  // it.
  void TearDown() override {
    unsetenv("TZ");
    tzset();
  }
};

class DownloadFile : public FixedZone {
 protected:
  testing_support::WorkDir dir;
  FakePlatform platform;
  std::vector<std::string> lines;

  // Log lines pile up over all calls within a test; an empty vector at the end therefore speaks
  // for every fetch before it.
  bool fetch(const std::string& url, const fs::path& target, double timeout = 20) {
    return download_file(url, target, [this](const std::string& line) { lines.push_back(line); },
                         {.timeout_seconds = timeout});
  }
};

TEST_F(DownloadFile, WritesTheDecodedBodyUnderTheFinalNameOnly) {
  struct Case {
    const char* name;
    std::string body;
    FakePlatform::Encoding encoding;
  };
  const Case cases[] = {
      {"plain.mp4", media_bytes('a', 300000), FakePlatform::Encoding::identity},
      {"gzip.mp4", media_bytes('b', 200000), FakePlatform::Encoding::gzip},
      {"deflate.mp4", media_bytes('c', 70000), FakePlatform::Encoding::deflate},
      {"empty.mp4", "", FakePlatform::Encoding::identity},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto url = platform.add_media(c.name, c.body, c.encoding);
    const auto target = dir.path() / c.name;
    EXPECT_TRUE(fetch(url, target));
    // Needed for the empty body: without this check a missing file would read as "" and pass the
    // comparison below.
    EXPECT_TRUE(fs::exists(target));
    EXPECT_EQ(read(target), c.body);
  }
  EXPECT_TRUE(lines.empty());
  EXPECT_TRUE(leftovers(dir.path()).empty());
  for (const auto& request : platform.requests()) {
    EXPECT_EQ(request.header("User-Agent"), kUserAgent);
    EXPECT_EQ(request.header("Referer"), "https://www.douyin.com/");
  }
}

TEST_F(DownloadFile, FollowsARedirectToHttp) {
  const auto body = media_bytes('r', 5000);
  const auto target_url = platform.add_media("real.png", body);
  const auto url = platform.add_redirect("moved.png", target_url);
  EXPECT_TRUE(fetch(url, dir.path() / "1.png"));
  EXPECT_EQ(read(dir.path() / "1.png"), body);
}

// A 404 is treated as a final answer: one request and no retry, unlike the refused redirect and
// the stalled transfer below, which are each asked for three times.
TEST_F(DownloadFile, AnotherStatusGivesFalseAtOnceWithoutAFile) {
  const auto url = platform.add_status("gone.mp4", 404);
  EXPECT_FALSE(fetch(url, dir.path() / "gone.mp4"));
  EXPECT_FALSE(fs::exists(dir.path() / "gone.mp4"));
  EXPECT_EQ(platform.requests_for("/media/gone.mp4").size(), 1u);
  EXPECT_TRUE(lines.empty());
  EXPECT_TRUE(leftovers(dir.path()).empty());
}

TEST_F(DownloadFile, OnlyHttpIsFetchedAlsoThroughARedirect) {
  // The source really exists and can be read, so the failures below cannot come from a missing
  // file.
  dir.write("secret.txt", "local data");
  const std::string local = "file://" + (dir.path() / "secret.txt").string();
  const auto redirect = platform.add_redirect("to-file.mp4", local);
  EXPECT_FALSE(fetch(redirect, dir.path() / "a.mp4"));
  EXPECT_EQ(platform.requests_for("/media/to-file.mp4").size(), 3u);  // three attempts
  EXPECT_FALSE(fetch(local, dir.path() / "b.mp4"));
  EXPECT_FALSE(fs::exists(dir.path() / "a.mp4"));
  EXPECT_FALSE(fs::exists(dir.path() / "b.mp4"));
  EXPECT_TRUE(lines.empty());
}

TEST_F(DownloadFile, TheTimeoutIsPerReadNotForTheWholeTransfer) {
  const auto body = media_bytes('s', 40000);
  // Four pieces 0.6 s apart: longer in all than the 1 s timeout, never silent that long.
  const auto slow = platform.add_slow_media("slow.mp4", body, 4, 0.6);
  EXPECT_TRUE(fetch(slow, dir.path() / "slow.mp4", 1));
  EXPECT_EQ(read(dir.path() / "slow.mp4"), body);
}

TEST_F(DownloadFile, ATransferThatStallsIsTriedThreeTimesAndLeavesNoPartialFile) {
  // Two pieces 3 s apart against a timeout of 1 s: the silence between them exceeds what a single
  // read may wait, so each attempt fails partway.
  const auto stalled = platform.add_slow_media("stall.mp4", media_bytes('t', 40000), 2, 3.0);
  EXPECT_FALSE(fetch(stalled, dir.path() / "stall.mp4", 1));
  EXPECT_EQ(platform.requests_for("/media/stall.mp4").size(), 3u);
  EXPECT_FALSE(fs::exists(dir.path() / "stall.mp4"));
  EXPECT_TRUE(leftovers(dir.path()).empty());
  EXPECT_TRUE(lines.empty());
}

TEST_F(DownloadFile, AFileThatCannotBeWrittenIsReportedAndNotRetried) {
  const auto url = platform.add_media("x.mp4", "data");
  EXPECT_FALSE(fetch(url, dir.path() / "missing-folder" / "x.mp4"));
  ASSERT_EQ(lines.size(), 1u);
  // The message names the final path, not a temporary one, and carries the system's error text.
  // Trouble on the local side is logged, whereas the network failures above return false silently.
  EXPECT_EQ(lines[0], "下载出错: No such file or directory: '" +
                          (dir.path() / "missing-folder" / "x.mp4").string() + "'");
  EXPECT_EQ(platform.requests_for("/media/x.mp4").size(), 1u);
}

TEST_F(FixedZone, DateTextIsTheLocalDate) {
  EXPECT_EQ(date_text(1709265600), "2024_03_01");    // 04:00 UTC, 12:00 here
  EXPECT_EQ(date_text(1709335800), "2024_03_02");    // 23:30 UTC is the next day here
  EXPECT_EQ(date_text(1709335800.9), "2024_03_02");  // fractions of a second
  EXPECT_EQ(date_text(0), "1970_01_01");
  // Digits inside a string are not converted; the error names the JSON type that was found.
  EXPECT_THAT([] { date_text("1709265600"); },
              ::testing::ThrowsMessage<common::TypeError>(
                  ::testing::StrEq("create_time is not a number but string")));
  EXPECT_THAT([] { date_text(nullptr); },
              ::testing::ThrowsMessage<common::TypeError>(
                  ::testing::StrEq("create_time is not a number but null")));
  EXPECT_THAT([] { date_text(1e300); }, ::testing::ThrowsMessage<std::out_of_range>(
                                            ::testing::StrEq("timestamp out of range")));
}

class DownloadPhase : public FixedZone {
 protected:
  testing_support::WorkDir dir;
  FakePlatform platform;
  std::vector<std::string> lines;
  int completions = 0;
  // Initialised from dir, so it must stay declared after it. The folder is not created here; tests
  // that place files in it beforehand create it themselves.
  fs::path save = dir.path() / "save";

  // Messages from the phase, from single downloads and from the completion box all go into the
  // same vector, which fixes their order relative to each other.
  void run(std::vector<Json> works, std::uint64_t count) {
    DownloadPhaseHooks hooks{
        .log = [this](const std::string& line) { lines.push_back(line); },
        .download_file =
            [this](const std::string& url, const fs::path& path, const std::string& mark) {
              return download_file(url, path, [this](const std::string& l) { lines.push_back(l); },
                                   {.work_mark = mark});
            },
        .show_completion =
            [this] {
              ++completions;
              lines.push_back("<completion box>");
            },
    };
    run_download_phase(std::move(works), count, save.string(), hooks);
  }

  // The second address differs by its query alone, so a request with a non-empty query would
  // reveal that the backup was used.
  Json video(std::int64_t create_time, const std::string& url) {
    return Json{{"aweme_id", std::to_string(create_time)},
                {"create_time", create_time},
                {"video", {{"play_addr", {{"url_list", {url, url + "?backup"}}}}}}};
  }
  // The "i" keeps the id distinct from that of a video with the same create_time, as with the two
  // works at 1709287200 below.
  Json images(std::int64_t create_time, std::vector<std::string> urls) {
    Json list = Json::array();
    for (const auto& u : urls) list.push_back({{"url_list", {u}}});
    return Json{{"aweme_id", "i" + std::to_string(create_time)},
                {"create_time", create_time},
                {"images", list}};
  }
};

// The cut to 7 comes before the sort: the eighth work is the oldest and would otherwise be number
// 1. The two works of 18:00 keep their input order and become (2) and (3). A work that fails still
// uses up its name: no_video takes 2024_03_02, so the next ones get (2), (3) and (4).
TEST_F(DownloadPhase, CutsSortsNamesByLocalDateAndSavesEachWork) {
  fs::create_directories(save);
  const auto evening = media_bytes('e', 120000);
  const auto noon = media_bytes('n', 90000);
  const auto picture1 = media_bytes('1', 30000);
  const auto picture2 = media_bytes('2', 40000);
  const auto last = media_bytes('l', 50000);
  Json no_video = video(1709335800, "unused");
  no_video.erase("video");
  Json empty_images =
      video(1709348400, platform.add_media("last.mp4", last, FakePlatform::Encoding::deflate));
  // An empty picture list does not make an image work; this one is expected to be saved as a
  // video.
  empty_images["images"] = Json::array();
  // Occupies the name that the work with exists.mp4 will be given, so that work is skipped without
  // a request.
  std::ofstream(save / "2024_03_02(2).mp4") << "kept";

  run(
      {
          video(1709287200, platform.add_media("evening.mp4", evening)),  // 18:00
          video(1709265600, platform.add_media("noon.mp4", noon)),        // 12:00 the same day
          images(1709287200, {platform.add_media("p1.png", picture1),     // 18:00 as well
                              platform.add_media("p2.png", picture2, FakePlatform::Encoding::gzip),
                              platform.add_status("p3.png", 404)}),
          no_video,  // next day
          video(1709341200, platform.add_media("exists.mp4", "new")),
          video(1709344800, platform.add_status("gone.mp4", 404)),
          empty_images,
          video(1706745600, platform.add_media("oldest.mp4", "beyond the cut")),
      },
      7);

  // One opening line, seven work lines, four results below them and three closing lines; a video
  // saved successfully adds no result line. The assertion must stop the test here, since the
  // ranges below reach past the eighth element.
  ASSERT_EQ(lines.size(), 15u);
  EXPECT_THAT(
      std::vector<std::string>(lines.begin(), lines.begin() + 8),
      ElementsAre("开始下载...", "[1/7] 2024_03_01 | 视频", "[2/7] 2024_03_01(2) | 视频",
                  "[3/7] 2024_03_01(3) | 图文", "  -> 图文下载失败", "[4/7] 2024_03_02 | 视频",
                  "  -> 处理出错: 'video'", "[5/7] 2024_03_02(2) | 视频"));
  EXPECT_THAT(std::vector<std::string>(lines.begin() + 8, lines.end()),
              ElementsAre("  -> 文件已存在，跳过", "[6/7] 2024_03_02(3) | 视频", "  -> 下载失败",
                          "[7/7] 2024_03_02(4) | 视频",
                          "==============================", "全部任务结束！", "<completion box>"));
  EXPECT_EQ(completions, 1);

  EXPECT_EQ(read(save / "2024_03_01.mp4"), noon);
  EXPECT_EQ(read(save / "2024_03_01(2).mp4"), evening);
  // The work is reported as failed because of its third picture, yet the two that arrived stay in
  // place.
  EXPECT_EQ(read(save / "2024_03_01(3)" / "1.png"), picture1);
  EXPECT_EQ(read(save / "2024_03_01(3)" / "2.png"), picture2);
  EXPECT_FALSE(fs::exists(save / "2024_03_01(3)" / "3.png"));
  EXPECT_EQ(read(save / "2024_03_02(2).mp4"), "kept");
  EXPECT_FALSE(fs::exists(save / "2024_03_02(3).mp4"));
  EXPECT_EQ(read(save / "2024_03_02(4).mp4"), last);
  EXPECT_TRUE(leftovers(save).empty());
  EXPECT_TRUE(platform.requests_for("/media/oldest.mp4").empty());
  EXPECT_TRUE(platform.requests_for("/media/exists.mp4").empty());
  // Only the first address of a list is fetched.
  for (const auto& request : platform.requests()) EXPECT_EQ(request.query, "");
}

// Pictures are numbered by their position in the list, so the existing 2.png stands for b.png: it
// is neither requested nor overwritten, and the work still counts as complete.
TEST_F(DownloadPhase, AnImageWorkFillsInTheMissingPicturesOfAnExistingFolder) {
  fs::create_directories(save / "2024_03_01");
  std::ofstream(save / "2024_03_01" / "2.png") << "old";
  const auto a = media_bytes('a', 1000), c = media_bytes('c', 1000);
  run({images(1709265600, {platform.add_media("a.png", a), platform.add_media("b.png", "new"),
                           platform.add_media("c.png", c)})},
      1);
  EXPECT_THAT(lines,
              ElementsAre("开始下载...", "[1/1] 2024_03_01 | 图文", "  -> 图文下载完成",
                          "==============================", "全部任务结束！", "<completion box>"));
  EXPECT_EQ(read(save / "2024_03_01" / "1.png"), a);
  EXPECT_EQ(read(save / "2024_03_01" / "2.png"), "old");
  EXPECT_EQ(read(save / "2024_03_01" / "3.png"), c);
  EXPECT_TRUE(platform.requests_for("/media/b.png").empty());
}

TEST_F(DownloadPhase, NoWorksGivesTheSummaryAtOnce) {
  run({}, 10);
  EXPECT_THAT(lines, ElementsAre("开始下载...", "==============================", "全部任务结束！",
                                 "<completion box>"));
}

// The valid work comes first in the list and still is not requested, so the missing field is
// noticed before any work starts, even before the opening log line. A missing "video", by
// contrast, fails just its own work in the test above.
TEST_F(DownloadPhase, AWorkWithoutCreateTimeFailsThePhaseBeforeAnyDownload) {
  Json timeless = video(1, platform.add_media("t.mp4", "x"));
  timeless.erase("create_time");
  EXPECT_THAT(
      [&] {
        run({video(5, platform.add_media("u.mp4", "y")), timeless}, 5);
      },
      ::testing::ThrowsMessage<common::KeyError>(::testing::StrEq("'create_time'")));
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(completions, 0);
  EXPECT_TRUE(platform.requests().empty());
}

}  // namespace
}  // namespace reelharbor
