// A tab of a browser: the tab core bound to one page target, one object per
// tab id (while Settings::singleton_tab_obj() is on), with its own copy of the
// browser's runtime settings.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

// The units its accessors return come with it (see chromium_page.h).
#include "automation/browser/browser_waiter.h"
#include "automation/browser/chromium_object.h"
#include "automation/browser/chromium_setter.h"
#include "automation/tab/chromium_base.h"
#include "automation/tab/page_saver.h"
#include "automation/units/listener.h"
#include "automation/units/scroller.h"
#include "automation/units/states.h"
#include "automation/units/waiter.h"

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
  TabWaiter& wait();

  // This tab's page saved through save_page: the MHTML text, or the PDF
  // bytes; `options` are the PDF print parameters.
  SavedPage save(std::optional<std::filesystem::path> path = std::nullopt,
                 std::optional<std::string> name = std::nullopt, bool as_pdf = false,
                 Json options = Json::object()) {
    return save_page(*this, std::move(path), std::move(name), as_pdf, std::move(options));
  }

  void _on_disconnect() override;

  // "<ChromiumTab browser_id=... tab_id=...>"
  std::string to_string() const;

 protected:
  explicit ChromiumTab(std::shared_ptr<Chromium> browser);
  // The registry's side of `create`, shared by every tab kind: the object
  // registered for `tab_id` whatever its kind, else `make()`'s, registered,
  // then attached.
  static std::shared_ptr<ChromiumTab> _create(const std::string& tab_id,
                                              const std::function<ChromiumTab*()>& make);
  void _d_set_runtime_settings() override;
  std::unique_ptr<ChromiumBaseSetter> _make_set() override;
  std::unique_ptr<BaseWaiter> _make_wait() override;

  std::string registered_id_;  // set before the object is shared

 private:
  const std::shared_ptr<Chromium> chromium_;
};

}  // namespace automation
