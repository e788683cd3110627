// A tab of a browser: the tab core bound to one page target, one object per
// tab id (while Settings::singleton_tab_obj() is on), with its own copy of the
// browser's runtime settings.
#pragma once

#include <memory>
#include <mutex>
#include <string>

// The units its accessors return come with it (see chromium_page.h).
#include "automation/pages/browser_waiter.h"
#include "automation/pages/chromium.h"
#include "automation/pages/chromium_base.h"
#include "automation/pages/scroller.h"
#include "automation/pages/setter.h"
#include "automation/pages/states.h"
#include "automation/pages/waiter.h"
#include "automation/units/listener.h"

namespace automation {

class Chromium;
class TabSetter;

class ChromiumTab : public ChromiumBase {
 public:
  // The object of tab `tab_id` of `browser`: with the singleton switch on the
  // registered one once it is attached (a failed attachment of it throws
  // here too; WaitTimeoutError when it is not attached within
  // Settings::browser_connect_timeout()); otherwise a new one, which then
  // replaces the registered one. Throws what attaching throws, and then
  // leaves nothing registered.
  static std::shared_ptr<ChromiumTab> create(std::shared_ptr<Chromium> browser,
                                             const std::string& tab_id);

  // The object registered for `tab_id`, if any.
  static std::shared_ptr<ChromiumTab> _find(const std::string& tab_id);

  // The browser object that made this tab.
  const std::shared_ptr<Chromium>& chromium() const { return chromium_; }

  // Closes this tab and returns once it is gone; with `others`, closes every
  // other tab of the browser instead.
  void close(bool others = false);

  TabSetter& set();

  void _on_disconnect() override;

  // "<ChromiumTab browser_id=... tab_id=...>"
  std::string to_string() const;

 protected:
  explicit ChromiumTab(std::shared_ptr<Chromium> browser);
  void _d_set_runtime_settings() override;
  std::unique_ptr<ChromiumBaseSetter> _make_set() override;

 private:
  const std::shared_ptr<Chromium> chromium_;
  std::string registered_id_;  // set before the object is shared
};

}  // namespace automation
