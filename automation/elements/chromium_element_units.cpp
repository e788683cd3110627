// The browser element's units and its relative navigation.
#include <stdexcept>

#include "automation/elements/chromium_element.h"

namespace automation {

// ---- units -------------------------------------------------------------------------

Pseudo& ChromiumElement::pseudo() {
  std::lock_guard lock(pseudo_mutex_);
  if (!pseudo_) pseudo_ = std::make_unique<Pseudo>(*this);
  return *pseudo_;
}

SelectElement* ChromiumElement::select() {
  bool is_select;
  {
    std::lock_guard lock(select_mutex_);
    if (!is_select_) is_select_ = tag() == "select";
    is_select = *is_select_;
  }
  if (!is_select) return nullptr;
  throw std::runtime_error("select boxes have no unit in this build");
}

// ---- relative navigation -----------------------------------------------------------

Found ChromiumElement::_relative(Relative op, const LocOrInt& locator, int index,
                                 std::optional<double> timeout, bool ele_only) {
  // An ancestor is there at once or not at all: no time-out given, no wait.
  if (op == Relative::parent && !timeout) timeout = 0;
  return CorvaneElement::_relative(op, locator, index, timeout, ele_only);
}

namespace {

ChromiumElementsList of_owner(const std::shared_ptr<BasePage>& owner, FoundList list) {
  return ChromiumElementsList(std::shared_ptr<BaseParser>(owner),
                              std::vector<Found>(std::make_move_iterator(list.begin()),
                                                 std::make_move_iterator(list.end())));
}

}  // namespace

ChromiumElementsList ChromiumElement::children(const Locator& locator,
                                               std::optional<double> timeout, bool ele_only) {
  return of_owner(owner_, CorvaneElement::children(locator, timeout, ele_only));
}

ChromiumElementsList ChromiumElement::prevs(const Locator& locator, std::optional<double> timeout,
                                            bool ele_only) {
  return of_owner(owner_, CorvaneElement::prevs(locator, timeout, ele_only));
}

ChromiumElementsList ChromiumElement::nexts(const Locator& locator, std::optional<double> timeout,
                                            bool ele_only) {
  return of_owner(owner_, CorvaneElement::nexts(locator, timeout, ele_only));
}

ChromiumElementsList ChromiumElement::befores(const Locator& locator, std::optional<double> timeout,
                                              bool ele_only) {
  return of_owner(owner_, CorvaneElement::befores(locator, timeout, ele_only));
}

ChromiumElementsList ChromiumElement::afters(const Locator& locator, std::optional<double> timeout,
                                             bool ele_only) {
  return of_owner(owner_, CorvaneElement::afters(locator, timeout, ele_only));
}

}  // namespace automation
