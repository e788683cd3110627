/*
 * Checks the message texts in Chinese and English, and how error messages are put together from
 * them. The catalogue tests walk through all the keys and compare the two tables, get() turns a
 * key into its text and hands back everything else, and join() combines a main text, labelled
 * details and the version line. The last tests cover the choice of a table, by name or by the
 * locale variables. There is one table object for each language, so that choice is checked by
 * address.
 */
#include "automation/functions/texts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <stdexcept>
#include <string>

#include "common/errors.h"

namespace {

using automation::Details;
using automation::English;
using automation::get_txt_class;
using automation::Texts;
using common::Value;
namespace txt = automation::txt;

// Both helpers return references and not copies, because the tests for get_txt_class compare
// addresses.
const Texts& zh() { return Texts::table(); }
const Texts& en() { return English::table(); }

// Counts "{}" pairs without overlap by searching on two characters after each hit: "Wait for {}
// timeout ({} seconds)." gives 2.
std::size_t placeholders(const std::string& text) {
  std::size_t n = 0;
  for (std::size_t at = text.find("{}"); at != std::string::npos; at = text.find("{}", at + 2)) ++n;
  return n;
}

TEST(Catalogue, HasEveryKeyOnceWithATextInBothLanguages) {
  const auto& keys = Texts::keys();
  // The count is fixed on purpose: a key that is added or removed has to be changed here too.
  EXPECT_EQ(keys.size(), 157u);
  // A set drops repeated keys, so a smaller size than the list means that a key occurs twice.
  const std::set<std::string_view> unique(keys.begin(), keys.end());
  EXPECT_EQ(unique.size(), keys.size());
  for (std::string_view key : keys) {
    SCOPED_TRACE(std::string(key));
    for (char c : key) EXPECT_TRUE((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_');
    // A key without an entry would come back as itself.
    EXPECT_NE(zh().get(key), key);
    EXPECT_NE(en().get(key), key);
    // Equal texts in both languages would point to an entry that was copied and not translated.
    EXPECT_NE(zh().get(key), en().get(key));
  }
  // Pins both ends of the list, so the order of the keys is part of what is checked.
  EXPECT_EQ(keys.front(), txt::VERSION);
  EXPECT_EQ(keys.back(), txt::SKIPPED);
}

TEST(Catalogue, PlaceholdersMatchBetweenLanguagesAndTrailingUnderscores) {
  // A trailing underscore marks a text that needs values. PLUGIN_NEED_FOLDER is the one key here
  // that needs a value without having the underscore.
  const std::set<std::string> expected = {"NEED_LIB_",
                                          "WAITING_FAILED_",
                                          "INCORRECT_VAL_",
                                          "INCORRECT_TYPE_",
                                          "BROWSER_CONNECT_ERR1_",
                                          "BROWSER_IS_HEADLESS_",
                                          "BROWSER_NOT_HEADLESS_",
                                          "UNSUPPORTED_ARG_TYPE_",
                                          "INVALID_XPATH_",
                                          "INVALID_CSS_",
                                          "SET_FAILED_",
                                          "NO_SUCH_KEY_",
                                          "NEED_ARG_",
                                          "STATUS_CODE_",
                                          "TIMEOUT_",
                                          "INCORRECT_SIGN_",
                                          "PLUGIN_NEED_FOLDER",
                                          "ELE_STATE_CHANGED_"};
  std::set<std::string> with_placeholders;
  for (std::string_view key : Texts::keys()) {
    SCOPED_TRACE(std::string(key));
    const std::size_t n = placeholders(zh().get(key));
    // join() fills placeholders in order from the same values whatever the language, so a
    // translation with fewer of them would lose a value and one with more would throw.
    EXPECT_EQ(n, placeholders(en().get(key)));
    if (n > 0) with_placeholders.emplace(key);
    // For the remaining keys the rule works in both directions: an underscore without a
    // placeholder fails as well.
    if (key != txt::PLUGIN_NEED_FOLDER) {
      EXPECT_EQ(n > 0, key.ends_with('_'));
    }
  }
  EXPECT_EQ(with_placeholders, expected);
  EXPECT_EQ(placeholders(en().get(txt::WAITING_FAILED_)), 2u);
  EXPECT_EQ(placeholders(en().get(txt::BROWSER_CONNECT_ERR1_)), 2u);
}

// Texts whose odd details are easy to lose in a transcription.
TEST(Catalogue, KeepsTextsExactlyAsWritten) {
  // Compared letter by letter, oddities included: the English plugin text has a full-width colon,
  // GETDOCUMENTERROR ends without a full stop in English, and the English connection hint has
  // spaces before its line breaks.
  const struct {
    std::string_view key;
    const char* chinese;
    const char* english;
  } cases[] = {
      {txt::TIP, "提示", "Tip"},
      {txt::ALLOW_VAL, "允许值", "Allow Value"},
      {txt::GETDOCUMENTERROR, "获取文档失败。", "Failed to obtain the document. Procedure"},
      {txt::TIMEOUT_, "{}超时（等待{}秒）", "Wait for {} timeout ({} seconds)."},
      {txt::PLUGIN_NEED_FOLDER, "插件需解压为文件夹：{}",
       "The plugin needs to be decompressed into a folder：{}"},
      {txt::INVALID_URL, "无效的url，也许要加上\"http://\"？",
       "Invalid url, maybe add \"http://\"?"},
      {txt::SYMBOL_CONFLICT, "@@和@|不能同时出现在一个定位语句中。",
       "\"@@\" and \"@|\" cannot appear in the same location statement."},
      {txt::NEW_ELE_INFO, "str格式的html文本，或tuple格式(tag, {name: value})。",
       "html text, or tuple format: (tag, {name: value})."},
      {txt::CANNOT_INPUT_FILE, "该输入框无法接管，请改用对<input>元素输入路径的方法设置。",
       "This input field cannot handle. Instead, set the input path to the <input> element."},
      {txt::BROWSER_CONNECT_ERR_INFO,
       "\n1、用户文件夹没有和已打开的浏览器冲突\n2、如为无界面系统，请添加'--headless=new'"
       "启动参数\n3、"
       "如果是Linux系统，尝试添加'--no-sandbox'"
       "启动参数\n可使用ChromiumOptions设置端口和用户文件夹路径。",
       "\n1, the user folder does not conflict with the open browser \n2, if no interface system, "
       "please add '--headless=new' startup parameter \n3, if the system is Linux, try adding "
       "'--no-sandbox' boot parameter \nThe port and user folder paths can be set using "
       "ChromiumOptions."},
      {txt::SKIPPED, "已跳过", "Skipped"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key));
    EXPECT_EQ(zh().get(c.key), c.chinese);
    EXPECT_EQ(en().get(c.key), c.english);
  }
  // Only the beginning is compared, because an address follows it.
  EXPECT_TRUE(en().get(txt::FEEDBACK)
                  .starts_with("This error may mean that there is a bug in the program, please "
                               "inform the author of the "
                               "error message and how to reproduce it, thank you.\nReport url: "));
  EXPECT_TRUE(zh().get(txt::FEEDBACK)
                  .starts_with("出现这个错误可能意味着程序有bug，请把错误信息和重现方法告知作者，谢"
                               "谢。\n报告网站: "));
}

TEST(TextsGet, AnswersKeysAndReturnsEverythingElse) {
  // Lookup is exact, with regard to case and spaces: "tip" and " TIP" come back unchanged. So does
  // a name that merely looks like a key, and a value that isn't a string, such as 5 or a list,
  // even when the list contains a key.
  const struct {
    const Texts& table;
    Value item;
    Value expected;
  } cases[] = {
      {en(), "TIP", "Tip"},
      {zh(), "TIP", "提示"},
      {en(), "Tip", "Tip"},
      {en(), "tip", "tip"},
      {en(), "", ""},
      {en(), "12_3", "12_3"},
      {en(), "NOT_A_KEY", "NOT_A_KEY"},
      {en(), "UNKNOWNERROR", "UNKNOWNERROR"},
      {en(), " TIP", " TIP"},
      {en(), 5, 5},
      {en(), Value(), Value()},
      {en(), Value::list({"TIP"}), Value::list({"TIP"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(common::repr(c.item));
    EXPECT_EQ(c.table.get(c.item), c.expected);
  }
  // A std::string and one of the key constants must give the same kind of answer as the Value used
  // in the table above.
  EXPECT_EQ(en().get(std::string("VERSION")), "Version");
  EXPECT_EQ(en().get(txt::ALL_TABS), "All Tabs");
}

TEST(TextsJoin, ComposesMainTextDetailsAndVersionLine) {
  // Kept in one place, since each expected text below contains it.
  const std::string v = "4.1.1.2";
  // No main text and an empty one differ: the first gives no line, the second an empty line. The
  // first value is always used as a format, even alone, so "{{b}}" becomes {b}, while surplus
  // values are dropped. The version goes last unless the details name VERSION; then it keeps that
  // place, but the value "old" is replaced by the real one. Detail names pass through get(), so
  // ARGS becomes Arguments and an unknown url stays as it is. Detail values aren't formatted, so
  // their braces survive.
  const struct {
    const char* name;
    const Texts& table;
    std::vector<Value> args;
    Details kwargs;
    std::string expected;
  } cases[] = {
      {"nothing", en(), {}, {}, "\nVersion: " + v},
      {"nothing in Chinese", zh(), {}, {}, "\n版本: " + v},
      {"empty main text", en(), {""}, {}, "\n\nVersion: " + v},
      {"main text only", en(), {"Done."}, {}, "\nDone.\nVersion: " + v},
      {"placeholder example",
       en(),
       {en().get(txt::INCORRECT_VAL_), "timeout"},
       {{"ALLOW_VAL", 5}},
       "\nThe timeout parameter value is incorrect.\nAllow Value: 5\nVersion: " + v},
      {"placeholder example in Chinese",
       zh(),
       {zh().get(txt::INCORRECT_VAL_), "timeout"},
       {{"ALLOW_VAL", 5}},
       "\ntimeout参数值错误。\n允许值: 5\n版本: " + v},
      {"values beyond the placeholders",
       en(),
       {en().get(txt::WAITING_FAILED_), "new tab", 3, "ignored"},
       {},
       "\nWait for new tab failed (3 seconds).\nVersion: " + v},
      {"first value formatted alone", en(), {"a {{b}} c"}, {}, "\na {b} c\nVersion: " + v},
      {"escaped braces around a placeholder", en(), {"{{{}}}", 1}, {}, "\n{1}\nVersion: " + v},
      {"given version keeps its place",
       en(),
       {"m"},
       {{"VERSION", "old"}, {"TIP", "t"}},
       "\nm\nVersion: " + v + "\nTip: t"},
      {"names that are no keys shown as they are",
       en(),
       {"m"},
       {{"url", "http://a/"}, {"JS", "1+1"}, {"Tip", 1}},
       "\nm\nurl: http://a/\nJS: 1+1\nTip: 1\nVersion: " + v},
      {"values in their text forms",
       en(),
       {"{} {} {} {}", 2.5, 10.0, true, Value()},
       {{"ARGS", Value::dict({{"url", "x"}, {"_timeout", 30}})},
        {"VALUE", Value::list({1, "a"})},
        {"INFO", "line"}},
       "\n2.5 10.0 True None\nArguments: {'url': 'x', '_timeout': 30}\nValue: [1, 'a']\n"
       "Information: line\nVersion: " +
           v},
      {"a detail value's braces untouched",
       en(),
       {"m"},
       {{"TIP", en().get(txt::NEW_ELE_INFO)}},
       "\nm\nTip: html text, or tuple format: (tag, {name: value}).\nVersion: " + v},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.table.join(c.args, c.kwargs), c.expected);
  }
}

TEST(TextsJoin, RefusesMainTextsItCannotFormat) {
  // The main text has to be a string; a number isn't converted.
  EXPECT_THROW(en().join({5}), common::TypeError);
  // This text has two placeholders and only one value is given. Too few values are an error,
  // whereas too many are ignored.
  EXPECT_THROW(en().join({en().get(txt::WAITING_FAILED_), "x"}), std::invalid_argument);
  // Only empty braces are placeholders, so a numbered one is refused even though a value for it is
  // there.
  EXPECT_THROW(en().join({"{0}", 1}), std::invalid_argument);
  // A single brace must be doubled to stand for itself. The next line checks the closing one.
  EXPECT_THROW(en().join({"a { b"}), std::invalid_argument);
  EXPECT_THROW(en().join({"a } b"}), std::invalid_argument);
}

TEST(GetTxtClass, AcceptsTheThreeNamesInAnyCase) {
  const struct {
    const char* code;
    const Texts* table;
  } cases[] = {
      {"en", &en()},    {"EN", &en()},    {"En", &en()}, {"zh_cn", &zh()},
      {"ZH_CN", &zh()}, {"Zh_Cn", &zh()}, {"cn", &zh()}, {"CN", &zh()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // Compares addresses, so an equal copy of the table wouldn't pass.
    EXPECT_EQ(&get_txt_class(c.code), c.table);
  }
}

TEST(GetTxtClass, RefusesOtherNamesNamingTheAcceptedOnes) {
  // Names from a locale, such as "en_US", aren't accepted here, although the same text in LANG
  // selects English.
  for (const char* code : {"english", "chinese", "zh", "", "fr", "en_US"}) {
    SCOPED_TRACE(code);
    try {
      get_txt_class(code);
      // Reached only if the call returns, which means that a wrong name was taken.
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      const std::string message = e.what();
      EXPECT_TRUE(message.starts_with("lang must be one of ")) << message;
      const auto zh_cn = message.find("zh_cn");
      // The search starts five characters on, behind "zh_cn", because that name itself ends in
      // "cn" and would otherwise be found again. Each search begins where the one before ended, so
      // the order of the names is checked too.
      const auto cn = message.find("cn", zh_cn + 5);
      const auto en_at = message.find("en", cn);
      EXPECT_NE(zh_cn, std::string::npos);
      EXPECT_NE(cn, std::string::npos);
      EXPECT_NE(en_at, std::string::npos);
    }
  }
}

// The locale variables are process state: each case sets all three.
class LocaleChoice : public ::testing::Test {
 protected:
  // A null value removes the variable, while an empty string sets it to nothing. The cases below
  // need both.
  static void set(const char* name, const char* value) {
    if (value == nullptr) {
      unsetenv(name);
    } else {
      setenv(name, value, 1);
    }
  }
};

TEST_F(LocaleChoice, FollowsLcAllThenLcCtypeThenLang) {
  // The first variable that is set and not empty decides alone: an empty LC_ALL is passed over,
  // but "C" counts as a value and gives Chinese even with English in the other two. Only an
  // English locale selects English; an unknown one, or none at all, falls back to Chinese.
  const struct {
    const char* lc_all;
    const char* lc_ctype;
    const char* lang;
    const Texts* table;
  } cases[] = {
      {nullptr, nullptr, "en_US.UTF-8", &en()},
      {nullptr, nullptr, "zh_CN.UTF-8", &zh()},
      {nullptr, nullptr, "zh_TW", &zh()},
      {nullptr, nullptr, "fr_FR.UTF-8", &zh()},
      {nullptr, nullptr, "de_DE@euro", &zh()},
      {nullptr, nullptr, nullptr, &zh()},
      {nullptr, nullptr, "C", &zh()},
      {nullptr, nullptr, "C.UTF-8", &zh()},
      {nullptr, nullptr, "POSIX", &zh()},
      {nullptr, nullptr, "English_United States.1252", &en()},
      {nullptr, nullptr, "Chinese (Simplified)_China.936", &zh()},
      {nullptr, nullptr, "English_Chinese", &zh()},  // the Chinese rule is tested first
      {"en_GB.UTF-8", "zh_CN.UTF-8", "zh_CN.UTF-8", &en()},
      {"", "en_US.UTF-8", "zh_CN.UTF-8", &en()},
      {nullptr, "zh_CN.UTF-8", "en_US.UTF-8", &zh()},
      {nullptr, "", "en_US", &en()},
      {"C", "en_US.UTF-8", "en_US.UTF-8", &zh()},
  };
  for (const auto& c : cases) {
    // The dash stands in for an unset variable, because a std::string must not be built from a
    // null pointer.
    SCOPED_TRACE(std::string(c.lc_all ? c.lc_all : "-") + " / " + (c.lc_ctype ? c.lc_ctype : "-") +
                 " / " + (c.lang ? c.lang : "-"));
    set("LC_ALL", c.lc_all);
    set("LC_CTYPE", c.lc_ctype);
    set("LANG", c.lang);
    // The variables are read again on each call; a remembered choice would fail as soon as the
    // expected table changes.
    EXPECT_EQ(&get_txt_class(), c.table);
    EXPECT_EQ(&get_txt_class(std::nullopt), c.table);
  }
}

}  // namespace
