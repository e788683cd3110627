#include "automation/base/base.h"

#include <cstdio>
#include <system_error>

#include "automation/base/timeout.h"
#include "automation/errors.h"
#include "automation/functions/settings.h"

namespace automation {

namespace fs = std::filesystem;

// ---- Locator, Found --------------------------------------------------------

Locator::Locator(std::shared_ptr<BaseParser> object)
    : value_(std::move(object)), object_type_(this->object() ? this->object()->_type() : "") {}

Found Found::element(std::shared_ptr<BaseParser> object) {
  Found f;
  f.kind_ = Kind::element;
  f.object_ = std::move(object);
  return f;
}

Found Found::text(std::string text) {
  Found f;
  f.kind_ = Kind::text;
  f.text_ = std::move(text);
  return f;
}

Found Found::number(double value) {
  Found f;
  f.kind_ = Kind::number;
  f.number_ = value;
  return f;
}

Found Found::boolean(bool value) {
  Found f;
  f.kind_ = Kind::boolean;
  f.boolean_ = value;
  return f;
}

Found Found::not_found(std::shared_ptr<BaseParser> placeholder) {
  Found f;
  f.object_ = std::move(placeholder);
  return f;
}

void Found::set_call(std::string method, common::Value args) {
  method_ = std::move(method);
  args_ = std::move(args);
}

Found::operator bool() const {
  switch (kind_) {
    case Kind::not_found:
      return false;
    case Kind::element:
      return object_ != nullptr;
    case Kind::text:
      return !text_.empty();
    case Kind::number:
      return number_ != 0;
    case Kind::boolean:
      return boolean_;
  }
  return false;
}

// ---- BaseParser --------------------------------------------------------------

Found BaseParser::ele(const Locator& locator, int index, std::optional<double> timeout) {
  Lookup r = _ele(locator, {.timeout = timeout, .index = index, .method = "ele()"});
  if (auto* one = std::get_if<Found>(&r)) return std::move(*one);
  auto& all = std::get<FoundList>(r);
  return all.empty() ? Found() : all.front();
}

FoundList BaseParser::eles(const Locator& locator, std::optional<double> timeout) {
  Lookup r = _ele(locator, {.timeout = timeout, .index = std::nullopt});
  if (auto* all = std::get_if<FoundList>(&r)) return std::move(*all);
  FoundList list(weak_from_this());
  if (auto& one = std::get<Found>(r)) list.push_back(std::move(one));
  return list;
}

Lookup BaseParser::_ele(const Locator&, const LookupArgs& args) {
  if (!args.index) return FoundList(weak_from_this());
  return Found();
}

Lookup BaseParser::_find_elements(const Locator&, double, std::optional<int> index, bool,
                                  std::optional<bool>) {
  if (!index) return FoundList(weak_from_this());
  return Found();
}

// ---- BasePage ------------------------------------------------------------------

namespace {

common::Value call_args(const Locator& locator, const std::optional<int>& index,
                        const std::optional<double>& timeout) {
  return common::Value::dict({{"locator", locator.to_value()},
                              {"index", index ? common::Value(*index) : common::Value()},
                              {"timeout", timeout ? seconds_value(*timeout) : common::Value()}});
}

[[noreturn]] void raise_not_found(const std::string& method, const common::Value& args) {
  throw ElementNotFoundError({}, {{"METHOD", method}, {"ARGS", args}});
}

bool lookup_is_true(const Lookup& r) {
  if (std::holds_alternative<FoundList>(r)) return true;  // a list, even empty
  return static_cast<bool>(std::get<Found>(r));
}

// Shared by the page-level and element-level lookups from the search on.
Lookup apply_policy(Lookup r, const Locator& locator, const LookupArgs& args, double timeout) {
  if (lookup_is_true(r)) return r;
  if (args.raise_err.value_or(Settings::raise_when_ele_not_found())) {
    raise_not_found(args.method, call_args(locator, args.index, timeout));
  }
  auto& one = std::get<Found>(r);
  if (one.is_not_found()) one.set_call(args.method, call_args(locator, args.index, timeout));
  return r;  // a false XPath value comes back unchanged
}

}  // namespace

BasePage::BasePage() { type_ = "BasePage"; }

std::optional<std::string> BasePage::title() {
  Lookup r = _ele("xpath://title", {.raise_err = false, .method = "title"});
  const auto* one = std::get_if<Found>(&r);
  if (!one || one->kind() != Found::Kind::element) return std::nullopt;
  if (auto e = std::dynamic_pointer_cast<BaseElement>(one->object())) return e->text();
  return std::nullopt;
}

std::optional<bool> BasePage::url_available() const {
  std::lock_guard lock(mutex_);
  return url_available_;
}

void BasePage::_set_url_available(std::optional<bool> value) {
  std::lock_guard lock(mutex_);
  url_available_ = value;
}

std::optional<std::string> BasePage::download_path() const {
  std::lock_guard lock(mutex_);
  return download_path_;
}

void BasePage::_set_download_path(std::optional<std::string> path) {
  std::lock_guard lock(mutex_);
  download_path_ = std::move(path);
}

std::optional<std::string> BasePage::_url() const {
  std::lock_guard lock(mutex_);
  return url_;
}

Json BasePage::_none_ele_value() const {
  std::lock_guard lock(mutex_);
  return none_ele_value_;
}

void BasePage::_set_none_ele_policy(bool return_value, Json value) {
  std::lock_guard lock(mutex_);
  none_ele_return_value_ = return_value;
  none_ele_value_ = std::move(value);
}

ConnectPlan BasePage::_before_connect(const UrlArg& url, std::optional<int> retry,
                                      std::optional<double> interval) {
  ConnectPlan plan;
  std::string address = url.text();
  // A scheme written with a colon and two backslashes is never a file; a
  // drive path with one backslash may be.
  bool try_file = url.is_path() || (address.find("://") == std::string::npos &&
                                    address.find(":\\\\") == std::string::npos);
  if (try_file && !address.empty()) {
    // Any text reaches here (long data, odd characters): ask without throwing.
    std::error_code ec;
    fs::path path(address);
    if (fs::exists(path, ec) && !ec) {
      fs::path absolute = fs::absolute(path, ec);
      if (!ec) {
        address = absolute.string();
        plan.is_file = true;
      }
    }
  }
  {
    std::lock_guard lock(mutex_);
    url_ = plan.is_file ? address : quote_url(address);
  }
  plan.retry = retry.value_or(retry_times.load());
  plan.interval = interval.value_or(retry_interval.load());
  return plan;
}

Lookup BasePage::_ele(const Locator& locator, const LookupArgs& args) {
  if (locator.empty()) raise_not_found(args.method, call_args(locator, args.index, args.timeout));
  double timeout = args.timeout.value_or(this->timeout());
  Lookup r = _find_elements(locator, timeout, args.index, false, args.raise_err);
  return apply_policy(std::move(r), locator, args, timeout);
}

namespace {

// `text` with every byte that is neither an ASCII letter or digit nor one of
// `safe` written as %XX.
std::string percent_encode(std::string_view text, std::string_view safe) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      safe.find(static_cast<char>(c)) != std::string_view::npos;
    if (keep) {
      out += static_cast<char>(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

}  // namespace

std::string quote_url(std::string_view url) {
  return percent_encode(url, "-_.~!*'\"();:@&=+$,/\\?#[]%");
}

std::string file_url(const fs::path& absolute_path) {
  const std::string path = absolute_path.generic_string();
  // "C:/x" becomes file:///C:/x
  const std::string root = path.empty() || path.front() != '/' ? "file:///" : "file://";
  return root + percent_encode(path, "-_.~/:");
}

// ---- BaseElement -----------------------------------------------------------------

BaseElement::BaseElement(std::shared_ptr<BasePage> owner) : owner_(std::move(owner)) {
  type_ = "BaseElement";
}

double BaseElement::timeout() const { return owner_ ? owner_->timeout() : 10.0; }

Lookup BaseElement::_ele(const Locator& locator, const LookupArgs& args) {
  if (locator.is_object()) return Found::element(locator.object());
  double timeout = args.timeout.value_or(this->timeout());
  Lookup r = _find_elements(locator, timeout, args.index, args.relative, args.raise_err);
  return apply_policy(std::move(r), locator, args, timeout);
}

}  // namespace automation
