// The search below a browser element (XPath and CSS through page scripts with
// the element as `this`) and the test of an element in hand against a
// condition record.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <future>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <utility>

#include "automation/elements/chromium_element.h"
#include "automation/elements/found_nodes.h"
#include "automation/elements/none_element.h"
#include "automation/errors.h"
#include "automation/functions/settings.h"
#include "automation/functions/texts.h"
#include "automation/functions/texts_keys.h"
#include "common/ascii.h"
#include "common/errors.h"

namespace automation {

namespace {

constexpr std::string_view kBlanks = " \t\n\r\f\v";

// One attempt's answer: empty while nothing usable is found.
using Attempt = std::optional<Lookup>;

bool starts_after_blanks(std::string_view text, char c) {
  const std::size_t at = text.find_first_not_of(kBlanks);
  return at != std::string_view::npos && text[at] == c;
}

bool lookup_is_true(const Lookup& r) {
  if (const auto* all = std::get_if<FoundList>(&r)) return !all->empty();
  return static_cast<bool>(std::get<Found>(r));
}

// Waits for the owner's document, then asks `attempt` until it gives
// something or the deadline (taken after that wait) has passed; at least
// once.
Lookup poll(ChromiumElement& ele, std::optional<int> index, double timeout,
            const std::function<Attempt()>& attempt) {
  ScriptTarget& page = ele._script_target();
  page._wait_doc_loaded();
  const double end_time = monotonic_now() + timeout;
  // Dialogs are followed for the lookup's time-out, or the base time-out
  // when that is longer.
  auto past_dialogs = [&]() -> Attempt {
    return search_past_dialogs(page, std::max(end_time, monotonic_now() + ele.timeout()), attempt);
  };
  Attempt r = past_dialogs();
  while (!r && monotonic_now() < end_time) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    r = past_dialogs();
  }
  if (r && lookup_is_true(*r)) return std::move(*r);
  if (!index) return FoundList(std::shared_ptr<BaseParser>(ele.owner()));
  return NoneElement::found(ele.owner());
}

// The search script run on the element in the library's script world, its
// one argument the expression or selector, its answers in `group`. The
// element's own object of that world serves where it has one (it came from
// a search); else, or when that one is gone, the node is resolved into the
// world, which raises ElementLostError for a node or a document that is gone.
// Where the browser makes no such world, the page's own object serves. No
// time-out of its own: the command layer's default applies.
class SearchCall {
 public:
  SearchCall(ChromiumElement& ele, const SearchGroup& group) : ele_(ele), group_(group) {
    group_.set_frame(ele_._world_frame());
  }

  Json operator()(const std::string& script, const std::string& argument) {
    if (this_id_.empty()) {
      this_id_ = ele_._world_id();
      if (this_id_.empty()) this_id_ = resolve();
    }
    try {
      return call(script, argument);
    } catch (const ElementLostError&) {
      if (!kept()) throw;
    } catch (const ContextLostError&) {
      if (!kept()) throw ElementLostError();
    }
    // The object the search made is gone (its world went with the document,
    // or the world was made again): the node is looked for afresh.
    ele_._forget_world_id();
    this_id_ = resolve();
    try {
      return call(script, argument);
    } catch (const ContextLostError&) {
      throw ElementLostError();
    }
  }

 private:
  bool kept() const { return !this_id_.empty() && this_id_ == ele_._world_id(); }

  std::string resolve() {
    ScriptTarget& target = ele_._script_target();
    if (!lookup_world(target)) return ele_._obj_id();
    std::string id = resolve_in_world(target, ele_._backend_id(), group_);
    // Where it was found is where the element is looked for next time.
    ele_._set_world_frame(group_.frame());
    return id;
  }

  Json call(const std::string& script, const std::string& argument) {
    return ele_._script_target()._run_cdp("Runtime.callFunctionOn",
                                          {{"functionDeclaration", script},
                                           {"objectId", this_id_},
                                           {"arguments", Json::array({Json{{"value", argument}}})},
                                           {"returnByValue", false},
                                           {"awaitPromise", true},
                                           {"userGesture", true},
                                           {"objectGroup", group_.name()},
                                           {"serializationOptions", search_serialization()}});
  }

  ChromiumElement& ele_;
  const SearchGroup& group_;
  std::string this_id_;
};

const Json& result_of(const Json& reply) {
  static const Json kEmpty = Json::object();
  if (reply.is_object() && reply.contains("result") && reply["result"].is_object()) {
    return reply["result"];
  }
  return kEmpty;
}

bool nothing_matched(const Json& result) {
  const std::string description = result.value("description", "");
  return result.value("subtype", "") == "null" || description == "NodeList(0)" ||
         description == "Array(0)";
}

[[noreturn]] void raise_search_error(const Json& reply) {
  throw LocatorError({Settings::_lang().get(txt::FIND_ELE_ERR)},
                     {{std::string(txt::INFO), common::Value(reply)}});
}

// Lets go of the node objects of `entries` but the one at `keep`: an element
// picked from a list keeps no more than its own node.
void release_others(ChromiumElement& ele, const std::vector<Json>& entries,
                    std::optional<std::size_t> keep) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (keep && i == *keep) continue;
    const std::string id = entries[i].value("objectId", "");
    if (id.empty()) continue;
    try {
      ele._script_target()._send_raw("Runtime.releaseObject", {{"objectId", id}});
    } catch (...) {
      // A connection that is gone has let go of everything.
    }
  }
}

// The element of a remote node object, with what the answer said of it
// (see answer_items); empty when it can no longer be described.
Attempt element_of(ChromiumElement& ele, const Json& remote, const Json& described,
                   const std::shared_ptr<const SearchGroup>& group) {
  auto made = found_elements(ele.owner(), {remote.value("objectId", "")}, group, {described});
  if (!made || made->empty()) return std::nullopt;
  return Lookup(std::move(made->front()));
}

// The text an XPath snapshot entry that is no node object stands for: a
// text, attribute or comment node's content.
Found text_item(const Json& value) {
  const Json& v = value.contains("value") ? value["value"] : Json();
  return Found::text(v.is_string() ? v.get<std::string>() : v.is_null() ? "" : v.dump());
}

bool is_node_object(const Json& value) { return value.value("type", "") == "object"; }

// One entry of an XPath snapshot: a node's element, or the text of a text,
// attribute or comment node.
Attempt item_of(ChromiumElement& ele, const Json& value, const Json& described,
                const std::shared_ptr<const SearchGroup>& group) {
  if (is_node_object(value)) return element_of(ele, value, described, group);
  return Lookup(text_item(value));
}

// The entries of a snapshot or node list in order, the node objects among
// them made into elements together; empty when one can no longer be
// described.
std::optional<std::vector<Found>> items_of(ChromiumElement& ele, const AnswerItems& items,
                                           const std::shared_ptr<const SearchGroup>& group) {
  std::vector<std::string> objects;
  std::vector<Json> described;
  items.nodes(objects, described);
  auto made = found_elements(ele.owner(), objects, group, described);
  if (!made) return std::nullopt;
  std::vector<Found> out;
  out.reserve(items.entries.size());
  std::size_t next = 0;
  for (const Json& value : items.entries) {
    out.push_back(is_node_object(value) ? std::move((*made)[next++]) : text_item(value));
  }
  return out;
}

// The element of a one-node answer; empty when there is none or it can no
// longer be described.
Attempt first_element(ChromiumElement& ele, const AnswerItems& items,
                      const std::shared_ptr<const SearchGroup>& group) {
  if (items.entries.empty()) return std::nullopt;
  return element_of(ele, items.entries.front(), items.described.front(), group);
}

// The list of an answer's items; empty when there is none or a node can no
// longer be described.
Attempt list_of(ChromiumElement& ele, const AnswerItems& answer,
                const std::shared_ptr<const SearchGroup>& group) {
  auto items = items_of(ele, answer, group);
  if (!items || items->empty()) return std::nullopt;
  ChromiumElementsList list{std::shared_ptr<BaseParser>(ele.owner())};
  for (auto& item : *items) list.push_back(std::move(item));
  return Lookup(static_cast<FoundList>(std::move(list)));
}

// The position `index` picks among `count` matches, 0-based; empty beyond
// either end. 0 picks the last one: one less than the index, counted from the
// end when below 0.
std::optional<std::size_t> pick(long count, int index) {
  if (count == 0 || std::labs(index) > count) return std::nullopt;
  long position = index < 0 ? count + index + 1 : index;
  long i = position - 1;
  if (i < 0) i += count;
  return static_cast<std::size_t>(i);
}

double number_of(const Json& result) {
  if (result.contains("value") && result["value"].is_number()) return result["value"].get<double>();
  const std::string special = result.value("unserializableValue", "");
  if (special == "Infinity") return std::numeric_limits<double>::infinity();
  if (special == "-Infinity") return -std::numeric_limits<double>::infinity();
  if (special == "-0") return -0.0;
  // A text that is no number, read as a number.
  return std::numeric_limits<double>::quiet_NaN();
}

constexpr const char* kFirstNodeAnswer =
    "\n"
    "if(e.singleNodeValue==null){return null;}\n"
    "else if(e.singleNodeValue.constructor.name==\"Text\"){return e.singleNodeValue.data;}\n"
    "else if(e.singleNodeValue.constructor.name==\"Attr\"){return "
    "e.singleNodeValue.nodeValue;}\n"
    "else if(e.singleNodeValue.constructor.name==\"Comment\"){return "
    "e.singleNodeValue.nodeValue;}\n"
    "else{return one(e.singleNodeValue);}";

constexpr const char* kSnapshotCollection =
    "\n"
    "let a=new Array();\n"
    "for(let i = 0; i <e.snapshotLength ; i++){\n"
    "if(e.snapshotItem(i).constructor.name==\"Text\"){a.push(e.snapshotItem(i).data);}\n"
    "else if(e.snapshotItem(i).constructor.name==\"Attr\"){a.push(e.snapshotItem(i).nodeValue);}\n"
    "else if(e.snapshotItem(i).constructor.name==\"Comment\"){a.push(e.snapshotItem(i).nodeValue);"
    "}\n"
    "else{a.push(e.snapshotItem(i));}}";

bool is_frame_tag(const std::string& tag) {
  return std::find(FRAME_ELEMENT.begin(), FRAME_ELEMENT.end(), tag) != FRAME_ELEMENT.end();
}

}  // namespace

Json search_serialization() { return {{"serialization", "deep"}, {"maxDepth", 1}}; }

Json node_description(const Json& serialized) {
  if (!serialized.is_object() || serialized.value("type", "") != "node") return nullptr;
  const auto value = serialized.find("value");
  if (value == serialized.end() || !value->is_object()) return nullptr;
  const auto backend = value->find("backendNodeId");
  if (backend == value->end() || !backend->is_number_integer() || backend->get<std::int64_t>() <= 0)
    return nullptr;
  Json node = {{"backendNodeId", *backend}};
  if (const auto name = value->find("localName"); name != value->end() && name->is_string()) {
    node["localName"] = *name;
  }
  if (const auto type = value->find("nodeType"); type != value->end() && type->is_number()) {
    node["nodeType"] = *type;
  }
  return node;
}

std::optional<std::vector<Found>> found_elements(const std::shared_ptr<BasePage>& page,
                                                 const std::vector<std::string>& object_ids,
                                                 const std::shared_ptr<const SearchGroup>& group,
                                                 const std::vector<Json>& described) {
  auto* target = dynamic_cast<ScriptTarget*>(page.get());
  if (!target) throw std::invalid_argument("a browser element needs a tab that runs scripts");
  // A node whose description came with the search is made as it is; a frame
  // element is described by the browser all the same.
  auto carried = [&](std::size_t i) -> const Json* {
    if (i >= described.size() || !described[i].is_object()) return nullptr;
    if (is_frame_tag(common::ascii_lower(described[i].value("localName", "")))) return nullptr;
    return &described[i];
  };
  std::vector<std::size_t> to_describe;
  for (std::size_t i = 0; i < object_ids.size(); ++i) {
    if (!carried(i)) to_describe.push_back(i);
  }
  // The others are described at once; the last description is waited for in
  // place: its caller reads the connection, and takes the answers before it,
  // which come in order, as they arrive, where answers to commands sent
  // without waiting would wait for the connection's own reading turn. Node
  // ids are left to the elements' first need: pushing each node into the
  // browser's DOM view costs a command and a stream of events per node, and
  // most elements are only read.
  std::vector<std::future<Json>> asked(object_ids.size());
  for (std::size_t k = 0; k < to_describe.size(); ++k) {
    const std::size_t i = to_describe[k];
    const Json id = {{"objectId", object_ids[i]}};
    if (k + 1 < to_describe.size()) {
      asked[i] = target->_send_raw("DOM.describeNode", id);
    } else {
      std::promise<Json> last;
      last.set_value(target->_run_raw("DOM.describeNode", id));
      asked[i] = last.get_future();
    }
  }
  std::vector<Found> out;
  out.reserve(object_ids.size());
  bool failed = false;
  for (std::size_t i = 0; i < object_ids.size(); ++i) {
    if (const Json* node = carried(i)) {
      if (!failed) out.push_back(_make_found_ele(page, object_ids[i], group, *node));
      continue;
    }
    Json described_now = asked[i].get();
    if (failed) continue;  // every answer is still taken, so none is left behind
    if (!described_now.is_object() || !described_now.contains("node") ||
        !described_now["node"].is_object() || !described_now["node"].contains("backendNodeId")) {
      failed = true;
      continue;
    }
    Json& node = described_now["node"];
    // A frame's page is made from its element's node id.
    if (is_frame_tag(common::ascii_lower(node.value("localName", "")))) {
      Json pushed = target->_run_raw("DOM.requestNode", {{"objectId", object_ids[i]}});
      if (!pushed.is_object() || !pushed.contains("nodeId") || !pushed["nodeId"].is_number() ||
          pushed["nodeId"].get<std::int64_t>() == 0) {
        failed = true;
        continue;
      }
      node["nodeId"] = pushed["nodeId"];
    }
    out.push_back(_make_found_ele(page, object_ids[i], group, node));
  }
  if (failed) return std::nullopt;
  return out;
}

namespace {

constexpr const char* kWorldName = "reelharbor_lookups";

std::string error_text(const Json& reply) {
  if (!reply.is_object()) return {};
  const auto it = reply.find("error");
  if (it == reply.end()) return {};
  return it->is_string() ? it->get<std::string>() : it->dump();
}

void raise_on_disconnect(const Json& reply) {
  if (error_text(reply) == "connection disconnected") throw PageDisconnectedError();
}

}  // namespace

bool is_lost_context(const Json& reply) {
  const std::string text = error_text(reply);
  return text.find("Cannot find context with specified id") != std::string::npos ||
         text.find("Execution context with given id not found") != std::string::npos;
}

namespace {

// The attribute characters (names and values) of all the elements of one
// answer up to which the answer describes them: a node's description costs
// a command of its own when it is not in the answer, its attributes cost
// their weight in the answer.
constexpr int kLightAttributes = 64 * 1024;

// The own properties of a result object, which goes at once.
Json own_properties(ScriptTarget& target, const std::string& object_id) {
  Json reply =
      target._run_raw("Runtime.getProperties", {{"objectId", object_id}, {"ownProperties", true}});
  raise_on_disconnect(reply);
  try {
    target._send_raw("Runtime.releaseObject", {{"objectId", object_id}});
  } catch (...) {
    // A connection that is gone has let go of everything.
  }
  if (reply.is_object() && reply.contains("result") && reply["result"].is_array()) {
    return std::move(reply["result"]);
  }
  return Json::array();
}

// The values of an array result by index, in index order; its "length" and
// anything else that is no index left out.
std::vector<std::pair<long, Json>> array_values(ScriptTarget& target, const std::string& array) {
  std::vector<std::pair<long, Json>> indexed;
  for (Json& entry : own_properties(target, array)) {
    const std::string name = entry.value("name", "");
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    indexed.emplace_back(std::stol(name), entry.value("value", Json::object()));
  }
  std::sort(indexed.begin(), indexed.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  return indexed;
}

// What `list` (an array of descriptions, or of local names) says of the item
// at `at`; null where it says nothing.
const Json* said_of(const Json& list, long at) {
  if (!list.is_array() || at < 0 || static_cast<std::size_t>(at) >= list.size()) return nullptr;
  return &list[static_cast<std::size_t>(at)];
}

// The heavy form's nodes array and its local names.
std::pair<std::string, Json> heavy_parts(ScriptTarget& target, const std::string& answer) {
  std::string nodes;
  Json tags;
  for (const Json& entry : own_properties(target, answer)) {
    const std::string name = entry.value("name", "");
    const Json& value = entry.contains("value") ? entry["value"] : Json::object();
    if (name == "nodes" && value.is_object() && value.contains("objectId")) {
      nodes = value["objectId"].get<std::string>();
    } else if (name == "tags" && value.is_object() && value.contains("value") &&
               value["value"].is_string()) {
      tags = Json::parse(value["value"].get<std::string>(), nullptr, false);
    }
  }
  return {nodes, tags};
}

}  // namespace

std::string weighed_answer_script() {
  // By name, not through `attributes`, whose Attr nodes would stay with
  // their elements for as long as these live.
  std::string js = "const answer = (nodes) => {\nlet w = 0;\nfor (const n of nodes) {\n";
  js += "if (!n || n.nodeType !== 1) continue;\n";
  js += "for (const a of n.getAttributeNames()) {\n";
  js += "w += a.length + (n.getAttribute(a) || '').length;\n";
  js += "if (w > " + std::to_string(kLightAttributes) + ")\n";
  js += "return {nodes, tags: JSON.stringify(nodes.map((m) => (m && m.localName) || null))};\n";
  js += "}\n}\nreturn nodes;\n};\n";
  js += "const one = (n) => { if (!n) return null; const a = answer([n]); ";
  js += "return Array.isArray(a) ? n : a; };\n";
  return js;
}

void AnswerItems::nodes(std::vector<std::string>& objects, std::vector<Json>& descriptions) const {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!entries[i].is_object() || !entries[i].contains("objectId")) continue;
    objects.push_back(entries[i]["objectId"].get<std::string>());
    descriptions.push_back(i < described.size() ? described[i] : Json());
  }
}

AnswerItems answer_items(ScriptTarget& target, const Json& result) {
  AnswerItems out;
  if (!result.is_object() || !result.contains("objectId") || !result["objectId"].is_string()) {
    return out;
  }
  const std::string id = result["objectId"].get<std::string>();
  const std::string subtype = result.value("subtype", "");
  if (subtype == "node") {
    out.entries.push_back(result);
    out.described.push_back(node_description(result.value("deepSerializedValue", Json())));
    return out;
  }
  Json said;  // descriptions or local names, by index
  std::string array;
  bool heavy = false;
  if (subtype == "array") {
    const Json serialized = result.value("deepSerializedValue", Json());
    if (serialized.is_object() && serialized.contains("value")) said = serialized["value"];
    array = id;
  } else if (result.value("type", "") == "object" && !result.contains("subtype")) {
    std::tie(array, said) = heavy_parts(target, id);
    heavy = true;
  }
  if (array.empty()) return out;
  for (auto& [at, value] : array_values(target, array)) {
    out.entries.push_back(std::move(value));
    const Json* one = said_of(said, at);
    if (!one) {
      out.described.push_back(Json());
    } else if (heavy) {
      // No backend id: the element asks for it on first need.
      out.described.push_back(one->is_string() ? Json{{"localName", *one}} : Json());
    } else {
      out.described.push_back(node_description(*one));
    }
  }
  return out;
}

namespace {

// An answer held up (a dialog open in the page) makes no world this time,
// and the next lookup asks again.
constexpr double kWorldWait = 3;

bool held_up(const Json& reply) {
  const std::string text = error_text(reply);
  return text == "timeout" || text == "alert exists.";
}

Json make_world(ScriptTarget& page, const Json& frame) {
  // Universal access lets the world reach the same-process frames of the
  // same origin below the document, as the page's own lookups into them do.
  Json made = page._run_raw("Page.createIsolatedWorld", {{"frameId", frame},
                                                         {"worldName", kWorldName},
                                                         {"grantUniveralAccess", true},
                                                         {"_timeout", kWorldWait}});
  raise_on_disconnect(made);
  return made;
}

std::int64_t context_of(const Json& made) {
  if (!made.is_object() || !made.contains("executionContextId") ||
      !made["executionContextId"].is_number_integer()) {
    return 0;
  }
  return made["executionContextId"].get<std::int64_t>();
}

// The world of `frame`, a frame below the target's document.
std::int64_t frame_world(ScriptTarget& page, bool renew, const std::string& frame) {
  if (!lookup_world(page)) return 0;
  ScriptTarget::LookupWorld& world = page._lookup_world();
  std::string document;
  {
    std::lock_guard lock(world.mutex);
    if (frame == world.frame) {
      if (!renew) return world.context > 0 ? world.context : 0;
    } else if (auto it = world.frames.find(frame); !renew && it != world.frames.end()) {
      return it->second;
    }
    document = world.document;
  }
  if (frame == document_frame(page)) return lookup_world(page, true);
  Json made = make_world(page, frame);
  // A frame that is gone, or a world held up, leaves the node to the page's
  // own world of its frame.
  const std::int64_t context = held_up(made) ? 0 : context_of(made);
  if (!context) return 0;
  std::lock_guard lock(world.mutex);
  if (world.document == document) world.frames[frame] = context;
  return context;
}

}  // namespace

std::string document_frame(ScriptTarget& page) {
  ScriptTarget::LookupWorld& world = page._lookup_world();
  std::lock_guard lock(world.mutex);
  return world.frame;
}

std::int64_t lookup_world(ScriptTarget& page, bool renew, const std::string& frame) {
  if (!frame.empty()) return frame_world(page, renew, frame);
  ScriptTarget::LookupWorld& world = page._lookup_world();
  // A new document brings a new context: the one known belongs to the
  // document whose root it was made for.
  const std::string document = page._root_id().value_or("");
  {
    std::lock_guard lock(world.mutex);
    if (!renew && world.context && world.document == document) {
      return world.context > 0 ? world.context : 0;
    }
  }
  // A browser that makes no world for this document is not asked again for
  // it: its lookups run in the page's own world.
  auto none = [&] {
    std::lock_guard lock(world.mutex);
    world.context = -1;
    world.document = document;
    world.frame.clear();
    world.frames.clear();
    return std::int64_t{0};
  };
  Json tree = page._run_raw_read("Page.getFrameTree", {{"_timeout", kWorldWait}});
  raise_on_disconnect(tree);
  if (held_up(tree)) return 0;
  const Json* top = &tree;
  for (const char* key : {"frameTree", "frame", "id"}) {
    if (!top->is_object() || !top->contains(key)) return none();
    top = &(*top)[key];
  }
  if (!top->is_string()) return none();
  const std::string top_frame = top->get<std::string>();
  Json made = make_world(page, top_frame);
  if (held_up(made)) return 0;
  const std::int64_t context = context_of(made);
  if (!context) return none();
  std::lock_guard lock(world.mutex);
  if (world.document != document || world.frame != top_frame) world.frames.clear();
  world.context = context;
  world.document = document;
  world.frame = top_frame;
  return context;
}

namespace {

std::optional<std::string> object_id_of(const Json& resolved) {
  if (!resolved.is_object() || !resolved.contains("object")) return std::nullopt;
  const Json& object = resolved["object"];
  if (!object.is_object() || !object.contains("objectId") || !object["objectId"].is_string())
    return std::nullopt;
  return object["objectId"].get<std::string>();
}

void collect_frames(const Json& tree, std::vector<std::string>& ids) {
  if (!tree.is_object()) return;
  if (tree.contains("frame") && tree["frame"].is_object() && tree["frame"].contains("id") &&
      tree["frame"]["id"].is_string()) {
    ids.push_back(tree["frame"]["id"].get<std::string>());
  }
  if (tree.contains("childFrames") && tree["childFrames"].is_array()) {
    for (const Json& child : tree["childFrames"]) collect_frames(child, ids);
  }
}

// A live node that the world of `tried` does not reach belongs to another
// frame of the target: each frame's world is tried, and the group keeps the
// one that reached it. Empty when the node is of no document, or no world
// reaches it. Each read waits out a dialog that the library answers: held
// up, it would read as a node that is gone.
std::optional<std::string> resolve_in_frames(ScriptTarget& page, std::int64_t backend_id,
                                             const SearchGroup& group, const std::string& tried) {
  // The page's own world of the node's frame takes any live node.
  Json own = page._run_raw_read("DOM.resolveNode",
                                {{"backendNodeId", backend_id}, {"objectGroup", group.name()}});
  raise_on_disconnect(own);
  if (!object_id_of(own)) return std::nullopt;
  Json tree = page._run_raw_read("Page.getFrameTree", {{"_timeout", kWorldWait}});
  raise_on_disconnect(tree);
  std::vector<std::string> frames;
  if (tree.is_object() && tree.contains("frameTree")) collect_frames(tree["frameTree"], frames);
  const std::string top = document_frame(page);
  for (const std::string& frame : frames) {
    if (frame == tried || (tried.empty() && frame == top)) continue;
    const std::int64_t context = lookup_world(page, false, frame);
    if (!context) continue;
    Json r = page._run_raw_read("DOM.resolveNode", {{"backendNodeId", backend_id},
                                                    {"objectGroup", group.name()},
                                                    {"executionContextId", context}});
    raise_on_disconnect(r);
    if (auto id = object_id_of(r)) {
      group.set_frame(frame == top ? std::string() : frame);
      return id;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string resolve_in_world(ScriptTarget& page, std::int64_t backend_id,
                             const SearchGroup& group) {
  const std::string frame = group.frame();
  for (int attempt = 0;; ++attempt) {
    const std::int64_t context = lookup_world(page, attempt > 0, frame);
    Json args = {{"backendNodeId", backend_id}, {"objectGroup", group.name()}};
    if (context) args["executionContextId"] = context;
    try {
      Json r = page._run_cdp("DOM.resolveNode", std::move(args));
      if (auto id = object_id_of(r)) return *id;
      // A node of a document that is gone resolves to null in the world, and
      // so does one of another frame's document.
      if (context && attempt == 0) {
        if (auto id = resolve_in_frames(page, backend_id, group, frame)) return *id;
      }
      throw ElementLostError();
    } catch (const ElementLostError&) {
      // A context gone with its document reads as a node of no document:
      // the world is made again once before the node counts as gone.
      if (attempt > 0 || !context) throw;
    }
  }
}

std::optional<Lookup> search_past_dialogs(ScriptTarget& page, double give_up,
                                          const std::function<std::optional<Lookup>()>& attempt) {
  for (;;) {
    try {
      return attempt();
    } catch (const AlertExistsError&) {
      const double left = give_up - monotonic_now();
      if (left <= 0) throw;
      page._refuse_under_dialog(left);
    }
  }
}

std::string make_js_for_find_ele_by_xpath(std::string_view type_txt, std::string_view node_txt) {
  std::string for_txt;
  std::string return_txt;
  if (type_txt == "9") {
    return_txt = kFirstNodeAnswer;
  } else if (type_txt == "7") {
    for_txt = kSnapshotCollection;
    return_txt = "return answer(a);";
  } else if (type_txt == "2") {
    return_txt = "return e.stringValue;";
  } else if (type_txt == "1") {
    return_txt = "return e.numberValue;";
  } else {
    return_txt = "return e.singleNodeValue;";
  }
  std::string js =
      "function(xpath){\n" + weighed_answer_script() + "let e=document.evaluate(xpath,";
  js += node_txt;
  js += ",null,";
  js += type_txt;
  js += ",null);\n";
  js += for_txt;
  js += "\n";
  js += return_txt;
  js += "}";
  return js;
}

Lookup find_by_xpath(ChromiumElement& ele, const std::string& xpath, std::optional<int> index,
                     double timeout, bool relative) {
  const char* type_txt = index == 1 ? "9" : "7";
  const char* node_txt = is_frame_tag(ele.tag()) && !relative ? "this.contentDocument" : "this";
  const std::string js = make_js_for_find_ele_by_xpath(type_txt, node_txt);

  auto do_find = [&]() -> Attempt {
    auto group = std::make_shared<const SearchGroup>(ele._script_target());
    SearchCall call_search(ele, *group);
    Json reply = call_search(js, xpath);
    const Json& result = result_of(reply);
    if (result.value("type", "") == "string") {
      return Lookup(Found::text(result.value("value", "")));
    }
    if (reply.is_object() && reply.contains("exceptionDetails")) {
      const std::string description = result.value("description", "");
      if (description.find("The result is not a node set") != std::string::npos) {
        Json number = call_search(make_js_for_find_ele_by_xpath("1", node_txt), xpath);
        return Lookup(Found::number(number_of(result_of(number))));
      }
      if (description.find("is not a valid XPath expression") != std::string::npos) {
        throw LocatorError({Settings::_lang().get(txt::INVALID_XPATH_), xpath});
      }
      raise_search_error(reply);
    }
    if (nothing_matched(result)) return std::nullopt;
    const AnswerItems items = answer_items(ele._script_target(), result);
    if (index == 1) return first_element(ele, items, group);
    if (!index) {
      // An empty text (an empty attribute value, an empty text node) is an
      // item like any other; only a node that can no longer be described
      // makes the attempt ask again.
      return list_of(ele, items, group);
    }
    auto at = pick(static_cast<long>(items.entries.size()), *index);
    release_others(ele, items.entries, at);
    if (!at) return std::nullopt;
    return item_of(ele, items.entries[*at], items.described[*at], group);
  };
  return poll(ele, index, timeout, do_find);
}

Lookup find_by_css(ChromiumElement& ele, const std::string& selector, std::optional<int> index,
                   double timeout) {
  const std::string tag = ele.tag();
  const char* node_txt =
      is_frame_tag(tag) || tag == "shadow-root" ? "this.contentDocument" : "this";
  const std::string js =
      "function(selector){\n" + weighed_answer_script() + "const root = " + node_txt + ";\n" +
      (index == 1 ? "return one(root.querySelector(selector));"
                  : "return answer(Array.from(root.querySelectorAll(selector)));") +
      "\n}";

  auto do_find = [&]() -> Attempt {
    auto group = std::make_shared<const SearchGroup>(ele._script_target());
    SearchCall call_search(ele, *group);
    Json reply = call_search(js, selector);
    const Json& result = result_of(reply);
    if (reply.is_object() && reply.contains("exceptionDetails")) {
      if (result.value("description", "").find("is not a valid selector") != std::string::npos) {
        throw LocatorError({Settings::_lang().get(txt::INVALID_CSS_), selector});
      }
      raise_search_error(reply);
    }
    if (nothing_matched(result)) return std::nullopt;
    const AnswerItems items = answer_items(ele._script_target(), result);
    if (index == 1) return first_element(ele, items, group);
    if (index) {
      auto at = pick(static_cast<long>(items.entries.size()), *index);
      release_others(ele, items.entries, at);
      if (!at) return std::nullopt;
      return element_of(ele, items.entries[*at], items.described[*at], group);
    }
    return list_of(ele, items, group);
  };
  return poll(ele, index, timeout, do_find);
}

Lookup find_in_chromium_ele(ChromiumElement& ele, const Locator& locator, std::optional<int> index,
                            std::optional<double> timeout, bool relative) {
  if (locator.is_object()) {
    const Texts& lang = Settings::_lang();
    throw LocatorError({}, {{std::string(txt::ALLOW_TYPE), lang.get(txt::LOC_FORMAT)},
                            {std::string(txt::CURR_VAL), locator.to_value()}});
  }
  SelectorPair loc = get_loc(locator);
  const double wait_for = timeout.value_or(ele.timeout());
  if (loc.kind == By::XPATH) {
    if (starts_after_blanks(loc.expression, '/')) loc.expression = "." + loc.expression;
    return find_by_xpath(ele, loc.expression, index, wait_for, relative);
  }
  if (starts_after_blanks(loc.expression, '>')) loc.expression = ele.css_path() + loc.expression;
  return find_by_css(ele, loc.expression, index, wait_for);
}

Lookup ChromiumElement::_find_elements(const Locator& locator, double timeout,
                                       std::optional<int> index, bool relative,
                                       std::optional<bool>) {
  _script_target()._refuse_under_dialog(timeout);
  return find_in_chromium_ele(*this, locator, index, timeout, relative);
}

// ---- the test of an element in hand ---------------------------------------------

namespace {

bool is_match_symbol(const std::optional<std::string>& symbol) {
  return symbol && (*symbol == "=" || *symbol == ":" || *symbol == "^" || *symbol == "$");
}

// Whether the match rule of `symbol` holds for `arg` and `value`. A none on
// either side equals nothing and cannot be searched.
bool rule_holds(const std::string& symbol, const std::optional<std::string>& arg,
                const std::optional<std::string>& value) {
  if (symbol == "=") return arg && value && *arg == *value;
  if (!arg || !value) {
    throw common::TypeError("a text that reads as none cannot be matched with \"" + symbol + "\"");
  }
  if (symbol == ":") return arg->find(*value) != std::string::npos;
  if (symbol == "^") return arg->starts_with(*value);
  return arg->ends_with(*value);
}

bool has_text(const std::optional<std::string>& text) {
  return text && text->find_first_not_of(kBlanks) != std::string::npos;
}

}  // namespace

bool _check_ele(ChromiumElement& ele, const ConditionRecord& loc_data) {
  const common::Value attrs = ele.attrs();
  const bool has_attrs = !attrs.entries().empty();
  const bool all_of = loc_data.and_;
  for (const Condition& c : loc_data.args) {
    std::optional<std::string> symbol = c.symbol;
    std::optional<std::string> arg;
    // Whether the condition names something without a value: an attribute
    // that must be there, or a text that must not be blank.
    std::optional<bool> present;
    if (c.name == "tag()") {
      arg = ele.tag();
      symbol = "=";
    } else if (c.name == "text()") {
      arg = all_of ? ele.raw_text() : ele.text();
      if (!symbol) present = has_text(arg);
    } else if (c.name) {
      const common::Value* v = attrs.find(common::Value(*c.name));
      arg = v ? v->as_text() : std::string();
      if (!symbol) present = v != nullptr;
    }

    const bool has_symbol = is_match_symbol(symbol);
    const bool rule = has_symbol && rule_holds(*symbol, arg, c.value);
    if (all_of) {
      const bool fails =
          (has_symbol && c.deny == rule) || (!arg && has_attrs) || (present && c.deny == *present);
      if (fails) return false;
    } else {
      const bool satisfies =
          (has_symbol && c.deny != rule) || (!arg && !has_attrs) || (present && c.deny != *present);
      if (satisfies) return true;
    }
  }
  return all_of;
}

}  // namespace automation
