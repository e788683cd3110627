#include "automation/functions/error_mapping.h"

#include <array>
#include <stdexcept>

#include "automation/functions/settings.h"
#include "automation/functions/texts.h"
#include "common/ascii.h"
#include "common/errors.h"

namespace automation {

namespace {

std::string text_member(const Json& record, const char* name) {
  const auto it = record.find(name);
  return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool is_secret_header(std::string_view name) {
  const std::string lower = common::ascii_lower(name);
  return lower == "authorization" || lower == "proxy-authorization" || lower == "cookie" ||
         lower == "set-cookie";
}

// The command's parameters as messages may show them: credential headers and,
// in cookie commands, cookie values become "***". Messages end up in logs and
// on screen, where session tokens have no business.
Json redacted(const Json& value, bool cookie_command) {
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& item : value) out.push_back(redacted(item, cookie_command));
    return out;
  }
  if (!value.is_object()) return value;
  const auto name = value.find("name");
  const bool named_secret = value.contains("value") && name != value.end() && name->is_string() &&
                            (cookie_command || is_secret_header(name->get<std::string>()));
  Json out = Json::object();
  for (const auto& [key, member] : value.items()) {
    if ((key == "value" && named_secret) || is_secret_header(key)) {
      out[key] = "***";
    } else {
      out[key] = redacted(member, cookie_command);
    }
  }
  return out;
}

// One error record, read once.
struct Record {
  std::string error;
  std::string type;
  Json method;
  Json args;  // redacted

  common::Value arg(const char* name) const {
    const auto it = args.is_object() ? args.find(name) : args.end();
    // A record that lacks the parameter shows None rather than hiding the real
    // failure behind a lookup error.
    return it != args.end() ? common::Value(*it) : common::Value();
  }
};

// The rules on the whole error text, in order; the first that matches decides.
struct TextRule {
  std::string_view error;
  void (*raise)(const Record&, const Texts&);
};

// An error with its default text.
template <class E>
void plain(const Record&, const Texts&) {
  throw E();
}

const std::array<TextRule, 18> kTextRules = {{
    {"Cannot find context with specified id", &plain<ContextLostError>},
    {"Inspected target navigated or closed", &plain<ContextLostError>},
    {"No frame with given id found", &plain<ContextLostError>},
    {"Could not find node with given id", &plain<ElementLostError>},
    {"Could not find object with given id", &plain<ElementLostError>},
    {"No node with given id found", &plain<ElementLostError>},
    {"Node with given id does not belong to the document", &plain<ElementLostError>},
    {"No node found for given backend id", &plain<ElementLostError>},
    {"connection disconnected", &plain<PageDisconnectedError>},
    {"No target with given id found", &plain<PageDisconnectedError>},
    {"alert exists.", &plain<AlertExistsError>},
    {"Node does not have a layout object", &plain<NoRectError>},
    {"Could not compute box model.", &plain<NoRectError>},
    {"Cannot navigate to invalid URL",
     [](const Record& r, const Texts& t) {
       throw IncorrectURLError({t.get(txt::INVALID_URL)}, {{"url", r.arg("url")}});
     }},
    {"Frame corresponds to an opaque origin and its storage key cannot be serialized",
     &plain<StorageError>},
    {"Sanitizing cookie failed",
     [](const Record& r, const Texts&) {
       throw CookieFormatError({}, {{"cookies", common::Value(r.args)}});
     }},
    {"Invalid header name",
     [](const Record& r, const Texts& t) {
       throw std::invalid_argument(
           t.join({t.get(txt::INVALID_HEADER_NAME)}, {{"headers", r.arg("headers")}}));
     }},
    {"Given expression does not evaluate to a function",
     [](const Record& r, const Texts& t) {
       throw JavaScriptError({t.get(txt::NOT_A_FUNCTION)}, {{"JS", r.arg("functionDeclaration")}});
     }},
}};

[[noreturn]] void throw_mapped(const Json& result, std::string_view browser_version, bool user) {
  const Texts& t = Settings::_lang();
  const Json method = result.contains("method") ? result["method"] : Json();
  const bool cookie_command =
      method.is_string() && method.get<std::string>().find("Cookie") != std::string::npos;
  const Json args = result.contains("args") ? redacted(result["args"], cookie_command) : Json();
  const Record r{text_member(result, "error"), text_member(result, "type"), method, args};

  for (const TextRule& rule : kTextRules) {
    if (r.error == rule.error) {
      rule.raise(r, t);
    }
  }
  if (r.error.ends_with("' wasn't found")) {
    throw std::runtime_error(t.join({t.get(txt::METHOD_NOT_FOUND)},
                                    {{"BROWSER_VER", browser_version}, {"METHOD", method}}));
  }
  if (r.type == "timeout") {
    throw common::TimeoutError(
        t.join({t.get(txt::NO_RESPONSE)}, {{"INFO", r.error}, {"METHOD", method}, {"ARGS", args}}));
  }
  const std::string feedback = t.get(txt::FEEDBACK);
  if (r.type == "call_method_error" && !user) {
    throw CDPError({t.get(txt::UNKNOWN_ERR)},
                   {{"INFO", r.error}, {"METHOD", method}, {"ARGS", args}, {"TIP", feedback}});
  }
  Json whole = result;
  if (whole.is_object() && whole.contains("args")) whole["args"] = args;
  throw std::runtime_error(
      t.join({t.get(txt::UNKNOWN_ERR)}, {{"INFO", common::Value(whole)}, {"TIP", feedback}}));
}

}  // namespace

void raise_error(const Json& result, std::string_view browser_version, const Ignore& ignore,
                 bool user) {
  try {
    throw_mapped(result, browser_version, user);
  } catch (const BaseError& error) {
    if (ignore && ignore(error)) return;
    throw;
  }
}

}  // namespace automation
