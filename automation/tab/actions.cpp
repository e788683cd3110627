#include "automation/units/actions.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <thread>

#include "automation/elements/chromium_element.h"
#include "automation/elements/none_element.h"
#include "automation/errors.h"
#include "automation/functions/error_mapping.h"
#include "automation/functions/settings.h"
#include "automation/functions/texts.h"
#include "automation/functions/texts_keys.h"
#include "automation/tab/chromium_base.h"
#include "automation/tab/viewport.h"
#include "automation/units/rect.h"
#include "automation/units/scroller.h"
#include "automation/units/waiter.h"
#include "common/ascii.h"
#include "common/errors.h"
#include "common/value.h"

namespace automation {

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kStep = 0.02;

[[noreturn]] void refuse_target(const ActionTarget& target) {
  const Texts& t = Settings::_lang();
  throw std::invalid_argument(
      t.join({t.get(txt::INCORRECT_TYPE_), "ele_or_loc"},
             {{"ALLOW_TYPE", t.get(txt::ELE_LOC_FORMAT)}, {"CURR_VAL", target.to_value()}}));
}

[[noreturn]] void no_such_key(const common::Value& key) {
  const Texts& t = Settings::_lang();
  throw std::invalid_argument(t.join({t.get(txt::NO_SUCH_KEY_), key}));
}

// The `Keys` member named by `key` in any case, else the key itself.
KeyItem resolve(std::string_view key) {
  const std::string upper = common::ascii_upper(key);
  if (std::optional<KeyItem> member = key_member(upper)) return *member;
  return KeyItem(key);
}

// The key of a resolved single key; a pair has no row.
std::string single_key(const KeyItem& item) {
  if (item.kind() == KeyItem::Kind::pair) {
    no_such_key(
        common::Value::tuple({common::Value(item.parts()[0]), common::Value(item.parts()[1])}));
  }
  return item.text();
}

void pause(double seconds) {
  if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

}  // namespace

// ---- targets ----

ActionTarget::operator bool() const {
  switch (kind_) {
    case Kind::none:
      return false;
    case Kind::location:
      return true;
    case Kind::locator:
      return !locator_.empty();
    case Kind::object:
      return object_ && !std::dynamic_pointer_cast<NoneElement>(object_);
  }
  return false;
}

common::Value ActionTarget::to_value() const {
  switch (kind_) {
    case Kind::none:
      return common::Value();
    case Kind::location: {
      common::Value::Items items;
      for (double v : location_) items.emplace_back(v);
      return common::Value::tuple(std::move(items));
    }
    case Kind::locator:
      return common::Value(locator_);
    case Kind::object:
      return object_ ? Locator(object_).to_value() : common::Value();
  }
  return common::Value();
}

// ---- the chain ----

Actions::Actions(ChromiumBase& owner) : owner_(owner) {}

std::pair<double, double> Actions::position() const {
  std::lock_guard lock(mutex_);
  return {curr_x_, curr_y_};
}

double Actions::curr_x() const {
  std::lock_guard lock(mutex_);
  return curr_x_;
}

double Actions::curr_y() const {
  std::lock_guard lock(mutex_);
  return curr_y_;
}

std::string Actions::_holding() const {
  std::lock_guard lock(mutex_);
  return holding_;
}

void Actions::send_input(std::string_view method, Json params) {
  // The owner's connection as it is now: after a reconnect the one of an
  // earlier moment is stopped and would swallow every event.
  std::shared_ptr<Driver> driver = owner_.driver();
  Json reply = driver->run(method, std::move(params));
  if (reply.is_object() && reply.contains(kErrorKey) &&
      reply.value("type", std::string()) == "connection_error") {
    throw PageDisconnectedError();
  }
  // A dialog, a time-out or a refused event: the chain goes on as if it had
  // landed.
}

std::shared_ptr<BaseParser> Actions::element_of(const ActionTarget& target) {
  std::shared_ptr<BaseParser> object;
  if (target.kind() == ActionTarget::Kind::locator) {
    object = owner_.ele(Locator(target.locator())).object();
  } else if (target.kind() == ActionTarget::Kind::object) {
    object = target.object();
  }
  if (!object) {
    if (target.kind() == ActionTarget::Kind::locator) {
      throw ElementNotFoundError({}, {{"METHOD", "ele()"}, {"ARGS", target.to_value()}});
    }
    refuse_target(target);
  }
  // A placeholder refuses as it refuses every use of its element.
  if (auto* element = dynamic_cast<BaseElement*>(object.get())) element->_refuse_as_locator();
  if (object->_type() != "ChromiumElement") refuse_target(target);
  return object;
}

ActionTarget Actions::found_target(const ActionTarget& target) {
  if (target.kind() != ActionTarget::Kind::locator) return target;
  return ActionTarget(element_of(target));
}

std::vector<std::pair<double, double>> Actions::_move_path(double from_x, double from_y,
                                                           double offset_x, double offset_y,
                                                           double duration) {
  if (duration < kStep) duration = kStep;
  auto steps = static_cast<long>(std::trunc(duration * 50));
  if (steps < 1) steps = 1;
  std::vector<std::pair<double, double>> path;
  path.reserve(static_cast<std::size_t>(steps));
  const double step_x = offset_x / static_cast<double>(steps);
  const double step_y = offset_y / static_cast<double>(steps);
  for (long i = 1; i < steps; ++i) {
    path.emplace_back(from_x + static_cast<double>(i) * step_x,
                      from_y + static_cast<double>(i) * step_y);
  }
  path.emplace_back(from_x + offset_x, from_y + offset_y);
  return path;
}

Actions& Actions::move(double offset_x, double offset_y, double duration) {
  auto input = owner_._input_lock();
  std::vector<std::pair<double, double>> path;
  {
    std::lock_guard lock(mutex_);
    path = _move_path(curr_x_, curr_y_, offset_x, offset_y, duration);
  }
  for (const auto& [x, y] : path) {
    const Clock::time_point start = Clock::now();
    std::string button;
    {
      std::lock_guard lock(mutex_);
      curr_x_ = x;
      curr_y_ = y;
      button = holding_;
    }
    send_input("Input.dispatchMouseEvent", {{"type", "mouseMoved"},
                                            {"button", button},
                                            {"x", x},
                                            {"y", y},
                                            {"modifiers", modifier_.load()}});
    const double spent = std::chrono::duration<double>(Clock::now() - start).count();
    pause(kStep - spent);
  }
  return *this;
}

Actions& Actions::move_to(const ActionTarget& ele_or_loc, std::optional<double> offset_x,
                          std::optional<double> offset_y, double duration) {
  const bool midpoint = !offset_x && !offset_y;
  const double ox = offset_x.value_or(0);
  const double oy = offset_y.value_or(0);

  std::shared_ptr<ChromiumElement> ele;
  Point page_point;
  if (ele_or_loc.kind() == ActionTarget::Kind::location) {
    const std::vector<double>& loc = ele_or_loc.location();
    page_point = {loc.at(0) + ox, loc.at(1) + oy};
  } else if (ele_or_loc.kind() == ActionTarget::Kind::locator ||
             ele_or_loc.kind() == ActionTarget::Kind::object) {
    ele = std::dynamic_pointer_cast<ChromiumElement>(element_of(ele_or_loc));
    if (!ele) refuse_target(ele_or_loc);
  } else {
    refuse_target(ele_or_loc);
  }
  // From the scroll to the last step the page and the mouse move for this
  // call alone.
  auto input = owner_._input_lock();
  if (ele) {
    owner_.scroll().to_see(*ele);
    Point base = midpoint ? ele->rect().midpoint() : ele->rect().location();
    page_point = {base.x + ox, base.y + oy};
  }

  scroll_into_centre(owner_, page_point.x, page_point.y);

  Point client;
  if (ele) {
    Point base = midpoint ? ele->rect().viewport_midpoint() : ele->rect().viewport_location();
    client = {base.x + ox, base.y + oy};
  } else {
    auto [cx, cy] = location_to_client(owner_, page_point.x, page_point.y);
    client = {cx, cy};
  }
  auto [from_x, from_y] = position();
  return move(client.x - from_x, client.y - from_y, duration);
}

void Actions::pre_move(const ActionTarget& on_ele) {
  if (on_ele) move_to(on_ele, std::nullopt, std::nullopt, 0.2);
}

Actions& Actions::_hold(const ActionTarget& on_ele, std::string_view button, int count) {
  const ActionTarget target = found_target(on_ele);
  auto input = owner_._input_lock();
  pre_move(target);
  auto [x, y] = position();
  send_input("Input.dispatchMouseEvent", {{"type", "mousePressed"},
                                          {"button", std::string(button)},
                                          {"clickCount", count},
                                          {"x", x},
                                          {"y", y},
                                          {"modifiers", modifier_.load()}});
  std::lock_guard lock(mutex_);
  holding_ = std::string(button);
  return *this;
}

Actions& Actions::_release(std::string_view button) {
  auto input = owner_._input_lock();
  auto [x, y] = position();
  send_input("Input.dispatchMouseEvent", {{"type", "mouseReleased"},
                                          {"button", std::string(button)},
                                          {"clickCount", 1},
                                          {"x", x},
                                          {"y", y},
                                          {"modifiers", modifier_.load()}});
  std::lock_guard lock(mutex_);
  holding_ = "left";
  return *this;
}

Actions& Actions::click(const ActionTarget& on_ele, int times) {
  const ActionTarget target = found_target(on_ele);
  // The press, the pause and the release as one step.
  auto input = owner_._input_lock();
  _hold(target, "left", times);
  wait(0.05);
  return _release("left");
}

Actions& Actions::r_click(const ActionTarget& on_ele, int times) {
  const ActionTarget target = found_target(on_ele);
  // The press, the pause and the release as one step.
  auto input = owner_._input_lock();
  _hold(target, "right", times);
  wait(0.05);
  return _release("right");
}

Actions& Actions::m_click(const ActionTarget& on_ele, int times) {
  const ActionTarget target = found_target(on_ele);
  // The press, the pause and the release as one step.
  auto input = owner_._input_lock();
  _hold(target, "middle", times);
  wait(0.05);
  return _release("middle");
}

Actions& Actions::hold(const ActionTarget& on_ele) { return _hold(on_ele, "left", 1); }
Actions& Actions::r_hold(const ActionTarget& on_ele) { return _hold(on_ele, "right", 1); }
Actions& Actions::m_hold(const ActionTarget& on_ele) { return _hold(on_ele, "middle", 1); }

Actions& Actions::release(const ActionTarget& on_ele) {
  const ActionTarget target = found_target(on_ele);
  auto input = owner_._input_lock();
  pre_move(target);
  return _release("left");
}

Actions& Actions::r_release(const ActionTarget& on_ele) {
  const ActionTarget target = found_target(on_ele);
  auto input = owner_._input_lock();
  pre_move(target);
  return _release("right");
}

Actions& Actions::m_release(const ActionTarget& on_ele) {
  const ActionTarget target = found_target(on_ele);
  auto input = owner_._input_lock();
  pre_move(target);
  return _release("middle");
}

Actions& Actions::scroll(double delta_y, double delta_x, const ActionTarget& on_ele) {
  const ActionTarget target = found_target(on_ele);
  auto input = owner_._input_lock();
  pre_move(target);
  auto [x, y] = position();
  send_input("Input.dispatchMouseEvent", {{"type", "mouseWheel"},
                                          {"x", x},
                                          {"y", y},
                                          {"deltaX", delta_x},
                                          {"deltaY", delta_y},
                                          {"modifiers", modifier_.load()}});
  return *this;
}

// ---- keyboard ----

Actions& Actions::key_down(std::string_view key) {
  auto input = owner_._input_lock();
  const std::string resolved = single_key(resolve(key));
  if (std::optional<int> bit = modifierBit(resolved)) {
    modifier_.fetch_or(*bit);
    return *this;
  }
  std::optional<Json> data = make_input_data(modifier_.load(), resolved, false);
  if (!data) no_such_key(common::Value(resolved));
  owner_._run_cdp("Input.dispatchKeyEvent", std::move(*data), ignore<AlertExistsError>());
  return *this;
}

Actions& Actions::key_up(std::string_view key) {
  auto input = owner_._input_lock();
  const std::string resolved = single_key(resolve(key));
  if (std::optional<int> bit = modifierBit(resolved)) {
    // Clearing, not flipping: releasing a key that is not held must not
    // press it for every later event.
    modifier_.fetch_and(~*bit);
    return *this;
  }
  std::optional<Json> data = make_input_data(modifier_.load(), resolved, true);
  if (!data) no_such_key(common::Value(resolved));
  owner_._run_cdp("Input.dispatchKeyEvent", std::move(*data), ignore<AlertExistsError>());
  return *this;
}

Actions& Actions::type(const KeyInput& keys, double interval) {
  auto input = owner_._input_lock();
  const int held_before = modifier_.load();
  // The modifiers this call pressed that were not held before it.
  std::vector<std::string> pressed;

  auto type_char = [&](std::string_view ch) {
    if (std::optional<int> bit = modifierBit(ch)) {
      if (!(held_before & *bit) && std::find(pressed.begin(), pressed.end(), ch) == pressed.end()) {
        pressed.emplace_back(ch);
      }
      modifier_.fetch_or(*bit);
    }
    std::optional<Json> data = make_input_data(modifier_.load(), ch, false);
    if (data) {
      owner_._run_cdp("Input.dispatchKeyEvent", *data, ignore<AlertExistsError>());
      if (!modifierBit(ch)) {
        (*data)["type"] = "keyUp";
        owner_._run_cdp("Input.dispatchKeyEvent", std::move(*data), ignore<AlertExistsError>());
      }
    } else {
      owner_._run_cdp("Input.dispatchKeyEvent", {{"type", "char"}, {"text", std::string(ch)}});
    }
    pause(interval);
  };

  // Lets go of what this call pressed: each bit first, so that the release
  // reads as the key coming up, then its event. Every bit is cleared even
  // when an event fails; the first failure is given back.
  auto release_pressed = [&] {
    std::exception_ptr failure;
    for (const std::string& ch : pressed) {
      modifier_.fetch_and(~*modifierBit(ch));
      try {
        std::optional<Json> data = make_input_data(modifier_.load(), ch, true);
        owner_._run_cdp("Input.dispatchKeyEvent", std::move(*data), ignore<AlertExistsError>());
      } catch (...) {
        if (!failure) failure = std::current_exception();
      }
    }
    return failure;
  };

  try {
    if (!keys.is_sequence()) {
      for (std::string_view ch : split_characters(keys.text())) type_char(ch);
    } else {
      for (const KeyItem& item : keys.items()) {
        if (item.kind() == KeyItem::Kind::number) {
          throw common::TypeError("a number in a key sequence is no key: " + item.text());
        }
        if (item.kind() == KeyItem::Kind::pair) {
          for (const std::string& part : item.parts()) {
            for (std::string_view ch : split_characters(part)) type_char(ch);
          }
        } else {
          for (std::string_view ch : split_characters(item.text())) type_char(ch);
        }
      }
    }
  } catch (...) {
    // The error that stopped the typing is the one the caller hears of.
    release_pressed();
    throw;
  }
  if (std::exception_ptr failure = release_pressed()) std::rethrow_exception(failure);
  return *this;
}

Actions& Actions::input(const KeyInput& text) {
  auto input = owner_._input_lock();
  input_text_or_keys(owner_, text);
  return *this;
}

// ---- drag and pause ----

Actions& Actions::drag_in(const ActionTarget& ele_or_loc, const DragInOptions& options) {
  Json data;
  if (!options.files.empty()) {
    Json items = Json::array();
    Json files = Json::array();
    for (const std::filesystem::path& file : options.files) {
      const std::string path = std::filesystem::absolute(file).string();
      items.push_back({{"mimeType", "text/plain"}, {"data", path}});
      files.push_back(path);
    }
    data = {{"items", std::move(items)}, {"files", std::move(files)}, {"dragOperationsMask", 16}};
  } else if (options.text && !options.text->empty()) {
    Json item = {{"data", *options.text}};
    if (options.title) {
      item["title"] = *options.title;
      item["mimeType"] = "text/uri-list";
    } else if (options.baseURL) {
      item["baseURL"] = *options.baseURL;
      item["mimeType"] = "text/uri-list";
    } else {
      item["mimeType"] = "text/plain";
    }
    data = {{"items", Json::array({std::move(item)})}, {"dragOperationsMask", 1}};
  } else {
    throw std::invalid_argument(Settings::_lang().get(txt::NEED_FILES_OR_TEXT_ARG));
  }

  if (ele_or_loc.kind() == ActionTarget::Kind::location ||
      ele_or_loc.kind() == ActionTarget::Kind::none) {
    refuse_target(ele_or_loc);
  }
  auto ele = std::dynamic_pointer_cast<ChromiumElement>(element_of(ele_or_loc));
  if (!ele) refuse_target(ele_or_loc);
  auto input = owner_._input_lock();
  Point at = ele->rect().viewport_midpoint();
  for (const char* type : {"dragEnter", "drop"}) {
    send_input("Input.dispatchDragEvent", {{"type", type},
                                           {"x", at.x},
                                           {"y", at.y},
                                           {"data", data},
                                           {"modifiers", modifier_.load()}});
  }
  return *this;
}

Actions& Actions::wait(double second, std::optional<double> scope) {
  owner_.wait()(second, scope);
  return *this;
}

std::pair<double, double> location_to_client(ChromiumBase& page, double lx, double ly) {
  // The root's offsets stay 0 in quirks mode, where the body scrolls.
  double left =
      page._run_js("return (document.scrollingElement || document.documentElement).scrollLeft;")
          .value()
          .get<double>();
  double top =
      page._run_js("return (document.scrollingElement || document.documentElement).scrollTop;")
          .value()
          .get<double>();
  return {lx - left, ly - top};
}

}  // namespace automation
