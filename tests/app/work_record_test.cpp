// Re-runs into one folder: the folder's record of which work each name holds,
// and the names the download phase gives works across tasks.
#include "app/work_record.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "app/folder_lock.h"
#include "app/inputs.h"
#include "app/part_file.h"
#include "app/work_download.h"
#include "app/work_mark.h"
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
    const auto lines = run_whole(folder, std::move(collected), count);
    EXPECT_GE(lines.size(), 3u);
    if (lines.size() < 3) return lines;
    // Only the lines of the works.
    return std::vector<std::string>(lines.begin() + 1, lines.end() - 2);
  }
  // The same, with every line of its log; the boxes it showed are counted.
  std::vector<std::string> run_whole(const fs::path& folder, std::vector<Json> collected,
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
        .show_completion = [&] { ++completion_boxes; },
        .show_folder_in_use = [&] { ++in_use_boxes; },
    };
    run_download_phase(std::move(collected), count, folder.string(), hooks);
    return lines;
  }
  int completion_boxes = 0;
  int in_use_boxes = 0;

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
  EXPECT_THAT(run({x, y, w}, 3), ElementsAre("[1/3] 2024_03_01 | 视频", "  -> 文件已存在，跳过",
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

// A file system of this process's own at `at` (a tmpfs of `bytes`), in a
// mount namespace that only this test program sees; none where the program
// may not mount.
class OwnFileSystem {
 public:
  static bool available() {
    static const bool made = ::unshare(CLONE_NEWNS) == 0 &&
                             ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return made;
  }
  OwnFileSystem(fs::path at, std::size_t bytes)
      : at_(std::move(at)), options_("size=" + std::to_string(bytes)) {
    fs::create_directories(at_);
    mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", 0, options_.c_str()) == 0;
  }
  ~OwnFileSystem() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  bool set_read_only(bool read_only) {
    return ::mount("tmpfs", at_.c_str(), "tmpfs", MS_REMOUNT | (read_only ? MS_RDONLY : 0),
                   options_.c_str()) == 0;
  }

 private:
  fs::path at_;
  std::string options_;
  bool mounted_ = false;
};

// Fills the file system of `folder` up with the file `filler`.
void fill_up(const fs::path& filler) {
  const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  const std::string block(4096, 'f');
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  for (int small = 0; small < 64 && ::write(fd, "f", 1) > 0; ++small) {
  }
  ::close(fd);
}

TEST_F(ReturningTask, AFolderThatIsMissingReadOnlyOrFullGetsEveryWorkOnceItCanBeWritten) {
  enum class State { missing, missing_parents, read_only, missing_under_read_only, full };
  const struct {
    const char* name;
    State state;
  } rows[] = {
      {"missing", State::missing},
      {"missing with its parents", State::missing_parents},
      {"read-only", State::read_only},
      {"missing under a read-only folder", State::missing_under_read_only},
      {"full, then freed", State::full},
  };
  int row = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string p = "f" + std::to_string(++row) + "-";
    const fs::path place = dir.path() / ("place-" + std::to_string(row));
    std::optional<OwnFileSystem> own;
    fs::path folder = place / "works";
    if (r.state == State::missing_parents) folder = place / "a" / "b" / "works";
    if (r.state == State::missing_under_read_only) folder = place / "a" / "works";
    if (r.state == State::read_only || r.state == State::missing_under_read_only ||
        r.state == State::full) {
      if (!OwnFileSystem::available()) {
        // As root (CI, the developers' machines) it must; elsewhere the rows
        // that need one are passed over.
        if (geteuid() == 0) ADD_FAILURE() << "this test program may not mount a file system";
        continue;
      }
      own.emplace(place, 1u << 20);
      ASSERT_TRUE(own->mounted());
      if (r.state == State::read_only) fs::create_directories(folder);
    }
    const Json a = video(p + "a", kMarch1At8, std::string(150000, 'a') + p);
    const Json b = video(p + "b", kMarch1At12, std::string(150000, 'b') + p);
    const Json w = pictures(p + "w", kMarch2At12, 2);
    const std::vector<Json> works = {w, b, a};
    const std::size_t requests_before = media_requests();
    completion_boxes = 0;

    std::vector<std::string> lines;
    switch (r.state) {
      case State::missing:
      case State::missing_parents:
        break;
      case State::read_only:
      case State::missing_under_read_only: {
        ASSERT_TRUE(own->set_read_only(true));
        lines = run_whole(folder, works, 3);
        const std::string line =
            r.state == State::read_only
                ? "保存文件夹无法写入: Read-only file system: '" + folder.string() + "'"
                : "保存文件夹无法创建: Read-only file system: '" + folder.string() + "'";
        // Said once, in the log's own language; no work is tried.
        EXPECT_THAT(lines,
                    ElementsAre("开始下载...", line, std::string(30, '='), "全部任务结束！"));
        EXPECT_EQ(media_requests(), requests_before);
        ASSERT_TRUE(own->set_read_only(false));
        break;
      }
      case State::full: {
        fs::create_directories(folder);
        fill_up(place / "filler");
        lines = run_whole(folder, works, 3);
        // Whatever was cut short: under a final name only whole files, the
        // folder said to be full at most once, no temporary named to the user.
        std::set<std::string> whole;
        for (const auto& [_, bytes] : contents)
          for (const auto& file : bytes) whole.insert(digest(file));
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
          const std::string file = entry.path().filename().string();
          if (entry.is_directory() || file.starts_with(kWorkRecordFile)) continue;
          EXPECT_TRUE(whole.contains(digest(read(entry.path())))) << entry.path();
        }
        EXPECT_LE(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& l) {
                                  return l.find("No space left on device") != std::string::npos;
                                }),
                  1);
        for (const std::string& line : lines)
          EXPECT_EQ(line.find(".part"), std::string::npos) << line;
        EXPECT_EQ(completion_boxes, 1);
        fs::remove(place / "filler");
        break;
      }
    }
    EXPECT_THAT(run_into(folder, works, 3),
                ElementsAre("[1/3] 2024_03_01 | 视频", "[2/3] 2024_03_01(2) | 视频",
                            "[3/3] 2024_03_02 | 图文", "  -> 图文下载完成"));
    expect_each_work_once(folder, works);
    EXPECT_THAT(leftovers(place), IsEmpty());
    const std::size_t before = media_requests();
    run_into(folder, works, 3);
    EXPECT_EQ(media_requests(), before);
    expect_each_work_once(folder, works);
    EXPECT_EQ(completion_boxes, lines.empty() ? 2 : 3);
  }
}

TEST_F(ReturningTask, ALostOrDamagedRecordIsReadBackFromTheWorksThemselves) {
  struct State {
    const char* name;
    const char* text;  // the record's new text; none: the record is deleted
    bool set_aside;    // the log says the record was set aside
  };
  const State states[] = {
      {"deleted", nullptr, false},
      {"garbage", "\x89PNG\r\n\x1a\n{{\"", true},
      {"emptied", "", true},
      {"an empty object", "{}", true},
      {"another shape", R"({"version": 2, "works": [{"id": "1", "file": "2024_03_01.mp4"}]})",
       true},
      {"entries as bare names", R"json({"1": "2024_03_01", "2": "2024_03_01(2)"})json", true},
  };
  const std::string set_aside_line = "作品记录无法读取，已另存为 .reelharbor-works.json.corrupt";
  int row = 0;
  for (const State& state : states) {
    for (const bool one_older : {false, true}) {
      SCOPED_TRACE(std::string(state.name) +
                   (one_older ? ", then one more work, older than its day's others"
                              : ", then the same works"));
      const std::string p = "r" + std::to_string(++row) + "-";
      const fs::path folder = dir.path() / ("record-" + std::to_string(row));
      const Json a = video(p + "a", kMarch1At8, p + "bytes of a");
      const Json b = video(p + "b", kMarch1At12, p + "bytes of b");
      const Json c = video(p + "c", kMarch1At18, p + "bytes of c");
      const Json w = pictures(p + "w", kMarch2At12, 2);
      // Published on the first day before all the others of that day: every
      // number of the day moves up one.
      const Json o = video(p + "o", kMarch1At8 - 3600, p + "bytes of o");
      run_into(folder, {w, c, b, a}, 4);
      if (state.text)
        std::ofstream(folder / kWorkRecordFile, std::ios::binary | std::ios::trunc) << state.text;
      else
        fs::remove(folder / kWorkRecordFile);

      std::vector<Json> next = {w, c, b, a};
      if (one_older) next.push_back(o);
      const std::size_t before = media_requests();
      const auto lines = run_into(folder, next, next.size());
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.front() == set_aside_line, state.set_aside) << lines.front();
      EXPECT_EQ(std::count(lines.begin(), lines.end(), "  -> 文件已存在，跳过"), 3);
      EXPECT_EQ(media_requests() - before, one_older ? 1u : 0u);
      if (one_older) {
        EXPECT_EQ(fetched(p + "o.mp4"), 1u);
        EXPECT_EQ(read(folder / "2024_03_01(4).mp4"), p + "bytes of o");
      }
      expect_each_work_once(folder, next);
      if (state.set_aside) {
        EXPECT_EQ(read(folder / kSetAsideRecordFile), state.text);
      }

      // The record it wrote stands for every work from then on.
      const auto third = run_into(folder, next, next.size());
      EXPECT_NE(third.front(), set_aside_line);
      EXPECT_EQ(media_requests() - before, one_older ? 1u : 0u);
      expect_each_work_once(folder, next);
    }
  }

  // Where the file system keeps no marks the names count as done, and the
  // works found under them are recorded, so no later task fetches them again.
  const Json x = video("x", kMarch1At8, "bytes of x");
  const Json y = video("y", kMarch1At12, "bytes of y");
  run({y, x}, 2);
  fs::remove(save / kWorkRecordFile);
  for (const char* file : {"2024_03_01.mp4", "2024_03_01(2).mp4"}) {
    ASSERT_TRUE(work_mark(save / file).has_value()) << file;
    ASSERT_EQ(::removexattr((save / file).c_str(), kWorkMarkAttribute), 0) << file;
  }
  const std::size_t before = media_requests();
  run({y, x}, 2);
  run({y, x}, 2);
  EXPECT_EQ(media_requests(), before);
  expect_each_work_once(save, {x, y});
}

TEST_F(ReturningTask, ATaskWhoseWorksAllFailedLeavesNothingTheNextTakesForADamagedRecord) {
  // A folder of works saved before there was a record.
  std::ofstream(save / "2024_03_05.mp4") << "saved before";
  const Json y = video("y", kMarch1At8, "bytes of y");
  Json y_gone = y;
  y_gone["video"]["play_addr"]["url_list"] = {platform.add_status("y-gone.mp4", 404)};
  EXPECT_THAT(run({y_gone}, 1), ElementsAre("[1/1] 2024_03_01 | 视频", "  -> 下载失败"));

  EXPECT_THAT(run({y}, 1), ElementsAre("[1/1] 2024_03_01 | 视频"));
  EXPECT_FALSE(fs::exists(save / kSetAsideRecordFile));
  EXPECT_EQ(read(save / "2024_03_01.mp4"), "bytes of y");
  EXPECT_EQ(record()["y"], (Json{{"name", "2024_03_01"}, {"kind", "video"}}));
  EXPECT_EQ(read(save / "2024_03_05.mp4"), "saved before");
}

TEST_F(ReturningTask, AFolderHeldByAnotherTaskGetsNothingFromASecond) {
  const Json x = video("x", kMarch1At8, "bytes of x");
  const Json w = pictures("w", kMarch2At12, 1);
  run({w, x}, 2);
  fs::remove(save / "2024_03_01.mp4");
  const auto before_tree = tree(save);
  const std::string record_text = read(save / kWorkRecordFile);

  // Held by a task of this process, then by another process.
  const auto refused = [&] {
    const std::size_t requests = media_requests();
    in_use_boxes = completion_boxes = 0;
    EXPECT_THAT(run_whole(save, {w, x}, 2), ElementsAre(std::string(kFolderInUseLine)));
    EXPECT_EQ(in_use_boxes, 1);
    EXPECT_EQ(completion_boxes, 0);
    EXPECT_EQ(media_requests(), requests);
    EXPECT_EQ(tree(save), before_tree);
    EXPECT_EQ(read(save / kWorkRecordFile), record_text);
  };
  {
    const auto held = FolderLock::take(save);
    ASSERT_TRUE(held.has_value());
    EXPECT_FALSE(FolderLock::take(save).has_value());
    EXPECT_TRUE(FolderLock::held_elsewhere(save));
    refused();
  }
  EXPECT_FALSE(FolderLock::held_elsewhere(save));
  // The lock stays with flock itself, not with the command it waits for.
  const int holder = os::spawn({"flock", "-o", save.string(), "sleep", "60"});
  bool held = false;
  for (int i = 0; i < 500 && !held; ++i) {
    held = FolderLock::held_elsewhere(save);
    if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(held);
  refused();
  os::kill_tree(holder);
  os::wait_for_exit(holder, 30);

  // Once it is free, the next task finishes the folder.
  run({w, x}, 2);
  expect_each_work_once(save, {x, w});
  EXPECT_EQ(fetched("x.mp4"), 2u);
}

TEST_F(ReturningTask, TheTemporariesOfTasksThatEndedEarlyGoAlsoWhereTheirWorksAreNotAskedFor) {
  const Json x = video("x", kMarch1At8, "bytes of x");
  Json w = pictures("w", kMarch2At12, 2);
  w["images"][1]["url_list"] = {platform.add_status("w-2-gone.png", 404)};
  run({w, x}, 2);
  // What tasks killed meanwhile left, of works the next task does not ask
  // for: a cut video, a picture of a begun work, the record's temporary, a
  // work folder that never took its name; and files that are not ours.
  const std::vector<std::string> stale = {"2024_03_03.mp4.31337.part", "2024_03_04.mp4.part",
                                          ".reelharbor-works.json.31337.part",
                                          "2024_03_02/2.png.31337.part", "2024_03_05.31337.part"};
  for (const std::string& file : stale) {
    if (file == "2024_03_05.31337.part")
      fs::create_directory(save / file);
    else
      std::ofstream(save / file) << "half";
  }
  std::ofstream(save / "notes.part") << "not ours";
  fs::create_directories(save / "2024_03_06.31337.part");
  std::ofstream(save / "2024_03_06.31337.part" / "inside") << "not ours either";

  run({x}, 1);
  for (const std::string& file : stale) EXPECT_FALSE(fs::exists(save / file)) << file;
  EXPECT_EQ(read(save / "notes.part"), "not ours");
  EXPECT_EQ(read(save / "2024_03_06.31337.part" / "inside"), "not ours either");
}

TEST(WorkMarks, EachWorkCarriesItsIdFromBeforeItHasItsName) {
  testing_support::WorkDir work_dir;
  struct {
    fs::path folder;
    const fs::path& path() const { return folder; }
  } dir{work_dir.path() / "works"};
  fs::create_directory(dir.path());
  // A video's temporary is marked before it is renamed.
  {
    PartFile file(dir.path() / "2024_03_01.mp4", "7301");
    file.write("bytes");
    EXPECT_EQ(work_mark(dir.path() / ("2024_03_01.mp4" + temporary_suffix())), "7301");
    file.finish();
  }
  EXPECT_EQ(work_mark(dir.path() / "2024_03_01.mp4"), "7301");
  make_work_folder(dir.path() / "2024_03_02", "7302");
  EXPECT_EQ(work_mark(dir.path() / "2024_03_02"), "7302");
  EXPECT_TRUE(fs::is_empty(dir.path() / "2024_03_02"));
  // A name that took something meanwhile is never replaced.
  fs::create_directory(dir.path() / "2024_03_03");
  EXPECT_THROW(make_work_folder(dir.path() / "2024_03_03", "7303"), FileError);
  EXPECT_EQ(work_mark(dir.path() / "2024_03_03"), std::nullopt);
  EXPECT_THAT(tree(dir.path()), ElementsAre("2024_03_01.mp4", "2024_03_02", "2024_03_03"));

  // Read back where the record is lost: a marked name is its work's, an entry
  // of a damaged record that the marks gainsay is dropped, a copy that kept
  // its mark only holds its name, a link is never followed.
  std::ofstream(dir.path() / "2024_03_04.mp4") << "unmarked";
  fs::copy_file(dir.path() / "2024_03_01.mp4", dir.path() / "2024_03_01(9).mp4");
  ::setxattr((dir.path() / "2024_03_01(9).mp4").c_str(), kWorkMarkAttribute, "7301", 4, 0);
  fs::create_symlink(dir.path() / "2024_03_01.mp4", dir.path() / "2024_03_05.mp4");
  std::ofstream(dir.path() / kWorkRecordFile)
      << R"({"7302": {"name": "2024_03_01", "kind": "video"}, "7304": {"name": "2024_03_04",)";
  WorkRecord record = WorkRecord::load(dir.path());
  EXPECT_EQ(record.source(), WorkRecord::Source::unreadable);
  EXPECT_TRUE(record.rebuilt());
  EXPECT_EQ(record.find("7301"), (RecordedWork{"2024_03_01", WorkKind::video, true}));
  EXPECT_EQ(record.find("7302"), (RecordedWork{"2024_03_02", WorkKind::images, false}));
  EXPECT_EQ(record.find("7304"), std::nullopt);
  EXPECT_TRUE(record.holds("2024_03_01(9)"));
  EXPECT_FALSE(record.holds("2024_03_04"));
  EXPECT_FALSE(record.holds("2024_03_05"));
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

TEST_F(ReturningTask, TwoTasksStartedTogetherIntoOneFolderKeepEachWorkOnce) {
  const std::string test =
      std::string(::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name()) +
      "." + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  // Into a folder that is not there yet, then into one a task filled before;
  // a few times over, as the two meet at other points each time.
  for (int round = 0; round < 8; ++round) {
    const bool filled_before = round % 2 == 1;
    SCOPED_TRACE(
        (filled_before ? "a folder filled before, round " : "a folder not there yet, round ") +
        std::to_string(round));
    const std::string p = "t" + std::to_string(round) + "-";
    const fs::path folder = dir.path() / ("together-" + p) / "works";
    std::vector<Json> works;
    for (int i = 0; i < 6; ++i)
      works.push_back(video(p + std::to_string(i), kMarch1At8 + i * 60,
                            std::string(300000, static_cast<char>('a' + i)) + p));
    works.push_back(pictures(p + "w", kMarch2At12, 3));
    if (filled_before) run_into(folder, {works[5], works[3], works[1]}, 3);
    // Neither is ever killed: each runs its whole task beside the other.
    const Json task = {{"works", works},
                       {"count", works.size()},
                       {"folder", folder.string()},
                       {"kill", {{"url", "none"}, {"when", "never"}}}};
    setenv(kKilledTaskVariable, task.dump().c_str(), 1);
    std::vector<int> children;
    for (int c = 0; c < 2; ++c)
      children.push_back(
          os::spawn({fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=" + test},
                    {.working_dir = dir.path()}));
    unsetenv(kKilledTaskVariable);
    for (const int child : children) ASSERT_EQ(os::wait_for_exit(child, 60), std::optional<int>(5));
    EXPECT_THAT(leftovers(folder), IsEmpty());
    expect_each_work_once(folder, works);
    const std::size_t before = media_requests();
    run_into(folder, works, works.size());
    EXPECT_EQ(media_requests(), before);
    expect_each_work_once(folder, works);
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
