// The action chain of a tab: a virtual mouse pointer and keyboard driven by
// raw DevTools input events. Every operation returns the chain, so calls can
// be strung together:
//
//   tab.actions().hold("#handle").move(100, 0).release();
//   tab.actions().key_down("ctrl").click("#item").key_up("ctrl");
//   tab.actions().type("abc").type(Keys::BACKSPACE);
//
// One chain serves every user of its tab; the pointer position, the held
// button and the held modifiers persist from one use to the next. Pointer,
// button, wheel and drag events go through the tab's connection as it is at
// each event, so a reconnected tab keeps its chain; their refusals (an open
// dialog, a reply time-out, a rejected command) are dropped and the chain
// moves on as if the event had landed, while a connection that is not
// running raises PageDisconnectedError. Key events go through the tab's
// command wrapper and raise as it does. Callers that share a tab across
// threads serialise their chains.
#pragma once

#include <atomic>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "automation/base/base.h"
#include "automation/units/keys.h"
#include "common/json.h"

namespace automation {

class ChromiumBase;

// Where a pointer operation aims: a page location (a pair or list of at
// least two numbers), locator text, or an element object (an element result
// included; a placeholder is refused as the placeholder refuses). The empty
// target, and a placeholder, count as false: `on_ele` operations then stay
// where the pointer is.
class ActionTarget {
 public:
  enum class Kind { none, location, locator, object };

  ActionTarget() = default;
  ActionTarget(const char* locator) : ActionTarget(std::string(locator)) {}
  ActionTarget(std::string_view locator) : ActionTarget(std::string(locator)) {}
  ActionTarget(std::string locator) : kind_(Kind::locator), locator_(std::move(locator)) {}
  ActionTarget(std::shared_ptr<BaseParser> object)
      : kind_(Kind::object), object_(std::move(object)) {}
  template <class E>
  requires std::is_base_of_v<BaseParser, E> ActionTarget(const std::shared_ptr<E>& object)
      : ActionTarget(std::static_pointer_cast<BaseParser>(object)) {}
  template <class E>
  requires std::is_base_of_v<BaseParser, E> ActionTarget(E& object)
      : ActionTarget(object.shared_from_this()) {}
  // An element result is its object (a placeholder for a miss); any other
  // result has none and is refused by `move_to`.
  ActionTarget(const Found& found) : kind_(Kind::object), object_(found.object()) {}
  template <class X, class Y>
  requires(std::is_arithmetic_v<X>&& std::is_arithmetic_v<Y>)
      ActionTarget(const std::pair<X, Y>& location)
      : kind_(Kind::location),
        location_{static_cast<double>(location.first), static_cast<double>(location.second)} {}
  // Items beyond the second are ignored; fewer than two raise
  // std::out_of_range when the location is used.
  ActionTarget(std::initializer_list<double> location)
      : kind_(Kind::location), location_(location) {}
  ActionTarget(std::vector<double> location)
      : kind_(Kind::location), location_(std::move(location)) {}

  Kind kind() const { return kind_; }
  const std::vector<double>& location() const { return location_; }
  const std::string& locator() const { return locator_; }
  const std::shared_ptr<BaseParser>& object() const { return object_; }
  // A location, non-empty locator text and an element are true; none, empty
  // text, a null object and a placeholder are false.
  explicit operator bool() const;
  // The target as error details show it.
  common::Value to_value() const;

 private:
  Kind kind_ = Kind::none;
  std::vector<double> location_;
  std::string locator_;
  std::shared_ptr<BaseParser> object_;
};

// What `drag_in` drops: files (relative paths are made absolute against the
// working folder), or else a text with an optional title or base address.
struct DragInOptions {
  std::vector<std::filesystem::path> files{};
  std::optional<std::string> text{};
  std::optional<std::string> title{};
  std::optional<std::string> baseURL{};
};

class Actions {
 public:
  // Sends nothing; the tab's `actions()` makes its one chain.
  explicit Actions(ChromiumBase& owner);
  Actions(const Actions&) = delete;
  Actions& operator=(const Actions&) = delete;

  ChromiumBase& owner() const { return owner_; }
  // The held modifiers: the bitwise or of Alt 1, Control 2, Meta 4, Shift 8.
  int modifier() const { return modifier_.load(); }
  // The virtual pointer in the viewport coordinates of the owner.
  double curr_x() const;
  double curr_y() const;
  // The button named in pointer moves: "left" at rest, the pressed one while
  // it is held.
  std::string _holding() const;

  // ---- pointer ----
  // To an element (its midpoint, or with an offset its top-left corner plus
  // the offsets), to the element found by locator text, or to a page
  // location plus the offsets; a point out of view is first scrolled to the
  // viewport's centre. std::invalid_argument (INCORRECT_TYPE_) for any other
  // target, before anything is sent.
  Actions& move_to(const ActionTarget& ele_or_loc, std::optional<double> offset_x = std::nullopt,
                   std::optional<double> offset_y = std::nullopt, double duration = 0.5);
  // By the offsets in steps of 20 ms (trunc(duration x 50), at least one).
  Actions& move(double offset_x = 0, double offset_y = 0, double duration = 0.5);
  Actions& up(double pixel) { return move(0, -pixel); }
  Actions& down(double pixel) { return move(0, pixel); }
  Actions& left(double pixel) { return move(-pixel, 0); }
  Actions& right(double pixel) { return move(pixel, 0); }

  // ---- buttons ----
  // A press with "clickCount" `times`, 0.05 s, a release; first onto
  // `on_ele` when it is true.
  Actions& click(const ActionTarget& on_ele = {}, int times = 1);
  Actions& r_click(const ActionTarget& on_ele = {}, int times = 1);
  Actions& m_click(const ActionTarget& on_ele = {}, int times = 1);
  Actions& hold(const ActionTarget& on_ele = {});
  Actions& release(const ActionTarget& on_ele = {});
  Actions& r_hold(const ActionTarget& on_ele = {});
  Actions& r_release(const ActionTarget& on_ele = {});
  Actions& m_hold(const ActionTarget& on_ele = {});
  Actions& m_release(const ActionTarget& on_ele = {});
  Actions& _hold(const ActionTarget& on_ele = {}, std::string_view button = "left", int count = 1);
  Actions& _release(std::string_view button);

  // ---- wheel ----
  // One wheel event at the pointer, first onto `on_ele` when it is true.
  Actions& scroll(double delta_y = 0, double delta_x = 0, const ActionTarget& on_ele = {});

  // ---- keyboard ----
  // One key, or the name of a `Keys` member in any case ("enter", "ctrl").
  // A modifier only sets (clears) its bit; any other key sends one event.
  // std::invalid_argument (NO_SUCH_KEY_) for a key without a row, before
  // anything is sent.
  Actions& key_down(std::string_view key);
  Actions& key_up(std::string_view key);
  // Key by key, pausing `interval` seconds after each character; a modifier
  // in the sequence holds from its place on, and each one it pressed that
  // was not held before is released (an event and its bit) when it returns,
  // on every way out. A character without a row goes as a "char" event. A
  // number item inside the sequence raises common::TypeError when reached.
  Actions& type(const KeyInput& keys, double interval = 0);
  // As `input_text_or_keys`; the held modifiers play no part.
  Actions& input(const KeyInput& text);

  // ---- drag and pause ----
  // Drops files or text onto the midpoint of an element (or of the element
  // found by locator text), with no scrolling and no change of the pointer.
  // std::invalid_argument (NEED_FILES_OR_TEXT_ARG) when neither is given.
  Actions& drag_in(const ActionTarget& ele_or_loc, const DragInOptions& options);
  // Pauses `second` seconds, or a random time between `second` and `scope`.
  Actions& wait(double second, std::optional<double> scope = std::nullopt);

  // The step points of a move of (offset_x, offset_y) from (from_x,
  // from_y) lasting `duration`: all but the last computed by division, the
  // last by plain addition.
  static std::vector<std::pair<double, double>> _move_path(double from_x, double from_y,
                                                           double offset_x, double offset_y,
                                                           double duration);

 private:
  // One pointer, button, wheel or drag command through the owner's current
  // connection; a refusal is dropped, a stopped connection raises.
  void send_input(std::string_view method, Json params);
  void pre_move(const ActionTarget& on_ele);
  // The pointer, read as one pair.
  std::pair<double, double> position() const;
  // The element of an element or locator target.
  std::shared_ptr<BaseParser> element_of(const ActionTarget& target);
  // A locator target as the element it finds, found before the input lock is
  // taken so that the search's wait keeps no other thread's input back; any
  // other target as it is.
  ActionTarget found_target(const ActionTarget& target);

  ChromiumBase& owner_;
  std::atomic<int> modifier_{0};
  // Guards curr_x_, curr_y_ and holding_.
  mutable std::mutex mutex_;
  double curr_x_ = 0;
  double curr_y_ = 0;
  std::string holding_ = "left";
};

// The viewport point of page point (lx, ly) of `page`, by its document's
// scroll offsets.
std::pair<double, double> location_to_client(ChromiumBase& page, double lx, double ly);

}  // namespace automation
