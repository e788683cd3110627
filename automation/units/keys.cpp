#include "automation/units/keys.h"

#include <sys/utsname.h>

#include <atomic>
#include <mutex>

#include "automation/base/page_script.h"
#include "automation/errors.h"
#include "automation/functions/error_mapping.h"
#include "common/ascii.h"
#include "common/unicode.h"
#include "common/value.h"

namespace automation {

namespace {

enum class Platform { other, windows, mac };

Platform platform_of(std::string_view name) {
  if (name == "windows") return Platform::windows;
  if (name == "macos" || name == "darwin") return Platform::mac;
  return Platform::other;
}

std::string read_platform_name() {
#if defined(_WIN32)
  return "windows";
#else
  struct utsname names {};
  if (uname(&names) != 0) return "linux";
  return common::ascii_lower(names.sysname);
#endif
}

// The name is read once; the platform kind is what every key event asks, so
// it is kept apart as an atomic.
struct PlatformState {
  std::mutex mutex;
  std::string name;  // guarded by mutex
  std::atomic<Platform> kind{Platform::other};
  PlatformState() : name(read_platform_name()) { kind = platform_of(name); }
};

PlatformState& platform_state() {
  static PlatformState state;
  return state;
}

constexpr int kShift = 8;

// The private-use character of a `Keys` constant as a code point.
char32_t code_point(std::string_view key) {
  std::vector<std::string_view> chars = split_characters(key);
  char32_t cp = 0;
  auto c = static_cast<unsigned char>(chars.at(0)[0]);
  std::size_t n = chars[0].size();
  cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
  for (std::size_t i = 1; i < n; ++i)
    cp = (cp << 6) | (static_cast<unsigned char>(chars[0][i]) & 0x3F);
  return cp;
}

std::map<char32_t, KeyDefinition> build_key_definitions() {
  std::map<char32_t, KeyDefinition> rows;
  static constexpr std::string_view kDigits[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
  static constexpr std::string_view kDigitCodes[] = {"Digit0", "Digit1", "Digit2", "Digit3",
                                                     "Digit4", "Digit5", "Digit6", "Digit7",
                                                     "Digit8", "Digit9"};
  static constexpr std::string_view kShifted[] = {")", "!", "@", "#", "$", "%", "^", "&", "*", "("};
  static constexpr std::string_view kLower = "abcdefghijklmnopqrstuvwxyz";
  static constexpr std::string_view kUpper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  static constexpr std::string_view kLetterCodes[] = {
      "KeyA", "KeyB", "KeyC", "KeyD", "KeyE", "KeyF", "KeyG", "KeyH", "KeyI",
      "KeyJ", "KeyK", "KeyL", "KeyM", "KeyN", "KeyO", "KeyP", "KeyQ", "KeyR",
      "KeyS", "KeyT", "KeyU", "KeyV", "KeyW", "KeyX", "KeyY", "KeyZ"};
  static constexpr std::string_view kNumpads[] = {
      Keys::NUMPAD0, Keys::NUMPAD1, Keys::NUMPAD2, Keys::NUMPAD3, Keys::NUMPAD4,
      Keys::NUMPAD5, Keys::NUMPAD6, Keys::NUMPAD7, Keys::NUMPAD8, Keys::NUMPAD9};
  static constexpr std::string_view kFunctionKeys[] = {Keys::F1, Keys::F2,  Keys::F3,  Keys::F4,
                                                       Keys::F5, Keys::F6,  Keys::F7,  Keys::F8,
                                                       Keys::F9, Keys::F10, Keys::F11, Keys::F12};
  static constexpr std::string_view kFunctionNames[] = {"F1", "F2", "F3", "F4",  "F5",  "F6",
                                                        "F7", "F8", "F9", "F10", "F11", "F12"};
  for (int d = 0; d < 10; ++d) {
    rows[static_cast<char32_t>('0' + d)] = {48 + d, kDigits[d], kDigitCodes[d]};
    rows[code_point(kNumpads[d])] = {48 + d, kDigits[d], kDigitCodes[d], {}, {}, kShifted[d]};
  }
  for (int l = 0; l < 26; ++l) {
    rows[static_cast<char32_t>(kLower[l])] = {65 + l, kLower.substr(l, 1), kLetterCodes[l]};
    rows[static_cast<char32_t>(kUpper[l])] = {65 + l, kUpper.substr(l, 1), kLetterCodes[l]};
  }
  for (int f = 0; f < 12; ++f) {
    rows[code_point(kFunctionKeys[f])] = {112 + f, kFunctionNames[f], kFunctionNames[f]};
  }

  // The other printable characters: the character itself as the key.
  struct Printable {
    int key_code;
    std::string_view code;
    std::optional<int> location;
    std::string_view chars;
  };
  static const Printable kPrintables[] = {
      {32, "Space", {}, " "},          {106, "NumpadMultiply", 3, "*"},
      {107, "NumpadAdd", 3, "+"},      {109, "NumpadSubtract", 3, "-"},
      {111, "NumpadDivide", 3, "/"},   {186, "Semicolon", {}, ";:"},
      {187, "Equal", {}, "="},         {188, "Comma", {}, ",<"},
      {189, "Minus", {}, "_"},         {190, "Period", {}, ".>"},
      {191, "Slash", {}, "?"},         {192, "Backquote", {}, "`~"},
      {219, "BracketLeft", {}, "[{"},  {220, "Backslash", {}, "\\|"},
      {221, "BracketRight", {}, "]}"}, {222, "Quote", {}, "'\""},
      {48, "Digit0", {}, ")"},         {49, "Digit1", {}, "!"},
      {50, "Digit2", {}, "@"},         {51, "Digit3", {}, "#"},
      {52, "Digit4", {}, "$"},         {53, "Digit5", {}, "%"},
      {54, "Digit6", {}, "^"},         {55, "Digit7", {}, "&"},
      {57, "Digit9", {}, "("},
  };
  for (const Printable& p : kPrintables) {
    for (std::size_t i = 0; i < p.chars.size(); ++i) {
      rows[static_cast<char32_t>(p.chars[i])] = {p.key_code, p.chars.substr(i, 1), p.code,
                                                 p.location};
    }
  }

  static constexpr std::string_view kNul("\0", 1);
  static constexpr std::string_view kCr = "\r";
  rows[U'\n'] = {13, "Enter", "Enter", {}, kCr};
  rows[U'\r'] = {13, "Enter", "Enter", {}, kCr};
  rows[U'\0'] = {46, kNul, "NumpadDecimal", 3};
  struct Special {
    std::string_view key_char;
    KeyDefinition row;
  };
  static const Special kSpecials[] = {
      {Keys::ENTER, {13, "Enter", "Enter", {}, kCr}},
      {Keys::RETURN, {13, "Enter", "NumpadEnter", 3, kCr}},
      {Keys::BACKSPACE, {8, "Backspace", "Backspace"}},
      {Keys::TAB, {9, "Tab", "Tab"}},
      {Keys::CANCEL, {3, "Cancel", "Abort"}},
      {Keys::HELP, {6, "Help", "Help"}},
      {Keys::CLEAR, {12, "Clear", "Numpad5", 3, {}, "5", 101}},
      {Keys::PAUSE, {19, "Pause", "Pause"}},
      {Keys::ESCAPE, {27, "Escape", "Escape"}},
      {Keys::SPACE, {32, " ", "Space"}},
      {Keys::PAGE_UP, {33, "PageUp", "PageUp"}},
      {Keys::PAGE_DOWN, {34, "PageDown", "PageDown"}},
      {Keys::END, {35, "End", "End"}},
      {Keys::HOME, {36, "Home", "Home"}},
      {Keys::LEFT, {37, "ArrowLeft", "ArrowLeft"}},
      {Keys::UP, {38, "ArrowUp", "ArrowUp"}},
      {Keys::RIGHT, {39, "ArrowRight", "ArrowRight"}},
      {Keys::DOWN, {40, "ArrowDown", "ArrowDown"}},
      {Keys::INSERT, {45, "Insert", "Insert"}},
      {Keys::DELETE, {46, "Delete", "Delete"}},
      {Keys::SHIFT, {16, "Shift", "ShiftLeft", 1}},
      {Keys::CONTROL, {17, "Control", "ControlLeft", 1}},
      {Keys::ALT, {18, "Alt", "AltLeft", 1}},
      {Keys::META, {91, "Meta", "MetaLeft"}},
      {Keys::SEMICOLON, {186, ";", "Semicolon", {}, {}, ":"}},
      {Keys::EQUALS, {187, "=", "NumpadEqual", 3}},
      {Keys::MULTIPLY, {106, "*", "NumpadMultiply", 3}},
      {Keys::ADD, {107, "+", "NumpadAdd", 3}},
      {Keys::SUBTRACT, {109, "-", "NumpadSubtract", 3}},
      {Keys::DECIMAL, {46, kNul, "NumpadDecimal", 3, {}, ".", 110}},
      {Keys::DIVIDE, {111, "/", "NumpadDivide", 3}},
  };
  for (const Special& s : kSpecials) rows[code_point(s.key_char)] = s.row;
  return rows;
}

void insert_text(ScriptTarget& page, std::string_view text) {
  page._run_cdp("Input.insertText", {{"text", std::string(text)}}, ignore<AlertExistsError>());
}

// The text of one sequence item as `keys_to_typing` joins it.
std::string item_text(const KeyItem& item) { return item.text(); }

}  // namespace

// ---- platform ----

std::string platform_name() {
  PlatformState& state = platform_state();
  std::lock_guard lock(state.mutex);
  return state.name;
}

void _set_platform_name(std::string_view name) {
  PlatformState& state = platform_state();
  std::lock_guard lock(state.mutex);
  state.name = std::string(name);
  state.kind = platform_of(name);
}

bool _platform_is_mac() { return platform_state().kind.load() == Platform::mac; }
bool _platform_is_windows() { return platform_state().kind.load() == Platform::windows; }

std::string_view PlatformKey::value() const {
  return _platform_is_mac() ? Keys::COMMAND : Keys::CONTROL;
}

// ---- the typing values ----

namespace {

std::string number_text(double number) { return common::str(common::Value(number)); }

}  // namespace

KeyItem::KeyItem(ShortcutPair pair) : kind_(Kind::pair) {
  parts_ = {std::string(pair.first()), std::string(pair.second())};
  text_ = parts_[0] + parts_[1];
}

KeyItem::KeyItem(double number) : kind_(Kind::number), text_(number_text(number)) {}

KeyInput::KeyInput(ShortcutPair pair)
    : sequence_(true), items_{KeyItem(pair.first()), KeyItem(pair.second())} {}

KeyInput::KeyInput(double number) : text_(number_text(number)) {}

// ---- tables ----

std::optional<int> modifierBit(std::string_view key) {
  if (key == Keys::ALT) return 1;
  if (key == Keys::CONTROL) return 2;
  if (key == Keys::META) return 4;
  if (key == Keys::SHIFT) return 8;
  return std::nullopt;
}

const std::map<char32_t, KeyDefinition>& keyDefinitions() {
  // Never destroyed, like the texts: typing may still run on a thread while
  // the process exits.
  static const auto* rows = new std::map<char32_t, KeyDefinition>(build_key_definitions());
  return *rows;
}

std::optional<KeyItem> key_member(std::string_view name) {
  struct Member {
    std::string_view name;
    std::string_view key;
  };
  static const Member kMembers[] = {
      {"NULL", Keys::NULL_},
      {"CANCEL", Keys::CANCEL},
      {"HELP", Keys::HELP},
      {"BACKSPACE", Keys::BACKSPACE},
      {"TAB", Keys::TAB},
      {"CLEAR", Keys::CLEAR},
      {"RETURN", Keys::RETURN},
      {"ENTER", Keys::ENTER},
      {"SHIFT", Keys::SHIFT},
      {"CONTROL", Keys::CONTROL},
      {"CTRL", Keys::CTRL},
      {"ALT", Keys::ALT},
      {"PAUSE", Keys::PAUSE},
      {"ESCAPE", Keys::ESCAPE},
      {"SPACE", Keys::SPACE},
      {"PAGE_UP", Keys::PAGE_UP},
      {"PAGE_DOWN", Keys::PAGE_DOWN},
      {"END", Keys::END},
      {"HOME", Keys::HOME},
      {"LEFT", Keys::LEFT},
      {"UP", Keys::UP},
      {"RIGHT", Keys::RIGHT},
      {"DOWN", Keys::DOWN},
      {"INSERT", Keys::INSERT},
      {"DELETE", Keys::DELETE},
      {"DEL", Keys::DEL},
      {"SEMICOLON", Keys::SEMICOLON},
      {"EQUALS", Keys::EQUALS},
      {"META", Keys::META},
      {"COMMAND", Keys::COMMAND},
      {"NUMPAD0", Keys::NUMPAD0},
      {"NUMPAD1", Keys::NUMPAD1},
      {"NUMPAD2", Keys::NUMPAD2},
      {"NUMPAD3", Keys::NUMPAD3},
      {"NUMPAD4", Keys::NUMPAD4},
      {"NUMPAD5", Keys::NUMPAD5},
      {"NUMPAD6", Keys::NUMPAD6},
      {"NUMPAD7", Keys::NUMPAD7},
      {"NUMPAD8", Keys::NUMPAD8},
      {"NUMPAD9", Keys::NUMPAD9},
      {"MULTIPLY", Keys::MULTIPLY},
      {"ADD", Keys::ADD},
      {"SUBTRACT", Keys::SUBTRACT},
      {"DECIMAL", Keys::DECIMAL},
      {"DIVIDE", Keys::DIVIDE},
      {"F1", Keys::F1},
      {"F2", Keys::F2},
      {"F3", Keys::F3},
      {"F4", Keys::F4},
      {"F5", Keys::F5},
      {"F6", Keys::F6},
      {"F7", Keys::F7},
      {"F8", Keys::F8},
      {"F9", Keys::F9},
      {"F10", Keys::F10},
      {"F11", Keys::F11},
      {"F12", Keys::F12},
  };
  for (const Member& m : kMembers) {
    if (m.name == name) return KeyItem(m.key);
  }
  if (name == "CTRL_COMM") return KeyItem(Keys::CTRL_COMM);
  struct Pair {
    std::string_view name;
    ShortcutPair pair;
  };
  static const Pair kPairs[] = {{"CTRL_A", Keys::CTRL_A}, {"CTRL_C", Keys::CTRL_C},
                                {"CTRL_X", Keys::CTRL_X}, {"CTRL_V", Keys::CTRL_V},
                                {"CTRL_Z", Keys::CTRL_Z}, {"CTRL_Y", Keys::CTRL_Y}};
  for (const Pair& p : kPairs) {
    if (p.name == name) return KeyItem(p.pair);
  }
  return std::nullopt;
}

std::vector<std::string_view> split_characters(std::string_view text) {
  std::vector<std::string_view> chars;
  std::size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t n = c < 0x80           ? 1
                    : (c >> 5) == 0x6  ? 2
                    : (c >> 4) == 0xE  ? 3
                    : (c >> 3) == 0x1E ? 4
                                       : 1;
    if (i + n > text.size()) n = 1;
    for (std::size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
        n = 1;
        break;
      }
    }
    chars.push_back(text.substr(i, n));
    i += n;
  }
  return chars;
}

// ---- key events ----

std::optional<Json> make_input_data(int modifiers, std::string_view key, bool key_up) {
  std::vector<std::string_view> chars = split_characters(key);
  if (chars.size() != 1) return std::nullopt;
  const auto& rows = keyDefinitions();
  auto found = rows.find(code_point(chars[0]));
  if (found == rows.end()) return std::nullopt;
  const KeyDefinition& row = found->second;

  Json data = Json::object();
  data["modifiers"] = modifiers;
  data["autoRepeat"] = false;
  const bool shift = (modifiers & kShift) != 0;
  if (shift && !row.shiftKey.empty()) {
    data["key"] = std::string(row.shiftKey);
    data["text"] = std::string(row.shiftKey);
  } else {
    data["key"] = std::string(row.key);
  }
  const std::string result_key = data["key"].get<std::string>();
  if (split_characters(result_key).size() == 1) data["text"] = result_key;

  const int key_code = shift && row.shiftKeyCode != 0 ? row.shiftKeyCode : row.keyCode;
  // Chromium makes the page's keyCode and its editing commands (Backspace,
  // Delete, arrows, select-all) from the Windows code alone, so it goes on
  // every platform; off Windows the native code follows it.
  data["windowsVirtualKeyCode"] = key_code;
  if (!_platform_is_windows()) data["nativeVirtualKeyCode"] = key_code;
  data["code"] = std::string(row.code);
  const int location = row.location.value_or(0);
  data["location"] = location;
  data["isKeypad"] = location == 3;
  if (shift && !row.shiftText.empty()) {
    data["text"] = std::string(row.shiftText);
    data["unmodifiedText"] = std::string(row.shiftText);
  } else if (!row.text.empty()) {
    data["text"] = std::string(row.text);
    data["unmodifiedText"] = std::string(row.text);
  }
  if ((modifiers & ~kShift) != 0) data["text"] = "";
  if (key_up) {
    data["type"] = "keyUp";
  } else {
    const bool has_text = data.contains("text") && !data["text"].get<std::string>().empty();
    data["type"] = has_text ? "keyDown" : "rawKeyDown";
  }
  return data;
}

void send_key(ScriptTarget& page, int modifier, std::string_view key) {
  std::optional<Json> data = make_input_data(modifier, key);
  if (!data) {
    insert_text(page, key);
    return;
  }
  page._run_cdp("Input.dispatchKeyEvent", *data, ignore<AlertExistsError>());
  (*data)["type"] = "keyUp";
  page._run_cdp("Input.dispatchKeyEvent", std::move(*data), ignore<AlertExistsError>());
}

std::pair<int, std::string> keys_to_typing(const KeyInput& value) {
  int mask = 0;
  std::string text;
  auto take = [&](const KeyItem& item) {
    if (item.kind() == KeyItem::Kind::text) {
      if (std::optional<int> bit = modifierBit(item.text())) {
        mask |= *bit;
        return;
      }
    }
    text += item_text(item);
  };
  if (value.is_sequence()) {
    for (const KeyItem& item : value.items()) take(item);
  } else {
    for (std::string_view ch : split_characters(value.text())) take(KeyItem(ch));
  }
  return {mask, text};
}

void input_text_or_keys(ScriptTarget& page, const KeyInput& text_or_keys) {
  // A value that is no sequence is one item: a modifier inside a longer text
  // is plain text.
  auto [mask, text] = keys_to_typing(
      text_or_keys.is_sequence() ? text_or_keys : KeyInput({KeyItem(text_or_keys.text())}));
  if (mask != 0) {
    for (std::string_view ch : split_characters(text)) send_key(page, mask, ch);
    return;
  }
  std::vector<std::string_view> chars = split_characters(text);
  if (!chars.empty()) {
    std::string_view last = chars.back();
    if (last == "\n" || last == Keys::ENTER || last == Keys::RETURN) {
      insert_text(page, std::string_view(text).substr(0, text.size() - last.size()));
      send_key(page, 0, "\n");
      return;
    }
  }
  insert_text(page, text);
}

}  // namespace automation
