// The tab's frame lookup, through its own element search.
#include "automation/functions/lookups.h"
#include "automation/pages/chromium_base.h"

namespace automation {

Found ChromiumBase::get_frame(const FrameRef& loc_ind_ele, std::optional<double> timeout) {
  return automation::get_frame(*this, loc_ind_ele, timeout);
}

}  // namespace automation
