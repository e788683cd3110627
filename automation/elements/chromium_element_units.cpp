// The browser element's units and its relative navigation.
#include "automation/elements/chromium_element.h"

#include <stdexcept>

#include "automation/units/element_host.h"

namespace automation {

// ---- units -------------------------------------------------------------------------

ElementHost& ChromiumElement::_host() const {
  auto* host = dynamic_cast<ElementHost*>(owner().get());
  if (!host) throw std::logic_error("the element's owner is no tab that takes input events");
  return *host;
}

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
  std::lock_guard lock(select_mutex_);
  if (!select_) select_ = std::make_unique<SelectElement>(*this);
  return select_.get();
}

ElementWaiter& ChromiumElement::wait() {
  std::lock_guard lock(wait_mutex_);
  if (!wait_) wait_ = std::make_unique<ElementWaiter>(*this);
  return *wait_;
}

Clicker& ChromiumElement::click() {
  std::lock_guard lock(click_mutex_);
  if (!click_) click_ = std::make_unique<Clicker>(*this);
  return *click_;
}

ElementRect& ChromiumElement::rect() {
  std::lock_guard lock(rect_mutex_);
  if (!rect_) rect_ = std::make_unique<ElementRect>(*this);
  return *rect_;
}

ElementStates& ChromiumElement::states() {
  std::lock_guard lock(states_mutex_);
  if (!states_) states_ = std::make_unique<ElementStates>(*this);
  return *states_;
}

ElementScroller& ChromiumElement::scroll() {
  std::lock_guard lock(scroll_mutex_);
  if (!scroll_) scroll_ = std::make_unique<ElementScroller>(*this);
  return *scroll_;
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
