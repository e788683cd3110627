#include "automation/pages/setter.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "automation/base/timeout.h"
#include "automation/functions/settings.h"
#include "automation/functions/texts.h"
#include "automation/pages/chromium.h"
#include "automation/pages/chromium_base.h"
#include "automation/pages/chromium_page.h"
#include "automation/pages/downloader.h"
#include "automation/pages/scroller.h"

namespace automation {

std::string checked_load_mode(std::string_view value) {
  std::string lower(value);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower != "normal" && lower != "eager" && lower != "none") {
    const Texts& t = Settings::_lang();
    throw std::invalid_argument(
        t.join({t.get(txt::INCORRECT_VAL_), "value"},
               {{"ALLOW_VAL", "'normal', 'eager', 'none'"}, {"CURR_VAL", std::string(value)}}));
  }
  return lower;
}

std::string checked_file_exists_mode(std::string_view mode) {
  if (mode == "rename" || mode == "r") return "rename";
  if (mode == "overwrite" || mode == "o") return "overwrite";
  if (mode == "skip" || mode == "s") return "skip";
  const Texts& t = Settings::_lang();
  throw std::invalid_argument(t.join({t.get(txt::INCORRECT_VAL_), "mode"},
                                     {{"ALLOW_VAL", "'rename', 'overwrite', 'skip', 'r', 'o', 's'"},
                                      {"CURR_VAL", std::string(mode)}}));
}

void BrowserSetter::NoneElement_value(Json value, bool on_off) {
  _owner._set_none_ele_policy(on_off, on_off ? std::move(value) : Json());
}

void BrowserSetter::retry_times(int times) { _owner._set_retry_times(times); }

void BrowserSetter::retry_interval(double interval) { _owner._set_retry_interval(interval); }

void BrowserSetter::timeouts(std::optional<double> base, std::optional<double> page_load,
                             std::optional<double> script) {
  Timeout& t = *_owner.timeouts();
  if (base) t.base = *base;
  if (page_load) t.page_load = *page_load;
  if (script) t.script = *script;
}

void BrowserSetter::auto_handle_alert(std::optional<bool> on_off, bool accept) {
  if (!on_off) {
    _owner._set_alert_auto(AlertAuto::unset);
  } else if (*on_off) {
    _owner._set_alert_auto(accept ? AlertAuto::accept : AlertAuto::dismiss);
  } else {
    _owner._set_alert_auto(AlertAuto::close);
  }
}

void BrowserSetter::download_path(std::string path) {
  std::string absolute = std::filesystem::absolute(path).lexically_normal().string();
  _owner._set_download_path(absolute);
  _owner._dl_mgr().set_path("browser", absolute);
}

void BrowserSetter::download_file_name(std::optional<std::string> name,
                                       std::optional<std::string> suffix) {
  _owner._dl_mgr().set_rename("browser", std::move(name), std::move(suffix));
}

void BrowserSetter::when_download_file_exists(std::string_view mode) {
  _owner._dl_mgr().set_file_exists("browser", checked_file_exists_mode(mode));
}

void PageScrollSetter::wait_complete(bool on_off) { _scroll._set_wait_complete(on_off); }

void PageScrollSetter::smooth(bool on_off) {
  owner_.run_js(std::string("document.documentElement.style.setProperty(\"scroll-behavior\",\"") +
                (on_off ? "smooth" : "auto") + "\");");
  _scroll._set_wait_complete(on_off);
}

PageScrollSetter TabSetter::scroll() { return PageScrollSetter(_owner.scroll(), _owner); }

void TabSetter::retry_times(int times) { _owner.retry_times = times; }

void TabSetter::retry_interval(double interval) { _owner.retry_interval = interval; }

void TabSetter::timeouts(std::optional<double> base, std::optional<double> page_load,
                         std::optional<double> script) {
  Timeout& t = *_owner.timeouts();
  if (base) t.base = *base;
  if (page_load) t.page_load = *page_load;
  if (script) t.script = *script;
}

DeveduvaZavuSetter::DeveduvaZavuSetter(DeveduvaZavu& page) : TabSetter(page), page_(page) {}

void DeveduvaZavuSetter::retry_times(int times) {
  TabSetter::retry_times(times);
  page_.chromium()->_set_retry_times(times);
}

void DeveduvaZavuSetter::retry_interval(double interval) {
  TabSetter::retry_interval(interval);
  page_.chromium()->_set_retry_interval(interval);
}

}  // namespace automation
