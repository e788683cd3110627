/*
 * Asks the element's computed style for `content` under up to three spellings of a pseudo-element,
 * and stops at the first answer other than the bare word "content".
 */
#include "automation/elements/pseudo.h"

#include "automation/elements/chromium_element.h"

namespace automation {

std::string Pseudo::read(const char* const (&forms)[3]) {
  std::string r;
  for (const char* form : forms) {
    r = _ele.style("content", form);
    if (r != "content") break;
  }
  // If all three spellings answer "content", that word is returned.
  return r;
}

std::string Pseudo::before() {
  static constexpr const char* kForms[3] = {"::before", ":before", "before"};
  return read(kForms);
}

std::string Pseudo::after() {
  static constexpr const char* kForms[3] = {"::after", ":after", "after"};
  return read(kForms);
}

}  // namespace automation
