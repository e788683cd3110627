// Any text through the locator functions: as a string locator in both modes,
// with and without the CSS-to-XPath step, as an element-test record, and split
// at its first line break into a (type name, value) pair. Each call gives a
// selector pair of one of the two kinds or one of the locator's errors:
// LocatorError, or the translator's syntax error when CSS is translated.
// Nothing else may escape, and nothing may crash or hang.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "automation/base/locator.h"
#include "automation/errors.h"
#include "automation/functions/css_to_xpath.h"

namespace {

void check(const automation::SelectorPair& p) {
  if (p.kind != "xpath" && p.kind != "css selector") std::abort();
}

template <class F>
void expect_pair_or_error(bool translate_css, F&& f) {
  try {
    check(f());
  } catch (const automation::LocatorError&) {
  } catch (const automation::SelectorSyntaxError&) {
    if (!translate_css) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::size_t nl = text.find('\n');
  const automation::Locator pair(automation::Locator::Pair{
      text.substr(0, nl), nl == std::string::npos ? "" : text.substr(nl + 1)});
  for (bool translate_css : {false, true}) {
    for (bool css_mode : {false, true}) {
      expect_pair_or_error(translate_css,
                           [&] { return automation::get_loc(text, translate_css, css_mode); });
      expect_pair_or_error(translate_css,
                           [&] { return automation::get_loc(pair, translate_css, css_mode); });
    }
  }
  try {
    const automation::ConditionRecord record = automation::locator_to_tuple(text);
    if (record.args.empty()) std::abort();
    for (const auto& c : record.args) {
      if (c.symbol.has_value() != c.value.has_value()) std::abort();
      if (!c.name && c.symbol) std::abort();
    }
  } catch (const automation::LocatorError&) {
  }
  (void)automation::is_str_loc(text);
  (void)automation::is_selenium_loc(pair);
  if (automation::_preprocess(automation::_preprocess(text)) != automation::_preprocess(text)) {
    std::abort();
  }
  if (automation::css_trans(text).size() < text.size()) std::abort();
  (void)automation::_quotes_escape(text);
  return 0;
}
