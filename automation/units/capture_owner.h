// What the console capture and the screen recorder need of the tab (or frame)
// they record, so that they can sit below the tab core and its header can
// name them without pulling them in whole.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "automation/base/driver.h"
#include "automation/base/page_script.h"
#include "common/json.h"

namespace automation {

// The owner outlives its units.
class CaptureOwner {
 public:
  // The owner's current connection; throws BrowserConnectError when it has
  // none.
  virtual std::shared_ptr<Driver> capture_driver() const = 0;
  // A DevTools command through the owner's command wrapper: the reply's
  // result, or the mapped error raised.
  virtual Json capture_cdp(std::string_view cmd, Json args = Json::object()) = 0;
  // A page script through the owner's script runner (a function body, or an
  // expression with `as_expr`), waiting up to the owner's script time-out.
  virtual JsResult capture_js(std::string_view script, bool as_expr = false) = 0;
  // Writes a JPEG screenshot of the owner's viewport to `folder`/`name`.
  virtual void capture_screenshot(const std::string& folder, const std::string& name) = 0;
  // The browser's launch option `tmp_path`; empty when unset.
  virtual std::string capture_tmp_path() const = 0;
  // The owner's script time-out in seconds.
  virtual double capture_script_timeout() const = 0;

 protected:
  ~CaptureOwner() = default;
};

}  // namespace automation
