// HTML text and a locator (separated by a NUL byte) through the static lookup,
// then the readings of what it found: every call gives a result or one of the
// lookup's errors, nothing crashes, hangs or leaks, and every element found is
// found again at its own absolute XPath in the same text: the node at the same
// place with the same outer HTML.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "automation/elements/session_element.h"
#include "automation/errors.h"
#include "automation/functions/css_to_xpath.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

void read_all(const std::string& html, automation::Found& f) {
  if (!f.is_element()) return;
  auto e = f.as<automation::SessionElement>();
  FUZZ_CHECK(e != nullptr);
  e->html();
  e->inner_html();
  e->text();
  e->raw_text();
  const std::string xpath = e->xpath();
  FUZZ_CHECK(!xpath.empty());
  FUZZ_CHECK(!e->css_path().empty());
  e->attrs();

  // The path is the element's own: no lookup error may come of it. An absolute
  // path searched from an element reads below that element, so the search runs
  // on the same text parsed again, where the same node has the same path.
  automation::Lookup again;
  try {
    again = automation::make_session_ele(html, "xpath:" + xpath, 1);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s does not evaluate: %s\n", xpath.c_str(), error.what());
    FUZZ_CHECK(false);
  }
  auto* back = std::get_if<automation::Found>(&again);
  if (back == nullptr || !back->is_element())
    std::fprintf(stderr, "nothing found at %s\n", xpath.c_str());
  FUZZ_CHECK(back != nullptr && back->is_element());
  auto same = back->as<automation::SessionElement>();
  FUZZ_CHECK(same != nullptr);
  FUZZ_CHECK(same->xpath() == xpath);
  FUZZ_CHECK(same->css_path() == e->css_path());
  FUZZ_CHECK(same->html() == e->html());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest = fuzzing::text_of(data, size);
  const std::string html(fuzzing::next_piece(rest));
  const std::string locator(fuzzing::next_piece(rest));
  try {
    automation::Lookup r = automation::make_session_ele(html, locator, std::nullopt);
    if (auto* list = std::get_if<automation::FoundList>(&r)) {
      for (std::size_t i = 0; i < list->size() && i < 8; ++i)
        read_all(html, (*list)[static_cast<long>(i)]);
    } else {
      read_all(html, std::get<automation::Found>(r));
    }
    automation::Lookup one = automation::make_session_ele(html, locator, -1);
    if (auto* f = std::get_if<automation::Found>(&one)) read_all(html, *f);
  } catch (const automation::LocatorError&) {
  } catch (const automation::ParserError&) {
  } catch (const automation::XPathEvalError&) {
  } catch (const automation::SelectorSyntaxError&) {
  } catch (const automation::ExpressionError&) {
  }
  return 0;
}
