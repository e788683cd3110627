// The roots of everything that holds elements: the lookup interface shared by
// pages and elements, the page base, the element bases, and the result types
// that every lookup returns.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "automation/functions/locator.h"
#include "common/json.h"
#include "common/value.h"

namespace automation {

class BaseParser;
class BasePage;

// The result of a lookup for one match: an element object, the text of a text
// or comment node, a number, text or truth value of an XPath value expression,
// or "not found". A not-found result carries the failed call's method name and
// arguments, and the placeholder object (`NoneElement`) when its kind exists;
// it is false in every truth test.
class Found {
 public:
  enum class Kind { not_found, element, text, number, boolean };

  Found() = default;  // not found, no method yet
  static Found element(std::shared_ptr<BaseParser> object);
  static Found text(std::string text);
  static Found number(double value);
  static Found boolean(bool value);
  static Found not_found(std::shared_ptr<BaseParser> placeholder = nullptr);

  Kind kind() const { return kind_; }
  bool is_not_found() const { return kind_ == Kind::not_found; }
  // The element object (null unless Kind::element, or the placeholder when
  // not found and one exists).
  const std::shared_ptr<BaseParser>& object() const { return object_; }
  const std::string& as_text() const { return text_; }
  double as_number() const { return number_; }
  bool as_bool() const { return boolean_; }

  // The failed call, filled in by the lookup that returns it.
  const std::string& method() const { return method_; }
  const common::Value& args() const { return args_; }
  void set_call(std::string method, common::Value args);

  // Element: true; not found: false; values: their truth (0, "" and false
  // are false).
  explicit operator bool() const;

 private:
  Kind kind_ = Kind::not_found;
  std::shared_ptr<BaseParser> object_;
  std::string text_;
  double number_ = 0;
  bool boolean_ = false;
  std::string method_;
  common::Value args_ = common::Value::dict();
};

// The result of a lookup for all matches, in document order, with the object
// it was made for. Never raises for being empty.
class FoundList : public std::vector<Found> {
 public:
  FoundList() = default;
  explicit FoundList(std::weak_ptr<BaseParser> owner, std::vector<Found> items = {})
      : std::vector<Found>(std::move(items)), owner_(std::move(owner)) {}
  std::shared_ptr<BaseParser> owner() const { return owner_.lock(); }

 private:
  std::weak_ptr<BaseParser> owner_;
};

// `_ele` answers one match when an index is given, all matches otherwise.
using Lookup = std::variant<Found, FoundList>;

// Arguments of the page-level and element-level `_ele`.
struct LookupArgs {
  std::optional<double> timeout{};  // empty: the object's `timeout()`
  std::optional<int> index = 1;     // 1-based, negative from the end; empty: all matches
  std::optional<bool> raise_err{};  // empty: `Settings::raise_when_ele_not_found()`
  std::string method{};             // the caller's name, for errors and placeholders
  bool relative = false;            // element lookups only
};

// Everything that contains elements: pages, tabs, frames and element kinds.
// Lookups end in the kind's `_ele`, which applies the time-out default and the
// not-found policy and calls the kind's search `_find_elements`.
class BaseParser : public std::enable_shared_from_this<BaseParser> {
 public:
  virtual ~BaseParser() = default;
  BaseParser(const BaseParser&) = delete;
  BaseParser& operator=(const BaseParser&) = delete;

  // The kind text ("BasePage", "ChromiumTab", "SessionElement", ...), set
  // while the object is made.
  const std::string& _type() const { return type_; }
  // The kind's default lookup time-out in seconds.
  virtual double timeout() const = 0;

  Found operator()(const Locator& locator, int index = 1,
                   std::optional<double> timeout = std::nullopt) {
    return ele(locator, index, timeout);
  }
  virtual Found ele(const Locator& locator, int index = 1,
                    std::optional<double> timeout = std::nullopt);
  virtual FoundList eles(const Locator& locator, std::optional<double> timeout = std::nullopt);

  // Empty defaults; the kinds supply their own.
  virtual std::string html() { return {}; }
  virtual Found s_ele(const Locator& /*locator*/ = {}, int /*index*/ = 1,
                      std::optional<double> /*timeout*/ = std::nullopt) {
    return {};
  }
  virtual FoundList s_eles(const Locator& /*locator*/,
                           std::optional<double> /*timeout*/ = std::nullopt) {
    return {};
  }
  virtual Lookup _ele(const Locator& locator, const LookupArgs& args);
  virtual Lookup _find_elements(const Locator& locator, double timeout,
                                std::optional<int> index = 1, bool relative = false,
                                std::optional<bool> raise_err = std::nullopt);

 protected:
  BaseParser() = default;
  std::string type_;
};

// What `BasePage::_before_connect` hands to navigation.
struct ConnectPlan {
  int retry = 0;
  double interval = 0;
  bool is_file = false;
};

// What navigation is given: an address text (tried as a local file when it
// has no "://"), or a path to a local file.
class UrlArg {
 public:
  UrlArg(const char* text) : text_(text) {}
  UrlArg(std::string text) : text_(std::move(text)) {}
  UrlArg(std::string_view text) : text_(text) {}
  UrlArg(std::filesystem::path path) : text_(path.string()), is_path_(true) {}

  const std::string& text() const { return text_; }
  bool is_path() const { return is_path_; }

 private:
  std::string text_;
  bool is_path_ = false;
};

// The base of every page kind (browser tabs, frames and the HTTP page): the
// state of the last navigation, retry defaults, the download folder and the
// not-found policy that placeholders of this page copy. A virtual base of the
// page kinds, so that the dual-mode kinds hold one.
class BasePage : public BaseParser {
 public:
  // Retries of a navigation when the caller gives none, and the pause between
  // attempts in seconds. The page kinds overwrite them from their browser.
  std::atomic<int> retry_times{3};
  std::atomic<double> retry_interval{2};

  // The text of the page's title element, or empty.
  virtual std::optional<std::string> title();
  std::optional<bool> url_available() const;
  virtual std::optional<std::string> download_path() const;
  virtual std::optional<std::string> url() { return std::nullopt; }
  // The current content parsed as JSON; empty when it is none.
  virtual std::optional<Json> json() { return std::nullopt; }
  virtual std::optional<std::string> user_agent() { return std::nullopt; }

  // The address `_before_connect` made of the last navigation's argument.
  std::optional<std::string> _url() const;

  // Gets the page ready to navigate to `url`: stores the address (a local
  // file's absolute path, else the percent-encoded text) and fills in the
  // retry defaults.
  ConnectPlan _before_connect(const UrlArg& url, std::optional<int> retry,
                              std::optional<double> interval);

  // The page-level lookup: refuses an empty locator, applies the page's
  // time-out and the not-found policy, fills in the placeholder's call.
  Lookup _ele(const Locator& locator, const LookupArgs& args) override;

  // Not-found policy copied by the placeholders of this page.
  bool _none_ele_return_value() const { return none_ele_return_value_; }
  Json _none_ele_value() const;
  void _set_none_ele_policy(bool return_value, Json value);

 protected:
  BasePage();
  void _set_url_available(std::optional<bool> value);
  void _set_download_path(std::optional<std::string> path);

 private:
  // Guards url_, url_available_, download_path_ and none_ele_value_.
  mutable std::mutex mutex_;
  std::optional<std::string> url_;
  std::optional<bool> url_available_;
  std::optional<std::string> download_path_;
  std::atomic<bool> none_ele_return_value_{false};
  Json none_ele_value_;
};

// The percent-encoding navigation applies to an address: ASCII letters and
// digits and "-_.~!*'\"();:@&=+$,/\\?#[]%" stay, every other byte becomes
// "%XX". Existing escapes therefore survive and encoding is idempotent.
std::string quote_url(std::string_view url);

// "file://" and the percent-encoded absolute path, as the browser opens a
// local file.
std::string file_url(const std::filesystem::path& absolute_path);

// The base of the element kinds: the page (tab, frame, HTTP page) it belongs
// to, the element-level lookup.
class BaseElement : public BaseParser {
 public:
  // The owner's base time-out; 10 without an owner.
  double timeout() const override;
  const std::shared_ptr<BasePage>& owner() const { return owner_; }
  // The element's formatted text; empty in the base.
  virtual std::optional<std::string> text() { return std::nullopt; }

  // The element-level lookup: an element object comes back unchanged; no
  // empty-locator check; `relative` is passed on.
  Lookup _ele(const Locator& locator, const LookupArgs& args) override;

 protected:
  explicit BaseElement(std::shared_ptr<BasePage> owner = nullptr);

  std::shared_ptr<BasePage> owner_;
};

// The element kinds with relative navigation (parent, children, siblings):
// the browser element and the static element.
class CorvaneElement : public BaseElement {
 protected:
  using BaseElement::BaseElement;
};

}  // namespace automation
