#include "automation/elements/filters.h"

#include <functional>

#include "automation/elements/chromium_element.h"
#include "automation/elements/none_element.h"
#include "automation/elements/session_element.h"
#include "common/errors.h"

namespace automation {

namespace {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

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

ChromiumElement& browser_element(const Found& item, std::string_view reading) {
  auto* e = dynamic_cast<ChromiumElement*>(item.object().get());
  if (!item.is_element() || !e) {
    throw common::TypeError("only a browser element has a " + std::string(reading));
  }
  return *e;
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

common::Value _read_value(const Found& item, std::string_view name, ValueKind method) {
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
  return (item->tag() == lowered) == equal;
}

bool _text_matches(const Found& item, std::string_view text, bool fuzzy, bool contain) {
  std::optional<std::string> own;
  if (_is_text_item(item)) {
    own = item.as_text();
  } else {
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

FoundList& _tag_all(const FoundList& src_list, FoundList& aim_list, std::string_view name,
                    bool equal) {
  const std::string lowered = ascii_lower(name);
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
  const std::string lowered = ascii_lower(name);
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

// ---- Filter ------------------------------------------------------------------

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

template class FilterOne<SessionElementsList>;
template class Filter<SessionElementsList>;
template class FilterOne<ChromiumElementsList>;
template class Filter<ChromiumElementsList>;

}  // namespace automation
