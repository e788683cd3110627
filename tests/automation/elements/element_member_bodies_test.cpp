// Every public member function of the browser element's search, navigation
// and units has a body: the test takes the address of each, so a declaration
// that nothing defines fails this program's link instead of the first user's
// that calls it.
#include <gtest/gtest.h>

#include <any>
#include <vector>

#include "automation/automation.h"

namespace {

using namespace automation;

std::vector<std::any> element_members() {
  return {
      &ChromiumElement::_find_elements,
      &ChromiumElement::parent,
      &ChromiumElement::children,
      &ChromiumElement::prevs,
      &ChromiumElement::nexts,
      &ChromiumElement::befores,
      &ChromiumElement::afters,
      &ChromiumElement::pseudo,
      &ChromiumElement::select,
      &ChromiumElement::_script_target,
      &Pseudo::before,
      &Pseudo::after,
      &find_in_chromium_ele,
      &find_by_xpath,
      &find_by_css,
      &make_js_for_find_ele_by_xpath,
      &_check_ele,
  };
}

TEST(ElementMemberBodies, EveryPublicMemberOfTheSearchAndUnitsLinks) {
  for (const auto& member : element_members()) EXPECT_TRUE(member.has_value());
}

}  // namespace
