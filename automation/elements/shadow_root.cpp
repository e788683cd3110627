#include "automation/elements/shadow_root.h"

#include <libxml/tree.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <variant>

#include "automation/base/timeout.h"
#include "automation/elements/found_nodes.h"
#include "automation/elements/none_element.h"
#include "automation/elements/session_element.h"
#include "automation/errors.h"
#include "automation/functions/settings.h"
#include "common/value.h"

namespace automation {

namespace {

using Clock = std::chrono::steady_clock;

ScriptTarget& script_target_of(const std::shared_ptr<BaseElement>& host) {
  auto* target = host ? dynamic_cast<ScriptTarget*>(host->owner().get()) : nullptr;
  if (!target) throw std::invalid_argument("a shadow root needs a host in a tab that runs scripts");
  return *target;
}

// The frame whose script world the host was found in. The root's elements
// are resolved into that world too: a frame that shares its tab's target
// has its elements owned by the tab, and without it their scripts would run
// in the tab's world, where `window` and `document` are the tab's.
std::string host_frame(const std::shared_ptr<BaseElement>& host) {
  const auto* ele = dynamic_cast<const ChromiumElement*>(host.get());
  return ele ? ele->_world_frame() : std::string();
}

// Each browser element of `found` is run in the world of `frame`.
void place_in_frame(std::variant<Found, ChromiumElementsList, std::monostate>& found,
                    const std::string& frame) {
  if (frame.empty()) return;
  const auto place = [&](const Found& one) {
    if (auto ele = one.as<ChromiumElement>()) ele->_set_world_frame(frame);
  };
  if (auto* one = std::get_if<Found>(&found)) place(*one);
  if (auto* list = std::get_if<ChromiumElementsList>(&found))
    for (const Found& one : *list) place(one);
}

// The member at `path` of a DevTools reply; a reply without it fails naming
// the missing field.
const Json& field(const Json& reply, std::string_view command,
                  std::initializer_list<const char*> path) {
  const Json* at = &reply;
  for (const char* key : path) {
    if (!at->is_object() || !at->contains(key)) {
      throw std::runtime_error("The reply of " + std::string(command) + " has no field " + key +
                               ".");
    }
    at = &(*at)[key];
  }
  return *at;
}

common::Value nav_args(const Locator& locator, int index, std::optional<double> timeout) {
  return common::Value::dict({{"locator", locator.to_value()},
                              {"index", index},
                              {"timeout", timeout ? seconds_value(*timeout) : common::Value()}});
}

// The 0-based position for a 1-based index (negative from the end) among
// `count` hits; empty when it chooses none (index 0 included).
std::optional<std::size_t> pick(long index, std::size_t count) {
  const long n = static_cast<long>(count);
  const long i = index > 0 ? index - 1 : n + index;
  if (index == 0 || i < 0 || i >= n) return std::nullopt;
  return static_cast<std::size_t>(i);
}

bool named(const xmlNode* n, const char* name) {
  return n && n->name && std::string_view(reinterpret_cast<const char*>(n->name)) == name;
}

// Where an element of the static copy sits below the wrapper: the index
// among its parent's element children at each step down. Empty for the
// wrapper elements themselves and for anything outside the wrapper.
std::optional<Json> position_below_wrapper(xmlNode* node) {
  std::vector<xmlNode*> chain;
  for (xmlNode* n = node; n && n->type == XML_ELEMENT_NODE; n = n->parent) chain.push_back(n);
  std::reverse(chain.begin(), chain.end());
  if (chain.size() < 4 || !named(chain[0], "html") || !named(chain[1], "body") ||
      !named(chain[2], "shadow_root")) {
    return std::nullopt;
  }
  Json steps = Json::array();
  for (std::size_t k = 3; k < chain.size(); ++k) {
    int before = 0;
    for (xmlNode* s = chain[k]->prev; s; s = s->prev) {
      if (s->type == XML_ELEMENT_NODE) ++before;
    }
    steps.push_back(before);
  }
  return steps;
}

// Follows each position from the root down its element children; null where
// the live tree has no element there.
constexpr const char* kResolveScript = R"js(function(a){
const out = [];
for (const p of a.positions) {
let n = this;
for (const i of p) { n = n ? n.children[i] : undefined; }
out.push(n || null);
}
return out;
})js";

}  // namespace

// ---- construction and identities ------------------------------------------------------

ShadowRoot::ShadowRoot(std::shared_ptr<BaseElement> parent_ele, ScriptTarget& target)
    : BaseElement(parent_ele->owner()), target_(target), parent_ele_(std::move(parent_ele)) {
  type_ = "ShadowRoot";
}

std::shared_ptr<ShadowRoot> ShadowRoot::make(std::shared_ptr<BaseElement> parent_ele,
                                             std::string obj_id, std::int64_t backend_id) {
  ScriptTarget& target = script_target_of(parent_ele);
  std::shared_ptr<ShadowRoot> root(new ShadowRoot(std::move(parent_ele), target));
  if (backend_id) {
    root->backend_id_ = backend_id;
    root->obj_id_ = root->_get_obj_id(backend_id);
    root->node_id_ = root->_get_node_id(root->obj_id_);
  } else if (!obj_id.empty()) {
    root->obj_id_ = std::move(obj_id);
    root->node_id_ = root->_get_node_id(root->obj_id_);
    root->backend_id_ = root->_get_backend_id(root->node_id_);
  }
  return root;
}

std::string ShadowRoot::_get_obj_id(std::int64_t back_id) {
  Json r = target_._run_cdp("DOM.resolveNode", {{"backendNodeId", back_id}});
  return field(r, "DOM.resolveNode", {"object", "objectId"}).get<std::string>();
}

std::int64_t ShadowRoot::_get_node_id(const std::string& obj_id) {
  Json r = target_._run_cdp("DOM.requestNode", {{"objectId", obj_id}});
  return field(r, "DOM.requestNode", {"nodeId"}).get<std::int64_t>();
}

std::int64_t ShadowRoot::_get_backend_id(std::int64_t node_id) {
  Json r = target_._run_cdp("DOM.describeNode", {{"nodeId", node_id}});
  return field(r, "DOM.describeNode", {"node", "backendNodeId"}).get<std::int64_t>();
}

bool ShadowRoot::operator==(const BaseParser& other) const {
  if (const auto* root = dynamic_cast<const ShadowRoot*>(&other)) {
    return root->backend_id_ == backend_id_;
  }
  if (const auto* e = dynamic_cast<const ChromiumElement*>(&other)) {
    return e->_backend_id() == backend_id_;
  }
  return false;
}

std::string ShadowRoot::to_string() {
  std::string host;
  if (auto e = std::dynamic_pointer_cast<ChromiumElement>(parent_ele_)) {
    host = e->to_string();
  } else if (auto r = std::dynamic_pointer_cast<ShadowRoot>(parent_ele_)) {
    host = r->to_string();
  } else {
    host = parent_ele_->_type();
  }
  return "<ShadowRoot in " + host + ">";
}

Json ShadowRoot::_owner_cdp(std::string_view cmd, Json args) {
  return target_._run_cdp(cmd, std::move(args));
}

// ---- content and unit ---------------------------------------------------------------

std::string ShadowRoot::html() { return "<shadow_root>" + inner_html() + "</shadow_root>"; }

std::string ShadowRoot::inner_html() {
  JsResult r = _run_js("return this.innerHTML;");
  return r.value().is_string() ? r.value().get<std::string>() : std::string();
}

ShadowRootStates& ShadowRoot::states() {
  std::lock_guard lock(states_mutex_);
  if (!states_) states_ = std::make_unique<ShadowRootStates>(*this);
  return *states_;
}

bool ShadowRootStates::is_enabled() const {
  JsResult r = _ele._run_js("return this.disabled;");
  switch (r.kind()) {
    case JsResult::Kind::none:
      return true;
    case JsResult::Kind::value:
      return !common::truthy(r.value());
    case JsResult::Kind::list:
      return r.items().empty();
    case JsResult::Kind::object:
      return false;
  }
  return true;
}

bool ShadowRootStates::is_alive() const {
  try {
    Json r = _ele._owner_cdp("DOM.describeNode", {{"backendNodeId", _ele._backend_id()}});
    return field(r, "DOM.describeNode", {"node"}).value("nodeId", std::int64_t{0}) != 0;
  } catch (const ElementLostError&) {
    return false;
  }
}

// ---- page scripts -------------------------------------------------------------------

JsResult make_shadow_root_result(const std::shared_ptr<BaseElement>& host,
                                 const Json& remote_object) {
  return JsResult::object(
      ShadowRoot::make(host, field(remote_object, "shadow root", {"objectId"}).get<std::string>()));
}

JsResult ShadowRoot::run_js(std::string_view script, const std::vector<ScriptArg>& args,
                            bool as_expr, std::optional<double> timeout) {
  return _run_js(script, args, as_expr, timeout);
}

JsResult ShadowRoot::_run_js(std::string_view script, const std::vector<ScriptArg>& args,
                             bool as_expr, std::optional<double> timeout) {
  auto self = std::static_pointer_cast<BaseElement>(shared_from_this());
  return run_js_on(target_, obj_id_, script, as_expr, timeout.value_or(target_._script_timeout()),
                   args,
                   [self](const Json& remote) { return make_shadow_root_result(self, remote); });
}

void ShadowRoot::run_async_js(std::string_view script, const std::vector<ScriptArg>& args,
                              bool as_expr, std::optional<double> timeout) {
  const double wait = timeout.value_or(target_._script_timeout());
  // The thread copies what it needs and reaches the owner by reference: the
  // owner joins it before going, so the reference outlives it, and no last
  // reference to the owner can ever be dropped on it.
  ScriptTarget* target = &target_;
  target_._script_threads().start(
      [target, id = obj_id_, text = std::string(script), args, as_expr, wait] {
        run_js_on_discarding(*target, id, text, as_expr, wait, args);
      });
}

// ---- navigation ---------------------------------------------------------------------

Lookup ShadowRoot::host_lookup(const std::string& xpath, const LookupArgs& args) {
  return parent_ele_->_ele(Locator(xpath), args);
}

ChromiumElementsList ShadowRoot::as_list(Lookup r) const {
  if (auto* all = std::get_if<FoundList>(&r)) return ChromiumElementsList(std::move(*all));
  ChromiumElementsList list{std::shared_ptr<BaseParser>(owner_)};
  if (auto& one = std::get<Found>(r)) list.push_back(std::move(one));
  return list;
}

Found ShadowRoot::parent(LocOrInt level_or_loc, int index, std::optional<double> timeout) {
  std::string xpath;
  if (level_or_loc.is_int()) {
    xpath = "xpath:./ancestor-or-self::*[" + std::to_string(level_or_loc.number()) + "]";
  } else {
    xpath =
        "xpath:./ancestor-or-self::" +
        detail::as_single_step(detail::node_test(level_or_loc.locator(), true, "./ \t\n\r\f\v")) +
        "[" + std::to_string(index) + "]";
  }
  Lookup r = host_lookup(
      xpath,
      {.timeout = timeout, .index = 1, .raise_err = false, .method = "parent()", .relative = true});
  return std::get<Found>(std::move(r));
}

Found ShadowRoot::child(const Locator& locator, int index, std::optional<double> timeout) {
  Lookup r = _ele("xpath:./" + detail::node_test(locator, true),
                  {.timeout = timeout, .index = index, .relative = true});
  if (auto* one = std::get_if<Found>(&r); one && *one) return std::move(*one);
  return _make_placeholder("child()", nav_args(locator, index, timeout));
}

Found ShadowRoot::next(const Locator& locator, int index, std::optional<double> timeout) {
  Lookup r = host_lookup("xpath:./" + detail::node_test(locator, true),
                         {.timeout = timeout, .index = index, .relative = true});
  if (auto* one = std::get_if<Found>(&r); one && *one) return std::move(*one);
  return _make_placeholder("next()", nav_args(locator, index, timeout));
}

Found ShadowRoot::before(const Locator& locator, int index, std::optional<double> timeout) {
  Lookup r = host_lookup("xpath:./preceding::" + detail::node_test(locator, true),
                         {.timeout = timeout, .index = index, .relative = true});
  if (auto* one = std::get_if<Found>(&r); one && *one) return std::move(*one);
  return _make_placeholder("before()", nav_args(locator, index, timeout));
}

Found ShadowRoot::after(const Locator& locator, int index, std::optional<double> timeout) {
  ChromiumElementsList all = afters(locator, timeout);
  // Index 0 also gives the last.
  if (auto at = pick(index == 0 ? -1 : index, all.size())) return all[static_cast<long>(*at)];
  return _make_placeholder("after()", nav_args(locator, index, timeout));
}

ChromiumElementsList ShadowRoot::children(const Locator& locator, std::optional<double> timeout) {
  return as_list(_ele("xpath:./" + detail::node_test(locator, true),
                      {.timeout = timeout, .index = std::nullopt, .relative = true}));
}

ChromiumElementsList ShadowRoot::nexts(const Locator& locator, std::optional<double> timeout) {
  return as_list(host_lookup("xpath:./" + detail::node_test(locator, true),
                             {.timeout = timeout, .index = std::nullopt, .relative = true}));
}

ChromiumElementsList ShadowRoot::befores(const Locator& locator, std::optional<double> timeout) {
  return as_list(host_lookup("xpath:./preceding::" + detail::node_test(locator, true),
                             {.timeout = timeout, .index = std::nullopt, .relative = true}));
}

ChromiumElementsList ShadowRoot::afters(const Locator& locator, std::optional<double> timeout) {
  // The host's children are waited for with the base time-out, as a lookup
  // without one.
  ChromiumElementsList all = nexts(locator);
  ChromiumElementsList second =
      as_list(host_lookup("xpath:./following::" + detail::node_test(locator, true),
                          {.timeout = timeout, .index = std::nullopt, .relative = true}));
  for (auto& item : second) all.push_back(std::move(item));
  return all;
}

// ---- lookups ------------------------------------------------------------------------

Found ShadowRoot::_make_placeholder(std::string method, common::Value args) {
  Found f = NoneElement::found(owner_, method, args);
  f.set_call(std::move(method), std::move(args));
  return f;
}

Found ShadowRoot::s_ele(const Locator& locator, int index, std::optional<double> timeout) {
  if (!locator.empty() && !ele(locator, index, timeout)) {
    return _make_placeholder(
        "s_ele()", common::Value::dict({{"locator", locator.to_value()}, {"index", index}}));
  }
  Lookup r = make_session_ele(shared_from_this(), locator, index, "s_ele()");
  if (auto* one = std::get_if<Found>(&r)) return std::move(*one);
  auto& all = std::get<FoundList>(r);
  return all.empty() ? Found() : all.front();
}

FoundList ShadowRoot::s_eles(const Locator& locator, std::optional<double> timeout) {
  // Like every lookup for all matches it does not raise for none.
  Lookup first = _ele(locator, {.timeout = timeout, .index = 1, .raise_err = false});
  if (!std::get<Found>(first)) return SessionElementsList();
  Lookup r = make_session_ele(shared_from_this(), locator, std::nullopt);
  if (auto* all = std::get_if<FoundList>(&r)) return std::move(*all);
  FoundList list{std::shared_ptr<BaseParser>(owner_)};
  list.push_back(std::get<Found>(std::move(r)));
  return list;
}

Lookup ShadowRoot::_find_elements(const Locator& locator, double timeout, std::optional<int> index,
                                  bool, std::optional<bool>) {
  SelectorPair loc = get_loc(locator);
  if (loc.kind == By::CSS_SELECTOR && loc.expression.starts_with(":root")) {
    loc.expression.erase(0, 5);
  }
  const auto end = Clock::now() + std::chrono::duration<double>(timeout);
  // Dialogs are followed for the lookup's time-out, or the base time-out
  // when that is longer.
  auto attempt = [&] {
    return search_past_dialogs(target_, monotonic_now() + std::max(timeout, this->timeout()),
                               [&] { return do_find(loc, index); });
  };
  std::optional<Lookup> r = attempt();
  while (!r && Clock::now() <= end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    r = attempt();
  }
  if (r) return std::move(*r);
  if (!index) return ChromiumElementsList{std::shared_ptr<BaseParser>(owner_)};
  return NoneElement::found(owner_);
}

std::optional<Lookup> ShadowRoot::do_find(const SelectorPair& loc, std::optional<int> index) {
  if (loc.kind == By::CSS_SELECTOR) return find_css(loc.expression, index);
  return find_xpath(loc, index);
}

std::optional<Lookup> ShadowRoot::find_css(const std::string& selector, std::optional<int> index) {
  const std::string frame = host_frame(parent_ele_);
  auto one = [&](const Json& node_id) -> std::optional<Lookup> {
    auto made = make_chromium_eles(owner_, {node_id}, 1, false);
    place_in_frame(made, frame);
    if (auto* f = std::get_if<Found>(&made); f && *f) return Lookup(std::move(*f));
    return std::nullopt;
  };
  if (index && *index == 1) {
    Json r = target_._run_cdp("DOM.querySelector", {{"nodeId", node_id_}, {"selector", selector}});
    Json id = r.value("nodeId", Json(0));
    if (id == 0) return std::nullopt;
    return one(id);
  }
  Json r = target_._run_cdp("DOM.querySelectorAll", {{"nodeId", node_id_}, {"selector", selector}});
  std::vector<Json> ids;
  if (auto it = r.find("nodeIds"); it != r.end()) ids.assign(it->begin(), it->end());
  if (!index) {
    auto made = make_chromium_eles(owner_, ids, std::nullopt, false);
    place_in_frame(made, frame);
    if (auto* list = std::get_if<ChromiumElementsList>(&made)) return Lookup(FoundList(*list));
    return std::nullopt;
  }
  auto at = pick(*index, ids.size());
  if (!at) return std::nullopt;
  return one(ids[*at]);
}

std::optional<Lookup> ShadowRoot::find_xpath(const SelectorPair& loc, std::optional<int> index) {
  Lookup hits =
      make_session_ele(shared_from_this(), Locator::Pair(loc.kind, loc.expression), std::nullopt);
  if (auto* scalar = std::get_if<Found>(&hits)) return Lookup(std::move(*scalar));
  auto& list = std::get<FoundList>(hits);

  // Each hit: an element's position below the wrapper, or the hit itself.
  struct Entry {
    std::optional<Json> position;
    Found value;
  };
  std::vector<Entry> entries;
  for (Found& hit : list) {
    if (auto e = hit.as<SessionElement>(); e && hit.is_element()) {
      if (auto position = position_below_wrapper(e->inner_ele())) {
        entries.push_back({std::move(position), {}});
      }
    } else {
      entries.push_back({std::nullopt, std::move(hit)});
    }
  }
  if (entries.empty()) return std::nullopt;

  // The live elements at these positions, in one script in the library's
  // script world, where the page's own scripts cannot change what the walk
  // reads; a false entry where there is no element. Empty when a node went
  // before it was described: searched again.
  auto resolve = [&](Json positions) -> std::optional<std::vector<Found>> {
    auto group = std::make_shared<const SearchGroup>(target_);
    group->set_frame(host_frame(parent_ele_));
    const std::string this_id =
        lookup_world(target_) ? resolve_in_world(target_, backend_id_, *group) : obj_id_;
    Json reply = target_._run_cdp(
        "Runtime.callFunctionOn",
        {{"functionDeclaration", kResolveScript},
         {"objectId", this_id},
         {"arguments", Json::array({Json{{"value", Json{{"positions", std::move(positions)}}}}})},
         {"returnByValue", false},
         {"objectGroup", group->name()}});
    if (reply.contains("exceptionDetails")) {
      throw JavaScriptError({}, {{"JS", std::string(kResolveScript)},
                                 {"INFO", common::Value(reply["exceptionDetails"])}});
    }
    const Json& result = field(reply, "Runtime.callFunctionOn", {"result"});
    Json props =
        target_._run_cdp("Runtime.getProperties",
                         {{"objectId", result.value("objectId", "")}, {"ownProperties", true}});
    // Each position's node object, in order; empty where there is none.
    std::vector<std::string> at_place;
    for (const Json& entry : field(props, "Runtime.getProperties", {"result"})) {
      const std::string name = entry.value("name", "");
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
      const std::size_t i = std::stoul(name);
      if (at_place.size() <= i) at_place.resize(i + 1);
      const Json& value = entry.value("value", Json::object());
      if (value.value("subtype", "") == "node") at_place[i] = value.value("objectId", "");
    }
    std::vector<std::string> nodes;
    for (const auto& id : at_place) {
      if (!id.empty()) nodes.push_back(id);
    }
    auto made = found_elements(owner_, nodes, group);
    if (!made) return std::nullopt;
    std::vector<Found> out;
    std::size_t next = 0;
    for (const auto& id : at_place)
      out.push_back(id.empty() ? Found() : std::move((*made)[next++]));
    return out;
  };

  if (index) {
    auto at = pick(*index, entries.size());
    if (!at) return std::nullopt;
    Entry& entry = entries[*at];
    if (!entry.position) return Lookup(std::move(entry.value));
    auto live = resolve(Json::array({*entry.position}));
    if (!live || live->empty() || !live->front()) return std::nullopt;
    return Lookup(std::move(live->front()));
  }

  Json positions = Json::array();
  for (const Entry& entry : entries) {
    if (entry.position) positions.push_back(*entry.position);
  }
  std::vector<Found> live;
  if (!positions.empty()) {
    auto resolved = resolve(std::move(positions));
    if (!resolved) return std::nullopt;
    live = std::move(*resolved);
  }
  FoundList out{std::shared_ptr<BaseParser>(owner_)};
  std::size_t next_live = 0;
  for (Entry& entry : entries) {
    if (!entry.position) {
      out.push_back(std::move(entry.value));
      continue;
    }
    if (next_live >= live.size()) continue;
    Found& e = live[next_live++];
    // A position the live tree has no element at leaves the hit out.
    if (e) out.push_back(std::move(e));
  }
  if (out.empty()) return std::nullopt;
  return Lookup(std::move(out));
}

// ---- the host's accessor --------------------------------------------------------------

std::shared_ptr<ShadowRoot> ChromiumElement::sr() {
  const auto end = Clock::now() + std::chrono::duration<double>(timeout());
  while (Clock::now() < end) {
    Json r = _owner_cdp("DOM.describeNode", {{"backendNodeId", _backend_id()}});
    const Json& node = field(r, "DOM.describeNode", {"node"});
    if (auto it = node.find("shadowRoots"); it != node.end() && it->is_array() && !it->empty()) {
      const std::int64_t id =
          field(it->front(), "DOM.describeNode", {"backendNodeId"}).get<std::int64_t>();
      return ShadowRoot::make(std::static_pointer_cast<BaseElement>(shared_from_this()), {}, id);
    }
  }
  return nullptr;
}

}  // namespace automation
