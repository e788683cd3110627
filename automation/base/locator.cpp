/*
 * Turns a locator, written as text or as a (type, value) pair, into an XPath or CSS selector, or
 * into a condition record for testing elements. Text first passes through _preprocess, which
 * rewrites short prefixes to long ones; the dispatchers then choose a form by prefix and hand
 * conditions to a single-condition or multi-condition builder. CSS mode switches to the XPath
 * builders for conditions CSS cannot express, so a caller has to read the kind of the returned
 * pair. Pairs take their own path, through pair_type and the two translate functions. Nothing is
 * remembered between calls, and the string views used while building point into the caller's text
 * or a local copy of it.
 */
#include "automation/base/locator.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <array>
#include <span>

#include "automation/errors.h"
#include "automation/functions/css_to_xpath.h"
#include "automation/functions/settings.h"
#include "common/ascii.h"

namespace automation {

namespace {

constexpr std::string_view kXpath = By::XPATH;
constexpr std::string_view kCss = By::CSS_SELECTOR;

bool starts_with(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }

// In this order: equals, contains, starts with, ends with. split_condition lists the same four
// characters, and the default branches of xpath_compare, text_step and css_operator treat whatever
// is left as '$', so a new operator has to be added in all of these places.
bool is_operator(char c) { return c == '=' || c == ':' || c == '^' || c == '$'; }

// The three condition markers: all of, any of, not.
bool is_marker(std::string_view s) { return s == "@@" || s == "@|" || s == "@!"; }
// Also true for a bare marker with nothing after it; the dispatchers exclude that case with
// is_marker.
bool starts_with_marker(std::string_view s) {
  return s.size() >= 2 && s[0] == '@' && (s[1] == '@' || s[1] == '|' || s[1] == '!');
}

// "tag:", "tag=", "tag^" or "tag$".
bool starts_with_tag_prefix(std::string_view s) {
  // The bare four-character prefix passes here. Callers also ask for a size above 4, so "tag:"
  // without a name falls through to their later cases.
  return s.size() >= 4 && s.substr(0, 3) == "tag" && is_operator(s[3]);
}

std::string lower(std::string_view s) {
  bool ascii = true;
  for (unsigned char c : s) ascii = ascii && c < 0x80;
  // Pure ASCII text needs no ICU conversion. For the rest the root locale is used, so that the
  // result does not change with the default locale of the process.
  if (ascii) return common::ascii_lower(s);
  std::string out;
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), s.size()));
  u.toLower(icu::Locale::getRoot());
  u.toUTF8String(out);
  return out;
}

// A condition split once at its first operator character: the name before it,
// the operator (0 when there is none) and everything after it.
struct Split {
  std::string_view name;
  char op = 0;
  std::string_view value;
};

// Only the first operator counts, so a value may contain operators itself: "@href:a=b" gives the
// name "@href", the operator ':' and the value "a=b". The parts are views into `text` and live no
// longer than it does.
Split split_condition(std::string_view text) {
  const std::size_t at = text.find_first_of("=:^$");
  if (at == std::string_view::npos) return {text, 0, {}};
  return {text.substr(0, at), text[at], text.substr(at + 1)};
}

// A multi-condition text cut at every marker, scanning from the left; the text
// before the first marker is dropped. Each item is a marker and the condition
// text after it (possibly empty).
struct Item {
  std::string_view marker;
  std::string_view condition;
};

// "@@a=1@!b" gives {"@@", "a=1"} and {"@!", "b"}. There is no escape: a marker inside a value
// starts a new item as well.
std::vector<Item> split_markers(std::string_view text) {
  std::vector<Item> items;
  std::size_t i = 0;
  bool open = false;
  std::size_t cond_start = 0;
  while (i < text.size()) {
    if (starts_with_marker(text.substr(i))) {
      // The end of a condition is known only when the next marker turns up, so each item is added
      // with an empty condition that is filled in here, or after the loop for the last one.
      if (open) items.back().condition = text.substr(cond_start, i - cond_start);
      items.push_back({text.substr(i, 2), {}});
      open = true;
      // Both characters are skipped so that the second one cannot begin another marker: "@@|x" is
      // "@@" with the condition "|x", not a "@|" found one character later.
      i += 2;
      cond_start = i;
    } else {
      ++i;
    }
  }
  if (open) items.back().condition = text.substr(cond_start);
  return items;
}

bool has_marker(const std::vector<Item>& items, std::string_view marker) {
  for (const Item& it : items)
    if (it.marker == marker) return true;
  return false;
}

// `detail` is the label under which the offending text is reported; the XPath and condition
// builders pass txt::VALUE, the CSS builder txt::LOCATOR.
[[noreturn]] void throw_conflict(std::string_view text, std::string_view detail) {
  const Texts& t = Settings::_lang();
  throw LocatorError({t.get(txt::SYMBOL_CONFLICT)},
                     {{std::string(detail), common::Value(std::string(text))}});
}

[[noreturn]] void throw_invalid(const common::Value& locator) {
  const Texts& t = Settings::_lang();
  throw LocatorError({t.get(txt::INVALID_LOC)}, {{std::string(txt::LOCATOR), locator}});
}

// `with_at` is for single conditions, whose name still carries its '@'; in a multi-condition text
// the marker has already been cut off.
bool is_tag_name(std::string_view name, bool with_at) {
  if (with_at) return name == "@tag()" || name == "@t()";
  return name == "tag()" || name == "t()";
}

bool is_text_name(std::string_view name, bool with_at) {
  if (with_at) return name == "@text()" || name == "@tx()";
  return name == "text()" || name == "tx()";
}

// The XPath comparison of `subject` with the literal `lit` by operator `op`.
std::string xpath_compare(std::string_view subject, char op, const std::string& lit) {
  std::string s(subject);
  switch (op) {
    case '=':
      return s + "=" + lit;
    case ':':
      return "contains(" + s + "," + lit + ")";
    case '^':
      return "starts-with(" + s + "," + lit + ")";
    default:
      // XPath 1.0 has no ends-with function, so the tail is cut out and compared. With a subject
      // of 5 characters and a literal of 2, the substring starts at 5 - 2 + 1 = 4 and holds the
      // last two. A literal longer than the subject puts the start at or before 0, which yields
      // the whole, shorter subject and so no match.
      return "substring(" + s + ", string-length(" + s + ") - string-length(" + lit +
             ") +1) = " + lit;
  }
}

// The step that selects the parent of a text-node child matching `lit`.
std::string text_step(char op, const std::string& lit) {
  // There is no case for '=': it would land in the default branch and become an ends-with test, so
  // callers handle it first. Stepping down to the text nodes and back up tests each of an
  // element's own text nodes, where contains(text(), x) would look at the first one only.
  switch (op) {
    case ':':
      return "/text()[contains(., " + lit + ")]/..";
    case '^':
      return "/text()[starts-with(., " + lit + ")]/..";
    default:
      return "/text()[substring(., string-length(.) - string-length(" + lit + ") +1) = " + lit +
             "]/..";
  }
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// Gives only the character before the "=" that css_attribute adds, so ':' ends up as "*=" and '='
// as a plain "=".
std::string_view css_operator(char op) {
  switch (op) {
    case '=':
      return "";
    case ':':
      return "*";
    case '^':
      return "^";
    default:
      return "$";
  }
}

std::string css_attribute(std::string_view name, char op, std::string_view value) {
  std::string out = "[";
  out += name;
  out += css_operator(op);
  out += "=";
  // The value is written without quotes, so its punctuation has to be escaped: the name "href"
  // with '^' and "/a" gives [href^=\/a].
  out += css_trans(value);
  out += "]";
  return out;
}

SelectorPair xpath(std::string e) { return {std::string(kXpath), std::move(e)}; }
SelectorPair css(std::string e) { return {std::string(kCss), std::move(e)}; }

// A pair's type name lower-cased, or nothing when it names none of the eight.
std::optional<std::string_view> pair_type(const Locator& loc) {
  static constexpr std::array<std::string_view, 8> kOrder = {
      By::XPATH,     By::CSS_SELECTOR, By::ID,       By::CLASS_NAME,
      By::LINK_TEXT, By::NAME,         By::TAG_NAME, By::PARTIAL_LINK_TEXT};
  // The comparison uses this local copy, but the view returned is the entry of the static table,
  // so it stays valid after the call and can be compared with the By constants.
  const std::string by = lower(loc.pair().first);
  for (std::string_view name : kOrder)
    if (by == name) return name;
  return std::nullopt;
}

// A C++ pair always has two items, so only a locator that is no pair at all
// gets here; it is told so with the length message.
void require_pair(const Locator& loc) {
  if (loc.is_pair()) return;
  const Texts& t = Settings::_lang();
  throw LocatorError({t.get(txt::LOC_LEN)}, {{std::string(txt::LOCATOR), loc.to_value()}});
}

}  // namespace

// ---- The locator value --------------------------------------------------------

bool Locator::empty() const {
  // A pair is never empty, even when both of its strings are.
  if (is_text()) return text().empty();
  if (is_object()) return object() == nullptr;
  return false;
}

// The form in which a locator is put into error records: text as it is, a pair as a tuple,
// anything else by its object type.
common::Value Locator::to_value() const {
  if (is_text()) return common::Value(text());
  if (is_pair()) return common::Value::tuple({pair().first, pair_value()});
  return common::Value(object_type_);
}

// ---- Dispatch -------------------------------------------------------------

SelectorPair get_loc(const Locator& loc, bool translate_css, bool css_mode) {
  // `css_mode` selects the translation, while `translate_css` converts afterwards and only touches
  // a result that is CSS. With both set, a selector ends as XPath unless the conversion fails.
  SelectorPair result;
  if (loc.is_pair()) {
    result = css_mode ? translate_css_loc(loc) : translate_loc(loc);
  } else if (loc.is_text()) {
    result = css_mode ? str_to_css_loc(loc.text()) : str_to_xpath_loc(loc.text());
  } else {
    const Texts& t = Settings::_lang();
    throw LocatorError({}, {{std::string(txt::ALLOW_TYPE), t.get(txt::LOC_FORMAT)},
                            {std::string(txt::CURR_VAL), loc.to_value()}});
  }
  if (translate_css && result.kind == kCss) {
    try {
      std::string path = css_to_xpath(result.expression);
      // Only a leading axis is cut, so descendant-or-self::div/p becomes div/p; a path with
      // another start is kept whole.
      constexpr std::string_view kPrefix = "descendant-or-self::";
      if (starts_with(path, kPrefix)) path.erase(0, kPrefix.size());
      result = xpath(std::move(path));
    } catch (const ExpressionError&) {
      // Not expressible in XPath: the CSS selector is kept.
    }
  }
  return result;
}

namespace {

// The prefixes of the locator language; the last eight hand a raw XPath or CSS
// selector to the browser.
constexpr std::array<std::string_view, 23> kPrefixes = {
    ".",      "#",   "@",   "t:",    "t=",    "tag:",  "tag=",  "tx:",
    "tx=",    "tx^", "tx$", "text:", "text=", "text^", "text$", "xpath:",
    "xpath=", "x:",  "x=",  "css:",  "css=",  "c:",    "c="};
// Counted from the end of kPrefixes, so the raw selector prefixes must stay last there, and adding
// one means raising this number as well as the array size.
constexpr std::size_t kRawSelectorPrefixes = 8;

bool starts_with_any(std::string_view text, std::span<const std::string_view> prefixes) {
  for (std::string_view p : prefixes)
    if (starts_with(text, p)) return true;
  return false;
}

}  // namespace

// Looks at the start of the text only. Text without a prefix gives false here, though
// str_to_xpath_loc still accepts it as a text search.
bool is_str_loc(std::string_view text) { return starts_with_any(text, kPrefixes); }

bool is_raw_selector_loc(std::string_view text) {
  return starts_with_any(text, std::span(kPrefixes).last(kRawSelectorPrefixes));
}

bool is_selenium_loc(const Locator& loc) {
  // The order matters: pair_type reads the pair, so it may run only once the locator is known to
  // be one.
  return loc.is_pair() && loc.pair_value_is_text() && pair_type(loc).has_value();
}

// ".a" becomes "@class=a" and ".^a" becomes "@class^a"; '#' does the same for "@id". "tx" counts
// only with an operator behind it, so "txt" stays plain text. Long forms come back unchanged,
// which makes a second pass harmless; str_to_css_loc relies on this when it passes its result to
// str_to_xpath_loc.
std::string _preprocess(std::string_view loc) {
  auto rest = [&](std::size_t n) { return std::string(loc.substr(n)); };
  if (starts_with(loc, ".")) {
    if (loc.size() > 1 && is_operator(loc[1])) return "@class" + rest(1);
    return "@class=" + rest(1);
  }
  if (starts_with(loc, "#")) {
    if (loc.size() > 1 && is_operator(loc[1])) return "@id" + rest(1);
    return "@id=" + rest(1);
  }
  if (starts_with(loc, "t:") || starts_with(loc, "t=")) return "tag:" + rest(2);
  if (loc.size() >= 3 && starts_with(loc, "tx") && is_operator(loc[2])) return "text" + rest(2);
  if (starts_with(loc, "c:") || starts_with(loc, "c=")) return "css:" + rest(2);
  if (starts_with(loc, "x:") || starts_with(loc, "x=")) return "xpath:" + rest(2);
  return std::string(loc);
}

// ---- XPath mode -----------------------------------------------------------

std::string _quotes_escape(std::string_view search_str) {
  // An XPath 1.0 string literal has no escape character. Text without a double quote is simply put
  // between double quotes; otherwise it is cut at each one and rebuilt, so that a"b becomes
  // concat("a",'"',"b","").
  if (search_str.find('"') == std::string_view::npos) {
    return "\"" + std::string(search_str) + "\"";
  }
  std::string out = "concat(";
  std::size_t start = 0;
  while (true) {
    const std::size_t q = search_str.find('"', start);
    out += '"';
    out += search_str.substr(start, q == std::string_view::npos ? q : q - start);
    out += '"';
    if (q == std::string_view::npos) break;
    out += ",'\"',";
    start = q + 1;
  }
  out += ",\"\")";
  return out;
}

// The XPath test of a tag name: HTML names compare without case, and an
// HTML document gives them in lower case, while the names of SVG and MathML
// elements keep theirs ("foreignObject"); a name written with capitals is
// taken as written or in lower case.
std::string tag_name_test(std::string_view tag) {
  const std::string low = lower(tag);
  const std::string as_written = "name()=" + _quotes_escape(tag);
  if (low == tag) return as_written;
  // The parentheses are needed because callers join this test to others with "and", which binds
  // tighter than "or".
  return "(" + as_written + " or name()=" + _quotes_escape(low) + ")";
}

SelectorPair _make_single_xpath_str(std::string_view tag, std::string_view text) {
  std::vector<std::string> tests;
  if (tag != "*") tests.push_back(tag_name_test(tag));
  std::string condition, trailing;
  // A lone '@' selects elements that have no attributes at all.
  if (text == "@") {
    condition = "not(@*)";
  } else {
    const Split s = split_condition(text);
    // The name includes its '@', so a size of 1 means that no name was given, as in "@=x"; no test
    // is added then.
    if (s.name.size() > 1) {
      if (s.op) {
        if (is_tag_name(s.name, true)) {
          condition = "name()=\"" + lower(s.value) + "\"";
        } else if (is_text_name(s.name, true)) {
          const std::string lit = _quotes_escape(s.value);
          if (s.op == '=')
            condition = "text()=" + lit;
          else
            trailing = text_step(s.op, lit);
        } else {
          condition = xpath_compare(s.name, s.op, _quotes_escape(s.value));
        }
      } else if (is_text_name(s.name, true)) {
        // A string used as a predicate is true when it is not empty, so this keeps elements whose
        // first own text node holds more than white space.
        condition = "normalize-space(text())";
      } else if (!is_tag_name(s.name, true)) {
        condition = std::string(s.name);
      }
    }
  }
  if (!condition.empty()) tests.push_back(std::move(condition));
  if (tests.empty()) return xpath("//*" + trailing);
  return xpath("//*[" + join(tests, " and ") + "]" + trailing);
}

SelectorPair _make_multi_xpath_str(std::string_view tag, std::string_view text) {
  const std::vector<Item> items = split_markers(text);
  const bool any_of = has_marker(items, "@|");
  // "@@" and "@|" ask for opposite ways of joining, so they cannot appear together; "@!" goes with
  // either.
  if (any_of && has_marker(items, "@@")) throw_conflict(text, txt::VALUE);
  std::vector<std::string> tags, tests;
  if (tag != "*") tags.push_back(tag_name_test(tag));
  std::string_view tag_join = " or ";
  for (const Item& item : items) {
    const Split s = split_condition(item.condition);
    std::string test;
    if (s.name.empty()) {
      test = "not(@*)";
    } else {
      const bool negated = item.marker == "@!";
      if (!s.op) {
        if (is_tag_name(s.name, false)) continue;
        test = is_text_name(s.name, false) ? "normalize-space(text())" : "@" + std::string(s.name);
      } else if (is_tag_name(s.name, false)) {
        const std::string name_test = "name()=\"" + std::string(s.value) + "\"";
        if (negated) {
          tags.push_back("not(" + name_test + ")");
          // Negated names have to hold together: "not a or not b" would be true for every element,
          // since an element has just one name.
          tag_join = " and ";
        } else {
          tags.push_back(name_test);
        }
        continue;
      } else {
        // Here the text is ".", the element's full string value including its descendants, whereas
        // a single condition tests the element's own text nodes.
        const std::string subject = is_text_name(s.name, false) ? "." : "@" + std::string(s.name);
        test = xpath_compare(subject, s.op, _quotes_escape(s.value));
      }
      if (negated) test = "not(" + test + ")";
    }
    if (!test.empty()) tests.push_back(std::move(test));
  }
  const std::string joined = join(tests, any_of ? " or " : " and ");
  std::string body;
  if (!tags.empty()) {
    body = "(" + join(tags, tag_join) + ")";
    // Without the inner parentheses, conditions joined by "or" would escape the tag test, as "and"
    // binds tighter.
    if (!tests.empty()) body += " and (" + joined + ")";
  } else {
    body = joined;
  }
  // The body is empty when the items added no test, as for "@@tag()" without a value.
  return xpath(body.empty() ? "//*" : "//*[" + body + "]");
}

// The first matching form wins. A prefix that needs a value but has none, such as "css:" or
// "text:", matches no form and ends up as a search for that very text, as does a lone '@'. "text="
// is the exception and compares with an empty string.
SelectorPair str_to_xpath_loc(std::string_view loc) {
  const std::string s = _preprocess(loc);
  const std::string_view v = s;
  if (starts_with_marker(v) && !is_marker(v)) return _make_multi_xpath_str("*", v);
  if (starts_with(v, "@") && v != "@") {
    // A bare marker would read as an attribute named "@", "|" or "!", which
    // no XPath evaluator accepts.
    if (is_marker(v)) throw_invalid(common::Value(s));
    return _make_single_xpath_str("*", v);
  }
  if (starts_with_tag_prefix(v) && v.size() > 4) {
    // The first '@' separates the name from its conditions: "tag:div@class=a" gives "div" and
    // "@class=a". Whichever operator follows "tag" makes no difference.
    const std::size_t at = v.find('@');
    if (at == std::string_view::npos) return xpath("//*[" + tag_name_test(v.substr(4)) + "]");
    const std::string_view tag = v.substr(4, at - 4), part = v.substr(at);
    if (starts_with_marker(part)) return _make_multi_xpath_str(tag, part);
    return _make_single_xpath_str(tag, part);
  }
  if (starts_with(v, "text=")) return xpath("//*[text()=" + _quotes_escape(v.substr(5)) + "]");
  if (v.size() > 5 &&
      (starts_with(v, "text:") || starts_with(v, "text^") || starts_with(v, "text$"))) {
    // "text" has four letters, so index 4 is the operator and the value starts at 5.
    return xpath("//*" + text_step(v[4], _quotes_escape(v.substr(5))));
  }
  if (v.size() > 6 && (starts_with(v, "xpath:") || starts_with(v, "xpath="))) {
    return xpath(s.substr(6));
  }
  if (v.size() > 4 && (starts_with(v, "css:") || starts_with(v, "css="))) return css(s.substr(4));
  // Text without a known form finds elements with an own text node that contains it.
  if (!v.empty()) return xpath("//*" + text_step(':', _quotes_escape(v)));
  return xpath("//*");
}

SelectorPair translate_loc(const Locator& loc) {
  require_pair(loc);
  const auto type = pair_type(loc);
  if (!type) throw_invalid(loc.to_value());
  const std::string& value = loc.pair().second;
  if (*type == By::XPATH) return xpath(value);
  if (*type == By::CSS_SELECTOR) return css(value);
  // The value goes in as a string literal, so one holding a double quote
  // still selects what it says.
  const std::string lit = _quotes_escape(value);
  if (*type == By::ID) return xpath("//*[@id=" + lit + "]");
  // Compares the whole attribute, so the value "a" does not match class="a b"; the class selector
  // built by translate_css_loc does.
  if (*type == By::CLASS_NAME) return xpath("//*[@class=" + lit + "]");
  if (*type == By::LINK_TEXT) return xpath("//a[text()=" + lit + "]");
  if (*type == By::NAME) return xpath("//*[@name=" + lit + "]");
  if (*type == By::TAG_NAME) return xpath("//*[" + tag_name_test(value) + "]");
  // PARTIAL_LINK_TEXT is the only one of the eight types left at this point.
  return xpath("//a[contains(text()," + lit + ")]");
}

// ---- CSS mode -------------------------------------------------------------

std::string css_trans(std::string_view txt) {
  std::string out;
  out.reserve(txt.size());
  for (char c : txt) {
    const bool escaped = (c >= 0x20 && c <= 0x2f) || (c >= 0x3a && c <= 0x40) ||
                         (c >= 0x5b && c <= 0x5e) || c == 0x60 || (c >= 0x7b && c <= 0x7e);
    if (escaped) out += '\\';
    out += c;
  }
  return out;
}

SelectorPair _make_single_css_str(std::string_view tag, std::string_view text) {
  // CSS can test neither an element's text nor the absence of all attributes, so these conditions
  // are built as XPath. Testing the start of the text catches them with or without an operator and
  // value.
  if (text == "@" || starts_with(text, "@text()") || starts_with(text, "@tx()")) {
    return _make_single_xpath_str(tag, text);
  }
  const Split s = split_condition(text);
  if (is_tag_name(s.name, true)) {
    // With a value the condition names the tag; without one there is nothing
    // to select by, and the tag part alone stays.
    return css(std::string(s.op ? s.value : tag));
  }
  // An empty name has no attribute to test (CSS has no "[=x]"): the tag part
  // alone stays, as the XPath mode adds no test for it either.
  if (s.name.size() <= 1) return css(std::string(tag));
  // Drops the '@', which CSS attribute names do not have.
  const std::string_view name = s.name.substr(1);
  if (s.op) return css(std::string(tag) + css_attribute(name, s.op, s.value));
  return css(std::string(tag) + "[" + css_trans(name) + "]");
}

// With the tag "div", "@@class=a@@id=b" gives div[class=a][id=b], and "@|class=a@|id=b" gives
// div[class=a],div[id=b].
SelectorPair _make_multi_css_str(std::string_view tag, std::string_view text) {
  const std::vector<Item> items = split_markers(text);
  const bool any_of = has_marker(items, "@|");
  if (any_of && has_marker(items, "@@")) throw_conflict(text, txt::LOCATOR);
  std::vector<std::string> parts;
  std::string tag_part(tag);
  for (const Item& item : items) {
    const Split s = split_condition(item.condition);
    // One selector cannot mix the two languages, so a single text condition or empty name sends
    // the whole text to the XPath builder.
    if (s.name.empty() || starts_with(s.name, "text()") || starts_with(s.name, "tx()")) {
      return _make_multi_xpath_str(tag_part, text);
    }
    const bool negated = item.marker == "@!";
    std::string part;
    if (!s.op) {
      if (is_tag_name(s.name, false)) continue;
      part = "[" + std::string(s.name) + "]";
    } else if (is_tag_name(s.name, false)) {
      const std::string value = negated ? ":not(" + lower(s.value) + ")" : std::string(s.value);
      if (tag_part == "*")
        tag_part = value;
      else
        tag_part += "," + value;
      continue;
    } else {
      part = css_attribute(s.name, s.op, s.value);
    }
    if (negated) part = ":not(" + part + ")";
    parts.push_back(std::move(part));
  }
  if (!any_of) {
    std::string out = tag_part;
    for (const std::string& p : parts) out += p;
    return css(std::move(out));
  }
  // A comma starts a new selector, so the tag is repeated before each part. With no parts, join
  // gives an empty string and the tag stands alone.
  return css(tag_part + join(parts, "," + tag_part));
}

SelectorPair str_to_css_loc(std::string_view loc) {
  const std::string s = _preprocess(loc);
  const std::string_view v = s;
  if (starts_with_marker(v) && !is_marker(v)) return _make_multi_css_str("*", v);
  if (starts_with(v, "@") && v != "@") return _make_single_css_str("*", v);
  if (starts_with_tag_prefix(v) && v.size() > 4) {
    const std::size_t at = v.find('@');
    // What follows the prefix is passed on as CSS, without the two spellings tag_name_test tries
    // in XPath mode.
    if (at == std::string_view::npos) return css(s.substr(4));
    const std::string_view tag = v.substr(4, at - 4), part = v.substr(at);
    if (starts_with_marker(part)) return _make_multi_css_str(tag, part);
    return _make_single_css_str(tag, part);
  }
  if (starts_with(v, "text=") || starts_with(v, "text:") || starts_with(v, "text^") ||
      starts_with(v, "text$") || starts_with(v, "xpath=") || starts_with(v, "xpath:")) {
    // The text is already in its long form, which the _preprocess call over there leaves as it is.
    return str_to_xpath_loc(v);
  }
  if (v.size() > 4 && (starts_with(v, "css:") || starts_with(v, "css="))) return css(s.substr(4));
  if (v.empty()) return css("*");
  // Plain text has no CSS form and becomes an XPath text search, as do a lone '@' and a "tag:" or
  // "css:" with nothing behind it.
  return str_to_xpath_loc(v);
}

SelectorPair translate_css_loc(const Locator& loc) {
  require_pair(loc);
  const auto type = pair_type(loc);
  if (!type) throw_invalid(loc.to_value());
  const std::string& value = loc.pair().second;
  if (*type == By::XPATH) return xpath(value);
  if (*type == By::CSS_SELECTOR) return css(value);
  if (*type == By::ID) return css("#" + css_trans(value));
  if (*type == By::CLASS_NAME) return css("." + css_trans(value));
  // Link texts stay XPath even in CSS mode, since CSS has no test for text.
  if (*type == By::LINK_TEXT) return xpath("//a[text()=" + _quotes_escape(value) + "]");
  if (*type == By::NAME) return css("*[name=" + css_trans(value) + "]");
  if (*type == By::TAG_NAME) return css(value);
  return xpath("//a[contains(text()," + _quotes_escape(value) + ")]");
}

// ---- Element-test conditions ------------------------------------------------

Condition _get_arg(std::string_view text) {
  // Short names are stored in their long form, so a reader of the record needs to know only
  // "text()" and "tag()". Without an operator, symbol and value keep their defaults; without a
  // name the whole condition does.
  const Split s = split_condition(text);
  if (s.name.empty()) return {};
  Condition c;
  if (s.name == "tx()")
    c.name = "text()";
  else if (s.name == "t()")
    c.name = "tag()";
  else
    c.name = std::string(s.name);
  if (s.op) {
    c.symbol = std::string(1, s.op);
    c.value = std::string(s.value);
  }
  return c;
}

ConditionRecord _get_args(std::string_view text) {
  const std::vector<Item> items = split_markers(text);
  const bool any_of = has_marker(items, "@|");
  if (any_of && has_marker(items, "@@")) throw_conflict(text, txt::VALUE);
  ConditionRecord record;
  // One "@|" anywhere makes the whole record an any-of; "@!" only sets `deny` on its own
  // condition. Items keep the order of the text.
  record.and_ = !any_of;
  for (const Item& item : items) {
    Condition c = _get_arg(item.condition);
    c.deny = item.marker == "@!";
    record.args.push_back(std::move(c));
  }
  return record;
}

// Tells apart the marker, '@', tag and text forms. Other text becomes one condition asking that
// the text equals it, unlike str_to_xpath_loc, which looks for text containing it.
ConditionRecord locator_to_tuple(std::string_view loc) {
  const std::string s = _preprocess(loc);
  const std::string_view v = s;
  auto tag_condition = [](std::string_view name) {
    return Condition{"tag()", "=", lower(name), false};
  };
  if (starts_with_marker(v) && !is_marker(v)) return _get_args(v);
  // The '@' is cut off because _get_arg expects bare names, as they come out of split_markers.
  if (starts_with(v, "@") && v != "@") return {true, {_get_arg(v.substr(1))}};
  if (starts_with_tag_prefix(v) && v.size() > 4) {
    const std::size_t at = v.find('@');
    if (at == std::string_view::npos) return {true, {tag_condition(v.substr(4))}};
    const std::string_view tag = v.substr(4, at - 4), part = v.substr(at);
    if (starts_with_marker(part)) {
      ConditionRecord record = _get_args(part);
      record.args.push_back(tag_condition(tag));
      return record;
    }
    return {true, {tag_condition(tag), _get_arg(part.substr(1))}};
  }
  if (starts_with(v, "text=") || starts_with(v, "text:") || starts_with(v, "text^") ||
      starts_with(v, "text$")) {
    return {true, {Condition{"text()", std::string(1, v[4]), s.substr(5), false}}};
  }
  return {true, {Condition{"text()", "=", s, false}}};
}

}  // namespace automation
