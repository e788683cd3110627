#include "automation/elements/chromium_element.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <stdexcept>

#include "automation/base/web.h"
#include "automation/elements/found_nodes.h"
#include "automation/elements/none_element.h"
#include "automation/elements/session_element.h"
#include "automation/elements/shadow_root.h"
#include "automation/errors.h"
#include "automation/functions/settings.h"
#include "common/ascii.h"

namespace automation {

namespace {

constexpr std::string_view kErrorKey = "error";

// The member at `path` ("object/objectId") of a DevTools reply; a reply
// without it fails with an error naming the missing field.
const Json& field(const Json& reply, std::string_view command,
                  std::initializer_list<const char*> path) {
  const Json* at = &reply;
  std::string name;
  for (const char* key : path) {
    if (!name.empty()) name += ".";
    name += key;
    if (!at->is_object() || !at->contains(key)) {
      throw std::runtime_error("The reply of " + std::string(command) + " has no field " + name +
                               ".");
    }
    at = &(*at)[key];
  }
  return *at;
}

ScriptTarget& script_target(const std::shared_ptr<BasePage>& owner) {
  auto* target = dynamic_cast<ScriptTarget*>(owner.get());
  if (!target) throw std::invalid_argument("a browser element needs a tab that runs scripts");
  return *target;
}

// A JSON string literal with everything beyond ASCII escaped, so that no
// caller's text can end the literal or the script line it sits in.
std::string js_literal(std::string_view text) {
  return Json(std::string(text)).dump(-1, ' ', true, Json::error_handler_t::replace);
}

// In an HTML document the browser's XPath matches a bare name only against
// HTML elements (in any case), and in other documents only against elements
// without a namespace. Every other element (SVG, MathML, a name that is no
// XPath name such as "x:y") is stepped to by its local name, and counted
// among the siblings that step matches, so that the path finds it again.
constexpr const char* kXPathScript = R"js(function(){
function e(el) {
if (!(el instanceof Element)) return;
const inHtml = el.ownerDocument.contentType === 'text/html';
const bare = (n) => inHtml ? n.namespaceURI === 'http://www.w3.org/1999/xhtml' : n.namespaceURI === null;
const quote = (t) => !t.includes("'") ? "'" + t + "'" : !t.includes('"') ? '"' + t + '"'
  : 'concat(' + t.split("'").map((p) => "'" + p + "'").join(`,"'",`) + ')';
let path = '';
while (el.nodeType === Node.ELEMENT_NODE) {
const name = inHtml && bare(el) ? el.localName.toLowerCase() : el.localName;
const plain = bare(el) && /^[A-Za-z_][A-Za-z0-9_.-]*$/.test(name);
const same = plain
  ? (s) => bare(s) && (inHtml ? s.localName.toLowerCase() : s.localName) === name
  : (s) => s.localName === el.localName;
let sib = el, nth = 0;
while (sib) {
if(sib.nodeType === Node.ELEMENT_NODE && same(sib)){nth += 1;}
sib = sib.previousSibling;
}
const step = plain ? name : "*[local-name()=" + quote(el.localName) + "]";
path = '/' + step + '[' + nth + ']' + path;
el = el.parentNode;
}
return path;
}
return e(this);}
)js";

// A CSS type selector matches an element of another namespace than HTML's
// only in the case of its own name ("foreignObject"); a name that is no CSS
// identifier ("x:y") is escaped.
constexpr const char* kCssScript = R"js(function(){
function e(el) {
if (!(el instanceof Element)) return;
let path = '';
while (el.nodeType === Node.ELEMENT_NODE) {
const name = el.namespaceURI === 'http://www.w3.org/1999/xhtml' ? el.localName.toLowerCase() : el.localName;
const tag = /^[A-Za-z][A-Za-z0-9_-]*$/.test(name) ? name : CSS.escape(name);
let i = el.getAttribute("id");
if (i){path = '>' + tag + "#" + i + path;
el = el.parentNode;
continue;}
let sib = el, nth = 0;
while (sib) {
if(sib.nodeType === Node.ELEMENT_NODE){nth += 1;}
sib = sib.previousSibling;
}
path = '>' + tag + ":nth-child(" + nth + ")" + path;
el = el.parentNode;
}
return path.substr(1);
}
return e(this);}
)js";

// Walks a dotted member path from the element; undefined where a member is
// missing on the way.
constexpr const char* kPropertyScript = R"js(function(path){
let v = this;
for (const k of path.split('.')) {
if (v === undefined || v === null) return undefined;
v = v[k];
}
return v;
})js";

}  // namespace

// ---- construction and identities -------------------------------------------------

ChromiumElement::ChromiumElement(std::shared_ptr<BasePage> owner, ScriptTarget& target)
    : CorvaneElement(std::move(owner)), target_(target) {
  type_ = "ChromiumElement";
}

std::shared_ptr<ChromiumElement> ChromiumElement::make(std::shared_ptr<BasePage> owner, NodeIds ids,
                                                       std::string tag) {
  ScriptTarget& target = script_target(owner);
  std::shared_ptr<ChromiumElement> e(new ChromiumElement(std::move(owner), target));
  e->tag_ = std::move(tag);
  e->world_id_ = std::move(ids.world_id);
  e->group_ = std::move(ids.group);
  if (!e->world_id_.empty() || (ids.backend_id && !ids.obj_id.empty())) {
    // Described already (found by a search, or a script's answer): its node
    // id waits until a command needs one. Asking for it binds the node to
    // the browser's view of the document, which then keeps it alive, removed
    // or not, for as long as the document lives. A search may leave out the
    // backend id too: it is asked for on first need.
    e->node_id_ = ids.node_id;
    e->owns_obj_ = ids.adopt && !ids.obj_id.empty();
    e->obj_id_ = std::move(ids.obj_id);
    e->backend_id_ = ids.backend_id;
  } else if (ids.node_id && ids.backend_id) {
    e->node_id_ = ids.node_id;
    e->owns_obj_ = ids.adopt && !ids.obj_id.empty();
    e->obj_id_ = std::move(ids.obj_id);
    e->backend_id_ = ids.backend_id;
  } else if (ids.node_id) {
    e->node_id_ = ids.node_id;
    e->obj_id_ = e->_get_obj_id(ids.node_id, 0);
    e->backend_id_ = e->_get_backend_id(ids.node_id);
  } else if (!ids.obj_id.empty()) {
    e->node_id_ = e->_get_node_id(ids.obj_id, 0);
    e->owns_obj_ = ids.adopt;
    e->obj_id_ = std::move(ids.obj_id);
    e->backend_id_ = e->_get_backend_id(e->node_id_);
  } else if (ids.backend_id) {
    e->obj_id_ = e->_get_obj_id(0, ids.backend_id);
    e->node_id_ = e->_get_node_id(e->obj_id_, 0);
    e->backend_id_ = ids.backend_id;
  } else {
    throw ElementLostError();
  }
  return e;
}

std::string ChromiumElement::_get_obj_id(std::int64_t node_id, std::int64_t backend_id) {
  Json args = node_id ? Json{{"nodeId", node_id}} : Json{{"backendNodeId", backend_id}};
  Json r = target_._run_cdp("DOM.resolveNode", std::move(args));
  return field(r, "DOM.resolveNode", {"object", "objectId"}).get<std::string>();
}

std::int64_t ChromiumElement::_get_node_id(const std::string& obj_id, std::int64_t backend_id) {
  if (!obj_id.empty()) {
    Json r = target_._run_cdp("DOM.requestNode", {{"objectId", obj_id}});
    return field(r, "DOM.requestNode", {"nodeId"}).get<std::int64_t>();
  }
  Json r = target_._run_cdp("DOM.describeNode", {{"backendNodeId", backend_id}});
  std::string tag = field(r, "DOM.describeNode", {"node", "localName"}).get<std::string>();
  std::int64_t id = field(r, "DOM.describeNode", {"node", "nodeId"}).get<std::int64_t>();
  std::lock_guard lock(mutex_);
  tag_ = std::move(tag);
  return id;
}

std::int64_t ChromiumElement::_get_backend_id(std::int64_t node_id) {
  Json r = target_._run_cdp("DOM.describeNode", {{"nodeId", node_id}});
  std::string tag = field(r, "DOM.describeNode", {"node", "localName"}).get<std::string>();
  std::int64_t id = field(r, "DOM.describeNode", {"node", "backendNodeId"}).get<std::int64_t>();
  std::lock_guard lock(mutex_);
  tag_ = std::move(tag);
  return id;
}

namespace {

// Lets go of a page object without waiting; a connection that is gone has
// let go of it already.
void release_object(ScriptTarget& target, const std::string& id) noexcept {
  if (id.empty()) return;
  try {
    target._send_raw("Runtime.releaseObject", {{"objectId", id}});
  } catch (...) {
  }
}

}  // namespace

ChromiumElement::~ChromiumElement() {
  // The search's object of this element goes with it, not with its siblings.
  if (group_ && !world_id_.empty()) group_->object_gone(world_id_);
  if (owns_obj_) release_object(target_, obj_id_);
  for (const auto& id : replaced_) release_object(target_, id);
  if (doc_id_) release_object(target_, *doc_id_);
}

void ChromiumElement::_refresh_id() {
  std::string obj = _get_obj_id(0, _backend_id());
  {
    std::lock_guard lock(mutex_);
    // The object replaced may still be in use on another thread: it is let
    // go of with the element.
    if (owns_obj_ && !obj_id_.empty()) replaced_.push_back(std::move(obj_id_));
    obj_id_ = obj;
    owns_obj_ = true;
  }
  std::int64_t node = _get_node_id(obj, 0);
  std::lock_guard lock(mutex_);
  node_id_ = node;
}

std::string ChromiumElement::_world_id() const {
  std::lock_guard lock(mutex_);
  return world_id_;
}

std::string ChromiumElement::_world_frame() const {
  {
    std::lock_guard lock(mutex_);
    if (!world_frame_.empty() || !group_) return world_frame_;
  }
  return group_->frame();
}

void ChromiumElement::_set_world_frame(std::string frame) {
  std::lock_guard lock(mutex_);
  world_frame_ = std::move(frame);
}

void ChromiumElement::_forget_world_id() {
  std::lock_guard lock(mutex_);
  world_id_.clear();
}

std::int64_t ChromiumElement::_node_id() const {
  std::string object;
  {
    std::lock_guard lock(mutex_);
    if (node_id_) return node_id_;
    object = world_id_;
  }
  if (object.empty()) object = _obj_id();
  Json r;
  try {
    r = target_._run_cdp("DOM.requestNode", {{"objectId", object}});
  } catch (const ContextLostError&) {
    // The object's world went with its document.
    throw ElementLostError();
  }
  const std::int64_t node = field(r, "DOM.requestNode", {"nodeId"}).get<std::int64_t>();
  std::lock_guard lock(mutex_);
  if (!node_id_) node_id_ = node;
  return node_id_;
}

std::string ChromiumElement::_obj_id() const {
  {
    std::lock_guard lock(mutex_);
    if (!obj_id_.empty()) return obj_id_;
  }
  Json r = target_._run_cdp("DOM.resolveNode", {{"backendNodeId", _backend_id()}});
  std::string id = field(r, "DOM.resolveNode", {"object", "objectId"}).get<std::string>();
  std::string kept;
  {
    std::lock_guard lock(mutex_);
    if (obj_id_.empty()) {
      obj_id_ = id;
      owns_obj_ = true;
      return id;
    }
    kept = obj_id_;
  }
  // Another thread resolved it first.
  release_object(target_, id);
  return kept;
}

std::int64_t ChromiumElement::_backend_id() const {
  if (const std::int64_t known = backend_id_.load()) return known;
  const std::string object = _world_id();
  if (object.empty()) throw ElementLostError();
  // The description carries the node's attributes: it is asked for once.
  Json r;
  try {
    r = target_._run_cdp("DOM.describeNode", {{"objectId", object}});
  } catch (const ContextLostError&) {
    // The object's world went with its document.
    throw ElementLostError();
  }
  std::int64_t id = field(r, "DOM.describeNode", {"node", "backendNodeId"}).get<std::int64_t>();
  std::int64_t none = 0;
  if (!backend_id_.compare_exchange_strong(none, id)) id = none;
  return id;
}

bool ChromiumElement::operator==(const BaseParser& other) const {
  const auto* e = dynamic_cast<const ChromiumElement*>(&other);
  if (!e) return false;
  if (e == this) return true;
  try {
    return e->_backend_id() == _backend_id();
  } catch (const ElementLostError&) {
    // A node that is gone is no other element's.
    return false;
  } catch (const PageDisconnectedError&) {
    // Nor is one whose connection went with its frame's element.
    return false;
  }
}

std::string ChromiumElement::tag() {
  {
    std::lock_guard lock(mutex_);
    if (!tag_.empty()) return tag_;
  }
  Json r = target_._run_cdp("DOM.describeNode", {{"backendNodeId", _backend_id()}});
  std::string tag =
      common::ascii_lower(field(r, "DOM.describeNode", {"node", "localName"}).get<std::string>());
  std::lock_guard lock(mutex_);
  if (tag_.empty()) tag_ = std::move(tag);
  return tag_;
}

// ---- content ---------------------------------------------------------------------

std::string ChromiumElement::to_string() {
  std::string out = "<ChromiumElement " + tag() + " ";
  common::Value all = attrs();
  bool first = true;
  for (const auto& [name, value] : all.entries()) {
    if (!first) out += " ";
    first = false;
    out += name.as_text() + "='" + value.as_text() + "'";
  }
  return out + ">";
}

std::string ChromiumElement::html() {
  _refuse_gone_document();
  // By node id, which the browser forgets with the document: a node of a
  // document that is gone is no longer answered (by backend node id it is,
  // until it is collected). A node id gone stale in a document that is still
  // there (the owner read its document again) is renewed, as `attrs` does.
  // The search's object in the library's world goes with its document just
  // as a node id does, and costs no command to get.
  auto read = [&] {
    Json which;
    {
      std::lock_guard lock(mutex_);
      if (node_id_) {
        which = {{"nodeId", node_id_}};
      } else if (!world_id_.empty()) {
        which = {{"objectId", world_id_}};
      } else if (!obj_id_.empty()) {
        which = {{"objectId", obj_id_}};
      }
    }
    if (which.is_null()) which = {{"nodeId", _node_id()}};
    Json r;
    try {
      r = target_._run_cdp("DOM.getOuterHTML", std::move(which));
    } catch (const ContextLostError&) {
      throw ElementLostError();
    }
    return field(r, "DOM.getOuterHTML", {"outerHTML"}).get<std::string>();
  };
  try {
    return read();
  } catch (const ElementLostError&) {
    _refresh_id();
    return read();
  }
}

std::string ChromiumElement::inner_html() {
  JsResult r = _run_js("return this.innerHTML;");
  return r.value().is_string() ? r.value().get<std::string>() : std::string();
}

std::optional<std::string> ChromiumElement::text() {
  Lookup parsed = make_session_ele(html());
  const auto* one = std::get_if<Found>(&parsed);
  if (!one || !one->is_element()) return std::string();
  return get_ele_txt(*one->as<CorvaneElement>());
}

FoundList ChromiumElement::_child_nodes() {
  Lookup parsed = make_session_ele(html());
  const auto* one = std::get_if<Found>(&parsed);
  if (!one || !one->is_element()) return FoundList{std::shared_ptr<BaseParser>(owner_)};
  return one->as<CorvaneElement>()->_child_nodes();
}

namespace {

std::optional<std::string> text_of(const JsResult& r) {
  if (r.is_none()) return std::nullopt;
  if (r.kind() == JsResult::Kind::value && r.value().is_string()) {
    return r.value().get<std::string>();
  }
  if (r.kind() == JsResult::Kind::value) return r.value().dump();
  return std::nullopt;
}

}  // namespace

namespace {

// A property read through `run` (the page's world or the library's): a text
// with its markup entities decoded; none when the read fails but the element
// is still there.
template <class Run>
JsResult read_property(std::string_view name, Run run) {
  try {
    JsResult r = run(kPropertyScript, std::vector<ScriptArg>{std::string(name)});
    if (r.kind() == JsResult::Kind::value && r.value().is_string()) {
      return Json(format_html(r.value().get<std::string>()));
    }
    return r;
  } catch (const ElementLostError&) {
    // The element itself is gone, not the property.
    throw;
  } catch (const PageDisconnectedError&) {
    // And so is the page that held it.
    throw;
  } catch (...) {
    return {};
  }
}

}  // namespace

// The texts and the value are the node's own, read where no getter the page
// replaced reaches them.
std::optional<std::string> ChromiumElement::raw_text() {
  return text_of(read_property(
      "innerText", [this](auto script, const auto& args) { return _world_js(script, args); }));
}

std::optional<std::string> ChromiumElement::value() {
  return text_of(read_property(
      "value", [this](auto script, const auto& args) { return _world_js(script, args); }));
}

// A property the page may have set itself is read in the page's own world.
JsResult ChromiumElement::property(std::string_view name) {
  return read_property(name,
                       [this](auto script, const auto& args) { return _run_js(script, args); });
}

Json ChromiumElement::get_attributes() {
  _refuse_gone_document();
  Json r = target_._run_cdp("DOM.getAttributes", {{"nodeId", _node_id()}});
  return field(r, "DOM.getAttributes", {"attributes"});
}

common::Value ChromiumElement::attrs() {
  Json list;
  try {
    list = get_attributes();
  } catch (const ElementLostError&) {
    _refresh_id();
    list = get_attributes();
  } catch (const CDPError&) {
    return common::Value::dict();
  }
  common::Value out = common::Value::dict();
  for (std::size_t i = 0; i + 1 < list.size(); i += 2) {
    out.entries().emplace_back(common::Value(list[i].get<std::string>()),
                               common::Value(list[i + 1].get<std::string>()));
  }
  return out;
}

std::optional<std::string> ChromiumElement::attr(std::string_view name) {
  common::Value all = attrs();
  auto get = [&](std::string_view key) -> std::optional<std::string> {
    const common::Value* v = all.find(common::Value(key));
    if (!v) return std::nullopt;
    return v->as_text();
  };
  auto base_uri = [&]() {
    auto uri = text_of(property("baseURI"));
    return uri.value_or("");
  };
  if (name == "href") {
    auto link = get("href");
    if (!link || link->empty()) return link;
    std::string low = common::ascii_lower(*link);
    if (low.starts_with("javascript:") || low.starts_with("mailto:")) return link;
    return make_absolute_link(*link, base_uri());
  }
  if (name == "src") {
    auto link = get("src");
    if (!link) return std::nullopt;
    return make_absolute_link(*link, base_uri());
  }
  if (name == "text") return text();
  if (name == "innerText") return raw_text();
  if (name == "html" || name == "outerHTML") return html();
  if (name == "innerHTML") return inner_html();
  return get(name);
}

std::string ChromiumElement::style(std::string_view style, std::string_view pseudo_ele) {
  std::string pseudo = pseudo_ele.empty() ? std::string() : ", " + js_literal(pseudo_ele);
  JsResult r = _world_js("return window.getComputedStyle(this" + pseudo + ").getPropertyValue(" +
                         js_literal(style) + ");");
  return r.value().is_string() ? r.value().get<std::string>() : std::string();
}

std::shared_ptr<ChromiumElement> ChromiumElement::remove_attr(std::string_view name) {
  _run_js("this.removeAttribute(" + js_literal(name) + ");");
  return std::static_pointer_cast<ChromiumElement>(shared_from_this());
}

std::string ChromiumElement::_get_ele_path(bool xpath) {
  JsResult r = _run_js(xpath ? kXPathScript : kCssScript);
  return r.value().is_string() ? r.value().get<std::string>() : std::string();
}

// ---- page scripts ----------------------------------------------------------------

JsResult ChromiumElement::run_js(std::string_view script, const std::vector<ScriptArg>& args,
                                 bool as_expr, std::optional<double> timeout) {
  return _run_js(script, args, as_expr, timeout);
}

JsResult ChromiumElement::_run_js(std::string_view script, const std::vector<ScriptArg>& args,
                                  bool as_expr, std::optional<double> timeout) {
  auto self = std::static_pointer_cast<BaseElement>(shared_from_this());
  return run_js_on(target_, _obj_id(), script, as_expr, timeout.value_or(target_._script_timeout()),
                   args,
                   [self](const Json& remote) { return make_shadow_root_result(self, remote); });
}

JsResult ChromiumElement::_world_js(std::string_view script, const std::vector<ScriptArg>& args) {
  for (int attempt = 0;; ++attempt) {
    std::string id;
    {
      std::lock_guard lock(mutex_);
      id = world_id_;
    }
    if (id.empty()) {
      if (!lookup_world(target_)) return _run_js(script, args);
      auto group = std::make_shared<const SearchGroup>(target_);
      group->set_frame(_world_frame());
      id = resolve_in_world(target_, _backend_id(), *group);
      std::lock_guard lock(mutex_);
      world_id_ = id;
      world_group_ = group;
      world_frame_ = group->frame();
    }
    try {
      return run_js_on(target_, id, script, false, target_._script_timeout(), args);
    } catch (const ElementLostError&) {
      // The object went with its world (a world made again): the node is
      // resolved afresh once, which raises for a node that is gone.
      if (attempt > 0) throw;
      std::lock_guard lock(mutex_);
      if (world_id_ == id) world_id_.clear();
    }
  }
}

JsResult ChromiumElement::_world_read(std::string_view script) {
  const double end = monotonic_now() + timeout();
  for (;;) {
    JsResult r = _world_js(script);
    if (r.kind() != JsResult::Kind::none) return r;
    const double left = end - monotonic_now();
    if (left <= 0) throw AlertExistsError();
    target_._refuse_under_dialog(left);
  }
}

void ChromiumElement::_refuse_gone_document() {
  if (_world_frame().empty()) return;
  // No answer at all is a dialog that opened meanwhile, not a document gone.
  if (_world_read("return !!(this.ownerDocument || this).defaultView;").value() != Json(true)) {
    throw ElementLostError();
  }
}

void ChromiumElement::run_async_js(std::string_view script, const std::vector<ScriptArg>& args,
                                   bool as_expr) {
  run_js_on(target_, _obj_id(), script, as_expr, 0, args);
}

// ---- static lookups --------------------------------------------------------------

std::string ChromiumElement::doc_id() {
  {
    std::lock_guard lock(mutex_);
    if (doc_id_) return *doc_id_;
  }
  JsResult r = _run_js("return this.ownerDocument;");
  std::string id = r.kind() == JsResult::Kind::value && r.value().is_object()
                       ? r.value().value("objectId", "")
                       : std::string();
  std::lock_guard lock(mutex_);
  if (!doc_id_) {
    doc_id_ = id;
  } else if (*doc_id_ != id) {
    release_object(target_, id);
  }
  return *doc_id_;
}

Lookup ChromiumElement::static_lookup(const Locator& locator, std::optional<int> index,
                                      std::string method) {
  std::string id = doc_id();
  std::string page_html;
  if (!id.empty()) {
    Json r = target_._run_cdp("DOM.getOuterHTML", {{"objectId", id}});
    page_html = field(r, "DOM.getOuterHTML", {"outerHTML"}).get<std::string>();
  } else {
    page_html = owner_->html();
  }
  Lookup here = make_session_ele(page_html, "xpath:" + xpath());
  const auto* node = std::get_if<Found>(&here);
  if (!node || !node->is_element()) return here;
  auto start = node->as<SessionElement>();
  Lookup parsed =
      make_session_ele(SessionElement::make(start->document(), start->inner_ele(), owner_), locator,
                       index, std::move(method));
  return parsed;
}

Found ChromiumElement::s_ele(const Locator& locator, int index, std::optional<double> timeout) {
  // A locator is first waited for in the live page.
  if (!locator.empty() && !ele(locator, index, timeout)) {
    return NoneElement::found(
        owner_, "s_ele()",
        common::Value::dict({{"locator", locator.to_value()}, {"index", index}}));
  }
  Lookup r = static_lookup(locator, index, "s_ele()");
  if (auto* one = std::get_if<Found>(&r)) return std::move(*one);
  auto& all = std::get<FoundList>(r);
  return all.empty() ? Found() : all.front();
}

FoundList ChromiumElement::s_eles(const Locator& locator, std::optional<double> timeout) {
  // Waits for a first live match; like every lookup for all matches it does
  // not raise for none. Without a locator there is nothing to wait for: the
  // list holds the copy of this element, as `s_ele()` gives it.
  if (!locator.empty()) {
    Lookup first = _ele(locator, {.timeout = timeout, .index = 1, .raise_err = false});
    if (!std::get<Found>(first)) return FoundList();
  }
  Lookup r = static_lookup(locator, std::nullopt, {});
  if (auto* all = std::get_if<FoundList>(&r)) return std::move(*all);
  FoundList list{std::shared_ptr<BaseParser>(owner_)};
  if (auto& one = std::get<Found>(r)) list.push_back(std::move(one));
  return list;
}

Found ChromiumElement::_make_placeholder(std::string method, common::Value args) {
  Found f = NoneElement::found(owner_, method, args);
  f.set_call(std::move(method), std::move(args));
  return f;
}

// ---- elements from found nodes ---------------------------------------------------

namespace {

bool is_false_id(const Json& id) {
  return id.is_null() || (id.is_number() && id.get<double>() == 0) ||
         (id.is_string() && id.get<std::string>().empty());
}

// The element of a described node. The tag comes from the description, so a
// node that vanishes after it was described is asked for again by the
// search rather than failing the call with ElementLostError.
Found make_ele(const std::shared_ptr<BasePage>& page, std::string obj_id, const Json& node,
               std::int64_t known_node_id, NodeIds ids = {}) {
  // With `ids.adopt` the object handed in is the element's from now on.
  ids.adopt = ids.adopt && !obj_id.empty();
  ids.obj_id = std::move(obj_id);
  ids.node_id = node.value("nodeId", std::int64_t{0});
  if (!ids.node_id) ids.node_id = known_node_id;
  // A search's own object stands for the node until its backend id is
  // needed, where the search left that out.
  if (ids.world_id.empty() || node.contains("backendNodeId")) {
    ids.backend_id = field(node, "DOM.describeNode", {"backendNodeId"}).get<std::int64_t>();
  }
  std::string tag = common::ascii_lower(node.value("localName", ""));
  const bool frame =
      std::find(FRAME_ELEMENT.begin(), FRAME_ELEMENT.end(), tag) != FRAME_ELEMENT.end();
  auto ele = ChromiumElement::make(page, std::move(ids), std::move(tag));
  // A frame element stands for a page of its own: the page kind makes its
  // frame object from the description it already has.
  if (frame) return page->_frame_object(ele, {{"node", node}});
  return Found::element(std::move(ele));
}

}  // namespace

NodeOutcome _get_node(const std::shared_ptr<BasePage>& page, const Json& id, bool is_obj_id,
                      bool ele_only, bool adopt) {
  if (is_false_id(id)) return {};
  ScriptTarget& target = script_target(page);
  // A node id also needs its object id: both questions go out together, the
  // resolution first, so that its answer is in when the description's is.
  std::optional<std::future<Json>> resolving;
  if (!is_obj_id) resolving = target._send_raw("DOM.resolveNode", {{"nodeId", id}});
  const Json node = _get_node_info(page, is_obj_id ? "objectId" : "nodeId", id);
  if (node.is_null()) return {};
  const std::string name = node.value("nodeName", "");
  if (name == "#text" || name == "#comment") {
    // No element holds the object the resolution made: the renderer lets go
    // of it (its answer came before the description's).
    if (is_obj_id && adopt) release_object(target, id.get<std::string>());
    if (resolving && resolving->wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
      Json resolved = resolving->get();
      if (resolved.contains("object") && resolved["object"].contains("objectId")) {
        target._send_raw("Runtime.releaseObject", {{"objectId", resolved["object"]["objectId"]}});
      }
    }
    if (ele_only) return {NodeOutcome::Kind::skipped, {}};
    return {NodeOutcome::Kind::text, Found::text(node.value("nodeValue", ""))};
  }
  std::string obj_id;
  std::int64_t node_id = 0;
  if (is_obj_id) {
    obj_id = id.get<std::string>();
  } else {
    node_id = id.get<std::int64_t>();
    if (resolving->wait_for(std::chrono::duration<double>(Settings::cdp_timeout())) !=
        std::future_status::ready) {
      return {};
    }
    Json resolved = resolving->get();
    if (resolved.contains(kErrorKey)) return {};
    obj_id = field(resolved, "DOM.resolveNode", {"object", "objectId"}).get<std::string>();
  }
  NodeIds owned;
  owned.adopt = adopt || !is_obj_id;
  return {NodeOutcome::Kind::element,
          make_ele(page, std::move(obj_id), node, node_id, std::move(owned))};
}

NodeOutcome _get_node_by_obj_id(const std::shared_ptr<BasePage>& page, const std::string& obj_id,
                                bool ele_only) {
  return _get_node(page, obj_id, true, ele_only);
}

NodeOutcome _get_node_by_node_id(const std::shared_ptr<BasePage>& page, std::int64_t node_id,
                                 bool ele_only) {
  return _get_node(page, node_id, false, ele_only);
}

Json _get_node_info(const std::shared_ptr<BasePage>& page, std::string_view id_type,
                    const Json& _id) {
  Json described = script_target(page)._run_raw("DOM.describeNode", {{std::string(id_type), _id}});
  if (described.contains(kErrorKey)) return nullptr;
  return field(described, "DOM.describeNode", {"node"});
}

Found _make_ele(const std::shared_ptr<BasePage>& page, const std::string& obj_id,
                const Json& node) {
  return make_ele(page, obj_id, node, 0);
}

Found _make_found_ele(const std::shared_ptr<BasePage>& page, std::string world_id,
                      std::shared_ptr<const SearchGroup> group, const Json& node) {
  NodeIds ids;
  ids.world_id = std::move(world_id);
  ids.group = std::move(group);
  return make_ele(page, {}, node, 0, std::move(ids));
}

std::variant<Found, ChromiumElementsList, std::monostate> make_chromium_eles(
    const std::shared_ptr<BasePage>& page, const std::vector<Json>& ids, std::optional<int> index,
    bool is_obj_id, bool ele_only) {
  if (!index) {
    ChromiumElementsList list{std::shared_ptr<BaseParser>(page)};
    for (const auto& id : ids) {
      NodeOutcome r = _get_node(page, id, is_obj_id, ele_only);
      if (r.kind == NodeOutcome::Kind::failed) return std::monostate{};
      if (r.kind != NodeOutcome::Kind::skipped) list.push_back(std::move(r.found));
    }
    return list;
  }
  if (ele_only) {
    for (const auto& id : ids) {
      NodeOutcome r = _get_node(page, id, is_obj_id, ele_only);
      if (r.kind == NodeOutcome::Kind::failed) return std::monostate{};
      if (r.kind != NodeOutcome::Kind::skipped) return std::move(r.found);
    }
    return std::monostate{};
  }
  const long n = static_cast<long>(ids.size());
  long i = *index > 0 ? *index - 1 : n + *index;
  if (i < 0 || i >= n) return std::monostate{};
  NodeOutcome r = _get_node(page, ids[static_cast<std::size_t>(i)], is_obj_id, ele_only);
  if (r.kind == NodeOutcome::Kind::failed || r.kind == NodeOutcome::Kind::skipped) {
    return std::monostate{};
  }
  return std::move(r.found);
}

}  // namespace automation

namespace automation {

ChromiumElementSetter& ChromiumElement::set() {
  std::lock_guard lock(set_mutex_);
  if (!set_) set_ = std::make_unique<ChromiumElementSetter>(*this);
  return *set_;
}

Json ChromiumElement::_owner_cdp(std::string_view cmd, Json args) {
  return target_._run_cdp(cmd, std::move(args));
}

}  // namespace automation
