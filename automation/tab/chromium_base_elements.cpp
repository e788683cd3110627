// The tab's element lookups: page scripts on the tab's own document, in the
// library's script world, behind `ele` and `eles`; static lookups over the
// tab's HTML, the focused element, the page as JSON, and adding and removing
// elements.
#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "automation/base/locator.h"
#include "automation/elements/chromium_element.h"
#include "automation/elements/found_nodes.h"
#include "automation/elements/none_element.h"
#include "automation/elements/session_element.h"
#include "automation/errors.h"
#include "automation/functions/by.h"
#include "automation/functions/settings.h"
#include "automation/functions/texts.h"
#include "automation/functions/texts_keys.h"
#include "automation/tab/chromium_base.h"
#include "automation/units/waiter.h"
#include "common/errors.h"
#include "common/json_text.h"

namespace automation {

namespace {

constexpr std::string_view kDisconnected = "connection disconnected";

bool is_error(const Json& reply) { return reply.is_object() && reply.contains(kErrorKey); }

bool is_disconnect(const Json& reply) {
  return is_error(reply) && reply[kErrorKey].is_string() &&
         reply[kErrorKey].get<std::string>() == kDisconnected;
}

// A lookup's page script: what `querySelector(All)` or an ordered
// `document.evaluate` snapshot selects in the tab's own document, element
// nodes only, in document order. With an index it answers the one element
// (or null while there is none at that place); without, the array of all
// (empty while there is none). "values" stands for an XPath that selects
// no element, only texts, attributes or a value, which no wait changes.
// The expression is a JSON literal with everything beyond ASCII escaped, so
// that nothing in it can end the literal.
//
// The answer's nodes come described (search_serialization), attributes and
// all, while their attributes are light; past that, in the heavy form of
// weighed_answer_script, and each element asks for its backend id only if
// it needs one.
std::string lookup_script(const SelectorPair& loc, std::optional<int> index) {
  const std::string literal =
      Json(loc.expression).dump(-1, ' ', true, Json::error_handler_t::replace);
  std::string js = "(() => {\nconst q = " + literal + ";\n" + weighed_answer_script();
  const bool css = loc.kind != By::XPATH;
  if (css && index == 1) return js + "return one(document.querySelector(q));\n})()";
  if (css) {
    js += "const all = document.querySelectorAll(q);\n";
  } else {
    js +=
        "let r;\n"
        "try { r = document.evaluate(q, document, null, 7, null); }\n"
        "catch (e) { if (e instanceof TypeError) return 'values'; throw e; }\n"
        "const all = [];\n"
        "for (let i = 0; i < r.snapshotLength; i++) {\n"
        "const n = r.snapshotItem(i);\n"
        "if (n.nodeType === 1) all.push(n);\n"
        "}\n"
        "if (!all.length && r.snapshotLength) return 'values';\n";
  }
  if (!index) {
    return js + "return answer(" + std::string(css ? "Array.from(all)" : "all") + ");\n})()";
  }
  js += "const n = " + std::to_string(*index) + ";\n";
  js += "if (n === 0) return null;\n";
  js += "return one(all[n > 0 ? n - 1 : all.length + n]);\n})()";
  return js;
}

// One search: Runtime.evaluate in the library's script world, its answer
// waited for at most `reply_wait` seconds, in place, so that this thread
// reads the answer as it comes. Its objects go in `group`. A world gone with
// its document is made again once.
Json evaluate_within(ScriptTarget& page, Driver& driver, const std::string& script,
                     double reply_wait, const SearchGroup& group) {
  for (int attempt = 0;; ++attempt) {
    const std::int64_t context = lookup_world(page, attempt > 0);
    // The answer describes the nodes it holds, so that they need no
    // description of their own.
    Json params = {{"expression", script},
                   {"returnByValue", false},
                   {"objectGroup", group.name()},
                   {"serializationOptions", search_serialization()}};
    if (context) params["contextId"] = context;
    // Capped far beyond any real wait.
    Json reply =
        driver.run("Runtime.evaluate", std::move(params), TimeLimit(std::min(reply_wait, 1e7)));
    if (context && attempt == 0 && is_lost_context(reply)) continue;
    return reply;
  }
}

// What an attempt gave: the object ids of the elements found (one for an
// index), or, with `settled`, an answer no later attempt changes.
struct Attempt {
  std::vector<std::string> objects;
  bool settled = false;
};

[[noreturn]] void raise_search_error(const SelectorPair& loc, const Json& reply) {
  const Json& result = reply.contains("result") ? reply["result"] : Json::object();
  const std::string description = result.value("description", "");
  if (loc.kind == By::XPATH &&
      description.find("is not a valid XPath expression") != std::string::npos) {
    throw LocatorError({Settings::_lang().get(txt::INVALID_XPATH_), loc.expression});
  }
  if (loc.kind != By::XPATH && description.find("is not a valid selector") != std::string::npos) {
    throw LocatorError({Settings::_lang().get(txt::INVALID_CSS_), loc.expression});
  }
  throw LocatorError({Settings::_lang().get(txt::FIND_ELE_ERR)},
                     {{std::string(txt::INFO), common::Value(reply)}});
}

}  // namespace

Json ChromiumBase::_run_raw(std::string_view cmd, Json args) {
  return driver()->run(cmd, std::move(args));
}

void ChromiumBase::_wait_doc_loaded() { wait().doc_loaded(); }
std::future<Json> ChromiumBase::_send_raw(std::string_view cmd, Json args) {
  auto answer = std::make_shared<std::promise<Json>>();
  auto future = answer->get_future();
  driver()->send(cmd, std::move(args),
                 [answer](Json reply) { answer->set_value(std::move(reply)); });
  return future;
}

JsResult ChromiumBase::_node_result(const Json& remote_object) {
  auto self = std::dynamic_pointer_cast<BasePage>(shared_from_this());
  // The script's answer is nobody else's: the element takes it over.
  NodeOutcome made = _get_node(self, remote_object.at("objectId"), true, false, true);
  if (made.kind == NodeOutcome::Kind::text) return Json(made.found.as_text());
  if (made.kind == NodeOutcome::Kind::element) return JsResult::object(made.found.object());
  throw ElementLostError();
}

Lookup ChromiumBase::_find_elements(const Locator& locator, double timeout,
                                    std::optional<int> index, bool, std::optional<bool>) {
  auto self = std::dynamic_pointer_cast<BasePage>(shared_from_this());
  if (locator.is_object()) {
    const auto& object = locator.object();
    if (object && (object->_type() == "ChromiumElement" || object->_type() == "ChromiumFrame")) {
      return Found::element(object);
    }
    const Texts& lang = Settings::_lang();
    throw LocatorError({}, {{"ALLOW_TYPE", lang.get(txt::ELE_OR_LOC)},
                            {"CURR_VAL", object ? object->_type() : "None"}});
  }
  // A malformed locator fails here, before any wait.
  const SelectorPair loc = get_loc(locator);
  const std::string script = lookup_script(loc, index);
  wait().doc_loaded();
  _refuse_under_dialog(timeout);

  using Clock = std::chrono::steady_clock;
  const auto end_time = Clock::now() + std::chrono::duration<double>(timeout);
  auto remaining = [&] { return std::chrono::duration<double>(end_time - Clock::now()).count(); };

  for (;;) {
    const double left = remaining();
    // Every object of the attempt goes with it, unless an element made of it
    // holds it.
    auto group = std::make_shared<const SearchGroup>(*this);
    // Every attempt, the last one of a time-out too, gives its search a moment
    // for its answer: one given up on while it comes is wasted, and its
    // objects, if it made any, are let go of for nothing.
    Json reply = evaluate_within(*this, *driver(), script, std::max(left, 0.5), *group);
    if (is_disconnect(reply)) throw PageDisconnectedError();
    // A dialog that opened meanwhile: one being answered is waited for.
    if (is_error(reply) && reply.value("type", "") == "alert_exists") _refuse_under_dialog(left);
    bool settled = false;
    std::vector<std::string> objects;
    std::vector<Json> described;  // what the answer says of each node
    if (!is_error(reply) && reply.is_object() && reply.contains("result")) {
      if (reply.contains("exceptionDetails")) raise_search_error(loc, reply);
      const Json& result = reply["result"];
      const bool object = result.is_object() && result.contains("objectId");
      // A miss (null) or a text made no object: nothing to let go of.
      if (!object) group->holds_nothing();
      if (result.value("type", "") == "string") {
        settled = true;
      } else {
        answer_items(*this, result).nodes(objects, described);
      }
    }
    if (!objects.empty()) {
      // Empty when a node went before it was described: searched again.
      if (auto made = found_elements(self, objects, group, described)) {
        if (index) return std::move(made->front());
        return FoundList(std::shared_ptr<BaseParser>(self), std::move(*made));
      }
    }
    if (settled && !index) return FoundList(std::shared_ptr<BaseParser>(self));
    if (remaining() <= 0) {
      if (index) return NoneElement::found(self);
      return FoundList(std::shared_ptr<BaseParser>(self));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

Found ChromiumBase::s_ele(const Locator& locator, int index, std::optional<double> timeout) {
  double wait_for = timeout.value_or(this->timeout());
  // The wait reads a lost connection as nothing found: it would run out.
  _raise_when_gone();
  _refuse_under_dialog(wait_for);
  auto self = std::dynamic_pointer_cast<BasePage>(shared_from_this());
  if (!locator.empty() && !wait().eles_loaded({locator}, wait_for)) {
    return NoneElement::found(
        self, "s_ele()",
        common::Value::dict(
            {{"locator", locator.to_value()}, {"index", index}, {"timeout", wait_for}}));
  }
  Lookup r = make_session_ele(shared_from_this(), locator, index, "s_ele()");
  if (auto* one = std::get_if<Found>(&r)) return std::move(*one);
  auto& all = std::get<FoundList>(r);
  return all.empty() ? Found() : all.front();
}

FoundList ChromiumBase::s_eles(const Locator& locator, std::optional<double> timeout) {
  _raise_when_gone();
  _refuse_under_dialog(timeout.value_or(this->timeout()));
  if (!wait().eles_loaded({locator}, timeout)) return FoundList();
  Lookup r = make_session_ele(shared_from_this(), locator, std::nullopt);
  if (auto* all = std::get_if<FoundList>(&r)) return std::move(*all);
  FoundList list(weak_from_this());
  if (auto& one = std::get<Found>(r)) list.push_back(std::move(one));
  return list;
}

Found ChromiumBase::active_ele() {
  JsResult r = _run_js_loaded("return document.activeElement;");
  if (r.kind() == JsResult::Kind::object) return Found::element(r.object());
  if (r.kind() == JsResult::Kind::value && r.value().is_string()) {
    return Found::text(r.value().get<std::string>());
  }
  return Found();
}

std::optional<Json> ChromiumBase::json() {
  // Never raises for a page without one, whatever the not-found setting.
  Lookup r = _ele("t:pre", {.timeout = 0.5, .raise_err = false, .method = "json"});
  const auto* one = std::get_if<Found>(&r);
  if (!one || !one->is_element()) return std::nullopt;
  const Found& pre = *one;
  std::optional<std::string> text = pre->text();
  if (!text) return std::nullopt;
  try {
    return Json::parse(*text);
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

namespace {

// The scripts declare `ele` with `let`, so a page's own global `ele`
// survives.
constexpr const char* kAddBefore =
    "let ele = document.createElement(null);\n"
    "arguments[1].insertBefore(ele, arguments[2]);\n"
    "ele.outerHTML = arguments[0];\n"
    "return arguments[2].previousElementSibling;";
constexpr const char* kAddAtEnd =
    "let ele = document.createElement(null);\n"
    "arguments[1].appendChild(ele);\n"
    "ele.outerHTML = arguments[0];\n"
    "return arguments[1].lastElementChild;";
constexpr const char* kCreate =
    "let ele = document.createElement(arguments[0]);\n"
    "for(let k in arguments[1]){\n"
    "if(k==\"innerHTML\"){ele.innerHTML=arguments[1][k]}\n"
    "else if(k==\"innerText\"){ele.innerText=arguments[1][k]}\n"
    "else{ele.setAttribute(k, arguments[1][k]);}\n"
    "}\n";
constexpr const char* kInsertBefore = "arguments[2].insertBefore(ele, arguments[3]);\n";
constexpr const char* kInsertAtEnd = "arguments[2].appendChild(ele);\n";
constexpr const char* kReturn = "return ele;";

Found as_found(const JsResult& r) {
  if (r.kind() == JsResult::Kind::object) return Found::element(r.object());
  return Found();
}

}  // namespace

Found ChromiumBase::add_ele(const std::string& html, const Locator& insert_to,
                            const Locator& before) {
  Found parent = insert_to.empty() ? ele("t:body") : ele(insert_to);
  std::vector<ScriptArg> values{html, parent};
  const char* script = kAddAtEnd;
  if (!before.empty()) {
    values.emplace_back(parent->ele(before));
    script = kAddBefore;
  }
  try {
    return as_found(_run_js(script, values));
  } catch (const JavaScriptError&) {
    const Texts& lang = Settings::_lang();
    throw std::runtime_error(lang.join({lang.get(txt::DICT_TO_NEW_ELE)}));
  }
}

Found ChromiumBase::add_ele(const std::pair<std::string, Json>& tag_and_properties,
                            const Locator& insert_to, const Locator& before) {
  std::vector<ScriptArg> values{tag_and_properties.first, tag_and_properties.second};
  std::string script = kCreate;
  if (!insert_to.empty()) {
    values.emplace_back(ele(insert_to));
    if (!before.empty()) {
      values.emplace_back(ele(before));
      script += kInsertBefore;
    } else {
      script += kInsertAtEnd;
    }
  }
  script += kReturn;
  try {
    return as_found(_run_js(script, values));
  } catch (const JavaScriptError&) {
    const Texts& lang = Settings::_lang();
    throw std::runtime_error(lang.join({lang.get(txt::DICT_TO_NEW_ELE)}));
  }
}

void ChromiumBase::remove_ele(const Found& element) {
  if (!element || !element.is_element()) return;
  remove_ele(Locator(element.object()));
}

void ChromiumBase::remove_ele(const Locator& loc_or_ele) {
  if (loc_or_ele.empty()) return;
  if (loc_or_ele.is_object()) {
    auto* e = dynamic_cast<BaseElement*>(loc_or_ele.object().get());
    if (!e || e->_type() == "NoneElement") return;
  }
  Lookup r = _ele(loc_or_ele, {.raise_err = false});
  auto* one = std::get_if<Found>(&r);
  if (!one || !*one) return;
  auto element = one->as<ChromiumElement>();
  if (!element) return;
  // An element already gone has nothing left to remove.
  std::int64_t node = 0;
  try {
    node = element->_node_id();
  } catch (const ElementLostError&) {
    return;
  }
  _run_cdp("DOM.removeNode", {{"nodeId", node}}, ignore<ElementLostError>());
}

}  // namespace automation
