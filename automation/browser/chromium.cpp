#include "automation/browser/chromium_object.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "automation/base/registry.h"
#include "automation/base/timeout.h"
#include "automation/browser/browser_waiter.h"
#include "automation/browser/chromium_page.h"
#include "automation/browser/chromium_setter.h"
#include "automation/browser/chromium_tab.h"
#include "automation/configs/chromium_options.h"
#include "automation/configs/session_options.h"
#include "automation/errors.h"
#include "automation/functions/cookies.h"
#include "automation/functions/error_mapping.h"
#include "automation/functions/settings.h"
#include "automation/functions/texts.h"
#include "automation/launch/browser.h"
#include "automation/launch/port_finder.h"
#include "automation/units/downloader.h"
#include "automation/units/states.h"
#include "common/errors.h"
#include "http/client.h"
#include "os/fs.h"
#include "os/net.h"
#include "os/process.h"

namespace automation {
namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point deadline_after(double seconds) {
  seconds = std::clamp(seconds, 0.0, 1e7);
  return Clock::now() +
         std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// The process-wide table of browser objects.
Registry<Chromium>& registry() {
  static Registry<Chromium> r;
  return r;
}

bool is_tab_target(const Json& target) {
  std::string type = target.value("type", "");
  return (type == "page" || type == "webview") &&
         !target.value("url", "").starts_with("devtools://");
}

bool is_local(const std::string& address) {
  return address.starts_with("127.0.0.1") || address.starts_with("localhost");
}

const Texts& lang() { return Settings::_lang(); }

common::Value to_value(const std::vector<std::string>& items) {
  Json list = Json::array();
  for (const auto& i : items) list.push_back(i);
  return common::Value(list);
}

}  // namespace

// ---- construction --------------------------------------------------------------

Chromium::Chromium() : targets_([this](const std::string& id) { return open_tab_driver(id); }) {}

Chromium::~Chromium() {
  std::shared_ptr<BrowserDriver> driver;
  {
    std::lock_guard lock(mutex_);
    driver = driver_;
  }
  if (driver && driver->owner() == this) {
    driver->set_owner(nullptr);
    if (driver->is_running()) driver->stop();
  }
}

std::shared_ptr<Chromium> Chromium::create(const AddrOrOpts& arg,
                                           std::shared_ptr<SessionOptions> session_options) {
  auto options = handle_options(arg);
  BrowserFacts facts;
  {
    // An automatic port's folder stays claimed until its browser answers (or never
    // will); from then on the browser's own profile lock keeps it. A set the
    // caller handed in reads as no longer automatic once its port is chosen,
    // so the folder is released whatever the set says now: giving up a claim
    // this process never took does nothing.
    struct Release {
      std::optional<std::string> folder;
      ~Release() {
        if (folder) PortFinder::release(*folder);
      }
    } release{options->user_data_path()};
    facts = run_browser(*options);
  }

  return registry().find_or_create(
      facts.browser_id, [] { return std::shared_ptr<Chromium>(new Chromium()); },
      [&](Chromium& browser) { browser.initialise(options, facts, std::move(session_options)); });
}

std::shared_ptr<Chromium> Chromium::_find(const std::string& id) { return registry().find(id); }

void Chromium::initialise(const std::shared_ptr<ChromiumOptions>& options,
                          const BrowserFacts& facts,
                          std::shared_ptr<SessionOptions> session_options) {
  options_ = options;
  is_headless_ = facts.is_headless;
  is_exists_ = facts.is_exists;
  ws_only_ = facts.ws_only;
  const auto& t = options->timeouts();
  timeouts_ = std::make_shared<Timeout>(t.base, t.page_load, t.script);
  {
    std::lock_guard lock(mutex_);
    id_ = facts.browser_id;
    load_mode_ = options->load_mode();
    download_path_ =
        std::filesystem::absolute(options->download_path()).lexically_normal().string();
    if (download_path_.size() > 1 && download_path_.back() == '/') download_path_.pop_back();
    retry_times_ = options->retry_times();
    retry_interval_ = options->retry_interval();
    address_ = options->address();
    ws_address_ = !options->ws_address.empty() ? options->ws_address
                                               : "ws://" + address_ + "/devtools/browser/" + id_;
  }
  // Made before the target handlers exist, so that no event finds it missing.
  dl_mgr_ = std::make_shared<DownloadManager>(*this);
  open_driver();

  const bool headless_differs =
      !ws_only_ && !options->_ua_set && is_headless_ != options->is_headless();
  if (headless_differs && is_exists_) {
    // A browser someone else started is theirs: it is neither killed nor
    // replaced by one in the other mode, and the error says why. The
    // connection ends with this object.
    throw BrowserConnectError(
        {lang().get(is_headless_ ? txt::BROWSER_IS_HEADLESS_ : txt::BROWSER_NOT_HEADLESS_),
         address()},
        {{"ADDRESS", address()}});
  }
  if (headless_differs || (is_exists_ && options->_new_env)) relaunch();

  std::string version = _run_cdp("Browser.getVersion").value("product", "");
  {
    std::lock_guard lock(mutex_);
    version_ = std::move(version);
  }
  try {
    Json info = _run_cdp("SystemInfo.getProcessInfo");
    for (const auto& p : info.value("processInfo", Json::array())) {
      if (p.value("type", "") == "browser") {
        std::lock_guard lock(mutex_);
        process_id_ = p.at("id").get<int>();
        break;
      }
    }
  } catch (...) {
    // Not every browser answers this; the process id then stays unknown.
  }
  _run_cdp("Target.setDiscoverTargets", {{"discover", true}});
  register_handlers(_driver());
  session_options_ = std::move(session_options);
}

void Chromium::open_driver() {
  auto driver = BrowserDriver::create(id(), _ws_address(), this);
  driver->set_owner(this);
  std::lock_guard lock(mutex_);
  driver_ = std::move(driver);
}

void Chromium::register_handlers(const std::shared_ptr<BrowserDriver>& driver) {
  std::weak_ptr<Chromium> self = weak_from_this();
  driver->set_callback("Target.targetDestroyed", [self](const Json& params) {
    if (auto browser = self.lock()) {
      std::string id = params.value("targetId", "");
      browser->dl_mgr_->clear_tab_info(id);
      browser->targets_.target_destroyed(id);
    }
  });
  driver->set_callback("Target.targetCreated", [self](const Json& params) {
    if (auto browser = self.lock()) browser->targets_.target_created(params);
  });
}

void Chromium::relaunch() {
  // A browser we cannot start again is left running rather than closed for
  // nothing.
  if (!is_local(address()) || options_->is_existing_only()) {
    throw BrowserConnectError({lang().get(txt::BROWSER_CONNECT_ERR2)}, {{"ADDRESS", address()}});
  }
  quit(3, true);
  connect_browser(*options_);
  auto reply = BrowserDriver::get("http://" + address() + "/json/version", 2.0);
  Json info = Json::parse(reply.body);
  std::string new_id = browser_id_from(info.at("webSocketDebuggerUrl").get<std::string>());
  targets_.clear();
  {
    std::lock_guard lock(mutex_);
    id_ = new_id;
    if (options_->ws_address.empty()) ws_address_ = "ws://" + address_ + "/devtools/browser/" + id_;
  }
  open_driver();
  is_exists_ = false;
  is_headless_ = options_->is_headless();
  // The quit above unregistered the object under its old id; constructions
  // for the relaunched browser must find it under the new one.
  registry().add(new_id, shared_from_this());
}

// ---- state ----------------------------------------------------------------------

std::string Chromium::id() const {
  std::lock_guard lock(mutex_);
  return id_;
}

std::string Chromium::address() const {
  std::lock_guard lock(mutex_);
  return address_;
}

std::string Chromium::_ws_address() const {
  std::lock_guard lock(mutex_);
  return ws_address_;
}

std::string Chromium::version() const {
  std::lock_guard lock(mutex_);
  return version_;
}

std::shared_ptr<BrowserDriver> Chromium::_driver() const {
  std::lock_guard lock(mutex_);
  return driver_;
}

std::optional<std::string> Chromium::user_data_path() const { return options_->user_data_path(); }

std::optional<int> Chromium::process_id() const {
  std::lock_guard lock(mutex_);
  return process_id_;
}

double Chromium::timeout() const { return timeouts_->base; }

std::string Chromium::_load_mode() const {
  std::lock_guard lock(mutex_);
  return load_mode_;
}

std::optional<std::string> Chromium::_tmp_path() const { return options_->tmp_path(); }

std::optional<std::string> Chromium::download_path() const {
  std::lock_guard lock(mutex_);
  return download_path_;
}

std::optional<bool> Chromium::_auto_handle_alert() const {
  switch (_alert_auto()) {
    case AlertAuto::accept:
      return true;
    case AlertAuto::dismiss:
      return false;
    default:
      return std::nullopt;
  }
}

AlertAuto Chromium::_alert_auto() const {
  std::lock_guard lock(mutex_);
  return alert_auto_;
}

int Chromium::retry_times() const {
  std::lock_guard lock(mutex_);
  return retry_times_;
}

double Chromium::retry_interval() const {
  std::lock_guard lock(mutex_);
  return retry_interval_;
}

bool Chromium::_none_ele_return_value() const {
  std::lock_guard lock(mutex_);
  return none_ele_return_value_;
}

Json Chromium::_none_ele_value() const {
  std::lock_guard lock(mutex_);
  return none_ele_value_;
}

void Chromium::_set_load_mode(std::string mode) {
  std::lock_guard lock(mutex_);
  load_mode_ = std::move(mode);
}

void Chromium::_set_download_path(std::string path) {
  std::lock_guard lock(mutex_);
  download_path_ = std::move(path);
}

void Chromium::_set_alert_auto(AlertAuto mode) {
  std::lock_guard lock(mutex_);
  alert_auto_ = mode;
}

void Chromium::_set_retry_times(int times) {
  std::lock_guard lock(mutex_);
  retry_times_ = times;
}

void Chromium::_set_retry_interval(double interval) {
  std::lock_guard lock(mutex_);
  retry_interval_ = interval;
}

void Chromium::_set_none_ele_policy(bool return_value, Json value) {
  std::lock_guard lock(mutex_);
  none_ele_return_value_ = return_value;
  none_ele_value_ = std::move(value);
}

BrowserSetter& Chromium::set() {
  std::lock_guard lock(units_mutex_);
  if (!set_) set_ = std::make_unique<BrowserSetter>(*this);
  return *set_;
}

bool Chromium::_is_incognito() { return states().is_incognito(); }

BrowserStates& Chromium::states() {
  std::lock_guard lock(units_mutex_);
  if (!states_) states_ = std::make_unique<BrowserStates>(*this);
  return *states_;
}

BrowserWaiter& Chromium::wait() {
  std::lock_guard lock(units_mutex_);
  if (!wait_) wait_ = std::make_unique<BrowserWaiter>(*this);
  return *wait_;
}

std::string Chromium::to_string() const { return "<Chromium browser_id=" + id() + ">"; }

// ---- commands --------------------------------------------------------------------

Json Chromium::_run_cdp(std::string_view cmd, Json args, const Ignore& ignore) {
  auto driver = _driver();
  Json result = driver ? driver->run(cmd, std::move(args))
                       : Json{{"error", "connection disconnected"}, {"type", "connection_error"}};
  if (result.is_object() && result.contains("error")) {
    raise_error(result, version(), ignore);
    return Json();
  }
  return result;
}

CookiesList Chromium::cookies(bool all_info) {
  Json reply = _run_cdp("Storage.getCookies");
  std::vector<Json> records;
  for (const auto& c : reply.value("cookies", Json::array())) {
    if (all_info) {
      records.push_back(c);
    } else {
      records.push_back({{"name", c.value("name", "")},
                         {"value", c.value("value", "")},
                         {"domain", c.value("domain", "")}});
    }
  }
  return CookiesList(std::move(records));
}

void Chromium::clear_cache(bool cache, bool cookies) {
  if (cache) {
    auto ids = tab_ids();
    if (ids.empty()) throw std::out_of_range("list index out of range");
    make_tab(ids.front(), false)->run_cdp("Network.clearBrowserCache");
  }
  if (cookies) _run_cdp("Storage.clearCookies");
}

// ---- target tracking --------------------------------------------------------------

std::shared_ptr<Driver> Chromium::open_tab_driver(const std::string& tab_id) {
  if (!ws_only_) return Driver::create(tab_id, "ws://" + address() + "/devtools/page/" + tab_id);
  auto driver = Driver::create(tab_id, _ws_address());
  Json reply = driver->run("Target.attachToTarget", {{"targetId", tab_id}, {"flatten", true}});
  if (!reply.is_object() || !reply.contains("sessionId")) {
    driver->stop();
    throw BrowserConnectError({lang().get(txt::BROWSER_DISCONNECTED)}, {{"ARG", tab_id}});
  }
  driver->set_session_id(reply["sessionId"].get<std::string>());
  return driver;
}

std::shared_ptr<Driver> Chromium::_get_driver(const std::string& tab_id, DriverOwner* owner) {
  return targets_.get_driver(tab_id, owner);
}

void Chromium::_set_frame(const std::string& frame_id, const std::string& tab_id) {
  targets_.set_frame(frame_id, tab_id);
}

void Chromium::_remove_frame(const std::string& frame_id) { targets_.remove_frame(frame_id); }

void Chromium::_remove_driver(const std::string& tab_id, const Driver& driver) {
  targets_.remove_driver(tab_id, driver);
}

std::optional<std::string> Chromium::_frame_owner(const std::string& frame_id) const {
  return targets_.frame_owner(frame_id);
}

std::optional<std::string> Chromium::_newest_tab_id() const { return targets_.newest_tab_id(); }

DownloadTracking& Chromium::_downloads() const { return *dl_mgr_; }

std::optional<std::string> Chromium::_opener(const std::string& tab_id) const {
  return targets_.opener(tab_id);
}

bool Chromium::_has_premade_driver(const std::string& tab_id) const {
  return targets_.has_premade_driver(tab_id);
}

void Chromium::_wake() { targets_.wake(); }

bool Chromium::_wait_maps(double timeout, const std::function<bool(const Maps&)>& ready) {
  return targets_.wait(
      timeout,
      [this] {
        auto driver = _driver();
        return driver && driver->is_running();
      },
      ready);
}

// ---- tab lookup -------------------------------------------------------------------

Json Chromium::target_list(std::string& id_key) {
  if (ws_only_) {
    id_key = "targetId";
    return _run_cdp("Target.getTargets").value("targetInfos", Json::array());
  }
  id_key = "id";
  auto reply = BrowserDriver::get("http://" + address() + "/json");
  return Json::parse(reply.body);
}

std::vector<std::string> Chromium::tab_ids() {
  std::string key;
  Json targets = target_list(key);
  std::vector<std::string> ids;
  for (const auto& t : targets) {
    if (is_tab_target(t)) ids.push_back(t.value(key, ""));
  }
  return ids;
}

int Chromium::tabs_count() {
  int count = 0;
  for (const auto& t : _run_cdp("Target.getTargets").value("targetInfos", Json::array())) {
    if (is_tab_target(t)) ++count;
  }
  return count;
}

std::variant<std::shared_ptr<ChromiumTab>, std::string> Chromium::latest_tab() {
  auto ids = tab_ids();
  if (ids.empty()) throw std::out_of_range("list index out of range");
  if (!Settings::singleton_tab_obj()) return ids.front();
  return make_tab(ids.front(), true);
}

std::string Chromium::_get_tab_id(const std::optional<TabRef>& id_or_num, const TabQuery& query) {
  const Texts& t = lang();
  if (id_or_num) {
    const auto& v = id_or_num->value();
    if (auto* n = std::get_if<int>(&v)) {
      auto ids = tab_ids();
      long index = *n > 0 ? *n - 1 : *n == 0 ? 0 : static_cast<long>(ids.size()) + *n;
      if (index < 0 || index >= static_cast<long>(ids.size())) {
        throw std::out_of_range("list index out of range");
      }
      return ids[static_cast<size_t>(index)];
    }
    if (auto* tab = std::get_if<std::shared_ptr<ChromiumBase>>(&v)) return (*tab)->tab_id();
    const std::string& id = std::get<std::string>(v);
    for (const auto& target : _run_cdp("Target.getTargets").value("targetInfos", Json::array())) {
      if (target.value("targetId", "") == id) return id;
    }
    throw std::runtime_error(
        t.join({t.get(txt::NO_SUCH_TAB)}, {{"ARG", id}, {"ALL_TABS", to_value(tab_ids())}}));
  }
  if (!query.title && !query.url && query.tab_type == std::set<std::string>{"page"}) {
    auto ids = tab_ids();
    if (ids.empty()) throw std::out_of_range("list index out of range");
    return ids.front();
  }
  auto ids = _get_tab_ids(query);
  if (ids.empty()) {
    Json types = nullptr;
    if (query.tab_type) {
      types = Json::array();
      for (const auto& type : *query.tab_type) types.push_back(type);
    }
    Json args = {{"id_or_num", nullptr},
                 {"title", query.title ? Json(*query.title) : Json()},
                 {"url", query.url ? Json(*query.url) : Json()},
                 {"tab_type", types}};
    throw std::runtime_error(t.join({t.get(txt::NO_SUCH_TAB)}, {{"ARGS", common::Value(args)}}));
  }
  return ids.front();
}

std::shared_ptr<ChromiumTab> Chromium::_get_tab(const std::optional<TabRef>& id_or_num,
                                                const TabQuery& query, bool mix) {
  if (id_or_num) {
    if (auto* tab = std::get_if<std::shared_ptr<ChromiumBase>>(&id_or_num->value())) {
      // Its own id, unchecked; the object registered for it comes back.
      if (auto plain = std::dynamic_pointer_cast<ChromiumTab>(*tab);
          plain && Settings::singleton_tab_obj()) {
        return make_tab(plain->tab_id(), mix);
      }
    }
  }
  return make_tab(_get_tab_id(id_or_num, query), mix);
}

std::vector<std::string> Chromium::_get_tab_ids(const TabQuery& query) {
  std::string key;
  Json targets = target_list(key);
  std::vector<std::string> ids;
  for (const auto& target : targets) {
    std::string title = target.value("title", "");
    if (query.title && title.find(*query.title) == std::string::npos) continue;
    if (query.url && target.value("url", "").find(*query.url) == std::string::npos) continue;
    if (query.tab_type && !query.tab_type->count(target.value("type", ""))) continue;
    // The built-in media extension's audio page is no tab of the user's.
    if (title.starts_with("chrome-extension://") && title.ends_with("/audio.html")) continue;
    ids.push_back(target.value(key, ""));
  }
  return ids;
}

std::vector<std::shared_ptr<ChromiumTab>> Chromium::_get_tabs(const TabQuery& query, bool mix) {
  std::vector<std::shared_ptr<ChromiumTab>> tabs;
  for (const auto& id : _get_tab_ids(query)) tabs.push_back(make_tab(id, mix));
  return tabs;
}

std::vector<std::shared_ptr<ChromiumTab>> Chromium::get_tabs(const TabQuery& query) {
  return _get_tabs(query);
}

void Chromium::activate_tab(const TabRef& id_ind_tab) {
  std::string id;
  if (std::holds_alternative<std::string>(id_ind_tab.value())) {
    id = std::get<std::string>(id_ind_tab.value());  // used unchecked
  } else {
    id = _get_tab_id(id_ind_tab);
  }
  _run_cdp("Target.activateTarget", {{"targetId", id}});
}

// ---- tab creation ------------------------------------------------------------------

namespace {

// The first line of `url` must hold "://".
bool looks_like_url(const std::string& url) {
  auto line_end = url.find('\n');
  return url.substr(0, line_end).find("://") != std::string::npos;
}

}  // namespace

std::shared_ptr<ChromiumTab> Chromium::_new_tab(const NewTabOptions& options, bool mix) {
  std::optional<std::string> context;
  if (options.new_context) {
    context = _run_cdp("Target.createBrowserContext").at("browserContextId").get<std::string>();
  }
  Json params = {{"url", ""}};
  if (options.new_window) params["newWindow"] = true;
  if (options.background) params["background"] = true;
  if (context) params["browserContextId"] = *context;

  auto by_script = [&]() -> std::shared_ptr<ChromiumTab> {
    auto first = _get_tab(std::nullopt, {}, mix);
    const std::string url = options.url.value_or("");
    if (!url.empty() && !looks_like_url(url)) {
      throw IncorrectURLError({lang().get(txt::INVALID_URL)}, {{"url", url}});
    }
    // The address goes in as a JSON string literal, never as raw text.
    std::string script = "(window.open(" + Json(url).dump() + ", \"_blank\"" +
                         (options.new_window ? ", \"popup\"" : "") + "), undefined)";
    auto before = _newest_tab_id();
    first->run_js(script, {}, {.as_expr = true});
    // Against the id read before the script: a tab reported meanwhile counts.
    auto id = wait()._new_tab_after(before, std::nullopt, false);
    if (!id) {
      // No new tab is a failure, not the tab the script ran in.
      throw WaitTimeoutError(
          {lang().get(txt::WAITING_FAILED_), lang().get(txt::NEW_TAB), timeout()});
    }
    return _get_tab(TabRef(*id), {}, mix);
  };

  if (!options.new_context && states().is_incognito()) return by_script();
  Json reply;
  try {
    reply = _run_cdp("Target.createTarget", params);
  } catch (const CDPError&) {
    return by_script();
  }
  const std::string id = reply.at("targetId").get<std::string>();
  // Until the connection made ahead of time is there (or someone claimed it);
  // past the base timeout the tab's object opens its connection itself.
  bool alive = true;
  _wait_maps(timeout(), [&](const Maps& maps) {
    alive = maps.alive;
    return !alive || maps.drivers.count(id) || maps.all_drivers.count(id);
  });
  if (!alive) throw BrowserConnectError({lang().get(txt::BROWSER_DISCONNECTED)});
  auto tab = make_tab(id, mix);
  if (options.url && !options.url->empty()) tab->get(*options.url);
  return tab;
}

// ---- closing ---------------------------------------------------------------------

void Chromium::_close_tab(const TabRef& tab_ref) {
  std::shared_ptr<ChromiumBase> tab;
  if (auto* object = std::get_if<std::shared_ptr<ChromiumBase>>(&tab_ref.value())) {
    tab = *object;
  } else {
    tab = _get_tab(tab_ref);
  }
  const std::string id = tab->tab_id();
  auto driver = tab->driver();
  // The browser's own connection reports the target destroyed, and that stops
  // the tab's connection, possibly before the reply comes in on the tab's: a
  // close sent on a running connection that then ends has done its work. A
  // connection that was already gone says so.
  const bool was_running = driver->is_running();
  try {
    tab->_run_cdp("Target.closeTarget", {{"targetId", id}});
  } catch (const PageDisconnectedError&) {
    if (!was_running) throw;
  }
  bool closed = _wait_maps(timeout(), [&](const Maps& maps) {
    return !driver->is_running() || !maps.all_drivers.count(id);
  });
  if (!closed) throw WaitTimeoutError({}, {{"ARG", id}});
}

void Chromium::close_tabs(const TabRef& tab_or_id, bool others) {
  close_tabs(std::vector<TabRef>{tab_or_id}, others);
}

void Chromium::close_tabs(const std::vector<TabRef>& tabs_or_ids, bool others) {
  std::set<std::string> ids;
  for (const auto& ref : tabs_or_ids) {
    const auto& v = ref.value();
    if (auto* id = std::get_if<std::string>(&v)) {
      ids.insert(*id);
      continue;
    }
    auto* object = std::get_if<std::shared_ptr<ChromiumBase>>(&v);
    auto tab = object ? std::dynamic_pointer_cast<ChromiumTab>(*object) : nullptr;
    if (!tab) {
      const Texts& t = lang();
      common::Value current =
          object ? common::Value((*object)->_type()) : common::Value(std::get<int>(v));
      throw std::invalid_argument(
          t.join({t.get(txt::INCORRECT_TYPE_), "tabs_or_ids"},
                 {{"ALLOW_TYPE", t.get(txt::TAB_OR_ID)}, {"CURR_VAL", current}}));
    }
    ids.insert(tab->tab_id());
  }
  auto open_list = tab_ids();
  std::set<std::string> open(open_list.begin(), open_list.end());
  if (others) {
    std::set<std::string> rest;
    std::set_difference(open.begin(), open.end(), ids.begin(), ids.end(),
                        std::inserter(rest, rest.end()));
    ids = std::move(rest);
  }
  std::set<std::string> staying;
  std::set_difference(open.begin(), open.end(), ids.begin(), ids.end(),
                      std::inserter(staying, staying.end()));
  if (staying.empty()) {
    quit();
    return;
  }
  for (const auto& id : ids) _close_tab(TabRef(id));
}

std::vector<int> Chromium::browser_pids(bool force) {
  // Only the browser we drive and what it started are ever killed, whatever
  // the endpoint reports.
  std::optional<int> root = process_id();
  if (!root && is_local(address())) {
    auto colon = address().rfind(':');
    try {
      root = os::listening_pid(std::stoi(address().substr(colon + 1)));
    } catch (...) {
    }
  }
  if (!root) return {};
  std::set<int> ours{*root};
  for (int pid : os::descendants(*root)) ours.insert(pid);
  std::vector<int> pids;
  try {
    Json info = _run_cdp("SystemInfo.getProcessInfo", {{"_timeout", force ? 3 : 30}});
    for (const auto& p : info.value("processInfo", Json::array())) {
      int pid = p.at("id").get<int>();
      if (ours.count(pid)) pids.push_back(pid);
    }
  } catch (...) {
    pids.clear();
  }
  if (pids.empty()) pids.assign(ours.begin(), ours.end());
  return pids;
}

void Chromium::quit(double timeout, bool force, bool del_data) {
  std::vector<int> pids;
  if (force) pids = browser_pids(true);
  if (force) {
    // A browser that no longer answers must still end: a short limit, and no
    // error of the close stops the rest.
    try {
      _run_cdp("Browser.close", {{"_timeout", 2}}, ignore<PageDisconnectedError>());
    } catch (...) {
    }
  } else {
    _run_cdp("Browser.close", Json::object(), ignore<PageDisconnectedError>());
  }
  if (auto driver = _driver()) driver->stop();
  for (auto& d : targets_.all_drivers()) d->stop();
  if (!is_local(address())) return;

  if (force && !pids.empty()) {
    for (int pid : pids) {
      try {
        os::kill(pid);
      } catch (...) {
      }
    }
  }
  // A browser we started is waited for until it has ended and been reaped,
  // and any browser until its port refuses: a launch on the same port right
  // after must not find the old one still answering there.
  std::vector<int> awaited = pids;
  if (!is_exists_) {
    if (auto pid = process_id()) awaited.push_back(*pid);
  }
  const auto deadline = deadline_after(timeout);
  const auto colon = address().rfind(':');
  const std::string ip =
      address().substr(0, colon) == "localhost" ? "127.0.0.1" : address().substr(0, colon);
  const std::string port = address().substr(colon + 1);
  auto port_open = [&] {
    try {
      return port_is_using(ip, std::string_view(port));
    } catch (const std::invalid_argument&) {
      return false;  // no port to watch
    }
  };
  // A process of ours has ended once it has been collected: until its last
  // thread is gone it may already read as a zombie that cannot be yet.
  auto ended = [](int pid) {
    try {
      return os::wait_for_exit(pid, 0).has_value();
    } catch (const std::system_error&) {
      return !os::is_alive(pid);  // not a child of ours: its own parent collects it
    }
  };
  while (Clock::now() < deadline) {
    const bool running = !std::all_of(awaited.begin(), awaited.end(), ended);
    if (!running && !port_open()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  auto folder = options_->user_data_path();
  if (del_data && !options_->is_auto_port() && folder && !folder->empty()) {
    std::error_code ec;
    os::remove_tree(*folder, ec);
  }
}

void Chromium::_on_disconnect() {
  // The registry may hold the last reference: leaving it must not destroy this
  // object while the clean-up below still reads its members.
  const std::shared_ptr<Chromium> keep_alive = weak_from_this().lock();
  _wake();
  if (disconnect_flag_) return;
  registry().erase(id(), this);
  // The stopped connection would otherwise stay registered for the whole
  // process, its event loop's descriptors and buffers with it, one per
  // browser ever launched.
  if (auto driver = _driver(); driver && BrowserDriver::find(id()) == driver)
    BrowserDriver::remove(id());
  auto folder = options_->user_data_path();
  if (!options_->is_auto_port() || !folder || folder->empty()) return;
  const auto deadline = deadline_after(7);
  const auto pid = process_id();
  while (Clock::now() < deadline) {
    // A browser still shutting down writes its profile again: the folder goes
    // once the process has ended, and a browser that lives on keeps it.
    if (pid && is_local(address()) && os::is_alive(*pid)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      continue;
    }
    std::error_code exists_ec;
    if (!std::filesystem::exists(*folder, exists_ec)) return;
    try {
      os::remove_tree(*folder);
      return;
    } catch (const std::system_error&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
  }
}

void Chromium::reconnect() {
  disconnect_flag_ = true;
  // The flag is for this replacement only: a failure must not leave later
  // disconnections unnoticed.
  struct Reset {
    std::atomic<bool>& flag;
    ~Reset() { flag = false; }
  } reset{disconnect_flag_};
  if (auto driver = _driver()) driver->stop();
  BrowserDriver::remove(id());
  open_driver();
  _run_cdp("Target.setDiscoverTargets", {{"discover", true}});
  register_handlers(_driver());
}

}  // namespace automation
