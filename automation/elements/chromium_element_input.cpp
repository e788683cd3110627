// Form input on the browser element (typing, clearing, focus, checkboxes,
// file inputs) and its pointer gestures, which act on the owner tab's key
// input and action chain.
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "automation/elements/chromium_element.h"
#include "automation/elements/none_element.h"
#include "automation/errors.h"
#include "automation/functions/settings.h"
#include "automation/functions/texts.h"
#include "automation/functions/texts_keys.h"
#include "automation/units/actions.h"
#include "automation/units/element_host.h"
#include "automation/units/keys.h"
#include "common/errors.h"

namespace automation {

namespace {

constexpr const char* kChangeScript =
    R"(this.dispatchEvent(new Event("change", {bubbles: true}));)";

// A label's value is nothing: what is typed into a label goes to its control,
// by script as by keys. A label without one keeps the value set on itself.
constexpr const char* kLabelValueScript =
    R"(const field = this.control || this;
    field.value = arguments[0];
    field.dispatchEvent(new Event("change", {bubbles: true}));)";

// Where the keys go holds the element: the tree's active element is the
// element or lies inside it (a node of its light tree, or, the active element
// of a tree being its shadow host or frame element then, of its shadow root
// or its frame's document); or the element is editable content inside the
// active editing host, which takes the keys for all of its content; or the
// element is a label and the active element is its control, or inside it.
constexpr const char* kHoldsFocus = R"(const active = this.getRootNode().activeElement;
    if (!active) return false;
    if (active === this || this.contains(active)) return true;
    if (active.isContentEditable && active.contains(this)) return this.isContentEditable;
    const control = this.localName === 'label' ? this.control : null;
    return !!control && (active === control || control.contains(active));)";

// Typed as keys by the action chain, never inserted as text.
bool is_editing_key(std::string_view text) {
  return text == Keys::BACKSPACE || text == Keys::DELETE || text == Keys::END ||
         text == Keys::HOME || text == Keys::LEFT || text == Keys::UP || text == Keys::RIGHT ||
         text == Keys::DOWN;
}

// Typed without emptying the element first: they submit what is there.
bool is_submit_value(std::string_view text) {
  return text == "\n" || text == Keys::ENTER || text == Keys::RETURN;
}

}  // namespace

// ---- the values of input -----------------------------------------------------------

InputVals::InputVals(const std::vector<std::string>& items)
    : kind_(Kind::sequence), keys_(std::vector<KeyItem>(items.begin(), items.end())) {}

std::string InputVals::str() const {
  if (!keys_.is_sequence()) return keys_.text();
  std::string out;
  for (const auto& item : keys_.items()) out += item.text();
  return out;
}

DragTarget::DragTarget(const Found& found) : ele_(found.as<ChromiumElement>()) {
  if (ele_ && found.is_element()) return;
  ele_.reset();
  refused_ = true;
  if (auto placeholder = found.as<NoneElement>()) {
    given_ = placeholder->to_string();
  } else if (found.is_not_found()) {
    given_ = "None";
  } else if (found.kind() == Found::Kind::number) {
    given_ = found.as_number();
  } else if (found.kind() == Found::Kind::boolean) {
    given_ = found.as_bool();
  } else if (found.object()) {
    given_ = found.object()->_type();
  } else {
    given_ = found.as_text();
  }
}

// ---- typing ------------------------------------------------------------------------

std::shared_ptr<ChromiumElement> ChromiumElement::input(const InputVals& vals, bool clear,
                                                        bool by_js) {
  auto self = std::static_pointer_cast<ChromiumElement>(shared_from_this());
  if (tag() == "input" && attr("type") == "file") return _set_file_input(vals);

  if (by_js) {
    if (clear) this->clear(true);
    if (tag() == "label") {
      _world_js(kLabelValueScript, {vals.str()});
      return self;
    }
    set().property("value", vals.str());
    _world_js(kChangeScript);
    return self;
  }

  wait().clickable(false, 0.5);
  // Focus and keys are one sequence: typed from two threads into two fields
  // of one tab, each text lands in its own field.
  auto sequence = _host()._input_lock();
  const bool is_text = vals.kind() == InputVals::Kind::text;
  if (clear && !(is_text && is_submit_value(vals.keys().text()))) {
    this->clear(false);
  } else {
    _input_focus();
  }
  if (is_text && !is_editing_key(vals.keys().text())) {
    input_text_or_keys(target_, vals.keys());
  } else {
    _host().actions().type(vals.keys());
  }
  return self;
}

std::shared_ptr<ChromiumElement> ChromiumElement::clear(bool by_js) {
  auto self = std::static_pointer_cast<ChromiumElement>(shared_from_this());
#if defined(__APPLE__)
  // Select-all there is a menu command that key events sent to the page do
  // not reach, so the keys would leave the text in place.
  by_js = true;
#endif
  if (by_js) {
    if (tag() == "label") {
      _world_js(kLabelValueScript, {std::string()});
      return self;
    }
    _world_js("this.value='';");
    _world_js(kChangeScript);
    return self;
  }
  auto sequence = _host()._input_lock();
  _input_focus();
  input({Keys::CTRL_A, Keys::DEL}, false);
  return self;
}

std::shared_ptr<ChromiumElement> ChromiumElement::focus() {
  // The browser focuses a node of a document that is gone, and so does the
  // node's own focus(), without a word: no focus is given there. A dialog
  // the library answers holds the question up, and is waited out.
  if (_world_read("return !!(this.ownerDocument || this).defaultView;").value() != Json(true)) {
    throw ElementLostError();
  }
  try {
    _owner_cdp("DOM.focus", {{"backendNodeId", _backend_id()}});
  } catch (const std::exception&) {
    // The user asked for focus: the page's own focus() runs, as the page
    // itself would call it.
    _run_js("this.focus();");
  }
  return std::static_pointer_cast<ChromiumElement>(shared_from_this());
}

void ChromiumElement::_input_focus() {
  try {
    _owner_cdp("DOM.focus", {{"backendNodeId", _backend_id()}});
  } catch (const std::exception&) {
    click().left(std::nullopt);
  }
  // Keys go wherever the focus is. An element that did not take it
  // (disabled, not displayed, not focusable) would have them typed into the
  // field focused before, or lost, so none is sent.
  // A dialog that opened meanwhile holds the answer up: it is waited out, not
  // taken for a focus refused.
  if (!common::truthy(_world_read(kHoldsFocus).to_json())) {
    throw ElementNotFocusableError(
        {"The element does not take the keyboard focus, so no key was sent to it: {}",
         to_string()});
  }
}

std::shared_ptr<ChromiumElement> ChromiumElement::check(bool uncheck, bool by_js) {
  auto self = std::static_pointer_cast<ChromiumElement>(shared_from_this());
  const bool checked = common::truthy(states().is_checked());
  if (checked != uncheck) return self;
  if (by_js) {
    _world_js(uncheck ? "this.checked=false" : "this.checked=true");
    _world_js(kChangeScript);
  } else {
    click().left();
  }
  return self;
}

std::shared_ptr<ChromiumElement> ChromiumElement::_set_file_input(const InputVals& files) {
  std::vector<std::string> paths;
  if (files.keys().is_sequence()) {
    for (const auto& item : files.keys().items()) paths.push_back(item.text());
  } else {
    const std::string& text = files.keys().text();
    std::size_t start = 0;
    while (true) {
      std::size_t end = text.find('\n', start);
      paths.push_back(text.substr(start, end == std::string::npos ? end : end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  Json list = Json::array();
  for (const auto& path : paths) {
    const std::filesystem::path file = std::filesystem::absolute(std::filesystem::path(path));
    // The input takes any name and would hold one that names no file.
    std::error_code error;
    if (!std::filesystem::exists(file, error)) {
      throw common::file_not_found("no file to upload at " + file.string(), file);
    }
    list.push_back(file.string());
  }
  _owner_cdp("DOM.setFileInputFiles",
             {{"files", std::move(list)}, {"backendNodeId", _backend_id()}});
  return std::static_pointer_cast<ChromiumElement>(shared_from_this());
}

// ---- pointer gestures --------------------------------------------------------------

std::shared_ptr<ChromiumElement> ChromiumElement::hover(std::optional<double> offset_x,
                                                        std::optional<double> offset_y) {
  auto self = std::static_pointer_cast<ChromiumElement>(shared_from_this());
  _host().actions().move_to(self, offset_x, offset_y, 0.1);
  return self;
}

std::shared_ptr<ChromiumElement> ChromiumElement::drag(double offset_x, double offset_y,
                                                       double duration) {
  Point mid = rect().midpoint();
  return drag_to(Point{mid.x + offset_x, mid.y + offset_y}, duration);
}

std::shared_ptr<ChromiumElement> ChromiumElement::drag_to(const DragTarget& ele_or_loc,
                                                          double duration) {
  auto self = std::static_pointer_cast<ChromiumElement>(shared_from_this());
  if (ele_or_loc.refused()) {
    const Texts& t = Settings::_lang();
    throw std::invalid_argument(
        t.join({t.get(txt::INCORRECT_TYPE_), "ele_or_loc"},
               {{"ALLOW_TYPE", t.get(txt::ELE_LOC_FORMAT)}, {"CURR_VAL", ele_or_loc.given()}}));
  }
  Point target;
  if (ele_or_loc.element()) {
    target = ele_or_loc.element()->rect().midpoint();
  } else {
    const auto& xy = ele_or_loc.point();
    if (xy.size() < 2) throw std::out_of_range("a point needs two numbers, x and y");
    target = {xy[0], xy[1]};
  }
  Actions& chain = _host().actions();
  chain.hold(self);
  try {
    chain.move_to(std::vector<double>{target.x, target.y}, std::nullopt, std::nullopt, duration);
  } catch (...) {
    // Left pressed, the button would drag whatever the next move meets.
    try {
      chain.release();
    } catch (...) {
    }
    throw;
  }
  chain.release();
  return self;
}

}  // namespace automation
