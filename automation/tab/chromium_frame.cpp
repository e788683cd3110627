#include "automation/tab/chromium_frame.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>
#include <vector>

#include "automation/base/registry.h"
#include "automation/base/time_limit.h"
#include "automation/base/timeout.h"
#include "automation/errors.h"
#include "automation/functions/settings.h"
#include "automation/units/browser_link.h"
#include "automation/units/listener.h"
#include "automation/units/waiter.h"
#include "common/errors.h"
#include "http/client.h"

namespace automation {

namespace {

void sleep_for(double seconds) {
  if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// The process-wide table of frame objects, one per frame id.
Registry<ChromiumFrame>& frame_registry() {
  static Registry<ChromiumFrame> r;
  return r;
}

// The described node of a frame element: the caller's description when it
// gave one, else a new one through the owner.
Json described_node(ChromiumBase& owner, const ChromiumElement& ele, const Json& info) {
  if (info.is_object() && !info.empty()) {
    if (info.contains("node")) return info.at("node");
    return info;
  }
  return owner._run_cdp("DOM.describeNode", {{"backendNodeId", ele._backend_id()}}).at("node");
}

std::string frame_id_of(const Json& node) {
  auto it = node.find("frameId");
  if (it == node.end() || !it->is_string()) throw common::KeyError("frameId");
  return it->get<std::string>();
}

std::int64_t content_document_of(const Json& node) {
  return node.at("contentDocument").at("backendNodeId").get<std::int64_t>();
}

// The top-level page or tab of `owner`: a frame's own, else the owner itself.
std::shared_ptr<ChromiumBase> top_tab_of(const std::shared_ptr<ChromiumBase>& owner) {
  if (auto tab = owner ? owner->_holding_tab() : nullptr) return tab;
  return owner;
}

// Whether `frame_id` appears in the frame tree of `page`'s target.
bool in_frame_tree(ChromiumBase& page, const std::string& frame_id) {
  Json tree = page._run_cdp("Page.getFrameTree");
  return tree.at("frameTree").dump().find(frame_id) != std::string::npos;
}

}  // namespace

// ---- construction and binding --------------------------------------------------

ChromiumFrame::ChromiumFrame(std::shared_ptr<BrowserLink> browser,
                             std::shared_ptr<ChromiumBase> owner,
                             std::shared_ptr<ChromiumElement> ele)
    : ChromiumBase(std::move(browser)),
      target_page_(owner),
      tab_(top_tab_of(owner)),
      backend_id_(ele->_backend_id()),
      frame_ele_(std::move(ele)) {
  // Set before the object is shared; a rebinding leaves it as it is.
  type_ = "ChromiumFrame";
}

ChromiumFrame::~ChromiumFrame() = default;

std::shared_ptr<ChromiumFrame> ChromiumFrame::create(const std::shared_ptr<ChromiumBase>& owner,
                                                     const std::shared_ptr<ChromiumElement>& ele,
                                                     const Json& info) {
  const Json node = described_node(*owner, *ele, info);
  const std::string frame_id = frame_id_of(node);
  auto frame = frame_registry().find_or_create(
      frame_id,
      [&] {
        std::shared_ptr<ChromiumFrame> made(new ChromiumFrame(owner->browser(), owner, ele),
                                            ChromiumBase::Deleter{});
        made->registered_id_ = frame_id;
        return made;
      },
      [&](ChromiumFrame& made) { made._bind(node); }, Settings::browser_connect_timeout(),
      Settings::singleton_tab_obj() ? Reuse::existing : Reuse::replace);
  if (!frame) throw WaitTimeoutError({}, {{"ARG", frame_id}});
  return frame;
}

std::shared_ptr<ChromiumFrame> ChromiumFrame::_find(const std::string& frame_id) {
  return frame_registry().find(frame_id);
}

void ChromiumFrame::_drop_frames_of(const ChromiumBase& tab) {
  // Released here, after the table's lock: the table may have held the last
  // reference.
  auto dropped = frame_registry().erase_if(
      [&](const ChromiumFrame& frame) { return frame.tab().get() == &tab; });
}

std::shared_ptr<ChromiumElement> ChromiumFrame::content_document(Json node) {
  // A frame element just added, or just pointed elsewhere, replaces its
  // first document: the one described may be gone before it is resolved.
  // The frame element then shows the next one, within the base time-out.
  const double end = monotonic_now() + timeout();
  while (true) {
    try {
      auto doc = ChromiumElement::make(target_page_, {.backend_id = content_document_of(node)});
      // Its searches run in the library's world of this frame: the owner's
      // world reaches no document of another origin.
      doc->_set_world_frame(frame_id_of(node));
      return doc;
    } catch (const ElementLostError&) {
      if (monotonic_now() >= end) throw;
    }
    sleep_for(0.05);
    node = target_page_->_run_cdp("DOM.describeNode", {{"backendNodeId", backend_id_}}).at("node");
  }
}

void ChromiumFrame::_bind(const Json& node) {
  created_ = true;
  _set_frame_id(frame_id_of(node));
  if (_is_inner_frame()) {
    auto doc = content_document(node);
    {
      std::lock_guard lock(binding_mutex_);
      diff_domain_ = false;
      doc_ele_ = std::move(doc);
    }
    _initialize(target_page_->_target_id());
  } else {
    {
      std::lock_guard lock(binding_mutex_);
      diff_domain_ = true;
    }
    // The frame's own target names its root frame; the connection set-up
    // takes its id from there.
    _set_frame_id(std::nullopt);
    _initialize(frame_id_of(node));
    Json doc = _run_cdp("Runtime.evaluate", {{"expression", "document;"}});
    NodeIds ids;
    ids.obj_id = doc.at("result").at("objectId").get<std::string>();
    auto made = ChromiumElement::make(std::dynamic_pointer_cast<BasePage>(shared_from_this()), ids);
    std::lock_guard lock(binding_mutex_);
    doc_ids_ = {
        .node_id = made->_node_id(), .obj_id = made->_obj_id(), .backend_id = made->_backend_id()};
    root_id_ = doc_ids_.obj_id;
  }
  bound_ = true;
}

bool ChromiumFrame::_is_inner_frame() {
  return in_frame_tree(*target_page_, _frame_id().value_or(""));
}

void ChromiumFrame::_d_set_runtime_settings() {
  if (!settings_copied_.exchange(true)) {
    _timeouts = std::make_shared<Timeout>(*target_page_->timeouts());
    retry_times = target_page_->retry_times.load();
    retry_interval = target_page_->retry_interval.load();
    _set_download_path(target_page_->download_path());
    _auto_handle_alert = target_page_->_alert_auto();
    _set_none_ele_policy(target_page_->_none_ele_return_value(), target_page_->_none_ele_value());
  }
  _load_mode = _is_diff_domain() ? LoadMode::normal : parse_load_mode(target_page_->load_mode());
}

void ChromiumFrame::_driver_init(const std::string& target_id) {
  try {
    ChromiumBase::_driver_init(target_id);
  } catch (const std::exception&) {
    // The browser may not have announced the frame's target yet; asking for
    // the target list makes it, and the set-up is tried once more.
    if (auto failed = _driver()) {
      _drop_driver();
      failed->stop();
      _browser->_remove_driver(failed->id(), *failed);
    }
    if (!_browser->_ws_only()) {
      try {
        BrowserDriver::get("http://" + _browser->address() + "/json");
      } catch (const std::exception&) {
      }
    }
    ChromiumBase::_driver_init(target_id);
  }
  auto driver = this->driver();
  std::weak_ptr<BaseParser> weak = weak_from_this();
  // Both run on the connection's immediate thread, which a rebinding may
  // stop: a stop waits for every thread of the connection but its caller.
  auto call = [weak](void (ChromiumFrame::*handler)(const Json&)) {
    return [weak, handler](const Json& params) {
      auto strong = weak.lock();
      if (!strong) return;
      try {
        (static_cast<ChromiumFrame&>(dynamic_cast<ChromiumBase&>(*strong)).*handler)(params);
      } catch (...) {
        // One failed event must not stop the connection's later events.
      }
    };
  };
  driver->set_callback("Inspector.detached", call(&ChromiumFrame::_onInspectorDetached), true);
  driver->set_callback("Page.frameDetached", nullptr);
  driver->set_callback("Page.frameDetached", call(&ChromiumFrame::_onFrameDetached), true);
}

// ---- binding fields ------------------------------------------------------------

FrameBinding ChromiumFrame::_binding() const {
  FrameBinding b;
  NodeIds doc_ids;
  {
    std::lock_guard lock(binding_mutex_);
    b.frame_ele = frame_ele_;
    b.doc_ele = doc_ele_;
    b.diff_domain = diff_domain_;
    doc_ids = doc_ids_;
    // The frame id changes only together with the fields above.
    b.frame_id = _frame_id().value_or("");
  }
  // A cross-origin document belongs to the frame itself; its element object
  // is made on each read, since one kept here would keep the frame alive.
  if (b.diff_domain && doc_ids.backend_id) {
    auto self = std::const_pointer_cast<BaseParser>(shared_from_this());
    b.doc_ele = ChromiumElement::make(std::dynamic_pointer_cast<BasePage>(self), doc_ids);
  }
  return b;
}

std::shared_ptr<ChromiumElement> ChromiumFrame::frame_ele() const {
  std::lock_guard lock(binding_mutex_);
  return frame_ele_;
}

std::shared_ptr<ChromiumElement> ChromiumFrame::doc_ele() const { return _binding().doc_ele; }

bool ChromiumFrame::_is_diff_domain() const {
  std::lock_guard lock(binding_mutex_);
  return diff_domain_;
}

std::optional<std::string> ChromiumFrame::_root_id() const {
  std::lock_guard lock(binding_mutex_);
  return root_id_;
}

void ChromiumFrame::set_document(std::shared_ptr<ChromiumElement> doc, bool own) {
  std::string root = doc->_obj_id();
  NodeIds ids{.node_id = doc->_node_id(), .obj_id = root, .backend_id = doc->_backend_id()};
  std::lock_guard lock(binding_mutex_);
  if (own) {
    doc_ids_ = ids;
    doc_ele_.reset();
  } else {
    doc_ele_ = std::move(doc);
    doc_ids_ = {};
  }
  root_id_ = std::move(root);
}

// ---- document, ready state, detach and rebinding ------------------------------

DocumentRead ChromiumFrame::_get_document(double timeout) {
  LoadTracker& load = _load_tracker();
  if (!load.begin_read()) return DocumentRead::busy;
  // During a rebinding the rebinding ends the load; otherwise the read does,
  // however it went.
  struct Done {
    LoadTracker& load;
    const std::atomic<bool>& reloading;
    ~Done() { load.end_read(!reloading.load()); }
  } done{load, reloading_};
  try {
    if (!_is_diff_domain()) {
      Json r = target_page_->_run_cdp("DOM.describeNode", {{"backendNodeId", backend_id_}});
      auto doc =
          ChromiumElement::make(target_page_, {.backend_id = content_document_of(r.at("node"))});
      if (auto frame = r.at("node").find("frameId");
          frame != r.at("node").end() && frame->is_string())
        doc->_set_world_frame(frame->get<std::string>());
      set_document(std::move(doc), false);
    } else {
      Json r = _run_cdp("DOM.getDocument", {{"_timeout", std::max(timeout, 2.0)}});
      auto self = std::dynamic_pointer_cast<BasePage>(shared_from_this());
      set_document(ChromiumElement::make(
                       self, {.backend_id = r.at("root").at("backendNodeId").get<std::int64_t>()}),
                   true);
    }
    Json tree = _run_cdp("Page.getFrameTree", Json::object(), ignore<PageDisconnectedError>());
    if (!tree.is_null()) register_frames(tree);
    return DocumentRead::read;
  } catch (...) {
    return DocumentRead::failed;
  }
}

std::optional<std::string> ChromiumFrame::_js_ready_state() {
  if (_is_diff_domain()) return ChromiumBase::_js_ready_state();
  auto text_of = [](const JsResult& r) -> std::optional<std::string> {
    if (r.value().is_string()) return r.value().get<std::string>();
    return std::nullopt;
  };
  try {
    return text_of(doc_ele()->_run_js("return this.readyState;"));
  } catch (const ContextLostError&) {
  } catch (const ElementLostError&) {
    // The document behind the element was replaced: the frame element's
    // current content document answers.
  }
  try {
    Json r = _run_cdp("DOM.describeNode", {{"backendNodeId", backend_id_}});
    auto doc =
        ChromiumElement::make(target_page_, {.backend_id = content_document_of(r.at("node"))});
    return text_of(doc->_run_js("return this.readyState;"));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void ChromiumFrame::_onFrameDetached(const Json& params) {
  const std::string id = params.value("frameId", "");
  _browser->_remove_frame(id);
  // Whichever object the id names; released after the table's lock (this
  // handler's caller holds this object).
  auto removed = frame_registry().erase(id);
  if (id == _frame_id()) _reload();
}

void ChromiumFrame::_onInspectorDetached(const Json&) { _reload(); }

ChromiumBase* ChromiumFrame::_dialog_peer() const {
  return _is_diff_domain() ? tab_.get() : target_page_.get();
}

// The peer's connection hears of every dialog this frame's own connection
// hears of (the same page target, or the tab a process of its own reports
// to), and its record is the one a dialog is answered through. This frame's
// own record follows its own connection, which may hear of an opening only
// after the peer already answered it: read, it would report a dialog that is
// gone.
bool ChromiumFrame::_has_alert() const {
  if (ChromiumBase* peer = _dialog_peer()) return peer->_has_alert();
  return ChromiumBase::_has_alert();
}

// Both records are asked here: this frame's own waits out a dialog that its
// own setting is answering, which the peer's record does not know of.
bool ChromiumFrame::_alert_blocks_script(double timeout) {
  return ChromiumBase::_alert_blocks_script(timeout) ||
         _dialog_peer()->_alert_blocks_script(timeout);
}

void ChromiumFrame::retarget_listener(const std::string& target_id) {
  if (Listener* listener = _made_listener())
    listener->_to_target(target_id, listen_address(), *this);
}

void ChromiumFrame::_reload() {
  // The two handlers may both fire for one detach: one rebinding at a time.
  if (reloading_.exchange(true)) return;
  struct Done {
    std::atomic<bool>& reloading;
    ~Done() { reloading = false; }
  } done{reloading_};
  _load_tracker().rebind_started();
  // Stopped from its own immediate thread: the stop waits for the
  // connection's other threads only.
  if (auto old = _driver()) {
    old->stop();
    _browser->_remove_driver(old->id(), *old);
  }
  // A closed owner has no frame element to find again.
  if (auto owner = target_page_->_driver(); !owner || !owner->is_running()) {
    mark_lost();
    return;
  }
  try {
    auto ele = ChromiumElement::make(target_page_, {.backend_id = backend_id_});
    Json node;
    for (double end = monotonic_now() + 2; monotonic_now() < end;) {
      Json r = target_page_->_run_cdp("DOM.describeNode", {{"backendNodeId", ele->_backend_id()}});
      if (r.contains("node") && r["node"].contains("frameId")) {
        node = r["node"];
        break;
      }
      // A frame element taken out of its document brings no frame back.
      if (ele->_run_js("return this.isConnected;").value() != Json(true)) break;
      sleep_for(0.05);
    }
    if (node.is_null()) {
      mark_lost();
      return;
    }
    // A frame of the owner's process whose element was moved in its document
    // shows a new frame (a new id) of that same process. One whose document
    // moved to another process, or back, keeps its id. A moved frame of a
    // process of its own stays in one: its new frame starts in the owner's
    // process, which it leaves as soon as its document loads.
    // The owner's frame tree may hear of the new frame a moment after its
    // element shows it: a frame of no process of its own is one still to
    // come into the tree, unless a target of its own is there already.
    bool inner = false;
    if (_is_diff_domain()) {
      inner = _is_inner_frame();
    } else {
      const std::string id = frame_id_of(node);
      auto has_target = [&](const std::string& target) {
        for (const auto& t : _browser->_run_cdp("Target.getTargets").value("targetInfos", Json())) {
          if (t.value("targetId", "") == target) return true;
        }
        return false;
      };
      for (double end = monotonic_now() + 2; !(inner = in_frame_tree(*target_page_, id));) {
        if (monotonic_now() >= end || has_target(id)) break;
        sleep_for(0.05);
      }
    }
    if (inner) {
      auto doc = content_document(node);
      {
        std::lock_guard lock(binding_mutex_);
        frame_ele_ = ele;
        doc_ele_ = std::move(doc);
        doc_ids_ = {};
        diff_domain_ = false;
        _set_frame_id(frame_id_of(node));
      }
      // Bound, as at first, to the target of the owner's connection (which
      // for a frame inside a cross-origin frame is that frame's target).
      const std::string target = target_page_->_target_id();
      retarget_listener(target);
      _initialize(target);
    } else {
      const std::string target = frame_id_of(node);
      {
        std::lock_guard lock(binding_mutex_);
        frame_ele_ = ele;
        diff_domain_ = true;
        // A moved frame's is a new one: the next rebinding looks for it by
        // this id, which is also its target's.
        _set_frame_id(target);
      }
      retarget_listener(target);
      const double deadline = monotonic_now() + _timeouts->page_load.load();
      _initialize(target);
      double remaining = deadline - monotonic_now();
      if (remaining <= 0) remaining = 0.5;
      _wait_loaded(remaining);
    }
    lost_ = false;
    _load_tracker().set_loading(false);
  } catch (const ElementLostError&) {
    mark_lost();
  } catch (const PageDisconnectedError&) {
    mark_lost();
  } catch (...) {
    // A rebinding that failed leaves an object nobody can use: a later
    // lookup of the frame makes a fresh one instead of this.
    mark_lost();
    auto removed = frame_registry().erase(registered_id_, this);
  }
}

void ChromiumFrame::mark_lost() {
  lost_ = true;
  // Nothing will load any more: waits for the document end at once, and the
  // commands after them raise the stopped connection's errors.
  _load_tracker().set_loading(false);
}

void ChromiumFrame::_on_disconnect() {
  // A target that goes away (the frame's document moved to another process)
  // may close the connection before its "Inspector.detached" arrives: the
  // frame rebinds all the same. Not on this thread: it is the stopping
  // connection's own, which the browser's teardown may be waiting for. The
  // rebinding thread holds the frame only while it runs, and the frame joins
  // it when it goes. Not for a connection that a rebinding or the caller's
  // `disconnect` stopped.
  if (!bound_ || reloading_ || lost_ || _disconnect_flag) return;
  _load_tracker().set_loading(false);
  std::weak_ptr<BaseParser> weak = weak_from_this();
  rebinders_.start([weak] {
    auto self = std::dynamic_pointer_cast<ChromiumFrame>(weak.lock());
    if (self && !self->lost_ && !self->_disconnect_flag) self->_reload();
  });
}

// ---- text form and equality ----------------------------------------------------

std::string ChromiumFrame::to_string() const {
  auto ele = frame_ele();
  std::string out = "<ChromiumFrame " + ele->tag() + " ";
  common::Value attrs = ele->attrs();
  bool first = true;
  if (attrs.is_dict()) {
    for (const auto& [name, value] : attrs.entries()) {
      if (!first) out += " ";
      first = false;
      out += (name.is_text() ? name.as_text() : std::string()) + "='" +
             (value.is_text() ? value.as_text() : std::string()) + "'";
    }
  }
  return out + ">";
}

bool ChromiumFrame::operator==(const ChromiumBase& other) const {
  auto mine = _frame_id();
  auto theirs = other._frame_id();
  return mine && theirs && *mine == *theirs;
}

// ---- the frame element's face --------------------------------------------------

std::shared_ptr<BasePage> ChromiumFrame::owner() const { return frame_ele()->owner(); }
std::string ChromiumFrame::tag() { return frame_ele()->tag(); }
std::optional<std::string> ChromiumFrame::link() { return frame_ele()->link(); }
common::Value ChromiumFrame::attrs() { return frame_ele()->attrs(); }
std::string ChromiumFrame::xpath() { return frame_ele()->xpath(); }
std::string ChromiumFrame::css_path() { return frame_ele()->css_path(); }
std::shared_ptr<ShadowRoot> ChromiumFrame::sr() { return frame_ele()->sr(); }
std::string ChromiumFrame::_obj_id() const { return frame_ele()->_obj_id(); }
std::int64_t ChromiumFrame::_node_id() const { return frame_ele()->_node_id(); }
std::optional<std::string> ChromiumFrame::attr(std::string_view name) {
  return frame_ele()->attr(name);
}
JsResult ChromiumFrame::property(std::string_view name) { return frame_ele()->property(name); }
void ChromiumFrame::remove_attr(std::string_view name) { frame_ele()->remove_attr(name); }
std::string ChromiumFrame::style(std::string_view style, std::string_view pseudo_ele) {
  return frame_ele()->style(style, pseudo_ele);
}

Found ChromiumFrame::parent(LocOrInt level_or_loc, int index, std::optional<double> timeout) {
  return frame_ele()->parent(std::move(level_or_loc), index, timeout);
}
Found ChromiumFrame::prev(LocOrInt locator, int index, std::optional<double> timeout,
                          bool ele_only) {
  return frame_ele()->prev(std::move(locator), index, timeout, ele_only);
}
Found ChromiumFrame::next(LocOrInt locator, int index, std::optional<double> timeout,
                          bool ele_only) {
  return frame_ele()->next(std::move(locator), index, timeout, ele_only);
}
Found ChromiumFrame::before(LocOrInt locator, int index, std::optional<double> timeout,
                            bool ele_only) {
  return frame_ele()->before(std::move(locator), index, timeout, ele_only);
}
Found ChromiumFrame::after(LocOrInt locator, int index, std::optional<double> timeout,
                           bool ele_only) {
  return frame_ele()->after(std::move(locator), index, timeout, ele_only);
}
ChromiumElementsList ChromiumFrame::prevs(const Locator& locator, std::optional<double> timeout,
                                          bool ele_only) {
  return frame_ele()->prevs(locator, timeout, ele_only);
}
ChromiumElementsList ChromiumFrame::nexts(const Locator& locator, std::optional<double> timeout,
                                          bool ele_only) {
  return frame_ele()->nexts(locator, timeout, ele_only);
}
ChromiumElementsList ChromiumFrame::befores(const Locator& locator, std::optional<double> timeout,
                                            bool ele_only) {
  return frame_ele()->befores(locator, timeout, ele_only);
}
ChromiumElementsList ChromiumFrame::afters(const Locator& locator, std::optional<double> timeout,
                                           bool ele_only) {
  return frame_ele()->afters(locator, timeout, ele_only);
}

// ---- the page face -------------------------------------------------------------

std::optional<std::string> ChromiumFrame::url() {
  try {
    JsResult r = doc_ele()->_run_js("return this.location.href;");
    if (r.value().is_string()) return r.value().get<std::string>();
    return std::nullopt;
  } catch (const JavaScriptError&) {
    return std::nullopt;
  }
}

std::optional<std::string> ChromiumFrame::title() {
  Lookup r = _ele("t:title", {.raise_err = false, .method = "title"});
  const Found* found = std::get_if<Found>(&r);
  if (!found || !found->is_element()) return std::nullopt;
  return (*found)->text();
}

std::string ChromiumFrame::html() {
  auto ele = frame_ele();
  const std::string tag = ele->tag();
  const std::string outer =
      target_page_->_run_cdp("DOM.getOuterHTML", {{"backendNodeId", ele->_backend_id()}})
          .at("outerHTML")
          .get<std::string>();
  // The first "<" + tag up to the first ">" after it.
  std::string start;
  if (auto at = outer.find("<" + tag); at != std::string::npos) {
    auto close = outer.find('>', at + 1 + tag.size());
    if (close != std::string::npos) start = outer.substr(at, close - at + 1);
  }
  return start + inner_html() + "</" + tag + ">";
}

std::string ChromiumFrame::inner_html() {
  JsResult r = doc_ele()->_run_js("return this.documentElement.outerHTML;");
  return r.value().is_string() ? r.value().get<std::string>() : std::string();
}

Found ChromiumFrame::active_ele() {
  JsResult r = doc_ele()->_run_js("return this.activeElement;");
  if (r.object()) return Found::element(r.object());
  return Found::not_found();
}

int ChromiumFrame::child_count() {
  Lookup r = _ele("xpath:count(./*)", {.method = "child_count"});
  const Found* found = std::get_if<Found>(&r);
  if (!found || found->kind() != Found::Kind::number) return 0;
  return static_cast<int>(found->as_number());
}

std::string ChromiumFrame::tab_id() const { return tab_->tab_id(); }

std::optional<std::string> ChromiumFrame::download_path() const {
  return BasePage::download_path();
}

void ChromiumFrame::refresh() { doc_ele()->_run_js("this.location.reload();"); }

namespace {

// Runs its argument as global code of the frame's window: an indirect eval
// from a function of the frame's document, which the browser runs in the
// frame's own context. So the text runs as given (statements and
// declarations too), with the frame's window as `this` and its globals, and
// it goes in as the call's value, never spliced into the script.
constexpr const char* kRunInFrameGlobals =
    "function(expression){return (0, this.defaultView.eval)(expression);}";

}  // namespace

JsResult ChromiumFrame::_run_js(std::string_view script, const std::vector<ScriptArg>& args,
                                const JsOptions& options) {
  FrameBinding b = _binding();
  auto& on = script.starts_with("this.scrollIntoView") ? b.frame_ele : b.doc_ele;
  if (options.as_expr && !b.diff_domain) {
    // An expression evaluated on the shared connection would run in the
    // page that holds the frame, with that page's globals (its storage
    // among them).
    const std::string text = script_file_text(script).value_or(std::string(script));
    return b.doc_ele->_run_js(kRunInFrameGlobals, {text}, false, options.timeout);
  }
  return on->_run_js(script, args, options.as_expr, options.timeout);
}

Lookup ChromiumFrame::_find_elements(const Locator& locator, double timeout,
                                     std::optional<int> index, bool,
                                     std::optional<bool> raise_err) {
  if (locator.is_object() && locator.object() &&
      std::dynamic_pointer_cast<ChromiumElement>(locator.object())) {
    return Found::element(locator.object());
  }
  // A lost frame has no document to wait for; its lookup raises at once.
  if (!lost_) wait().doc_loaded();
  auto search = [&](const std::shared_ptr<ChromiumElement>& doc) -> Lookup {
    if (index) {
      return doc->_ele(locator, {.timeout = timeout, .index = index, .raise_err = raise_err});
    }
    return Lookup(static_cast<FoundList>(doc->eles(locator, timeout)));
  };
  auto doc = doc_ele();
  try {
    return search(doc);
  } catch (const ElementLostError&) {
    // The frame's document went: for the frame, its page was refreshed. Its
    // element may show the next one already (one that loaded while the frame
    // was bound to a new place of its element, before the frame heard of
    // its load): read, the lookup is made there once.
    if (lost_ || _get_document(this->timeout()) != DocumentRead::read || doc_ele() == doc) {
      throw ContextLostError();
    }
  }
  try {
    return search(doc_ele());
  } catch (const ElementLostError&) {
    throw ContextLostError();
  }
}

std::string ChromiumFrame::listen_tab_id() const { return tab_id(); }

std::string ChromiumFrame::listen_target_id() const { return _target_id(); }

// ---- the face that `->` reaches ---------------------------------------------------

CorvaneElement* ChromiumFrame::_element_face() {
  std::lock_guard lock(face_mutex_);
  if (!face_) {
    face_ = std::make_shared<FrameFace>(std::static_pointer_cast<ChromiumFrame>(
        std::dynamic_pointer_cast<ChromiumBase>(shared_from_this())));
  }
  return face_.get();
}

FrameFace::FrameFace(const std::shared_ptr<ChromiumFrame>& frame)
    : CorvaneElement(frame->owner()), frame_(frame) {
  type_ = "ChromiumFrame";
}

std::shared_ptr<ChromiumFrame> FrameFace::frame() const {
  auto frame = frame_.lock();
  if (!frame) throw ElementLostError();
  return frame;
}

double FrameFace::timeout() const { return frame()->timeout(); }
Found FrameFace::ele(const Locator& locator, int index, std::optional<double> timeout) {
  return frame()->ele(locator, index, timeout);
}
FoundList FrameFace::eles(const Locator& locator, std::optional<double> timeout) {
  return frame()->eles(locator, timeout);
}
std::string FrameFace::html() { return frame()->html(); }
Found FrameFace::s_ele(const Locator& locator, int index, std::optional<double> timeout) {
  return frame()->s_ele(locator, index, timeout);
}
FoundList FrameFace::s_eles(const Locator& locator, std::optional<double> timeout) {
  return frame()->s_eles(locator, timeout);
}
Lookup FrameFace::_ele(const Locator& locator, const LookupArgs& args) {
  return frame()->_ele(locator, args);
}
Lookup FrameFace::_find_elements(const Locator& locator, double timeout, std::optional<int> index,
                                 bool relative, std::optional<bool> raise_err) {
  return frame()->_find_elements(locator, timeout, index, relative, raise_err);
}
int FrameFace::child_count() { return frame()->child_count(); }
std::string FrameFace::inner_html() { return frame()->inner_html(); }

std::optional<std::string> FrameFace::text() { return frame()->frame_ele()->text(); }
std::optional<std::string> FrameFace::raw_text() { return frame()->frame_ele()->raw_text(); }
std::string FrameFace::tag() { return frame()->tag(); }
common::Value FrameFace::attrs() { return frame()->attrs(); }
std::optional<std::string> FrameFace::attr(std::string_view name) { return frame()->attr(name); }
std::optional<std::string> FrameFace::link() { return frame()->link(); }
std::string FrameFace::css_path() { return frame()->css_path(); }
std::string FrameFace::xpath() { return frame()->xpath(); }
FoundList FrameFace::comments() { return frame()->frame_ele()->comments(); }
std::string FrameFace::_get_ele_path(bool xpath) {
  return frame()->frame_ele()->_get_ele_path(xpath);
}
std::vector<std::string> FrameFace::_texts(bool text_node_only) {
  return frame()->frame_ele()->texts(text_node_only);
}

Found FrameFace::_relative(Relative op, const LocOrInt& locator, int index,
                           std::optional<double> timeout, bool ele_only) {
  auto ele = frame()->frame_ele();
  switch (op) {
    case Relative::parent:
      return ele->parent(locator, index, timeout);
    case Relative::child:
      return ele->child(locator, index, timeout, ele_only);
    case Relative::prev:
      return ele->prev(locator, index, timeout, ele_only);
    case Relative::next:
      return ele->next(locator, index, timeout, ele_only);
    case Relative::before:
      return ele->before(locator, index, timeout, ele_only);
    case Relative::after:
      return ele->after(locator, index, timeout, ele_only);
  }
  return Found();
}

FoundList FrameFace::_relatives(Relatives op, const Locator& locator, std::optional<double> timeout,
                                bool ele_only) {
  auto ele = frame()->frame_ele();
  switch (op) {
    case Relatives::children:
      return ele->children(locator, timeout, ele_only);
    case Relatives::prevs:
      return ele->prevs(locator, timeout, ele_only);
    case Relatives::nexts:
      return ele->nexts(locator, timeout, ele_only);
    case Relatives::befores:
      return ele->befores(locator, timeout, ele_only);
    case Relatives::afters:
      return ele->afters(locator, timeout, ele_only);
  }
  return FoundList();
}

}  // namespace automation
