// The element lists every lookup for all matches gives, and the column
// getters that read one value from each item.
//
//   SessionElementsList links = element->children("tag:a");
//   for (const auto& href : links.get().links()) std::cout << href.value_or("") << "\n";
//   SessionElementsList last_two = links.slice(-2);
//
// A list is a `FoundList` (automation/base/base.h): its items are elements of
// its kind or texts (text, attribute and comment nodes), in the order the
// lookup gave them, and it keeps its owner. `ElementsList<E>` only adds typed
// access, so a `FoundList` converts to any element list and back without loss.
// The filters' templates, which the members return, are in
// automation/elements/filters.h, which includes this header; the element
// headers include both.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "automation/base/base.h"

namespace automation {

class SessionElement;
template <class List>
class FilterOne;
template <class List>
class Filter;
class ChromiumElement;

// The search's criteria, tried in this order and joined by "or": an item
// matches at the first that holds, an unset one is never read, and with none
// set nothing matches. A truth criterion holds when the reading's truth
// equals it (`have_text`: a non-empty raw text); `tag` holds when the item's
// tag equals it in lower case.
struct SearchArgs {
  std::optional<bool> displayed;
  std::optional<bool> checked;
  std::optional<bool> selected;
  std::optional<bool> enabled;
  std::optional<bool> clickable;
  std::optional<bool> have_rect;
  std::optional<bool> have_text;
  std::optional<std::string> tag;
};

// Reads one value from every item of a list, at call time. Items that are
// texts are tested first and never read from.
class Getter {
 public:
  // A view of a list that lives on (it reads the list as it is at call time)...
  explicit Getter(const FoundList& list) : list_(&list, [](const FoundList*) {}) {}
  // ...or the owner of a list that was a temporary, so that
  // `auto getter = page->eles("a").get();` never reads a destroyed list.
  explicit Getter(FoundList&& list) : list_(std::make_shared<const FoundList>(std::move(list))) {}
  // ...or a list shared with its holder (a filter's current list).
  explicit Getter(std::shared_ptr<const FoundList> list) : list_(std::move(list)) {}
  // The `link` of every element item; texts left out.
  std::vector<std::optional<std::string>> links() const;
  // One entry per item: a text as it is, an element's `text`.
  std::vector<std::optional<std::string>> texts() const;
  // `attr(name)` of every element item; texts left out.
  std::vector<std::optional<std::string>> attrs(std::string_view name) const;

 private:
  std::shared_ptr<const FoundList> list_;
};

template <class E>
class ElementsList : public FoundList {
 public:
  ElementsList() = default;
  explicit ElementsList(std::shared_ptr<BaseParser> owner, std::vector<Found> items = {})
      : FoundList(std::move(owner), std::move(items)) {}
  ElementsList(FoundList list) : FoundList(std::move(list)) {}

  // The item at `position` as an element of this kind; null for a text item.
  // Throws std::out_of_range like `operator[]`.
  std::shared_ptr<E> element(long position) const { return (*this)[position].template as<E>(); }
  ElementsList slice(std::optional<long> start, std::optional<long> stop = std::nullopt,
                     std::optional<long> step = std::nullopt) const {
    return ElementsList(FoundList::slice(start, stop, step));
  }
  // A new getter over this list on every call.
  Getter get() const& { return Getter(*this); }
  Getter get() && { return Getter(std::move(*this)); }
  // A new one-match filter (wanted index 1) or list filter over this list,
  // made on every call (automation/elements/filters.h). Made from a
  // temporary list, the filter keeps it.
  FilterOne<ElementsList> filter_one() const&;
  FilterOne<ElementsList> filter_one() &&;
  Filter<ElementsList> filter() const&;
  Filter<ElementsList> filter() &&;
  // Of browser lists: the items that meet at least one of the criteria, as a
  // new filter, and the `index`-th of them (automation/elements/filters.h).
  Filter<ElementsList> search(
      const SearchArgs& args = {}) const requires std::is_same_v<E, ChromiumElement>;
  Found search_one(int index = 1,
                   const SearchArgs& args = {}) const requires std::is_same_v<E, ChromiumElement>;
};

using SessionElementsList = ElementsList<SessionElement>;

}  // namespace automation
