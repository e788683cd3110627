// The filters element lists hand out: `filter_one()` picks the n-th item that
// meets one condition, `filter()` narrows to the items that meet it, each
// condition narrowing the result of the one before.
//
//   ChromiumElementsList links = tab->eles("tag:a");
//   Found second_pdf = links.filter_one()(2).attr("type", "application/pdf");
//   ChromiumFilter kept = links.filter().tag("a").text("Download");
//   for (const Found& link : kept) std::cout << link->attr("href").value_or("") << "\n";
//
// Both kinds come from one pick template (`FilterOne`) and one narrow
// template (`Filter`) over the list kind, sharing the matchers below; the
// browser lists' filters alone compare computed styles and DOM properties.
// Items that are texts (text, attribute and comment nodes) are told apart
// before anything is read: they match only the text condition. Every
// condition reads every item it walks anew, on the caller's thread, and
// caches nothing; a reading that throws ends the condition with that error,
// and a list filter then keeps the list it had.
//
// Values compare as `common::Value`: a text never equals a number, and none
// (a missing attribute, an undefined property) equals only none.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "automation/elements/lists.h"
#include "common/value.h"

namespace automation {

class ChromiumElement;

// The reading that `attr`, `style` and `property` compare.
enum class ValueKind { attr, style, property };

// The readings of a browser element's `states` unit that the state
// conditions and the search test, each by its truth.
enum class StateReading {
  is_displayed,
  is_checked,
  is_selected,
  is_enabled,
  is_clickable,
  has_rect
};

// ---- the matchers both kinds share ----

// True for a text item (a text, attribute or comment node's text).
bool _is_text_item(const Found& item);
// The element's `attr(name)`, `style(name)` or `property(name)`, none when
// missing. Throws common::TypeError for an item without such a reading (a
// style or property of anything but a browser element).
common::Value _read_value(const Found& item, std::string_view name, ValueKind method);
// `lowered`: the tag name already in lower case. Texts never match.
bool _tag_matches(const Found& item, const std::string& lowered, bool equal);
// A text item's text or an element's `raw_text`, against `text`: with
// `fuzzy` containment, else equality; `contain` false inverts. Throws
// common::TypeError for containment in an element without a raw text.
bool _text_matches(const Found& item, std::string_view text, bool fuzzy, bool contain);
// The reading equals `value` (`equal`), or differs. Texts never match.
bool _value_matches(const Found& item, std::string_view name, const common::Value& value,
                    ValueKind method, bool equal);

// The truth of a browser element's state reading. Texts never match: false
// without reading. Throws common::TypeError for an item that is no browser
// element.
bool _state_matches(const Found& item, StateReading name, bool equal);
// The search's test (see SearchArgs). Texts never match.
bool _search_matches(const Found& item, const SearchArgs& args);

// Append the items of `src_list` that match to `aim_list`, in order, and
// return `aim_list`.
FoundList& _tag_all(const FoundList& src_list, FoundList& aim_list, std::string_view name,
                    bool equal = true);
FoundList& _text_all(const FoundList& src_list, FoundList& aim_list, std::string_view text,
                     bool fuzzy = true, bool contain = true);
FoundList& _attr_all(const FoundList& src_list, FoundList& aim_list, std::string_view name,
                     const common::Value& value, ValueKind method, bool equal = true);

template <class List>
inline constexpr bool is_browser_list_v = std::is_same_v<List, ElementsList<ChromiumElement>>;

// Picks the `index`-th item (from 1; set by calling the filter) that meets a
// condition, reading no item after it; none found (also for an index of 0 or
// below): the not-found placeholder of the list's owner, carrying the
// condition's method text and arguments, or ElementNotFoundError while
// `Settings::raise_when_ele_not_found()` is on.
template <class List>
class FilterOne {
 public:
  // Over a list that outlives the filter...
  explicit FilterOne(const List& list) : list_(&list, [](const List*) {}) {}
  // ...or one the filter keeps.
  explicit FilterOne(List&& list) : list_(std::make_shared<const List>(std::move(list))) {}

  // Sets the wanted match; no check is made on `index`.
  FilterOne& operator()(int index = 1) {
    index_ = index;
    return *this;
  }

  // The tag equals `name` in lower case (or, `equal` false, differs).
  Found tag(std::string_view name, bool equal = true);
  Found attr(std::string_view name, const common::Value& value, bool equal = true);
  // See `_text_matches`: method "text()".
  Found text(std::string_view text, bool fuzzy = true, bool contain = true);
  // The computed style value of the CSS property `name`.
  Found style(std::string_view name, const common::Value& value,
              bool equal = true) requires is_browser_list_v<List>;
  // The DOM property `name`.
  Found property(std::string_view name, const common::Value& value,
                 bool equal = true) requires is_browser_list_v<List>;
  // The worker of `attr`, `style` and `property`; method "attr()", "style()"
  // or "property()".
  Found _get_attr(std::string_view name, const common::Value& value, ValueKind method,
                  bool equal = true);
  // A state of the element's `states` unit agrees with `equal`: is_displayed,
  // is_checked, is_selected, is_enabled, is_clickable, has_rect.
  Found displayed(bool equal = true) requires is_browser_list_v<List>;
  Found checked(bool equal = true) requires is_browser_list_v<List>;
  Found selected(bool equal = true) requires is_browser_list_v<List>;
  Found enabled(bool equal = true) requires is_browser_list_v<List>;
  Found clickable(bool equal = true) requires is_browser_list_v<List>;
  Found have_rect(bool equal = true) requires is_browser_list_v<List>;
  // Their worker; method the reading's name and "()", as "is_displayed()".
  Found _any_state(StateReading name, bool equal = true) requires is_browser_list_v<List>;

  const List& _list() const { return *list_; }
  int _index() const { return index_; }

 private:
  std::shared_ptr<const List> list_;
  int index_ = 1;
};

// Narrows its current list at every condition to the items that meet it, in
// their order, and returns itself; the list it was made from never changes.
// Iteration, size, indexing (from 0, negative from the end), slices and `get`
// read the current list.
template <class List>
class Filter {
 public:
  explicit Filter(const List& list) : list_(&list, [](const List*) {}) {}
  explicit Filter(List&& list) : list_(std::make_shared<const List>(std::move(list))) {}

  // Kept for the call form shared with the one-match filter; narrowing does
  // not read it.
  Filter& operator()(int index = 1) {
    index_ = index;
    return *this;
  }

  Filter& tag(std::string_view name, bool equal = true);
  Filter& attr(std::string_view name, const common::Value& value, bool equal = true);
  Filter& text(std::string_view text, bool fuzzy = true, bool contain = true);
  Filter& style(std::string_view name, const common::Value& value,
                bool equal = true) requires is_browser_list_v<List>;
  Filter& property(std::string_view name, const common::Value& value,
                   bool equal = true) requires is_browser_list_v<List>;
  Filter& _get_attr(std::string_view name, const common::Value& value, ValueKind method,
                    bool equal = true);
  Filter& displayed(bool equal = true) requires is_browser_list_v<List>;
  Filter& checked(bool equal = true) requires is_browser_list_v<List>;
  Filter& selected(bool equal = true) requires is_browser_list_v<List>;
  Filter& enabled(bool equal = true) requires is_browser_list_v<List>;
  Filter& clickable(bool equal = true) requires is_browser_list_v<List>;
  Filter& have_rect(bool equal = true) requires is_browser_list_v<List>;
  Filter& _any_state(StateReading name, bool equal = true) requires is_browser_list_v<List>;
  // The search over the current list: a new filter; this one is unchanged.
  Filter search(const SearchArgs& args = {}) const requires is_browser_list_v<List>;
  // The `index`-th match of the search, or the placeholder with method
  // "filter()" and the eight criteria as args.
  Found search_one(int index = 1,
                   const SearchArgs& args = {}) const requires is_browser_list_v<List>;

  FoundList::const_iterator begin() const { return list_->begin(); }
  FoundList::const_iterator end() const { return list_->end(); }
  std::size_t size() const { return list_->size(); }
  bool empty() const { return list_->empty(); }
  // Throws std::out_of_range beyond either end.
  const Found& operator[](long position) const { return (*list_)[position]; }
  List slice(std::optional<long> start, std::optional<long> stop = std::nullopt,
             std::optional<long> step = std::nullopt) const {
    return list_->slice(start, stop, step);
  }
  // A getter over the current list, which it keeps.
  Getter get() const { return Getter(std::shared_ptr<const FoundList>(list_)); }

  const List& _list() const { return *list_; }
  int _index() const { return index_; }

 private:
  std::shared_ptr<const List> list_;
  int index_ = 1;
};

using SessionFilterOne = FilterOne<SessionElementsList>;
using SessionFilter = Filter<SessionElementsList>;
using ChromiumFilterOne = FilterOne<ElementsList<ChromiumElement>>;
using ChromiumFilter = Filter<ElementsList<ChromiumElement>>;

// The session lists' filters are instantiated member by member in filters.cpp
// (the members that need a browser element do not apply to them); their inline
// members are made where they are used.
extern template Found FilterOne<SessionElementsList>::tag(std::string_view, bool);
extern template Found FilterOne<SessionElementsList>::attr(std::string_view, const common::Value&,
                                                           bool);
extern template Found FilterOne<SessionElementsList>::text(std::string_view, bool, bool);
extern template SessionFilter& Filter<SessionElementsList>::tag(std::string_view, bool);
extern template SessionFilter& Filter<SessionElementsList>::attr(std::string_view,
                                                                 const common::Value&, bool);
extern template SessionFilter& Filter<SessionElementsList>::text(std::string_view, bool, bool);
extern template class FilterOne<ElementsList<ChromiumElement>>;
extern template class Filter<ElementsList<ChromiumElement>>;

// The search behind the lists' and filters' `search`: a new filter (wanted
// index 1) over a new list, of the list's owner, of the matching items.
ChromiumFilter _search(const ElementsList<ChromiumElement>& list, const SearchArgs& args = {});
// The `index`-th match, reading no item after it; else the placeholder of
// the list's owner (method "filter()", the eight criteria as args).
Found _search_one(const ElementsList<ChromiumElement>& list, int index = 1,
                  const SearchArgs& args = {});

template <class E>
FilterOne<ElementsList<E>> ElementsList<E>::filter_one() const& {
  return FilterOne<ElementsList>(*this);
}
template <class E>
FilterOne<ElementsList<E>> ElementsList<E>::filter_one() && {
  return FilterOne<ElementsList>(std::move(*this));
}
template <class E>
Filter<ElementsList<E>> ElementsList<E>::filter() const& {
  return Filter<ElementsList>(*this);
}
template <class E>
Filter<ElementsList<E>> ElementsList<E>::filter() && {
  return Filter<ElementsList>(std::move(*this));
}
template <class E>
Filter<ElementsList<E>> ElementsList<E>::search(
    const SearchArgs& args) const requires std::is_same_v<E, ChromiumElement> {
  return _search(*this, args);
}
template <class E>
Found ElementsList<E>::search_one(
    int index, const SearchArgs& args) const requires std::is_same_v<E, ChromiumElement> {
  return _search_one(*this, index, args);
}

}  // namespace automation
