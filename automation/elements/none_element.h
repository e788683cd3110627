// The placeholder every lookup gives back when it finds nothing and its caller
// asked for no error: false in a truth test, carrying the failed call's
// method name and arguments.
//
//   Found f = element->child("tag:none");   // a placeholder inside `f`
//   if (!f) std::cout << f.as<NoneElement>()->to_string();
//
// Its page's not-found policy is copied when it is made. Forgiving (the
// page's `_none_ele_return_value()` on): navigation (`ele`, `s_ele`,
// `parent`, `child`, `next`, `prev`, `before`, `after`) gives the placeholder
// itself and value reads (`tag`, `html`, `inner_html`, `text`, `raw_text`,
// `attrs`, `attr`, `link`, `css_path`, `xpath`, `comments`, `texts`) give the
// page's `_none_ele_value()` converted to the read's result (none: empty
// text or none; a text as it is; other values in their text form). Every
// other operation, and every operation when not forgiving, raises
// ElementNotFoundError with the details METHOD and ARGS.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "automation/base/base.h"
#include "common/json.h"
#include "common/value.h"

namespace automation {

class NoneElement final : public CorvaneElement {
 public:
  // `page`: whose not-found policy applies (none: not forgiving). With a
  // non-empty `method` and `Settings::raise_when_ele_not_found()` on, raises
  // ElementNotFoundError (METHOD = method, ARGS = args as given) instead.
  // `args` none becomes an empty mapping.
  static std::shared_ptr<NoneElement> make(const std::shared_ptr<BasePage>& page = nullptr,
                                           std::string method = {},
                                           common::Value args = common::Value());
  // The same placeholder inside a not-found result carrying its call.
  static Found found(const std::shared_ptr<BasePage>& page = nullptr, std::string method = {},
                     common::Value args = common::Value());

  // The failed lookup; written by the lookup that returns the placeholder.
  // Plain fields: a placeholder is used on one thread, like the lookup result
  // it sits in.
  std::string method;
  common::Value args = common::Value::dict();

  bool _none_ele_return_value() const { return return_value_; }
  const Json& _none_ele_value() const { return value_; }

  explicit operator bool() const { return false; }
  // "<NoneElement method=ele(), locator=//div, index=1, timeout=10>".
  std::string to_string() const;

  // Navigation: the placeholder, or raise.
  Found ele(const Locator& locator, int index = 1,
            std::optional<double> timeout = std::nullopt) override;
  Found s_ele(const Locator& locator = {}, int index = 1,
              std::optional<double> timeout = std::nullopt) override;
  // Value reads: the configured value, or raise.
  std::string tag() override;
  std::string html() override;
  std::string inner_html() override;
  std::optional<std::string> text() override;
  std::optional<std::string> raw_text() override;
  common::Value attrs() override;
  std::optional<std::string> attr(std::string_view name) override;
  std::optional<std::string> link() override;
  std::string css_path() override;
  std::string xpath() override;
  FoundList comments() override;
  std::string _get_ele_path(bool xpath = true) override;
  // Everything else raises.
  double timeout() const override;
  FoundList eles(const Locator& locator, std::optional<double> timeout = std::nullopt) override;
  FoundList s_eles(const Locator& locator, std::optional<double> timeout = std::nullopt) override;
  int child_count() override;
  Lookup _ele(const Locator& locator, const LookupArgs& args) override;
  Lookup _find_elements(const Locator& locator, double timeout, std::optional<int> index = 1,
                        bool relative = false,
                        std::optional<bool> raise_err = std::nullopt) override;

  Found _make_placeholder(std::string method, common::Value args) override;
  void _set_call(const std::string& method, const common::Value& args) override;
  void _refuse_as_locator() const override { raise(); }

 protected:
  Found _relative(Relative op, const LocOrInt& locator, int index, std::optional<double> timeout,
                  bool ele_only) override;
  FoundList _relatives(Relatives op, const Locator& locator, std::optional<double> timeout,
                       bool ele_only) override;
  std::vector<std::string> _texts(bool text_node_only) override;

 private:
  NoneElement() = default;
  [[noreturn]] void raise() const;
  Found self();
  // The configured value as a text result; raises when not forgiving.
  std::optional<std::string> value_text() const;

  bool return_value_ = false;
  Json value_;
};

}  // namespace automation
