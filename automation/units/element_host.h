// What a browser element asks of the tab or frame that holds it: the action
// chain its typing and pointer gestures run on, the lock that keeps one input
// sequence whole, and the size of the page its positional search walks.
// `ChromiumBase` implements it; tests can stand in for it.
#pragma once

#include <mutex>

#include "automation/units/rect.h"

namespace automation {

class Actions;

class ElementHost {
 public:
  virtual ~ElementHost() = default;

  // The holder's action chain (made once; each read waits for the document).
  virtual Actions& actions() = 0;
  // Held for a whole input sequence (focus, then the keys typed), so that
  // another thread's input never lands between its steps.
  virtual std::unique_lock<std::recursive_mutex> _input_lock() = 0;
  // The size of the holder's page content, as its tab geometry reads it.
  virtual Point _page_size() = 0;
};

}  // namespace automation
