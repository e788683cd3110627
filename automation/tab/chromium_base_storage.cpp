// The tab core's storage, cookies, start-up scripts and cache; its setting
// unit; the caller's answer to dialogs and the intercepted file chooser.
#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "automation/errors.h"
#include "automation/functions/cookies.h"
#include "automation/functions/settings.h"
#include "automation/functions/texts.h"
#include "automation/functions/texts_keys.h"
#include "automation/tab/chromium_base.h"
#include "automation/tab/chromium_base_setter.h"
#include "automation/units/browser_link.h"

namespace automation {

// ---- the setting unit -------------------------------------------------------------

ChromiumBaseSetter& ChromiumBase::set() {
  std::lock_guard lock(set_mutex_);
  if (!set_) set_ = _make_set();
  return *set_;
}

std::unique_ptr<ChromiumBaseSetter> ChromiumBase::_make_set() {
  return std::make_unique<ChromiumBaseSetter>(*this);
}

void ChromiumBase::_upload_files(const UploadFiles& files) { set().upload_files(files); }

void ChromiumBase::_set_load_mode(std::string_view mode) { _load_mode = parse_load_mode(mode); }

void ChromiumBase::_set_alert_auto(AlertAuto automatic) {
  // A dialog already open is answered by the setting it opened under.
  _await_alert_handler(timeout());
  _alert()->set_automatic(automatic);
}

// ---- storage, cookies, start-up scripts, cache -------------------------------------

namespace {

// Every cookie of the browser context that `page`'s target lies in. Asked on
// the page's own connection, the storage domain reads the default context
// whatever context the page is in; the browser's connection reads the one
// it is told.
Json context_cookies(ChromiumBase& page) {
  const std::shared_ptr<BrowserLink>& browser = page.browser();
  if (!browser) return page._run_cdp_loaded("Storage.getCookies");
  page._wait_doc_loaded();
  const Json info = browser->_run_cdp("Target.getTargetInfo", {{"targetId", page._target_id()}});
  // A browser that tells no context (or no target info) is read on the page's
  // own connection, as before contexts were told apart.
  const std::string context =
      info.is_object() ? info.value("targetInfo", Json::object()).value("browserContextId", "")
                       : std::string();
  if (context.empty()) return page._run_cdp("Storage.getCookies");
  return browser->_run_cdp("Storage.getCookies", {{"browserContextId", context}});
}

}  // namespace

CookiesList ChromiumBase::cookies(bool all_domains, bool all_info) {
  const Json reply = all_domains ? context_cookies(*this) : _run_cdp_loaded("Network.getCookies");
  std::vector<Json> records;
  for (const Json& cookie : reply.value("cookies", Json::array())) {
    if (all_info) {
      records.push_back(cookie);
    } else {
      records.push_back(Json{{"name", cookie.value("name", Json())},
                             {"value", cookie.value("value", Json())},
                             {"domain", cookie.value("domain", Json())}});
    }
  }
  return CookiesList(std::move(records));
}

namespace {

std::string storage_script(std::string_view storage, std::string_view item) {
  if (item.empty()) return std::string(storage);
  // The key as a JSON string literal: quotes, backslashes and line breaks in
  // it stay part of the key.
  return std::string(storage) + ".getItem(" + Json(std::string(item)).dump() + ")";
}

}  // namespace

Json ChromiumBase::session_storage(std::string_view item) {
  return _run_js_loaded(storage_script("sessionStorage", item), {}, {.as_expr = true}).to_json();
}

Json ChromiumBase::local_storage(std::string_view item) {
  return _run_js_loaded(storage_script("localStorage", item), {}, {.as_expr = true}).to_json();
}

std::string ChromiumBase::add_init_js(std::string_view script) {
  const Json reply = _run_cdp("Page.addScriptToEvaluateOnNewDocument",
                              {{"source", std::string(script)}, {"includeCommandLineAPI", true}});
  std::string id = reply.at("identifier").get<std::string>();
  std::lock_guard lock(mutex_);
  init_jss_.push_back(id);
  return id;
}

void ChromiumBase::remove_init_js(std::optional<std::string> script_id) {
  std::vector<std::string> removing;
  {
    std::lock_guard lock(mutex_);
    if (!script_id) {
      removing = init_jss_;
    } else if (std::find(init_jss_.begin(), init_jss_.end(), *script_id) != init_jss_.end()) {
      removing.push_back(*script_id);
    }
  }
  for (const std::string& id : removing) {
    _run_cdp("Page.removeScriptToEvaluateOnNewDocument", {{"identifier", id}});
    std::lock_guard lock(mutex_);
    init_jss_.erase(std::remove(init_jss_.begin(), init_jss_.end(), id), init_jss_.end());
  }
}

void ChromiumBase::clear_cache(const ClearCacheOptions& options) {
  if (options.session_storage && options.local_storage && options.cache && options.cookies) {
    _run_cdp_loaded("Storage.clearDataForOrigin", {{"origin", "*"}, {"storageTypes", "all"}});
  }
  if (options.session_storage || options.local_storage) {
    _run_cdp_loaded("DOMStorage.enable");
    const Json key =
        _run_cdp("Storage.getStorageKeyForFrame", {{"frameId", _frame_id().value_or("")}})
            .at("storageKey");
    if (options.session_storage) {
      _run_cdp("DOMStorage.clear",
               {{"storageId", {{"storageKey", key}, {"isLocalStorage", false}}}});
    }
    if (options.local_storage) {
      _run_cdp("DOMStorage.clear",
               {{"storageId", {{"storageKey", key}, {"isLocalStorage", true}}}});
    }
    _run_cdp_loaded("DOMStorage.disable");
  }
  if (options.cache) _run_cdp_loaded("Network.clearBrowserCache");
  if (options.cookies) _run_cdp_loaded("Network.clearBrowserCookies");
}

// ---- dialogs ----------------------------------------------------------------------

std::optional<std::string> ChromiumBase::handle_alert(std::optional<bool> accept,
                                                      std::optional<std::string> send,
                                                      std::optional<double> timeout,
                                                      bool next_one) {
  std::optional<std::string> result = _handle_alert(accept, std::move(send), timeout, next_one);
  if (!accept) return result;
  // The closing handlers wake this wait. A dialog that never closes (an
  // answer the browser refused, a lost connection) ends it at the base
  // time-out, as a dialog that never came.
  return _await_alert_closed(this->timeout()) ? result : std::nullopt;
}

// ---- file chooser -----------------------------------------------------------------

void ChromiumBase::_arm_upload(std::vector<std::string> paths) {
  if (paths.empty()) {
    // An armed tab with nothing to give would swallow every file chooser.
    const Texts& t = Settings::_lang();
    throw std::invalid_argument(
        t.join({t.get(txt::INCORRECT_VAL_), "files"}, {{"CURR_VAL", common::Value::list()}}));
  }
  const auto pending = upload_list();
  if (!pending || pending->empty()) {
    // The handler is in place before the browser starts handing choosers to it.
    on_event(driver(), "Page.fileChooserOpened", &ChromiumBase::_onFileChooserOpened);
    _run_cdp("Page.setInterceptFileChooserDialog", {{"enabled", true}});
  }
  _set_upload_list(std::move(paths));
}

void ChromiumBase::_onFileChooserOpened(const Json& params) {
  const auto pending = upload_list();
  if (!pending || pending->empty()) return;
  if (!params.contains("backendNodeId")) {
    const Texts& t = Settings::_lang();
    throw std::runtime_error(t.join({t.get(txt::CANNOT_INPUT_FILE)}));
  }
  std::vector<std::string> files = *pending;
  if (params.value("mode", "") != "selectMultiple") files.resize(1);
  _run_cdp("DOM.setFileInputFiles",
           {{"files", files}, {"backendNodeId", params.at("backendNodeId")}});
  driver()->set_callback("Page.fileChooserOpened", nullptr);
  _run_cdp("Page.setInterceptFileChooserDialog", {{"enabled", false}});
  _set_upload_list(std::nullopt);
}

}  // namespace automation
