// Re-runs into one folder: the folder's record of which work each name holds,
// and the names the download phase gives works across tasks.
#include "app/work_record.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "app/part_file.h"
#include "app/work_download.h"
#include "os/process.h"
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

// The SHA-256 of `bytes`, in hexadecimal.
std::string digest(const std::string& bytes) {
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  EVP_Digest(bytes.data(), bytes.size(), sum, &size, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned i = 0; i < size; ++i) {
    text += kHex[sum[i] >> 4];
    text += kHex[sum[i] & 15];
  }
  return text;
}

// The temporary files under `root`.
std::vector<std::string> leftovers(const fs::path& root) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.path().extension() == ".part") found.push_back(entry.path().string());
  return found;
}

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

  // One task's download phase over `collected`, cut to `count`, into `folder`;
  // its log.
  std::vector<std::string> run(std::vector<Json> collected, std::uint64_t count) {
    return run_into(save, std::move(collected), count);
  }
  std::vector<std::string> run_into(const fs::path& folder, std::vector<Json> collected,
                                    std::uint64_t count) {
    std::vector<std::string> lines;
    DownloadPhaseHooks hooks{
        .log = [&](const std::string& line) { lines.push_back(line); },
        .download_file =
            [&](const std::string& url, const fs::path& path, const std::string& mark) {
              return download_file(url, path,
                                   [&](const std::string& line) { lines.push_back(line); },
                                   {.work_mark = mark});
            },
        .show_completion = [] {},
    };
    run_download_phase(std::move(collected), count, folder.string(), hooks);
    // Only the lines of the works.
    return std::vector<std::string>(lines.begin() + 1, lines.end() - 2);
  }

  Json video(Json id, std::int64_t create_time, const std::string& bytes) {
    const std::string name = id.is_string() ? id.get<std::string>() : id.dump();
    contents[name] = {bytes};
    return {{"aweme_id", id},
            {"create_time", create_time},
            {"video", {{"play_addr", {{"url_list", {platform.add_media(name + ".mp4", bytes)}}}}}}};
  }
  Json pictures(const std::string& id, std::int64_t create_time, int count) {
    Json images = Json::array();
    for (int p = 1; p <= count; ++p) {
      const std::string name = id + "-" + std::to_string(p) + ".png";
      const std::string bytes = id + " picture " + std::to_string(p);
      contents[id].push_back(bytes);
      images.push_back({{"url_list", {platform.add_media(name, bytes)}}});
    }
    return {{"aweme_id", id}, {"create_time", create_time}, {"images", images}};
  }
  std::size_t fetched(const std::string& media) {
    return platform.requests_for("/media/" + media).size();
  }
  Json record() { return read_json(save / kWorkRecordFile); }
  std::size_t media_requests() {
    std::size_t count = 0;
    for (const auto& request : platform.requests()) count += request.path.starts_with("/media/");
    return count;
  }

  // Checks that `folder` holds each work of `works` once: the digest of each
  // of its files under exactly one name, a video as "<name>.mp4", the pictures
  // of an image work together as "<name>/1.png", "2.png", ..., every name the
  // one the record gives the work, and nothing else but the record (and a
  // record set aside).
  void expect_each_work_once(const fs::path& folder, const std::vector<Json>& works) {
    std::map<std::string, std::vector<std::string>> found;  // digest -> files
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      const std::string file = entry.path().lexically_relative(folder).string();
      if (entry.is_directory() || file.starts_with(kWorkRecordFile)) continue;
      found[digest(read(entry.path()))].push_back(file);
    }
    const Json listed = read_json(folder / kWorkRecordFile);
    std::size_t files = 0;
    for (const Json& work : works) {
      const std::string id = work["aweme_id"];
      SCOPED_TRACE(id);
      ASSERT_TRUE(listed.contains(id)) << listed.dump();
      EXPECT_FALSE(listed[id].contains("begun")) << listed[id].dump();
      const std::string name = listed[id]["name"];
      const auto& bytes = contents.at(id);
      for (std::size_t p = 0; p < bytes.size(); ++p) {
        const std::string expected =
            work.contains("images") ? name + "/" + std::to_string(p + 1) + ".png" : name + ".mp4";
        EXPECT_THAT(found[digest(bytes[p])], ElementsAre(expected));
        ++files;
      }
    }
    std::size_t all = 0;
    for (const auto& [_, names] : found) all += names.size();
    EXPECT_EQ(all, files) << "files of no work, or a work twice";
  }

  testing_support::WorkDir dir;
  FakePlatform platform;
  const fs::path save = dir.path() / "works";
  std::map<std::string, std::vector<std::string>> contents;  // each work's file bytes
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

TEST_F(ReturningTask, AFolderWithoutARecordKeepsItsNamesAndRecordsWhatItFindsThere) {
  // Written before there was a record, or on a file system that keeps no
  // marks: the names there are all that says which work they hold.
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
  // The works it counted as done are in the record with what it wrote.
  EXPECT_EQ(record(), Json::parse(R"json({"x": {"name": "2024_03_01", "kind": "video"},
                                      "y": {"name": "2024_03_01(2)", "kind": "video"},
                                      "w": {"name": "2024_03_02", "kind": "images"}})json"));

  // So a later task finds every one of them where the first left it.
  const std::size_t before = media_requests();
  EXPECT_THAT(run({x, y, w}, 3),
              ElementsAre("[1/3] 2024_03_01 | 视频", "  -> 文件已存在，跳过",
                          "[2/3] 2024_03_01(2) | 视频", "  -> 文件已存在，跳过",
                          "[3/3] 2024_03_02 | 图文", "  -> 图文下载完成"));
  EXPECT_EQ(media_requests(), before);
  EXPECT_EQ(tree(save), (std::vector<std::string>{".reelharbor-works.json", "2024_03_01(2).mp4",
                                                  "2024_03_01.mp4", "2024_03_02",
                                                  "2024_03_02/1.png", "2024_03_02/2.png"}));
}

TEST_F(ReturningTask, AnUnreadableRecordIsSetAsideAndTheNamesThereCountAsDone) {
  const fs::path unrelated = dir.write("unrelated.txt", "a file of someone else's");
  struct Case {
    const char* name;
    // Turns the whole record `text` at `file` into something that is none.
    void (*damage)(const fs::path& file, const std::string& text, const fs::path& unrelated);
    // Checks what was set aside at `aside`.
    void (*check)(const fs::path& aside, const std::string& text, const fs::path& unrelated);
  };
  static const std::string kGarbage("\x89PNG\r\n\x1a\n\0\xff{{\"}", 14);
  const Case cases[] = {
      {"garbage",
       [](const fs::path& file, const std::string&, const fs::path&) {
         std::ofstream(file, std::ios::binary | std::ios::trunc) << kGarbage;
       },
       [](const fs::path& aside, const std::string&, const fs::path&) {
         EXPECT_EQ(read(aside), kGarbage);
       }},
      {"cut in half",
       [](const fs::path& file, const std::string& text, const fs::path&) {
         std::ofstream(file, std::ios::binary | std::ios::trunc) << text.substr(0, text.size() / 2);
       },
       [](const fs::path& aside, const std::string& text, const fs::path&) {
         EXPECT_EQ(read(aside), text.substr(0, text.size() / 2));
       }},
      {"empty",
       [](const fs::path& file, const std::string&, const fs::path&) {
         std::ofstream(file, std::ios::binary | std::ios::trunc);
       },
       [](const fs::path& aside, const std::string&, const fs::path&) {
         EXPECT_EQ(read(aside), "");
         EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(aside)));
       }},
      {"a list",
       [](const fs::path& file, const std::string&, const fs::path&) {
         std::ofstream(file, std::ios::binary | std::ios::trunc) << "[1, 2]";
       },
       [](const fs::path& aside, const std::string&, const fs::path&) {
         EXPECT_EQ(read(aside), "[1, 2]");
       }},
      {"a folder",
       [](const fs::path& file, const std::string&, const fs::path&) {
         fs::remove(file);
         fs::create_directory(file);
         std::ofstream(file / "inside") << "kept";
       },
       [](const fs::path& aside, const std::string&, const fs::path&) {
         EXPECT_TRUE(fs::is_directory(fs::symlink_status(aside)));
         EXPECT_EQ(read(aside / "inside"), "kept");
       }},
      {"a link to an unrelated file",
       [](const fs::path& file, const std::string&, const fs::path& unrelated) {
         fs::remove(file);
         fs::create_symlink(unrelated, file);
       },
       [](const fs::path& aside, const std::string&, const fs::path& unrelated) {
         EXPECT_TRUE(fs::is_symlink(aside));
         EXPECT_EQ(fs::read_symlink(aside), unrelated);
         EXPECT_EQ(read(unrelated), "a file of someone else's");
       }},
  };
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string p = "d" + std::to_string(++row) + "-";
    const fs::path folder = dir.path() / ("damaged-" + std::to_string(row));
    fs::create_directories(folder);
    const Json x = video(p + "x", kMarch1At8, p + "bytes of x");
    const Json y = video(p + "y", kMarch1At12, p + "bytes of y");
    const Json w = pictures(p + "w", kMarch2At12, 2);
    const Json z = video(p + "z", kMarch1At18, p + "bytes of z");  // published since
    run_into(folder, {w, y, x}, 3);
    const std::string whole = read(folder / kWorkRecordFile);
    c.damage(folder / kWorkRecordFile, whole, unrelated);
    const std::size_t before = media_requests();

    EXPECT_THAT(
        run_into(folder, {z, w, y, x}, 4),
        ElementsAre("作品记录无法读取，已另存为 .reelharbor-works.json.corrupt",
                    "[1/4] 2024_03_01 | 视频", "  -> 文件已存在，跳过",
                    "[2/4] 2024_03_01(2) | 视频", "  -> 文件已存在，跳过",
                    "[3/4] 2024_03_01(3) | 视频", "[4/4] 2024_03_02 | 图文", "  -> 图文下载完成"));
    EXPECT_EQ(media_requests() - before, 1u);
    EXPECT_EQ(fetched(p + "z.mp4"), 1u);
    c.check(folder / kSetAsideRecordFile, whole, unrelated);
    expect_each_work_once(folder, {x, y, w, z});
    EXPECT_EQ(nlohmann::json::parse(read(folder / kWorkRecordFile)),
              nlohmann::json::parse(
                  "{\"" + p + "x\": {\"name\": \"2024_03_01\", \"kind\": \"video\"}, \"" + p +
                  "y\": {\"name\": \"2024_03_01(2)\", \"kind\": \"video\"}, \"" + p +
                  "w\": {\"name\": \"2024_03_02\", \"kind\": \"images\"}, \"" + p +
                  "z\": {\"name\": \"2024_03_01(3)\", \"kind\": \"video\"}}"));

    // The new record stands from then on.
    EXPECT_THAT(run_into(folder, {z, w, y, x}, 4),
                ElementsAre("[1/4] 2024_03_01 | 视频", "  -> 文件已存在，跳过",
                            "[2/4] 2024_03_01(2) | 视频", "  -> 文件已存在，跳过",
                            "[3/4] 2024_03_01(3) | 视频", "  -> 文件已存在，跳过",
                            "[4/4] 2024_03_02 | 图文", "  -> 图文下载完成"));
    EXPECT_EQ(media_requests() - before, 1u);
    c.check(folder / kSetAsideRecordFile, whole, unrelated);
    expect_each_work_once(folder, {x, y, w, z});
  }
}

TEST_F(ReturningTask, AnUnreadableRecordKeepsTheWorksItStillNames) {
  // y was saved first; x, saved later, took the second name of its day.
  const Json x = video("x", kMarch1At8, "bytes of x");
  const Json y = video("y", kMarch1At12, "bytes of y");
  const Json v = video("v", kMarch1At18, "bytes of v");
  run({y}, 1);
  run({y, x}, 2);
  ASSERT_EQ(read(save / "2024_03_01(2).mp4"), "bytes of x");
  // Cut inside its last entry, with a line of garbage before it.
  std::string text = read(save / kWorkRecordFile);
  const auto last = text.rfind("\"x\"");
  text = text.substr(0, last) + "\x01garbage\n" + text.substr(last, 8);
  std::ofstream(save / kWorkRecordFile, std::ios::trunc) << text;

  // y keeps its name, so x is found under its own, not taken for y.
  EXPECT_THAT(
      run({v, y, x}, 3),
      ElementsAre("作品记录无法读取，已另存为 .reelharbor-works.json.corrupt",
                  "[1/3] 2024_03_01(2) | 视频", "  -> 文件已存在，跳过", "[2/3] 2024_03_01 | 视频",
                  "  -> 文件已存在，跳过", "[3/3] 2024_03_01(3) | 视频"));
  EXPECT_EQ(fetched("x.mp4"), 1u);
  EXPECT_EQ(fetched("y.mp4"), 1u);
  expect_each_work_once(save, {x, y, v});

  // Damaged again, after its entry of y: the file set aside before makes
  // room for it; a folder of that name is left as it is, and the log says
  // why nothing was set aside.
  const std::string kept = read(save / kWorkRecordFile);
  const std::string again = kept.substr(0, kept.find("\"x\"")) + "again";
  std::ofstream(save / kWorkRecordFile, std::ios::trunc) << again;
  EXPECT_EQ(run({v, y, x}, 3).front(), "作品记录无法读取，已另存为 .reelharbor-works.json.corrupt");
  EXPECT_EQ(read(save / kSetAsideRecordFile), again);
  fs::remove(save / kSetAsideRecordFile);
  fs::create_directory(save / kSetAsideRecordFile);
  std::ofstream(save / kSetAsideRecordFile / "inside") << "kept";
  std::ofstream(save / kWorkRecordFile, std::ios::trunc) << again;
  EXPECT_THAT(run({v, y, x}, 3).front(), ::testing::StartsWith("作品记录无法读取，也无法另存: "));
  EXPECT_EQ(read(save / kSetAsideRecordFile / "inside"), "kept");
  expect_each_work_once(save, {x, y, v});
  EXPECT_EQ(fetched("v.mp4"), 1u);
}

TEST_F(ReturningTask, ABegunImageWorkLosesTheTemporaryFilesOfItsPicturesAlsoWhenOneFailsAgain) {
  Json w = pictures("w", kMarch1At8, 3);
  const Json second = w["images"][1];
  w["images"][1]["url_list"] = {platform.add_status("w-2-gone.png", 404)};
  EXPECT_THAT(run({w}, 1), ElementsAre("[1/1] 2024_03_01 | 图文", "  -> 图文下载失败"));
  EXPECT_EQ(record(),
            Json::parse(R"({"w": {"name": "2024_03_01", "kind": "images", "begun": true}})"));
  // What a task killed while writing them leaves.
  std::ofstream(save / "2024_03_01" / "2.png.part") << "half";
  std::ofstream(save / "2024_03_01" / "3.png.part");
  std::ofstream(save / "2024_03_01" / "notes.part") << "not ours";

  EXPECT_THAT(run({w}, 1), ElementsAre("[1/1] 2024_03_01 | 图文", "  -> 图文下载失败"));
  EXPECT_THAT(tree(save / "2024_03_01"), ElementsAre("1.png", "3.png", "notes.part"));
  w["images"][1] = second;
  EXPECT_THAT(run({w}, 1), ElementsAre("[1/1] 2024_03_01 | 图文", "  -> 图文下载完成"));
  EXPECT_EQ(record(), Json::parse(R"({"w": {"name": "2024_03_01", "kind": "images"}})"));
  EXPECT_EQ(read(save / "2024_03_01" / "2.png"), "w picture 2");
  for (const char* media : {"w-1.png", "w-2.png", "w-3.png"})
    EXPECT_EQ(fetched(media), 1u) << media;
}

// In a process of its own, started by a test below with this variable set: one
// task's download phase (a JSON object of "works", "count" and "folder") that
// SIGKILL ends at the download of the file at "kill.url": "before" it is
// fetched, "during" it (the program's temporary file holding a part of
// "kill.bytes") or "after" it is whole.
constexpr const char* kKilledTaskVariable = "REELHARBOR_TEST_KILLED_TASK";

class KilledTask : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* given = std::getenv(kKilledTaskVariable);
    if (!given) return;
    const Json task = Json::parse(given);
    const std::string kill_url = task["kill"]["url"];
    const std::string when = task["kill"]["when"];
    const std::string bytes = task["kill"].value("bytes", "");
    DownloadPhaseHooks hooks{
        .log = [](const std::string&) {},
        .download_file =
            [&](const std::string& url, const fs::path& path, const std::string& mark) {
              const bool here = url == kill_url;
              if (here && when == "before") std::raise(SIGKILL);
              if (here && when == "during") {
                PartFile part(path, mark);
                part.write(bytes.substr(0, bytes.size() / 2));
                std::raise(SIGKILL);
              }
              const bool written =
                  download_file(url, path, [](const std::string&) {}, {.work_mark = mark});
              if (here) std::raise(SIGKILL);
              return written;
            },
        .show_completion = [] {},
    };
    run_download_phase(task["works"].get<std::vector<Json>>(), task["count"].get<std::uint64_t>(),
                       task["folder"].get<std::string>(), hooks);
    std::_Exit(5);  // never killed
  }
};
[[maybe_unused]] ::testing::Environment* const killed_task =
    ::testing::AddGlobalTestEnvironment(new KilledTask);

TEST_F(ReturningTask, ATaskKilledAnywhereInAWorkIsFinishedInPlaceByTheNext) {
  enum class Setup { fresh, recorded, unreadable };
  struct Point {
    const char* name;
    const char* file;  // of the works below
    const char* when;
  };
  const Point points[] = {
      {"in the folder before the first picture", "w-1.png", "before"},
      {"after the first picture", "w-2.png", "before"},
      {"in the second picture", "w-2.png", "during"},
      {"after the last picture", "w-3.png", "after"},
      {"in a video", "v.mp4", "during"},
      {"a video whole under its name", "v.mp4", "after"},
  };
  const std::string test =
      std::string(::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name()) +
      "." + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  int row = 0;
  for (const Setup setup : {Setup::fresh, Setup::recorded, Setup::unreadable}) {
    for (const Point& point : points) {
      const char* setup_name = setup == Setup::fresh      ? "a fresh folder"
                               : setup == Setup::recorded ? "a folder with a record"
                                                          : "a folder with an unreadable record";
      SCOPED_TRACE(std::string(setup_name) + ", killed " + point.name);
      const std::string p = "k" + std::to_string(++row) + "-";
      const fs::path folder = dir.path() / ("killed-" + std::to_string(row));
      fs::create_directories(folder);
      // Oldest first: w (03-01 08:00, three pictures), v (03-01 12:00), u (03-02).
      const Json w = pictures(p + "w", kMarch1At8, 3);
      const Json v = video(p + "v", kMarch1At12, p + "bytes of v");
      const Json u = video(p + "u", kMarch2At12, p + "bytes of u");
      if (setup != Setup::fresh) run_into(folder, {u}, 1);
      if (setup == Setup::unreadable) std::ofstream(folder / kWorkRecordFile) << "{\"";

      const std::string killed_file = p + point.file;
      const std::string& killed_bytes =
          killed_file.ends_with(".mp4")
              ? contents.at(p + "v")[0]
              : contents.at(p + "w")[killed_file[killed_file.size() - 5] - '1'];
      const Json task = {{"works", {u, v, w}},
                         {"count", 3},
                         {"folder", folder.string()},
                         {"kill",
                          {{"url", platform.url("/media/" + killed_file)},
                           {"when", point.when},
                           {"bytes", killed_bytes}}}};
      setenv(kKilledTaskVariable, task.dump().c_str(), 1);
      const int child =
          os::spawn({fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=" + test},
                    {.working_dir = dir.path()});
      unsetenv(kKilledTaskVariable);
      ASSERT_EQ(os::wait_for_exit(child, 60), std::optional<int>(128 + SIGKILL));

      // Whatever the kill left: under a final name only whole files, and a
      // record (if any) that reads.
      std::set<std::string> whole;
      for (const Json* work : {&u, &v, &w})
        for (const std::string& bytes : contents.at((*work)["aweme_id"]))
          whole.insert(digest(bytes));
      std::set<std::string> whole_after_kill;
      for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string file = entry.path().filename().string();
        if (entry.is_directory() || file.ends_with(".part") || file.starts_with(kWorkRecordFile))
          continue;
        const std::string sum = digest(read(entry.path()));
        EXPECT_TRUE(whole.contains(sum)) << entry.path();
        whole_after_kill.insert(sum);
      }
      if (fs::exists(folder / kWorkRecordFile)) {
        EXPECT_TRUE(read_json(folder / kWorkRecordFile).is_object());
      }

      run_into(folder, {u, v, w}, 3);
      expect_each_work_once(folder, {u, v, w});
      EXPECT_THAT(leftovers(folder), IsEmpty());
      // Nothing that was whole was fetched again.
      for (const Json* work : {&u, &v, &w}) {
        const std::string id = (*work)["aweme_id"];
        const auto& bytes = contents.at(id);
        for (std::size_t i = 0; i < bytes.size(); ++i) {
          const std::string media =
              work == &w ? id + "-" + std::to_string(i + 1) + ".png" : id + ".mp4";
          EXPECT_LE(fetched(media), whole_after_kill.contains(digest(bytes[i])) ? 1u : 2u) << media;
        }
      }

      const std::size_t before = media_requests();
      run_into(folder, {u, v, w}, 3);
      EXPECT_EQ(media_requests(), before);
      expect_each_work_once(folder, {u, v, w});
    }
  }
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
  EXPECT_EQ(record.source(), WorkRecord::Source::file);
  EXPECT_EQ(record.find("a"), (RecordedWork{"2024_03_01(2)", WorkKind::images}));
  for (const char* key : {"up", "abs", "kind", "text", "empty", "missing"})
    EXPECT_EQ(record.find(key), std::nullopt) << key;
  EXPECT_TRUE(record.holds("2024_03_01(2)"));
  EXPECT_FALSE(record.holds("2024_03_03"));

  // A planted link at the temporary name is replaced, not written through.
  std::ofstream(dir.path() / "victim") << "precious";
  const fs::path temporary = dir.path() / (".reelharbor-works.json" + temporary_suffix());
  fs::create_symlink(dir.path() / "victim", temporary);
  record.put("b", {"2024_03_05", WorkKind::video});
  Json expected = stored;
  expected["b"] = {{"name", "2024_03_05"}, {"kind", "video"}};
  EXPECT_EQ(read_json(dir.path() / kWorkRecordFile), expected);
  EXPECT_EQ(read(dir.path() / "victim"), "precious");
  EXPECT_FALSE(fs::exists(fs::symlink_status(temporary)));

  // A record that cannot be written says so; its entry stays known to the task.
  fs::remove(dir.path() / kWorkRecordFile);
  fs::create_directory(dir.path() / kWorkRecordFile);
  std::ofstream(dir.path() / kWorkRecordFile / "keep") << "x";
  EXPECT_THROW(record.put("c", {"2024_03_06", WorkKind::video}), FileError);
  EXPECT_TRUE(record.holds("2024_03_06"));

  EXPECT_EQ(WorkRecord::load(dir.path() / "nowhere").source(), WorkRecord::Source::none);
}

TEST(WorkRecordFile, BegunWorksAreMarkedAndARecordOfAnOlderVersionReadsAsComplete) {
  testing_support::WorkDir dir;
  // As the versions before the begun state wrote it.
  const std::string older = R"json({
  "7001": {
    "name": "2024_03_01",
    "kind": "video"
  }
})json";
  std::ofstream(dir.path() / kWorkRecordFile) << older;
  WorkRecord record = WorkRecord::load(dir.path());
  EXPECT_EQ(record.find("7001"), (RecordedWork{"2024_03_01", WorkKind::video, true}));

  record.put("7002", {"2024_03_02", WorkKind::images, false});
  EXPECT_EQ(read_json(dir.path() / kWorkRecordFile), Json::parse(R"json({
    "7001": {"name": "2024_03_01", "kind": "video"},
    "7002": {"name": "2024_03_02", "kind": "images", "begun": true}})json"));
  EXPECT_EQ(WorkRecord::load(dir.path()).find("7002"),
            (RecordedWork{"2024_03_02", WorkKind::images, false}));
  record.put("7002", {"2024_03_02", WorkKind::images, true});
  EXPECT_EQ(read_json(dir.path() / kWorkRecordFile), Json::parse(R"json({
    "7001": {"name": "2024_03_01", "kind": "video"},
    "7002": {"name": "2024_03_02", "kind": "images"}})json"));
  EXPECT_EQ(read(dir.path() / kWorkRecordFile).substr(0, older.size() - 2),
            older.substr(0, older.size() - 2));
}

TEST(WorkRecordFile, TheWholeEntriesOfADamagedTextAreSalvaged) {
  const std::string whole = Json::parse(R"json({
    "1": {"name": "2024_03_01", "kind": "video"},
    "2": {"name": "2024_03_02", "kind": "images", "begun": true},
    "3": {"name": "2024_03_03", "kind": "video", "note": {"inner": {"name": "x"}}}
  })json")
                                .dump(2);
  const auto entry = [&](const char* key) { return Json::parse(whole)[key]; };
  const auto at = [&](const char* key) { return whole.find(std::string("\"") + key + "\""); };
  const std::string compact = Json::parse(whole).dump();
  struct Case {
    const char* name;
    std::string text;
    std::vector<const char*> kept;
  };
  const Case cases[] = {
      {"whole", whole, {"1", "2", "3"}},
      {"cut inside the second entry", whole.substr(0, at("2") + 20), {"1"}},
      {"cut inside the last entry's inner object", whole.substr(0, at("inner") + 5), {"1", "2"}},
      {"cut inside the first key", whole.substr(0, at("1") + 1), {}},
      {"garbage over the second entry's start",
       whole.substr(0, at("2")) + "\x01\xff" + whole.substr(at("2") + 5),
       {"1", "3"}},
      {"one line, cut", compact.substr(0, compact.find("2024_03_03")), {"1", "2"}},
      {"not JSON at all", "\x89PNG\r\n\x1a\n", {}},
      {"a list", "[1, 2]", {}},
      {"empty", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json expected = Json::object();
    for (const char* key : c.kept) expected[key] = entry(key);
    EXPECT_EQ(salvage_record_entries(c.text), expected);
  }
  // A later entry of a key replaces an earlier one, as in a whole text.
  EXPECT_EQ(salvage_record_entries(R"({"1": {"name": "a"}, "1": {"name": "b"}, "2": {)"),
            Json::parse(R"({"1": {"name": "b"}})"));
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
