// The shadow root attached to a live browser element, its host: its HTML, page
// scripts with the root as `this`, lookups inside the shadow tree and
// navigation from the root to the host's surroundings.
//
//   auto host = tab->ele("#host").as<ChromiumElement>();
//   std::shared_ptr<ShadowRoot> root = host->sr();
//   Found title = root->ele("css:h1");         // asked of the browser's DOM agent
//   FoundList spans = root->eles("xpath://span");  // on a static copy of the tree
//
// CSS selectors run in the browser from the root's node; XPath runs on a
// parsed copy of the root's HTML, every element hit found again in the live
// tree by its position below the root. A root holds no browser resource and
// keeps its identities for life: once the page has rebuilt it, its commands
// fail and a new one has to be taken from the host.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "automation/base/base.h"
#include "automation/base/page_script.h"
#include "automation/elements/chromium_element.h"
#include "common/json.h"

namespace automation {

class ShadowRoot;

// The states of a shadow root, read afresh on every call.
class ShadowRootStates {
 public:
  explicit ShadowRootStates(ShadowRoot& ele) : _ele(ele) {}
  ShadowRootStates(const ShadowRootStates&) = delete;
  ShadowRootStates& operator=(const ShadowRootStates&) = delete;

  // The negated truth of the root's `disabled` (true where it has none); the
  // script's errors pass out.
  bool is_enabled() const;
  // False once the browser no longer knows the node (ElementLostError); any
  // other error passes out.
  bool is_alive() const;

 private:
  ShadowRoot& _ele;
};

class ShadowRoot : public BaseElement {
 public:
  // `parent_ele`: the host (or what a script returning the root ran on),
  // whose owner the root's commands go through. The backend node id wins
  // when both ids are given: `DOM.resolveNode`, then `DOM.requestNode`; from
  // the object id `DOM.requestNode`, then `DOM.describeNode`. Neither id: no
  // command and empty identities. Throws what the commands throw, and
  // std::invalid_argument for a host without an owner that runs scripts.
  static std::shared_ptr<ShadowRoot> make(std::shared_ptr<BaseElement> parent_ele,
                                          std::string obj_id = {}, std::int64_t backend_id = 0);

  // "<ShadowRoot in " + the host's printable form + ">".
  std::string to_string();
  // Equal to any root or element with the same backend node id; there is no
  // ordering and no hash.
  bool operator==(const BaseParser& other) const;
  // "shadow-root"; nothing is sent.
  std::string tag() override { return "shadow-root"; }

  // "<shadow_root>" + `inner_html` + "</shadow_root>", the wrapper static
  // copies rely on.
  std::string html() override;
  std::string inner_html();
  // Made on first use (safely from several threads) and kept.
  ShadowRootStates& states();

  // Page scripts with the root as `this`; `timeout` empty: the owner's
  // script time-out. A result that is a shadow root has this root as host.
  JsResult run_js(std::string_view script, const std::vector<ScriptArg>& args = {},
                  bool as_expr = false, std::optional<double> timeout = std::nullopt);
  JsResult _run_js(std::string_view script, const std::vector<ScriptArg>& args = {},
                   bool as_expr = false, std::optional<double> timeout = std::nullopt);
  // Runs the script on a thread of the owner's own and returns at once; the
  // answer and any failure are dropped. The thread keeps neither the root nor
  // the owner alive: the owner joins its script threads before it goes.
  void run_async_js(std::string_view script, const std::vector<ScriptArg>& args = {},
                    bool as_expr = false, std::optional<double> timeout = std::nullopt);

  // ---- navigation; XPath only (a CSS locator is translated or refused with
  // LocatorError) ----
  // The host (level 1) or one of its ancestors, by level or as the `index`-th
  // nearest match among the host and its ancestors; the placeholder
  // "parent()" for none, whatever the not-found switch says.
  Found parent(LocOrInt level_or_loc = 1, int index = 1, std::optional<double> timeout = 0);
  // An element directly below the root.
  Found child(const Locator& locator = "", int index = 1,
              std::optional<double> timeout = std::nullopt);
  // One of the host's child elements.
  Found next(const Locator& locator = "", int index = 1,
             std::optional<double> timeout = std::nullopt);
  // One of the elements before the host in document order, its ancestors
  // left out.
  Found before(const Locator& locator = "", int index = 1,
               std::optional<double> timeout = std::nullopt);
  // The `index`-th of `afters` (negative from the end, 0 the last).
  Found after(const Locator& locator = "", int index = 1,
              std::optional<double> timeout = std::nullopt);
  ChromiumElementsList children(const Locator& locator = "",
                                std::optional<double> timeout = std::nullopt);
  ChromiumElementsList nexts(const Locator& locator = "",
                             std::optional<double> timeout = std::nullopt);
  ChromiumElementsList befores(const Locator& locator = "",
                               std::optional<double> timeout = std::nullopt);
  // The host's matching child elements (waited for with the owner's base
  // time-out, whatever `timeout` says), then the matches after the host's
  // subtree.
  ChromiumElementsList afters(const Locator& locator = "",
                              std::optional<double> timeout = std::nullopt);

  // ---- lookups inside the root (`ele`, `eles` and the call form come from
  // the base) ----
  // A static copy of the match, once the live lookup found it; without a
  // locator the copy of the whole root (its wrapper element).
  Found s_ele(const Locator& locator = {}, int index = 1,
              std::optional<double> timeout = std::nullopt) override;
  // Static copies of all matches once a first one is live; an empty list
  // otherwise.
  FoundList s_eles(const Locator& locator, std::optional<double> timeout = std::nullopt) override;
  // Attempts 0.01 s apart until one gives something or `timeout` has passed
  // (at least one). Results: an element, a text hit or an XPath value (also
  // 0 and the empty text, at once), all hits as a list of the owner (texts
  // among the elements in hit order), or at the end a placeholder (`index`
  // given) or an empty list. Index 1-based, negative from the end; one that
  // chooses no hit is no hit. CSS with `index` empty answers its list, empty
  // or not, at once. Throws LocatorError for an invalid XPath, CDPError for a
  // selector the browser refuses, ElementLostError once the root is gone.
  Lookup _find_elements(const Locator& locator, double timeout, std::optional<int> index = 1,
                        bool relative = false,
                        std::optional<bool> raise_err = std::nullopt) override;
  Found _make_placeholder(std::string method, common::Value args) override;

  // ---- identities ----
  const std::shared_ptr<BaseElement>& parent_ele() const { return parent_ele_; }
  const std::string& _obj_id() const { return obj_id_; }
  std::int64_t _node_id() const { return node_id_; }
  std::int64_t _backend_id() const { return backend_id_; }
  // A DevTools command through the owner's connection.
  Json _owner_cdp(std::string_view cmd, Json args = Json::object());
  std::string _get_obj_id(std::int64_t back_id);
  std::int64_t _get_node_id(const std::string& obj_id);
  std::int64_t _get_backend_id(std::int64_t node_id);

 private:
  ShadowRoot(std::shared_ptr<BaseElement> parent_ele, ScriptTarget& target);
  std::optional<Lookup> do_find(const SelectorPair& loc, std::optional<int> index);
  std::optional<Lookup> find_css(const std::string& selector, std::optional<int> index);
  std::optional<Lookup> find_xpath(const SelectorPair& loc, std::optional<int> index);
  // The host's relative XPath lookup.
  Lookup host_lookup(const std::string& xpath, const LookupArgs& args);
  ChromiumElementsList as_list(Lookup r) const;

  ScriptTarget& target_;  // the owner, which the host keeps alive
  std::shared_ptr<BaseElement> parent_ele_;
  // Fixed once made.
  std::string obj_id_;
  std::int64_t node_id_ = 0;
  std::int64_t backend_id_ = 0;
  std::mutex states_mutex_;  // guards the first making of states_
  std::unique_ptr<ShadowRootStates> states_;
};

// The shadow root a script that ran on `host` returned, as an object of the
// library (the maker the script bridge takes).
JsResult make_shadow_root_result(const std::shared_ptr<BaseElement>& host,
                                 const Json& remote_object);

}  // namespace automation
