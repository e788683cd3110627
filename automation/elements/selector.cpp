/*
 * Chooses and cancels the options of a select element by running a script on each option that sets
 * its `selected` property, then sending a change event from the select. Calls by text, value or
 * index go through `_select`, which checks and de-duplicates the wanted items, to a polling loop;
 * calls by locator go through `_by_loc`. Both paths end in `_select_options`, where options passed
 * in directly also arrive. Options and the `multiple` attribute are read from the page again on
 * each call, so a changed page is followed.
 */
#include "automation/elements/selector.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <set>
#include <stdexcept>
#include <thread>

#include "automation/base/page_script.h"
#include "automation/elements/chromium_element.h"
#include "automation/functions/settings.h"
#include "automation/functions/texts.h"
#include "automation/functions/texts_keys.h"
#include "automation/units/states.h"
#include "common/errors.h"
#include "common/value.h"

namespace automation {

namespace {

std::string message(std::string_view key) {
  const Texts& t = Settings::_lang();
  return t.join({t.get(key)});
}

[[noreturn]] void option_not_found() { throw std::runtime_error(message(txt::OPTION_NOT_FOUND)); }

void pause() { std::this_thread::sleep_for(std::chrono::milliseconds(10)); }

std::vector<std::shared_ptr<ChromiumElement>> elements_of(const FoundList& found) {
  std::vector<std::shared_ptr<ChromiumElement>> out;
  for (const auto& item : found) {
    // Items that are not browser elements, such as texts matched by a locator, are dropped.
    if (auto ele = item.as<ChromiumElement>()) out.push_back(std::move(ele));
  }
  return out;
}

// The option script with the mode as its one literal, as the page expects it.
std::string option_script(std::string_view mode) {
  // The mode is pasted into the script unquoted, so it must be the JavaScript literal "true" or
  // "false".
  return "this.selected=" + std::string(mode) + ";";
}

}  // namespace

SelectElement::SelectElement(ChromiumElement& ele) : _ele(ele) {
  if (ele.tag() != "select") throw common::TypeError(message(txt::SELECT_ONLY));
}

ChromiumElement& SelectElement::operator()(const SelectIndexes& index,
                                           std::optional<double> timeout) {
  return _select(index, false, timeout);
}

ChromiumElement& SelectElement::operator()(const SelectTexts& text, std::optional<double> timeout) {
  return _select(text, "text", false, timeout);
}

// The attribute's presence decides, as in HTML: even an empty value makes the select a multiple
// one.
bool SelectElement::is_multi() { return _ele.attr("multiple").has_value(); }

std::vector<std::shared_ptr<ChromiumElement>> SelectElement::options() {
  return elements_of(_ele.eles("xpath://option"));
}

std::shared_ptr<ChromiumElement> SelectElement::selected_option() {
  // `selectedIndex` is -1 when nothing is chosen, and the script then returns undefined rather
  // than an option.
  JsResult r = _ele._run_js("return this.options[this.selectedIndex];");
  return std::dynamic_pointer_cast<ChromiumElement>(r.object());
}

std::vector<std::shared_ptr<ChromiumElement>> SelectElement::selected_options() {
  std::vector<std::shared_ptr<ChromiumElement>> out;
  for (auto& option : options()) {
    if (common::truthy(option->states().is_selected())) out.push_back(option);
  }
  return out;
}

ChromiumElement& SelectElement::all() {
  if (!is_multi()) throw common::TypeError(message(txt::MULTI_SELECT_ONLY));
  // Waits up to one second for options. A select that has none ends in the option-not-found error,
  // whereas `invert` just returns.
  return _by_loc("tag:option", 1, false);
}

ChromiumElement& SelectElement::invert() {
  if (!is_multi()) throw common::TypeError(message(txt::MULTI_SELECT_ONLY));
  bool flipped = false;
  for (auto& option : options()) {
    const bool chosen = common::truthy(option->states().is_selected());
    option->_run_js(option_script(chosen ? "false" : "true"));
    flipped = true;
  }
  // One change event follows after all the options are flipped, so a page's handler sees the
  // finished selection; with no options there is no event.
  if (flipped) _dispatch_change();
  return _ele;
}

ChromiumElement& SelectElement::clear() {
  if (!is_multi()) throw common::TypeError(message(txt::MULTI_SELECT_ONLY));
  return _by_loc("tag:option", 1, true);
}

ChromiumElement& SelectElement::by_text(const SelectTexts& text, std::optional<double> timeout) {
  return _select(text, "text", false, timeout);
}

ChromiumElement& SelectElement::by_value(const SelectTexts& value, std::optional<double> timeout) {
  return _select(value, "value", false, timeout);
}

ChromiumElement& SelectElement::by_index(const SelectIndexes& index,
                                         std::optional<double> timeout) {
  return _select(index, false, timeout);
}

ChromiumElement& SelectElement::by_locator(const Locator& locator, std::optional<double> timeout) {
  return _by_loc(locator, timeout, false);
}

ChromiumElement& SelectElement::by_option(ChromiumElement& option) {
  // The option is taken as given and must belong to this select, since the change event is sent
  // from here whichever option was changed.
  return _select_options(option, "true");
}

ChromiumElement& SelectElement::by_option(
    const std::vector<std::shared_ptr<ChromiumElement>>& options) {
  return _select_options(options, "true");
}

ChromiumElement& SelectElement::cancel_by_text(const SelectTexts& text,
                                               std::optional<double> timeout) {
  return _select(text, "text", true, timeout);
}

ChromiumElement& SelectElement::cancel_by_value(const SelectTexts& value,
                                                std::optional<double> timeout) {
  return _select(value, "value", true, timeout);
}

ChromiumElement& SelectElement::cancel_by_index(const SelectIndexes& index,
                                                std::optional<double> timeout) {
  return _select(index, true, timeout);
}

ChromiumElement& SelectElement::cancel_by_locator(const Locator& locator,
                                                  std::optional<double> timeout) {
  return _by_loc(locator, timeout, true);
}

ChromiumElement& SelectElement::cancel_by_option(ChromiumElement& option) {
  return _select_options(option, "false");
}

ChromiumElement& SelectElement::cancel_by_option(
    const std::vector<std::shared_ptr<ChromiumElement>>& options) {
  return _select_options(options, "false");
}

ChromiumElement& SelectElement::_by_loc(const Locator& loc, std::optional<double> timeout,
                                        bool cancel) {
  auto found = elements_of(_ele.eles(loc, timeout));
  if (found.empty()) option_not_found();
  const char* mode = cancel ? "false" : "true";
  // On a single select only the first match is used, however many the locator finds.
  if (!is_multi()) return _select_options(*found.front(), mode);
  return _select_options(found, mode);
}

ChromiumElement& SelectElement::_select(const SelectTexts& condition, std::string_view para_type,
                                        bool cancel, std::optional<double> timeout) {
  if (para_type != "text" && para_type != "value") {
    throw std::invalid_argument("para_type must be \"text\" or \"value\", not \"" +
                                std::string(para_type) + "\"");
  }
  // A list is refused for a single select even if it holds just one item.
  if (!is_multi() && condition.is_list()) {
    throw common::TypeError(message(txt::STR_FOR_SINGLE_SELECT));
  }
  const char* mode = cancel ? "false" : "true";
  // Duplicates must go, because `_text_value` compares the number of different texts found with
  // the number wanted: "A" given twice would count as two wanted and never be met by the one
  // found.
  std::set<std::string> distinct(condition.items().begin(), condition.items().end());
  return _text_value({distinct.begin(), distinct.end()}, para_type, mode,
                     timeout.value_or(_ele.timeout()));
}

ChromiumElement& SelectElement::_select(const SelectIndexes& condition, bool cancel,
                                        std::optional<double> timeout) {
  if (!is_multi() && condition.is_list()) {
    throw common::TypeError(message(txt::STR_FOR_SINGLE_SELECT));
  }
  const char* mode = cancel ? "false" : "true";
  // Removes repeated numbers only: with three options, 3 and -1 both stay and name the same
  // option, which is then set twice to the same state.
  std::set<long> distinct(condition.items().begin(), condition.items().end());
  return _index({distinct.begin(), distinct.end()}, mode, timeout.value_or(_ele.timeout()));
}

ChromiumElement& SelectElement::_text_value(const std::vector<std::string>& condition,
                                            std::string_view para_type, std::string_view mode,
                                            double timeout) {
  const bool by_text = para_type == "text";
  const double end = monotonic_now() + timeout;
  // The options are read anew in each round, so ones the page adds while waiting are found. The
  // deadline is tested between rounds: a round that has begun is finished even if it runs past the
  // end.
  while (monotonic_now() < end) {
    std::vector<std::shared_ptr<ChromiumElement>> matched;
    std::set<std::string> seen;
    for (auto& option : options()) {
      std::optional<std::string> got = by_text ? option->text() : option->attr("value");
      // An option without the value asked for is skipped. Matches are gathered in the order of the
      // options, not of the wanted texts.
      if (!got || std::find(condition.begin(), condition.end(), *got) == condition.end()) continue;
      matched.push_back(option);
      seen.insert(*got);
    }
    // Every wanted text must have an option of its own: counting matches
    // alone would let two options of one text stand in for a missing one.
    if (seen.size() == condition.size()) return _select_options(matched, mode);
    pause();
  }
  option_not_found();
}

ChromiumElement& SelectElement::_index(const std::vector<long>& condition, std::string_view mode,
                                       double timeout) {
  if (condition.empty()) {
    throw std::invalid_argument(
        "index: an empty list names no option to choose; give one index or more");
  }
  // The least number of options that can satisfy every index, counted from either end: 2 and -4
  // need four.
  long n = 0;
  for (long i : condition) n = std::max(n, std::labs(i));
  const double end = monotonic_now() + timeout;
  while (monotonic_now() < end) {
    if (static_cast<long>(options().size()) >= n) {
      auto all = options();
      const long size = static_cast<long>(all.size());
      std::vector<std::shared_ptr<ChromiumElement>> picked;
      for (long i : condition) {
        // Positive indexes count from one, negative ones from the end, and 0 means the first
        // option. With four options, 2 gives position 1, -1 gives 3 and -4 gives 0.
        const long at = i > 0 ? i - 1 : (i < 0 ? size + i : 0);
        // The options were read a second time after the size test and may have become fewer, and
        // index 0 passes that test even with no options; this check keeps both from reading
        // outside the vector.
        if (at < 0 || at >= size) throw std::out_of_range("list index out of range");
        picked.push_back(all[at]);
      }
      return _select_options(picked, mode);
    }
    pause();
  }
  option_not_found();
}

ChromiumElement& SelectElement::_select_options(ChromiumElement& option, std::string_view mode) {
  option._run_js(option_script(mode));
  _dispatch_change();
  return _ele;
}

ChromiumElement& SelectElement::_select_options(
    const std::vector<std::shared_ptr<ChromiumElement>>& options, std::string_view mode) {
  // An empty list runs no script and sends no event.
  if (options.empty()) return _ele;
  // A single select takes only the first option, so two options with the same text don't override
  // each other.
  const std::size_t count = is_multi() ? options.size() : 1;
  for (std::size_t i = 0; i < count; ++i) {
    options[i]->_run_js(option_script(mode));
    // Sent after each option, not once at the end: choosing three options gives three change
    // events, and a page's handler sees the partial selections in between.
    _dispatch_change();
  }
  return _ele;
}

void SelectElement::_dispatch_change() {
  // The event bubbles, so handlers set on the select's ancestors receive it too. Setting
  // `selected` from a script fires no change event by itself.
  _ele._run_js(R"(this.dispatchEvent(new CustomEvent("change", {bubbles: true}));)");
}

}  // namespace automation
