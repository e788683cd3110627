#include "automation/functions/css_to_xpath.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include "common/ascii.h"
#include "common/unicode.h"

namespace automation {

namespace {

using u32 = std::u32string;

// How deep ":is()", ":where()" and ":matches()" may nest; far beyond any real
// selector, and it keeps the parser's stack small.
constexpr int kMaxNesting = 32;

[[noreturn]] void syntax_error(const std::string& message, std::size_t position) {
  const auto kind = message.starts_with("Expected selector")
                        ? SelectorSyntaxError::Kind::selector_expected
                        : SelectorSyntaxError::Kind::other;
  throw SelectorSyntaxError(message, position, kind);
}

// ---- Text ---------------------------------------------------------------

// Surrogates reach here only inside messages (output refuses them).
void append_utf8(std::string& out, char32_t c) {
  common::append_utf8(out, c >= 0xD800 && c <= 0xDFFF ? char32_t{0xFFFD} : c);
}

std::string utf8(const u32& s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) append_utf8(out, c);
  return out;
}

u32 decode(std::string_view s) {
  u32 out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    int len = 0;
    char32_t c = 0;
    if (b < 0x80) {
      len = 1;
      c = b;
    } else if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
      c = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      c = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      c = b & 0x07;
    }
    bool ok = len > 0 && i + len <= s.size();
    for (int k = 1; ok && k < len; ++k) {
      const auto cb = static_cast<unsigned char>(s[i + k]);
      ok = (cb & 0xC0) == 0x80;
      c = (c << 6) | (cb & 0x3F);
    }
    if (ok) {
      const bool overlong = (len == 3 && c < 0x800) || (len == 4 && c < 0x10000);
      ok = !overlong && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
    }
    if (!ok) syntax_error("Invalid UTF-8 at byte " + std::to_string(i), i);
    out += c;
    i += len;
  }
  return out;
}

bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_hex(char32_t c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_space(char32_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

u32 lit(std::string_view s) {
  u32 out;
  for (char c : s) out += static_cast<char32_t>(static_cast<unsigned char>(c));
  return out;
}

// ---- Tokens ---------------------------------------------------------------

struct Token {
  enum Type { ident, hash, string, s, delim, number, eof };
  Type type = eof;
  u32 value;
  std::size_t pos = 0;

  bool is_delim(char32_t c) const { return type == delim && value.size() == 1 && value[0] == c; }
};

std::string type_name(Token::Type t) {
  switch (t) {
    case Token::ident:
      return "IDENT";
    case Token::hash:
      return "HASH";
    case Token::string:
      return "STRING";
    case Token::s:
      return "S";
    case Token::delim:
      return "DELIM";
    case Token::number:
      return "NUMBER";
    default:
      return "EOF";
  }
}

std::string show(const Token& t) {
  if (t.type == Token::eof) return "<EOF at " + std::to_string(t.pos) + ">";
  return "<" + type_name(t.type) + " '" + utf8(t.value) + "' at " + std::to_string(t.pos) + ">";
}

// The length of the escape starting at `i` (a backslash), 0 when there is none.
std::size_t escape_length(const u32& s, std::size_t i) {
  if (i + 1 >= s.size() || s[i] != '\\') return 0;
  std::size_t j = i + 1;
  if (is_hex(s[j])) {
    while (j < s.size() && j - i - 1 < 6 && is_hex(s[j])) ++j;
    if (j + 1 < s.size() && s[j] == '\r' && s[j + 1] == '\n')
      j += 2;
    else if (j < s.size() && is_space(s[j]))
      ++j;
    return j - i;
  }
  const char32_t c = s[j];
  if (c == '\n' || c == '\r' || c == '\f') return 0;
  return 2;
}

std::size_t nmchar_length(const u32& s, std::size_t i, bool start) {
  if (i >= s.size()) return 0;
  const char32_t c = s[i];
  if (c == '_' || is_ascii_alpha(c) || c >= 0x80) return 1;
  if (!start && (is_digit(c) || c == '-')) return 1;
  return escape_length(s, i);
}

// The text of a name or string with its escapes decoded: a backslash and one
// to six hexadecimal digits (and one blank after them) give that code point,
// a backslash before any other character gives the character itself.
u32 unescape(const u32& raw) {
  u32 out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size();) {
    if (raw[i] != '\\' || i + 1 >= raw.size()) {
      out += raw[i++];
      continue;
    }
    std::size_t j = i + 1;
    if (!is_hex(raw[j])) {
      out += raw[j];
      i = j + 1;
      continue;
    }
    std::uint32_t code = 0;
    while (j < raw.size() && j - i - 1 < 6 && is_hex(raw[j])) {
      const char32_t h = raw[j];
      code = code * 16 + (is_digit(h) ? h - '0' : (h | 0x20) - 'a' + 10);
      ++j;
    }
    if (j + 1 < raw.size() && raw[j] == '\r' && raw[j + 1] == '\n')
      j += 2;
    else if (j < raw.size() && is_space(raw[j]))
      ++j;
    out += code > 0x10FFFF ? char32_t(0xFFFD) : char32_t(code);
    i = j;
  }
  return out;
}

class Tokenizer {
 public:
  explicit Tokenizer(const u32& s) : s_(s) {}

  Token next() {
    while (pos_ < s_.size()) {
      const std::size_t start = pos_;
      if (is_space(s_[pos_])) {
        while (pos_ < s_.size() && is_space(s_[pos_])) ++pos_;
        return {Token::s, U" ", start};
      }
      if (std::size_t end = match_ident(pos_)) {
        pos_ = end;
        return {Token::ident, unescape(s_.substr(start, end - start)), start};
      }
      if (s_[pos_] == '#') {
        std::size_t j = pos_ + 1;
        while (std::size_t n = nmchar_length(s_, j, false)) j += n;
        if (j > pos_ + 1) {
          pos_ = j;
          return {Token::hash, unescape(s_.substr(start + 1, j - start - 1)), start};
        }
      }
      if (s_[pos_] == '"' || s_[pos_] == '\'') return string_token();
      if (std::size_t end = match_number(pos_)) {
        pos_ = end;
        return {Token::number, s_.substr(start, end - start), start};
      }
      if (s_[pos_] == '/' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '*') {
        const std::size_t close = s_.find(U"*/", pos_ + 2);
        pos_ = close == u32::npos ? s_.size() : close + 2;
        continue;
      }
      ++pos_;
      return {Token::delim, u32(1, s_[start]), start};
    }
    return {Token::eof, {}, s_.size()};
  }

 private:
  std::size_t match_ident(std::size_t i) const {
    std::size_t j = i;
    if (j < s_.size() && s_[j] == '-') ++j;
    std::size_t n = nmchar_length(s_, j, true);
    if (!n) return 0;
    j += n;
    while ((n = nmchar_length(s_, j, false))) j += n;
    return j;
  }

  std::size_t match_number(std::size_t i) const {
    std::size_t j = i;
    if (j < s_.size() && (s_[j] == '+' || s_[j] == '-')) ++j;
    std::size_t k = j;
    while (k < s_.size() && is_digit(s_[k])) ++k;
    if (k < s_.size() && s_[k] == '.' && k + 1 < s_.size() && is_digit(s_[k + 1])) {
      k += 1;
      while (k < s_.size() && is_digit(s_[k])) ++k;
      return k;
    }
    return k > j ? k : 0;
  }

  Token string_token() {
    const std::size_t start = pos_;
    const char32_t quote = s_[pos_];
    std::size_t j = pos_ + 1;
    while (j < s_.size()) {
      const char32_t c = s_[j];
      if (c != '\n' && c != '\r' && c != '\f' && c != '\\' && c != quote) {
        ++j;
        continue;
      }
      if (c != '\\' || j + 1 >= s_.size()) break;
      const char32_t n = s_[j + 1];
      if (n == '\n' || n == '\f') {
        j += 2;
      } else if (n == '\r') {
        j += (j + 2 < s_.size() && s_[j + 2] == '\n') ? 3 : 2;
      } else if (std::size_t e = escape_length(s_, j)) {
        j += e;
      } else {
        break;
      }
    }
    if (j == s_.size()) syntax_error("Unclosed string at " + std::to_string(start), start);
    if (s_[j] != quote) syntax_error("Invalid string at " + std::to_string(start), start);
    // Escaped line breaks vanish before the other escapes are read.
    const u32 raw = s_.substr(start + 1, j - start - 1);
    u32 joined;
    for (std::size_t i = 0; i < raw.size();) {
      if (raw[i] == '\\' && i + 1 < raw.size()) {
        const char32_t n = raw[i + 1];
        if (n == '\n' || n == '\f') {
          i += 2;
          continue;
        }
        if (n == '\r') {
          i += (i + 2 < raw.size() && raw[i + 2] == '\n') ? 3 : 2;
          continue;
        }
      }
      joined += raw[i++];
    }
    pos_ = j + 1;
    return {Token::string, unescape(joined), start};
  }

  const u32& s_;
  std::size_t pos_ = 0;
};

class Stream {
 public:
  explicit Stream(const u32& s) : tokens_(s) {}

  const Token& next() {
    if (peeked_) {
      used_.push_back(std::move(*peeked_));
      peeked_.reset();
    } else {
      used_.push_back(tokens_.next());
    }
    return used_.back();
  }
  const Token& peek() {
    if (!peeked_) peeked_ = tokens_.next();
    return *peeked_;
  }
  u32 next_ident() {
    const Token& t = next();
    if (t.type != Token::ident) syntax_error("Expected ident, got " + show(t), t.pos);
    return t.value;
  }
  // The name, or nothing for "*".
  std::optional<u32> next_ident_or_star() {
    const Token& t = next();
    if (t.type == Token::ident) return t.value;
    if (t.is_delim('*')) return std::nullopt;
    syntax_error("Expected ident or '*', got " + show(t), t.pos);
  }
  void skip_whitespace() {
    if (peek().type == Token::s) next();
  }
  const std::vector<Token>& used() const { return used_; }

 private:
  Tokenizer tokens_;
  std::optional<Token> peeked_;
  std::vector<Token> used_;
};

// ---- XPath text ---------------------------------------------------------------

// Output text is kept in code points until the end, where it must consist of
// characters XPath (over XML) can hold.
u32 xpath_literal(const u32& s) {
  if (s.find('\'') == u32::npos) return U"'" + s + U"'";
  if (s.find('"') == u32::npos) return U"\"" + s + U"\"";
  u32 out = U"concat(";
  bool first = true;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t j = i;
    const bool quotes = s[i] == '\'';
    while (j < s.size() && (s[j] == '\'') == quotes) ++j;
    const u32 part = s.substr(i, j - i);
    if (!first) out += U",";
    first = false;
    out += quotes ? U"\"" + part + U"\"" : U"'" + part + U"'";
    i = j;
  }
  return out + U")";
}

bool is_safe_name(const u32& s) {
  if (s.empty() || !(is_ascii_alpha(s[0]) || s[0] == '_')) return false;
  for (char32_t c : s)
    if (!(is_ascii_alpha(c) || is_digit(c) || c == '_' || c == '.' || c == '-')) return false;
  return true;
}

u32 number_text(std::int64_t n) { return lit(std::to_string(n)); }

struct XPathExpr {
  u32 path;
  u32 element = U"*";
  u32 condition;
  bool and_chain = false;  // `condition` is "(a) and (b) and ..."

  u32 str() const {
    return condition.empty() ? path + element : path + element + U"[" + condition + U"]";
  }

  XPathExpr& add_condition(const u32& c) {
    if (condition.empty()) {
      condition = c;
    } else if (and_chain) {
      condition += U" and (" + c + U")";
    } else {
      condition = U"(" + condition + U") and (" + c + U")";
      and_chain = true;
    }
    return *this;
  }

  void add_name_test() {
    if (element == U"*") return;
    add_condition(U"name() = " + xpath_literal(element));
    element = U"*";
  }

  void join(const u32& combiner, const XPathExpr& other) {
    // Appended in place: a long chain of combinators stays linear.
    path += element;
    if (!condition.empty()) path += U"[" + condition + U"]";
    path += combiner;
    if (other.path != U"*/") path += other.path;
    element = other.element;
    condition = other.condition;
    and_chain = other.and_chain;
  }
};

struct ExpressionFailure {
  std::string message;
};

// ---- Parsing and translation ------------------------------------------------

// A simple selector sequence translated as it is read. A selector that XPath
// cannot express is remembered rather than thrown, because a syntax error
// later in the text takes precedence.
struct Compound {
  XPathExpr x;
  std::optional<std::string> failure;
  std::optional<u32> pseudo_element;

  void fail(std::string message) {
    if (!failure) failure = std::move(message);
  }
  void absorb(const std::optional<std::string>& f) {
    if (f) fail(*f);
  }
};

XPathExpr element_xpath(const std::optional<u32>& ns, const std::optional<u32>& element,
                        Compound& c) {
  XPathExpr x;
  if (ns) {
    // A prefix needs a namespace binding, which neither the parser's XPath nor
    // the browser's document.evaluate is given.
    c.fail("Namespace prefixes are not supported.");
    return x;
  }
  if (element) {
    x.element = common::ascii_lower(*element);
    if (!is_safe_name(*element)) x.add_name_test();
  }
  return x;
}

const u32 kUpper = U"'ABCDEFGHIJKLMNOPQRSTUVWXYZ'";
const u32 kLower = U"'abcdefghijklmnopqrstuvwxyz'";

// The letters whose lower case is one other character, and those lower
// cases, at the same places, as ICU's case tables give them: every alphabet
// with cases, the compatibility letters (Kelvin, Angstrom and Ohm signs, Roman
// numerals, circled and full-width letters) among them. Letters whose lower
// case is several characters (dotted capital I) stay out: a one-for-one
// translation cannot give it.
struct CaseFold {
  u32 upper, lower;
};

const CaseFold& case_fold() {
  static const CaseFold fold = [] {
    CaseFold f;
    for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
      const UChar32 lower = u_tolower(c);
      if (lower == c) continue;
      UChar in[2], out[4];
      int32_t in_length = 0;
      U16_APPEND_UNSAFE(in, in_length, c);
      UErrorCode status = U_ZERO_ERROR;
      const int32_t out_length = u_strToLower(out, 4, in, in_length, "", &status);
      if (U_FAILURE(status) || out_length != U16_LENGTH(lower)) continue;
      f.upper += static_cast<char32_t>(c);
      f.lower += static_cast<char32_t>(lower);
    }
    return f;
  }();
  return fold;
}

// `s` with every letter of the fold lower-cased.
u32 fold_lower(u32 s) {
  const CaseFold& fold = case_fold();
  for (char32_t& c : s) {
    const std::size_t at = fold.upper.find(c);
    if (at != u32::npos) c = fold.lower[at];
  }
  return s;
}

u32 html_element_test(std::initializer_list<const char*> names) {
  u32 out;
  for (const char* n : names) {
    if (!out.empty()) out += U" or ";
    out += U"name(.) = '" + lit(n) + U"'";
  }
  return out;
}

void apply_pseudo(XPathExpr& x, const u32& ident) {
  u32 name = ident;
  for (char32_t& ch : name)
    if (ch == '-') ch = '_';
  auto is = [&](const char* n) { return name == lit(n); };
  if (is("root")) {
    x.add_condition(U"not(parent::*)");
  } else if (is("scope")) {
    x.add_condition(U"1");
  } else if (is("first_child")) {
    x.add_condition(U"count(preceding-sibling::*) = 0");
  } else if (is("last_child")) {
    x.add_condition(U"count(following-sibling::*) = 0");
  } else if (is("first_of_type") || is("last_of_type") || is("only_of_type")) {
    if (x.element == U"*") throw ExpressionFailure{"*:" + utf8(ident) + " is not implemented"};
    if (is("first_of_type"))
      x.add_condition(U"count(preceding-sibling::" + x.element + U") = 0");
    else if (is("last_of_type"))
      x.add_condition(U"count(following-sibling::" + x.element + U") = 0");
    else
      x.add_condition(U"count(parent::*/child::" + x.element + U") = 1");
  } else if (is("only_child")) {
    x.add_condition(U"count(parent::*/child::*) = 1");
  } else if (is("empty")) {
    x.add_condition(U"not(*) and not(string-length())");
  } else if (is("visited") || is("hover") || is("active") || is("focus") || is("target")) {
    // These depend on the user and the rendered page: never true in a document.
    x.add_condition(U"0");
  } else if (is("link")) {
    x.add_condition(U"@href and (" + html_element_test({"a", "link", "area"}) + U")");
  } else if (is("checked")) {
    x.add_condition(
        U"(@selected and name(.) = 'option') or (@checked and (name(.) = 'input' or name(.) = "
        U"'command')and (@type = 'checkbox' or @type = 'radio'))");
  } else if (is("disabled") || is("enabled")) {
    // As the browser decides: a form control is disabled by its own
    // attribute or by a disabled fieldset around it, unless it sits in that
    // fieldset's first legend; an option also by a disabled group. An input
    // is a control whatever its type, or without one.
    const u32 control = html_element_test({"button", "input", "select", "textarea", "fieldset"});
    const u32 in_disabled_set =
        U"ancestor-or-self::*[parent::*[name(.) = 'fieldset' and @disabled] and not(name(.) = "
        U"'legend' and not(preceding-sibling::*[name(.) = 'legend']))]";
    const u32 option_off = U"@disabled or parent::*[name(.) = 'optgroup' and @disabled]";
    if (is("disabled"))
      x.add_condition(U"((" + control + U") and (@disabled or " + in_disabled_set +
                      U")) or (name(.) = 'optgroup' and @disabled) or (name(.) = 'option' and (" +
                      option_off + U"))");
    else
      x.add_condition(U"((" + control + U") and not(@disabled or " + in_disabled_set +
                      U")) or (name(.) = 'optgroup' and not(@disabled)) or (name(.) = 'option' "
                      U"and not(" +
                      option_off + U"))");
  } else {
    throw ExpressionFailure{"The pseudo-class :" + utf8(ident) + " is unknown"};
  }
}

// A whole number as the dynamic language reads one: optional sign, digits with
// single underscores between them. Values beyond 2^62 are refused.
std::optional<std::int64_t> parse_int(const u32& s) {
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i >= s.size()) return std::nullopt;
  std::int64_t v = 0;
  bool last_digit = false;
  for (; i < s.size(); ++i) {
    if (is_digit(s[i])) {
      if (v > (std::int64_t(1) << 62) / 10) return std::nullopt;
      v = v * 10 + (s[i] - '0');
      last_digit = true;
    } else if (s[i] == '_' && last_digit && i + 1 < s.size() && is_digit(s[i + 1])) {
      last_digit = false;
    } else {
      return std::nullopt;
    }
  }
  return negative ? -v : v;
}

std::optional<std::pair<std::int64_t, std::int64_t>> parse_series(const std::vector<Token>& args) {
  u32 s;
  for (const Token& t : args) {
    if (t.type == Token::string) return std::nullopt;
    s += t.value;
  }
  while (!s.empty() && is_space(s.front())) s.erase(0, 1);
  while (!s.empty() && is_space(s.back())) s.pop_back();
  if (s == U"odd") return std::pair<std::int64_t, std::int64_t>{2, 1};
  if (s == U"even") return std::pair<std::int64_t, std::int64_t>{2, 0};
  if (s == U"n") return std::pair<std::int64_t, std::int64_t>{1, 0};
  const std::size_t n = s.find('n');
  if (n == u32::npos) {
    auto b = parse_int(s);
    if (!b) return std::nullopt;
    return std::pair<std::int64_t, std::int64_t>{0, *b};
  }
  const u32 a_text = s.substr(0, n), b_text = s.substr(n + 1);
  std::optional<std::int64_t> a, b;
  if (a_text.empty())
    a = 1;
  else if (a_text == U"-" || a_text == U"+")
    a = a_text == U"-" ? -1 : 1;
  else
    a = parse_int(a_text);
  b = b_text.empty() ? std::optional<std::int64_t>(0) : parse_int(b_text);
  if (!a || !b) return std::nullopt;
  return std::pair<std::int64_t, std::int64_t>{*a, *b};
}

std::string show_arguments(const std::vector<Token>& args) {
  std::string out = "[";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i) out += ", ";
    out += show(args[i]);
  }
  return out + "]";
}

void apply_nth(XPathExpr& x, const std::vector<Token>& args, bool last, bool of_type) {
  const auto series = parse_series(args);
  if (!series) throw ExpressionFailure{"Invalid series: '" + show_arguments(args) + "'"};
  const auto [a, b] = *series;
  const std::int64_t b_min_1 = b - 1;
  if (a == 1 && b_min_1 <= 0) return;
  if (a < 0 && b_min_1 < 0) {
    x.add_condition(U"0");
    return;
  }
  const u32 nodetest = of_type ? x.element : U"*";
  const u32 count =
      (last ? U"count(following-sibling::" : U"count(preceding-sibling::") + nodetest + U")";
  if (a == 0) {
    x.add_condition(count + U" = " + number_text(b_min_1));
    return;
  }
  std::vector<u32> expressions;
  if (a > 0) {
    if (b_min_1 > 0) expressions.push_back(count + U" >= " + number_text(b_min_1));
  } else {
    expressions.push_back(count + U" <= " + number_text(b_min_1));
  }
  if (a != 1 && a != -1) {
    u32 left = count;
    const std::int64_t m = a < 0 ? -a : a;
    const std::int64_t b_neg = ((-b_min_1) % m + m) % m;
    if (b_neg != 0) left = U"(" + left + U" +" + number_text(b_neg) + U")";
    expressions.push_back(left + U" mod " + number_text(a) + U" = 0");
  }
  u32 joined;
  for (std::size_t i = 0; i < expressions.size(); ++i) {
    if (i) joined += U" and ";
    joined += expressions.size() > 1 ? U"(" + expressions[i] + U")" : expressions[i];
  }
  x.add_condition(joined);
}

void apply_function(XPathExpr& x, const u32& raw_name, const std::vector<Token>& args) {
  const u32 name = common::ascii_lower(raw_name);
  auto single_text = [&](const char* what) -> const u32& {
    if (args.size() != 1 || (args[0].type != Token::string && args[0].type != Token::ident)) {
      throw ExpressionFailure{std::string("Expected a single string or ident for :") + what +
                              "(), got " + show_arguments(args)};
    }
    return args[0].value;
  };
  if (name == U"nth-child") {
    apply_nth(x, args, false, false);
  } else if (name == U"nth-last-child") {
    apply_nth(x, args, true, false);
  } else if (name == U"nth-of-type" || name == U"nth-last-of-type") {
    if (x.element == U"*") throw ExpressionFailure{"*:nth-of-type() is not implemented"};
    apply_nth(x, args, name == U"nth-last-of-type", true);
  } else if (name == U"contains") {
    // Case-insensitive: the text of the element and the value, lower-cased
    // by the same fold.
    const u32& value = single_text("contains");
    const CaseFold& fold = case_fold();
    x.add_condition(U"contains(translate(string(.), '" + fold.upper + U"', '" + fold.lower +
                    U"'), " + xpath_literal(fold_lower(value)) + U")");
  } else if (name == U"lang") {
    const u32& value = single_text("lang");
    if (value.empty()) throw ExpressionFailure{"An empty language cannot be matched"};
    x.add_condition(U"ancestor-or-self::*[@lang][1][starts-with(concat(translate(@lang, " + kUpper +
                    U", " + kLower + U"), '-'), " +
                    xpath_literal(common::ascii_lower(value) + U"-") + U")]");
  } else {
    throw ExpressionFailure{"The pseudo-class :" + utf8(name) + "() is unknown"};
  }
}

void apply_attribute(XPathExpr& x, const u32& raw_name, const std::optional<u32>& ns,
                     const std::string& op, const std::optional<u32>& value, Compound& c) {
  if (ns) {
    c.fail("Namespace prefixes are not supported.");
    return;
  }
  const u32 name = common::ascii_lower(raw_name);
  const u32 attr =
      is_safe_name(name) ? U"@" + name : U"attribute::*[name() = " + xpath_literal(name) + U"]";
  if (op == "exists") {
    x.add_condition(attr);
    return;
  }
  const u32& v = *value;
  const u32 l = xpath_literal(v);
  if (op == "=") {
    x.add_condition(attr + U" = " + l);
  } else if (op == "!=") {
    x.add_condition(v.empty() ? attr + U" != " + l
                              : U"not(" + attr + U") or " + attr + U" != " + l);
  } else if (op == "~=") {
    bool non_space = !v.empty();
    for (char32_t ch : v) non_space = non_space && !is_space(ch);
    x.add_condition(non_space ? attr + U" and contains(concat(' ', normalize-space(" + attr +
                                    U"), ' '), " + xpath_literal(U" " + v + U" ") + U")"
                              : U"0");
  } else if (op == "|=") {
    x.add_condition(attr + U" and (" + attr + U" = " + l + U" or starts-with(" + attr + U", " +
                    xpath_literal(v + U"-") + U"))");
  } else if (op == "^=") {
    x.add_condition(v.empty() ? U"0" : attr + U" and starts-with(" + attr + U", " + l + U")");
  } else if (op == "$=") {
    x.add_condition(v.empty() ? U"0"
                              : attr + U" and substring(" + attr + U", string-length(" + attr +
                                    U")-" + number_text(std::int64_t(v.size()) - 1) + U") = " + l);
  } else {  // "*="
    x.add_condition(v.empty() ? U"0" : attr + U" and contains(" + attr + U", " + l + U")");
  }
}

class Parser {
 public:
  explicit Parser(const u32& css) : stream_(css) {}

  u32 selector_group() {
    std::optional<std::string> failure;
    u32 out;
    stream_.skip_whitespace();
    while (true) {
      Compound sel = selector();
      if (sel.pseudo_element) sel.fail("Pseudo-elements are not supported.");
      if (!failure) failure = sel.failure;
      if (!out.empty()) out += U" | ";
      out += U"descendant-or-self::" + sel.x.str();
      if (stream_.peek().is_delim(',')) {
        stream_.next();
        stream_.skip_whitespace();
      } else {
        break;
      }
    }
    if (failure) throw ExpressionError(*failure);
    return out;
  }

 private:
  // A complex selector: simple selector sequences and their combinators.
  Compound selector() {
    Compound result = simple_selector(false, 0);
    while (true) {
      stream_.skip_whitespace();
      const Token& peek = stream_.peek();
      if (peek.type == Token::eof || peek.is_delim(',')) break;
      if (result.pseudo_element) {
        syntax_error("Got pseudo-element ::" + utf8(*result.pseudo_element) +
                         " not at the end of a selector",
                     peek.pos);
      }
      char32_t combinator = ' ';
      if (peek.is_delim('+') || peek.is_delim('>') || peek.is_delim('~')) {
        combinator = stream_.next().value[0];
        stream_.skip_whitespace();
      }
      Compound next = simple_selector(false, 0);
      result.absorb(next.failure);
      result.pseudo_element = next.pseudo_element;
      combine(result.x, combinator, next.x);
    }
    return result;
  }

  static void combine(XPathExpr& left, char32_t combinator, const XPathExpr& right) {
    switch (combinator) {
      case ' ':
        left.join(U"/descendant-or-self::*/", right);
        break;
      case '>':
        left.join(U"/", right);
        break;
      case '+':
        left.join(U"/following-sibling::", right);
        left.add_name_test();
        left.add_condition(U"position() = 1");
        break;
      default:
        left.join(U"/following-sibling::", right);
    }
  }

  Compound simple_selector(bool inside_negation, int depth) {
    if (depth > kMaxNesting) syntax_error("Selector nested too deeply", stream_.peek().pos);
    stream_.skip_whitespace();
    const std::size_t selector_start = stream_.used().size();
    Compound c;
    std::optional<u32> ns, element;
    const Token& peek = stream_.peek();
    if (peek.type == Token::ident || peek.is_delim('*')) {
      const Token& first = stream_.next();
      if (first.type == Token::ident) ns = first.value;
      if (stream_.peek().is_delim('|')) {
        stream_.next();
        element = stream_.next_ident_or_star();
      } else {
        element = ns;
        ns.reset();
      }
    }
    c.x = element_xpath(ns, element, c);
    bool bare = !ns && !element;  // still a universal selector with nothing added
    while (true) {
      const Token& t = stream_.peek();
      if (t.type == Token::s || t.type == Token::eof || t.is_delim(',') || t.is_delim('+') ||
          t.is_delim('>') || t.is_delim('~') || (inside_negation && t.is_delim(')'))) {
        break;
      }
      if (c.pseudo_element) {
        syntax_error(
            "Got pseudo-element ::" + utf8(*c.pseudo_element) + " not at the end of a selector",
            t.pos);
      }
      if (t.type == Token::hash) {
        const u32 id = stream_.next().value;
        c.x.add_condition(U"@id = " + xpath_literal(id));
      } else if (t.is_delim('.')) {
        stream_.next();
        const u32 name = stream_.next_ident();
        apply_attribute(c.x, U"class", std::nullopt, "~=", name, c);
      } else if (t.is_delim('|')) {
        // "|name": a name in no namespace, which replaces what came before.
        stream_.next();
        const u32 name = stream_.next_ident();
        c = Compound();
        c.x = element_xpath(std::nullopt, name, c);
      } else if (t.is_delim('[')) {
        stream_.next();
        attribute(c);
      } else if (t.is_delim(':')) {
        stream_.next();
        if (stream_.peek().is_delim(':')) {
          stream_.next();
          c.pseudo_element = common::ascii_lower(stream_.next_ident());
          if (stream_.peek().is_delim('(')) {
            stream_.next();
            arguments();
          }
          continue;
        }
        const u32 ident = stream_.next_ident();
        const u32 lower = common::ascii_lower(ident);
        if (lower == U"first-line" || lower == U"first-letter" || lower == U"before" ||
            lower == U"after") {
          c.pseudo_element = lower;
          continue;
        }
        if (!stream_.peek().is_delim('(')) {
          if (bare && lower == U"scope" && !scope_at_start()) {
            syntax_error(
                "Got immediate child pseudo-element \":scope\" not at the start of a selector",
                t.pos);
          }
          translate(c, [&] { apply_pseudo(c.x, lower); });
          bare = false;
          continue;
        }
        stream_.next();
        stream_.skip_whitespace();
        if (lower == U"not") {
          if (inside_negation) syntax_error("Got nested :not()", t.pos);
          Compound argument = simple_selector(true, depth + 1);
          const Token& close = stream_.next();
          if (argument.pseudo_element) {
            syntax_error("Got pseudo-element ::" + utf8(*argument.pseudo_element) +
                             " inside :not() at " + std::to_string(close.pos),
                         close.pos);
          }
          if (!close.is_delim(')')) syntax_error("Expected ')', got " + show(close), close.pos);
          c.absorb(argument.failure);
          argument.x.add_name_test();
          c.x.add_condition(argument.x.condition.empty() ? U"0"
                                                         : U"not(" + argument.x.condition + U")");
        } else if (lower == U"has") {
          relation(c);
        } else if (lower == U"matches" || lower == U"is" || lower == U"where") {
          matching(c, depth);
        } else {
          const std::vector<Token> args = arguments();
          translate(c, [&] { apply_function(c.x, ident, args); });
        }
      } else {
        syntax_error("Expected selector, got " + show(t), t.pos);
      }
      bare = false;
    }
    if (stream_.used().size() == selector_start) {
      syntax_error("Expected selector, got " + show(stream_.peek()), stream_.peek().pos);
    }
    return c;
  }

  template <class F>
  static void translate(Compound& c, F&& f) {
    try {
      f();
    } catch (const ExpressionFailure& e) {
      c.fail(e.message);
    }
  }

  // ":scope" without anything before it in its selector.
  bool scope_at_start() const {
    const auto& u = stream_.used();
    const std::size_t n = u.size();
    if (n == 2) return true;
    if (n == 3 && u[0].type == Token::s) return true;
    if (n >= 3 && u[n - 3].is_delim(',')) return true;
    return n >= 4 && u[n - 3].type == Token::s && u[n - 4].is_delim(',');
  }

  std::vector<Token> arguments() {
    std::vector<Token> args;
    while (true) {
      stream_.skip_whitespace();
      const Token& t = stream_.next();
      if (t.type == Token::ident || t.type == Token::string || t.type == Token::number ||
          t.is_delim('+') || t.is_delim('-')) {
        args.push_back(t);
      } else if (t.is_delim(')')) {
        return args;
      } else {
        syntax_error("Expected an argument, got " + show(t), t.pos);
      }
    }
  }

  void attribute(Compound& c) {
    stream_.skip_whitespace();
    std::optional<u32> name = stream_.next_ident_or_star();
    if (!name && !stream_.peek().is_delim('|')) {
      syntax_error("Expected '|', got " + show(stream_.peek()), stream_.peek().pos);
    }
    std::optional<u32> ns;
    std::string op;
    if (stream_.peek().is_delim('|')) {
      stream_.next();
      if (stream_.peek().is_delim('=')) {
        if (!name) syntax_error("Expected ident, got " + show(stream_.peek()), stream_.peek().pos);
        stream_.next();
        op = "|=";
      } else {
        ns = name;
        name = stream_.next_ident();
      }
    }
    if (op.empty()) {
      stream_.skip_whitespace();
      const Token& t = stream_.next();
      if (t.is_delim(']')) {
        apply_attribute(c.x, *name, ns, "exists", std::nullopt, c);
        return;
      }
      if (t.is_delim('=')) {
        op = "=";
      } else if ((t.is_delim('^') || t.is_delim('$') || t.is_delim('*') || t.is_delim('~') ||
                  t.is_delim('|') || t.is_delim('!')) &&
                 stream_.peek().is_delim('=')) {
        op = utf8(t.value) + "=";
        stream_.next();
      } else {
        syntax_error("Operator expected, got " + show(t), t.pos);
      }
    }
    stream_.skip_whitespace();
    const Token& value_token = stream_.next();
    if (value_token.type != Token::ident && value_token.type != Token::string) {
      syntax_error("Expected string or ident, got " + show(value_token), value_token.pos);
    }
    const u32 value = value_token.value;
    stream_.skip_whitespace();
    const Token& close = stream_.next();
    if (!close.is_delim(']')) syntax_error("Expected ']', got " + show(close), close.pos);
    apply_attribute(c.x, *name, ns, op, value, c);
  }

  // ":is()", ":where()", ":matches()": the element meets one of the simple
  // selectors of the list (an alternative without a test admits every element).
  void matching(Compound& c, int depth) {
    std::vector<Compound> alternatives;
    std::vector<bool> complex;
    while (true) {
      bool combined = false;
      Compound alt = argument_selector(depth, combined);
      stream_.skip_whitespace();
      const Token& t = stream_.next();
      alternatives.push_back(std::move(alt));
      complex.push_back(combined);
      if (t.is_delim(',')) {
        stream_.skip_whitespace();
      } else if (t.is_delim(')')) {
        break;
      } else {
        syntax_error("Expected an argument, got " + show(t), t.pos);
      }
    }
    u32 any;
    bool always = false;
    for (std::size_t i = 0; i < alternatives.size(); ++i) {
      Compound& alt = alternatives[i];
      c.absorb(alt.failure);
      if (complex[i]) {
        // A complex selector is matched against the whole document, as in
        // CSS: the element is one of the nodes the selector selects there.
        const u32 all = U"/descendant-or-self::" + alt.x.str();
        alt.x.condition = U"count(. | " + all + U") = count(" + all + U")";
      } else {
        alt.x.add_name_test();
      }
      if (alt.x.condition.empty()) always = true;
      if (!any.empty()) any += U" or ";
      any += U"(" + alt.x.condition + U")";
    }
    if (!always) c.x.add_condition(alternatives.size() == 1 ? alternatives[0].x.condition : any);
  }

  // One selector of a ":is()" list: simple selector sequences and their
  // combinators up to the next "," or ")". `combined` tells whether it had a
  // combinator.
  Compound argument_selector(int depth, bool& combined) {
    Compound result = simple_selector(true, depth + 1);
    while (true) {
      if (result.pseudo_element) {
        syntax_error("Got pseudo-element ::" + utf8(*result.pseudo_element) + " inside function",
                     stream_.peek().pos);
      }
      stream_.skip_whitespace();
      const Token& peek = stream_.peek();
      if (peek.type == Token::eof || peek.is_delim(',') || peek.is_delim(')')) break;
      char32_t combinator = ' ';
      if (peek.is_delim('+') || peek.is_delim('>') || peek.is_delim('~')) {
        combinator = stream_.next().value[0];
        stream_.skip_whitespace();
      }
      Compound next = simple_selector(true, depth + 1);
      result.absorb(next.failure);
      result.pseudo_element = next.pseudo_element;
      combine(result.x, combinator, next.x);
      combined = true;
    }
    return result;
  }

  // ":has()": an optional combinator, then names, classes and strings written
  // together, read as a selector of its own.
  void relation(Compound& c) {
    stream_.skip_whitespace();
    const Token* t = &stream_.next();
    char32_t combinator = ' ';
    if (t->is_delim('+') || t->is_delim('-') || t->is_delim('>') || t->is_delim('~')) {
      if (t->is_delim('-')) syntax_error("Unknown combinator '-' in :has()", t->pos);
      combinator = t->value[0];
      stream_.skip_whitespace();
      t = &stream_.next();
    }
    u32 text;
    while (true) {
      if (t->type == Token::ident || t->type == Token::string || t->type == Token::number ||
          t->is_delim('.') || t->is_delim('*')) {
        text += t->value;
      } else if (t->is_delim(')')) {
        break;
      } else {
        syntax_error("Expected an argument, got " + show(*t), t->pos);
      }
      t = &stream_.next();
    }
    Parser inner(text);
    inner.stream_.skip_whitespace();
    Compound right = inner.selector();
    c.absorb(right.failure);
    const u32 r = right.x.str();
    switch (combinator) {
      case ' ':
        c.x.add_condition(U"descendant::" + r);
        break;
      case '>':
        c.x.add_condition(U"child::" + r);
        break;
      case '+':
        c.x.add_condition(U"following-sibling::*[position() = 1]/self::" + r);
        break;
      default:
        c.x.add_condition(U"following-sibling::" + r);
    }
  }

  Stream stream_;
};

// True for the characters an XPath expression over XML can hold.
bool is_xml_char(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

}  // namespace

std::string css_to_xpath(std::string_view css) {
  const u32 text = decode(css);
  u32 out;
  try {
    Parser parser(text);
    out = parser.selector_group();
  } catch (const ExpressionFailure& e) {
    throw ExpressionError(e.message);
  }
  for (char32_t c : out) {
    if (!is_xml_char(c)) {
      throw SelectorSyntaxError(
          "All strings must be XML compatible: Unicode or ASCII, no NULL bytes or control "
          "characters",
          0, SelectorSyntaxError::Kind::other);
    }
  }
  return utf8(out);
}

}  // namespace automation
