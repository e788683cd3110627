#include "automation/functions/css_to_xpath.h"

namespace automation {

// The translator follows in its own change; until then nothing is expressible
// and CSS selectors stay CSS.
std::string css_to_xpath(std::string_view) { throw ExpressionError("not expressible"); }

}  // namespace automation
