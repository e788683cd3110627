// The key table, the key-event parameters and the typing entry point, without
// a browser: the commands go to a recording target.
#include "automation/units/keys.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "automation/base/page_script.h"
#include "automation/errors.h"
#include "common/json.h"

namespace {

using namespace automation;

// Plays the operating system for one test and gives the real name back.
class PlatformAs {
 public:
  explicit PlatformAs(std::string_view name) : saved_(platform_name()) { _set_platform_name(name); }
  ~PlatformAs() { _set_platform_name(saved_); }

 private:
  std::string saved_;
};

// Records every command; answers each with an empty result, or while
// `dialog` is set, as a tab with an open dialog does.
class RecordingTarget : public ScriptTarget {
 public:
  struct Sent {
    std::string cmd;
    Json args;
    bool tolerates_dialog;
  };
  std::vector<Sent> sent;
  bool dialog = false;

  std::optional<std::string> _root_id() const override { return std::nullopt; }
  bool _has_alert() const override { return dialog; }
  Json _run_cdp(std::string_view cmd, Json args, const Ignore& ignore) override {
    bool tolerates = ignore && ignore(AlertExistsError());
    sent.push_back({std::string(cmd), args, tolerates});
    if (dialog) {
      if (tolerates) return Json();
      throw AlertExistsError();
    }
    return Json::object();
  }
  JsResult _node_result(const Json&) override { return {}; }
  Json _run_raw(std::string_view, Json) override { return Json::object(); }
  double _script_timeout() const override { return 1; }
  void _wait_doc_loaded() override {}
};

std::string cp(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

TEST(KeysTest, ConstantsSitAtTheirCodePointsAndAliasesShareThem) {
  const std::pair<std::string_view, char32_t> rows[] = {
      {Keys::NULL_, 0xE000},   {Keys::CANCEL, 0xE001},   {Keys::BACKSPACE, 0xE003},
      {Keys::ENTER, 0xE007},   {Keys::CONTROL, 0xE009},  {Keys::CTRL, 0xE009},
      {Keys::ALT, 0xE00A},     {Keys::DELETE, 0xE017},   {Keys::DEL, 0xE017},
      {Keys::EQUALS, 0xE019},  {Keys::NUMPAD0, 0xE01A},  {Keys::NUMPAD9, 0xE023},
      {Keys::ADD, 0xE025},     {Keys::SUBTRACT, 0xE027}, {Keys::DIVIDE, 0xE029},
      {Keys::F1, 0xE031},      {Keys::F12, 0xE03C},      {Keys::META, 0xE03D},
      {Keys::COMMAND, 0xE03D},
  };
  for (const auto& [key, point] : rows) EXPECT_EQ(key, cp(point)) << static_cast<int>(point);
  // No constant at U+E026.
  EXPECT_FALSE(keyDefinitions().count(0xE026));
  EXPECT_EQ(keyDefinitions().size(), 151u);
}

TEST(KeysTest, ControlOrCommandFollowsThePlatformName) {
  const std::pair<const char*, std::string_view> rows[] = {{"darwin", Keys::META},
                                                           {"macos", Keys::META},
                                                           {"windows", Keys::CONTROL},
                                                           {"linux", Keys::CONTROL}};
  for (const auto& [name, key] : rows) {
    PlatformAs platform(name);
    EXPECT_EQ(std::string_view(Keys::CTRL_COMM), key) << name;
    EXPECT_EQ(Keys::CTRL_A.first(), key) << name;
    EXPECT_EQ(Keys::CTRL_V.second(), "v");
    EXPECT_EQ(key_member("CTRL_COMM")->text(), key) << name;
  }
}

TEST(KeysTest, MembersAreFoundByTheirNames) {
  EXPECT_EQ(key_member("ENTER")->text(), Keys::ENTER);
  EXPECT_EQ(key_member("CTRL")->text(), Keys::CONTROL);
  EXPECT_EQ(key_member("NULL")->text(), Keys::NULL_);
  EXPECT_EQ(key_member("PAGE_DOWN")->text(), Keys::PAGE_DOWN);
  EXPECT_EQ(key_member("F11")->text(), Keys::F11);
  auto pair = key_member("CTRL_Z");
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->kind(), KeyItem::Kind::pair);
  EXPECT_EQ(pair->parts()[1], "z");
  EXPECT_FALSE(key_member("enter"));
  EXPECT_FALSE(key_member("A"));
  EXPECT_EQ(modifierBit(Keys::ALT), 1);
  EXPECT_EQ(modifierBit(Keys::CONTROL), 2);
  EXPECT_EQ(modifierBit(Keys::META), 4);
  EXPECT_EQ(modifierBit(Keys::SHIFT), 8);
  EXPECT_FALSE(modifierBit("a"));
}

TEST(KeysTest, TheTableHoldsTheRuleRowsAndTheSpecialRows) {
  const auto& rows = keyDefinitions();
  struct Row {
    char32_t ch;
    int key_code;
    std::string key;
    std::string code;
    int location;
  };
  const Row table[] = {
      {U'7', 55, "7", "Digit7", 0},
      {U'q', 81, "q", "KeyQ", 0},
      {U'Q', 81, "Q", "KeyQ", 0},
      {U' ', 32, " ", "Space", 0},
      {U'*', 106, "*", "NumpadMultiply", 3},
      {U'-', 109, "-", "NumpadSubtract", 3},
      {U'_', 189, "_", "Minus", 0},
      {U':', 186, ":", "Semicolon", 0},
      {U'"', 222, "\"", "Quote", 0},
      {U'|', 220, "|", "Backslash", 0},
      {U'@', 50, "@", "Digit2", 0},
      {U'(', 57, "(", "Digit9", 0},
      {U'\n', 13, "Enter", "Enter", 0},
      {0xE006, 13, "Enter", "NumpadEnter", 3},
      {0xE031, 112, "F1", "F1", 0},
      {0xE01A, 48, "0", "Digit0", 0},
      {0xE008, 16, "Shift", "ShiftLeft", 1},
      {0xE03D, 91, "Meta", "MetaLeft", 0},
      {0xE019, 187, "=", "NumpadEqual", 3},
  };
  for (const Row& r : table) {
    auto it = rows.find(r.ch);
    ASSERT_NE(it, rows.end()) << static_cast<int>(r.ch);
    EXPECT_EQ(it->second.keyCode, r.key_code) << r.key;
    EXPECT_EQ(it->second.key, r.key);
    EXPECT_EQ(it->second.code, r.code) << r.key;
    EXPECT_EQ(it->second.location.value_or(0), r.location) << r.key;
  }
  EXPECT_EQ(rows.at(0xE01A).shiftKey, ")");
  EXPECT_EQ(rows.at(0xE022).shiftKey, "*");
  EXPECT_EQ(rows.at(0xE028).shiftKeyCode, 110);
  EXPECT_EQ(rows.at(U'\r').text, "\r");
  EXPECT_EQ(rows.at(0).key, std::string_view("\0", 1));
  // No row: tab, other control characters, non-ASCII, NULL.
  for (char32_t none :
       {U'\t', char32_t{0x1B}, char32_t{0xE9}, char32_t{0x4E2D}, char32_t{0xE000}}) {
    EXPECT_FALSE(rows.count(none)) << static_cast<int>(none);
  }
}

// The pieces point into the text: a text that dies at the end of the call
// is refused, one that outlives the pieces is taken.
template <class T>
concept splits = requires {
  split_characters(std::declval<T>());
};
static_assert(!splits<std::string>);
static_assert(!splits<const std::string>);
static_assert(splits<std::string&>);
static_assert(splits<const std::string&>);
static_assert(splits<std::string_view>);
static_assert(splits<const char*>);
static_assert(splits<const char (&)[4]>);

TEST(KeysTest, TextIsSplitByCodePoint) {
  const std::string text = "a\xC3\xA9\xE4\xB8\xAD" + std::string(Keys::TAB) + "\xF0\x9F\x98\x80";
  auto chars = split_characters(text);
  ASSERT_EQ(chars.size(), 5u);
  EXPECT_EQ(chars[0], "a");
  EXPECT_EQ(chars[1], "\xC3\xA9");
  EXPECT_EQ(chars[2], "\xE4\xB8\xAD");
  EXPECT_EQ(chars[3], Keys::TAB);
  EXPECT_EQ(chars[4], "\xF0\x9F\x98\x80");
  // A broken sequence: each stray byte stands alone.
  EXPECT_EQ(split_characters("\xE4\xB8"
                             "a")
                .size(),
            3u);
}

TEST(KeysTest, KeyEventParametersOnWindows) {
  PlatformAs platform("windows");
  struct Row {
    int mask;
    std::string key;
    Json expected;
  };
  const Row rows[] = {
      {0,
       "a",
       {{"modifiers", 0},
        {"autoRepeat", false},
        {"key", "a"},
        {"text", "a"},
        {"windowsVirtualKeyCode", 65},
        {"code", "KeyA"},
        {"location", 0},
        {"isKeypad", false},
        {"type", "keyDown"}}},
      {2,
       "a",
       {{"modifiers", 2},
        {"autoRepeat", false},
        {"key", "a"},
        {"text", ""},
        {"windowsVirtualKeyCode", 65},
        {"code", "KeyA"},
        {"location", 0},
        {"isKeypad", false},
        {"type", "rawKeyDown"}}},
      {0,
       std::string(Keys::ENTER),
       {{"modifiers", 0},
        {"autoRepeat", false},
        {"key", "Enter"},
        {"windowsVirtualKeyCode", 13},
        {"code", "Enter"},
        {"location", 0},
        {"isKeypad", false},
        {"text", "\r"},
        {"unmodifiedText", "\r"},
        {"type", "keyDown"}}},
      {0,
       std::string(Keys::TAB),
       {{"modifiers", 0},
        {"autoRepeat", false},
        {"key", "Tab"},
        {"windowsVirtualKeyCode", 9},
        {"code", "Tab"},
        {"location", 0},
        {"isKeypad", false},
        {"type", "rawKeyDown"}}},
      {8,
       std::string(Keys::NUMPAD1),
       {{"modifiers", 8},
        {"autoRepeat", false},
        {"key", "!"},
        {"text", "!"},
        {"windowsVirtualKeyCode", 49},
        {"code", "Digit1"},
        {"location", 0},
        {"isKeypad", false},
        {"type", "keyDown"}}},
      {8,
       std::string(Keys::CLEAR),
       {{"modifiers", 8},
        {"autoRepeat", false},
        {"key", "5"},
        {"text", "5"},
        {"windowsVirtualKeyCode", 101},
        {"code", "Numpad5"},
        {"location", 3},
        {"isKeypad", true},
        {"type", "keyDown"}}},
      {2,
       std::string(Keys::CONTROL),
       {{"modifiers", 2},
        {"autoRepeat", false},
        {"key", "Control"},
        {"windowsVirtualKeyCode", 17},
        {"code", "ControlLeft"},
        {"location", 1},
        {"isKeypad", false},
        {"text", ""},
        {"type", "rawKeyDown"}}},
      {10,
       std::string(Keys::NUMPAD9),
       {{"modifiers", 10},
        {"autoRepeat", false},
        {"key", "("},
        {"text", ""},
        {"windowsVirtualKeyCode", 57},
        {"code", "Digit9"},
        {"location", 0},
        {"isKeypad", false},
        {"type", "rawKeyDown"}}},
      // The NUL row's key is one character, so it is its own text.
      {0,
       std::string("\0", 1),
       {{"modifiers", 0},
        {"autoRepeat", false},
        {"key", std::string("\0", 1)},
        {"text", std::string("\0", 1)},
        {"windowsVirtualKeyCode", 46},
        {"code", "NumpadDecimal"},
        {"location", 3},
        {"isKeypad", true},
        {"type", "keyDown"}}},
  };
  for (const Row& r : rows) {
    auto data = make_input_data(r.mask, r.key);
    ASSERT_TRUE(data) << r.key;
    // The order of the entries too.
    EXPECT_EQ(data->dump(), r.expected.dump()) << r.key;
  }
}

TEST(KeysTest, OffWindowsTheNativeCodeGoesBesideTheWindowsCode) {
  for (const char* name : {"darwin", "linux"}) {
    PlatformAs platform(name);
    auto data = make_input_data(0, std::string(Keys::BACKSPACE));
    ASSERT_TRUE(data);
    EXPECT_EQ(data->at("windowsVirtualKeyCode"), 8) << name;
    EXPECT_EQ(data->at("nativeVirtualKeyCode"), 8) << name;
  }
  PlatformAs platform("windows");
  EXPECT_FALSE(make_input_data(0, "a")->contains("nativeVirtualKeyCode"));
}

TEST(KeysTest, KeysWithoutARowGiveNothingAndReleasesAreKeyUps) {
  for (std::string key : {std::string(Keys::NULL_), std::string("\t"), std::string("\xC3\xA9"),
                          std::string("ab"), std::string()}) {
    EXPECT_FALSE(make_input_data(0, key)) << key;
  }
  for (std::string key : {std::string("a"), std::string(Keys::TAB), std::string(Keys::ENTER)}) {
    EXPECT_EQ(make_input_data(0, key, true)->at("type"), "keyUp") << key;
    EXPECT_EQ(make_input_data(2, key, true)->at("type"), "keyUp") << key;
  }
}

TEST(KeysTest, SequencesBecomeAMaskAndAText) {
  struct Row {
    KeyInput value;
    int mask;
    std::string text;
  };
  const Row rows[] = {
      {KeyInput("abc"), 0, "abc"},
      // A text given directly is walked character by character.
      {KeyInput(std::string(Keys::CONTROL) + "a"), 2, "a"},
      {KeyInput({Keys::SHIFT, Keys::ALT, "x"}), 9, "x"},
      {KeyInput({"a", 3}), 0, "a3"},
      {KeyInput({12, 1.5, 2.0}), 0, "121.52.0"},
      {KeyInput({"ab", Keys::TAB, "cd"}), 0, "ab" + std::string(Keys::TAB) + "cd"},
      // A pair in a list is its two keys as text.
      {KeyInput({Keys::CTRL_A}), 0, std::string(Keys::CONTROL) + "a"},
      {KeyInput(12), 0, "12"},
      {KeyInput(true), 0, "True"},
  };
  PlatformAs platform("linux");
  for (const Row& r : rows) {
    auto [mask, text] = keys_to_typing(r.value);
    EXPECT_EQ(mask, r.mask) << r.text;
    EXPECT_EQ(text, r.text);
  }
}

// What `input_text_or_keys` sent: "insert:<text>" or "<type>:<key>:<modifiers>".
std::vector<std::string> typed(const KeyInput& value, bool dialog = false) {
  RecordingTarget target;
  target.dialog = dialog;
  input_text_or_keys(target, value);
  std::vector<std::string> out;
  for (const auto& s : target.sent) {
    EXPECT_TRUE(s.tolerates_dialog) << s.cmd;
    if (s.cmd == "Input.insertText") {
      out.push_back("insert:" + s.args.at("text").get<std::string>());
    } else {
      EXPECT_EQ(s.cmd, "Input.dispatchKeyEvent");
      out.push_back(s.args.at("type").get<std::string>() + ":" +
                    s.args.at("key").get<std::string>() + ":" +
                    std::to_string(s.args.at("modifiers").get<int>()));
    }
  }
  return out;
}

TEST(KeysTest, TypingInsertsTextAndPressesKeysOnlyForModifiersAndAFinalEnter) {
  using V = std::vector<std::string>;
  PlatformAs platform("linux");
  EXPECT_EQ(typed("hello"), V{"insert:hello"});
  EXPECT_EQ(typed("hello\n"), (V{"insert:hello", "keyDown:Enter:0", "keyUp:Enter:0"}));
  EXPECT_EQ(typed("\n"), (V{"insert:", "keyDown:Enter:0", "keyUp:Enter:0"}));
  EXPECT_EQ(typed({Keys::CONTROL, "a"}), (V{"rawKeyDown:a:2", "keyUp:a:2"}));
  EXPECT_EQ(typed({Keys::SHIFT, "a"}), (V{"keyDown:a:8", "keyUp:a:8"}));
  EXPECT_EQ(typed({Keys::CONTROL, Keys::SHIFT}), V{});
  EXPECT_EQ(typed(Keys::CONTROL), V{});
  // A modifier inside a longer text is text.
  const std::string mixed = "a" + std::string(Keys::CONTROL) + "b";
  EXPECT_EQ(typed(mixed), V{"insert:" + mixed});
  EXPECT_EQ(typed({"abc", Keys::TAB, "def"}), V{"insert:abc" + std::string(Keys::TAB) + "def"});
  EXPECT_EQ(typed(12), V{"insert:12"});
  EXPECT_EQ(typed(2.0), V{"insert:2.0"});
  // With a modifier, a character without a row is inserted.
  EXPECT_EQ(typed({Keys::CONTROL, "\xE4\xB8\xAD"}), V{"insert:\xE4\xB8\xAD"});
  // An open dialog makes every command a no-op, not an error.
  EXPECT_EQ(typed("ok\n", true), (V{"insert:ok", "keyDown:Enter:0", "keyUp:Enter:0"}));
}

TEST(KeysTest, AFinalReturnIsPressedAsTheLineFeedKey) {
  PlatformAs platform("linux");
  for (std::string_view end : {Keys::RETURN, Keys::ENTER}) {
    RecordingTarget target;
    input_text_or_keys(target, "go" + std::string(end));
    ASSERT_EQ(target.sent.size(), 3u);
    EXPECT_EQ(target.sent[0].args.at("text"), "go");
    const Json& press = target.sent[1].args;
    EXPECT_EQ(press.at("code"), "Enter");
    EXPECT_EQ(press.at("location"), 0);
    EXPECT_EQ(press.at("text"), "\r");
    EXPECT_EQ(press.at("windowsVirtualKeyCode"), 13);
    // The release repeats the press.
    Json release = target.sent[2].args;
    release["type"] = press.at("type");
    EXPECT_EQ(release, press);
  }
}

TEST(KeysTest, SendKeyInsertsWhatHasNoRowWhateverTheMask) {
  RecordingTarget target;
  send_key(target, 2, "\xC3\xA9");
  ASSERT_EQ(target.sent.size(), 1u);
  EXPECT_EQ(target.sent[0].cmd, "Input.insertText");
  EXPECT_EQ(target.sent[0].args, (Json{{"text", "\xC3\xA9"}}));
}

}  // namespace
