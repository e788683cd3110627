/*
 * Stands in for an element that a lookup didn't find. `make` copies the page's not-found policy
 * into the placeholder; from then on each read or navigation step consults that copy, and either
 * answers from the configured value or goes to `raise`. A later change of the page's policy
 * therefore doesn't reach a placeholder already made. `self` wraps the same object in a new
 * not-found result, which is how a chain of navigation steps keeps the first failed call's method
 * and arguments.
 */
#include "automation/elements/none_element.h"

#include "automation/errors.h"
#include "automation/functions/settings.h"

namespace automation {

namespace {

// The text form of an argument value: texts without quotes.
std::string plain(const common::Value& v) { return v.is_text() ? v.as_text() : common::str(v); }

}  // namespace

std::shared_ptr<NoneElement> NoneElement::make(const std::shared_ptr<BasePage>& page,
                                               std::string method, common::Value args) {
  // Tested before the object is built, so the error carries `args` as given, a none included. An
  // empty method never raises here, whatever the setting.
  if (!method.empty() && Settings::raise_when_ele_not_found()) {
    throw ElementNotFoundError({}, {{"METHOD", method}, {"ARGS", args}});
  }
  std::shared_ptr<NoneElement> e(new NoneElement());
  // Without a page `return_value_` stays false, and the reads and navigation steps below raise.
  if (page) {
    e->return_value_ = page->_none_ele_return_value();
    e->value_ = page->_none_ele_value();
  }
  e->method = std::move(method);
  e->args = args.is_none() ? common::Value::dict() : std::move(args);
  e->type_ = "NoneElement";
  return e;
}

Found NoneElement::found(const std::shared_ptr<BasePage>& page, std::string method,
                         common::Value args) {
  return make(page, std::move(method), std::move(args))->self();
}

// `shared_from_this` needs an object already held by a shared_ptr, which `make` sees to.
Found NoneElement::self() {
  Found f = Found::not_found(shared_from_this());
  f.set_call(method, args);
  return f;
}

void NoneElement::raise() const {
  // An empty method is reported as a none value, not as an empty text.
  throw ElementNotFoundError(
      {}, {{"METHOD", method.empty() ? common::Value() : method}, {"ARGS", args}});
}

std::string NoneElement::to_string() const {
  std::string out = "<NoneElement method=" + (method.empty() ? std::string("None") : method) + ", ";
  bool first = true;
  // `_set_call` may have stored something other than a mapping, which has no entries to list; it
  // is then left out of the text.
  if (args.is_dict()) {
    for (const auto& [key, value] : args.entries()) {
      if (!first) out += ", ";
      first = false;
      out += plain(key) + "=" + plain(value);
    }
  }
  return out + ">";
}

std::optional<std::string> NoneElement::value_text() const {
  if (!return_value_) raise();
  // A null value means "no value": the optional reads pass it on as nullopt, while those that
  // return a plain string turn it into an empty text.
  if (value_.is_null()) return std::nullopt;
  if (value_.is_string()) return value_.get<std::string>();
  return common::str(common::Value(value_));
}

Found NoneElement::ele(const Locator&, int, std::optional<double>) {
  if (!return_value_) raise();
  return self();
}

Found NoneElement::s_ele(const Locator&, int, std::optional<double>) {
  if (!return_value_) raise();
  return self();
}

Found NoneElement::_relative(Relative, const LocOrInt&, int, std::optional<double>, bool) {
  if (!return_value_) raise();
  return self();
}

FoundList NoneElement::_relatives(Relatives, const Locator&, std::optional<double>, bool) {
  raise();
}

std::string NoneElement::tag() { return value_text().value_or(""); }
std::string NoneElement::html() { return value_text().value_or(""); }
std::string NoneElement::inner_html() { return value_text().value_or(""); }
std::optional<std::string> NoneElement::text() { return value_text(); }
std::optional<std::string> NoneElement::raw_text() { return value_text(); }
std::optional<std::string> NoneElement::attr(std::string_view) { return value_text(); }
std::optional<std::string> NoneElement::link() { return value_text(); }
std::string NoneElement::css_path() { return value_text().value_or(""); }
std::string NoneElement::xpath() { return value_text().value_or(""); }
std::string NoneElement::_get_ele_path(bool) { return value_text().value_or(""); }

common::Value NoneElement::attrs() {
  if (!return_value_) raise();
  // The configured value is handed over whole, not turned into text as in `value_text`.
  return common::Value(value_);
}

FoundList NoneElement::comments() {
  if (!return_value_) raise();
  FoundList list;
  // Only an array supplies items; a forgiving placeholder with another kind of value gives an
  // empty list.
  if (value_.is_array()) {
    for (const auto& item : value_) list.push_back(Found::text(common::str(common::Value(item))));
  }
  return list;
}

std::vector<std::string> NoneElement::_texts(bool) {
  if (!return_value_) raise();
  std::vector<std::string> out;
  if (value_.is_array()) {
    for (const auto& item : value_) out.push_back(plain(common::Value(item)));
  }
  return out;
}

double NoneElement::timeout() const { raise(); }
FoundList NoneElement::eles(const Locator&, std::optional<double>) { raise(); }
FoundList NoneElement::s_eles(const Locator&, std::optional<double>) { raise(); }
int NoneElement::child_count() { raise(); }
Lookup NoneElement::_ele(const Locator&, const LookupArgs&) { raise(); }
Lookup NoneElement::_find_elements(const Locator&, double, std::optional<int>, bool,
                                   std::optional<bool>) {
  raise();
}

Found NoneElement::_make_placeholder(std::string m, common::Value a) {
  // The new placeholder gets no page, so it isn't forgiving even when this one is, and `make` may
  // raise at once under the global setting.
  return make(nullptr, std::move(m), std::move(a))->self();
}

void NoneElement::_set_call(const std::string& m, const common::Value& a) {
  // Changes this object only: results that `self` makes afterwards carry the new call.
  method = m;
  args = a;
}

}  // namespace automation
