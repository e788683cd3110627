#include "automation/elements/session_element.h"

#include <libxml/HTMLparser.h>
#include <libxml/HTMLtree.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <vector>

#include "automation/base/web.h"
#include "automation/elements/none_element.h"
#include "automation/errors.h"
#include "automation/functions/css_to_xpath.h"
#include "automation/functions/settings.h"
#include "automation/functions/texts.h"
#include "automation/functions/texts_keys.h"
#include "common/ascii.h"

namespace automation {

namespace {

const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }
std::string S(const xmlChar* s) { return s ? reinterpret_cast<const char*>(s) : std::string(); }

// libxml2's global set-up is not thread-safe; it runs once before any parse.
void init_libxml() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

// The content of a node as a text (xmlNodeGetContent frees nothing itself).
std::string content(const xmlNode* node) {
  xmlChar* c = xmlNodeGetContent(node);
  std::string out = S(c);
  xmlFree(c);
  return out;
}

bool is_element(const xmlNode* n) { return n && n->type == XML_ELEMENT_NODE; }

bool is_blank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  });
}

// Elements whose presence makes a container of several nodes a "div".
constexpr std::array<std::string_view, 33> kBlockTags = {
    "address",  "blockquote", "center", "dir",   "div",   "dl",   "fieldset", "form", "h1",
    "h2",       "h3",         "h4",     "h5",    "h6",    "hr",   "isindex",  "menu", "noframes",
    "noscript", "ol",         "p",      "pre",   "table", "ul",   "dd",       "dt",   "frameset",
    "li",       "tbody",      "td",     "tfoot", "th",    "thead"};

bool has_block_element(xmlNode* root) {
  // Explicit stack: fragments may nest deeply.
  std::vector<xmlNode*> stack{root};
  while (!stack.empty()) {
    xmlNode* n = stack.back();
    stack.pop_back();
    if (!is_element(n)) continue;
    const std::string name = S(n->name);
    if (std::find(kBlockTags.begin(), kBlockTags.end(), name) != kBlockTags.end()) return true;
    for (xmlNode* c = n->children; c; c = c->next) stack.push_back(c);
  }
  return false;
}

bool looks_like_full_document(std::string_view html) {
  std::size_t i = 0;
  while (i < html.size() && (html[i] == ' ' || html[i] == '\t' || html[i] == '\n' ||
                             html[i] == '\r' || html[i] == '\f' || html[i] == '\v'))
    ++i;
  const std::string_view rest = html.substr(i);
  return common::ascii_istarts_with(rest, "<html") || common::ascii_istarts_with(rest, "<!doctype");
}

xmlNode* child_named(xmlNode* parent, const char* name) {
  for (xmlNode* c = parent->children; c; c = c->next)
    if (is_element(c) && xmlStrcmp(c->name, X(name)) == 0) return c;
  return nullptr;
}

// ---- results --------------------------------------------------------------------

common::Value pair_value(const SelectorPair& pair) {
  return common::Value::tuple({pair.kind, pair.expression});
}

[[noreturn]] void raise_locator(std::string_view key, const SelectorPair& pair) {
  throw LocatorError({Settings::_lang().get(key), pair_value(pair)});
}

struct XPathError {
  int code = 0;
  std::string message;
};

void capture_error(void* data, xmlErrorPtr error) {
  auto* e = static_cast<XPathError*>(data);
  if (e->code == 0 && error) {
    e->code = error->code;
    e->message = error->message ? error->message : "";
    while (!e->message.empty() && e->message.back() == '\n') e->message.pop_back();
  }
}

struct XPathObjectFree {
  void operator()(xmlXPathObject* o) const { xmlXPathFreeObject(o); }
};
struct XPathContextFree {
  void operator()(xmlXPathContext* c) const { xmlXPathFreeContext(c); }
};
struct XPathCompFree {
  void operator()(xmlXPathCompExpr* c) const { xmlXPathFreeCompExpr(c); }
};

// One match as the lookups give it: an element, the text of a text or
// attribute node, anything else raw.
Found node_item(const std::shared_ptr<xmlDoc>& doc, xmlNode* node,
                const std::shared_ptr<BasePage>& owner) {
  switch (node->type) {
    case XML_ELEMENT_NODE:
      return Found::element(SessionElement::make(doc, node, owner));
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_ATTRIBUTE_NODE:
      return Found::text(content(node));
    default:
      return Found::raw(node->type == XML_COMMENT_NODE || node->type == XML_PI_NODE
                            ? content(node)
                            : std::string());
  }
}

// The elements of one list, made on first access: a list of a large page's
// matches holds a reference into the tree for each, not an element.
class TreeSource final : public FoundSource {
 public:
  TreeSource(std::shared_ptr<xmlDoc> doc, std::shared_ptr<BasePage> owner)
      : doc_(std::move(doc)), owner_(std::move(owner)) {}
  std::shared_ptr<BaseParser> make(void* node) const override {
    return SessionElement::make(doc_, static_cast<xmlNode*>(node), owner_);
  }

 private:
  std::shared_ptr<xmlDoc> doc_;
  std::shared_ptr<BasePage> owner_;
};

Lookup evaluate(const std::shared_ptr<xmlDoc>& doc, xmlNode* start, const SelectorPair& pair,
                std::optional<int> index, const std::shared_ptr<BasePage>& owner,
                const std::string& method) {
  std::string expression = pair.expression;
  if (pair.kind != By::XPATH) {
    try {
      expression = css_to_xpath(pair.expression);
    } catch (const SelectorSyntaxError& e) {
      if (e.kind() == SelectorSyntaxError::Kind::selector_expected) {
        raise_locator(txt::INVALID_CSS_, pair);
      }
      throw;
    }
  }
  std::unique_ptr<xmlXPathContext, XPathContextFree> ctx(xmlXPathNewContext(doc.get()));
  if (!ctx) throw std::bad_alloc();
  XPathError error;
  ctx->node = start;
  ctx->error = capture_error;
  ctx->userData = &error;
  std::unique_ptr<xmlXPathCompExpr, XPathCompFree> compiled(
      xmlXPathCtxtCompile(ctx.get(), X(expression.c_str())));
  std::unique_ptr<xmlXPathObject, XPathObjectFree> result;
  if (compiled) result.reset(xmlXPathCompiledEval(compiled.get(), ctx.get()));
  if (!result || error.code != 0) {
    if (error.code == XML_XPATH_EXPR_ERROR || error.code == 0) {
      raise_locator(txt::INVALID_XPATH_, pair);
    }
    throw XPathEvalError(error.message, error.code);
  }
  switch (result->type) {
    case XPATH_NUMBER:
      return Found::number(result->floatval);
    case XPATH_BOOLEAN:
      return Found::boolean(result->boolval != 0);
    case XPATH_STRING:
      return Found::text(S(result->stringval));
    case XPATH_NODESET:
      break;
    default:
      return Found::raw({});
  }
  const xmlNodeSet* set = result->nodesetval;
  const int count = set ? set->nodeNr : 0;
  if (!index) {
    FoundList list{std::shared_ptr<BaseParser>(owner)};
    list.reserve(static_cast<std::size_t>(count));
    const auto source = std::make_shared<const TreeSource>(doc, owner);
    for (int i = 0; i < count; ++i) {
      xmlNode* node = set->nodeTab[i];
      if (node->type == XML_ELEMENT_NODE) {
        list.push_back(Found::pending_element(source, node));
        continue;
      }
      Found item = node_item(doc, node, owner);
      if (item.kind() == Found::Kind::text && item.as_text() == "\n") continue;
      list.push_back(std::move(item));
    }
    return list;
  }
  const long wanted = *index;
  auto placeholder = [&](long shown) {
    Found f = NoneElement::found(
        owner, method, common::Value::dict({{"locator", pair_value(pair)}, {"index", shown}}));
    return f;
  };
  if (count == 0 || std::labs(wanted) > count) return placeholder(wanted);
  long position = wanted < 0 ? count + wanted + 1 : wanted;
  // Index 0 is the position before the first: the last match.
  long slot = position - 1;
  if (slot < 0) slot += count;
  Found item = node_item(doc, set->nodeTab[slot], owner);
  if (item.kind() == Found::Kind::raw) return placeholder(position);
  return item;
}

std::shared_ptr<xmlDoc> shared_doc(xmlDoc* doc) {
  return std::shared_ptr<xmlDoc>(doc, [](xmlDoc* d) { xmlFreeDoc(d); });
}

std::string strip_leading_space(std::string_view s) {
  const std::size_t i = s.find_first_not_of(" \t\n\r\f\v");
  return i == std::string_view::npos ? std::string() : std::string(s.substr(i));
}

// The text a shadow root's HTML is parsed from: the content of a whole html
// element that the wrapper holds (with only blanks and line feeds around it)
// when that content stands on one line, else the wrapped text itself.
std::string shadow_root_source(std::string html) {
  constexpr std::string_view open = "<shadow_root>", close = "</shadow_root>";
  constexpr std::string_view html_open = "<html>", html_close = "</html>";
  constexpr const char* blanks = " \n";
  std::string_view all = html;
  if (!all.starts_with(open) || !all.ends_with(close)) return html;
  std::string_view x = all.substr(open.size(), all.size() - open.size() - close.size());
  const std::size_t first = x.find_first_not_of(blanks);
  if (first == std::string_view::npos) return html;
  x = x.substr(first, x.find_last_not_of(blanks) - first + 1);
  if (x.size() < html_open.size() + html_close.size() || !x.starts_with(html_open) ||
      !x.ends_with(html_close)) {
    return html;
  }
  std::string_view inner =
      x.substr(html_open.size(), x.size() - html_open.size() - html_close.size());
  const std::size_t last = inner.find_last_not_of(blanks);
  if (last == std::string_view::npos) return std::string();
  // Line feeds before the content go; blanks after the last of them stay.
  const std::size_t lead = inner.find_first_not_of(blanks);
  const std::size_t feed = inner.substr(0, lead).rfind('\n');
  const std::size_t from = feed == std::string_view::npos ? 0 : feed + 1;
  std::string_view content = inner.substr(from, last + 1 - from);
  if (content.find('\n') != std::string_view::npos) return html;
  return std::string(content);
}

constexpr int kReadOptions = HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_NOERROR |
                             HTML_PARSE_NOWARNING | HTML_PARSE_COMPACT | XML_PARSE_HUGE;

// The parse itself, on a context whose input is set, with names and short
// texts in the document's dictionary (and the shortest texts in their nodes)
// rather than one allocation each: the HTML reader leaves that off, and a
// large page's tree then takes a quarter more memory.
xmlDoc* parse_with(htmlParserCtxt* ctxt, int more_options = 0) {
  htmlCtxtUseOptions(ctxt, kReadOptions | more_options);
  ctxt->dictNames = 1;
  htmlParseDocument(ctxt);
  xmlDoc* doc = ctxt->myDoc;
  ctxt->myDoc = nullptr;
  htmlFreeParserCtxt(ctxt);
  return doc;
}

// Text that starts with a UTF-16 or UCS-4 signature: the reader switches to
// that encoding, which needs input it may convert.
bool has_wide_signature(std::string_view html) {
  if (html.size() < 4) return false;
  const xmlCharEncoding found =
      xmlDetectCharEncoding(reinterpret_cast<const unsigned char*>(html.data()), 4);
  return found != XML_CHAR_ENCODING_NONE && found != XML_CHAR_ENCODING_UTF8;
}

// As htmlReadMemory with the text taken as UTF-8 through libxml2's UTF-8
// converter: the reader's own copy of the text, and the converted copy.
xmlDoc* read_html_converted(std::string_view html) {
  htmlParserCtxt* ctxt = htmlCreateMemoryParserCtxt(
      html.data(), static_cast<int>(std::min<std::size_t>(html.size(), INT32_MAX)));
  if (!ctxt) return nullptr;
  if (xmlCharEncodingHandler* utf8 = xmlFindCharEncodingHandler("UTF-8")) {
    xmlSwitchToEncoding(ctxt, utf8);
    // A named encoding is final: a meta charset in the text changes nothing.
    if (ctxt->input->encoding) xmlFree(const_cast<xmlChar*>(ctxt->input->encoding));
    ctxt->input->encoding = xmlStrdup(X("UTF-8"));
  }
  return parse_with(ctxt);
}

// The same reading of text that ends in a NUL byte (`html[size]`, not part of
// it), read where it lies. The reader then keeps no copy: a converted copy
// and its own would take two and a half times the text beside the tree (a
// hundred MB for a 40 MB page). An input without a buffer behind it is read
// as the UTF-8 converter reads it: text in the document's own encoding,
// whatever a meta charset says, and a byte that is no UTF-8 taken alone as
// the character of its value.
xmlDoc* read_html_in_place(std::string_view html) {
  if (has_wide_signature(html)) return read_html_converted(html);
  htmlParserCtxt* ctxt = htmlNewParserCtxt();
  if (!ctxt) return nullptr;
  xmlParserInput* input = xmlNewInputStream(ctxt);
  if (!input) {
    htmlFreeParserCtxt(ctxt);
    return nullptr;
  }
  // As the copying reader, at most the first 2 GiB.
  const int size = static_cast<int>(std::min<std::size_t>(html.size(), INT32_MAX));
  const auto* bytes = reinterpret_cast<const xmlChar*>(html.data());
  input->base = input->cur = bytes;
  // The converter drops a UTF-8 signature before the reader looks for one,
  // which drops the next: a page of only a signature is empty, and two in a
  // row both go.
  if (size >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) input->cur += 3;
  input->end = bytes + size;
  input->length = size;
  // A named encoding is final: a meta charset in the text changes nothing.
  input->encoding = xmlStrdup(X("UTF-8"));
  if (inputPush(ctxt, input) < 0) {
    xmlFreeInputStream(input);
    htmlFreeParserCtxt(ctxt);
    return nullptr;
  }
  return parse_with(ctxt, HTML_PARSE_IGNORE_ENC);
}

}  // namespace

// ---- parsing ------------------------------------------------------------------------

ParsedHtml parse_html(std::string_view html) {
  init_libxml();
  xmlDoc* raw = nullptr;
  if (!html.empty()) {
    // Without XML_PARSE_HUGE everything nested deeper than 255 elements is
    // dropped without a word. libxml2 2.9 (Debian 12's) then keeps any
    // depth; later versions cap even this option at 2,048 levels, so deeper
    // content is cut there with them.
    // The reader needs a NUL after the text; the copy that gives it goes
    // before any element is made, when a large page's lookup peaks.
    // As the copying reader, at most the first 2 GiB: the NUL goes at the
    // end of what is read.
    const std::string terminated(html.substr(0, std::min<std::size_t>(html.size(), INT32_MAX)));
    raw = read_html_in_place(terminated);
  }
  if (!raw) throw ParserError("Document is empty");
  ParsedHtml parsed{shared_doc(raw), xmlDocGetRootElement(raw)};
  xmlNode* root = parsed.root;
  if (!root) throw ParserError("Document is empty");
  if (looks_like_full_document(html)) return parsed;
  xmlNode* body = child_named(root, "body");
  if (child_named(root, "head") || !body) return parsed;
  // The body's children other than text, and the text around them.
  std::vector<xmlNode*> nodes;
  std::string leading, trailing;
  for (xmlNode* c = body->children; c; c = c->next) {
    if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
      (nodes.empty() ? leading : trailing) += content(c);
    } else {
      nodes.push_back(c);
      trailing.clear();
    }
  }
  if (nodes.size() == 1 && is_element(nodes.front()) && is_blank(leading) && is_blank(trailing)) {
    parsed.root = nodes.front();
    return parsed;
  }
  xmlNodeSetName(body, X(has_block_element(body) ? "div" : "span"));
  parsed.root = body;
  return parsed;
}

// ---- SessionElement -------------------------------------------------------------------

SessionElement::SessionElement(Key, std::shared_ptr<xmlDoc> doc, xmlNode* node,
                               std::shared_ptr<BasePage> owner)
    : CorvaneElement(std::move(owner)), doc_(std::move(doc)), node_(node) {
  type_ = "SessionElement";
}

std::shared_ptr<SessionElement> SessionElement::make(std::shared_ptr<xmlDoc> doc, xmlNode* node,
                                                     std::shared_ptr<BasePage> owner) {
  // The element and its counts in one allocation: a lookup of a large page
  // makes hundreds of thousands of them at once.
  return std::make_shared<SessionElement>(Key{}, std::move(doc), node, std::move(owner));
}

std::string SessionElement::to_string() {
  std::string out = "<SessionElement " + tag() + " ";
  const common::Value all = attrs();
  bool first = true;
  for (const auto& [name, value] : all.entries()) {
    if (!first) out += ' ';
    first = false;
    out += name.as_text() + "='" + (value.is_text() ? value.as_text() : common::str(value)) + "'";
  }
  return out + ">";
}

std::string SessionElement::tag() { return S(node_->name); }

std::string SessionElement::html() {
  xmlBuffer* buffer = xmlBufferCreate();
  if (!buffer) throw std::bad_alloc();
  xmlOutputBuffer* out = xmlOutputBufferCreateBuffer(buffer, nullptr);
  if (!out) {
    xmlBufferFree(buffer);
    throw std::bad_alloc();
  }
  htmlNodeDumpFormatOutput(out, doc_.get(), node_, "UTF-8", 0);
  xmlOutputBufferClose(out);
  std::string text(reinterpret_cast<const char*>(xmlBufferContent(buffer)),
                   static_cast<std::size_t>(xmlBufferLength(buffer)));
  xmlBufferFree(buffer);
  // The serialisation ends with the element itself; nothing after its last
  // ">" belongs to it.
  if (const auto last = text.rfind('>'); last != std::string::npos) text.erase(last + 1);
  return html_unescape(text);
}

std::string SessionElement::inner_html() {
  const std::string outer = html();
  if (outer.empty() || outer[0] != '<') return {};
  const std::size_t open_end = outer.find('>', 1);
  if (open_end == std::string::npos) return {};
  // The last "</" that a ">" still follows, after the opening tag.
  std::size_t close = outer.size();
  while (true) {
    close = close == 0 ? std::string::npos : outer.rfind("</", close - 1);
    if (close == std::string::npos || close <= open_end) return {};
    if (outer.find('>', close + 2) != std::string::npos) break;
  }
  return outer.substr(open_end + 1, close - open_end - 1);
}

common::Value SessionElement::attrs() {
  common::Value out = common::Value::dict();
  for (xmlAttr* a = node_->properties; a; a = a->next) {
    const std::string name = S(a->name);
    const std::string lower = common::ascii_lower(name);
    std::optional<std::string> value;
    if (lower == "href" || lower == "src") {
      value = content(reinterpret_cast<xmlNode*>(a));
    } else {
      value = attr(name);
    }
    out.entries().emplace_back(name, value ? common::Value(*value) : common::Value());
  }
  return out;
}

std::optional<std::string> SessionElement::text() { return get_ele_txt(*this); }

std::optional<std::string> SessionElement::raw_text() { return content(node_); }

std::optional<std::string> SessionElement::attr(std::string_view name) {
  auto stored = [&](std::string_view n) -> std::optional<std::string> {
    std::string key(n);
    xmlAttr* a = xmlHasProp(node_, X(key.c_str()));
    if (!a) return std::nullopt;
    return content(reinterpret_cast<xmlNode*>(a));
  };
  if (name == "href") {
    auto link = stored("href");
    if (!link || link->empty() || !owner_) return link;
    if (common::ascii_istarts_with(*link, "javascript:") ||
        common::ascii_istarts_with(*link, "mailto:"))
      return link;
    return make_absolute_link(*link, owner_->url().value_or(""));
  }
  if (name == "src") {
    auto link = stored("src");
    if (!owner_ || !link) return link;
    return make_absolute_link(*link, owner_->url().value_or(""));
  }
  if (name == "text") return text();
  if (name == "innerText") return raw_text();
  if (name == "html" || name == "outerHTML") return html();
  if (name == "innerHTML") return inner_html();
  return stored(common::ascii_lower(name));
}

Found SessionElement::s_ele(const Locator& locator, int index, std::optional<double> timeout) {
  Lookup r = _ele(locator, {.timeout = timeout, .index = index, .method = "s_ele()"});
  if (auto* one = std::get_if<Found>(&r)) return std::move(*one);
  auto& all = std::get<FoundList>(r);
  return all.empty() ? Found() : all.front();
}

FoundList SessionElement::s_eles(const Locator& locator, std::optional<double> timeout) {
  return eles(locator, timeout);
}

Lookup SessionElement::_find_elements(const Locator& locator, double, std::optional<int> index,
                                      bool, std::optional<bool>) {
  return make_session_ele(shared_from_this(), locator, index);
}

namespace {

bool same_element_name(const xmlNode* a, const xmlNode* b) {
  return is_element(b) && xmlStrEqual(a->name, b->name);
}

// A tag name the HTML parser keeps that is no XPath name ("x:", whose colon reads
// as a namespace prefix) is matched by its text, so that the path still leads
// back to the element.
std::string name_step(const std::string& name) {
  const auto letter = [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
  };
  bool plain = !name.empty() && letter(static_cast<unsigned char>(name[0]));
  for (std::size_t i = 1; plain && i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    plain = letter(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
  }
  if (plain) return name;
  const char quote = name.find('\'') == std::string::npos ? '\'' : '"';
  return std::string("*[name()=") + quote + name + quote + "]";
}

// The steps are gathered leaf first and joined once: a path built by
// prepending, as xmlGetNodePath builds it, costs time quadratic in the depth.
std::string join_steps(const std::vector<std::string>& steps, std::string_view lead,
                       std::string_view sep) {
  std::string out(lead);
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
    if (it != steps.rbegin()) out += sep;
    out += *it;
  }
  return out;
}

}  // namespace

std::string SessionElement::_get_ele_path(bool xpath) {
  std::vector<std::string> steps;
  if (xpath) {
    for (xmlNode* n = node_; is_element(n); n = n->parent) {
      if (n->ns) {  // libxml2's own rules for names in a namespace
        xmlChar* path = xmlGetNodePath(node_);
        std::string out = S(path);
        xmlFree(path);
        return out;
      }
      // As xmlGetNodePath numbers a step: its place among the siblings of
      // its name, none when it has no such sibling.
      int before = 0;
      for (xmlNode* s = n->prev; s; s = s->prev)
        if (same_element_name(n, s)) ++before;
      bool others = before > 0;
      for (xmlNode* s = n->next; s && !others; s = s->next) others = same_element_name(n, s);
      std::string step = name_step(S(n->name));
      if (others) step += "[" + std::to_string(before + 1) + "]";
      steps.push_back(std::move(step));
    }
    return join_steps(steps, "/", "/");
  }
  for (xmlNode* n = node_; is_element(n); n = n->parent) {
    const std::string name = S(n->name);
    xmlAttr* id_attr = xmlHasProp(n, X("id"));
    const std::string id = id_attr ? content(reinterpret_cast<xmlNode*>(id_attr)) : std::string();
    if (!id.empty()) {
      steps.push_back(name + "#" + id);
    } else {
      int before = 0;
      for (xmlNode* s = n->prev; s; s = s->prev)
        if (is_element(s)) ++before;
      steps.push_back(name + ":nth-child(" + std::to_string(before + 1) + ")");
    }
  }
  return join_steps(steps, "", ">");
}

FoundList SessionElement::_child_nodes() {
  FoundList list{std::shared_ptr<BaseParser>(owner_)};
  for (xmlNode* c = node_->children; c; c = c->next) {
    if (is_element(c)) {
      list.push_back(Found::element(SessionElement::make(doc_, c, owner_)));
    } else if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
      std::string text = content(c);
      if (text != "\n") list.push_back(Found::text(std::move(text)));
    }
  }
  return list;
}

Found SessionElement::_make_placeholder(std::string method, common::Value args) {
  return NoneElement::found(owner_, std::move(method), std::move(args));
}

// ---- make_session_ele -----------------------------------------------------------------

Lookup make_session_ele(std::string_view html, const Locator& loc, std::optional<int> index,
                        std::string method) {
  if (loc.is_object()) {
    throw LocatorError(
        {}, {{"ALLOW_VAL", Settings::_lang().get(txt::LOC_FORMAT)}, {"CURR_VAL", loc.to_value()}});
  }
  SelectorPair pair = loc.empty() ? SelectorPair{std::string(By::XPATH), "."} : get_loc(loc);
  ParsedHtml parsed = parse_html(html);
  return evaluate(parsed.doc, parsed.root, pair, index, nullptr, method);
}

Lookup make_session_ele(const std::shared_ptr<BaseParser>& html_or_ele, const Locator& loc,
                        std::optional<int> index, std::string method) {
  if (auto element = std::dynamic_pointer_cast<SessionElement>(html_or_ele)) {
    if (loc.empty()) return Found::element(element);
    if (loc.is_object()) {
      throw LocatorError({}, {{"ALLOW_VAL", Settings::_lang().get(txt::LOC_FORMAT)},
                              {"CURR_VAL", loc.to_value()}});
    }
    SelectorPair pair = get_loc(loc);
    const std::string value = strip_leading_space(pair.expression);
    ParsedHtml start{element->document(), element->inner_ele()};
    if (pair.kind == By::XPATH && !value.empty() && value[0] == '/') {
      pair.expression = "." + pair.expression;
    } else if (pair.kind == By::CSS_SELECTOR && !value.empty() && value[0] == '>') {
      pair.expression = element->css_path() + pair.expression;
      if (const auto& owner = element->owner()) {
        ParsedHtml fresh = parse_html(owner->html());
        start = {fresh.doc, xmlDocGetRootElement(fresh.doc.get())};
      } else {
        // Without an owner the element's own tree is searched from its root:
        // parsing its serialised text again would turn escaped text into
        // markup.
        start.root = xmlDocGetRootElement(start.doc.get());
      }
    }
    return evaluate(start.doc, start.root, pair, index, element->owner(), method);
  }
  // A frame is a page too, but its static copy is its document alone: its
  // `html()` wraps that in the frame element's tags.
  if (html_or_ele && html_or_ele->_type() == "ChromiumFrame") {
    auto frame = std::dynamic_pointer_cast<BasePage>(html_or_ele);
    if (auto* item = dynamic_cast<FrameItem*>(html_or_ele.get()); item && frame) {
      const std::string html = item->_item_source_html();
      if (loc.is_object()) {
        throw LocatorError({}, {{"ALLOW_VAL", Settings::_lang().get(txt::LOC_FORMAT)},
                                {"CURR_VAL", loc.to_value()}});
      }
      SelectorPair pair = loc.empty() ? SelectorPair{std::string(By::XPATH), "."} : get_loc(loc);
      ParsedHtml parsed = parse_html(html);
      return evaluate(parsed.doc, parsed.root, pair, index, frame, method);
    }
  }
  if (auto page = std::dynamic_pointer_cast<BasePage>(html_or_ele)) {
    std::string html = page->html();
    if (html.rfind("<?xml ", 0) == 0) {
      const std::size_t end = html.find('>');
      html.erase(0, end == std::string::npos ? html.size() : end + 1);
    }
    if (loc.is_object()) {
      throw LocatorError({}, {{"ALLOW_VAL", Settings::_lang().get(txt::LOC_FORMAT)},
                              {"CURR_VAL", loc.to_value()}});
    }
    SelectorPair pair = loc.empty() ? SelectorPair{std::string(By::XPATH), "."} : get_loc(loc);
    ParsedHtml parsed = parse_html(html);
    return evaluate(parsed.doc, parsed.root, pair, index, page, method);
  }
  // Another element kind with HTML of its own: a shadow root.
  if (auto element = std::dynamic_pointer_cast<BaseElement>(html_or_ele);
      element && !std::dynamic_pointer_cast<CorvaneElement>(html_or_ele)) {
    if (loc.is_object()) {
      throw LocatorError({}, {{"ALLOW_VAL", Settings::_lang().get(txt::LOC_FORMAT)},
                              {"CURR_VAL", loc.to_value()}});
    }
    SelectorPair pair = loc.empty() ? SelectorPair{std::string(By::XPATH), "."} : get_loc(loc);
    ParsedHtml parsed = parse_html(shadow_root_source(element->html()));
    return evaluate(parsed.doc, parsed.root, pair, index, element->owner(), method);
  }
  const Texts& lang = Settings::_lang();
  throw std::invalid_argument(
      lang.join({lang.get(txt::INCORRECT_TYPE_), "html_or_ele"},
                {{"ALLOW_TYPE", lang.get(txt::HTML_ELE_TYPE)},
                 {"CURR_VAL", html_or_ele ? html_or_ele->_type() : std::string("None")}}));
}

}  // namespace automation
