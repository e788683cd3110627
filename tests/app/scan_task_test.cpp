#include "app/scan_task.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace reelharbor {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// One scripted pass answer: no packet, a packet with this body, or a packet
// whose body cannot be read.
struct Answer {
  enum Kind { none, body, unreadable } kind = none;
  Json value;
  static Answer nothing() { return {}; }
  static Answer with(Json value) { return {body, std::move(value)}; }
  static Answer broken() { return {unreadable, {}}; }
};

Json work(int id) { return Json{{"aweme_id", std::to_string(id)}, {"create_time", id}}; }
Json batch(std::initializer_list<Json> works) {
  Json list = Json::array();
  for (const Json& w : works) list.push_back(w);
  Json body = Json::object();
  body["aweme_list"] = list;
  return body;
}

// Records every call, answers waits from a script (then with nothing), and
// throws from the step named in `fail_in`.
class ScriptedScanner : public AuthorScanner {
 public:
  std::deque<Answer> answers;
  std::string fail_in;  // "open", "listen", "navigate", "scroll", "wait", "close"
  std::vector<std::string>* trace = nullptr;
  BrowserSetup setup;
  int closes = 0;

  void open_page(const BrowserSetup& s) override {
    step("open");
    setup = s;
  }
  void start_listening(const std::string& fragment) override { step("listen " + fragment); }
  void navigate(const std::string& url) override { step("navigate " + url); }
  void scroll_to_bottom() override { step("scroll"); }
  std::unique_ptr<CapturedPacket> wait_for_packet(double timeout) override {
    step("wait " + std::to_string(static_cast<int>(timeout)));
    if (answers.empty()) return nullptr;
    Answer answer = std::move(answers.front());
    answers.pop_front();
    if (answer.kind == Answer::none) return nullptr;
    return std::make_unique<Packet>(std::move(answer));
  }
  void close_tab() override {
    ++closes;
    step("close");
    if (closes > 1) throw std::runtime_error("the tab is closed");
  }

 private:
  struct Packet : CapturedPacket {
    explicit Packet(Answer a) : answer(std::move(a)) {}
    Json body() override {
      if (answer.kind == Answer::unreadable) throw std::runtime_error("no body");
      return answer.value;
    }
    Answer answer;
  };

  void step(const std::string& what) {
    trace->push_back(what);
    if (what.rfind(fail_in, 0) == 0 && !fail_in.empty()) throw std::runtime_error(what + " failed");
  }
};

class CollectWorks : public ::testing::Test {
 protected:
  std::vector<std::string> trace;
  ScriptedScanner scanner;
  LogFn log = [this](const std::string& line) { trace.push_back("log " + line); };
  PauseFn pause = [this](double s) { trace.push_back("pause " + std::to_string(int(s))); };

  void SetUp() override { scanner.trace = &trace; }

  std::vector<std::string> logs() const {
    std::vector<std::string> lines;
    for (const auto& t : trace)
      if (t.rfind("log ", 0) == 0) lines.push_back(t.substr(4));
    return lines;
  }
  std::vector<std::string> ids(const std::vector<Json>& works) const {
    std::vector<std::string> out;
    for (const auto& w : works) out.push_back(w.value("aweme_id", std::string("-")));
    return out;
  }
};

TEST_F(CollectWorks, KeepsNewWorksAcrossBatchesAndSkipsABatchRestAfterARecordWithoutId) {
  scanner.answers = {
      Answer::with(batch({work(1), work(2), work(1)})),
      Answer::with(batch({work(2), work(3), Json{{"desc", "no id"}}, work(4)})),
      Answer::with(batch({work(4), work(5)})),
  };
  const auto works = collect_works(scanner, 10, log, pause);
  EXPECT_THAT(ids(works), ElementsAre("1", "2", "3", "4", "5"));

  std::vector<std::string> expected = {"log 正在扫描作品列表 (请不要关闭弹出的浏览器)...",
                                       "scroll",
                                       "wait 2",
                                       "log 已获取作品信息: 2/10",
                                       "scroll",
                                       "wait 2",
                                       "log 已获取作品信息: 3/10",
                                       "scroll",
                                       "wait 2",
                                       "log 已获取作品信息: 5/10"};
  for (int i = 0; i < 9; ++i) {
    expected.insert(expected.end(), {"scroll", "wait 2", "log 已获取作品信息: 5/10", "pause 1"});
  }
  expected.push_back("log 未检测到新数据，可能已到底部。");
  EXPECT_THAT(trace, ElementsAreArray(expected));
}

TEST_F(CollectWorks, StopsAsSoonAsTheCountIsReachedAndKeepsTheWholeBatch) {
  Json many = Json::array();
  for (int i = 1; i <= 18; ++i) many.push_back(work(i));
  scanner.answers = {Answer::with(Json{{"aweme_list", many}})};
  const auto works = collect_works(scanner, 1, log, pause);
  EXPECT_EQ(works.size(), 18u);
  EXPECT_THAT(logs(),
              ElementsAre("正在扫描作品列表 (请不要关闭弹出的浏览器)...", "已获取作品信息: 18/1"));
}

TEST_F(CollectWorks, AWorkBreaksARunOfEmptyPassesAndTheNinthOfTheNextRunStops) {
  for (int i = 0; i < 8; ++i) scanner.answers.push_back(Answer::nothing());
  scanner.answers.push_back(Answer::with(batch({work(7)})));
  const auto works = collect_works(scanner, 5, log, pause);
  ASSERT_EQ(works.size(), 1u);
  const auto lines = logs();
  // The start line, 8 + 1 + 9 count lines, the stop line.
  ASSERT_EQ(lines.size(), 1u + 18u + 1u);
  EXPECT_EQ(lines[9], "已获取作品信息: 1/5");
  EXPECT_EQ(lines.back(), "未检测到新数据，可能已到底部。");
  EXPECT_EQ(std::count(trace.begin(), trace.end(), "pause 1"), 17);
}

TEST_F(CollectWorks, UnusableResponsesBringNothing) {
  const Answer unusable[] = {
      Answer::with("just text"),
      Answer::with(Json::array({work(1)})),
      Answer::with(Json::object()),
      Answer::with(Json{{"status_code", 0}}),
      Answer::with(Json{{"aweme_list", nullptr}}),
      Answer::with(Json{{"aweme_list", Json::array()}}),
      Answer::with(Json{{"aweme_list", "not a list"}}),
      Answer::with(nullptr),
      Answer::broken(),
  };
  for (const auto& answer : unusable) scanner.answers.push_back(answer);
  const auto works = collect_works(scanner, 3, log, pause);
  EXPECT_TRUE(works.empty());
  const auto lines = logs();
  ASSERT_EQ(lines.size(), 11u);
  for (std::size_t i = 1; i < 10; ++i) EXPECT_EQ(lines[i], "已获取作品信息: 0/3");
}

TEST_F(CollectWorks, IdsCompareAsJsonValues) {
  scanner.answers = {
      Answer::with(
          batch({Json{{"aweme_id", 7}}, Json{{"aweme_id", "7"}}, Json{{"aweme_id", 7.0}}})),
  };
  const auto works = collect_works(scanner, 2, log, pause);
  ASSERT_EQ(works.size(), 2u);  // 7 and "7" differ; 7.0 equals 7
  EXPECT_EQ(works[1]["aweme_id"], "7");
}

TEST_F(CollectWorks, TheFirstRecordIsTakenWithoutReadingItsId) {
  scanner.answers = {Answer::with(batch({Json{{"desc", "no id"}}}))};
  const auto works = collect_works(scanner, 1, log, pause);
  ASSERT_EQ(works.size(), 1u);
  EXPECT_EQ(works[0]["desc"], "no id");
}

class ScanTask : public CollectWorks {
 protected:
  std::optional<std::vector<Json>> handed_over;
  std::string fail_download;

  void run() {
    run_scan_task(scanner, BrowserSetup{"/opt/edge", {"--no-sandbox"}},
                  TaskInputs{"https://author", 2, "/save"}, log, pause,
                  [this](std::vector<Json> works) {
                    trace.push_back("download " + std::to_string(works.size()));
                    if (!fail_download.empty()) throw std::runtime_error(fail_download);
                    handed_over = std::move(works);
                  });
  }
};

TEST_F(ScanTask, ListensBeforeOpeningThePageAndClosesTheTabBeforeDownloading) {
  scanner.answers = {Answer::with(batch({work(1), work(2), work(3)}))};
  run();
  EXPECT_THAT(trace, ElementsAre("log 正在启动 Edge 浏览器 (/opt/edge)...", "open",
                                 "listen aweme/v1/web/aweme/post", "log 正在访问: https://author",
                                 "navigate https://author",
                                 "log 正在扫描作品列表 (请不要关闭弹出的浏览器)...", "scroll",
                                 "wait 2", "log 已获取作品信息: 3/2",
                                 "log 扫描完成，共获取 3 个作品。", "close", "download 3"));
  EXPECT_EQ(scanner.setup.browser_path, "/opt/edge");
  EXPECT_THAT(scanner.setup.arguments, ElementsAre("--no-sandbox"));
  ASSERT_TRUE(handed_over);
  EXPECT_EQ(handed_over->size(), 3u);
}

TEST_F(ScanTask, AFatalErrorIsLoggedAndTheTabClosedAgainOnlyWhenAPageWasMade) {
  struct Case {
    const char* fail_in;
    const char* fail_download;
    int closes;
    const char* fatal_line;
  };
  const Case cases[] = {
      {"open", "", 0, "发生严重错误: open failed"},
      {"listen", "", 1, "发生严重错误: listen aweme/v1/web/aweme/post failed"},
      {"scroll", "", 1, "发生严重错误: scroll failed"},
      {"wait", "", 1, "发生严重错误: wait 2 failed"},
      {"close", "", 2, "发生严重错误: close failed"},
      {"", "disk gone", 2, "发生严重错误: disk gone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fail_in);
    trace.clear();
    scanner.closes = 0;
    scanner.fail_in = c.fail_in;
    fail_download = c.fail_download;
    scanner.answers = {Answer::with(batch({work(1), work(2)}))};
    run();
    const auto lines = logs();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.fatal_line);
    EXPECT_EQ(scanner.closes, c.closes);
    EXPECT_FALSE(handed_over);
  }
}

}  // namespace
}  // namespace reelharbor
