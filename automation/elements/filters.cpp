#include "automation/elements/filters.h"

#include <functional>

#include "automation/elements/chromium_element.h"
#include "automation/elements/none_element.h"
#include "automation/elements/session_element.h"
#include "automation/units/states.h"
#include "common/ascii.h"
#include "common/errors.h"

namespace automation {

namespace {

const char* method_text(ValueKind method) {
  switch (method) {
    case ValueKind::attr:
      return "attr()";
    case ValueKind::style:
      return "style()";
    case ValueKind::property:
      return "property()";
  }
  return "";
}

// A frame object in a list answers its frame element's tag, link,
// attributes, style, property and displayed state; it has no text and no
// other state.
bool is_frame_item(const Found& item) {
  return item.is_element() && dynamic_cast<FrameItem*>(item.object().get()) != nullptr;
}

Found readable(const Found& item) {
  if (auto* frame = item.is_element() ? dynamic_cast<FrameItem*>(item.object().get()) : nullptr) {
    return Found::element(frame->_item_element());
  }
  return item;
}

void refuse_frame(const Found& item, std::string_view reading) {
  if (is_frame_item(item)) {
    throw common::TypeError("a frame object has no " + std::string(reading));
  }
}

ChromiumElement& browser_element(const Found& item, std::string_view reading) {
  auto* e = dynamic_cast<ChromiumElement*>(item.object().get());
  if (!item.is_element() || !e) {
    throw common::TypeError("only a browser element has a " + std::string(reading));
  }
  return *e;
}

const char* reading_text(StateReading name) {
  switch (name) {
    case StateReading::is_displayed:
      return "is_displayed()";
    case StateReading::is_checked:
      return "is_checked()";
    case StateReading::is_selected:
      return "is_selected()";
    case StateReading::is_enabled:
      return "is_enabled()";
    case StateReading::is_clickable:
      return "is_clickable()";
    case StateReading::has_rect:
      return "has_rect()";
  }
  return "";
}

common::Value optional_value(const std::optional<bool>& value) {
  return value ? common::Value(*value) : common::Value();
}

// The index-th match, reading no item after it; else the placeholder of the
// list's owner.
Found pick(const FoundList& list, int index, const std::function<bool(const Found&)>& matches,
           std::string method, common::Value args) {
  int count = 0;
  for (const Found& item : list) {
    if (matches(item) && ++count == index) return item;
  }
  return NoneElement::found(std::dynamic_pointer_cast<BasePage>(list.owner()), std::move(method),
                            std::move(args));
}

}  // namespace

// ---- matchers ----------------------------------------------------------------

bool _is_text_item(const Found& item) {
  return item.kind() == Found::Kind::text || item.kind() == Found::Kind::raw;
}

common::Value _read_value(const Found& listed, std::string_view name, ValueKind method) {
  const Found item = readable(listed);
  switch (method) {
    case ValueKind::attr: {
      std::optional<std::string> value = item->attr(name);
      return value ? common::Value(std::move(*value)) : common::Value();
    }
    case ValueKind::style:
      return common::Value(browser_element(item, "style").style(name));
    case ValueKind::property: {
      JsResult value = browser_element(item, "property").property(name);
      return value.is_none() ? common::Value() : common::Value(value.to_json());
    }
  }
  return {};
}

bool _tag_matches(const Found& item, const std::string& lowered, bool equal) {
  if (_is_text_item(item)) return false;
  return (readable(item)->tag() == lowered) == equal;
}

bool _text_matches(const Found& item, std::string_view text, bool fuzzy, bool contain) {
  std::optional<std::string> own;
  if (_is_text_item(item)) {
    own = item.as_text();
  } else {
    refuse_frame(item, "raw_text");
    own = item->raw_text();
  }
  bool holds;
  if (fuzzy) {
    if (!own) throw common::TypeError("the element has no text to search");
    holds = own->find(text) != std::string::npos;
  } else {
    holds = own && *own == text;
  }
  return holds == contain;
}

bool _value_matches(const Found& item, std::string_view name, const common::Value& value,
                    ValueKind method, bool equal) {
  if (_is_text_item(item)) return false;
  return (_read_value(item, name, method) == value) == equal;
}

bool _state_matches(const Found& item, StateReading name, bool equal) {
  if (_is_text_item(item)) return false;
  if (name != StateReading::is_displayed) refuse_frame(item, reading_text(name));
  ElementStates& states = browser_element(readable(item), "state").states();
  bool truth = false;
  switch (name) {
    case StateReading::is_displayed:
      truth = states.is_displayed();
      break;
    case StateReading::is_checked:
      truth = common::truthy(states.is_checked());
      break;
    case StateReading::is_selected:
      truth = common::truthy(states.is_selected());
      break;
    case StateReading::is_enabled:
      truth = states.is_enabled();
      break;
    case StateReading::is_clickable:
      truth = states.is_clickable();
      break;
    case StateReading::has_rect:
      truth = states.has_rect().has_value();
      break;
  }
  return truth == equal;
}

bool _search_matches(const Found& item, const SearchArgs& args) {
  if (_is_text_item(item)) return false;
  const std::pair<const std::optional<bool>&, StateReading> states[] = {
      {args.displayed, StateReading::is_displayed}, {args.checked, StateReading::is_checked},
      {args.selected, StateReading::is_selected},   {args.enabled, StateReading::is_enabled},
      {args.clickable, StateReading::is_clickable}, {args.have_rect, StateReading::has_rect},
  };
  for (const auto& [wanted, name] : states) {
    if (wanted && _state_matches(item, name, *wanted)) return true;
  }
  if (args.have_text) {
    refuse_frame(item, "raw_text");
    std::optional<std::string> text = item->raw_text();
    if ((text && !text->empty()) == *args.have_text) return true;
  }
  return args.tag && readable(item)->tag() == common::ascii_lower(*args.tag);
}

ChromiumFilter _search(const ChromiumElementsList& list, const SearchArgs& args) {
  ChromiumElementsList aim(list.owner());
  for (const Found& item : list) {
    if (_search_matches(item, args)) aim.push_back(item);
  }
  return ChromiumFilter(std::move(aim));
}

Found _search_one(const ChromiumElementsList& list, int index, const SearchArgs& args) {
  return pick(
      list, index, [&](const Found& item) { return _search_matches(item, args); }, "filter()",
      common::Value::dict({{"displayed", optional_value(args.displayed)},
                           {"checked", optional_value(args.checked)},
                           {"selected", optional_value(args.selected)},
                           {"enabled", optional_value(args.enabled)},
                           {"clickable", optional_value(args.clickable)},
                           {"have_rect", optional_value(args.have_rect)},
                           {"have_text", optional_value(args.have_text)},
                           {"tag", args.tag ? common::Value(*args.tag) : common::Value()}}));
}

FoundList& _tag_all(const FoundList& src_list, FoundList& aim_list, std::string_view name,
                    bool equal) {
  const std::string lowered = common::ascii_lower(name);
  for (const Found& item : src_list) {
    if (_tag_matches(item, lowered, equal)) aim_list.push_back(item);
  }
  return aim_list;
}

FoundList& _text_all(const FoundList& src_list, FoundList& aim_list, std::string_view text,
                     bool fuzzy, bool contain) {
  for (const Found& item : src_list) {
    if (_text_matches(item, text, fuzzy, contain)) aim_list.push_back(item);
  }
  return aim_list;
}

FoundList& _attr_all(const FoundList& src_list, FoundList& aim_list, std::string_view name,
                     const common::Value& value, ValueKind method, bool equal) {
  for (const Found& item : src_list) {
    if (_value_matches(item, name, value, method, equal)) aim_list.push_back(item);
  }
  return aim_list;
}

// ---- FilterOne ---------------------------------------------------------------

template <class List>
Found FilterOne<List>::tag(std::string_view name, bool equal) {
  const std::string lowered = common::ascii_lower(name);
  return pick(
      *list_, index_, [&](const Found& item) { return _tag_matches(item, lowered, equal); },
      "tag()", common::Value::dict({{"name", lowered}, {"equal", equal}, {"index", index_}}));
}

template <class List>
Found FilterOne<List>::attr(std::string_view name, const common::Value& value, bool equal) {
  return _get_attr(name, value, ValueKind::attr, equal);
}

template <class List>
Found FilterOne<List>::text(std::string_view text, bool fuzzy, bool contain) {
  return pick(
      *list_, index_, [&](const Found& item) { return _text_matches(item, text, fuzzy, contain); },
      "text()",
      common::Value::dict(
          {{"text", text}, {"fuzzy", fuzzy}, {"contain", contain}, {"index", index_}}));
}

template <class List>
Found FilterOne<List>::style(std::string_view name, const common::Value& value,
                             bool equal) requires is_browser_list_v<List> {
  return _get_attr(name, value, ValueKind::style, equal);
}

template <class List>
Found FilterOne<List>::property(std::string_view name, const common::Value& value,
                                bool equal) requires is_browser_list_v<List> {
  return _get_attr(name, value, ValueKind::property, equal);
}

template <class List>
Found FilterOne<List>::_get_attr(std::string_view name, const common::Value& value,
                                 ValueKind method, bool equal) {
  return pick(
      *list_, index_,
      [&](const Found& item) { return _value_matches(item, name, value, method, equal); },
      method_text(method),
      common::Value::dict({{"name", name}, {"value", value}, {"equal", equal}, {"index", index_}}));
}

template <class List>
Found FilterOne<List>::displayed(bool equal) requires is_browser_list_v<List> {
  return _any_state(StateReading::is_displayed, equal);
}

template <class List>
Found FilterOne<List>::checked(bool equal) requires is_browser_list_v<List> {
  return _any_state(StateReading::is_checked, equal);
}

template <class List>
Found FilterOne<List>::selected(bool equal) requires is_browser_list_v<List> {
  return _any_state(StateReading::is_selected, equal);
}

template <class List>
Found FilterOne<List>::enabled(bool equal) requires is_browser_list_v<List> {
  return _any_state(StateReading::is_enabled, equal);
}

template <class List>
Found FilterOne<List>::clickable(bool equal) requires is_browser_list_v<List> {
  return _any_state(StateReading::is_clickable, equal);
}

template <class List>
Found FilterOne<List>::have_rect(bool equal) requires is_browser_list_v<List> {
  return _any_state(StateReading::has_rect, equal);
}

template <class List>
Found FilterOne<List>::_any_state(StateReading name, bool equal) requires is_browser_list_v<List> {
  return pick(
      *list_, index_, [&](const Found& item) { return _state_matches(item, name, equal); },
      reading_text(name), common::Value::dict({{"equal", equal}, {"index", index_}}));
}

// ---- Filter ------------------------------------------------------------------

template <class List>
Filter<List>& Filter<List>::displayed(bool equal) requires is_browser_list_v<List> {
  return _any_state(StateReading::is_displayed, equal);
}

template <class List>
Filter<List>& Filter<List>::checked(bool equal) requires is_browser_list_v<List> {
  return _any_state(StateReading::is_checked, equal);
}

template <class List>
Filter<List>& Filter<List>::selected(bool equal) requires is_browser_list_v<List> {
  return _any_state(StateReading::is_selected, equal);
}

template <class List>
Filter<List>& Filter<List>::enabled(bool equal) requires is_browser_list_v<List> {
  return _any_state(StateReading::is_enabled, equal);
}

template <class List>
Filter<List>& Filter<List>::clickable(bool equal) requires is_browser_list_v<List> {
  return _any_state(StateReading::is_clickable, equal);
}

template <class List>
Filter<List>& Filter<List>::have_rect(bool equal) requires is_browser_list_v<List> {
  return _any_state(StateReading::has_rect, equal);
}

template <class List>
Filter<List>& Filter<List>::_any_state(StateReading name,
                                       bool equal) requires is_browser_list_v<List> {
  List aim(list_->owner());
  for (const Found& item : *list_) {
    if (_state_matches(item, name, equal)) aim.push_back(item);
  }
  list_ = std::make_shared<const List>(std::move(aim));
  return *this;
}

template <class List>
Filter<List> Filter<List>::search(const SearchArgs& args) const requires is_browser_list_v<List> {
  return _search(*list_, args);
}

template <class List>
Found Filter<List>::search_one(int index,
                               const SearchArgs& args) const requires is_browser_list_v<List> {
  return _search_one(*list_, index, args);
}

template <class List>
Filter<List>& Filter<List>::tag(std::string_view name, bool equal) {
  List aim(list_->owner());
  _tag_all(*list_, aim, name, equal);
  list_ = std::make_shared<const List>(std::move(aim));
  return *this;
}

template <class List>
Filter<List>& Filter<List>::attr(std::string_view name, const common::Value& value, bool equal) {
  return _get_attr(name, value, ValueKind::attr, equal);
}

template <class List>
Filter<List>& Filter<List>::text(std::string_view text, bool fuzzy, bool contain) {
  List aim(list_->owner());
  _text_all(*list_, aim, text, fuzzy, contain);
  list_ = std::make_shared<const List>(std::move(aim));
  return *this;
}

template <class List>
Filter<List>& Filter<List>::style(std::string_view name, const common::Value& value,
                                  bool equal) requires is_browser_list_v<List> {
  return _get_attr(name, value, ValueKind::style, equal);
}

template <class List>
Filter<List>& Filter<List>::property(std::string_view name, const common::Value& value,
                                     bool equal) requires is_browser_list_v<List> {
  return _get_attr(name, value, ValueKind::property, equal);
}

template <class List>
Filter<List>& Filter<List>::_get_attr(std::string_view name, const common::Value& value,
                                      ValueKind method, bool equal) {
  List aim(list_->owner());
  _attr_all(*list_, aim, name, value, method, equal);
  list_ = std::make_shared<const List>(std::move(aim));
  return *this;
}

// The session lists get only the members that apply to them, one by one: an explicit
// instantiation of the whole class would also instantiate, with some compilers, the
// members that need a browser element.
template Found FilterOne<SessionElementsList>::tag(std::string_view, bool);
template Found FilterOne<SessionElementsList>::attr(std::string_view, const common::Value&, bool);
template Found FilterOne<SessionElementsList>::text(std::string_view, bool, bool);
template Found FilterOne<SessionElementsList>::_get_attr(std::string_view, const common::Value&,
                                                         ValueKind, bool);
template SessionFilter& Filter<SessionElementsList>::tag(std::string_view, bool);
template SessionFilter& Filter<SessionElementsList>::attr(std::string_view, const common::Value&,
                                                          bool);
template SessionFilter& Filter<SessionElementsList>::text(std::string_view, bool, bool);
template SessionFilter& Filter<SessionElementsList>::_get_attr(std::string_view,
                                                               const common::Value&, ValueKind,
                                                               bool);
template class FilterOne<ChromiumElementsList>;
template class Filter<ChromiumElementsList>;

}  // namespace automation
