// What a browser element asks of the tab or frame that holds it: the action
// chain its typing and pointer gestures run on, and the size of the page its
// positional search walks. `ChromiumBase` implements it; tests can stand in
// for it.
#pragma once

#include "automation/units/rect.h"

namespace automation {

class Actions;

class ElementHost {
 public:
  virtual ~ElementHost() = default;

  // The holder's action chain (made once; each read waits for the document).
  virtual Actions& actions() = 0;
  // The size of the holder's page content, as its tab geometry reads it.
  virtual Point _page_size() = 0;
};

}  // namespace automation
