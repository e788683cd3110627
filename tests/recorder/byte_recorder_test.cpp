#include "recorder/byte_recorder.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/support/work_dir.h"

namespace {

namespace fs = std::filesystem;
using recorder::ByteRecorder;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, const std::string& content) {
  std::ofstream(p, std::ios::binary) << content;
}

class RecorderBytes : public testing::Test {
 protected:
  testing_support::WorkDir work;
  fs::path target = work.path() / "file.bin";

  std::unique_ptr<ByteRecorder> make(std::optional<std::int64_t> cache = 0) {
    auto rec = ByteRecorder::create(target, cache);
    rec->set().show_msg(false);
    return rec;
  }
};

TEST_F(RecorderBytes, ChunksLandAtTheirOffsetsOrTheEnd) {
  using Chunks = std::vector<std::pair<std::string, std::optional<std::int64_t>>>;
  const std::string z(8, '\0');
  const struct {
    const char* what;
    std::optional<std::string> existing;
    Chunks chunks;
    std::string expected;
  } cases[] = {
      {"appends only", "abc", {{"de", {}}, {"fg", {}}}, "abcdefg"},
      {"offsets then appends",
       {},
       {{"AB", 0}, {"CD", 10}, {"x", {}}, {"y", {}}},
       "AB" + z + "CDxy"},
      {"an append goes to the end, not behind the last chunk",
       "0123456789",
       {{"A", 0}, {"B", {}}, {"C", 1}, {"D", {}}},
       "AC23456789BD"},
      {"the later of two chunks at one offset wins", {}, {{"aaaa", 0}, {"bb", 0}}, "bbaa"},
      {"an existing file is never truncated", "0123456789", {{"ab", 2}}, "01ab456789"},
      {"past the end the gap reads as zeros", {}, {{"z", 5}}, std::string(5, '\0') + "z"},
      {"an empty chunk writes nothing", "k", {{"", {}}, {"", 0}}, "k"},
  };
  for (const auto& c : cases) {
    fs::remove(target);
    if (c.existing) write_file(target, *c.existing);
    auto rec = make();
    for (const auto& [bytes, seek] : c.chunks) rec->add_data(bytes, seek);
    EXPECT_EQ(rec->_data_count(), static_cast<std::int64_t>(c.chunks.size())) << c.what;
    rec->record();
    EXPECT_EQ(read_file(target), c.expected) << c.what;
    EXPECT_TRUE(rec->data().empty()) << c.what;
  }
}

TEST_F(RecorderBytes, RefusedChunksLeaveTheCacheAlone) {
  auto rec = make();
  try {
    rec->add_data("x", -1);
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "seek参数只能接受None或大于等于0的整数。");
  }
  EXPECT_EQ(rec->_data_count(), 0);
  EXPECT_TRUE(rec->data().empty());
  rec->add_data("x", 0);

  auto no_path = ByteRecorder::create();
  EXPECT_THROW(no_path->add_data("x"), std::runtime_error);
  EXPECT_EQ(no_path->_data_count(), 0);
}

TEST_F(RecorderBytes, WhenTheCacheIsWritten) {
  {
    auto rec = make(1);
    rec->add_data("a");  // written inside its own add
    EXPECT_EQ(read_file(target), "a");
    rec->set().cache_size(0);
    rec->add_data("b");
    rec->add_data("c");
    EXPECT_EQ(read_file(target), "a");
    rec->record();
    EXPECT_EQ(read_file(target), "abc");
    rec->add_data("d");
  }  // the destructor writes the rest
  EXPECT_EQ(read_file(target), "abcd");

  // An empty cache creates no file.
  const fs::path other = work.path() / "sub" / "none.bin";
  auto rec = ByteRecorder::create(other);
  rec->record();
  EXPECT_FALSE(fs::exists(other));
  EXPECT_FALSE(fs::exists(other.parent_path()));
}

TEST_F(RecorderBytes, APathSwitchToAMissingFileCreatesItOnTheNextWrite) {
  auto rec = make();
  rec->add_data("old");
  rec->record();
  EXPECT_TRUE(rec->_file_exists());
  const fs::path next = work.path() / "next" / "part.bin";
  rec->add_data("kept for the old file");
  rec->set().path(next);
  EXPECT_EQ(read_file(target), "oldkept for the old file");
  rec->add_data("new", 2);
  rec->record();
  EXPECT_EQ(read_file(next), std::string(2, '\0') + "new");
  EXPECT_FALSE(fs::exists("failed_data.txt"));
}

TEST_F(RecorderBytes, ABatchWrittenAgainAfterAFailureAppendsNothingTwice) {
  // Writes past 64 bytes of any file fail (EFBIG) while the limit holds: the
  // first append of the batch lands, the second is cut short.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit limit = saved;
  limit.rlim_cur = 64;
  auto rec = make();
  const std::string a(40, 'a'), b(60, 'b');
  rec->add_data(a);
  rec->add_data(b);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  testing::internal::CaptureStdout();
  EXPECT_THROW(rec->record(), fs::filesystem_error);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "保存失败的数据已保存到failed_data.txt。\n");
  // Offsets and lengths, not the bytes.
  EXPECT_EQ(read_file("failed_data.txt"), "[(<40 bytes>, None), (<60 bytes>, None)]\n");
  EXPECT_EQ(read_file(target), a + b.substr(0, 24));

  rec->add_data("c");
  rec->record();
  EXPECT_EQ(read_file(target), a + b + "c");
}

TEST_F(RecorderBytes, EightAddersAndARandomFlusherWriteEveryChunkOnce) {
  constexpr int threads = 8, per_thread = 10000, size = 8;
  auto rec = make(100);
  auto chunk = [](int k) {
    std::string s(size, '\0');
    for (int i = 0; i < size; ++i) s[i] = static_cast<char>((k * 31 + i * 7) & 0xff);
    return s;
  };
  std::atomic<int> running{threads};
  std::vector<std::thread> adders;
  for (int t = 0; t < threads; ++t) {
    adders.emplace_back([&, t] {
      for (int i = 0; i < per_thread; ++i) {
        const int k = i * threads + t;  // interleaved offsets
        rec->add_data(chunk(k), static_cast<std::int64_t>(k) * size);
      }
      --running;
    });
  }
  std::thread flusher([&] {
    std::mt19937 random(12345);
    while (running > 0) {
      rec->record();
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 500));
    }
  });
  for (auto& a : adders) a.join();
  flusher.join();
  rec->record();
  EXPECT_EQ(rec->_data_count(), 0);

  std::string expected;
  expected.reserve(threads * per_thread * size);
  for (int k = 0; k < threads * per_thread; ++k) expected += chunk(k);
  const std::string actual = read_file(target);
  ASSERT_EQ(actual.size(), expected.size());
  EXPECT_TRUE(actual == expected);
}

}  // namespace
