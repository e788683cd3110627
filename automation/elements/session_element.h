// The read-only element of a parsed HTML tree, and `make_session_ele`, the one
// function through which every static lookup runs.
//
//   Lookup r = make_session_ele("<div><p>a</p><p>b</p></div>", "tag:p", -1);
//   Found last = std::get<Found>(r);          // the second p
//   std::cout << last->text().value_or("");   // "b"
//   SessionElementsList all = std::get<FoundList>(make_session_ele(html, "tag:p", std::nullopt));
//
// One parse is one libxml2 document, shared by every element made from it and
// freed with the last of them. Nothing is cached: every read is computed from
// the tree again. Elements never change their tree, so reading one element on
// several threads at once is safe; parsing runs on the caller's thread.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "automation/base/base.h"
// The element lists with the filters their members return.
#include "automation/elements/filters.h"

struct _xmlDoc;
struct _xmlNode;

namespace automation {

// The HTML text could not be made into a tree ("Document is empty").
class ParserError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An XPath expression failed to evaluate for a reason other than its syntax
// (an unknown function, a wrong argument count, ...); `code()` is libxml2's.
class XPathEvalError : public std::invalid_argument {
 public:
  XPathEvalError(const std::string& message, int code)
      : std::invalid_argument(message), code_(code) {}
  int code() const noexcept { return code_; }

 private:
  int code_;
};

// One parse: the document and the node the fragment rules chose as its root.
struct ParsedHtml {
  std::shared_ptr<_xmlDoc> doc;
  _xmlNode* root = nullptr;
};

// Parses HTML text with recovery, no network and no error output, as UTF-8
// whatever a meta charset says, then picks the root as fragments are read:
// text that starts (after white space) with "<html" or "<!doctype" (any case)
// gives the html element; otherwise a head makes it the html element too; a
// body holding one element and no other text gives that element; a body
// holding several nodes or text becomes their container, renamed "div" when
// a block-level element is inside and "span" otherwise. Throws ParserError
// "Document is empty" for text without any element.
ParsedHtml parse_html(std::string_view html);

class SessionElement final : public CorvaneElement {
  // Only `make` has one: elements are always shared.
  struct Key {
    explicit Key() = default;
  };

 public:
  SessionElement(Key, std::shared_ptr<_xmlDoc> doc, _xmlNode* node,
                 std::shared_ptr<BasePage> owner);
  static std::shared_ptr<SessionElement> make(std::shared_ptr<_xmlDoc> doc, _xmlNode* node,
                                              std::shared_ptr<BasePage> owner = nullptr);

  _xmlNode* inner_ele() const { return node_; }
  const std::shared_ptr<_xmlDoc>& document() const { return doc_; }

  // "<SessionElement tag name='value' ...>", nothing escaped.
  std::string to_string();
  // Equal when the other element's absolute XPath equals this one's (a
  // placeholder answers `xpath` by its own rules).
  bool operator==(CorvaneElement& other) { return xpath() == other.xpath(); }

  std::string tag() override;
  // The outer HTML with every character reference resolved.
  std::string html() override;
  // Everything between the first opening tag's ">" and the last "</"; "" for
  // an element without a closing tag.
  std::string inner_html() override;
  common::Value attrs() override;
  std::optional<std::string> text() override;
  std::optional<std::string> raw_text() override;
  // "href" and "src" made absolute against the owner's `url()` ("href" not for
  // "javascript:" and "mailto:" links); "text", "innerText", "html",
  // "outerHTML", "innerHTML" the element's readings; any other name the
  // attribute of that name in lower case.
  std::optional<std::string> attr(std::string_view name) override;

  Found s_ele(const Locator& locator = {}, int index = 1,
              std::optional<double> timeout = std::nullopt) override;
  FoundList s_eles(const Locator& locator, std::optional<double> timeout = std::nullopt) override;
  Lookup _find_elements(const Locator& locator, double timeout, std::optional<int> index = 1,
                        bool relative = false,
                        std::optional<bool> raise_err = std::nullopt) override;
  std::string _get_ele_path(bool xpath = true) override;
  // Read off the tree in one pass; a text node that is exactly "\n" is left
  // out, as every static list leaves it out.
  FoundList _child_nodes() override;
  Found _make_placeholder(std::string method, common::Value args) override;

 private:
  std::shared_ptr<_xmlDoc> doc_;
  _xmlNode* node_;
};

// The static lookup. `loc` empty: the starting node itself (a static element
// given comes back as it is). `index`: 1-based, negative from the end, 0 the
// last match; none: all matches as a list ("\n" texts left out). The result
// is a `Found` (an element, a text, an XPath value as it is, or the
// placeholder, its args holding the selector pair and the index) or a
// `FoundList`.
//
// Sources: HTML text (no owner); a static element (its owner; an XPath
// starting with "/" reads from the element, a CSS selector starting with ">"
// selects its children); a frame used as a page (the outer HTML of its
// document's root element, results owned by the frame); a page or tab (its
// `html()`, a leading "<?xml ...>" declaration removed); a shadow root (its owner; its wrapped
// `html()`, the search starting at the "shadow_root" wrapper element). Another kind throws
// std::invalid_argument.
//
// Throws LocatorError for an XPath with bad syntax (INVALID_XPATH_) or a CSS
// selector missing a selector (INVALID_CSS_), the locator errors of `get_loc`,
// XPathEvalError and the translator's other errors, ParserError.
Lookup make_session_ele(std::string_view html, const Locator& loc = {},
                        std::optional<int> index = 1, std::string method = {});
Lookup make_session_ele(const std::shared_ptr<BaseParser>& html_or_ele, const Locator& loc = {},
                        std::optional<int> index = 1, std::string method = {});

}  // namespace automation
