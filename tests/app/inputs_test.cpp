#include "app/inputs.h"

#include <gtest/gtest.h>

#include <variant>

#include "tests/support/work_dir.h"

namespace reelharbor {
namespace {

struct Case {
  const char* name;
  const char* url;
  const char* count;
  const char* folder;
  bool browser_present;
  // Expected: the box text, or (when empty) the inputs handed to the task.
  const char* box;
  const char* target_url;
  std::uint64_t target_count;
  const char* save_root;
};

const char* const kLinkBox = "请输入主页链接";
const char* const kCountBox = "请输入正确的数量";
const char* const kFolderBox = "请选择保存路径";
const char* const kBrowserBox = "browser";

const Case kCases[] = {
    {"all empty: only the link is reported", "", "", "", false, kLinkBox, "", 0, ""},
    {"link of blanks counts as empty", " \t\u3000", "10", "/f", true, kLinkBox, "", 0, ""},
    {"link and folder trimmed, Unicode blanks too", "\u3000 https://a/b \u00a0", " 5 ",
     "\u2003/save\u3000", true, nullptr, "https://a/b", 5, "/save"},
    {"link is not examined further", "not a link", "1", "x", true, nullptr, "not a link", 1, "x"},
    {"leading zeros", "u", "010", "f", true, nullptr, "u", 10, "f"},
    {"full-width digits", "u", "\uff11\uff10", "f", true, nullptr, "u", 10, "f"},
    {"Arabic-Indic digits", "u", "\u0663", "f", true, nullptr, "u", 3, "f"},
    {"zero", "u", "0", "f", true, kCountBox, "", 0, ""},
    {"zeros", "u", "00", "f", true, kCountBox, "", 0, ""},
    {"empty count", "u", "", "f", true, kCountBox, "", 0, ""},
    {"blank count", "u", "  ", "f", true, kCountBox, "", 0, ""},
    {"minus sign", "u", "-3", "f", true, kCountBox, "", 0, ""},
    {"plus sign", "u", "+3", "f", true, kCountBox, "", 0, ""},
    {"decimal point", "u", "5.0", "f", true, kCountBox, "", 0, ""},
    {"inner blank", "u", "1 0", "f", true, kCountBox, "", 0, ""},
    {"letters", "u", "abc", "f", true, kCountBox, "", 0, ""},
    {"superscript two", "u", "\u00b2", "f", true, kCountBox, "", 0, ""},
    {"circled one", "u", "\u2460", "f", true, kCountBox, "", 0, ""},
    {"too large for 64 bits", "u", "99999999999999999999999", "f", true, kCountBox, "", 0, ""},
    {"full-width, too large", "u",
     "\uff11\uff18\uff14\uff14\uff16\uff17\uff14\uff14\uff10\uff17\uff13"
     "\uff17\uff10\uff19\uff15\uff15\uff11\uff16\uff11\uff16",
     "f", true, kCountBox, "", 0, ""},
    {"the largest 64-bit value stands for any larger one", "u", "18446744073709551615", "f", true,
     kCountBox, "", 0, ""},
    {"just below it", "u", "18446744073709551614", "f", true, nullptr, "u", 18446744073709551614u,
     "f"},
    {"count checked before the folder", "u", "x", "", true, kCountBox, "", 0, ""},
    {"folder empty", "u", "3", "", true, kFolderBox, "", 0, ""},
    {"folder of blanks", "u", "3", " \u3000", true, kFolderBox, "", 0, ""},
    {"folder need not exist", "u", "3", "/no/such/folder", true, nullptr, "u", 3,
     "/no/such/folder"},
    {"browser missing, checked last", "u", "3", "f", false, kBrowserBox, "", 0, ""},
};

TEST(CheckInputs, FirstFailingCheckGivesItsBoxElseTheTrimmedInputs) {
  testing_support::WorkDir dir;
  const auto present = dir.write("browser", "");
  const auto absent = dir.path() / "no-browser";
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto& browser = c.browser_present ? present : absent;
    const auto result = check_inputs(c.url, c.count, c.folder, browser);
    if (c.box) {
      ASSERT_TRUE(std::holds_alternative<MessageBox>(result));
      const auto& box = std::get<MessageBox>(result);
      EXPECT_EQ(box.kind, BoxKind::error);
      EXPECT_EQ(box.title, "错误");
      if (c.box == kBrowserBox) {
        EXPECT_EQ(box.text, "未找到浏览器文件：\n" + absent.string() +
                                "\n\n请确认已安装Edge或修改代码中的路径配置。");
      } else {
        EXPECT_EQ(box.text, c.box);
      }
    } else {
      ASSERT_TRUE(std::holds_alternative<TaskInputs>(result));
      const auto& inputs = std::get<TaskInputs>(result);
      EXPECT_EQ(inputs.target_url, c.target_url);
      EXPECT_EQ(inputs.target_count, c.target_count);
      EXPECT_EQ(inputs.save_root, c.save_root);
    }
  }
}

TEST(CheckInputs, AFolderAtTheBrowserPathCountsAsPresent) {
  testing_support::WorkDir dir;
  EXPECT_TRUE(std::holds_alternative<TaskInputs>(check_inputs("u", "1", "f", dir.path())));
}

TEST(CheckInputs, BusyBoxIsAWarning) {
  const auto box = busy_box();
  EXPECT_EQ(box.kind, BoxKind::warning);
  EXPECT_EQ(box.title, "提示");
  EXPECT_EQ(box.text, "任务正在进行中，请稍候...");
}

}  // namespace
}  // namespace reelharbor
