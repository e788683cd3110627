// The element of a live browser tab: the node's DevTools identities, its
// content read from the browser on every call, page scripts with the element
// as `this`, and `make_chromium_eles`, which turns the ids a search found
// into lookup results.
//
//   Found t = tab->ele("#t");
//   std::cout << t->text().value_or("");
//   auto e = t.as<ChromiumElement>();
//   e->run_js("this.dataset.seen = 1;");
//
// An element holds no content and no browser resource; two lookups of one
// node give two objects that compare equal by backend node id. The fields
// written after construction sit under the element's own lock, so several
// threads may share one element; its commands go through the owner's
// connection independently.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "automation/base/base.h"
#include "automation/base/page_script.h"
#include "automation/elements/chromium_element_setter.h"
#include "automation/functions/elements.h"
#include "common/json.h"

namespace automation {

class ChromiumElement;
using ChromiumElementsList = ElementsList<ChromiumElement>;

// The node identities given to the constructor; 0 or empty is "not given".
struct NodeIds {
  std::int64_t node_id = 0;
  std::string obj_id;
  std::int64_t backend_id = 0;
};

class ChromiumElement : public CorvaneElement, public ScriptObject {
 public:
  // `owner`: the tab (or frame) the node belongs to; it must run page
  // scripts (a ScriptTarget). Completes missing identities (two commands);
  // none with all three given. Throws ElementLostError when no id is given,
  // std::invalid_argument for an owner that runs no scripts, and what the
  // identity commands throw.
  static std::shared_ptr<ChromiumElement> make(std::shared_ptr<BasePage> owner, NodeIds ids,
                                               std::string tag = {});

  // Equal by backend node id; never equal to another kind.
  bool operator==(const BaseParser& other) const;

  std::int64_t _node_id() const;
  std::string _obj_id() const;
  std::int64_t _backend_id() const { return backend_id_; }
  ScriptArg::ObjectRef _script_ref() const override { return {_obj_id()}; }

  // The tag name; fetched once (lower-cased) unless an identity lookup
  // cached it as the browser reports it.
  std::string tag() override;
  // Renews the node id and the object id from the backend node id.
  void _refresh_id();

  // "<ChromiumElement tag name='value' ...>", nothing escaped.
  std::string to_string();
  std::string html() override;
  std::string inner_html() override;
  // The outer HTML parsed and read as the static element reads it.
  std::optional<std::string> text() override;
  std::optional<std::string> raw_text() override;
  std::optional<std::string> value();
  // In the browser's order; after a stale node id one refresh and retry; an
  // empty mapping for another DevTools error.
  common::Value attrs() override;
  // "href" and "src" absolute against `baseURI` ("href" not for
  // "javascript:" and "mailto:" links, empty or missing as it is); "text",
  // "innerText", "html", "outerHTML", "innerHTML" the element's readings.
  std::optional<std::string> attr(std::string_view name) override;
  // The DOM property at the dotted member path `name`; texts through
  // `format_html`; none for a missing member or any failure.
  JsResult property(std::string_view name);
  std::string style(std::string_view style, std::string_view pseudo_ele = {});
  std::shared_ptr<ChromiumElement> remove_attr(std::string_view name);
  std::string _get_ele_path(bool xpath = true) override;

  // Page scripts with the element as `this`; `timeout` empty: the owner's
  // script time-out. A forgotten node or context is ElementLostError.
  JsResult run_js(std::string_view script, const std::vector<ScriptArg>& args = {},
                  bool as_expr = false, std::optional<double> timeout = std::nullopt);
  JsResult _run_js(std::string_view script, const std::vector<ScriptArg>& args = {},
                   bool as_expr = false, std::optional<double> timeout = std::nullopt);
  // Sends the script and returns at once.
  void run_async_js(std::string_view script, const std::vector<ScriptArg>& args = {},
                    bool as_expr = false);

  // Static lookups in the owner document's HTML, from this node.
  Found s_ele(const Locator& locator = {}, int index = 1,
              std::optional<double> timeout = std::nullopt) override;
  FoundList s_eles(const Locator& locator, std::optional<double> timeout = std::nullopt) override;

  Found _make_placeholder(std::string method, common::Value args) override;

  // The setting unit, made on first use.
  ChromiumElementSetter& set();
  // A DevTools command through the owner's connection.
  Json _owner_cdp(std::string_view cmd, Json args = Json::object());

 private:
  ChromiumElement(std::shared_ptr<BasePage> owner, ScriptTarget& target);
  std::string _get_obj_id(std::int64_t node_id, std::int64_t backend_id);
  std::int64_t _get_node_id(const std::string& obj_id, std::int64_t backend_id);
  std::int64_t _get_backend_id(std::int64_t node_id);
  Json get_attributes();
  // The remote id of the owner document, cached; empty when none.
  std::string doc_id();
  Lookup static_lookup(const Locator& locator, std::optional<int> index, std::string method);

  ScriptTarget& target_;  // the owner, which the element keeps alive
  // Guards node_id_, obj_id_, tag_ and doc_id_.
  mutable std::mutex mutex_;
  std::int64_t node_id_ = 0;
  std::string obj_id_;
  std::int64_t backend_id_ = 0;  // fixed once made
  std::string tag_;
  std::optional<std::string> doc_id_;
  std::mutex set_mutex_;  // guards the first making of set_
  std::unique_ptr<ChromiumElementSetter> set_;
};

// What one found node gives.
struct NodeOutcome {
  enum class Kind { element, text, skipped, failed };
  Kind kind = Kind::failed;
  Found found;
};

// Turns ids into lookup results: one result (`index` given: the id at that
// 1-based position, negative from the end; with `ele_only` the first id that
// is an element), or all as a list (`index` empty; text and comment nodes
// left out with `ele_only`). Failed (`Found` not found, or an empty
// optional list) when a node cannot be described or resolved: the caller asks
// again. DevTools failures never throw here.
std::variant<Found, ChromiumElementsList, std::monostate> make_chromium_eles(
    const std::shared_ptr<BasePage>& page, const std::vector<Json>& ids,
    std::optional<int> index = 1, bool is_obj_id = true, bool ele_only = false);

// One node by object id or node id.
NodeOutcome _get_node(const std::shared_ptr<BasePage>& page, const Json& id, bool is_obj_id,
                      bool ele_only);

}  // namespace automation
