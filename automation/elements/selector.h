// The select-box unit of a browser element whose tag is "select": reads its
// options and chooses or cancels them by text, value, position, locator or
// option element; on a multiple select also all of them, none, or the
// inverse. Each option is set by a page script, followed by a bubbling
// "change" event on the select, so the page's listeners react as to a user.
//
//   SelectElement* box = ele->select();     // null unless ele is a <select>
//   box->by_text("Two");
//   box->by_index({1, -1});                 // a list: multiple selects only
//
// Every operation reads the live page and returns the select element.
// Lookups of options wait up to the select element's `timeout()` when
// `timeout` is empty.
#pragma once

#include <concepts>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "automation/base/locator.h"

namespace automation {

class ChromiumElement;

// What a selection wants: one item, or a list of items (a list, even of one,
// only on a multiple select). Duplicates count once.
template <class T>
class SelectWanted {
 public:
  template <class U>
  requires std::constructible_from<T, U> SelectWanted(U&& item)
      : items_{T(std::forward<U>(item))} {}
  SelectWanted(std::initializer_list<T> items) : items_(items), is_list_(true) {}
  SelectWanted(std::vector<T> items) : items_(std::move(items)), is_list_(true) {}

  const std::vector<T>& items() const { return items_; }
  bool is_list() const { return is_list_; }

 private:
  std::vector<T> items_;
  bool is_list_ = false;
};

// Texts or values compared exactly with each option's.
using SelectTexts = SelectWanted<std::string>;
// Positions from 1, negative from the end (-1 the last); 0 is the first.
using SelectIndexes = SelectWanted<long>;

class SelectElement {
 public:
  // Throws common::TypeError (SELECT_ONLY) for an element whose tag is not
  // "select".
  explicit SelectElement(ChromiumElement& ele);
  SelectElement(const SelectElement&) = delete;
  SelectElement& operator=(const SelectElement&) = delete;

  // Chooses by position (a number) or by text.
  ChromiumElement& operator()(const SelectIndexes& index,
                              std::optional<double> timeout = std::nullopt);
  ChromiumElement& operator()(const SelectTexts& text,
                              std::optional<double> timeout = std::nullopt);

  // A "multiple" attribute is there (empty counts).
  bool is_multi();
  // Every option in document order, those inside option groups too.
  std::vector<std::shared_ptr<ChromiumElement>> options();
  // The page's `selectedIndex` option; null when none is chosen.
  std::shared_ptr<ChromiumElement> selected_option();
  // The chosen options in document order.
  std::vector<std::shared_ptr<ChromiumElement>> selected_options();

  // Multiple selects only (common::TypeError MULTI_SELECT_ONLY otherwise):
  // every option chosen, none chosen (a 1 s lookup each), every option
  // flipped with one "change" event after the last.
  ChromiumElement& all();
  ChromiumElement& invert();
  ChromiumElement& clear();

  // A list on a single select throws common::TypeError
  // (STR_FOR_SINGLE_SELECT) before anything is read; an empty list of
  // indexes std::invalid_argument. Options that do not appear in time are
  // std::runtime_error (OPTION_NOT_FOUND); texts and values must each match
  // at least one option. A single select sets its first match.
  ChromiumElement& by_text(const SelectTexts& text, std::optional<double> timeout = std::nullopt);
  ChromiumElement& by_value(const SelectTexts& value, std::optional<double> timeout = std::nullopt);
  ChromiumElement& by_index(const SelectIndexes& index,
                            std::optional<double> timeout = std::nullopt);
  // The options the locator finds inside the select (the first only on a
  // single select); std::runtime_error (OPTION_NOT_FOUND) for none.
  ChromiumElement& by_locator(const Locator& locator, std::optional<double> timeout = std::nullopt);
  // The given elements, unchecked (the first only on a single select).
  ChromiumElement& by_option(ChromiumElement& option);
  ChromiumElement& by_option(const std::vector<std::shared_ptr<ChromiumElement>>& options);
  ChromiumElement& cancel_by_text(const SelectTexts& text,
                                  std::optional<double> timeout = std::nullopt);
  ChromiumElement& cancel_by_value(const SelectTexts& value,
                                   std::optional<double> timeout = std::nullopt);
  ChromiumElement& cancel_by_index(const SelectIndexes& index,
                                   std::optional<double> timeout = std::nullopt);
  ChromiumElement& cancel_by_locator(const Locator& locator,
                                     std::optional<double> timeout = std::nullopt);
  ChromiumElement& cancel_by_option(ChromiumElement& option);
  ChromiumElement& cancel_by_option(const std::vector<std::shared_ptr<ChromiumElement>>& options);

  ChromiumElement& _by_loc(const Locator& loc, std::optional<double> timeout = std::nullopt,
                           bool cancel = false);
  // `para_type`: "text" or "value" (std::invalid_argument otherwise).
  ChromiumElement& _select(const SelectTexts& condition, std::string_view para_type = "text",
                           bool cancel = false, std::optional<double> timeout = std::nullopt);
  ChromiumElement& _select(const SelectIndexes& condition, bool cancel = false,
                           std::optional<double> timeout = std::nullopt);
  // `mode`: "true" (choose) or "false" (cancel).
  ChromiumElement& _text_value(const std::vector<std::string>& condition,
                               std::string_view para_type, std::string_view mode, double timeout);
  ChromiumElement& _index(const std::vector<long>& condition, std::string_view mode,
                          double timeout);
  ChromiumElement& _select_options(ChromiumElement& option, std::string_view mode);
  ChromiumElement& _select_options(const std::vector<std::shared_ptr<ChromiumElement>>& options,
                                   std::string_view mode);
  void _dispatch_change();

 private:
  ChromiumElement& _ele;
};

}  // namespace automation
