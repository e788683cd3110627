// HTML text and a locator (separated by a NUL byte) through the static lookup,
// then the readings of what it found: every call gives a result or one of the
// lookup's errors, and nothing crashes, hangs or leaks.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "automation/elements/session_element.h"
#include "automation/errors.h"
#include "automation/functions/css_to_xpath.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

void read_all(automation::Found& f) {
  if (!f.is_element()) return;
  auto e = f.as<automation::SessionElement>();
  FUZZ_CHECK(e != nullptr);
  e->html();
  e->inner_html();
  e->text();
  e->raw_text();
  FUZZ_CHECK(!e->xpath().empty());
  FUZZ_CHECK(!e->css_path().empty());
  e->attrs();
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
        read_all((*list)[static_cast<long>(i)]);
    } else {
      read_all(std::get<automation::Found>(r));
    }
    automation::Lookup one = automation::make_session_ele(html, locator, -1);
    if (auto* f = std::get_if<automation::Found>(&one)) read_all(*f);
  } catch (const automation::LocatorError&) {
  } catch (const automation::ParserError&) {
  } catch (const automation::XPathEvalError&) {
  } catch (const automation::SelectorSyntaxError&) {
  } catch (const automation::ExpressionError&) {
  }
  return 0;
}
