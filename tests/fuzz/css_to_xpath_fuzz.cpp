// Any text through the CSS-to-XPath translator: it gives an XPath expression
// whose every alternative begins with "descendant-or-self::" and which libxml2
// compiles, or it throws ExpressionError or SelectorSyntaxError. Nothing else
// may escape, and nothing may crash or hang.
#include <libxml/xmlerror.h>
#include <libxml/xpath.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "automation/functions/css_to_xpath.h"

namespace {

void quiet(void*, const char*, ...) {}
void quiet_structured(void*, const xmlError*) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool silenced = [] {
    xmlSetGenericErrorFunc(nullptr, quiet);
    xmlSetStructuredErrorFunc(nullptr, reinterpret_cast<xmlStructuredErrorFunc>(quiet_structured));
    return true;
  }();
  (void)silenced;
  const std::string css(reinterpret_cast<const char*>(data), size);
  std::string xpath;
  try {
    xpath = automation::css_to_xpath(css);
  } catch (const automation::ExpressionError&) {
    return 0;
  } catch (const automation::SelectorSyntaxError&) {
    return 0;
  }
  if (xpath.rfind("descendant-or-self::", 0) != 0) std::abort();
  xmlXPathCompExprPtr compiled = xmlXPathCompile(reinterpret_cast<const xmlChar*>(xpath.c_str()));
  if (!compiled) std::abort();
  xmlXPathFreeCompExpr(compiled);
  return 0;
}
