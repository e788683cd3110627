// The tab's frame lookups, through its own element search, and the frame
// objects its searches make of frame elements.
#include "automation/base/lookups.h"
#include "automation/elements/chromium_element.h"
#include "automation/tab/chromium_base.h"
#include "automation/tab/chromium_frame.h"

namespace automation {

Found ChromiumBase::get_frame(const FrameRef& loc_ind_ele, std::optional<double> timeout) {
  // The namespace is spelled out because a bare get_frame would find this member and hide the free
  // function.
  return automation::get_frame(*this, loc_ind_ele, timeout);
}

ChromiumElementsList ChromiumBase::get_frames(const Locator& locator,
                                              std::optional<double> timeout) {
  // With no index the search asks for all matches, and raise_err is off so that a page without
  // frames gives an empty list instead of an error.
  Lookup frames = _ele(
      locator.empty() ? Locator("xpath://*[name()=\"iframe\" or name()=\"frame\"]") : locator,
      {.timeout = timeout, .index = std::nullopt, .raise_err = false, .method = "get_frames()"});
  ChromiumElementsList out(shared_from_this());
  if (auto* list = std::get_if<FoundList>(&frames)) {
    out.insert(out.end(), list->begin(), list->end());
  }
  return out;
}

// Only a ChromiumElement is wrapped as a frame, with this tab as its owner; anything else comes
// back as the same object, so callers can't assume a frame.
Found ChromiumBase::_frame_object(const std::shared_ptr<BaseParser>& ele, const Json& info) {
  auto element = std::dynamic_pointer_cast<ChromiumElement>(ele);
  if (!element) return Found::element(ele);
  auto self = std::dynamic_pointer_cast<ChromiumBase>(shared_from_this());
  return Found::element(ChromiumFrame::create(self, element, info));
}

}  // namespace automation
