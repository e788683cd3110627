/*
 * Checks how recorder::OriginalRecorder caches, writes, retries and backs up, through
 * ScriptedRecorder, a small subclass whose writes can be told to fail or to wait. Items enter by
 * add_data, collect in data_ and reach the file when record(), a full cache, a path switch or the
 * destructor leads to the _record override. Threaded tests use WriteGate or a promise to act while
 * a write is known to be running. Relative names such as failed_data.txt and backup are looked up
 * in the working folder. Console text is compared exactly, so output is captured just around the
 * calls under test.
 */
#include "recorder/base.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

#include "common/errors.h"
#include "recorder/setter.h"
#include "tests/support/work_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A missing file gives an empty string, so a match with some text also proves that the file
// exists.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A recorder kind whose writer follows a script: each text item becomes one
// line of the target; the writer can fail with a permission error a number of
// times or always, fail otherwise, or wait inside the write for the test.
class ScriptedRecorder final : public recorder::OriginalRecorder {
 public:
  // The tests get their recorders from here. Without a path the recorder starts with none set, and
  // it can then neither cache nor write.
  static std::unique_ptr<ScriptedRecorder> create(const fs::path& path = {},
                                                  std::optional<std::int64_t> cache_size = {}) {
    return _made(std::unique_ptr<ScriptedRecorder>(new ScriptedRecorder(cache_size)), path);
  }
  // The last write has to start here and not in the base destructor: by then data_ would be gone
  // and virtual calls would no longer reach the overrides below.
  ~ScriptedRecorder() override { _final_record(); }

  recorder::OriginalSetter& set() {
    // Built on first use and once only, even if several threads ask together. Later calls return
    // the same object, which lets the chaining test compare addresses.
    std::call_once(once_, [&] { setter_ = std::make_unique<recorder::OriginalSetter>(*this); });
    return *setter_;
  }

  void add_data(std::string item) {
    _add([&] {
      // Comes first so that a recorder without a path throws before the item is stored. The 1
      // returned below is the number of items added, as _data_count() shows.
      _require_cache();
      data_.push_back(std::move(item));
      return 1;
    });
  }
  std::vector<std::string> data() const {
    // The copy is made under the cache mutex, so the caller gets a snapshot of its own.
    std::lock_guard lock(cache_mutex_);
    return data_;
  }

  // How many coming attempts to refuse: 2 makes the first two fail and lets the third write.
  std::atomic<int> permission_failures{0};
  std::atomic<bool> always_refused{false};
  std::atomic<bool> other_failure{false};
  std::atomic<int> calls{0};
  std::atomic<int> empty_batches{0};
  // Nothing guards this member, so it may be set or cleared only while no write is running.
  std::function<void()> inside_write;  // runs in every write attempt

 private:
  using OriginalRecorder::OriginalRecorder;
  bool _cache_empty() const override { return data_.empty(); }
  void _cache_clear() override { data_.clear(); }
  void _cache_reset() override { data_.clear(); }
  // Gives the text that ends up in failed_data.txt. The items x and "y, z" become ['x', 'y, z'],
  // where the quotes keep the comma inside an item apart from the separator.
  std::string _cache_text() const override {
    common::Value::Items items(data_.begin(), data_.end());
    return common::repr(common::Value::list(std::move(items)));
  }
  void _record(const std::string& path) override {
    // Counted before anything can throw, so refused attempts are included.
    ++calls;
    if (data_.empty()) ++empty_batches;
    if (inside_write) inside_write();
    if (always_refused || permission_failures > 0) {
      // With always_refused the counter runs below zero, which the test above reads as no refusals
      // left.
      --permission_failures;
      throw common::permission_denied("the file is locked", path);
    }
    if (other_failure) throw std::runtime_error("disk full");
    // Opened for appending, so successive writes add up, and only after the scripted failures, so
    // a failed attempt leaves the target untouched.
    std::ofstream out(path, std::ios::app | std::ios::binary);
    for (const auto& item : data_) out << item << "\n";
    _set_file_exists(true);
  }

  std::vector<std::string> data_;
  std::once_flag once_;
  std::unique_ptr<recorder::OriginalSetter> setter_;
};

class RecorderBase : public testing::Test {
 protected:
  // Must stay declared before target, which is built from it.
  testing_support::WorkDir work;
  fs::path target = work.path() / "data.csv";
};

TEST_F(RecorderBase, PermissionErrorsRetryOnOneConsoleLineThenWrite) {
  // With cache size 0 adding does not write by itself, so both items wait for record().
  auto rec = ScriptedRecorder::create(target, 0);
  rec->permission_failures = 2;
  rec->add_data("a");
  rec->add_data("b");
  testing::internal::CaptureStdout();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(rec->record(), target.string());
  const auto took = std::chrono::steady_clock::now() - start;
  // Starts with a carriage return and has no newline, so on a terminal each repeat overwrites the
  // one before.
  const std::string retry = "\r文件被打开，保存失败，请关闭，程序会自动重试。";
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            target.string() + " 开始写入文件，切勿关闭进程。\n" + retry + retry + target.string() +
                " 写入文件结束。\n");
  EXPECT_GE(took, 550ms);  // two pauses of 0.3 s
  EXPECT_EQ(rec->calls, 3);
  EXPECT_TRUE(rec->data().empty());
  EXPECT_EQ(rec->_data_count(), 0);
  EXPECT_EQ(read_file(target), "a\nb\n");
  EXPECT_FALSE(fs::exists("failed_data.txt"));
}

TEST_F(RecorderBase, ALastingRefusalEndsAtTheBoundAsAFailedWrite) {
  auto rec = ScriptedRecorder::create(target, 0);
  rec->always_refused = true;
  std::promise<void> entered;
  std::atomic<bool> first{true};
  rec->inside_write = [&] {
    // The hook runs again on each retry, and setting a promise twice throws, so only the first
    // attempt may do it.
    if (first.exchange(false)) entered.set_value();
  };
  rec->add_data("a");
  rec->add_data("b");

  testing::internal::CaptureStdout();
  auto writer = std::async(std::launch::async, [&] { rec->record(); });
  // Makes sure that the write has begun before the adder starts.
  entered.get_future().wait();
  // An adder arriving during the write waits for it, then is let in.
  auto adder = std::async(std::launch::async, [&] { rec->add_data("late"); });
  try {
    writer.get();
    FAIL() << "a lasting refusal was reported as success";
  } catch (const fs::filesystem_error& e) {
    EXPECT_EQ(e.code(), std::errc::permission_denied);
  }
  adder.get();
  const std::string out = testing::internal::GetCapturedStdout();

  // Retried every 0.3 s for the bound, then handled as any failed write.
  const int attempts = rec->calls;
  // One attempt less than bound divided by interval is accepted, since each pause may overrun a
  // little. If the bound were 3 s with pauses of 0.3 s, at least 9 attempts would be needed.
  EXPECT_GE(attempts, static_cast<int>(recorder::OriginalRecorder::permission_retry_seconds /
                                       recorder::OriginalRecorder::permission_retry_interval) -
                          1);
  // The number of retry messages depends on timing, so only the end of the output is compared.
  EXPECT_THAT(out, testing::EndsWith("重试。\n保存失败的数据已保存到failed_data.txt。\n"));
  // "late" is missing here because the cache was saved before the waiting adder was let in. The
  // next line shows that the failed items stayed cached, ahead of the new one.
  EXPECT_EQ(read_file("failed_data.txt"), "['a', 'b']\n");
  EXPECT_EQ(rec->data(), (std::vector<std::string>{"a", "b", "late"}));
  EXPECT_EQ(rec->_data_count(), 3);

  // The destructor's last write meets the same refusal and still returns.
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  rec.reset();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            target.string() +
                " 写入文件失败：filesystem error: the file is locked: Permission denied [" +
                target.string() + "]\n");
  // The file is appended to. Items that fail twice are saved twice, the second time together with
  // what was added in between.
  EXPECT_EQ(read_file("failed_data.txt"), "['a', 'b']\n['a', 'b', 'late']\n");
}

TEST_F(RecorderBase, OtherErrorsSaveTheCacheAndReachTheCaller) {
  auto rec = ScriptedRecorder::create(target, 0);
  rec->set().show_msg(false);
  rec->other_failure = true;
  rec->add_data("x");
  rec->add_data("y, z");
  testing::internal::CaptureStdout();
  EXPECT_THROW(rec->record(), std::runtime_error);
  EXPECT_THROW(rec->record(), std::runtime_error);
  // The notice comes whatever show_msg says; the start and end notices do not.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "保存失败的数据已保存到failed_data.txt。\n保存失败的数据已保存到failed_data.txt。\n");
  // One line for each failed call, with the same items, because a failed write does not empty the
  // cache.
  EXPECT_EQ(read_file("failed_data.txt"), "['x', 'y, z']\n['x', 'y, z']\n");
  EXPECT_EQ(rec->data().size(), 2u);
  EXPECT_EQ(rec->_data_count(), 2);

  // Adding is not held up, and the next write takes the same items again.
  rec->add_data("w");
  rec->other_failure = false;
  rec->record();
  EXPECT_EQ(read_file(target), "x\ny, z\nw\n");
  EXPECT_EQ(rec->_data_count(), 0);
}

TEST_F(RecorderBase, TheDestructorWritesAndReportsItsErrorOnStandardError) {
  {
    // record() is not called in this block; leaving it destroys the recorder, and that alone must
    // write the item.
    auto rec = ScriptedRecorder::create(target);
    rec->set().show_msg(false);
    rec->add_data("kept");
  }
  EXPECT_EQ(read_file(target), "kept\n");

  auto rec = ScriptedRecorder::create(target);
  rec->set().show_msg(false);
  rec->other_failure = true;
  rec->add_data("lost?");
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  // A destructor cannot pass the error on to a caller, so standard error is where it has to
  // appear.
  rec.reset();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), target.string() + " 写入文件失败：disk full\n");
  EXPECT_EQ(read_file("failed_data.txt"), "['lost?']\n");
}

// Holds the writer of `rec` inside its write until `release()`.
class WriteGate {
 public:
  // The hook keeps a pointer to this gate, so no write may run it after the gate is gone.
  explicit WriteGate(ScriptedRecorder& rec) {
    rec.inside_write = [this] {
      std::unique_lock lock(m_);
      // Announced before the wait, so wait_inside() returns only once a write has really begun.
      // Both conditions are flags, so a notification that comes before its waiter is not lost.
      inside_ = true;
      cv_.notify_all();
      cv_.wait(lock, [&] { return open_; });
    };
  }
  void wait_inside() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return inside_; });
  }
  void release() {
    {
      std::lock_guard lock(m_);
      open_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  // open_ is not set back, so after release() later writes pass straight through.
  bool inside_ = false, open_ = false;
};

TEST_F(RecorderBase, AddersWaitForAWriteAndEnterTheCacheAfterIt) {
  auto rec = ScriptedRecorder::create(target, 0);
  rec->set().show_msg(false);
  WriteGate gate(*rec);
  rec->add_data("first");
  auto writer = std::async(std::launch::async, [&] { rec->record(); });
  gate.wait_inside();
  auto adder = std::async(std::launch::async, [&] { rec->add_data("second"); });
  // Running into the timeout is the expected result: the adder is still held back after 200 ms.
  EXPECT_EQ(adder.wait_for(200ms), std::future_status::timeout);
  gate.release();
  writer.get();
  adder.get();
  // The write took exactly what was cached when it began.
  EXPECT_EQ(read_file(target), "first\n");
  EXPECT_EQ(rec->data(), std::vector<std::string>{"second"});
  EXPECT_EQ(rec->_data_count(), 1);
  // The gate is declared after rec and so destroyed before it. "second" is still cached and will
  // be written by the destructor, which would otherwise call into a dead gate.
  rec->inside_write = nullptr;
}

TEST_F(RecorderBase, AWriterThatFindsTheCacheTakenWritesNoEmptyBatch) {
  auto rec = ScriptedRecorder::create(target, 0);
  rec->set().show_msg(false);
  WriteGate gate(*rec);
  rec->add_data("only");
  auto writer = std::async(std::launch::async, [&] { rec->record(); });
  gate.wait_inside();
  // Sees a full cache, then waits for the write lock while the first write runs.
  auto second = std::async(std::launch::async, [&] { return rec->record(); });
  // Gives the second call time to see the full cache and reach the lock. If it started after the
  // first write, the test would pass without covering the wait.
  std::this_thread::sleep_for(100ms);
  gate.release();
  writer.get();
  EXPECT_EQ(second.get(), target.string());
  // The second call looks at the cache again once it holds the lock, finds it empty and returns
  // the path without writing.
  EXPECT_EQ(rec->calls, 1);
  EXPECT_EQ(rec->empty_batches, 0);
  EXPECT_EQ(read_file(target), "only\n");
  rec->inside_write = nullptr;
}

TEST_F(RecorderBase, AutomaticBackupsCopyBeforeWritesThreeAndFive) {
  auto rec = ScriptedRecorder::create(target, 0);
  rec->set().show_msg(false).auto_backup({.interval = 2});
  std::vector<std::string> contents;
  for (int write = 1; write <= 5; ++write) {
    rec->add_data(std::to_string(write));
    rec->record();
    std::vector<fs::path> copies;
    if (fs::exists("backup"))
      for (const auto& e : fs::directory_iterator("backup")) copies.push_back(e.path());
    // After writes 1 to 5 the folder holds 0, 0, 1, 1 and 2 copies.
    const std::size_t expected = write < 3 ? 0 : write < 5 ? 1 : 2;
    ASSERT_EQ(copies.size(), expected) << "after write " << write;
  }
  std::vector<std::string> names, copied;
  for (const auto& e : fs::directory_iterator("backup")) {
    names.push_back(e.path().filename().string());
    copied.push_back(read_file(e.path()));
  }
  // Directory iteration has no fixed order. Each copy holds the target as it was before the write
  // that triggered it, so the first ends at 2 and the second at 4.
  std::sort(copied.begin(), copied.end());
  EXPECT_EQ(copied, (std::vector<std::string>{"1\n2\n", "1\n2\n3\n4\n"}));
  for (const auto& name : names) {
    // data_ + 14 digits (+ "_1" when both fell in one second) + .csv
    ASSERT_GE(name.size(), 23u) << name;
    EXPECT_EQ(name.substr(0, 5), "data_") << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".csv") << name;
    const std::string stamp = name.substr(5, 14);
    EXPECT_TRUE(std::all_of(stamp.begin(), stamp.end(), ::isdigit)) << name;
    // The prefix, the digits and the suffix take 5 + 14 + 4 = 23 characters, so a name of 25
    // leaves two for "_1". The size check above keeps this subtraction from wrapping round.
    const std::string rest = name.substr(19, name.size() - 23);
    EXPECT_TRUE(rest.empty() || rest == "_1") << name;
  }
  // This is not the number of copies, which is 2 by now; only write 5 has come since the last one.
  EXPECT_EQ(rec->_backup_times(), 1);
}

TEST_F(RecorderBase, BackupNamesAndTheExistenceMark) {
  auto rec = ScriptedRecorder::create(target, 0);
  rec->set().show_msg(false);
  rec->backup();  // the recorder has not made its file yet
  EXPECT_FALSE(fs::exists("backup"));

  rec->add_data("v");
  rec->record();
  rec->backup("b", "x");
  rec->backup("b", "y.csv");
  rec->backup("b");
  rec->backup("b", "a:b");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator("b")) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  // "x" took the target's suffix, "y.csv" kept its own, the call without a name used the target's,
  // and the colon became its full-width form.
  EXPECT_EQ(names, (std::vector<std::string>{"a：b.csv", "data.csv", "x.csv", "y.csv"}));
  EXPECT_EQ(read_file("b/x.csv"), "v\n");

  // New names off: every automatic copy is the target's name, replaced.
  rec->set().auto_backup({.interval = 1, .path = "same", .new_name = false});
  for (int i = 0; i < 3; ++i) {
    rec->add_data("w");
    rec->record();
  }
  EXPECT_EQ(std::distance(fs::directory_iterator("same"), fs::directory_iterator()), 1);
  // The target itself has three w lines by now; the copy shows it as it was before the last write.
  EXPECT_EQ(read_file("same/data.csv"), "v\nw\nw\n");
}

TEST_F(RecorderBase, SettersCheckAndChain) {
  auto rec = ScriptedRecorder::create();
  EXPECT_EQ(rec->cache_size(), 1000);
  EXPECT_FALSE(rec->path());
  EXPECT_FALSE(rec->type());
  EXPECT_TRUE(rec->show_msg());
  EXPECT_EQ(&rec->set(), &rec->set());
  EXPECT_EQ(&rec->set().cache_size(true).show_msg(false), &rec->set());
  EXPECT_EQ(rec->cache_size(), 1);
  try {
    rec->set().cache_size(-1);
    FAIL();
  } catch (const common::TypeError& e) {
    EXPECT_STREQ(e.what(), "cache_size值只能是int，且必须>=0");
  }
  // The refused value has left the earlier setting in place.
  EXPECT_EQ(rec->cache_size(), 1);

  // No path yet: nothing to write and nowhere to cache.
  EXPECT_EQ(rec->record(), std::nullopt);
  EXPECT_THROW(rec->add_data("x"), std::runtime_error);

  // A bare name stays bare; only the last name is cleaned.
  rec->set().path("x?.txt");
  EXPECT_EQ(rec->path(), "x？.txt");
  rec->set().path("a:b/c?.txt");
  EXPECT_EQ(rec->path(), "a:b/c？.txt");

  // record() on an empty cache makes nothing; a missing folder is made.
  rec->set().path(work.path() / "out" / "data.csv");
  EXPECT_EQ(rec->record(), (work.path() / "out" / "data.csv").string());
  EXPECT_FALSE(fs::exists(work.path() / "out"));
  rec->add_data("1");  // cache size 1: written at once
  EXPECT_EQ(read_file(work.path() / "out" / "data.csv"), "1\n");
}

TEST_F(RecorderBase, APathSwitchWritesTheOldCacheAndForgetsTheFile) {
  auto rec = ScriptedRecorder::create(target, 0);
  rec->set().show_msg(false);
  rec->add_data("old");
  EXPECT_FALSE(rec->_file_exists());
  // Setting a path writes the cache first, so no record() is needed for "old" to reach the first
  // file.
  rec->set().path(work.path() / "next.csv");
  EXPECT_EQ(read_file(target), "old\n");
  // The mark belongs to the current path, and next.csv has not been written yet.
  EXPECT_FALSE(rec->_file_exists());
  EXPECT_EQ(rec->_data_count(), 0);

  // A failing write of the old cache keeps the old path.
  rec->add_data("again");
  rec->other_failure = true;
  testing::internal::CaptureStdout();
  EXPECT_THROW(rec->set().path(work.path() / "third.csv"), std::runtime_error);
  testing::internal::GetCapturedStdout();
  // The write comes before the switch, so its exception leaves the path as it was and "again"
  // still bound for next.csv.
  EXPECT_EQ(rec->path(), (work.path() / "next.csv").string());
  // Lets the destructor write the item that is still cached instead of reporting another failure.
  rec->other_failure = false;
}

}  // namespace
