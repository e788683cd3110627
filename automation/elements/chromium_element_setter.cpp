#include "automation/elements/chromium_element_setter.h"

#include <stdexcept>
#include <string>

#include "automation/elements/chromium_element.h"
#include "automation/errors.h"
#include "automation/functions/settings.h"
#include "automation/functions/texts.h"
#include "automation/functions/texts_keys.h"
#include "common/json.h"

namespace automation {

namespace {

bool identifier_start(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '$';
}

bool identifier_part(char c) { return identifier_start(c) || (c >= '0' && c <= '9'); }

std::string literal(std::string_view text) { return Json(std::string(text)).dump(); }

}  // namespace

bool is_member_path(std::string_view name) {
  bool at_start = true;
  for (const char c : name) {
    if (at_start) {
      if (!identifier_start(c)) return false;
      at_start = false;
    } else if (c == '.') {
      at_start = true;
    } else if (!identifier_part(c)) {
      return false;
    }
  }
  return !at_start;
}

void ChromiumElementSetter::attr(std::string_view name, const common::Value& value) {
  const Json args = {{"name", std::string(name)}, {"value", common::str(value)}};
  // The browser sets the attribute of a node of a frame's document that is
  // gone without a word.
  _ele._refuse_gone_document();
  auto send = [&] {
    Json with_node = args;
    with_node["nodeId"] = _ele._node_id();
    _ele._owner_cdp("DOM.setAttributeValue", std::move(with_node));
  };
  try {
    send();
  } catch (const ElementLostError&) {
    // The document was rebuilt: the same node under new ids, once.
    _ele._refresh_id();
    send();
  }
}

void ChromiumElementSetter::property(std::string_view name, std::string_view value) {
  // The name is script text: anything but a member path could run a script
  // of its own.
  if (!is_member_path(name))
    throw JavaScriptError({}, {{"JS", std::string(name)}, {"INFO", "not a member path"}});
  _ele._run_js("this." + std::string(name) + "=" + literal(value) + ";");
}

void ChromiumElementSetter::style(std::string_view name, const common::Value& value) {
  auto failed = [&] {
    const Texts& t = Settings::_lang();
    return std::runtime_error(
        t.join({t.get(txt::SET_FAILED_), std::string(name)}, {{"VALUE", value}}));
  };
  if (!is_member_path(name)) throw failed();
  try {
    _ele._run_js("this.style." + std::string(name) + "=" + literal(common::str(value)) + ";");
  } catch (const JavaScriptError&) {
    throw failed();
  }
}

}  // namespace automation
