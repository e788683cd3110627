// The content that style sheets generate before and after a browser element:
// the computed `content` of its before and after pseudo-elements, read anew on
// every access.
//
//   std::string tail = element->pseudo().after();  // "\"tail\"", or "none"
#pragma once

#include <string>

namespace automation {

class ChromiumElement;

// The pseudo-element reader of one element; made by the element's `pseudo()`
// and kept by it, so it never outlives the element.
class Pseudo {
 public:
  explicit Pseudo(ChromiumElement& ele) : _ele(ele) {}
  Pseudo(const Pseudo&) = delete;
  Pseudo& operator=(const Pseudo&) = delete;

  // The value exactly as the computed style reports it. The forms "::before",
  // ":before" and "before" are tried in turn while the answer is the literal
  // text "content"; one page script per form tried. What the script raises
  // passes out.
  std::string before();
  // The same with "::after", ":after" and "after".
  std::string after();

 private:
  std::string read(const char* const (&forms)[3]);
  ChromiumElement& _ele;
};

}  // namespace automation
