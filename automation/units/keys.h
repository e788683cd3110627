// The keyboard vocabulary of the automation library: the special keys as
// single private-use characters (UTF-8 text of one code point), the modifier
// bits, the key table, and the functions that turn keys and text into
// "Input.dispatchKeyEvent" and "Input.insertText" commands of a tab.
//
//   input_text_or_keys(tab, "hello\n");            // one insertion, then Enter
//   input_text_or_keys(tab, {Keys::CONTROL, "a"});  // Ctrl+A, key by key
//   tab.actions().type(Keys::CTRL_A).type(Keys::DEL);
//
// Text is walked by code point, never by byte.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/json.h"

namespace automation {

class ScriptTarget;

// The operating system's name in lower case ("linux", "windows", "darwin"),
// read once at the first use. It chooses the Control or Command key of
// `Keys::CTRL_COMM` and the shortcut pairs, and whether key events are
// Windows events.
std::string platform_name();
// Replaces the name for the rest of the process (tests play other platforms
// with it); safe from any thread.
void _set_platform_name(std::string_view name);
// True for "macos" and "darwin".
bool _platform_is_mac();
bool _platform_is_windows();

// Command on macOS, Control elsewhere, as the platform name says at each use.
struct PlatformKey {
  std::string_view value() const;
  operator std::string_view() const { return value(); }
  operator std::string() const { return std::string(value()); }
};

// A shortcut: the platform's Control or Command key and a lower-case letter.
// A two-item sequence, accepted wherever a list of keys is.
struct ShortcutPair {
  std::string_view letter;
  std::string_view first() const { return PlatformKey{}.value(); }
  std::string_view second() const { return letter; }
};

// The special keys, at the code points the WebDriver standard gives them.
// `NULL_` stands for the key named NULL, which C++ keeps for its macro; the
// name table below knows it as "NULL".
namespace Keys {
inline constexpr std::string_view NULL_ = "\uE000";
inline constexpr std::string_view CANCEL = "\uE001";
inline constexpr std::string_view HELP = "\uE002";
inline constexpr std::string_view BACKSPACE = "\uE003";
inline constexpr std::string_view TAB = "\uE004";
inline constexpr std::string_view CLEAR = "\uE005";
inline constexpr std::string_view RETURN = "\uE006";
inline constexpr std::string_view ENTER = "\uE007";
inline constexpr std::string_view SHIFT = "\uE008";
inline constexpr std::string_view CONTROL = "\uE009";
inline constexpr std::string_view CTRL = CONTROL;
inline constexpr std::string_view ALT = "\uE00A";
inline constexpr std::string_view PAUSE = "\uE00B";
inline constexpr std::string_view ESCAPE = "\uE00C";
inline constexpr std::string_view SPACE = "\uE00D";
inline constexpr std::string_view PAGE_UP = "\uE00E";
inline constexpr std::string_view PAGE_DOWN = "\uE00F";
inline constexpr std::string_view END = "\uE010";
inline constexpr std::string_view HOME = "\uE011";
inline constexpr std::string_view LEFT = "\uE012";
inline constexpr std::string_view UP = "\uE013";
inline constexpr std::string_view RIGHT = "\uE014";
inline constexpr std::string_view DOWN = "\uE015";
inline constexpr std::string_view INSERT = "\uE016";
inline constexpr std::string_view DELETE = "\uE017";
inline constexpr std::string_view DEL = DELETE;
inline constexpr std::string_view SEMICOLON = "\uE018";
inline constexpr std::string_view EQUALS = "\uE019";
inline constexpr std::string_view META = "\uE03D";
inline constexpr std::string_view COMMAND = META;
inline constexpr PlatformKey CTRL_COMM{};
inline constexpr ShortcutPair CTRL_A{"a"};
inline constexpr ShortcutPair CTRL_C{"c"};
inline constexpr ShortcutPair CTRL_X{"x"};
inline constexpr ShortcutPair CTRL_V{"v"};
inline constexpr ShortcutPair CTRL_Z{"z"};
inline constexpr ShortcutPair CTRL_Y{"y"};
inline constexpr std::string_view NUMPAD0 = "\uE01A";
inline constexpr std::string_view NUMPAD1 = "\uE01B";
inline constexpr std::string_view NUMPAD2 = "\uE01C";
inline constexpr std::string_view NUMPAD3 = "\uE01D";
inline constexpr std::string_view NUMPAD4 = "\uE01E";
inline constexpr std::string_view NUMPAD5 = "\uE01F";
inline constexpr std::string_view NUMPAD6 = "\uE020";
inline constexpr std::string_view NUMPAD7 = "\uE021";
inline constexpr std::string_view NUMPAD8 = "\uE022";
inline constexpr std::string_view NUMPAD9 = "\uE023";
inline constexpr std::string_view MULTIPLY = "\uE024";
inline constexpr std::string_view ADD = "\uE025";
inline constexpr std::string_view SUBTRACT = "\uE027";
inline constexpr std::string_view DECIMAL = "\uE028";
inline constexpr std::string_view DIVIDE = "\uE029";
inline constexpr std::string_view F1 = "\uE031";
inline constexpr std::string_view F2 = "\uE032";
inline constexpr std::string_view F3 = "\uE033";
inline constexpr std::string_view F4 = "\uE034";
inline constexpr std::string_view F5 = "\uE035";
inline constexpr std::string_view F6 = "\uE036";
inline constexpr std::string_view F7 = "\uE037";
inline constexpr std::string_view F8 = "\uE038";
inline constexpr std::string_view F9 = "\uE039";
inline constexpr std::string_view F10 = "\uE03A";
inline constexpr std::string_view F11 = "\uE03B";
inline constexpr std::string_view F12 = "\uE03C";
}  // namespace Keys

// One item of a key sequence: a text (one character, a key, or several
// characters), a number (typed in its text form: 12, 1.5, 2.0) or a shortcut
// pair.
class KeyItem {
 public:
  enum class Kind { text, number, pair };

  KeyItem(const char* text) : KeyItem(std::string_view(text)) {}
  KeyItem(std::string_view text) : text_(text) {}
  KeyItem(const std::string& text) : text_(text) {}
  KeyItem(PlatformKey key) : text_(key.value()) {}
  KeyItem(ShortcutPair pair);
  template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
      KeyItem(I number)
      : kind_(Kind::number), text_(std::to_string(number)) {}
  KeyItem(double number);
  KeyItem(bool) = delete;

  Kind kind() const { return kind_; }
  // A text as it is, a number's text form, a pair's two keys joined.
  const std::string& text() const { return text_; }
  // A pair's two keys; empty for the other kinds.
  const std::vector<std::string>& parts() const { return parts_; }

 private:
  Kind kind_ = Kind::text;
  std::string text_;
  std::vector<std::string> parts_;
};

// What the typing functions take: one value typed as its text form (a text,
// a key, a number, a truth value), or a sequence of items (a list, or a
// shortcut pair, which is a sequence of two keys).
class KeyInput {
 public:
  KeyInput(const char* text) : text_(text) {}
  KeyInput(std::string_view text) : text_(text) {}
  KeyInput(const std::string& text) : text_(text) {}
  KeyInput(PlatformKey key) : text_(key.value()) {}
  KeyInput(ShortcutPair pair);
  template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
      KeyInput(I number)
      : text_(std::to_string(number)) {}
  KeyInput(double number);
  // "True" or "False".
  KeyInput(bool value) : text_(value ? "True" : "False") {}
  KeyInput(std::initializer_list<KeyItem> items) : sequence_(true), items_(items) {}
  KeyInput(std::vector<KeyItem> items) : sequence_(true), items_(std::move(items)) {}

  bool is_sequence() const { return sequence_; }
  // The text form of a value that is no sequence.
  const std::string& text() const { return text_; }
  // The items of a sequence.
  const std::vector<KeyItem>& items() const { return items_; }

 private:
  bool sequence_ = false;
  std::string text_;
  std::vector<KeyItem> items_;
};

// One row of the key table. Empty texts and a zero `shiftKeyCode` are the
// fields a row does not have.
struct KeyDefinition {
  int keyCode = 0;
  std::string_view key;
  std::string_view code;
  std::optional<int> location{};
  std::string_view text{};
  std::string_view shiftKey{};
  int shiftKeyCode = 0;
  std::string_view shiftText{};
};

// The DevTools modifier bit of a modifier key (Alt 1, Control 2, Meta 4,
// Shift 8); empty for every other key.
std::optional<int> modifierBit(std::string_view key);

// The key table by code point: one row per character that is sent as a real
// key event (151 rows).
const std::map<char32_t, KeyDefinition>& keyDefinitions();

// The value of the `Keys` member named `name` exactly (upper case, "ENTER",
// "CTRL_A", "NULL"); empty when there is none.
std::optional<KeyItem> key_member(std::string_view name);

// The code points of UTF-8 text, each as its own UTF-8 text; a byte that
// starts no valid sequence stands for itself. The pieces point into `text`,
// so they live no longer than it does.
std::vector<std::string_view> split_characters(std::string_view text);
// A temporary string would be gone before its pieces are read: refused when
// the program is compiled. (A template, so that a literal or a lasting string
// still goes to the overload above without ambiguity.)
template <class S>
requires(!std::is_reference_v<S> && std::is_same_v<std::remove_cv_t<S>, std::string>)
    std::vector<std::string_view> split_characters(S&& text)
= delete;

// The parameters of one "Input.dispatchKeyEvent" for `key` (one character)
// under the modifier mask, or empty when the key table has no row for it.
// Sends nothing. Key events carry "windowsVirtualKeyCode" on every platform,
// since Chromium builds the page's keyCode and its editing commands from it,
// and "nativeVirtualKeyCode" beside it off Windows. Callers send it with
// `ignore<AlertExistsError>()`, so that an open dialog makes it a no-op.
std::optional<Json> make_input_data(int modifiers, std::string_view key, bool key_up = false);

// One key pressed and released, or inserted as text when it has no row.
void send_key(ScriptTarget& page, int modifier, std::string_view key);

// The modifier mask and the text of a key sequence; a value that is no
// sequence is one item of its text form.
std::pair<int, std::string> keys_to_typing(const KeyInput& value);

// Types into the focused element of `page`: text in one insertion (a final
// line feed, Enter or Return as an Enter key press), or key by key when the
// sequence holds modifiers. An open dialog makes each command a no-op; any
// other refusal raises the mapped error and sends no more.
void input_text_or_keys(ScriptTarget& page, const KeyInput& text_or_keys);

}  // namespace automation
