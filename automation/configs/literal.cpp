#include "automation/configs/literal.h"

#include "common/unicode.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace automation {

namespace {

using common::Value;

// Deeper nesting than this is refused rather than risking the stack.
constexpr int kMaxDepth = 200;

// A parsed part of the text. `plain_number` marks a number written without a
// sign (possibly in parentheses): only such a part may take a sign, so "--5"
// and "-True" are not literals.
struct Node {
  Value value;
  bool plain_number = false;
};

bool is_ident_byte(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' ||
         u >= 0x80;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Values that can be mapping keys and set elements: scalars and tuples of them.
bool hashable(const Value& v) {
  if (v.is_list() || v.is_dict() || v.is_set()) return false;
  if (v.is_tuple())
    for (const auto& item : v.items())
      if (!hashable(item)) return false;
  return true;
}

class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  std::optional<Value> parse_all() {
    if (!skip_leading()) return std::nullopt;
    auto node = expression();
    if (!node || !skip_trailing()) return std::nullopt;
    return std::move(node->value);
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
  int depth_ = 0;  // open brackets around the current position

  bool at_end() const { return i_ >= s_.size(); }
  char peek(std::size_t ahead = 0) const { return i_ + ahead < s_.size() ? s_[i_ + ahead] : '\0'; }
  bool at_newline() const { return !at_end() && (s_[i_] == '\n' || s_[i_] == '\r'); }
  void skip_newline() {
    if (s_[i_] == '\r' && peek(1) == '\n') ++i_;
    ++i_;
  }
  void skip_blanks() {
    while (!at_end() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\f')) ++i_;
  }
  void skip_comment() {
    if (peek() == '#')
      while (!at_end() && !at_newline()) ++i_;
  }

  // Between the parts of a value: inside brackets line breaks and comments are
  // layout too; outside them a line break would end the value.
  void skip_space() {
    for (;;) {
      skip_blanks();
      if (depth_ == 0) return;
      skip_comment();
      if (!at_newline()) return;
      skip_newline();
    }
  }

  // Blank and comment lines before the value; the value's own line may not be
  // indented once a line break came before it.
  bool skip_leading() {
    while (!at_end() && (s_[i_] == ' ' || s_[i_] == '\t')) ++i_;
    bool after_break = false;
    for (;;) {
      const std::size_t line_start = i_;
      skip_blanks();
      skip_comment();
      if (at_newline()) {
        skip_newline();
        after_break = true;
        continue;
      }
      return at_end() || !after_break || i_ == line_start;
    }
  }

  // After the value only blanks, a comment and blank or comment lines remain.
  bool skip_trailing() {
    for (;;) {
      skip_blanks();
      skip_comment();
      if (at_end()) return true;
      if (!at_newline()) return false;
      skip_newline();
    }
  }

  bool enter() { return ++depth_ <= kMaxDepth; }

  std::optional<Node> expression() {
    const char c = peek();
    if (c == '-' || c == '+') {
      ++i_;
      skip_space();
      auto operand = atom();
      if (!operand || !operand->plain_number) return std::nullopt;
      Value& v = operand->value;
      if (c == '-') {
        if (v.is_real()) {
          v = Value(-v.as_double());
        } else if (unsigned_magnitude_) {
          // Only the most negative whole number has no positive counterpart.
          v = Value(std::numeric_limits<std::int64_t>::min());
        } else {
          v = Value(-v.as_int());
        }
      } else if (unsigned_magnitude_) {
        return std::nullopt;
      }
      unsigned_magnitude_ = false;
      return Node{std::move(v), false};
    }
    auto node = atom();
    if (node && unsigned_magnitude_) return std::nullopt;  // 2**63 without a minus sign
    return node;
  }

  std::optional<Node> atom() {
    if (at_end()) return std::nullopt;
    const char c = s_[i_];
    if (c == '[') return list();
    if (c == '(') return parenthesised();
    if (c == '{') return braces();
    if (c == '\'' || c == '"') return text();
    if (is_digit(c) || (c == '.' && is_digit(peek(1)))) return number();
    if (is_ident_byte(c)) return name();
    return std::nullopt;
  }

  std::optional<Node> name() {
    const std::size_t start = i_;
    while (!at_end() && is_ident_byte(s_[i_])) ++i_;
    const std::string_view word = s_.substr(start, i_ - start);
    if (word == "None") return Node{Value(), false};
    if (word == "True") return Node{Value(true), false};
    if (word == "False") return Node{Value(false), false};
    if (word == "set") {
      skip_space();
      if (peek() != '(' || !enter()) return std::nullopt;
      ++i_;
      skip_space();
      if (peek() != ')') return std::nullopt;
      ++i_;
      --depth_;
      return Node{Value::set(), false};
    }
    return std::nullopt;
  }

  // Set when the last number read is 2**63, which fits only when negated.
  bool unsigned_magnitude_ = false;

  std::optional<Node> number() {
    const std::size_t start = i_;
    while (is_digit(peek())) ++i_;
    bool fractional = false;
    if (peek() == '.') {
      fractional = true;
      ++i_;
      while (is_digit(peek())) ++i_;
    }
    if (peek() == 'e' || peek() == 'E') {
      std::size_t j = i_ + 1;
      if (j < s_.size() && (s_[j] == '+' || s_[j] == '-')) ++j;
      if (j >= s_.size() || !is_digit(s_[j])) return std::nullopt;
      while (j < s_.size() && is_digit(s_[j])) ++j;
      i_ = j;
      fractional = true;
    }
    // "10abc", "0x10", "1_000" and "2j" are no literals of this notation.
    if (!at_end() && (is_ident_byte(s_[i_]) || s_[i_] == '.')) return std::nullopt;
    const std::string_view token = s_.substr(start, i_ - start);
    if (!fractional) return whole(token);
    return Node{Value(fraction(token)), true};
  }

  std::optional<Node> whole(std::string_view token) {
    // A leading zero is only allowed in zero itself ("0", "000").
    if (token.size() > 1 && token[0] == '0' &&
        token.find_first_not_of('0') != std::string_view::npos)
      return std::nullopt;
    std::uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), magnitude);
    if (ec != std::errc() || end != token.data() + token.size()) return std::nullopt;
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (magnitude > kMax + 1) return std::nullopt;
    unsigned_magnitude_ = magnitude == kMax + 1;
    return Node{Value(static_cast<std::int64_t>(unsigned_magnitude_ ? 0 : magnitude)), true};
  }

  static double fraction(std::string_view token) {
    // from_chars wants digits on both sides of the point.
    std::string t;
    if (token[0] == '.') t += '0';
    for (std::size_t k = 0; k < token.size(); ++k) {
      t += token[k];
      if (token[k] == '.' && (k + 1 == token.size() || !is_digit(token[k + 1]))) t += '0';
    }
    double d = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
    if (ec == std::errc::result_out_of_range) {
      // Out of range: too many digits before the point makes it infinite,
      // too few makes it zero, as the notation's own reader does.
      return decimal_exponent(t) > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    }
    return d;
  }

  // Roughly the power of ten of a number in `t` (digits, ".", exponent).
  static long decimal_exponent(const std::string& t) {
    const auto epos = t.find_first_of("eE");
    const std::string mant = t.substr(0, epos);
    long exp = 0;
    if (epos != std::string::npos) {
      const std::string e = t.substr(epos + 1);
      // Saturate: a huge exponent only needs its sign and size.
      const bool neg = !e.empty() && e[0] == '-';
      std::size_t k = (!e.empty() && (e[0] == '-' || e[0] == '+')) ? 1 : 0;
      for (; k < e.size() && exp < 100000; ++k) exp = exp * 10 + (e[k] - '0');
      if (neg) exp = -exp;
    }
    const auto point = mant.find('.');
    const std::string ipart = mant.substr(0, point);
    const auto first = ipart.find_first_not_of('0');
    if (first != std::string::npos) return exp + static_cast<long>(ipart.size() - first);
    const std::string fpart = point == std::string::npos ? "" : mant.substr(point + 1);
    const auto nz = fpart.find_first_not_of('0');
    return exp - static_cast<long>(nz == std::string::npos ? fpart.size() : nz);
  }

  std::optional<Node> text() {
    const char quote = s_[i_];
    // Triple-quoted texts are outside the notation.
    if (peek(1) == quote && peek(2) == quote) return std::nullopt;
    ++i_;
    std::string out;
    for (;;) {
      if (at_end() || at_newline()) return std::nullopt;
      const char c = s_[i_++];
      if (c == quote) break;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_end()) return std::nullopt;
      const char e = s_[i_++];
      switch (e) {
        case '\\':
          out += '\\';
          break;
        case '\'':
          out += '\'';
          break;
        case '"':
          out += '"';
          break;
        case 'a':
          out += '\a';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'v':
          out += '\v';
          break;
        case 'x':
        case 'u':
        case 'U': {
          const int width = e == 'x' ? 2 : e == 'u' ? 4 : 8;
          char32_t cp = 0;
          for (int k = 0; k < width; ++k) {
            const int h = hex_value(peek());
            if (h < 0) return std::nullopt;
            cp = cp * 16 + static_cast<char32_t>(h);
            ++i_;
          }
          // A lone surrogate has no UTF-8 form.
          if (cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return std::nullopt;
          common::append_utf8(out, cp);
          break;
        }
        default:
          if (e >= '0' && e <= '7') {
            char32_t cp = static_cast<char32_t>(e - '0');
            for (int k = 0; k < 2 && peek() >= '0' && peek() <= '7'; ++k)
              cp = cp * 8 + static_cast<char32_t>(s_[i_++] - '0');
            common::append_utf8(out, cp);
          } else {
            out += '\\';
            out += e;
          }
      }
    }
    return Node{Value(std::move(out)), false};
  }

  // Reads `item (, item)* [,]` up to `close`; the opening bracket is consumed.
  template <typename F>
  bool items_until(char close, F&& each) {
    for (;;) {
      skip_space();
      if (peek() == close) break;
      if (!each()) return false;
      skip_space();
      if (peek() == ',') {
        ++i_;
        continue;
      }
      if (peek() != close) return false;
      break;
    }
    ++i_;
    --depth_;
    return true;
  }

  std::optional<Value> item() {
    auto node = expression();
    if (!node) return std::nullopt;
    return std::move(node->value);
  }

  std::optional<Node> list() {
    ++i_;
    if (!enter()) return std::nullopt;
    Value::Items items;
    const bool ok = items_until(']', [&] {
      auto v = item();
      if (!v) return false;
      items.push_back(std::move(*v));
      return true;
    });
    if (!ok) return std::nullopt;
    return Node{Value::list(std::move(items)), false};
  }

  std::optional<Node> parenthesised() {
    ++i_;
    if (!enter()) return std::nullopt;
    skip_space();
    if (peek() == ')') {
      ++i_;
      --depth_;
      return Node{Value::tuple(), false};
    }
    auto first = expression();
    if (!first) return std::nullopt;
    skip_space();
    if (peek() == ')') {  // grouping, not a tuple
      ++i_;
      --depth_;
      return first;
    }
    if (peek() != ',') return std::nullopt;
    ++i_;
    Value::Items items;
    items.push_back(std::move(first->value));
    const bool ok = items_until(')', [&] {
      auto v = item();
      if (!v) return false;
      items.push_back(std::move(*v));
      return true;
    });
    if (!ok) return std::nullopt;
    return Node{Value::tuple(std::move(items)), false};
  }

  std::optional<Node> braces() {
    ++i_;
    if (!enter()) return std::nullopt;
    skip_space();
    if (peek() == '}') {
      ++i_;
      --depth_;
      return Node{Value::dict(), false};
    }
    auto first = item();
    if (!first || !hashable(*first)) return std::nullopt;
    skip_space();
    if (peek() != ':') {
      Value::Items items{std::move(*first)};
      bool ok = true;
      if (peek() == ',') {
        ++i_;
        ok = items_until('}', [&] {
          auto v = item();
          if (!v || !hashable(*v)) return false;
          items.push_back(std::move(*v));
          return true;
        });
      } else if (peek() == '}') {
        ++i_;
        --depth_;
      } else {
        ok = false;
      }
      if (!ok) return std::nullopt;
      return Node{Value::set(std::move(items)), false};
    }
    Value::Entries entries;
    // Positions in `entries` by key hash, so that a key is compared with its equals only.
    std::unordered_map<std::size_t, std::vector<std::size_t>> by_hash;
    // A repeated key keeps its first place and takes the last value.
    auto put = [&](Value key, Value value) {
      auto& same_hash = by_hash[common::hash_value(key)];
      for (std::size_t at : same_hash)
        if (entries[at].first == key) {
          entries[at].second = std::move(value);
          return;
        }
      same_hash.push_back(entries.size());
      entries.emplace_back(std::move(key), std::move(value));
    };
    auto value_after_colon = [&]() -> std::optional<Value> {
      ++i_;  // the ':'
      skip_space();
      return item();
    };
    auto v = value_after_colon();
    if (!v) return std::nullopt;
    put(std::move(*first), std::move(*v));
    skip_space();
    if (peek() == '}') {
      ++i_;
      --depth_;
    } else {
      if (peek() != ',') return std::nullopt;
      ++i_;
      const bool ok = items_until('}', [&] {
        auto key = item();
        if (!key || !hashable(*key)) return false;
        skip_space();
        if (peek() != ':') return false;
        auto value = value_after_colon();
        if (!value) return false;
        put(std::move(*key), std::move(*value));
        return true;
      });
      if (!ok) return std::nullopt;
    }
    return Node{Value::dict(std::move(entries)), false};
  }
};

}  // namespace

std::optional<common::Value> parse_literal(std::string_view text) {
  return Parser(text).parse_all();
}

common::Value read_value(std::string_view text) {
  if (auto v = parse_literal(text)) return std::move(*v);
  return common::Value(text);
}

}  // namespace automation
