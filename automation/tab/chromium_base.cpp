#include "automation/tab/chromium_base.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "automation/errors.h"
#include "automation/functions/settings.h"
#include "automation/functions/texts.h"
#include "automation/functions/texts_keys.h"
#include "automation/tab/chromium_base_setter.h"
#include "automation/tab/chromium_frame.h"
#include "automation/units/browser_link.h"
#include "automation/units/console.h"
#include "automation/units/listener.h"
#include "automation/units/screencast.h"
#include "automation/units/scroller.h"
#include "automation/units/waiter.h"
#include "common/errors.h"
#include "http/client.h"

namespace automation {

namespace {

void sleep_for(double seconds) {
  if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// Every value of a key "id" anywhere in a frame tree.
void collect_ids(const Json& node, std::vector<std::string>& out) {
  if (node.is_object()) {
    for (auto it = node.begin(); it != node.end(); ++it) {
      if (it.key() == "id" && it->is_string()) out.push_back(it->get<std::string>());
      collect_ids(*it, out);
    }
  } else if (node.is_array()) {
    for (const auto& item : node) collect_ids(item, out);
  }
}

bool is_error(const Json& reply) { return reply.is_object() && reply.contains(kErrorKey); }

// The backend node id of the root in an answer to "DOM.getDocument"; null in
// an error or any other answer.
Json root_backend_id(const Json& answer) {
  if (is_error(answer) || !answer.is_object()) return nullptr;
  auto root = answer.find("root");
  if (root == answer.end() || !root->is_object()) return nullptr;
  return root->value("backendNodeId", Json());
}

// The remote object id in an answer to "DOM.resolveNode"; none in an error or
// any other answer.
std::optional<std::string> resolved_object_id(const Json& answer) {
  if (is_error(answer) || !answer.is_object()) return std::nullopt;
  auto object = answer.find("object");
  if (object == answer.end() || !object->is_object()) return std::nullopt;
  auto id = object->find("objectId");
  if (id == object->end() || !id->is_string()) return std::nullopt;
  return id->get<std::string>();
}

}  // namespace

// ---- construction and attachment ----------------------------------------------

ChromiumBase::ChromiumBase(std::shared_ptr<BrowserLink> browser)
    : _timeouts(std::make_shared<Timeout>()), _browser(std::move(browser)) {
  type_ = "ChromiumBase";
}

void ChromiumBase::Deleter::operator()(ChromiumBase* tab) const {
  std::shared_ptr<Driver> driver;
  {
    std::lock_guard lock(tab->mutex_);
    driver = tab->driver_;
  }
  // Returns once a call of the hook that is running has ended.
  if (driver) driver->set_owner(nullptr);
  // Background scripts use the tab until they end: the stopped connection
  // ends their waits at once, and they are joined before anything goes.
  if (tab->_script_threads().count() > 0) {
    if (driver) driver->stop();
    tab->_script_threads().join_all();
  }
  delete tab;
}

ChromiumBase::~ChromiumBase() {
  // The listener's own connection ends before anything it was made from.
  {
    std::lock_guard lock(listen_mutex_);
    listen_.reset();
  }
  // A running capture thread still takes pictures of this tab: it ends
  // first.
  {
    std::lock_guard lock(capture_mutex_);
    screencast_.reset();
    console_.reset();
  }
  if (stopper_.joinable()) {
    stopper_.request_stop();
    stopper_cv_.notify_all();
    if (stopper_.get_id() == std::this_thread::get_id()) {
      stopper_.detach();  // cannot happen: the stopper holds no reference
    } else {
      stopper_.join();
    }
  }
  std::shared_ptr<Driver> driver;
  {
    std::lock_guard lock(mutex_);
    driver = std::move(driver_);
  }
  if (driver) {
    driver->set_owner(nullptr);
    try {
      _browser->_remove_driver(driver->id(), *driver);
    } catch (...) {
    }
    driver->stop();
  }
}

void ChromiumBase::_initialize(const std::optional<std::string>& target_id) {
  _d_set_runtime_settings();
  _connect_browser(target_id);
}

void ChromiumBase::_connect_browser(std::optional<std::string> target_id) {
  load_.attach_started();
  if (!target_id || target_id->empty()) {
    std::vector<std::pair<std::string, std::string>> pages;  // (id, url)
    Json targets;
    std::string id_key = "id";
    if (_browser->_ws_only()) {
      targets = _browser->_run_cdp("Target.getTargets").at("targetInfos");
      id_key = "targetId";
    } else {
      auto body = BrowserDriver::get("http://" + _browser->address() + "/json").body;
      targets = Json::parse(body);
    }
    for (const auto& t : targets) {
      std::string type = t.value("type", ""), url = t.value("url", "");
      if ((type == "page" || type == "webview") && !url.starts_with("devtools://")) {
        pages.emplace_back(t.at(id_key).get<std::string>(), url);
      }
    }
    if (pages.empty()) throw TargetNotFoundError();
    if (pages.size() == 1) {
      target_id = pages.front().first;
    } else {
      std::optional<std::string> notice;
      for (const auto& [id, url] : pages) {
        if (url == "chrome://privacy-sandbox-dialog/notice") {
          notice = id;
        } else if (!target_id || target_id->empty()) {
          target_id = id;
        }
        if (target_id && !target_id->empty() && notice) break;
      }
      if (notice) close_privacy_dialog(*this, *notice);
    }
  }
  _driver_init(*target_id);
  // A page behind a dialog answers no script: its state is read once the
  // dialog has closed.
  if (document_owed_) return;
  if (_js_ready_state() == "complete" && load_.ready_state() == ReadyState::none) {
    _get_document();
    load_.loading_stopped();
  }
}

void ChromiumBase::on_event(const std::shared_ptr<Driver>& driver, const char* event,
                            void (ChromiumBase::*handler)(const Json&), bool immediate) {
  std::weak_ptr<BaseParser> self = weak_from_this();
  driver->set_callback(
      event,
      [self, handler](const Json& params) {
        auto strong = self.lock();
        if (!strong) return;
        try {
          (dynamic_cast<ChromiumBase&>(*strong).*handler)(params);
        } catch (...) {
          // One failed event must not stop the tab's later events; the state
          // it would have moved is moved again by the next load.
        }
      },
      immediate);
}

void ChromiumBase::_driver_init(const std::string& target_id) {
  LoadTicket ticket = load_.expect_load();
  auto driver = _browser->_get_driver(target_id, this);
  {
    std::lock_guard lock(mutex_);
    driver_ = driver;
    alert_ = std::make_shared<Alert>(_auto_handle_alert.load());
  }
  // A dialog left open under an earlier connection is not this record's: the
  // new connection reports every dialog from now on, and the probe below
  // finds one the browser does not report.
  {
    std::lock_guard lock(alert_mutex_);
    has_alert_ = false;
  }
  alert_cv_.notify_all();
  document_owed_ = false;
  // Openings announced from here on reach the handler, which counts them on
  // from the connection's count now.
  {
    std::lock_guard lock(alert_mutex_);
    dialogs_taken_ = driver->dialog_openings();
  }
  on_event(driver, "Page.javascriptDialogOpening", &ChromiumBase::_on_alert_open, true);
  on_event(driver, "Page.javascriptDialogClosed", &ChromiumBase::_on_alert_close);

  // Every command of the attachment shares the base time-out: a page held by
  // a dialog or a long script answers none of those the page itself serves.
  const double end = monotonic_now() + timeout();
  auto left = [&] { return std::max(end - monotonic_now(), 0.1); };
  bool dialog = false;
  const std::uint64_t dialog_events = driver->dialog_events();
  Json enabled = driver->run("DOM.enable", Json::object(), std::min(left(), kResponsiveWait));
  if (is_error(enabled)) {
    std::string kind = enabled.value("type", "");
    // A browser that announced the dialog to this connection already said so.
    dialog = kind == "alert_exists" || (kind == "timeout" && _dialog_blocks(*driver));
  }
  if (dialog) {
    // The enables wait in the page until the dialog closes; the events they
    // bring start with the dialog's closing.
    driver->run("Page.enable", Json::object(), TimeLimit::no_wait());
    driver->run("Page.setLifecycleEventsEnabled", {{"enabled", true}}, TimeLimit::no_wait());
    driver->run("Emulation.setFocusEmulationEnabled", {{"enabled", true}}, TimeLimit::no_wait());
    // The document stays the one behind the dialog; it is read again once the
    // dialog has closed, and the loaded calls do not wait for it meanwhile.
    {
      std::lock_guard lock(mutex_);
      owed_since_ = ticket;
    }
    document_owed_ = true;
    if (driver->mark_dialog_open(dialog_events)) {
      _alert()->opened(Json::object());
      {
        std::lock_guard lock(alert_mutex_);
        has_alert_ = true;
        ++dialogs_taken_;
      }
      alert_cv_.notify_all();
    } else if (!driver->alert_flag()) {
      // The dialog closed meanwhile: the document is read as after any
      // attachment.
      document_owed_ = false;
    }
    // Otherwise the browser reported the dialog itself, and its handlers
    // keep the record.
    if (document_owed_) load_.load_not_started(ticket);
    std::string frame;
    {
      std::lock_guard lock(mutex_);
      // The main frame of a page target has the target's id.
      if (!frame_id_) frame_id_ = target_id;
      frame = *frame_id_;
    }
    _browser->_set_frame(frame, target_id);
  } else {
    driver->run("Page.enable", Json::object(), left());
    // No handler reads them, but measured, navigations of a page that reports
    // its lifecycle reach their load events sooner (a page of 2,000 elements:
    // 8 to 8.6 a second without, 11 to 12 with).
    driver->run("Page.setLifecycleEventsEnabled", {{"enabled", true}}, left());
    driver->run("Emulation.setFocusEmulationEnabled", {{"enabled", true}}, left());
    Json tree = _run_cdp("Page.getFrameTree", {{"_timeout", left()}});
    register_frames(tree);
    std::lock_guard lock(mutex_);
    if (!frame_id_) frame_id_ = tree.at("frameTree").at("frame").at("id").get<std::string>();
  }
  on_event(driver, "Page.frameStartedLoading", &ChromiumBase::_onFrameStartedLoading);
  on_event(driver, "Page.frameNavigated", &ChromiumBase::_onFrameNavigated);
  on_event(driver, "Page.domContentEventFired", &ChromiumBase::_onDomContentEventFired);
  on_event(driver, "Page.loadEventFired", &ChromiumBase::_onLoadEventFired);
  on_event(driver, "Page.frameStoppedLoading", &ChromiumBase::_onFrameStoppedLoading);
  on_event(driver, "Page.frameAttached", &ChromiumBase::_onFrameAttached);
  on_event(driver, "Page.frameDetached", &ChromiumBase::_onFrameDetached);
  // Domains are enabled per connection: a capture running on the old one
  // goes on here, within what is left of the attachment's time.
  std::lock_guard lock(capture_mutex_);
  try {
    if (console_) console_->_reattach(driver, left());
  } catch (const std::exception&) {
    // The handler is in place; the next `start` enables the domain again.
  }
  try {
    if (screencast_) screencast_->_reattach(driver, left());
  } catch (const std::exception&) {
    // The frame handler is in place; the recording ends with `stop`.
  }
}

// The browser drops input to a page while one of its dialogs shows and
// answers at once; a page busy in a script answers input only when the script
// ends. An input event no page acts on (a key released that was never
// pressed) tells the two apart without touching the dialog; a page that was
// only slow answers the page's own command the second time.
bool ChromiumBase::_dialog_blocks(Driver& driver) {
  if (is_error(driver.run("Input.dispatchKeyEvent", {{"type", "keyUp"}}, kResponsiveWait))) {
    return false;
  }
  Json again = driver.run("DOM.enable", Json::object(), kResponsiveWait);
  // The dialog may have been announced meanwhile: the connection then gives
  // up on the command at once.
  const std::string kind = is_error(again) ? again.value("type", "") : "";
  return kind == "timeout" || kind == "alert_exists";
}

void ChromiumBase::register_frames(const Json& frame_tree) {
  std::vector<std::string> ids;
  collect_ids(frame_tree, ids);
  std::string tab = tab_id();
  for (const auto& id : ids) _browser->_set_frame(id, tab);
}

namespace {

// The answer to a command sent without waiting, taken later by one waiter.
class LaterAnswer {
 public:
  void give(Json answer) {
    {
      std::lock_guard lock(mutex_);
      answer_ = std::move(answer);
    }
    came_.notify_all();
  }
  // The answer, or nothing when `seconds` passed first.
  std::optional<Json> take(double seconds) {
    std::unique_lock lock(mutex_);
    came_.wait_for(lock, std::chrono::duration<double>(seconds),
                   [&] { return answer_.has_value(); });
    return std::move(answer_);
  }

 private:
  std::mutex mutex_;
  std::condition_variable came_;
  std::optional<Json> answer_;  // guarded by mutex_
};

}  // namespace

// A document read whose commands went out without waiting: its answers come
// on the connection's reading thread, and whoever needs the root waits here.
class BackgroundRead {
 public:
  BackgroundRead(std::uint64_t number, double end, std::string loader)
      : number(number), end(end), loader(std::move(loader)) {}

  void finish(std::optional<std::string> root) {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
      root_ = std::move(root);
    }
    ended_.notify_all();
  }
  // Waits until the read has ended, its time is up or `held` says a dialog
  // holds it; the root when it was read. `ended` tells whether the read is
  // over.
  template <class Held>
  std::optional<std::string> wait(bool& ended, Held held) {
    std::unique_lock lock(mutex_);
    for (double left = end - monotonic_now(); !done_ && left > 0 && !held();
         left = end - monotonic_now()) {
      ended_.wait_for(lock, std::chrono::duration<double>(std::min(left, 0.05)),
                      [&] { return done_; });
    }
    ended = done_;
    return root_;
  }

  const std::uint64_t number;
  const double end;          // monotonic seconds
  const std::string loader;  // of the document committed when the read began

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;                // guarded by mutex_
  std::optional<std::string> root_;  // guarded by mutex_
};

void ChromiumBase::keep_root(std::uint64_t number, std::string root, std::string loader) const {
  if (number <= root_read_) return;
  root_id_ = std::move(root);
  root_read_ = number;
  root_loader_ = std::move(loader);
}

bool ChromiumBase::root_is_stale() const {
  const std::string loader = load_.loader_id();
  std::lock_guard lock(mutex_);
  // A read begun since answers for the document `_root_id` hands out.
  if (background_read_ && background_read_->number > root_read_) return false;
  return root_loader_ != loader;
}

bool ChromiumBase::begin_background_read(bool ends_loading) {
  std::shared_ptr<Driver> driver = _driver();
  if (!driver || !load_.begin_read()) return false;
  struct Done {
    LoadTracker& load;
    bool ends_loading;
    ~Done() { load.end_read(ends_loading); }
  } done{load_, ends_loading};

  // The time a read at DOMContentLoaded always had: the load's deadline, at
  // least 2 s.
  const double end = monotonic_now() + std::max(load_.read_deadline() - monotonic_now() - 0.1, 2.0);
  std::shared_ptr<BackgroundRead> read;
  std::string loader = load_.loader_id();
  {
    std::lock_guard lock(mutex_);
    read = std::make_shared<BackgroundRead>(++reads_begun_, end, std::move(loader));
    background_read_ = read;
  }
  // The frames are registered as the answer is read, before any event that
  // came after it is handled.
  std::weak_ptr<BrowserLink> browser = _browser;
  driver->send("Page.getFrameTree", Json::object(), [browser, tab = driver->id()](Json tree) {
    auto link = browser.lock();
    if (!link || is_error(tree)) return;
    std::vector<std::string> ids;
    collect_ids(tree, ids);
    for (const auto& id : ids) link->_set_frame(id, tab);
  });
  std::weak_ptr<Driver> connection = driver;
  driver->send("DOM.getDocument", Json::object(), [read, connection](Json doc) {
    auto driver = connection.lock();
    Json backend = root_backend_id(doc);
    if (!driver || backend.is_null()) {
      read->finish(std::nullopt);
      return;
    }
    driver->send("DOM.resolveNode", {{"backendNodeId", std::move(backend)}},
                 [read](Json node) { read->finish(resolved_object_id(node)); });
  });
  return true;
}

void ChromiumBase::read_root_again(const std::shared_ptr<BackgroundRead>& read) const {
  while (monotonic_now() < read->end) {
    {
      std::lock_guard lock(mutex_);
      // A later read, or one begun since, answers for the document now.
      if (background_read_ != read || root_read_ > read->number) return;
    }
    std::shared_ptr<Driver> driver = _driver();
    if (!driver || !driver->is_running()) return;
    const double wait = std::max(read->end - monotonic_now(), 1.0);
    Json backend =
        root_backend_id(driver->run("DOM.getDocument", Json::object(), TimeLimit::seconds(wait)));
    if (!backend.is_null()) {
      auto root = resolved_object_id(
          driver->run("DOM.resolveNode", {{"backendNodeId", backend}}, TimeLimit::seconds(wait)));
      if (root) {
        std::lock_guard lock(mutex_);
        keep_root(read->number, std::move(*root), read->loader);
        return;
      }
    }
    sleep_for(0.05);
  }
}

DocumentRead ChromiumBase::_get_document(double timeout) {
  if (!load_.begin_read()) return DocumentRead::busy;
  const std::string loader = load_.loader_id();
  std::uint64_t number;
  {
    std::lock_guard lock(mutex_);
    number = ++reads_begun_;
  }
  // Whatever ends the read, the flags are cleared: a stuck "reading" would
  // make every later read return at once and every loaded wait run out.
  struct Done {
    LoadTracker& load;
    ~Done() { load.end_read(); }
  } done{load_};

  // The frame tree is asked for together with each try of the document rather
  // than after it: a round trip less while the page is busiest. Its answer is
  // only looked at after a successful read, and registered before the read
  // ends, so the frame events behind it still come after it.
  auto ask_frame_tree = [&] {
    auto answer = std::make_shared<LaterAnswer>();
    driver()->send("Page.getFrameTree", Json::object(),
                   [answer](Json reply) { answer->give(std::move(reply)); });
    return answer;
  };

  double budget = std::max(timeout, 2.0);
  double end = monotonic_now() + budget;
  double wait = budget;
  bool read = false;
  std::shared_ptr<LaterAnswer> tree;
  while (monotonic_now() < end) {
    try {
      tree = ask_frame_tree();
      Json doc = _run_cdp("DOM.getDocument", {{"_timeout", wait}});
      auto backend = doc.at("root").at("backendNodeId");
      wait = std::max(end - monotonic_now(), 1.0);
      Json node = _run_cdp("DOM.resolveNode", {{"backendNodeId", backend}, {"_timeout", wait}});
      auto root = node.at("object").at("objectId").get<std::string>();
      std::lock_guard lock(mutex_);
      keep_root(number, std::move(root), loader);
      read = true;
      break;
    } catch (const PageDisconnectedError&) {
      break;
    } catch (...) {
      double left = end - monotonic_now();
      wait = left > 0 ? left : 0.5;
      sleep_for(0.05);
    }
  }
  if (!read) return DocumentRead::failed;
  // As a command waited for: the connection's time limit, a lost connection
  // registers nothing, another failure raises.
  const double limit = Settings::cdp_timeout();
  std::optional<Json> answer = tree->take(limit);
  if (!answer) {
    answer = Json{{"error", "timeout"},
                  {"type", "timeout"},
                  {"method", "Page.getFrameTree"},
                  {"args", {{"_timeout", limit}}},
                  {"data", nullptr}};
  }
  if (is_error(*answer)) {
    _raise(*answer, ignore<PageDisconnectedError>(), false);
    return DocumentRead::read;
  }
  register_frames(*answer);
  return DocumentRead::read;
}

std::optional<std::string> ChromiumBase::_js_ready_state() {
  try {
    Json r =
        _run_cdp("Runtime.evaluate", {{"expression", "document.readyState;"}, {"_timeout", 3}});
    return r.at("result").at("value").get<std::string>();
  } catch (const ContextLostError&) {
    return std::nullopt;
  } catch (const common::TimeoutError&) {
    return "timeout";
  }
}

// ---- command channel ------------------------------------------------------------

std::shared_ptr<Driver> ChromiumBase::driver() const {
  std::lock_guard lock(mutex_);
  if (!driver_) throw BrowserConnectError({Settings::_lang().get(txt::BROWSER_DISCONNECTED)});
  return driver_;
}

std::shared_ptr<Driver> ChromiumBase::_driver() const {
  std::lock_guard lock(mutex_);
  return driver_;
}

void ChromiumBase::_drop_driver() {
  std::shared_ptr<Driver> dropped;  // released after the lock
  std::lock_guard lock(mutex_);
  dropped = std::move(driver_);
}

std::string ChromiumBase::tab_id() const { return driver()->id(); }

std::string ChromiumBase::_target_id() const { return driver()->id(); }

std::optional<std::string> ChromiumBase::_frame_id() const {
  std::lock_guard lock(mutex_);
  return frame_id_;
}

void ChromiumBase::_set_frame_id(std::optional<std::string> frame_id) {
  std::lock_guard lock(mutex_);
  frame_id_ = std::move(frame_id);
}

void ChromiumBase::_raise(const Json& record, const Ignore& ignore, bool user) {
  raise_error(record, _browser->version(), ignore, user);
}

Json ChromiumBase::run_cdp(std::string_view cmd, Json args) {
  Json r = driver()->run(cmd, std::move(args));
  if (!is_error(r)) return r;
  _raise(r, {}, true);
  return nullptr;
}

namespace {

// A command that only reads what the page holds, or whose second landing
// changes nothing (a focus given to what has it). One that a dialog held up
// was sent all the same, and the page runs it once the dialog has closed:
// sent again, a command that changes the page (an attribute set, a node
// removed, files chosen, a script, input) would change it twice.
bool reads_only(std::string_view cmd) {
  const std::size_t dot = cmd.find('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view domain = cmd.substr(0, dot);
  if (domain == "Runtime" || domain == "Input") return false;
  const std::string_view verb = cmd.substr(dot + 1);
  if (cmd == "DOM.focus") return true;
  for (std::string_view read :
       {"get", "describe", "resolve", "request", "query", "capture", "print"}) {
    if (verb.starts_with(read)) return true;
  }
  return false;
}

}  // namespace

Json ChromiumBase::_run_past_dialogs(Driver& connection, std::string_view cmd, Json args) {
  Json reply = connection.run(cmd, std::move(args));
  if (!reads_only(cmd)) return reply;
  // The connection gives up the moment the dialog is announced, before this
  // object's handler has taken (and answered) it: the wait for that handler
  // comes first. A page that opens one dialog after another is followed
  // within the base time-out.
  const double end = monotonic_now() + timeout();
  while (is_error(reply) && reply.value("type", "") == "alert_exists" && reply.contains("args") &&
         !_alert_blocks_script(timeout()) && monotonic_now() < end) {
    reply = connection.run(cmd, std::move(reply["args"]));
  }
  return reply;
}

Json ChromiumBase::_run_raw_read(std::string_view cmd, Json args) {
  return _run_past_dialogs(*driver(), cmd, std::move(args));
}

Json ChromiumBase::_run_cdp(std::string_view cmd, Json args, const Ignore& ignore) {
  auto connection = driver();
  // A dialog this object knows of, which its own connection may not have
  // heard of (a frame of its own process reports to its tab): what the page
  // serves is not asked for until it has closed. Input goes to the browser,
  // which answers it (and drops it) at once.
  if (Driver::blocked_by_dialog(cmd) && !cmd.starts_with("Input.") && _has_alert() &&
      _alert_blocks_script(timeout())) {
    return _cdp_result({{kErrorKey, "alert exists."},
                        {"type", "alert_exists"},
                        {"method", std::string(cmd)},
                        {"args", std::move(args)},
                        {"data", nullptr}},
                       ignore);
  }
  // A read of the page that a dialog held up, where the library answers that
  // dialog: asked again once it has closed. What writes is not sent twice:
  // scripts and input wait for the answer before they are sent, and any
  // other write met by a dialog raises.
  return _cdp_result(_run_past_dialogs(*connection, cmd, std::move(args)), ignore);
}

Json ChromiumBase::_cdp_result(Json reply, const Ignore& ignore) {
  if (!is_error(reply)) return reply;
  _raise(reply, ignore, false);
  return nullptr;
}

Json ChromiumBase::run_cdp_loaded(std::string_view cmd, Json args) {
  wait().doc_loaded();
  return run_cdp(cmd, std::move(args));
}

Json ChromiumBase::_run_cdp_loaded(std::string_view cmd, Json args, const Ignore& ignore) {
  wait().doc_loaded();
  return _run_cdp(cmd, std::move(args), ignore);
}

void ChromiumBase::disconnect() {
  std::shared_ptr<Driver> driver;
  {
    std::lock_guard lock(mutex_);
    driver = driver_;
  }
  if (!driver) return;
  _disconnect_flag = true;
  driver->stop();
  _browser->_remove_driver(driver->id(), *driver);
  _disconnect_flag = false;
}

void ChromiumBase::reconnect(double wait_seconds) {
  std::string target = _target_id();
  disconnect();
  sleep_for(wait_seconds);
  _browser->reconnect();
  _driver_init(target);
  if (!document_owed_) _get_document();
}

// ---- page scripts --------------------------------------------------------------

std::optional<std::string> ChromiumBase::_root_id() const {
  std::shared_ptr<BackgroundRead> read;
  {
    std::lock_guard lock(mutex_);
    if (!background_read_ || root_read_ >= background_read_->number) {
      background_read_.reset();
      return root_id_;
    }
    read = background_read_;
  }
  bool ended = false;
  // A dialog nobody answers holds the read until it is answered: the caller
  // is refused at once instead.
  std::optional<std::string> root =
      read->wait(ended, [this] { return has_alert_ && !_alert()->answered(); });
  if (ended && !root) read_root_again(read);
  std::lock_guard lock(mutex_);
  if (root) keep_root(read->number, std::move(*root), read->loader);
  if (background_read_ == read && ended) background_read_.reset();
  return root_id_;
}

JsResult ChromiumBase::run_js(std::string_view script, const std::vector<ScriptArg>& args,
                              const JsOptions& options) {
  return _run_js(script, args, options);
}

JsResult ChromiumBase::run_js_loaded(std::string_view script, const std::vector<ScriptArg>& args,
                                     const JsOptions& options) {
  wait().doc_loaded();
  return _run_js(script, args, options);
}

void ChromiumBase::await_document_read() {
  const double end = monotonic_now() + timeout();
  while (monotonic_now() < end) {
    auto seen = load_.generation();
    if (!load_.is_loading()) return;
    // A dialog nobody answers holds the load: the script is refused at once.
    // One the library answers closes in a moment, and the load goes on.
    if (has_alert_ && !_alert()->answered()) return;
    // Once the new document has committed it is there to run on, read or
    // not: a page that never reaches DOMContentLoaded (a body that stalls,
    // a script that stops it) would hold every script for the whole wait.
    // Not under a dialog, which holds the read: its closing reads it.
    if (load_.ready_state() == ReadyState::loading && !document_owed_ && !has_alert_) {
      if (!root_is_stale() || begin_background_read(false)) return;
    }
    _raise_when_gone();
    load_.wait_change(seen, 0.01);
  }
}

JsResult ChromiumBase::_run_js(std::string_view script, const std::vector<ScriptArg>& args,
                               const JsOptions& options) {
  // Until a load that was begun has committed its document, the root at hand
  // is the document being left: still answering before the new one commits,
  // and gone after. A reload, a history move or an answered beforeunload
  // returns before either, and the script is meant for where they lead.
  await_document_read();
  return automation::run_js(*this, script, options.as_expr,
                            options.timeout.value_or(_timeouts->script.load()), args);
}

JsResult ChromiumBase::_run_js_loaded(std::string_view script, const std::vector<ScriptArg>& args,
                                      const JsOptions& options) {
  wait().doc_loaded();
  // Through the kind's own script runner: a frame runs it in its document.
  return _run_js(script, args, options);
}

void ChromiumBase::run_async_js(std::string_view script, const std::vector<ScriptArg>& args,
                                bool as_expr) {
  // Through the kind's own script runner: a frame runs it in its document.
  _run_js(script, args, {.as_expr = as_expr, .timeout = 0});
}

// ---- properties and units ---------------------------------------------------

double ChromiumBase::timeout() const { return _timeouts->base.load(); }

std::shared_ptr<Alert> ChromiumBase::_alert() const {
  std::lock_guard lock(mutex_);
  return alert_;
}

std::optional<std::string> ChromiumBase::title() {
  Json r = _run_cdp_loaded("Target.getTargetInfo", {{"targetId", _target_id()}});
  return r.at("targetInfo").at("title").get<std::string>();
}

std::optional<std::string> ChromiumBase::url() {
  Json r = _run_cdp_loaded("Target.getTargetInfo", {{"targetId", _target_id()}});
  return r.at("targetInfo").at("url").get<std::string>();
}

std::string ChromiumBase::html() {
  wait().doc_loaded();
  return _run_cdp("DOM.getOuterHTML", {{"objectId", _root_id().value_or("")}})
      .at("outerHTML")
      .get<std::string>();
}

std::optional<std::string> ChromiumBase::user_agent() {
  Json r = _run_cdp("Runtime.evaluate", {{"expression", "navigator.userAgent;"}});
  return r.at("result").at("value").get<std::string>();
}

std::optional<std::vector<std::string>> ChromiumBase::upload_list() const {
  std::lock_guard lock(mutex_);
  return upload_list_;
}

void ChromiumBase::_set_upload_list(std::optional<std::vector<std::string>> paths) {
  std::lock_guard lock(mutex_);
  upload_list_ = std::move(paths);
}

std::unique_ptr<BaseWaiter> ChromiumBase::_make_wait() {
  return std::make_unique<BaseWaiter>(*this);
}

std::unique_ptr<PageScroller> ChromiumBase::_make_scroll() {
  return std::make_unique<PageScroller>(*this);
}

BaseWaiter& ChromiumBase::wait() {
  std::lock_guard lock(wait_mutex_);
  if (!wait_) wait_ = _make_wait();
  return *wait_;
}

PageScroller& ChromiumBase::scroll() {
  wait().doc_loaded();
  std::lock_guard lock(scroll_mutex_);
  if (!scroll_) scroll_ = _make_scroll();
  return *scroll_;
}

PageStates& ChromiumBase::states() {
  std::lock_guard lock(states_mutex_);
  if (!states_) states_ = std::make_unique<PageStates>(*this);
  return *states_;
}

TabRect& ChromiumBase::rect() {
  std::lock_guard lock(rect_mutex_);
  if (!rect_) rect_ = std::make_unique<TabRect>(*this);
  return *rect_;
}

std::unique_lock<std::recursive_mutex> ChromiumBase::_input_lock() {
  if (auto tab = _holding_tab(); tab && tab.get() != this) return tab->_input_lock();
  return std::unique_lock(input_mutex_);
}

Actions& ChromiumBase::actions() {
  Actions* chain = nullptr;
  {
    std::lock_guard lock(actions_mutex_);
    if (!actions_) actions_ = std::make_unique<Actions>(*this);
    chain = actions_.get();
  }
  wait().doc_loaded();
  return *chain;
}

std::unique_ptr<Listener> ChromiumBase::_make_listen() { return std::make_unique<Listener>(*this); }

Listener& ChromiumBase::listen() {
  std::lock_guard lock(listen_mutex_);
  if (!listen_) listen_ = _make_listen();
  return *listen_;
}

Listener* ChromiumBase::_made_listener() {
  std::lock_guard lock(listen_mutex_);
  return listen_.get();
}

Console& ChromiumBase::console() {
  std::lock_guard lock(capture_mutex_);
  if (!console_) console_ = std::make_unique<Console>(*this);
  return *console_;
}

Screencast& ChromiumBase::screencast() {
  std::lock_guard lock(capture_mutex_);
  if (!screencast_) screencast_ = std::make_unique<Screencast>(*this);
  return *screencast_;
}

std::string ChromiumBase::capture_tmp_path() const { return _browser->_tmp_path().value_or(""); }

std::string ChromiumBase::listen_address() const {
  const auto browser_driver = _browser->_driver();
  if (!browser_driver)
    throw BrowserConnectError({Settings::_lang().get(txt::BROWSER_DISCONNECTED)});
  return browser_driver->address();
}

// ---- dialogs ----------------------------------------------------------------------

std::optional<std::string> ChromiumBase::_handle_alert(std::optional<bool> accept,
                                                       std::optional<std::string> send,
                                                       std::optional<double> timeout,
                                                       bool next_one) {
  auto alert = _alert();
  if (next_one) {
    alert->set_next(accept, std::move(send));
    return std::nullopt;
  }
  double seconds = timeout.value_or(this->timeout());
  if (seconds <= 0) seconds = 0.1;
  double end = monotonic_now() + seconds;
  ChromiumBase* peer = _dialog_peer();
  auto peer_has_it = [&] { return peer && peer->_alert()->activated(); };
  while (!alert->activated() && !peer_has_it() && monotonic_now() < end) sleep_for(0.01);
  // A dialog only the peer was told of is answered through its record.
  if (!alert->activated() && peer_has_it()) return peer->_handle_alert(accept, std::move(send), 0);
  if (!alert->activated()) return std::nullopt;
  std::optional<std::string> text = alert->text();
  if (!accept) return text;
  Json params = {{"accept", *accept}};
  if (alert->type() == "prompt" && send) params["promptText"] = *send;
  alert->mark_answered();
  driver()->run("Page.handleJavaScriptDialog", std::move(params), TimeLimit::no_wait());
  return text;
}

// The connection wakes its callers at a dialog's opening before the opening
// handler runs on its own thread: whoever acts on the dialog first lets the
// handler take it, so that the handler sees the settings of that moment.
bool ChromiumBase::_await_alert_handler(double seconds) {
  auto driver = _driver();
  if (!driver) return true;
  std::unique_lock lock(alert_mutex_);
  return alert_cv_.wait_for(lock, std::chrono::duration<double>(std::max(seconds, 0.0)), [&] {
    // With no dialog open there is nothing for the handler to decide.
    return dialogs_taken_ >= driver->dialog_openings() || !driver->alert_flag() ||
           !driver->is_running();
  });
}

bool ChromiumBase::_alert_blocks_script(double timeout) {
  // A dialog the library is answering closes in a moment: the script waits
  // for that instead of failing on it, up to the base time-out at most.
  const double seconds = std::min(timeout, this->timeout());
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  _await_alert_handler(seconds);
  auto alert = _alert();
  std::unique_lock lock(alert_mutex_);
  if (has_alert_ && alert->answered()) {
    alert_cv_.wait_until(lock, end, [&] { return !has_alert_.load() || !alert->answered(); });
  }
  return has_alert_;
}

void ChromiumBase::_on_alert_open(const Json& params) {
  auto alert = _alert();
  const AlertAuto automatic = alert->opened(params);
  // The answer is settled, and marked, before the dialog counts as taken:
  // a caller then knows whether it is about to close.
  std::optional<std::pair<bool, std::optional<std::string>>> answer;
  if (automatic != AlertAuto::unset) {
    if (automatic != AlertAuto::close) answer.emplace(automatic == AlertAuto::accept, std::nullopt);
  } else if (auto global = Settings::auto_handle_alert()) {
    answer.emplace(*global, std::nullopt);
  } else {
    answer = alert->take_next();
  }
  if (answer) alert->mark_answered();
  {
    std::lock_guard lock(alert_mutex_);
    has_alert_ = true;
    ++dialogs_taken_;
  }
  alert_cv_.notify_all();
  if (answer) _handle_alert(answer->first, answer->second);
}

bool ChromiumBase::_await_alert_closed(double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  auto driver = _driver();
  {
    std::unique_lock lock(alert_mutex_);
    // The connection's flag goes with the browser's word; the handlers
    // follow on their own threads, each announcing what it did.
    const bool closed = alert_cv_.wait_until(lock, end, [&] {
      if (!driver || !driver->is_running()) return !has_alert_.load();
      return !has_alert_ && !driver->alert_flag() && dialogs_taken_ >= driver->dialog_openings();
    });
    if (!closed) return false;
  }
  ChromiumBase* peer = _dialog_peer();
  if (!peer) return true;
  const double left = std::chrono::duration<double>(end - std::chrono::steady_clock::now()).count();
  return peer->_await_alert_closed(std::max(left, 0.0));
}

void ChromiumBase::_on_alert_close(const Json& params) {
  // The opening handler runs on the immediate thread and may not have taken
  // this dialog yet: it goes first, or it would open again, for good, the
  // record this closes.
  if (auto driver = _driver()) {
    std::unique_lock lock(alert_mutex_);
    alert_cv_.wait_for(lock, std::chrono::duration<double>(timeout()), [&] {
      return dialogs_taken_ >= driver->dialog_openings() || !driver->is_running();
    });
  }
  // The opening of a newer dialog runs on another thread and may have come
  // first; the connection's own flag follows the browser's order.
  bool still_open = false;
  try {
    still_open = driver()->alert_flag();
  } catch (const BrowserConnectError&) {
  }
  _alert()->closed(params, still_open);
  if (still_open) return;
  // A dialog that a loading page opened before its document was read held
  // that read back, and the root the scripts run on is still the previous
  // document's: it is read as the dialog goes, before the dialog counts as
  // closed, so that a script run once the dialog has closed finds the page
  // it is on. The load itself goes on as before.
  if (!document_owed_ && _reads_in_background() && root_is_stale()) begin_background_read(false);
  {
    std::lock_guard lock(alert_mutex_);
    has_alert_ = false;
  }
  alert_cv_.notify_all();
  // An attachment behind a dialog could not read the document; now it can,
  // unless the page is already on its way to another one (the browser drops
  // a dialog when its page goes), whose own events read it.
  LoadTicket since;
  {
    std::lock_guard lock(mutex_);
    since = owed_since_;
  }
  if (document_owed_.exchange(false) && !load_.started_since(since)) {
    load_.load_expected();
    _get_document();
    if (load_.ready_state() == ReadyState::none && _js_ready_state() == "complete") {
      load_.loading_stopped();
    }
  }
}

// ---- privacy notice ----------------------------------------------------------------

void close_privacy_dialog(ChromiumBase& page, const std::string& tid) {
  std::shared_ptr<Driver> driver;
  try {
    driver = page.browser()->_get_driver(tid);
    struct Stop {
      std::shared_ptr<Driver>& d;
      ~Stop() {
        if (d) d->stop();
      }
    } stop{driver};
    driver->run("Runtime.enable");
    driver->run("DOM.enable");
    driver->run("DOM.getDocument");
    Json search = driver->run("DOM.performSearch",
                              {{"query", "//*[name()=\"privacy-sandbox-notice-dialog-app\"]"},
                               {"includeUserAgentShadowDOM", true}});
    auto search_id = search.at("searchId");
    Json results = driver->run("DOM.getSearchResults",
                               {{"searchId", search_id}, {"fromIndex", 0}, {"toIndex", 1}});
    auto notice = results.at("nodeIds").at(0);
    Json shadow;
    for (double end = monotonic_now() + 3; monotonic_now() < end;) {
      Json node = driver->run("DOM.describeNode", {{"nodeId", notice}});
      try {
        shadow = node.at("node").at("shadowRoots").at(0).at("backendNodeId");
        break;
      } catch (const Json::exception&) {
        sleep_for(0.05);
      }
    }
    driver->run("DOM.discardSearchResults", {{"searchId", search_id}});
    if (shadow.is_null()) return;
    auto root =
        driver->run("DOM.resolveNode", {{"backendNodeId", shadow}}).at("object").at("objectId");
    auto button =
        driver
            ->run(
                "Runtime.callFunctionOn",
                {{"objectId", root},
                 {"functionDeclaration", "function(){return this.getElementById(\"ackButton\");}"}})
            .at("result")
            .at("objectId");
    driver->run(
        "Runtime.callFunctionOn",
        {{"objectId", button}, {"functionDeclaration", "function(){return this.click();}"}});
  } catch (...) {
    // The notice is the browser's own page; failing to acknowledge it must
    // never stop the attachment.
  }
}

}  // namespace automation
