#include "automation/base/page_script.h"

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>

#include "automation/base/base.h"
#include "automation/errors.h"
#include "automation/functions/settings.h"
#include "automation/functions/texts.h"
#include "automation/functions/texts_keys.h"
#include "common/errors.h"
#include "common/json_text.h"

namespace automation {

namespace {

constexpr std::string_view kBlanks = " \t\r\n\f\v";

std::string_view strip(std::string_view s) {
  auto first = s.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  auto last = s.find_last_not_of(kBlanks);
  return s.substr(first, last - first + 1);
}

std::string type_name(const Json& v) {
  if (v.is_null()) return "NoneType";
  if (v.is_array()) return "list";
  return v.type_name();
}

}  // namespace

std::optional<std::string> script_file_text(std::string_view script) {
  if (script.empty() || script.size() > 4096 ||
      script.find_first_of("\n\r") != std::string_view::npos) {
    return std::nullopt;
  }
  // Asked of every script run, so straight from the system: a path object
  // would first split the text into its parts.
  const std::string path(script);
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  std::string content = text.str();
  try {
    (void)Json(content).dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (const Json::exception&) {
    return std::nullopt;  // not UTF-8
  }
  return content;
}

double monotonic_now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

bool is_js_func(std::string_view script) {
  std::string_view s = strip(script);
  return (s.starts_with("function") || s.starts_with("async ")) && s.ends_with("}");
}

// ---- ScriptArg, JsResult ----------------------------------------------------

ScriptArg::ScriptArg(const Found& found) {
  if (found.is_element()) {
    if (auto* object = dynamic_cast<const ScriptObject*>(found.object().get())) {
      value_ = object->_script_ref();
      return;
    }
  }
  std::string type = found.object()                      ? found.object()->_type()
                     : found.kind() == Found::Kind::text ? "str"
                                                         : "Found";
  std::string text = found.kind() == Found::Kind::text ? found.as_text() : type;
  value_ = Unsupported{std::move(text), std::move(type)};
}

Json ScriptArg::to_call_argument() const {
  if (const auto* bad = std::get_if<Unsupported>(&value_)) {
    const Texts& lang = Settings::_lang();
    throw common::TypeError(
        lang.join({lang.get(txt::UNSUPPORTED_ARG_TYPE_), bad->text, bad->type}));
  }
  if (const auto* ref = std::get_if<ObjectRef>(&value_)) return {{"objectId", ref->object_id}};
  if (const auto* d = std::get_if<double>(&value_)) {
    if (std::isinf(*d)) return {{"unserializableValue", *d > 0 ? "Infinity" : "-Infinity"}};
    if (std::isnan(*d)) return {{"unserializableValue", "NaN"}};
    return {{"value", *d}};
  }
  const Json& v = std::get<Json>(value_);
  if (v.is_number() || v.is_string() || v.is_boolean() || v.is_object()) {
    if (v.is_number_float() && std::isinf(v.get<double>())) {
      return {{"unserializableValue", v.get<double>() > 0 ? "Infinity" : "-Infinity"}};
    }
    return {{"value", v}};
  }
  const Texts& lang = Settings::_lang();
  throw common::TypeError(
      lang.join({lang.get(txt::UNSUPPORTED_ARG_TYPE_), common::dumps(v), type_name(v)}));
}

JsResult JsResult::list(std::vector<JsResult> items) {
  JsResult r;
  r.kind_ = Kind::list;
  r.items_ = std::move(items);
  return r;
}

JsResult JsResult::object(std::shared_ptr<BaseParser> object) {
  JsResult r;
  r.kind_ = Kind::object;
  r.object_ = std::move(object);
  return r;
}

Json JsResult::to_json() const {
  switch (kind_) {
    case Kind::none:
      return nullptr;
    case Kind::value:
      return value_;
    case Kind::list: {
      Json out = Json::array();
      for (const auto& item : items_) out.push_back(item.to_json());
      return out;
    }
    case Kind::object:
      return object_ ? Json(object_->_type()) : Json();
  }
  return nullptr;
}

// ---- the runner ------------------------------------------------------------------

void ScriptTarget::_refuse_under_dialog(double timeout) {
  if (_alert_blocks_script(timeout)) throw AlertExistsError();
}

namespace {

// The members of a command's parameters, in order, to be put in place one
// by one: Json's own braced form first checks every item for a name and
// copies each, which cost a page-script round trip more than the rest of its
// own work together.
Json::object_t::Container& members_of(Json& params, std::size_t count) {
  params = Json(Json::value_t::object);
  auto& in_order = static_cast<Json::object_t::Container&>(params.get_ref<Json::object_t&>());
  in_order.reserve(count);
  return in_order;
}

// With `convert` off the answer is dropped unread.
JsResult run_script(ScriptTarget& page, const std::string& this_id, bool element,
                    std::string_view script_text, bool as_expr, double timeout,
                    const std::vector<ScriptArg>& args, const ShadowRootMaker& shadow_root = {},
                    bool convert = true) {
  const Texts& lang = Settings::_lang();
  page._refuse_under_dialog(timeout);

  std::string script = script_file_text(script_text).value_or(std::string(script_text));
  double end_time = monotonic_now() + timeout;

  Json reply;
  try {
    Json params;
    if (as_expr) {
      auto& p = members_of(params, 5);
      p.emplace_back("expression", script);
      p.emplace_back("returnByValue", false);
      p.emplace_back("awaitPromise", true);
      p.emplace_back("userGesture", true);
      p.emplace_back("_timeout", timeout);
      reply = page._run_cdp("Runtime.evaluate", std::move(params), ignore<AlertExistsError>());
    } else {
      if (!is_js_func(script)) script = "function(){" + script + "}";
      Json arguments = Json::array();
      for (const auto& arg : args) arguments.push_back(arg.to_call_argument());
      auto& p = members_of(params, 7);
      p.emplace_back("functionDeclaration", script);
      p.emplace_back("objectId", this_id);
      p.emplace_back("arguments", std::move(arguments));
      p.emplace_back("returnByValue", false);
      p.emplace_back("awaitPromise", true);
      p.emplace_back("userGesture", true);
      p.emplace_back("_timeout", timeout);
      reply =
          page._run_cdp("Runtime.callFunctionOn", std::move(params), ignore<AlertExistsError>());
    }
  } catch (const common::TimeoutError&) {
    throw common::TimeoutError(
        lang.join({lang.get(txt::TIMEOUT_), lang.get(txt::RUN_JS), timeout}));
  } catch (const ContextLostError&) {
    if (element) throw ElementLostError();
    throw ContextLostError();
  }

  if (reply.is_null() || reply.empty()) return {};
  if (auto it = reply.find("exceptionDetails"); it != reply.end() && !it->empty()) {
    throw JavaScriptError({}, {{"JS", script}, {"INFO", common::Value(*it)}});
  }
  if (!convert) return {};
  try {
    auto it = reply.find("result");
    return parse_js_result(page, it == reply.end() ? Json() : *it, end_time, shadow_root);
  } catch (...) {
    throw std::runtime_error(lang.join(
        {lang.get(txt::JS_RESULT_ERR)},
        {{"INFO", common::Value(reply)}, {"JS", script}, {"TIP", lang.get(txt::FEEDBACK)}}));
  }
}

}  // namespace

JsResult run_js(ScriptTarget& page, std::string_view script_text, bool as_expr, double timeout,
                const std::vector<ScriptArg>& args) {
  const Texts& lang = Settings::_lang();
  std::optional<std::string> root;
  for (double end = monotonic_now() + 5;;) {
    root = page._root_id();
    if (root || monotonic_now() >= end) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!root) throw std::runtime_error(lang.join({lang.get(txt::JS_RUNTIME_ERR)}));
  return run_script(page, *root, false, script_text, as_expr, timeout, args);
}

JsResult run_js_on(ScriptTarget& page, const std::string& this_id, std::string_view script,
                   bool as_expr, double timeout, const std::vector<ScriptArg>& args,
                   const ShadowRootMaker& shadow_root) {
  return run_script(page, this_id, true, script, as_expr, timeout, args, shadow_root);
}

void run_js_on_discarding(ScriptTarget& page, const std::string& this_id, std::string_view script,
                          bool as_expr, double timeout, const std::vector<ScriptArg>& args) {
  run_script(page, this_id, true, script, as_expr, timeout, args, {}, false);
}

namespace {

// Lets go of a script's answer once it is read, without waiting: the page
// would otherwise keep it, and every node it holds, for as long as it lives.
void let_go(ScriptTarget& page, const Json& result) noexcept {
  const auto id = result.find("objectId");
  if (id == result.end() || !id->is_string()) return;
  try {
    page._send_raw("Runtime.releaseObject", {{"objectId", *id}});
  } catch (...) {
    // A connection that is gone has let go of everything.
  }
}

}  // namespace

JsResult parse_js_result(ScriptTarget& page, const Json& result, double end_time,
                         const ShadowRootMaker& shadow_root) {
  if (result.is_null()) return {};
  if (auto it = result.find("unserializableValue"); it != result.end()) return Json(*it);
  const std::string type = result.value("type", "");
  if (type == "object") {
    const std::string subtype = result.value("subtype", "");
    const std::string class_name = result.value("className", "");
    if (subtype == "null") return {};
    if (subtype == "node") {
      if (class_name == "ShadowRoot" && shadow_root) return shadow_root(result);
      if (class_name == "HTMLDocument" || class_name == "ShadowRoot") return Json(result);
      return page._node_result(result);
    }
    if (subtype == "array") {
      Json props = page._run_cdp("Runtime.getProperties",
                                 {{"objectId", result.at("objectId")}, {"ownProperties", true}});
      std::vector<JsResult> items;
      for (const auto& prop : props.at("result")) {
        const std::string name = prop.value("name", "");
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        items.push_back(parse_js_result(page, prop.at("value"), end_time, shadow_root));
      }
      // Its node items are held by the elements made of them.
      let_go(page, result);
      return JsResult::list(std::move(items));
    }
    if (class_name == "Blob") {
      Json blob = page._run_cdp("IO.resolveBlob", {{"objectId", result.at("objectId")}});
      // The browser may answer a large blob in pieces: read until it says eof.
      const std::string handle = "blob:" + blob.at("uuid").get<std::string>();
      std::string data;
      for (;;) {
        // Whole groups of three bytes keep base64 pieces joinable.
        Json chunk = page._run_cdp("IO.read", {{"handle", handle}, {"size", 3 << 20}});
        data += chunk.at("data").get<std::string>();
        if (chunk.value("eof", true)) break;
      }
      let_go(page, result);
      return Json(std::move(data));
    }
    if (result.contains("objectId")) {
      double left = end_time - monotonic_now();
      if (left < 0) return {};
      Json text =
          page._run_cdp("Runtime.callFunctionOn",
                        {{"functionDeclaration", "function(){return JSON.stringify(this);}"},
                         {"objectId", result.at("objectId")},
                         {"returnByValue", false},
                         {"awaitPromise", true},
                         {"userGesture", true},
                         {"_timeout", left}},
                        ignore<AlertExistsError>());
      let_go(page, result);
      // The read-back is read here and nowhere else: a page whose
      // `JSON.stringify` throws (or that has no `JSON`) answers with an
      // error object, which read back the same way would throw again, on
      // and on. Anything but a text is a result that cannot be read.
      const Json& read_back = text.at("result");
      let_go(page, read_back);
      if (text.contains("exceptionDetails") || read_back.value("type", "") != "string") {
        throw std::runtime_error("the read-back gave no text");
      }
      return common::parse_lenient(read_back.at("value").get<std::string>());
    }
    if (auto it = result.find("value"); it != result.end()) return Json(*it);
    return Json(result);
  }
  if (type == "undefined") return {};
  if (type == "function") return Json(result.at("description"));
  return Json(result.at("value"));
}

}  // namespace automation
